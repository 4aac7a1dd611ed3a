// The pump, the per-vblank mute and sink decision, the pull callback and the
// device bring-up. Everything but the callback runs on the emulation thread.

#include "host/audio_out.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/spu.h"
#include "host/audio_buffer.h"
#include "host/host_volume.h"
#include "host/psx_sdl_audio.h"
#include "savestate/netplay.h"

// Turns elapsed guest cycles into SPU frames and gets them to the host. A pump renders the frames
// that are due, applies fade-in and volume, and hands them to SDL's queue in legacy mode, or
// otherwise to the resampling buffer that sdl_drc_callback drains. sdl_audio_update chooses the
// gate that its own pump and the mid-frame pumps obey. The device lock guards s_drc between the
// two threads, and the device is resumed only after that buffer has been set up.
static constexpr int k_buf_frames = 2048;
static constexpr int k_fade_frames = 1764; // 40 ms
static constexpr u32 k_legacy_skip_bytes = 35280; // 200 ms of 44.1 kHz stereo s16

u32 sdl_audio_device;
int g_audio_cycle_resync;
int g_audio_unmute_resync;
int sdl_audio_fadein_left;
int g_audio_host_rate = 44100;
u64 g_legacy_underruns;
int g_turbo_audio_sink_active;
u64 g_turbo_audio_sink_frames;

static StereoFrame sdl_audio_buf[k_buf_frames];
static RabState s_drc;
static bool s_drc_ready;
static bool s_sdl_audio_inited;
// -1 until the environment has been read; the answer then holds until the test reset.
static int s_legacy = -1;
// A zero s_last_cycles means no span has been measured yet, so the next pump only sets the
// starting point.
static u64 s_last_cycles, s_cycle_carry;
static int s_had_audio;
static u64 s_prev_underruns;
static int s_audio_gate; // 0 normal, 1 muted, 2 sink
// Frames the mute's fade-out rendered ahead of guest time; the pumps after it
// render that many fewer, so the SPU keeps to the guest's clock.
static u64 s_frames_ahead;
static int s_muted, s_sink_was_active, s_hangover;
static void (*s_render)(StereoFrame*, int) = spu_render;

bool audio_legacy_mode(void)
{
    if (s_legacy < 0)
        s_legacy = env_set_not_0("QUORVALIN_AUDIO_LEGACY");
    return s_legacy == 1;
}

static void scale_samples(StereoFrame* f, int n, float g0, float step)
{
    float g = g0;
    for (int i = 0; i < n; i++, g += step) {
        f[i].left = static_cast<s16>(f[i].left * g);
        f[i].right = static_cast<s16>(f[i].right * g);
    }
}

// rab_push reads the frames as interleaved 16-bit samples, so left and right must be adjacent,
// with no padding.
static void push_locked(const StereoFrame* f, int n)
{
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, &f[0].left, n);
    psx_sdl_audio_unlock(sdl_audio_device);
}

void sdl_audio_pump(bool sink)
{
    const bool legacy = audio_legacy_mode();
    const bool netplay = psx_netplay_active() != 0;
    bool discard = false;
    u32 trace = 0;
    // Muted, the SPU still runs (its interrupts, voices and CD input keep
    // guest time); only what it renders is not played.
    if (sink || !sdl_audio_device || s_audio_gate == 1) {
        discard = true;
    } else if (legacy) {
        u32 q = psx_sdl_audio_queued_size(sdl_audio_device);
        if (q > k_legacy_skip_bytes) {
            audio_trace_event(3, q, 0);
            discard = true;
        } else if (q == 0 && s_had_audio) {
            g_legacy_underruns++;
            audio_trace_event(4, 0, 0);
        }
        trace = q;
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        u64 under = s_drc.underruns;
        double fill = s_drc.fill_ms;
        psx_sdl_audio_unlock(sdl_audio_device);
        // Underruns counted while output was muted or sunk are expected; taking the present count
        // as the baseline keeps them out of the trace.
        if (g_audio_unmute_resync) {
            s_prev_underruns = under;
            g_audio_unmute_resync = 0;
        } else if (under > s_prev_underruns) {
            audio_trace_event(4, static_cast<u32>(under - s_prev_underruns), 1);
            s_prev_underruns = under;
        }
        trace = static_cast<u32>(fill);
    } else {
        discard = true;
    }

    // After a jump of the cycle counter the span would be meaningless, or wrap if it went back, so
    // this pump only rebases and renders nothing.
    if (g_audio_cycle_resync) {
        s_last_cycles = psx_cycle_count;
        s_cycle_carry = 0;
        s_frames_ahead = 0; // what a fade-out rendered ahead was of the old timeline
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device)
            psx_sdl_audio_clear(sdl_audio_device);
        else
            g_audio_unmute_resync = 1;
        return;
    }

    u64 now = psx_cycle_count;
    u64 prev = s_last_cycles ? s_last_cycles : now;
    s_last_cycles = now;
    // 768 cycles make one frame, and the remainder carries over so rounding loses none: 2000
    // cycles give 2 frames and carry 464, the next 2000 give 3 and carry 160.
    u64 delta = s_cycle_carry + (now - prev);
    u64 frames = delta / 768;
    s_cycle_carry = delta % 768;
    if (frames == 0)
        return;
    // Outside netplay a gap longer than 2048 frames, about 46 ms, is cut to one buffer and the
    // rest is forgotten. In netplay the SPU advances by the whole span, in chunks.
    if (frames > k_buf_frames && !netplay) {
        s_cycle_carry = 0;
        frames = k_buf_frames;
    }
    // Pays back the mute's early rendering: with 1764 frames ahead, pumps of 735 render 0, 0 and
    // then 441.
    const u64 ahead = std::min(frames, s_frames_ahead);
    s_frames_ahead -= ahead;
    frames -= ahead;
    if (frames == 0)
        return;
    audio_trace_event(2, static_cast<u32>(frames), trace);
    int n = 0;
    while (frames > 0) {
        n = static_cast<int>(std::min<u64>(frames, k_buf_frames));
        s_render(sdl_audio_buf, n);
        if (sink) {
            g_turbo_audio_sink_frames += static_cast<u64>(n);
            audio_trace_event(10, static_cast<u32>(n), 0);
        }
        frames -= static_cast<u64>(n);
    }
    if (discard || !sdl_audio_device)
        return;

    // The fade-in can span several pumps. With L 1764 and n 735 the gain runs from 0 towards 0.417
    // and 1029 frames remain. n is above zero here, so the division by m holds.
    if (sdl_audio_fadein_left > 0) {
        int L = sdl_audio_fadein_left, m = std::min(L, n);
        float g0 = 1.0f - static_cast<float>(L) / k_fade_frames;
        float g1 = 1.0f - static_cast<float>(L - m) / k_fade_frames;
        scale_samples(sdl_audio_buf, m, g0, (g1 - g0) / static_cast<float>(m));
        sdl_audio_fadein_left = L - m;
    }
    int v = host_volume_get();
    if (v < 100)
        scale_samples(sdl_audio_buf, n, static_cast<float>(v) / 100.0f, 0.0f);

    if (legacy) {
        audio_trace_pcm(2, sdl_audio_buf, n);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, static_cast<u32>(n) * 4u);
        // Until something has been queued, an empty queue does not count as an underrun.
        s_had_audio = 1;
    } else {
        push_locked(sdl_audio_buf, n);
    }
}

// Between updates the last gate still rules: sink is passed on here, and the pump checks for mute
// itself.
void sdl_audio_pump_midframe(void) { sdl_audio_pump(s_audio_gate == 2); }

// Entering a mute fades 40 ms of fresh audio out so the cut does not click.
static void mute_fade_out(void)
{
    int v = host_volume_get();
    int L = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    // Rendered at once, before its guest time has come, so the debt is recorded even with no
    // device open. The fade has to fit in sdl_audio_buf.
    s_render(sdl_audio_buf, k_fade_frames);
    s_frames_ahead += k_fade_frames;
    // Takes over at the gain a running fade-in had reached: with 882 frames left it starts at half
    // the volume, without a jump.
    float g0 = (1.0f - static_cast<float>(L) / k_fade_frames) * static_cast<float>(v) / 100.0f;
    scale_samples(sdl_audio_buf, k_fade_frames, g0, -g0 / k_fade_frames);
    audio_trace_event(5, k_fade_frames, 0);
    if (!sdl_audio_device)
        return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(2, sdl_audio_buf, k_fade_frames);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, k_fade_frames * 4u);
    } else if (s_drc_ready) {
        push_locked(sdl_audio_buf, k_fade_frames);
    }
}

void sdl_audio_update(int mute, int sink)
{
    // Netplay and the rollback self-check never re-simulate frames in this build.
    audio_trace_note_frame(static_cast<u32>(s_frame_count));
    // Mute takes precedence over sink. The fade-out runs once, on entry, before the gate closes.
    if (mute) {
        if (!s_muted) {
            mute_fade_out();
            s_muted = 1;
        }
        s_audio_gate = 1;
        s_hangover = 8;
        sdl_audio_pump(false);
        return;
    }
    if (s_muted) {
        // Eight more calls stay muted after the request ends, and the ninth unmutes. A mute that
        // returns in between restarts the count without a second fade-out.
        if (s_hangover > 0) {
            s_hangover--;
            sdl_audio_pump(false);
            return;
        }
        s_muted = 0;
        sdl_audio_fadein_left = k_fade_frames;
        audio_trace_event(6, k_fade_frames, 0);
        g_audio_unmute_resync = 1;
    }
    if (sink) {
        if (!s_sink_was_active) {
            s_sink_was_active = 1;
            audio_trace_event(5, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        s_audio_gate = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) {
        s_sink_was_active = 0;
        sdl_audio_fadein_left = k_fade_frames;
        audio_trace_event(6, k_fade_frames, 2);
        g_audio_unmute_resync = 1;
    }
    s_audio_gate = 0;
    sdl_audio_pump(false);
}

void sdl_drc_callback(void*, u8* buf, int len)
{
    if (!s_drc_ready) {
        std::memset(buf, 0, static_cast<size_t>(len));
        return;
    }
    int frames = len / 4;
    rab_pull(&s_drc, reinterpret_cast<int16_t*>(buf), frames);
    audio_trace_pcm(2, reinterpret_cast<const StereoFrame*>(buf), frames);
}

// Returns 1 while a device is open. Legacy mode, or a resampling buffer that was not set up,
// reports SDL's queue instead: 176400 bytes are one second, so 35280 give 200 ms. No pointer may
// be null.
int psx_audio_out_stats(double* fill_ms, double* target_ms, u64* underruns, u64* overflow_drops, double* correction,
                        int* legacy, int* host_rate)
{
    *legacy = audio_legacy_mode() ? 1 : 0;
    *host_rate = g_audio_host_rate;
    if (*legacy || !s_drc_ready) {
        *fill_ms = sdl_audio_device ? psx_sdl_audio_queued_size(sdl_audio_device) / 176400.0 * 1000.0 : 0.0;
        *target_ms = 0.0;
        *underruns = g_legacy_underruns;
        *overflow_drops = 0;
        *correction = 0.0;
        return sdl_audio_device ? 1 : 0;
    }
    // The audio thread writes these fields inside rab_pull.
    psx_sdl_audio_lock(sdl_audio_device);
    *fill_ms = s_drc.fill_ms;
    *target_ms = s_drc.config.target_ms;
    *underruns = s_drc.underruns;
    *overflow_drops = s_drc.overflow_drops;
    *correction = s_drc.correction;
    psx_sdl_audio_unlock(sdl_audio_device);
    return 1;
}

void psx_audio_out_open(int freq)
{
    if (sdl_audio_device)
        return;
    if (!s_sdl_audio_inited) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "quorvalin: SDL audio unavailable: %s\n", SDL_GetError());
            return;
        }
        // Stays set even if the device then fails to open, so a retry skips this step and close
        // still shuts the subsystem down.
        s_sdl_audio_inited = true;
    }
    const bool legacy = audio_legacy_mode();
    // The queue carries 44.1 kHz SPU frames as they are: SDL converts from there.
    PsxAudioSpec want{legacy ? 44100 : freq, 0x8010u, 2, 1024, legacy ? nullptr : sdl_drc_callback, nullptr};
    PsxAudioSpec have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (!sdl_audio_device) {
        std::fprintf(stderr, "quorvalin: could not open an audio device: %s\n", SDL_GetError());
        return;
    }
    if (!legacy) {
        // The rate the device reports, not the requested one, sets the resampling ratio.
        RabConfig cfg{2, 44100.0, static_cast<double>(have.freq), 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0,
                      0.75, 1.0};
        s_drc_ready = rab_init(&s_drc, &cfg) == 0;
    }
    g_audio_host_rate = have.freq;
    audio_trace_set_tap_rate(2, have.freq);
    // Comes last so that the callback finds the buffer built and the trace rate set.
    psx_sdl_audio_resume(sdl_audio_device);
}

// Releases each part only if it was set up, so it may follow a failed open or none at all.
void psx_audio_out_close(void)
{
    if (sdl_audio_device) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    // Only now can the audio thread no longer be inside rab_pull.
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
    if (s_sdl_audio_inited) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        s_sdl_audio_inited = false;
    }
}

// Null restores spu_render.
void sdl_audio_set_render_for_test(void (*render)(StereoFrame*, int)) { s_render = render ? render : spu_render; }

// Clears the clocks, gates, counters and fades, and makes the environment be read again. The
// device, the resampling buffer and the render hook stay as they are.
void sdl_audio_reset_for_test(void)
{
    s_legacy = -1;
    s_last_cycles = s_cycle_carry = s_frames_ahead = 0;
    s_had_audio = 0;
    s_prev_underruns = 0;
    s_audio_gate = s_muted = s_sink_was_active = s_hangover = 0;
    g_audio_cycle_resync = g_audio_unmute_resync = sdl_audio_fadein_left = 0;
    g_legacy_underruns = 0;
    g_turbo_audio_sink_active = 0;
    g_turbo_audio_sink_frames = 0;
    g_audio_host_rate = 44100;
}

// Holds the last rendered block, with fade and volume applied if it was played, until the next
// render overwrites it.
const StereoFrame* sdl_audio_buffer_for_test(void) { return sdl_audio_buf; }
