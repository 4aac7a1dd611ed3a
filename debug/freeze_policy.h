// Freeze classes and the automatic dump policy of the freeze heartbeat: pure
// functions over samples and an eleven-counter record, so that the heartbeat
// thread and the tests share one rule set.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HeartbeatSample {
    u64 frame, cyc, exc_re, dirty_insns;
    u32 cur_fn, store_pc, i_stat;
    u16 sio_stat, sio_ctrl;
    u8 in_exc, mc_max;
    s64 wall;
    u64 tcp_ms;
    u16 t1_count;
    u64 t1_irq_fired;
} HeartbeatSample;

enum FreezeClass {
    FREEZE_NONE = 0,
    FREEZE_HARD = 1,
    FREEZE_REENTRY_STORM = 2,
    FREEZE_SLOW_FRAMES = 3,
    FREEZE_FATAL = 4,
    FREEZE_SPIN = 5,
};

// The samples compared are this many apart (1.9 s at 100 ms).
#define FREEZE_COMPARE_DISTANCE 19
// Quiet samples that end an episode.
#define FREEZE_QUIET_END 20

typedef struct FreezeDumpPolicy {
    int dumps_written, dumps_failed, suppressed;
    int quiet_samples, episode_class, pending_class;
    int fails_other, fails_hard;
    int other_done, hard_done;
    int episode_active;
} FreezeDumpPolicy;

// "hard_freeze" .. "spin_freeze"; "unknown" for any other value (0 too).
const char* freeze_class_name(int kind);
// The class of newest against the sample 1.9 s older.
int freeze_classify(const HeartbeatSample* newest, const HeartbeatSample* older);
// 1 when a dump of this class is granted (and now pending).
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, int kind, int fatal_active);
// The pending dump's outcome; nothing while none is pending.
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);

#ifdef __cplusplus
}
#endif
