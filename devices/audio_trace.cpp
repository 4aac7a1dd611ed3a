// Audio trace: four PCM taps, the audio event ring and the WAV export.
//
// Tap 2 is written by the host audio thread while the debug server and the
// performance report read it, so every tap counter and ring slot is a relaxed
// atomic (a frame is one 32-bit word: left in the low half). The values are
// diagnostic: a reader may see a tap mid-update, never a torn word.

#include "devices/audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/plain_name.h"

namespace {

// Records four streams of stereo frames in rings with running level counters, logs audio events in
// a ring of their own, and saves a stretch of a tap as a WAV file. The producers push blocks of
// frames and events; an event is stamped with tap 0's frame total and the last noted video frame,
// so it can be placed against the recorded sound. The tap totals and the event head keep counting
// past the ring size and are masked to find a slot, which lets readers work out the oldest entry
// still held. A tap may have one writer at a time.
struct AudioTap {
    std::atomic<u32> ring[AUDIO_TRACE_TAP_FRAMES];
    std::atomic<u64> total;
    std::atomic<u64> nonzero;
    std::atomic<u64> audible;
    std::atomic<s32> peak;
};

// Masking replaces a modulo and works for power-of-two sizes only. With a ring of 8 the mask is 7,
// and frame 10 lands in slot 2.
constexpr u32 k_ring_mask = AUDIO_TRACE_TAP_FRAMES - 1;
constexpr u32 k_event_mask = AUDIO_TRACE_EVENTS - 1;
constexpr auto k_relaxed = std::memory_order_relaxed;

AudioTap s_taps[4];
std::atomic<s32> s_tap_rate[4] = {44100, 44100, 44100, 44100};

AudioTraceEvent s_events[AUDIO_TRACE_EVENTS];
std::atomic<u64> s_event_head;
std::atomic<u32> s_noted_frame;

// Moved by host pump events, which may come from the audio thread.
std::atomic<u64> s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
std::atomic<u32> s_queue_hiwater;
// All ones means that no depth has been seen yet, so the first one reported becomes the low mark.
std::atomic<u32> s_queue_lowater{0xFFFFFFFFu};

// The casts through u16 stop a negative left sample from spreading its sign into the right half:
// left -1 and right 2 give 0x0002FFFF.
u32 pack(StereoFrame f) { return (u32)(u16)f.left | (u32)(u16)f.right << 16; }

// Writes the low byte first whatever the host's byte order, as WAV requires: 44100 (0xAC44)
// becomes 44 AC.
void put_u16(u8* p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

void put_u32(u8* p, u32 v)
{
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

} // namespace

extern "C" {

void audio_trace_init(void)
{
    // The ring slots are not cleared: with the totals at 0, readers do not reach the old frames.
    // The tap rates also survive a reset.
    for (AudioTap& t : s_taps) {
        t.total.exchange(0);
        t.nonzero.store(0, k_relaxed);
        t.audible.store(0, k_relaxed);
        t.peak.store(0, k_relaxed);
    }
    s_event_head.exchange(0);
    s_noted_frame.exchange(0);
    for (auto* c : {&s_pump_calls, &s_pump_skips, &s_underruns, &s_mute_events, &s_unmute_events})
        c->store(0, k_relaxed);
    s_queue_hiwater.store(0, k_relaxed);
    s_queue_lowater.store(0xFFFFFFFFu, k_relaxed);
}

void audio_trace_set_tap_rate(u32 tap, int rate)
{
    if (tap <= 3 && rate != 0)
        s_tap_rate[tap].store(rate, k_relaxed);
}

int audio_trace_tap_rate(u32 tap) { return tap <= 3 ? s_tap_rate[tap].load(k_relaxed) : 44100; }

void audio_trace_note_frame(u32 frame) { s_noted_frame.store(frame, k_relaxed); }

void audio_trace_pcm(u32 tap, const StereoFrame* frames, int count)
{
    // Blocks longer than the ring are accepted; their later frames overwrite the earlier ones.
    if (!frames || count < 1 || tap > 3)
        return;
    AudioTap& t = s_taps[tap];
    // One writer per tap: count locally, publish once.
    const u64 base = t.total.load(k_relaxed);
    u64 nonzero = 0, audible = 0;
    s32 peak = t.peak.load(k_relaxed);
    for (int i = 0; i < count; i++) {
        const StereoFrame f = frames[i];
        t.ring[(base + (u64)i) & k_ring_mask].store(pack(f), k_relaxed);
        // Taken in s32, since -32768 has the magnitude 32768, which a 16-bit sample cannot hold.
        const s32 m = std::max(std::abs((s32)f.left), std::abs((s32)f.right));
        nonzero += m > 0;
        // Strictly above 256: a frame whose louder side is 256 counts as nonzero but not as
        // audible.
        audible += m > 256;
        peak = std::max(peak, m);
    }
    t.nonzero.fetch_add(nonzero, k_relaxed);
    t.audible.fetch_add(audible, k_relaxed);
    t.peak.store(peak, k_relaxed);
    t.total.fetch_add((u64)count, k_relaxed);
}

void audio_trace_event(u16 kind, u32 a, u32 b)
{
    // The atomic increment hands concurrent callers different sequence numbers, and so different
    // slots until the ring wraps.
    const u64 seq = s_event_head.fetch_add(1, k_relaxed);
    AudioTraceEvent& e = s_events[seq & k_event_mask];
    e.seq = seq;
    e.smp = s_taps[0].total.load(k_relaxed);
    e.frame = s_noted_frame.load(k_relaxed);
    e.kind = kind;
    e.a = a;
    e.b = b;
    switch (kind) {
    // For this kind b is the queue depth that moves the high and low marks. Kinds without a case
    // are still logged, just not counted.
    case 2: {
        s_pump_calls.fetch_add(1, k_relaxed);
        if (b > s_queue_hiwater.load(k_relaxed))
            s_queue_hiwater.store(b, k_relaxed);
        if (b < s_queue_lowater.load(k_relaxed))
            s_queue_lowater.store(b, k_relaxed);
        break;
    }
    case 3:
        s_pump_skips.fetch_add(1, k_relaxed);
        break;
    case 4:
        s_underruns.fetch_add(1, k_relaxed);
        break;
    case 5:
        s_mute_events.fetch_add(1, k_relaxed);
        break;
    case 6:
        s_unmute_events.fetch_add(1, k_relaxed);
        break;
    default:
        break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    for (int k = 0; k < 4; k++) {
        out->frames[k] = s_taps[k].total.load(k_relaxed);
        out->nonzero[k] = s_taps[k].nonzero.load(k_relaxed);
        out->audible[k] = s_taps[k].audible.load(k_relaxed);
        out->peak[k] = s_taps[k].peak.load(k_relaxed);
    }
    out->pump_calls = s_pump_calls.load(k_relaxed);
    out->pump_skips = s_pump_skips.load(k_relaxed);
    out->underruns = s_underruns.load(k_relaxed);
    out->queue_hiwater = s_queue_hiwater.load(k_relaxed);
    const u32 low = s_queue_lowater.load(k_relaxed);
    // A reported 0 therefore means either an empty queue or no depth seen yet.
    out->queue_lowater = low == 0xFFFFFFFFu ? 0 : low;
    out->mutes = s_mute_events.load(k_relaxed);
    out->unmutes = s_unmute_events.load(k_relaxed);
    out->events_total = s_event_head.load(k_relaxed);
}

u64 audio_trace_tap_total(u32 tap) { return tap <= 3 ? s_taps[tap].total.load(k_relaxed) : 0; }

u64 audio_trace_events_total(void) { return s_event_head.load(k_relaxed); }

u32 audio_trace_events_get(AudioTraceEvent* out, u32 n)
{
    if (!out || n == 0)
        return 0;
    const u64 head = s_event_head.load(k_relaxed);
    // Bounded by the request, the events logged so far and the ring size. With n 3 and head 10 the
    // caller gets events 7, 8 and 9, oldest first.
    const u32 take = (u32)std::min<u64>({(u64)n, head, (u64)AUDIO_TRACE_EVENTS});
    for (u32 i = 0; i < take; i++)
        out[i] = s_events[(head - take + i) & k_event_mask];
    return take;
}

// A negative first starts at the oldest frame still held, and a count of 0 or beyond what is left
// runs to the newest. Returns the frames written, which may be fewer than asked for, or -1.
s64 audio_trace_dump_wav(u32 tap, const char* name, s64 first, u64 count)
{
    if (tap > 3 || !name || !*name)
        return -1;
    if (!plain_file_name(name)) { // the name comes from the debug server
        std::fprintf(stderr, "quorvalin: audio dump refused: \"%s\" is not a plain file name\n", name);
        return -1;
    }
    const AudioTap& t = s_taps[tap];
    const u64 total = t.total.load(k_relaxed);
    if (total == 0)
        return -1;
    const u64 avail = std::min<u64>(total, AUDIO_TRACE_TAP_FRAMES);
    const u64 oldest = total - avail;
    u64 start, frames;
    if (first < 0) {
        start = oldest;
        frames = count >= 1 && count <= avail ? count : avail;
    } else {
        // Frames already overwritten are skipped. With a ring of 8 and a total of 20, frames 12 to
        // 19 remain: first 5 moves up to 12, and a count of 4 then saves 12 to 15.
        start = std::max<u64>((u64)first, oldest);
        if (start >= total)
            return -1;
        const u64 remaining = total - start;
        frames = std::min<u64>(count >= 1 && count <= remaining ? count : remaining, AUDIO_TRACE_TAP_FRAMES);
    }

    const u32 rate = (u32)audio_trace_tap_rate(tap);
    std::vector<u8> file(44 + frames * 4);
    u8* h = file.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 100 frames give 400 bytes of data and 436
    // here.
    put_u32(h + 4, (u32)(frames * 4 + 36));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    // Format 1 is plain PCM, with 2 channels of 16 bits. A frame is thus 4 bytes, and 44100 Hz
    // gives 176400 bytes a second.
    put_u16(h + 20, 1);
    put_u16(h + 22, 2);
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 4);
    put_u16(h + 32, 4);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, (u32)(frames * 4));
    // The packed word has left in its low half, so writing it low byte first yields the
    // left-then-right order of WAV.
    for (u64 i = 0; i < frames; i++)
        put_u32(h + 44 + i * 4, t.ring[(start + i) & k_ring_mask].load(k_relaxed));

    // Temporary file and rename: a failed dump leaves nothing behind and a
    // planted link at the name is replaced, not followed.
    if (!atomic_file_write(name, file.data(), file.size())) {
        std::fprintf(stderr, "quorvalin: audio dump to \"%s\" failed\n", name);
        return -1;
    }
    return (s64)frames;
}

} // extern "C"
