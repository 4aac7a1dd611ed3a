// SPU snapshot block and diagnostics.
//
// The block is every piece of SPU state but sound RAM, 3,120 bytes packed
// little-endian in one fixed field order: the register file, the 24 voices
// with their volume sweeps, then the latches, noise, reverb, capture position
// and main sweeps. One visitor gives that order to both the writer and the
// reader, so the two cannot drift apart. The reader decodes the whole block
// into a staging copy and checks it before it touches the live SPU: a
// damaged or crafted savestate is refused whole and changes nothing. The CD
// ring, the render statistics, the event log and the float mixer are not
// part of the state a load restores.
//
// The debug records are filled from scratch on every call (zeroed first, so
// their padding never carries stale bytes into a reply).

#include "devices/spu_snapshot.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "devices/spu_render.h"
#include "devices/spu_state.h"
#include "runtime/hash.h"
#include "savestate/block_fields.h"

using namespace spu_state;

namespace {

// The scalars after the voices, in block order.
#define QV_SPU_TAIL(F)                                                                                                \
    F(transfer_addr) F(key_on_count) F(endx_latch) F(kon_latch) F(koff_latch) F(irq_flag) F(noise_lfsr)             \
    F(noise_timer) F(rev_cur) F(rev_phase) F(rev_in_hold_l) F(rev_in_hold_r) F(rev_out_l) F(rev_out_r) F(capture_pos)

// A copy of the state the block carries; each field has its live variable's type.
struct Snap {
    u16 regs[256];
    SpuVoice voices[24];
    SpuSweep voice_sweeps[24][2];
#define QV_M(name) std::remove_cv_t<decltype(spu_state::name)> name;
    QV_SPU_TAIL(QV_M)
#undef QV_M
    SpuSweep main_sweeps[2];
};

// Runs f over every field in block order; a field's type gives its width.
template <class S, class F> constexpr void visit(S& s, F&& f)
{
    for (auto& r : s.regs)
        f(r);
    for (u32 v = 0; v < 24; v++) {
        auto& x = s.voices[v];
        f(x.active);
        f(x.cur_addr);
        f(x.repeat_addr);
        for (auto& d : x.decoded)
            f(d);
        for (auto& h : x.history)
            f(h);
        f(x.sample_idx);
        f(x.phase);
        f(x.s1);
        f(x.s2);
        f(x.flags);
        f(x.env);
        f(x.env_counter);
        f(x.env_phase);
        for (auto& sw : s.voice_sweeps[v]) {
            f(sw.level);
            f(sw.counter);
        }
    }
#define QV_V(name) f(s.name);
    QV_SPU_TAIL(QV_V)
#undef QV_V
    for (auto& sw : s.main_sweeps) {
        f(sw.level);
        f(sw.counter);
    }
}

constexpr u32 block_bytes()
{
    Snap s{};
    u32 n = 0;
    visit(s, [&n](auto& field) { n += sizeof field; });
    return n;
}
static_assert(block_bytes() == SPU_SNAPSHOT_BYTES, "the block layout is fixed");

// The record and the live state, part by part.
template <class Op> void each_live(Snap& s, Op&& op)
{
    op(s.regs, spu_regs);
    op(s.voices, voices);
    op(s.voice_sweeps, sweep_voice_env);
#define QV_L(name) op(s.name, spu_state::name);
    QV_SPU_TAIL(QV_L)
#undef QV_L
    op(s.main_sweeps, sweep_main_env);
}

void capture(Snap& s)
{
    each_live(s, [](auto& rec, const auto& live) {
        static_assert(sizeof rec == sizeof live);
        std::memcpy(&rec, &live, sizeof rec);
    });
}

void apply(Snap& s)
{
    each_live(s, [](const auto& rec, auto& live) {
        static_assert(sizeof rec == sizeof live);
        std::memcpy(&live, &rec, sizeof rec);
    });
}

void serialise(u8* out)
{
    Snap s;
    capture(s);
    visit(s, [&out](auto& field) { savestate_put_le(out, field); });
}

// Values the SPU itself can never hold and its code would misuse: a transfer
// address past the end of RAM defeats the end-of-RAM wrap tests and an odd
// one splits a halfword across the wrap (transfers move whole halfwords
// from an address set in units of 8 bytes), a noise
// timer stays below its longest period and a negative one underflows the
// countdown, and a reverb output beyond 16-bit x 16-bit >> 15 overflows the
// 32-bit output mix. The capture position steps by halfwords inside its
// 1 KiB area: past it the capture writes land in sample RAM, and an odd one
// spills each area's last byte into the next. ENDX has a flag for each of the
// 24 voices only, since key on could never clear a higher bit. An envelope
// below zero is used as a level near twice full scale.
bool in_range(const Snap& s)
{
    const auto rev_ok = [](s32 x) { return x >= -32768 && x <= 32768; };
    for (const SpuVoice& v : s.voices)
        if (v.env < 0)
            return false;
    return s.transfer_addr <= 0x7FFFFu && !(s.transfer_addr & 1) && s.noise_timer >= 0 && s.noise_timer < 0x20000 && rev_ok(s.rev_out_l) &&
           rev_ok(s.rev_out_r) && s.capture_pos <= 0x3FEu && !(s.capture_pos & 1) && s.endx_latch <= 0xFFFFFFu;
}

u32 active_mask()
{
    u32 mask = 0;
    for (u32 v = 0; v < 24; v++)
        if (voices[v].active)
            mask |= 1u << v;
    return mask;
}

} // namespace

extern "C" {

u32 spu_snapshot_bytes(void) { return SPU_SNAPSHOT_BYTES; }

void spu_snapshot_write(void* buffer)
{
    if (buffer)
        serialise(static_cast<u8*>(buffer));
}

// Decodes a whole block into s; false for a null buffer, a wrong size or a field out of range.
static bool decode(const void* buffer, u32 size, Snap& s)
{
    if (!buffer || size != SPU_SNAPSHOT_BYTES)
        return false;
    const u8* in = static_cast<const u8*>(buffer);
    visit(s, [&in](auto& field) { savestate_get_le(in, field); });
    return in_range(s);
}

int spu_snapshot_check(const void* buffer, u32 size)
{
    Snap s;
    return decode(buffer, size, s) ? 1 : 0;
}

int spu_snapshot_read(const void* buffer, u32 size)
{
    Snap s;
    if (!decode(buffer, size, s))
        return 0;
    apply(s);
    return 1;
}

void spu_snapshot_part_digests(u32 out[3])
{
    // Kept between calls: the digests run every rollback frame.
    static u8 block[SPU_SNAPSHOT_BYTES];
    if (!out)
        return;
    serialise(block);
    out[0] = crc32_compute(block, 512);
    out[1] = crc32_compute(block + 512, 3056 - 512);
    out[2] = crc32_compute(block + 3056, SPU_SNAPSHOT_BYTES - 3056);
}

void spu_debug_info(SpuDebugInfo* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    SpuRenderStats st{};
    spu_render_get_stats(&st);
    out->ctrl = spu_regs[SPU_R_SPUCNT];
    out->active_mask = active_mask();
    out->main_l = (s16)(spu_effective_volume(sweep_main_env[0], spu_regs[SPU_R_MAIN_VOL_L]) >> 1);
    out->main_r = (s16)(spu_effective_volume(sweep_main_env[1], spu_regs[SPU_R_MAIN_VOL_R]) >> 1);
    out->cd_l = spu_regs[SPU_R_CD_VOL_L];
    out->cd_r = spu_regs[SPU_R_CD_VOL_R];
    out->key_on_count = key_on_count;
    out->render_frames = st.render_frames;
    out->nonzero_frames = st.nonzero_frames;
    out->last_peak = st.last_peak;
    out->peak = st.peak;
    out->cd_frames = st.cd_frame_count;
    out->cd_push_frames = st.cd_push_frames;
    out->cd_overflow_frames = st.cd_overflow_frames;
    out->cd_underflow_frames = st.cd_underflow_frames;
}

void spu_get_global_state(SpuGlobalDebugState* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    const u16 cnt = spu_regs[SPU_R_SPUCNT];
    out->ctrl = cnt;
    out->main_l = spu_regs[SPU_R_MAIN_VOL_L];
    out->main_r = spu_regs[SPU_R_MAIN_VOL_R];
    out->kon = kon_latch & 0xFFFFFFu;
    out->koff = koff_latch & 0xFFFFFFu;
    out->pmon = spu_mask_reg(SPU_R_PMON_LO);
    out->non = spu_mask_reg(SPU_R_NOISE_LO);
    out->eon = spu_mask_reg(SPU_R_REVERB_ON_LO);
    out->endx = endx_latch & 0xFFFFFFu;
    out->active_mask = active_mask();
    out->irq_flag = irq_flag;
    out->reverb_on = (cnt >> 7) & 1;
    out->irq_addr = (u32)spu_regs[SPU_R_IRQ_ADDR] * 8;
    out->reverb_mbase = (u32)spu_regs[SPU_R_REVERB_BASE] * 8;
    out->reverb_cur = rev_cur;
    out->capture_pos = capture_pos;
    out->noise_lfsr = noise_lfsr;
    for (u32 v = 0; v < 24; v++) {
        if (spu_voice_reg(v, 0x0) & 0x8000)
            out->sweep_l_mask |= 1u << v;
        if (spu_voice_reg(v, 0x2) & 0x8000)
            out->sweep_r_mask |= 1u << v;
    }
    out->sweep_main = (spu_regs[SPU_R_MAIN_VOL_L] >> 15) | (spu_regs[SPU_R_MAIN_VOL_R] >> 15) << 1;
}

SpuVoiceDebugState* spu_get_voice_state(u32 v, SpuVoiceDebugState* out)
{
    if (!out)
        return nullptr;
    std::memset(out, 0, sizeof *out);
    if (v > 23)
        return out;
    const SpuVoice& x = voices[v];
    out->active = x.active;
    out->vol_l = spu_voice_reg(v, 0x0);
    out->vol_r = spu_voice_reg(v, 0x2);
    out->pitch = spu_voice_reg(v, 0x4);
    out->start = spu_voice_reg(v, 0x6);
    out->adsr_lo = spu_voice_reg(v, 0x8);
    out->adsr_hi = spu_voice_reg(v, 0xA);
    out->loop = spu_voice_reg(v, 0xE);
    out->cur_addr = x.cur_addr;
    out->repeat_addr = x.repeat_addr;
    out->flags = x.flags;
    out->sample_idx = (u8)x.sample_idx;
    out->phase = (u16)x.phase;
    out->env = (u16)x.env;
    out->env_phase = x.env_phase;
    out->vol_cur_l = spu_effective_volume(sweep_voice_env[v][0], out->vol_l);
    out->vol_cur_r = spu_effective_volume(sweep_voice_env[v][1], out->vol_r);
    return out;
}

u32 spu_ram_peek(u32 address, void* dst, u32 length)
{
    if (!dst || address >= SPU_RAM_BYTES)
        return 0;
    const u32 n = length < SPU_RAM_BYTES - address ? length : SPU_RAM_BYTES - address;
    std::memcpy(dst, spu_ram + address, n);
    return n;
}

} // extern "C"

// The records are read by offset by the debug server's clients.
static_assert(sizeof(SpuDebugInfo) == 80 && offsetof(SpuDebugInfo, render_frames) == 24 &&
              offsetof(SpuDebugInfo, cd_frames) == 48 && offsetof(SpuDebugInfo, cd_underflow_frames) == 72);
static_assert(sizeof(SpuGlobalDebugState) == 72 && offsetof(SpuGlobalDebugState, kon) == 8 &&
              offsetof(SpuGlobalDebugState, irq_flag) == 36 && offsetof(SpuGlobalDebugState, noise_lfsr) == 56 &&
              offsetof(SpuGlobalDebugState, sweep_main) == 68);
static_assert(sizeof(SpuVoiceDebugState) == 40 && offsetof(SpuVoiceDebugState, loop) == 16 &&
              offsetof(SpuVoiceDebugState, cur_addr) == 20 && offsetof(SpuVoiceDebugState, flags) == 28 &&
              offsetof(SpuVoiceDebugState, env) == 32 && offsetof(SpuVoiceDebugState, vol_cur_l) == 36);
