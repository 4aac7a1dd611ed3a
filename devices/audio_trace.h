// The audio trace: PCM taps, the audio event ring and their counters, and
// the WAV export of a tap.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// One 44.1 kHz stereo sample pair.
typedef struct StereoFrame {
    s16 left, right;
} StereoFrame;

#define AUDIO_TRACE_TAP_FRAMES 4194304u
#define AUDIO_TRACE_EVENTS 524288u

typedef struct AudioTraceEvent {
    u64 seq;
    u64 smp; // tap 0's total when logged
    u32 frame;
    u16 kind;
    u32 a;
    u32 b;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    u64 frames[4];
    u64 nonzero[4];
    u64 audible[4];
    s32 peak[4];
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u32 queue_hiwater;
    u32 queue_lowater; // 0 until the first RENDER event
    u64 mutes;
    u64 unmutes;
    u64 events_total;
} AudioTraceStats;

// Clears the taps' counters (not their rings), the event ring and the pump, underrun and mute counters.
void audio_trace_init(void);
void audio_trace_set_tap_rate(u32 tap, int rate); // ignored for tap > 3 or rate 0
int audio_trace_tap_rate(u32 tap);                // 44100 for tap > 3
// The presented frame number stamped on later events.
void audio_trace_note_frame(u32 frame);
// Records count frames on a tap; ignored for a null pointer, count < 1 or tap > 3.
void audio_trace_pcm(u32 tap, const StereoFrame* frames, int count);
// Appends an event of the kind with its two values and moves the kind's counter.
void audio_trace_event(u16 kind, u32 a, u32 b);
void audio_trace_get_stats(AudioTraceStats* out); // null is ignored
u64 audio_trace_tap_total(u32 tap);               // 0 for tap > 3
u64 audio_trace_events_total(void);
// Copies the newest min(n, logged, ring size) events, oldest first; returns the count.
u32 audio_trace_events_get(AudioTraceEvent* out, u32 n);
// Writes frames of a tap as a WAV file named name in the working directory
// (a plain name only); returns the frames written or -1.
s64 audio_trace_dump_wav(u32 tap, const char* name, s64 first, u64 count);

#ifdef __cplusplus
}
#endif
