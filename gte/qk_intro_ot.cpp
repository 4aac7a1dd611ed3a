// An opt-in draw-order correction for one title. Geometry projected from four
// known guest call sites sorts into an ordering table of its own and is drawn
// out of order with its siblings; after each such RTPT the runtime points the
// guest's ordering-table register (r18) at the slot of a table the title uses
// elsewhere. The debug server's per-block observer learns those tables at
// title-specific addresses and notes them here.
//
// Two modes, both off unless their environment switch is set (read once, at
// the first RTPT outside the replay sandbox): batch mode takes a noted table,
// AVSZ mode derives the table from the guest's r7.

#include <climits>
#include <cstdio>

#include "common/env.h"
#include "gte/gte_hooks.h"

namespace {

u32 s_untagged_ot, s_code_ot, s_glow_ot, s_box_ot, s_sibling_ot;

bool s_batch, s_avsz;
int s_bias, s_forced_index = -1;

const u32 k_hint_callers[4] = {0x80069C3Cu, 0x80069C60u, 0x80069C84u, 0x80069CA8u};

bool accepted(u32 address) { return (address & 3u) == 0 && address >= 0x800F0000u && address <= 0x800F7FFFu; }

int env_int(const char* name, int fallback)
{
    const long long v = env_decimal(name, fallback);
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

void read_modes()
{
    s_batch = env_set_not_0("PSX_QK_SIB_OT_BATCH");
    s_avsz = env_set_not_0("PSX_QK_SIB_OT_AVSZ");
    s_bias = env_int("PSX_QK_SIB_OT_BIAS", 0);
    s_forced_index = env_int("PSX_QK_SIB_OT_IDX", -1);
    Quorvalin::GTE::g_ot_hint_modes = s_batch || s_avsz;
    Quorvalin::GTE::refresh_around_command();
    if (s_batch)
        std::printf("quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=%d idx=%d)\n", s_bias, s_forced_index);
    else if (s_avsz)
        std::printf("quorvalin: PSX_QK_SIB_OT_AVSZ enabled (main OTZ>>5, bias=%d)\n", s_bias);
}

} // namespace

namespace Quorvalin::GTE {

int g_ot_hint_modes = -1;

void ot_hint_after_rtpt(CPUState* cpu)
{
    if (g_ot_hint_modes < 0)
        read_modes();
    if (!g_ot_hint_modes)
        return;
    bool listed = false;
    for (u32 ra : k_hint_callers)
        listed = listed || g_caller_ra == ra;
    if (!listed)
        return;
    u32 base = 0;
    if (s_batch) {
        base = psx_qk_wood_batch_ot();
        if (base == 0)
            base = psx_qk_sibling_ot_hint();
    } else if (cpu->gpr[7] > 0xFFBu) {
        base = cpu->gpr[7] - 0xFFCu;
    }
    if (base == 0)
        return;
    s64 index = s_forced_index;
    if (index < 0) {
        const s64 sum = static_cast<s64>(cpu->cop2d[17] & 0xFFFFu) + (cpu->cop2d[18] & 0xFFFFu) +
                        (cpu->cop2d[19] & 0xFFFFu);
        index = ((sum * static_cast<s16>(cpu->cop2c[29])) >> 17) + s_bias;
    }
    index = index < 0 ? 0 : index > 2047 ? 2047 : index;
    cpu->gpr[18] = base + static_cast<u32>(index) * 4u;
}

} // namespace Quorvalin::GTE

extern "C" {

void psx_qk_note_wood_batch_ot(u32 address)
{
    if (accepted(address))
        s_untagged_ot = address;
}

void psx_qk_note_wood_batch_ot_tagged(u32 address, u32 tag)
{
    if (!accepted(address))
        return;
    s_untagged_ot = address;
    if (tag == 0x45444F43u) // "CODE" as the guest's bytes read
        s_code_ot = address;
    else if (tag == 0x574F4C47u) // "GLOW"
        s_glow_ot = address;
    else if (tag == 0x5F584F42u) // "BOX_"
        s_box_ot = address;
}

u32 psx_qk_wood_batch_ot(void)
{
    return s_code_ot ? s_code_ot : s_glow_ot ? s_glow_ot : s_box_ot ? s_box_ot : s_untagged_ot;
}

void psx_qk_note_sibling_ot_hint(u32 address)
{
    if (accepted(address))
        s_sibling_ot = address;
}

u32 psx_qk_sibling_ot_hint(void) { return s_sibling_ot; }

} // extern "C"
