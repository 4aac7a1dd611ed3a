// SPU frame renderer: everything the SPU does happens here, one 44.1 kHz
// output frame at a time, in a fixed order per frame: main sweeps, the voice
// stage, CD input, the four capture areas, noise, reverb, output and
// statistics. The CD ring is filled by the CD-ROM controller on the same
// thread. Buffers are static; a call allocates nothing.

#include "devices/spu_render.h"

#include <cstdlib>
#include <cstring>

#include "devices/audio_trace.h"
#include "devices/spu_envelope.h"
#include "devices/spu_reverb.h"
#include "devices/spu_shadow.h"
#include "devices/spu_state.h"
#include "devices/spu_voice.h"

using namespace spu_state;

namespace {

constexpr u32 k_ring = SPU_CD_RING_FRAMES;
constexpr int k_max = SPU_RENDER_MAX;
constexpr u16 k_ev_cd_push = 7;
constexpr u32 k_tap_out = 0, k_tap_cd = 1, k_tap_mix = 3;

enum : u32 {
    R_MAIN_VOL_L = 0x180 / 2,
    R_MAIN_VOL_R = 0x182 / 2,
    R_CD_VOL_L = 0x1B0 / 2,
    R_CD_VOL_R = 0x1B2 / 2,
};

// The write position equals the read position plus the frame count, modulo the ring size. Every
// push, pop and reset must keep that true.
StereoFrame s_cd_ring[k_ring];
u32 s_cd_read_pos, s_cd_write_pos, s_cd_frame_count;
u64 s_cd_push_frames, s_cd_overflow_frames, s_cd_underflow_frames;

u64 s_render_frames, s_nonzero_frames;
// s_last_peak covers the latest spu_render call, s_peak everything since the reset.
s32 s_last_peak, s_peak;

StereoFrame s_voice_sum[k_max];
const StereoFrame s_silence[k_max] = {};

ShadowTapFrame s_shadow_tap[k_max];
int s_shadow_tap_frame;
u32 s_shadow_tap_on;

// What stays fixed over one call: register writes cannot happen inside it.
struct CallRegs {
    u16 cnt;
    s32 cd_vol_l, cd_vol_r;
};

s32 main_volume(u32 ch)
{
    const u16 reg = spu_regs[R_MAIN_VOL_L + ch];
    // Fixed mode doubles the register and takes it as signed, so 0x3FFF gives 0x7FFE; sweep mode
    // uses the live level.
    return (reg & 0x8000) ? sweep_main_env[ch].level : (s16)(u16)(reg << 1);
}

s32 voice_volume(u32 v, u32 ch)
{
    const u16 reg = spu_voice_reg(v, ch * 2);
    return (reg & 0x8000) ? sweep_voice_env[v][ch].level : (s16)(u16)(reg << 1);
}

void capture(u32 area, s32 value)
{
    // The four areas share capture_pos, so it must not move until all four are written for the
    // frame.
    const u32 a = (area + capture_pos) & (SPU_RAM_BYTES - 1);
    if (spu_irq_enabled())
        spu_irq_check(a, 2);
    spu_ram[a] = (u8)value;
    spu_ram[(a + 1) & (SPU_RAM_BYTES - 1)] = (u8)((u16)value >> 8);
}

// Runs all 24 voices for one sample; gives the captures of voices 1 and 3.
void voice_stage(int frame, SpuMixSums* sums, s32* cap1, s32* cap3)
{
    // All voice sweeps step before any voice is processed, so the volumes recorded for the tap
    // below are those after the step.
    for (u32 v = 0; v < 24; v++)
        for (u32 ch = 0; ch < 2; ch++) {
            const u16 reg = spu_voice_reg(v, ch * 2);
            if (reg & 0x8000)
                sweep_env_step(&sweep_voice_env[v][ch], reg);
        }
    ShadowTapFrame* rec = (s_shadow_tap_on && frame < k_max) ? &s_shadow_tap[frame] : nullptr;
    for (u32 v = 0; v < 24; v++) {
        // Taken before spu_voice_advance moves the voice on. The tap record is filled in between,
        // so its samples and phase belong to this same output.
        const s32 out = spu_voice_output(v);
        const SpuVoice& voice = voices[v];
        if (rec) {
            ShadowTapVoice& t = rec->voice[v];
            if (voice.active) {
                // Neighbours are clamped to the decoded block: index 0 records samples 0, 0, 1, 2
                // and index 27 records 26, 27, 27, 27.
                const s32 idx = voice.sample_idx > 27 ? 27 : (s32)voice.sample_idx;
                t.samples[0] = voice.decoded[idx > 0 ? idx - 1 : 0];
                t.samples[1] = voice.decoded[idx];
                t.samples[2] = voice.decoded[idx + 1 > 27 ? 27 : idx + 1];
                t.samples[3] = voice.decoded[idx + 2 > 27 ? 27 : idx + 2];
                t.phase = (float)voice.phase / 4096.0f;
                t.env = (u16)voice.env;
                t.active = 1;
            }
            // Halving undoes the doubling, back to register scale: 0x7FFE becomes 0x3FFF. Inactive
            // voices get their volumes recorded too.
            t.vol_l = (s16)(voice_volume(v, 0) >> 1);
            t.vol_r = (s16)(voice_volume(v, 1) >> 1);
        }
        spu_voice_advance(v);
        spu_voice_mix(v, out, sums);
        if (v == 1)
            *cap1 = out;
        else if (v == 3)
            *cap3 = out;
    }
}

// One output frame with the SPU on; voices says whether the voice stage runs.
StereoFrame render_frame(const CallRegs& r, int i, int n, bool voices_on)
{
    // Read before the sweep step, so a sweep changes the next frame, not this one.
    const s32 main_l = main_volume(0), main_r = main_volume(1);
    for (u32 ch = 0; ch < 2; ch++) {
        const u16 reg = spu_regs[R_MAIN_VOL_L + ch];
        if (reg & 0x8000)
            sweep_env_step(&sweep_main_env[ch], reg);
    }
    SpuMixSums sums{};
    s32 cap1 = 0, cap3 = 0;
    if (voices_on) {
        voice_stage(i, &sums, &cap1, &cap3);
        // Only this copy is saturated; the sums stay wide for the CD input and reverb. The fast
        // path passes n = 0 and so never touches the buffer.
        if (i < n)
            s_voice_sum[i] = StereoFrame{(s16)spu_sat16(sums.dry_l), (s16)spu_sat16(sums.dry_r)};
    } else if (i < n) {
        s_voice_sum[i] = StereoFrame{0, 0};
    }

    s32 cd_l = 0, cd_r = 0;
    // One CD frame is consumed per output frame even when SPUCNT bit 0 keeps it out of the mix, so
    // the ring keeps pace with the output.
    if (s_cd_frame_count > 0) {
        cd_l = s_cd_ring[s_cd_read_pos].left;
        cd_r = s_cd_ring[s_cd_read_pos].right;
        s_cd_read_pos = (s_cd_read_pos + 1) % k_ring;
        s_cd_frame_count--;
    } else if ((r.cnt & 1) && s_cd_push_frames != 0) {
        // Counted only with CD input enabled and after something was pushed since the last reset,
        // so a ring that was never fed is no underflow.
        s_cd_underflow_frames++;
    }
    s32 cd_dry_l = 0, cd_dry_r = 0;
    if (r.cnt & 1) {
        cd_dry_l = (r.cd_vol_l * cd_l) >> 15;
        cd_dry_r = (r.cd_vol_r * cd_r) >> 15;
        sums.dry_l += cd_dry_l;
        sums.dry_r += cd_dry_r;
        if (r.cnt & 4) {
            sums.rev_l += cd_dry_l;
            sums.rev_r += cd_dry_r;
        }
    }

    // The captures take the CD samples before volume and whether or not CD input is enabled. With
    // the voice stage skipped, the two voice areas receive zeros.
    capture(0x000, cd_l);
    capture(0x400, cd_r);
    capture(0x800, cap1);
    capture(0xC00, cap3);
    // Two bytes per sample, so each 0x400-byte area holds 512 samples and 0x3FE wraps to 0.
    capture_pos = (capture_pos + 2) & 0x3FF;

    spu_noise_step();
    s32 rl = 0, rr = 0;
    spu_reverb_sample(sums.rev_l, sums.rev_r, &rl, &rr);

    // SPUCNT bit 14 clear mutes the SPU's own sound (voices and reverb); the
    // CD input passes, as on the console. Everything above ran regardless.
    const bool muted = !(r.cnt & 0x4000);
    s32 left = (spu_sat16(muted ? cd_dry_l : sums.dry_l + rl) * main_l) >> 15;
    s32 right = (spu_sat16(muted ? cd_dry_r : sums.dry_r + rr) * main_r) >> 15;
    // Only the upper side can overflow: -0x8000 times -0x8000, shifted down by 15, is 0x8000.
    if (left > 0x7FFF)
        left = 0x7FFF;
    if (right > 0x7FFF)
        right = 0x7FFF;
    const s32 a = std::abs(left), b = std::abs(right);
    if (a || b) {
        s_nonzero_frames++;
        const s32 m = a > b ? a : b;
        if (m > s_last_peak)
            s_last_peak = m;
    }
    return StereoFrame{(s16)left, (s16)right};
}

void tap_tail(int i, u16 cnt, s32 main_l, s32 main_r)
{
    if (!s_shadow_tap_on || i >= k_max)
        return;
    s_shadow_tap_frame = i + 1;
    ShadowTapFrame& rec = s_shadow_tap[i];
    rec.main_l = (s16)(main_l >> 1);
    rec.main_r = (s16)(main_r >> 1);
    // The float mix is of voices only: a muted SPU gives it nothing to play.
    rec.spu_on = (cnt >> 15) & (cnt >> 14) & 1;
}

void tap_silence(int frames, int piece)
{
    // Sent in pieces because s_silence holds only k_max frames, so piece must not exceed that. A
    // count of 0 sends nothing.
    while (frames > 0) {
        const int k = frames < piece ? frames : piece;
        audio_trace_pcm(k_tap_mix, s_silence, k);
        frames -= k;
    }
}

} // namespace

namespace spu_state {

void render_reset()
{
    spu_cd_audio_reset();
    s_render_frames = s_nonzero_frames = 0;
    s_last_peak = s_peak = 0;
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = 0;
}

} // namespace spu_state

extern "C" {

void spu_render(StereoFrame* out, int count)
{
    if (!out || count <= 0)
        return;
    // Limits only the tap and voice-sum buffers; out still receives all count frames.
    const int n = count < k_max ? count : k_max;
    const CallRegs r{spu_regs[SPU_R_SPUCNT], (s16)spu_regs[R_CD_VOL_L], (s16)spu_regs[R_CD_VOL_R]};
    const bool on = (r.cnt & 0x8000) != 0;
    s_shadow_tap_on = spu_shadow_enabled() ? 1u : 0u;
    s_shadow_tap_frame = 0;
    // Needed because inactive voices leave most of their record unwritten and would show values
    // from an earlier call.
    if (s_shadow_tap_on)
        std::memset(s_shadow_tap, 0, sizeof(ShadowTapFrame) * (size_t)n);
    bool any_active = false;
    // Checked once per call: no register write can key a voice on inside it, so if none is active
    // now, none will be.
    for (u32 v = 0; v < 24 && !any_active; v++)
        any_active = voices[v].active != 0;
    s_last_peak = 0;

    if (on && !any_active && !s_shadow_tap_on) {
        // Fast path: the same frames without the 24-voice stage.
        tap_silence(count, k_max);
        for (int i = 0; i < count; i++)
            out[i] = render_frame(r, i, 0, false);
    } else {
        for (int i = 0; i < count; i++) {
            // render_frame steps the sweeps, so reading the volumes after it would give the tap
            // levels this frame did not use.
            const s32 main_l = main_volume(0), main_r = main_volume(1); // before this frame's sweep step
            // With the SPU off the frame is silent and nothing advances: the CD ring, the captures
            // and the sweeps all stand still.
            out[i] = on ? render_frame(r, i, n, any_active) : StereoFrame{0, 0};
            tap_tail(i, r.cnt, main_l, main_r);
        }
        if (on) {
            // Real sums for the first n frames, then silence for the rest, so the mix tap gets
            // count frames in all.
            audio_trace_pcm(k_tap_mix, s_voice_sum, n);
            tap_silence(count - n, 256);
        }
    }
    s_render_frames += (u64)count;
    if (s_last_peak > s_peak)
        s_peak = s_last_peak;
    spu_shadow_process(out, count);
    audio_trace_pcm(k_tap_out, out, count);
}

void spu_cd_audio_push(const StereoFrame* p, int count)
{
    if (!p || count <= 0)
        return;
    u32 c = (u32)count;
    // A push larger than the ring keeps only its newest k_ring frames; the skipped ones count as
    // overflow.
    if (c > k_ring) {
        s_cd_overflow_frames += c - k_ring;
        p += c - k_ring;
        c = k_ring;
    }
    if (s_cd_frame_count + c > k_ring) {
        // Drops the oldest frames to make room: with 3 slots free and 5 frames pushed, the read
        // position moves on by 2 and the ring ends up full.
        const u32 excess = s_cd_frame_count + c - k_ring;
        s_cd_overflow_frames += excess;
        s_cd_read_pos = (s_cd_read_pos + excess) % k_ring;
        s_cd_frame_count = k_ring;
    } else {
        s_cd_frame_count += c;
    }
    // Split at the end of the ring; when the data fits before it, the second copy has length 0.
    const u32 first = c < k_ring - s_cd_write_pos ? c : k_ring - s_cd_write_pos;
    std::memcpy(&s_cd_ring[s_cd_write_pos], p, sizeof(StereoFrame) * first);
    std::memcpy(&s_cd_ring[0], p + first, sizeof(StereoFrame) * (c - first));
    s_cd_write_pos = (s_cd_write_pos + c) % k_ring;
    s_cd_push_frames += c;
    audio_trace_pcm(k_tap_cd, p, (int)c);
    audio_trace_event(k_ev_cd_push, (u32)psx_get_cycle_count(), s_cd_frame_count);
}

void spu_cd_audio_reset(void)
{
    std::memset(s_cd_ring, 0, sizeof s_cd_ring);
    s_cd_read_pos = s_cd_write_pos = s_cd_frame_count = 0;
    // Zeroing the push count also stops underflow counting until the next push.
    s_cd_push_frames = s_cd_overflow_frames = s_cd_underflow_frames = 0;
}

const ShadowTapFrame* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
// Only this many records at the start of the tap buffer belong to the last call; the next
// spu_render overwrites them.
int spu_shadow_tap_count(void) { return s_shadow_tap_frame; }

void spu_render_get_stats(SpuRenderStats* out)
{
    if (!out)
        return;
    out->render_frames = s_render_frames;
    out->nonzero_frames = s_nonzero_frames;
    out->last_peak = s_last_peak;
    out->peak = s_peak;
    out->capture_pos = capture_pos;
    out->cd_read_pos = s_cd_read_pos;
    out->cd_write_pos = s_cd_write_pos;
    out->cd_frame_count = s_cd_frame_count;
    out->cd_push_frames = s_cd_push_frames;
    out->cd_overflow_frames = s_cd_overflow_frames;
    out->cd_underflow_frames = s_cd_underflow_frames;
}

// i counts from the oldest queued frame. It is not checked against the frame count, so a larger i
// gives leftover or zeroed slots.
StereoFrame spu_cd_ring_peek(u32 i) { return s_cd_ring[(s_cd_read_pos + i) % k_ring]; }

} // extern "C"
