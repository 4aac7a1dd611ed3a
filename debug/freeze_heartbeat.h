// The freeze heartbeat: a thread samples the emulation every 100 ms, keeps the
// last 64 samples, rewrites psx_freeze_heartbeat.json, classifies the samples
// into freeze classes and has a freeze dump written when the dump policy
// grants one. Every counter is read without locks; torn values are accepted.
#pragma once

#include "debug/freeze_policy.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every value a sample, the heartbeat file and a freeze dump print.
typedef struct FreezeValues {
    s64 wall;
    u64 frame, cycles;
    u32 cur_fn, store_pc;
    u64 total_checks;
    s32 dispatch_count, in_exception, cooldown;
    u64 exc_entries, exc_reentry;
    int sio_irq_pending;
    u32 sio_irq_countdown;
    u16 sio_stat, sio_ctrl;
    int sio_card_active;
    u32 i_stat, i_mask, mc_max, tx_writes;
    u64 dirty_blocks, dirty_insns, dirty_pump_max_gap, dirty_pump_count;
    u16 t1_count, t1_target;
    u32 t1_mode;
    u64 t1_irq_fired;
    u32 bail_top_site, bail_top_wild, bail_top_site_sp, bail_top_guest_sp;
    u64 bail_top_count;
    u32 bail_unique;
    u32 bail_first_site, bail_first_wild, bail_first_frame, bail_first_in_exc;
    u32 ra_tw_latched, ra_tw_site, ra_tw_pc, ra_tw_prev_ra, ra_tw_frame, ra_tw_in_exc, ra_tw_sp;
    u64 vblank_raise, vblank_deliver, vblank_ack, irq_deliver;
    u64 tcp_stall_ms;
    int tcp_drops;
    u64 bail_first, bail_resolved, bail_flattened, bail_anomaly;
    int present_slow, present_vsync_disabled;
} FreezeValues;

// Once per process (again only after a stop): keeps the backend tag (null or
// empty: "psx-runtime"), the calling thread as the one stack walks look at,
// and starts the heartbeat thread.
void freeze_heartbeat_start(const char* backend);
// Stops and joins the heartbeat thread (shutdown and the exit handler), so
// that it never reads rings or writes files while static destructors run.
void freeze_heartbeat_stop(void);
int freeze_heartbeat_running(void);

// The crash paths' dump: once per process, class "fatal", without the policy.
void freeze_heartbeat_fatal_dump(const char* reason);

// The host's presentation counters, which the runtime library cannot see.
void freeze_heartbeat_watch_present(const int* slow_count, const int* vsync_disabled);

// The CPU, scratchpad and RAM-peek members (no braces around them); returns the length.
int hb_format_cpu_scratchpad(char* buf, int size);

// ---- shared with the dump writer and tests ----
// Reads every counter into *out (the default source) or a test's fake.
void freeze_values_gather(FreezeValues* out);
void freeze_heartbeat_set_source(void (*gather)(FreezeValues* out));
// One heartbeat: sample, classify, policy, dump when granted, file.
void freeze_heartbeat_tick(void);
// Tests: empties the ring, the policy, the dump numbering and the fatal latch.
void freeze_heartbeat_reset(void);
const FreezeDumpPolicy* freeze_heartbeat_policy(void);
// The class the last tick computed.
int freeze_heartbeat_last_class(void);
// Samples held, oldest first: sample i of count.
int freeze_heartbeat_ring_count(void);
const HeartbeatSample* freeze_heartbeat_ring_at(int i);
// One sample as the heartbeat file's ring line (no separators); returns the length.
int freeze_heartbeat_sample_json(const HeartbeatSample* s, char* buf, int size);
const char* freeze_heartbeat_backend(void);
// The class the next dump prints (1..5).
extern int s_last_wedge_kind;

#ifdef __cplusplus
}
#endif
