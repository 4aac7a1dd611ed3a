// View culling kept open for the wide picture. A game that decides with a signed compare
// whether an object lies in its view would still cull at the 4:3 edge; at a
// cone site the decision is taken again from the object's position and the
// camera's forward vector, keeping what the widened picture shows. An
// object kept only thanks to the widening stays kept for as long as it lies
// within a slightly wider cone (hysteresis, so that it does not flicker at
// the edge), and never when the game's object queue it belongs to is nearly
// full, so that the game's own limits are not overrun. Per (site, object)
// the last frame seen and whether it was visible are kept in a small hash
// table that is forgotten on every native 4:3 frame.

#include <cstring>

#include "gpu/ws_view_cull_math.h"
#include "gpu/ws_state.h"
#include "runtime/memory.h"

namespace {

// One instruction whose view test is taken again. The register numbers index the guest's general
// registers and serve only psx_ws_aspect_cone_site; psx_ws_aspect_cone_result is handed the values
// themselves.
struct WsAspectConeSite {
    u32 address, expected;
    s32 cos_q10;
    u8 object_reg, x_reg, z_reg, y_reg;
    // Nonzero sends keeps in the guard and hysteresis bands through the queue check.
    u8 queue_guard;
    u64 counts[WS_CONE_COUNTERS];
};

// What decide remembers between calls. An entry written for object 0 still reads as free, so such
// an object can never be held by hysteresis.
struct WsAspectConeObject {
    u32 site, object, frame; // object 0: a free entry
    u8 visible;
};

// k_objects must stay a power of two, because slots are wrapped with k_objects - 1.
constexpr int k_objects = 512, k_probes = 8;
constexpr u32 k_forget_frames = 120;

} // namespace

static WsAspectConeSite ws_aspect_cone_sites[64];
s32 ws_aspect_cone_n;
static WsSiteList s_cone_index;
static u32 ws_aspect_cone_forward_addr;
static s32 ws_aspect_cone_object_type_offset, ws_aspect_cone_hysteresis_pixels, ws_aspect_cone_queue_reserve;
static u32 ws_aspect_cone_queue_count_addrs[3];
static s32 ws_aspect_cone_queue_capacities[3];
// Bit t set means that objects of type t, 0 to 31, count against queue k.
static u32 ws_aspect_cone_queue_type_masks[3];
static WsAspectConeObject ws_aspect_cone_state[k_objects];
// Set by a widened decision, so that a run of 4:3 calls clears the object table once and not at
// each call.
static s32 ws_aspect_cone_wide_latched;

u64 ws_aspect_cone_counts[WS_CONE_COUNTERS];
u32 ws_aspect_cone_queue_highwater[3];
u64 ws_angle_calls, ws_angle_43_identity;
s32 ws_angle_max_vanilla, ws_angle_max_widened;

static void forget_objects(void)
{
    std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    ws_aspect_cone_wide_latched = 0;
}

static void clear_statistics(void)
{
    forget_objects();
    std::memset(ws_aspect_cone_counts, 0, sizeof ws_aspect_cone_counts);
    std::memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
}

void ws_aspect_cone_reset(void)
{
    // Null arrays leave no sites, and the setter also clears the cone statistics; only the angle
    // counters remain to be zeroed here.
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
}

// The mask keeps the number within the 32 registers; without an array it is register 0, which
// reads as zero on this CPU.
static u8 reg(const s32* regs, s32 i) { return regs ? static_cast<u8>(regs[i] & 0x1F) : 0; }

void gpu_ws_set_aspect_cone(const u32* addrs, const u32* expected, const s32* cos_q10, const s32* object_reg,
                            const s32* x_reg, const s32* z_reg, const s32* y_reg, const s32* queue_guard, s32 count,
                            u32 forward_addr, s32 object_type_offset, s32 hysteresis_pixels, s32 queue_reserve,
                            const s32* count_addrs, const s32* capacities, const s32* type_masks)
{
    ws_aspect_cone_n = addrs && expected ? (count < 0 ? 0 : count > 64 ? 64 : count) : 0;
    std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
    u32 masked[64] = {};
    for (s32 i = 0; i < ws_aspect_cone_n; i++) {
        WsAspectConeSite& s = ws_aspect_cone_sites[i];
        // Stored under the same mask that find_site applies to the pc, or the comparison there
        // would fail.
        s.address = masked[i] = addrs[i] & k_ws_site_mask;
        s.expected = expected[i];
        s.cos_q10 = cos_q10 ? cos_q10[i] : 0;
        s.object_reg = reg(object_reg, i);
        s.x_reg = reg(x_reg, i);
        s.z_reg = reg(z_reg, i);
        s.y_reg = reg(y_reg, i);
        s.queue_guard = queue_guard ? queue_guard[i] != 0 : 1;
    }
    ws_site_list_set(&s_cone_index, masked, ws_aspect_cone_n, 64);
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = object_type_offset;
    ws_aspect_cone_hysteresis_pixels = hysteresis_pixels;
    ws_aspect_cone_queue_reserve = queue_reserve;
    for (int k = 0; k < 3; k++) {
        ws_aspect_cone_queue_count_addrs[k] = count_addrs ? static_cast<u32>(count_addrs[k]) : 0;
        ws_aspect_cone_queue_capacities[k] = capacities ? capacities[k] : 0;
        ws_aspect_cone_queue_type_masks[k] = type_masks ? static_cast<u32>(type_masks[k]) : 0;
    }
    // Entries are keyed by site address, so visibility remembered under the old configuration must
    // not reach the new one.
    clear_statistics();
    ws_update_hooks_active();
}

// The first site at pc, and with insn its word when insn is not 0.
static WsAspectConeSite* find_site(u32 pc, u32 insn)
{
    if (!ws_site_list_has(&s_cone_index, pc))
        return nullptr;
    const u32 a = pc & k_ws_site_mask;
    for (s32 i = 0; i < ws_aspect_cone_n; i++) {
        WsAspectConeSite* s = &ws_aspect_cone_sites[i];
        // Sites may share an address and differ in their expected word; with insn 0 the earliest
        // in the table wins.
        if (s->address == a && (insn == 0 || s->expected == insn))
            return s;
    }
    return nullptr;
}

static void count(WsAspectConeSite* s, int which)
{
    s->counts[which]++;
    ws_aspect_cone_counts[which]++;
}

// The entry of (site, object): the one already kept among the probed slots,
// else a free or forgotten slot, else the longest unseen one.
static WsAspectConeObject* object_entry(u32 site, u32 object, u32 frame)
{
    const u32 h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    // All the probed slots are searched before one is chosen for reuse: a free slot may precede
    // the wanted entry, and stopping there would create a duplicate without its visible flag.
    if (object != 0)
        for (int i = 0; i < k_probes; i++) {
            WsAspectConeObject* e = &ws_aspect_cone_state[(h + i) & (k_objects - 1)];
            if (e->object == object && e->site == site) {
                e->frame = frame;
                return e;
            }
        }
    WsAspectConeObject* victim = nullptr;
    for (int i = 0; i < k_probes; i++) {
        WsAspectConeObject* e = &ws_aspect_cone_state[(h + i) & (k_objects - 1)];
        // The unsigned difference stays right when the frame counter wraps. An entry last seen at
        // frame 100 can be displaced at 220 only as the oldest, but from 221 its slot counts as
        // free.
        if (e->object == 0 || frame - e->frame > k_forget_frames) {
            victim = e;
            break;
        }
        if (!victim || frame - e->frame > frame - victim->frame)
            victim = e;
    }
    *victim = WsAspectConeObject{site, object, frame, 0};
    return victim;
}

// Returns 0, the same sense as orig: 0 keeps the object and 1 culls it. The flag set here is what
// allows a later hysteresis keep.
static int keep(WsAspectConeSite* s, WsAspectConeObject* e, int why)
{
    count(s, why);
    e->visible = 1;
    return 0;
}

// Clearing the flag ends the hysteresis: the object must come back inside the cone of margin m, or
// be kept by the game itself, before it can be held again.
static int reject(WsAspectConeSite* s, WsAspectConeObject* e, int why)
{
    count(s, why);
    e->visible = 0;
    return 1;
}

// A keep that the widening alone allows: refused while the object's queue is
// within the reserve of its capacity.
static int queue_checked_keep(WsAspectConeSite* s, WsAspectConeObject* e, u32 object, int why)
{
    // Without an object there is no type byte to read, so the keep is refused.
    if (object == 0)
        return reject(s, e, WS_CONE_QUEUE_REJECT);
    const u32 type = psx_read_byte(object + static_cast<u32>(ws_aspect_cone_object_type_offset));
    // The masks hold 32 bits, and a shift by more than 31 would be undefined; such a type belongs
    // to no queue.
    if (type > 31)
        return keep(s, e, why);
    for (int k = 0; k < 3; k++) {
        // The first queue whose mask holds the type decides alone; later queues are not consulted.
        if (!(ws_aspect_cone_queue_type_masks[k] >> type & 1u))
            continue;
        const s32 capacity = ws_aspect_cone_queue_capacities[k];
        if (capacity == 0 || ws_aspect_cone_queue_count_addrs[k] == 0)
            return keep(s, e, why);
        const s32 n = static_cast<s32>(psx_read_half(ws_aspect_cone_queue_count_addrs[k]));
        // With capacity 64 and reserve 4, a count of 59 still keeps the object and 60 refuses it.
        if (ws_aspect_cone_queue_reserve >= capacity || n >= capacity - ws_aspect_cone_queue_reserve)
            return reject(s, e, WS_CONE_QUEUE_REJECT);
        return keep(s, e, why);
    }
    return keep(s, e, why);
}

// Goes from the cheapest and surest answer outwards: no widening, the game's own keep, the inner
// cone, the guard band up to m, then the hysteresis band. Only a cull by the game is ever
// reconsidered.
static int decide(WsAspectConeSite* s, int orig, u32 object, s32 x, s32 z, s32 y)
{
    count(s, WS_CONE_CALLS);
    const s32 m = ws_margin();
    if (m <= 0) {
        count(s, WS_CONE_IDENTITY_43);
        if (ws_aspect_cone_wide_latched)
            forget_objects();
        return orig;
    }
    ws_aspect_cone_wide_latched = 1;
    // Sampled on widened calls only, before this decision can add to a queue.
    for (int k = 0; k < 3; k++)
        if (ws_aspect_cone_queue_count_addrs[k] != 0) {
            const u32 n = psx_read_half(ws_aspect_cone_queue_count_addrs[k]);
            if (n > ws_aspect_cone_queue_highwater[k])
                ws_aspect_cone_queue_highwater[k] = n;
        }
    // Fetched even when the game keeps the object, so that an object leaving the 4:3 view is
    // already marked visible when the hysteresis test needs it.
    WsAspectConeObject* e = object_entry(s->address, object, ws_frame());
    if (orig == 0)
        return keep(s, e, WS_CONE_VANILLA_KEEP);

    const u32 fwd = ws_aspect_cone_forward_addr;
    // Three consecutive signed halfwords: the first two pair with x and z, the third with y.
    const s32 f0 = static_cast<s16>(psx_read_half(fwd)), f1 = static_cast<s16>(psx_read_half(fwd + 2)),
              f2 = static_cast<s16>(psx_read_half(fwd + 4));
    // Floored at 0 because the cone test refuses a negative margin. With m 53 and a guard of 8
    // pixels the inner margin is 45, and objects inside it are kept without asking the queue.
    const s32 inner = m - ws_cull_guard_pixels > 0 ? m - ws_cull_guard_pixels : 0;
    if (psx_ws_aspect_cone_contains(x, z, y, f0, f1, f2, s->cos_q10, inner))
        return keep(s, e, WS_CONE_VISIBLE_KEEP);
    if (psx_ws_aspect_cone_contains(x, z, y, f0, f1, f2, s->cos_q10, m))
        return s->queue_guard ? queue_checked_keep(s, e, object, WS_CONE_GUARD_KEEP)
                              : keep(s, e, WS_CONE_GUARD_KEEP);
    // Summed in 64 bits and clamped, so that a large hysteresis setting cannot overflow into a
    // negative margin.
    const s64 held = (s64)m + ws_aspect_cone_hysteresis_pixels;
    const s32 hold = held > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<s32>(held);
    // With m 53 and hysteresis 8, an object that needs a margin of 57 is kept if its last decision
    // was a keep and rejected if it is new.
    if (!e->visible || !psx_ws_aspect_cone_contains(x, z, y, f0, f1, f2, s->cos_q10, hold))
        return reject(s, e, WS_CONE_OUTSIDE_REJECT);
    return s->queue_guard ? queue_checked_keep(s, e, object, WS_CONE_HYSTERESIS_KEEP)
                          : keep(s, e, WS_CONE_HYSTERESIS_KEEP);
}

// For callers that already hold the operands; a pc without a site gets orig back and nothing is
// counted.
int psx_ws_aspect_cone_result(u32 pc, int orig, u32 object, int x, int z, int y)
{
    WsAspectConeSite* s = find_site(pc, 0);
    return s ? decide(s, orig, object, x, z, y) : orig;
}

// Returns whether the instruction is a site; the decision itself goes to out. A null out only
// asks, leaving counters and object table untouched.
int psx_ws_aspect_cone_site(CPUState* cpu, u32 pc, u32 insn, int orig, u32* out)
{
    WsAspectConeSite* s = find_site(pc, insn);
    if (!s)
        return 0;
    if (out) {
        const u32* g = cpu->gpr;
        *out = static_cast<u32>(decide(s, orig, g[s->object_reg], static_cast<s16>(g[s->x_reg]),
                                       static_cast<s16>(g[s->z_reg]), static_cast<s16>(g[s->y_reg])));
    }
    return 1;
}

int gpu_ws_get_aspect_cone_site_debug(u32 addr, WsAspectConeSiteDebug* out)
{
    const WsAspectConeSite* s = out ? find_site(addr, 0) : nullptr;
    if (!s)
        return 0;
    out->address = s->address | 0x80000000u;
    // Listed in the order of the counter indices. A counter added without a field here would leave
    // a null pointer for the loop to write through.
    u64* const fields[WS_CONE_COUNTERS] = {&out->calls,          &out->identity_43,   &out->vanilla_keep,
                                           &out->visible_keep,   &out->guard_keep,    &out->hysteresis_keep,
                                           &out->outside_reject, &out->queue_reject};
    for (int i = 0; i < WS_CONE_COUNTERS; i++)
        *fields[i] = s->counts[i];
    return 1;
}

// ---- angle widening ----

static s32 widen_noted(s32 angle, s32 m)
{
    // The two maxima are tracked separately and may come from different calls.
    const s32 w = psx_ws_widen_angle_q12(angle, m);
    if (angle > ws_angle_max_vanilla)
        ws_angle_max_vanilla = angle;
    if (w > ws_angle_max_widened)
        ws_angle_max_widened = w;
    return w;
}

int psx_ws_angle_widen(int angle)
{
    ws_angle_calls++;
    const s32 m = ws_margin();
    if (m <= 0) {
        ws_angle_43_identity++;
        return angle;
    }
    return widen_noted(angle, m);
}

int psx_ws_angle_site(u32 pc, u32 insn, u32* out)
{
    if (!ws_site_list_has(&ws_angle_index, pc))
        return 0;
    const u32 a = pc & k_ws_site_mask;
    s32 i = 0;
    // The word must match as well as the address, so other code loaded at the same place is left
    // alone.
    while (i < ws_angle_n && !(ws_angle_sites[i].address == a && ws_angle_sites[i].expected == insn))
        i++;
    if (i == ws_angle_n)
        return 0;
    if (!out)
        return 1;
    ws_angle_calls++;
    // The angle is the instruction's own 16-bit immediate: a word ending in 0x0200 gives 512, an
    // eighth of a turn, which a margin of 80 widens by 1.5 in tangent to 641.
    const s32 angle = static_cast<s16>(insn), m = ws_margin();
    if (m < 1) {
        ws_angle_43_identity++;
        *out = static_cast<u32>(angle);
    } else {
        *out = static_cast<u32>(widen_noted(angle, m));
    }
    return 1;
}
