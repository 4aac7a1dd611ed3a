// Freeze classes and the dump policy: at most one automatic hard_freeze dump
// and one of another class per process; a kind gives up after three failures.

#include "debug/freeze_policy.h"

// Turns two heartbeat samples into a freeze class and decides whether that class may write an
// automatic dump. The class from freeze_classify goes to freeze_dump_policy_observe, which groups
// freezes into episodes and may leave a grant in pending_class. freeze_dump_policy_record_result
// then settles that grant, and does nothing without one.
const char* freeze_class_name(int kind)
{
    switch (kind) {
    case FREEZE_HARD: return "hard_freeze";
    case FREEZE_REENTRY_STORM: return "reentry_storm";
    case FREEZE_SLOW_FRAMES: return "slow_frames";
    case FREEZE_FATAL: return "fatal";
    case FREEZE_SPIN: return "spin_freeze";
    default: return "unknown";
    }
}

// The order sets precedence, and the zero test keeps the division below defined. With an advance
// of 2, 40,001 re-entries give 20000 and are no storm, while 40,002 give 20001 and are.
int freeze_classify(const HeartbeatSample* newest, const HeartbeatSample* older)
{
    if (newest->frame < older->frame)
        return FREEZE_HARD;
    const u64 advance = newest->frame - older->frame;
    if (advance == 0)
        return FREEZE_HARD;
    if (newest->exc_re >= older->exc_re && (newest->exc_re - older->exc_re) / advance > 20000)
        return FREEZE_REENTRY_STORM;
    if (advance < 10)
        return FREEZE_SLOW_FRAMES;
    if (newest->cur_fn == older->cur_fn && newest->store_pc == older->store_pc &&
        newest->dirty_insns == older->dirty_insns)
        return FREEZE_SPIN;
    return FREEZE_NONE;
}

static void end_episode(FreezeDumpPolicy* p)
{
    p->episode_active = 0;
    p->quiet_samples = 0;
    p->episode_class = 0;
}

// Grants the kind's dump unless it is done (or disabled), which counts a suppressed event.
static int grant_or_suppress(FreezeDumpPolicy* p, int kind)
{
    const int done = kind == FREEZE_HARD ? p->hard_done : p->other_done;
    if (done) {
        p->suppressed++;
        return 0;
    }
    p->pending_class = kind;
    return 1;
}

// An episode asks for a grant when it opens and once more if it later turns hard; its other
// samples only reset the quiet count.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int fatal_active)
{
    if (!p || fatal_active)
        return 0;
    const int eligible = kind == FREEZE_HARD || kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES ||
                         kind == FREEZE_SPIN;
    if (!eligible) {
        if (kind == FREEZE_NONE && p->episode_active && ++p->quiet_samples >= FREEZE_QUIET_END)
            end_episode(p);
        return 0;
    }
    p->quiet_samples = 0;
    if (!p->episode_active) {
        p->episode_active = 1;
        p->episode_class = kind;
        return grant_or_suppress(p, kind);
    }
    if (kind == FREEZE_HARD && p->episode_class != FREEZE_HARD) {
        p->episode_class = FREEZE_HARD;
        return grant_or_suppress(p, kind);
    }
    return 0;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok)
{
    if (!p || !p->pending_class)
        return;
    const int hard = p->pending_class == FREEZE_HARD;
    if (ok) {
        (hard ? p->hard_done : p->other_done) = 1;
        p->dumps_written++;
    } else {
        p->dumps_failed++;
        int& fails = hard ? p->fails_hard : p->fails_other;
        if (++fails >= 3)
            (hard ? p->hard_done : p->other_done) = 1;
        // Closing the episode lets the next freeze sample ask again, until the third failure marks
        // the kind done.
        end_episode(p);
    }
    p->pending_class = 0;
}
