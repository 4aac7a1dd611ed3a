/*
 * psx_runtime.h - the contract between generated guest code and the runtime.
 *
 * Every generated translation unit and every overlay module includes this
 * header. It is plain C (C11 or later, or C++) so that a C compiler can build
 * overlay modules against it: the guest CPU record, the time globals that the
 * inline cycle functions touch, the inline per-instruction helpers and the
 * runtime entry points that generated code calls.
 *
 * The inline functions do the cheap per-instruction work: charging cycles into
 * a pending batch, the load-delay bookkeeping, RAM word and halfword loads
 * without a call, and the unaligned load and store instructions. Everything
 * else goes out of line to the runtime.
 */
#ifndef QUORVALIN_PSX_RUNTIME_H
#define QUORVALIN_PSX_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

/* The guest CPU record. One instance, created zeroed by the launcher; the
 * field order is part of the contract with compiled code and overlay modules. */
typedef struct CPUState {
    u32 gpr[32];
    u32 pc;   /* continuation: in, 0 = entry, else resume address; out, next target or 0 */
    u32 hi;
    u32 lo;
    u32 cop0[32]; /* SR = [12], Cause = [13], EPC = [14] */
    u32 cop2d[32];
    u32 cop2c[32];
    u32 (*read_word)(u32 address);
    void (*write_word)(u32 address, u32 value);
    u32 (*read_half)(u32 address);
    void (*write_half)(u32 address, u32 value);
    u32 (*read_byte)(u32 address);
    void (*write_byte)(u32 address, u32 value);
    u64 muldiv_ready_cycle;
    u64 gte_ready_cycle;
    u8 reg_delay[33];   /* per-register load countdowns; slot 32 = no register */
    u8 delay_check_reg; /* register whose countdown the next issue consults */
    u8 last_load_reg;   /* 32 = nothing was pending, 0 = replaced a same-register load */
    u8 pending_load_reg; /* load issued by the previous instruction (32 = none) */
    u32 pending_latency; /* access time of that load; low 8 bits become the countdown */
} CPUState;

#define PSX_NO_REG 32u

/* ---- time globals (owned by the cycle counter module) ---- */
extern u64 psx_cycle_count;
extern u32 g_psx_cyc_batch;
extern u32 g_psx_cyc_batch_limit;
extern int g_psx_cyc_bb_defer;
extern u32* g_psx_cyc_local_acc;
extern u64 psx_next_service_cycle;
extern int psx_in_device_service;
extern int g_event_step_conservative;

/* ---- switches and pointers the fast paths read ---- */
extern int g_ls_replay_active;
extern int g_ls_mode;
extern int g_ds_recording;
extern int g_psx_load_delay; /* -1 not read yet, 0 off, 1 on */
extern u8* g_psx_ram;
extern int g_psx_precise_slice;
extern u32 g_debug_last_store_pc;
extern int g_psx_cps_mode;
extern int g_psx_call_bail; /* a guest call is unwinding: generated callers leave at once */

/* 1 while the switches generated code's fast paths test at function entry
 * and resume are all in their usual state, bar the device service flag, the
 * block accumulator and the function depth (which change too often to keep
 * here): no replay, conservative stepping, lockstep, recording, leader
 * hook, precise slice, idle detection or suppressed recording, the cache
 * and load delays on. Each module that changes one of those switches calls
 * psx_modes_refresh afterwards; a word left at 0 only costs the long test.
 * With PSX_MODES_VERIFY (the sanitized build) every use of the word checks it. */
extern u32 g_psx_modes_usual;
void psx_modes_refresh(void);

/* ---- runtime entry points called by generated code ---- */
void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(u32 n);
u64 psx_get_cycle_count(void);

void psx_icache_fetch(CPUState* cpu, u32 pc);
void psx_check_interrupts_at(CPUState* cpu, u32 resume_pc);
void psx_unknown_dispatch(CPUState* cpu, u32 target, u32 physical_target);

void psx_load_delay_enabled(void);
u32 psx_cyc_load_word_slow(CPUState* cpu, u32 address, u32 rt, u32 mask);
u32 psx_cyc_load_half_slow(CPUState* cpu, u32 address, u32 rt, u32 mask);
u32 psx_cyc_load_byte(CPUState* cpu, u32 address, u32 rt, u32 mask);
u32 psx_cyc_lwc2_read(CPUState* cpu, u32 address);

void psx_muldiv_set(CPUState* cpu, u32 latency);
void psx_muldiv_stall(CPUState* cpu);
u32 psx_mult_latency_s(s32 operand);
u32 psx_mult_latency_u(u32 operand);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, u32 rt);

void gte_write_data(CPUState* cpu, int reg, u32 value);
u32 gte_read_data(CPUState* cpu, int reg);
void gte_execute(CPUState* cpu, u32 command);
u32 gte_read_ctrl(CPUState* cpu, int reg);
void gte_write_ctrl(CPUState* cpu, int reg, u32 value);
void gte_precision_store_word(u32 address, int reg);

void psx_unaligned_access(CPUState* cpu, u32 address, u32 pc);
int psx_syscall(CPUState* cpu, u32 code);
void psx_break(CPUState* cpu, u32 code, u32 pc);
void psx_arith_overflow(CPUState* cpu);
u32 psx_rfe_mark_escape(void);
int psx_slice_block_impl(CPUState* cpu, u32 block_pc, u32 block_cycles, int force);
int psx_game_text_native_ok(u32 address);
void psx_native_bad_entry(CPUState* cpu, u32 owner, u32 entry_pc);
void debug_server_log_call_entry(u32 pc);
void debug_server_cyc_observe(u32 pc);
/* Nonzero while the debug server wants function entries; generated code
 * calls debug_server_log_call_entry only then. */
extern int g_debug_call_entry_armed;
static inline void psx_log_call_entry(u32 pc)
{
    if (__builtin_expect(g_debug_call_entry_armed != 0, 0))
        debug_server_log_call_entry(pc);
}
/* Who wants block leaders announced: lockstep, or an embedding's run hook. */
#define PSX_OBSERVE_LOCKSTEP 1
#define PSX_OBSERVE_HOOK 2
extern int g_debug_cyc_observe_armed;
static inline void psx_cyc_observe_arm(int who, int on)
{
    g_debug_cyc_observe_armed = on ? (g_debug_cyc_observe_armed | who) : (g_debug_cyc_observe_armed & ~who);
    psx_modes_refresh();
}
/* A block leader: debug_server_cyc_observe only when someone listens. */
static inline void psx_cyc_observe(u32 pc)
{
    if (__builtin_expect(g_debug_cyc_observe_armed != 0, 0))
        debug_server_cyc_observe(pc);
}

/* Overlay modules (runtime/psx_overlay_module.h) see only the declarations
 * above: the helpers below reach the runtime's globals, which a module has
 * no access to. */
#ifndef PSX_OVERLAY_MODULE_SIDE

/* ---- inline cycle functions ---- */

#if defined(__GNUC__)
#define PSX__COLD __attribute__((noinline, cold, unused))
#define PSX__ALWAYS_INLINE __attribute__((always_inline))
#define PSX__LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define PSX__COLD
#define PSX__ALWAYS_INLINE
#define PSX__LIKELY(x) (x)
#endif


static inline int psx__service_due(void)
{
    return !psx_in_device_service && psx_cycle_count >= psx_next_service_cycle;
}

/* Moves the batch plus n into the counter at once. */
static inline void psx_advance_cycles(u32 n)
{
    u32 batch = g_psx_cyc_batch;
    if (batch > 0) {
        u32 sum = n + batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (sum < n) {
            /* The sum would wrap: the old batch goes in first. */
            psx_cycle_count += batch;
            if (psx__service_due())
                psx_devices_service_to_now();
        } else {
            n = sum;
        }
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (psx__service_due())
        psx_devices_service_to_now();
}

/* Charges n cycles, batched when possible. Outside generated functions the
 * batch stays below 64 cycles (bar its opening charge) and never crosses the
 * next service point; inside them it grows until the next flush. */
static inline void psx_cyc_charge(u32 n)
{
    u32 batch, sum;
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (g_psx_cyc_local_acc) {
        u32* acc = g_psx_cyc_local_acc;
        u32 old = *acc;
        sum = old + n;
        if (sum >= old && sum <= 0x0FFFFFFFu) {
            *acc = sum;
            return;
        }
        *acc = 0;
        g_psx_cyc_local_acc = NULL;
        psx_advance_cycles(old);
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    batch = g_psx_cyc_batch;
    sum = batch + n;
    if (sum < batch) {
        psx_advance_cycles(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;
        return;
    }
    if (batch != 0) {
        if (sum < g_psx_cyc_batch_limit)
            g_psx_cyc_batch = sum;
        else
            psx_advance_cycles(n);
        return;
    }
    /* The charge opens the batch. */
    if (psx_cycle_count >= psx_next_service_cycle) {
        g_psx_cyc_batch_limit = 1;
        psx_advance_cycles(n);
        return;
    }
    {
        u64 room = psx_next_service_cycle - psx_cycle_count;
        if (room >= 64) {
            g_psx_cyc_batch_limit = 64;
            g_psx_cyc_batch = sum;
        } else {
            g_psx_cyc_batch_limit = (u32)room;
            if (sum < room)
                g_psx_cyc_batch = sum;
            else
                psx_advance_cycles(n);
        }
    }
}

static inline void psx__cyc_batch_flush_full(void)
{
    u32* acc = g_psx_cyc_local_acc;
    if (acc && *acc > 0) {
        u32 held = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = NULL;
        psx_advance_cycles(held); /* takes the batch along */
        g_psx_cyc_local_acc = acc;
        return;
    }
    if (g_psx_cyc_batch > 0) {
        u32 batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_advance_cycles(batch);
    }
}

static PSX__COLD void psx__cyc_batch_flush_cold(void) { psx__cyc_batch_flush_full(); }

/* The usual flush (no accumulator, no rare mode) adds the batch in line;
 * with neither a batch nor an accumulator there is nothing to do in any mode. */
static inline PSX__ALWAYS_INLINE void psx_cyc_batch_flush(void)
{
    u32 batch = g_psx_cyc_batch;
    if (PSX__LIKELY(!g_psx_cyc_local_acc)) {
        if (batch == 0)
            return;
        if (PSX__LIKELY(!(g_ls_replay_active | g_event_step_conservative))) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += batch;
            if (psx__service_due())
                psx_devices_service_to_now();
            return;
        }
    }
    psx__cyc_batch_flush_cold();
}

/* Leaves one generated-function level; the outermost exit flushes. */
static inline void psx_cyc_bb_defer_end(void)
{
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer > 0)
        return;
    psx_cyc_batch_flush();
}

/* Clears the countdowns of the registers in mask (bit 0 included when asked). */
static inline void psx__clear_delays(CPUState* cpu, u32 mask)
{
    while (mask) {
#if defined(__GNUC__)
        unsigned i = (unsigned)__builtin_ctz(mask);
#else
        unsigned i = 0;
        while (!(mask & (1u << i)))
            i++;
#endif
        cpu->reg_delay[i] = 0;
        mask &= mask - 1;
    }
}

/* The whole charge rule, kept out of line so that the common case inlines. */
static PSX__COLD void psx__cyc_charge_cold(u32 n) { psx_cyc_charge(n); }

/* The charge rule's common cases (no rare mode, no accumulator, no
 * overflow): inside a generated function the batch just grows; outside one
 * an open batch grows while it stays below its limit. Anything else takes
 * the whole rule. */
static inline PSX__ALWAYS_INLINE void psx__cyc_charge_fast(u32 n)
{
    u32 batch = g_psx_cyc_batch;
    u32 sum = batch + n;
    if (PSX__LIKELY(!(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) &&
                    !g_psx_cyc_local_acc && sum >= batch)) {
        if (g_psx_cyc_bb_defer > 0 || (batch != 0 && sum < g_psx_cyc_batch_limit)) {
            g_psx_cyc_batch = sum;
            return;
        }
    }
    psx__cyc_charge_cold(n);
}

/* An instruction issues for free in the shadow of a load, else costs one cycle. */
static inline PSX__ALWAYS_INLINE void psx__issue(CPUState* cpu)
{
    u8 check = cpu->delay_check_reg;
    if (cpu->reg_delay[check] > 0)
        cpu->reg_delay[check]--;
    else
        psx__cyc_charge_fast(1);
}

/* A constant mask (generated code) folds to one store per named register. */
#if defined(__GNUC__)
#define PSX__CLEAR_ONE(cpu, m, i) if ((m) & (1u << (i))) (cpu)->reg_delay[i] = 0
#define PSX__CLEAR_DELAYS(cpu, m) \
    do { \
        if (__builtin_constant_p(m)) { \
            PSX__CLEAR_ONE(cpu, m, 0); \
            PSX__CLEAR_ONE(cpu, m, 1); \
            PSX__CLEAR_ONE(cpu, m, 2); \
            PSX__CLEAR_ONE(cpu, m, 3); \
            PSX__CLEAR_ONE(cpu, m, 4); \
            PSX__CLEAR_ONE(cpu, m, 5); \
            PSX__CLEAR_ONE(cpu, m, 6); \
            PSX__CLEAR_ONE(cpu, m, 7); \
            PSX__CLEAR_ONE(cpu, m, 8); \
            PSX__CLEAR_ONE(cpu, m, 9); \
            PSX__CLEAR_ONE(cpu, m, 10); \
            PSX__CLEAR_ONE(cpu, m, 11); \
            PSX__CLEAR_ONE(cpu, m, 12); \
            PSX__CLEAR_ONE(cpu, m, 13); \
            PSX__CLEAR_ONE(cpu, m, 14); \
            PSX__CLEAR_ONE(cpu, m, 15); \
            PSX__CLEAR_ONE(cpu, m, 16); \
            PSX__CLEAR_ONE(cpu, m, 17); \
            PSX__CLEAR_ONE(cpu, m, 18); \
            PSX__CLEAR_ONE(cpu, m, 19); \
            PSX__CLEAR_ONE(cpu, m, 20); \
            PSX__CLEAR_ONE(cpu, m, 21); \
            PSX__CLEAR_ONE(cpu, m, 22); \
            PSX__CLEAR_ONE(cpu, m, 23); \
            PSX__CLEAR_ONE(cpu, m, 24); \
            PSX__CLEAR_ONE(cpu, m, 25); \
            PSX__CLEAR_ONE(cpu, m, 26); \
            PSX__CLEAR_ONE(cpu, m, 27); \
            PSX__CLEAR_ONE(cpu, m, 28); \
            PSX__CLEAR_ONE(cpu, m, 29); \
            PSX__CLEAR_ONE(cpu, m, 30); \
            PSX__CLEAR_ONE(cpu, m, 31); \
        } else { \
            psx__clear_delays((cpu), (m)); \
        } \
    } while (0)
#else
#define PSX__CLEAR_DELAYS(cpu, m) psx__clear_delays((cpu), (m))
#endif

/* The previous instruction's load starts its countdown. */
static inline PSX__ALWAYS_INLINE void psx__commit_pending(CPUState* cpu)
{
    u8 pending = cpu->pending_load_reg;
    cpu->reg_delay[pending] = (u8)cpu->pending_latency;
    cpu->delay_check_reg = (u8)(cpu->delay_check_reg | (pending & 31));
    cpu->last_load_reg = pending;
    cpu->pending_load_reg = PSX_NO_REG;
}

/* The per-instruction step, performed before the instruction's effect. */
static inline PSX__ALWAYS_INLINE void psx_cyc_step(CPUState* cpu, u32 mask)
{
    psx__issue(cpu);
    PSX__CLEAR_DELAYS(cpu, mask & ~1u);
    psx__commit_pending(cpu);
}

/* Generated code gathers a block's one-cycle issue charges in a local and
 * hands them over before its next runtime call: the same as charging them
 * one by one, since nothing in between looks at the counter. */
static PSX__COLD void psx__cyc_charge_ones_cold(u32 n)
{
    while (n--)
        psx_cyc_charge(1);
}
static inline PSX__ALWAYS_INLINE void psx_cyc_charge_ones(u32 n)
{
    u32 batch = g_psx_cyc_batch;
    u32 sum = batch + n;
    if (PSX__LIKELY(!(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) &&
                    !g_psx_cyc_local_acc && sum >= batch && g_psx_cyc_bb_defer > 0)) {
        g_psx_cyc_batch = sum;
        return;
    }
    psx__cyc_charge_ones_cold(n);
}

/* psx_cyc_charge_ones(*cyc) and the flush, the usual case in one go. */
static inline PSX__ALWAYS_INLINE void psx_cyc_batch_flush_l(u32* cyc)
{
    u32 n = *cyc, batch = g_psx_cyc_batch;
    u32 sum = batch + n;
    *cyc = 0;
    if (PSX__LIKELY(!(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) &&
                    !g_psx_cyc_local_acc && sum >= batch && g_psx_cyc_bb_defer > 0)) {
        if (sum > 0) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += sum;
            if (psx_cycle_count >= psx_next_service_cycle)
                psx_devices_service_to_now();
        }
        return;
    }
    psx__cyc_charge_ones_cold(n);
    psx_cyc_batch_flush();
}

/* psx_cyc_step with its issue charge counted in *cyc, after two steps in a
 * row with nothing in between that issues a load: no load is pending and
 * the commit would store what is there. */
static inline PSX__ALWAYS_INLINE void psx_cyc_step_lk(CPUState* cpu, u32 mask, u32* cyc)
{
    u8 check = cpu->delay_check_reg;
    if (cpu->reg_delay[check] > 0)
        cpu->reg_delay[check]--;
    else
        (*cyc)++;
    PSX__CLEAR_DELAYS(cpu, mask & ~1u);
}

/* The second step in a row: the first one's commit left nothing pending, so
 * this one's commit only rewrites slot 32 and last_load_reg. */
static inline PSX__ALWAYS_INLINE void psx_cyc_step_l2(CPUState* cpu, u32 mask, u32* cyc)
{
    psx_cyc_step_lk(cpu, mask, cyc);
    cpu->reg_delay[PSX_NO_REG] = (u8)cpu->pending_latency;
    cpu->last_load_reg = PSX_NO_REG;
}

/* The same with the commit, anywhere; with nothing pending (the usual case
 * at a block's first step) the commit touches only slot 32 and last_load_reg. */
static inline PSX__ALWAYS_INLINE void psx_cyc_step_l(CPUState* cpu, u32 mask, u32* cyc)
{
    psx_cyc_step_lk(cpu, mask, cyc);
    if (PSX__LIKELY(cpu->pending_load_reg == PSX_NO_REG)) {
        cpu->reg_delay[PSX_NO_REG] = (u8)cpu->pending_latency;
        cpu->last_load_reg = PSX_NO_REG;
    } else {
        psx__commit_pending(cpu);
    }
}

/* The steps above with *z = 1 once the countdown the issue consults is known
 * to be 0: it stays 0 until a load commits or a call may change it, and the
 * emitter uses the _z forms only between such points, so a run of steps
 * tests it once. psx_cyc_step_lz starts the run. */
static inline PSX__ALWAYS_INLINE void psx__issue_z(CPUState* cpu, u32 mask, u32* cyc, u32* z)
{
    u8 check;
    u32 left;
    if (PSX__LIKELY(*z)) {
        (*cyc)++;
        return;
    }
    check = cpu->delay_check_reg;
    left = cpu->reg_delay[check];
    if (left > 0)
        cpu->reg_delay[check] = (u8)(left - 1);
    else
        (*cyc)++;
    /* The step's own clears (mask, bit 0 left out) zero the countdown too. */
    *z = left <= 1 || (check < 32u && ((mask & ~1u) >> check) & 1u);
}
static inline PSX__ALWAYS_INLINE void psx_cyc_step_lz(CPUState* cpu, u32 mask, u32* cyc, u32* z)
{
    *z = 0;
    psx__issue_z(cpu, mask, cyc, z);
    PSX__CLEAR_DELAYS(cpu, mask & ~1u);
    if (PSX__LIKELY(cpu->pending_load_reg == PSX_NO_REG)) {
        cpu->reg_delay[PSX_NO_REG] = (u8)cpu->pending_latency;
        cpu->last_load_reg = PSX_NO_REG;
    } else {
        psx__commit_pending(cpu);
        *z = 0;
    }
}
/* psx_cyc_step_lz right after a load of rt: that load is what the commit
 * usually finds pending, and with its register known the commit is stores
 * to fixed places. */
static inline PSX__ALWAYS_INLINE void psx_cyc_step_ldz(CPUState* cpu, u32 mask, u32 rt, u32* cyc, u32* z)
{
    u8 check = cpu->delay_check_reg, pending;
    u32 left = cpu->reg_delay[check];
    if (left > 0)
        cpu->reg_delay[check] = (u8)(left - 1);
    else
        (*cyc)++;
    PSX__CLEAR_DELAYS(cpu, mask & ~1u);
    pending = cpu->pending_load_reg;
    if (PSX__LIKELY(pending == rt)) {
        cpu->reg_delay[rt] = (u8)cpu->pending_latency;
        cpu->delay_check_reg = (u8)(cpu->delay_check_reg | (rt & 31u));
        cpu->last_load_reg = (u8)rt;
        cpu->pending_load_reg = PSX_NO_REG;
        *z = 0;
    } else if (pending == PSX_NO_REG) {
        cpu->reg_delay[PSX_NO_REG] = (u8)cpu->pending_latency;
        cpu->last_load_reg = PSX_NO_REG;
        *z = left <= 1;
    } else {
        psx__commit_pending(cpu);
        *z = 0;
    }
}
static inline PSX__ALWAYS_INLINE void psx_cyc_step_l2z(CPUState* cpu, u32 mask, u32* cyc, u32* z)
{
    psx__issue_z(cpu, mask, cyc, z);
    PSX__CLEAR_DELAYS(cpu, mask & ~1u);
    cpu->reg_delay[PSX_NO_REG] = (u8)cpu->pending_latency;
    cpu->last_load_reg = PSX_NO_REG;
}
static inline PSX__ALWAYS_INLINE void psx_cyc_step_lkz(CPUState* cpu, u32 mask, u32* cyc, u32* z)
{
    psx__issue_z(cpu, mask, cyc, z);
    PSX__CLEAR_DELAYS(cpu, mask & ~1u);
}
/* A run picked up again after code whose call-outs (the _z forms below) set
 * *z to 0: *z = 1 still holds what the run's steps left (nothing pending,
 * the commit's stores in place, the countdown 0), so the step is a
 * psx_cyc_step_lkz that charges; else it starts a run as psx_cyc_step_lz. */
static inline PSX__ALWAYS_INLINE void psx_cyc_step_lrz(CPUState* cpu, u32 mask, u32* cyc, u32* z)
{
    if (PSX__LIKELY(*z)) {
        (*cyc)++;
        PSX__CLEAR_DELAYS(cpu, mask & ~1u);
        return;
    }
    psx_cyc_step_lz(cpu, mask, cyc, z);
}

/* The cache fetch of generated code: a hit in an enabled cache outside a
 * replay changes nothing, so only the other cases call out; the _l form
 * hands held issue charges over first. */
extern u32 g_psx_icache_tv[1024u];
extern int g_psx_icache_active;
static inline PSX__ALWAYS_INLINE int psx__icache_hit(u32 pc)
{
    return g_psx_icache_active > 0 && !g_ls_replay_active && g_psx_icache_tv[(pc >> 2) & 1023u] == pc;
}
static inline PSX__ALWAYS_INLINE void psx_icache_fetch_hit(CPUState* cpu, u32 pc)
{
    if (PSX__LIKELY(psx__icache_hit(pc)))
        return;
    psx_icache_fetch(cpu, pc);
}
static inline PSX__ALWAYS_INLINE void psx_icache_fetch_l(CPUState* cpu, u32 pc, u32* cyc)
{
    if (PSX__LIKELY(psx__icache_hit(pc)))
        return;
    psx_cyc_charge_ones(*cyc);
    *cyc = 0;
    psx_icache_fetch(cpu, pc);
}

/* The interrupt check of generated code: with no handler running, no
 * deferred switch, idle detection off and no host poll due, its two fast
 * exits only count (nothing pending; or hardware pending while SR holds
 * interrupts off, as in a wait loop inside a critical section), so those
 * cases run in line and everything else calls out. The interrupt module
 * keeps g_irq_quiet_left at 0 unless the handler, switch and poll conditions
 * allow that many such exits, and derives its counters from it and from
 * g_irq_quiet_sr, the exits of the second kind. */
extern u32 i_stat, i_mask;
extern u32 g_irq_quiet_left, g_irq_quiet_sr;
extern int g_idle_skip_enabled, g_ls_suppress_record;
/* 1 when the pending state allows a fast exit, which it then counts. */
static inline PSX__ALWAYS_INLINE int psx__irq_quiet_take(CPUState* cpu, u32 left)
{
    u32 hp = i_stat & i_mask, sr = cpu->cop0[12];
    if (PSX__LIKELY(hp == 0)) {
        if (sr & cpu->cop0[13] & 0x300u)
            return 0;
    } else {
        if ((sr & 0x401u) == 0x401u)
            return 0;
        g_irq_quiet_sr++;
    }
    g_irq_quiet_left = left - 1;
    return 1;
}
/* 1 when the check took a fast exit (after the flush it starts with). */
static inline PSX__ALWAYS_INLINE int psx__irq_quiet_exit(CPUState* cpu)
{
    u32 left = g_irq_quiet_left;
    if (PSX__LIKELY(left != 0 && g_idle_skip_enabled == 0) && psx__irq_quiet_take(cpu, left)) {
        if (g_ls_suppress_record > 0 && --g_ls_suppress_record == 0)
            psx_modes_refresh();
        return 1;
    }
    return 0;
}
static inline PSX__ALWAYS_INLINE int psx_check_interrupts_quiet(CPUState* cpu)
{
    psx_cyc_batch_flush();
    return psx__irq_quiet_exit(cpu);
}
static inline PSX__ALWAYS_INLINE void psx_check_interrupts_fast(CPUState* cpu, u32 resume_pc)
{
    if (!psx_check_interrupts_quiet(cpu))
        psx_check_interrupts_at(cpu, resume_pc);
}
/* The same right after a flush, which leaves nothing for the check's own flush. */
static inline PSX__ALWAYS_INLINE void psx_check_interrupts_flushed(CPUState* cpu, u32 resume_pc)
{
    if (!psx__irq_quiet_exit(cpu))
        psx_check_interrupts_at(cpu, resume_pc);
}

/* A RAM load's register clears, then the commit of the pending load and the
 * opening of this one; the access time it costs. With stepped, a step has
 * just committed: nothing is pending. */
static inline PSX__ALWAYS_INLINE u32 psx__ram_load_open_at(CPUState* cpu, u32 rt, u32 mask, int stepped)
{
    u8 pending, latency;
    u32 keep, cost;
    if (mask == 0)
        cpu->reg_delay[PSX_NO_REG] = 0;
    else
        PSX__CLEAR_DELAYS(cpu, mask);
    pending = stepped ? (u8)PSX_NO_REG : cpu->pending_load_reg;
    latency = (u8)cpu->pending_latency;
    if (pending == rt) {
        cpu->reg_delay[0] = latency;
        cpu->last_load_reg = 0;
        keep = 0;
        cost = 5;
    } else {
        cpu->reg_delay[pending] = latency;
        cpu->last_load_reg = pending;
        keep = pending & 31u;
        cost = 5u + ((pending >> 4) & 2u);
    }
    cpu->pending_load_reg = PSX_NO_REG;
    cpu->reg_delay[cpu->delay_check_reg | keep] = 0;
    cpu->delay_check_reg = 0;
    cpu->pending_latency = 5;
    return cost;
}
static inline PSX__ALWAYS_INLINE u32 psx__ram_load_open(CPUState* cpu, u32 rt, u32 mask)
{
    return psx__ram_load_open_at(cpu, rt, mask, 0);
}

/* Issue, commit and access timing of a RAM load on the fast path (in line,
 * so that generated code's constant masks fold). */
static inline PSX__ALWAYS_INLINE void psx__ram_load_timing(CPUState* cpu, u32 rt, u32 mask)
{
    u32 cost;
    psx__issue(cpu);
    cost = psx__ram_load_open(cpu, rt, mask);
    psx__cyc_charge_fast(cost);
    cpu->pending_load_reg = (u8)rt;
}

/* RAM and its mirrors for the in-line paths: bits 23-28 clear, as the bus
 * decodes it, and bit 30 clear, which leaves KSEG2 (whose accesses the bus
 * drops) and the unused 0x40000000-0x7FFFFFFF mirrors to the bus, in the
 * same one test. */
#define PSX_RAM_INLINE_MASK 0x5F800000u

static inline int psx__ram_fast_ok(u32 address)
{
    return g_ls_mode == 0 && (address & PSX_RAM_INLINE_MASK) == 0 && g_ds_recording == 0;
}

static inline u32 psx__ram_word(u32 address)
{
    const u8* p = g_psx_ram + (address & 0x1FFFFCu);
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static inline u32 psx__ram_half(u32 address)
{
    const u8* p = g_psx_ram + (address & 0x1FFFFEu);
    return (u32)p[0] | ((u32)p[1] << 8);
}

/* RAM word load; anything else goes to the timed slow path. */
static inline PSX__ALWAYS_INLINE u32 psx_cyc_load_word(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    if (!psx__ram_fast_ok(address))
        return psx_cyc_load_word_slow(cpu, address, rt, mask);
    if (g_psx_load_delay == -1)
        psx_load_delay_enabled();
    if (g_psx_load_delay != 0)
        psx__ram_load_timing(cpu, rt, mask);
    return psx__ram_word(address);
}

/* RAM halfword load, zero-extended; the caller sign-extends for LH. */
static inline PSX__ALWAYS_INLINE u32 psx_cyc_load_half(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    if (!psx__ram_fast_ok(address))
        return psx_cyc_load_half_slow(cpu, address, rt, mask);
    if (g_psx_load_delay == -1)
        psx_load_delay_enabled();
    if (g_psx_load_delay != 0)
        psx__ram_load_timing(cpu, rt, mask);
    return psx__ram_half(address);
}

static inline u32 psx_lwl(CPUState* cpu, u32 address, u32 cur, u32 rt, u32 mask)
{
    u32 w = psx_cyc_load_word(cpu, address & ~3u, rt, mask);
    switch (address & 3u) {
    case 0: return (cur & 0x00FFFFFFu) | (w << 24);
    case 1: return (cur & 0x0000FFFFu) | (w << 16);
    case 2: return (cur & 0x000000FFu) | (w << 8);
    default: return w;
    }
}

static inline u32 psx_lwr(CPUState* cpu, u32 address, u32 cur, u32 rt, u32 mask)
{
    u32 w = psx_cyc_load_word(cpu, address & ~3u, rt, mask);
    switch (address & 3u) {
    case 0: return w;
    case 1: return (cur & 0xFF000000u) | (w >> 8);
    case 2: return (cur & 0xFFFF0000u) | (w >> 16);
    default: return (cur & 0xFFFFFF00u) | (w >> 24);
    }
}

static inline void psx_swl(CPUState* cpu, u32 address, u32 value)
{
    u32 aligned = address & ~3u;
    u32 m = cpu->read_word(aligned);
    u32 r;
    switch (address & 3u) {
    case 0: r = (m & 0xFFFFFF00u) | (value >> 24); break;
    case 1: r = (m & 0xFFFF0000u) | (value >> 16); break;
    case 2: r = (m & 0xFF000000u) | (value >> 8); break;
    default: r = value; break;
    }
    cpu->write_word(aligned, r);
}

static inline void psx_swr(CPUState* cpu, u32 address, u32 value)
{
    u32 aligned = address & ~3u;
    u32 m = cpu->read_word(aligned);
    u32 r;
    switch (address & 3u) {
    case 0: r = value; break;
    case 1: r = (m & 0x000000FFu) | (value << 8); break;
    case 2: r = (m & 0x0000FFFFu) | (value << 16); break;
    default: r = (m & 0x00FFFFFFu) | (value << 24); break;
    }
    cpu->write_word(aligned, r);
}

/* ---- the switches of generated code's fast paths, held in a local ----
 * Only a runtime call can change them (one thread runs guest code), so a
 * generated function reads them once at entry and again after every call,
 * and each fast path tests one bit of its local. */
#define PSX_M_CHARGE 1u /* a charge only grows the batch: no rare mode, no accumulator, depth > 0 */
#define PSX_M_ICACHE 2u /* the cache is on outside a replay: a tag hit changes nothing */
#define PSX_M_QUIET 4u  /* no block leader is announced or sliced */
#define PSX_M_RAM 8u    /* RAM loads take the fast path, load delays on */
#define PSX_M_IRQ_QUIET 16u /* idle detection off (and settled), no bus recording suppressed */
#define PSX_M_STORE 32u     /* as PSX_M_RAM, and no store hook armed */
#define PSX_M_ALL (PSX_M_CHARGE | PSX_M_ICACHE | PSX_M_QUIET | PSX_M_RAM | PSX_M_IRQ_QUIET | PSX_M_STORE)
extern u32 g_psx_store_hooks;  /* the hooks armed, bits as below */

static inline PSX__ALWAYS_INLINE u32 psx__modes_each(void)
{
    u32 m = 0;
    if (!(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) && !g_psx_cyc_local_acc &&
        g_psx_cyc_bb_defer > 0)
        m |= PSX_M_CHARGE;
    if (g_psx_icache_active > 0 && !g_ls_replay_active)
        m |= PSX_M_ICACHE;
    if (!(g_debug_cyc_observe_armed | g_psx_precise_slice))
        m |= PSX_M_QUIET;
    if (!(g_ls_mode | g_ds_recording) && g_psx_load_delay > 0)
        m |= g_psx_store_hooks == 0 ? PSX_M_RAM | PSX_M_STORE : PSX_M_RAM;
    if (g_idle_skip_enabled == 0 && g_ls_suppress_record == 0)
        m |= PSX_M_IRQ_QUIET;
    return m;
}
static PSX__COLD u32 psx__modes_each_cold(void) { return psx__modes_each(); }

/* The usual answer, every switch off, tested in one go; entered is 1 where
 * the function has just raised g_psx_cyc_bb_defer, which is then above 0. */
static inline PSX__ALWAYS_INLINE u32 psx__modes(int entered)
{
    if (PSX__LIKELY(g_psx_modes_usual && !psx_in_device_service && !g_psx_cyc_local_acc &&
                    (entered || g_psx_cyc_bb_defer > 0))) {
#ifdef PSX_MODES_VERIFY
        if (psx__modes_each() != PSX_M_ALL)
            __builtin_trap(); /* a switch changed without psx_modes_refresh */
#endif
        return PSX_M_ALL;
    }
    return psx__modes_each_cold();
}
static inline PSX__ALWAYS_INLINE u32 psx_modes(void) { return psx__modes(0); }
/* At a generated function's entry and resume, after its g_psx_cyc_bb_defer++. */
static inline PSX__ALWAYS_INLINE u32 psx_modes_entered(void) { return psx__modes(1); }

/* Out of line where a slow path reads them again, so that the compiler
 * cannot move that reading onto the fast path. */
static PSX__COLD u32 psx__modes_cold(void) { return psx_modes(); }

/* psx_cyc_charge_ones; with z (the _z form, before a block leader whose first
 * step is a psx_cyc_step_lrz), a call out sets *z to 0. */
static inline PSX__ALWAYS_INLINE void psx__cyc_charge_ones_m(u32 n, u32* m, u32* z)
{
    if (PSX__LIKELY(*m & PSX_M_CHARGE)) {
        u32 batch = g_psx_cyc_batch, sum = batch + n;
        if (PSX__LIKELY(sum >= batch)) {
            g_psx_cyc_batch = sum;
            return;
        }
    }
    psx__cyc_charge_ones_cold(n);
    *m = psx__modes_cold();
    if (z)
        *z = 0;
}
static inline PSX__ALWAYS_INLINE void psx_cyc_charge_ones_m(u32 n, u32* m) { psx__cyc_charge_ones_m(n, m, NULL); }
static inline PSX__ALWAYS_INLINE void psx_cyc_charge_ones_mz(u32 n, u32* m, u32* z)
{
    psx__cyc_charge_ones_m(n, m, z);
}

/* psx_cyc_batch_flush; with z (the _z forms), a call out sets *z to 0. */
static inline PSX__ALWAYS_INLINE void psx__cyc_batch_flush_m(u32* m, u32* z)
{
    u32 batch = g_psx_cyc_batch;
    if (PSX__LIKELY(!g_psx_cyc_local_acc)) {
        if (batch == 0)
            return;
        if (PSX__LIKELY(*m & PSX_M_CHARGE)) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += batch;
            if (psx_cycle_count >= psx_next_service_cycle) {
                psx_devices_service_to_now();
                *m = psx__modes_cold();
                if (z)
                    *z = 0;
            }
            return;
        }
    }
    psx__cyc_batch_flush_cold();
    *m = psx__modes_cold();
    if (z)
        *z = 0;
}
static inline PSX__ALWAYS_INLINE void psx_cyc_batch_flush_m(u32* m) { psx__cyc_batch_flush_m(m, NULL); }
static inline PSX__ALWAYS_INLINE void psx_cyc_batch_flush_mz(u32* m, u32* z) { psx__cyc_batch_flush_m(m, z); }

/* psx_cyc_batch_flush_l. */
static inline PSX__ALWAYS_INLINE void psx__cyc_batch_flush_lm(u32* cyc, u32* m, u32* z)
{
    u32 n = *cyc, batch = g_psx_cyc_batch;
    u32 sum = batch + n;
    *cyc = 0;
    if (PSX__LIKELY((*m & PSX_M_CHARGE) && sum >= batch)) {
        if (sum > 0) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += sum;
            if (psx_cycle_count >= psx_next_service_cycle) {
                psx_devices_service_to_now();
                *m = psx__modes_cold();
                if (z)
                    *z = 0;
            }
        }
        return;
    }
    psx__cyc_charge_ones_cold(n);
    psx_cyc_batch_flush();
    *m = psx__modes_cold();
    if (z)
        *z = 0;
}
static inline PSX__ALWAYS_INLINE void psx_cyc_batch_flush_lm(u32* cyc, u32* m) { psx__cyc_batch_flush_lm(cyc, m, NULL); }
static inline PSX__ALWAYS_INLINE void psx_cyc_batch_flush_lmz(u32* cyc, u32* m, u32* z)
{
    psx__cyc_batch_flush_lm(cyc, m, z);
}

/* psx_cyc_bb_defer_end; the charge mode of the local has no accumulator, so
 * an empty batch is nothing to flush. */
static inline PSX__ALWAYS_INLINE void psx_cyc_bb_defer_end_m(const u32* m)
{
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer > 0)
        return;
    if ((*m & PSX_M_CHARGE) && g_psx_cyc_batch == 0)
        return;
    psx_cyc_batch_flush();
}

/* The function entry's call log. */
static inline PSX__ALWAYS_INLINE void psx_log_call_entry_m(u32 pc, u32* m)
{
    if (__builtin_expect(g_debug_call_entry_armed != 0, 0)) {
        debug_server_log_call_entry(pc);
        *m = psx__modes_cold();
    }
}

/* A block leader: psx_cyc_observe, then (game code) the slicer's offer;
 * 1 when the slicer ran the block. */
static PSX__COLD int psx__block_leader_cold(CPUState* cpu, u32 pc, u32 cycles, int slices)
{
    psx_cyc_observe(pc);
    return slices && g_psx_precise_slice && psx_slice_block_impl(cpu, pc, cycles, 0);
}
/* (m's address must not escape, or it would not stay in a register.) */
static inline PSX__ALWAYS_INLINE int psx__block_leader_m(CPUState* cpu, u32 pc, u32 cycles, int slices, u32* m,
                                                        u32* z)
{
    int r;
    if (PSX__LIKELY(*m & PSX_M_QUIET))
        return 0;
    r = psx__block_leader_cold(cpu, pc, cycles, slices);
    *m = psx__modes_cold();
    if (z)
        *z = 0;
    return r;
}
static inline PSX__ALWAYS_INLINE int psx_block_leader_m(CPUState* cpu, u32 pc, u32 cycles, int slices, u32* m)
{
    return psx__block_leader_m(cpu, pc, cycles, slices, m, NULL);
}
/* The same where the block's first step is a psx_cyc_step_lrz. */
static inline PSX__ALWAYS_INLINE int psx_block_leader_mz(CPUState* cpu, u32 pc, u32 cycles, int slices, u32* m, u32* z)
{
    return psx__block_leader_m(cpu, pc, cycles, slices, m, z);
}

/* psx_icache_fetch_hit and psx_icache_fetch_l. */
static inline PSX__ALWAYS_INLINE void psx_icache_fetch_m(CPUState* cpu, u32 pc, u32* m)
{
    if (PSX__LIKELY((*m & PSX_M_ICACHE) && g_psx_icache_tv[(pc >> 2) & 1023u] == pc))
        return;
    psx_icache_fetch(cpu, pc);
    *m = psx__modes_cold();
}
static inline PSX__ALWAYS_INLINE void psx_icache_fetch_lm(CPUState* cpu, u32 pc, u32* cyc, u32* m)
{
    if (PSX__LIKELY((*m & PSX_M_ICACHE) && g_psx_icache_tv[(pc >> 2) & 1023u] == pc))
        return;
    psx_cyc_charge_ones_m(*cyc, m);
    *cyc = 0;
    psx_icache_fetch(cpu, pc);
    *m = psx__modes_cold();
}
/* The same before a psx_cyc_step_lrz: a miss moves the countdown the issue consults. */
static inline PSX__ALWAYS_INLINE void psx_icache_fetch_mz(CPUState* cpu, u32 pc, u32* m, u32* z)
{
    if (PSX__LIKELY((*m & PSX_M_ICACHE) && g_psx_icache_tv[(pc >> 2) & 1023u] == pc))
        return;
    psx_icache_fetch(cpu, pc);
    *m = psx__modes_cold();
    *z = 0;
}
static inline PSX__ALWAYS_INLINE void psx_icache_fetch_lmz(CPUState* cpu, u32 pc, u32* cyc, u32* m, u32* z)
{
    if (PSX__LIKELY((*m & PSX_M_ICACHE) && g_psx_icache_tv[(pc >> 2) & 1023u] == pc))
        return;
    psx_cyc_charge_ones_m(*cyc, m);
    *cyc = 0;
    psx_icache_fetch(cpu, pc);
    *m = psx__modes_cold();
    *z = 0;
}

/* 1 when psx_check_interrupts_m takes its quiet exit, in which no handler,
 * thread switch, poll or savestate runs. */
static inline PSX__ALWAYS_INLINE int psx_irq_quiet_m(const CPUState* cpu, u32 m)
{
    if (g_irq_quiet_left == 0 || !(m & PSX_M_IRQ_QUIET))
        return 0;
    const u32 sr = cpu->cop0[12];
    if ((i_stat & i_mask) == 0)
        return !(sr & cpu->cop0[13] & 0x300u);
    return (sr & 0x401u) != 0x401u;
}

/* psx_check_interrupts_flushed; with recording suppressed the call lowers it.
 * With note, where control then leaves for the dispatcher with resume_pc as
 * its target, the quiet exit is noted as a check made at that pc and cycle,
 * as the full check notes itself, so the dispatch's entry check at the target
 * (the same check at the same time) is not made again. */
extern u32 g_irq_last_check_pc;
extern u64 g_irq_last_check_cycle;
static inline PSX__ALWAYS_INLINE void psx__check_interrupts_m(CPUState* cpu, u32 resume_pc, u32* m, int note, u32* z)
{
    u32 left = g_irq_quiet_left;
    if (PSX__LIKELY(left != 0 && (*m & PSX_M_IRQ_QUIET)) && psx__irq_quiet_take(cpu, left)) {
        /* The charge mode has no accumulator: the count and the batch are the time. */
        if (note && PSX__LIKELY(*m & PSX_M_CHARGE)) {
            g_irq_last_check_pc = resume_pc;
            g_irq_last_check_cycle = psx_cycle_count + g_psx_cyc_batch;
        }
        return;
    }
    psx_check_interrupts_at(cpu, resume_pc);
    *m = psx__modes_cold();
    if (z)
        *z = 0;
}
static inline PSX__ALWAYS_INLINE void psx_check_interrupts_m(CPUState* cpu, u32 resume_pc, u32* m)
{
    psx__check_interrupts_m(cpu, resume_pc, m, 0, NULL);
}
static inline PSX__ALWAYS_INLINE void psx_check_interrupts_mz(CPUState* cpu, u32 resume_pc, u32* m, u32* z)
{
    psx__check_interrupts_m(cpu, resume_pc, m, 0, z);
}
static inline PSX__ALWAYS_INLINE void psx_check_interrupts_leave_m(CPUState* cpu, u32 resume_pc, u32* m)
{
    psx__check_interrupts_m(cpu, resume_pc, m, 1, NULL);
}

/* psx_cyc_batch_flush_lm, psx_check_interrupts_leave_m, pc = target and
 * psx_cyc_bb_defer_end_m: the way out of a function by a call, a return or
 * a jump elsewhere. On the usual path the flush leaves the new count in hand
 * for the note and an empty batch for the level's end. */
static inline PSX__ALWAYS_INLINE void psx_flush_leave_lm(CPUState* cpu, u32 target, u32* cyc, u32* m)
{
    u32 n = *cyc, batch = g_psx_cyc_batch, sum = batch + n, left;
    *cyc = 0;
    if (PSX__LIKELY((*m & PSX_M_CHARGE) && sum >= batch)) {
        const u64 now = psx_cycle_count + sum;
        if (sum > 0) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count = now;
        }
        if (PSX__LIKELY(now < psx_next_service_cycle || sum == 0)) {
            left = g_irq_quiet_left;
            if (PSX__LIKELY(left != 0 && (*m & PSX_M_IRQ_QUIET)) && psx__irq_quiet_take(cpu, left)) {
                g_irq_last_check_pc = target;
                g_irq_last_check_cycle = now;
                cpu->pc = target;
                /* The batch is empty and the charge mode holds (the depth is above 0):
                 * the level's end only decrements. */
#ifdef PSX_MODES_VERIFY
                if (g_psx_cyc_bb_defer <= 0)
                    __builtin_trap(); /* the charge mode outlived its depth */
#endif
                g_psx_cyc_bb_defer--;
                return;
            }
        } else {
            psx_devices_service_to_now();
            *m = psx__modes_cold();
        }
    } else {
        psx__cyc_charge_ones_cold(n);
        psx_cyc_batch_flush();
        *m = psx__modes_cold();
    }
    psx_check_interrupts_leave_m(cpu, target, m);
    cpu->pc = target;
    psx_cyc_bb_defer_end_m(m);
}

/* A block that branches back to itself and changes nothing but time, as a
 * spin wait does (no register written, no memory touched). After a pass that
 * took the branch and flushed, every further pass would charge the same
 * cycles, hit the same cache lines and take the same fast exit of the check
 * (nothing can change what the check reads before a device service), until a
 * flush reaches the service point or the quiet exits run out; the runtime
 * takes those passes in one go, and the pass that reaches that point runs as
 * usual. Called before the pass's check (which may run a handler), with
 * taken the branch's condition worked out again from the registers as they
 * are now (the flush may have run device work). */
void psx_spin_passes(CPUState* cpu, u32 pass_cycles, u32 last_fetch);
static inline PSX__ALWAYS_INLINE void psx_spin_m(CPUState* cpu, u32 pass_cycles, u32 first_fetch, u32 last_fetch,
                                                 int taken, const u32* m)
{
    const u32 need = PSX_M_CHARGE | PSX_M_ICACHE | PSX_M_QUIET | PSX_M_IRQ_QUIET;
    if (taken && (*m & need) == need && g_irq_quiet_left != 0 && g_psx_cyc_batch == 0 &&
        cpu->pending_load_reg == PSX_NO_REG && cpu->reg_delay[cpu->delay_check_reg] == 0 &&
        g_psx_icache_tv[(first_fetch >> 2) & 1023u] == first_fetch &&
        psx_cycle_count + pass_cycles < psx_next_service_cycle)
        psx_spin_passes(cpu, pass_cycles, last_fetch);
}

/* The RAM load timing with the held issue charges, the load's issue and its
 * access time added to the batch at once: in the charge mode of the local
 * that is what charging them one after another does, bar a wrap. */
static inline PSX__ALWAYS_INLINE void psx__ram_load_timing_m(CPUState* cpu, u32 rt, u32 mask, u32* cyc, u32* m,
                                                            int stepped)
{
    u8 check = cpu->delay_check_reg;
    u32 cost, issue = 0, held = *cyc, batch, sum;
    if (cpu->reg_delay[check] > 0)
        cpu->reg_delay[check]--;
    else
        issue = 1;
    cost = psx__ram_load_open_at(cpu, rt, mask, stepped);
    *cyc = 0;
    batch = g_psx_cyc_batch;
    sum = batch + held + issue + cost;
    if (PSX__LIKELY(sum >= batch && held < 0x10000u))
        g_psx_cyc_batch = sum;
    else {
        psx__cyc_charge_ones_cold(held);
        if (issue)
            psx__cyc_charge_cold(1);
        psx__cyc_charge_cold(cost);
        *m = psx__modes_cold();
    }
    cpu->pending_load_reg = (u8)rt;
}

/* psx_cyc_load_word and psx_cyc_load_half (half) taking the held issue
 * charges; stepped as for psx__ram_load_open_at. */
static inline PSX__ALWAYS_INLINE u32 psx__cyc_load_m(CPUState* cpu, u32 address, u32 rt, u32 mask, u32* cyc, u32* m,
                                                     int half, int stepped)
{
    u32 v;
    if (PSX__LIKELY((*m & (PSX_M_RAM | PSX_M_CHARGE)) == (PSX_M_RAM | PSX_M_CHARGE) &&
                    (address & PSX_RAM_INLINE_MASK) == 0)) {
        psx__ram_load_timing_m(cpu, rt, mask, cyc, m, stepped);
        return half ? psx__ram_half(address) : psx__ram_word(address);
    }
    psx_cyc_charge_ones_m(*cyc, m);
    *cyc = 0;
    v = half ? psx_cyc_load_half(cpu, address, rt, mask) : psx_cyc_load_word(cpu, address, rt, mask);
    *m = psx__modes_cold();
    return v;
}
static inline PSX__ALWAYS_INLINE u32 psx_cyc_load_word_m(CPUState* cpu, u32 address, u32 rt, u32 mask, u32* cyc, u32* m)
{
    return psx__cyc_load_m(cpu, address, rt, mask, cyc, m, 0, 0);
}
static inline PSX__ALWAYS_INLINE u32 psx_cyc_load_half_m(CPUState* cpu, u32 address, u32 rt, u32 mask, u32* cyc, u32* m)
{
    return psx__cyc_load_m(cpu, address, rt, mask, cyc, m, 1, 0);
}
/* The same where the load follows a step of its run, with nothing between
 * that issues or replaces a load: that step left nothing pending. */
static inline PSX__ALWAYS_INLINE u32 psx_cyc_load_word_stepped_m(CPUState* cpu, u32 address, u32 rt, u32 mask, u32* cyc,
                                                                 u32* m)
{
    return psx__cyc_load_m(cpu, address, rt, mask, cyc, m, 0, 1);
}
static inline PSX__ALWAYS_INLINE u32 psx_cyc_load_half_stepped_m(CPUState* cpu, u32 address, u32 rt, u32 mask, u32* cyc,
                                                                 u32* m)
{
    return psx__cyc_load_m(cpu, address, rt, mask, cyc, m, 1, 1);
}

/* ---- RAM stores in line ----
 * A store reaches the bus's hooks (a store filter, a module's pending-cycle
 * flush, the write watch, the parity trace, the card data watch) only while
 * one of them is armed: each module that arms one keeps its bit of
 * g_psx_store_hooks current, and the entry word with it, so the usual store
 * tests a bit of the local. */
#define PSX_STORE_HOOK_FILTER 1u
#define PSX_STORE_HOOK_OVERLAY_FLUSH 2u
#define PSX_STORE_HOOK_WRITE_WATCH 4u
#define PSX_STORE_HOOK_PARITY 8u
#define PSX_STORE_HOOK_CARD_DATA 16u
static inline void psx_store_hook_arm(u32 bit, int on)
{
    g_psx_store_hooks = on ? (g_psx_store_hooks | bit) : (g_psx_store_hooks & ~bit);
    psx_modes_refresh();
}
extern u64 g_guest_store_count;
extern const u32* g_psx_store_sr; /* the status register the cache-isolation test reads */
extern u32 g_text_ref_lo, g_text_ref_hi;
extern u32 overlay_watch_bitmap[];
extern u32 g_dirty_ram_exec_page_bitmap[];
extern u8 g_ram_store_quiet[];
void psx_write_word(u32 address, u32 value);
void psx_write_half(u32 address, u32 value);
void psx_write_byte(u32 address, u32 value);

/* 1 when a RAM store of width bytes at offset leaves code validity nothing to
 * note: above the kernel area, outside the text reference, in a page that
 * holds no executed code or watched overlay. */
static inline PSX__ALWAYS_INLINE int psx__ram_store_unnoted_exact(u32 offset, u32 width)
{
    const u32 page = offset >> 12;
    return offset > 0xFFFFu && !(g_text_ref_lo <= offset && offset + width <= g_text_ref_hi) &&
           !(((g_dirty_ram_exec_page_bitmap[page >> 5] | overlay_watch_bitmap[page >> 5]) >> (page & 31)) & 1u);
}
/* 1 when the exact test holds for every store in the page and the page
 * does not hold the word the bus keeps a history of. */
static inline int psx__ram_page_store_quiet(u32 page)
{
    const u32 lo = page << 12, hi = lo + 4096u;
    return page >= 16u && page != (0x79D44u >> 12) && !(g_text_ref_lo < hi && lo < g_text_ref_hi) &&
           !(((g_dirty_ram_exec_page_bitmap[page >> 5] | overlay_watch_bitmap[page >> 5]) >> (page & 31)) & 1u);
}
/* psx__ram_page_store_quiet of the store's page, as g_ram_store_quiet holds
 * it: code validity, which keeps what that test reads, keeps the table. */
static inline PSX__ALWAYS_INLINE int psx__ram_store_page_quiet(u32 offset)
{
    const int quiet = g_ram_store_quiet[offset >> 12];
#ifdef PSX_MODES_VERIFY
    if (quiet && !psx__ram_page_store_quiet(offset >> 12))
        __builtin_trap(); /* what the test reads changed without the page's entry */
#endif
    return quiet;
}
static inline PSX__ALWAYS_INLINE int psx__ram_store_unnoted(u32 offset, u32 width)
{
    return psx__ram_store_page_quiet(offset) || psx__ram_store_unnoted_exact(offset, width);
}

/* 1 when the bus would do no more with this store than count it and
 * write RAM: the plain bus behind the hook, aligned RAM, no lockstep or recording
 * (the local's RAM switch), no store hook, the cache not isolated, and not
 * the word the bus keeps a history of. */
static inline PSX__ALWAYS_INLINE int psx__ram_store_plain(u32 address, u32 width, int plain_bus, u32 m)
{
    const u32 offset = address & 0x1FFFFFu;
    return PSX__LIKELY(plain_bus && (m & PSX_M_STORE) && (address & (PSX_RAM_INLINE_MASK | (width - 1))) == 0 &&
                       !(*g_psx_store_sr & 0x10000u) &&
                       (psx__ram_store_page_quiet(offset) ||
                        (offset != 0x79D44u && psx__ram_store_unnoted_exact(offset, width))));
}

/* What the bus does with a plain RAM store: count it and write RAM. */
static inline PSX__ALWAYS_INLINE void psx__ram_store_write(u32 address, u32 value, u32 width)
{
    u8* p = g_psx_ram + (address & 0x1FFFFFu);
    g_guest_store_count++;
    p[0] = (u8)value;
    if (width > 1)
        p[1] = (u8)(value >> 8);
    if (width > 2) {
        p[2] = (u8)(value >> 16);
        p[3] = (u8)(value >> 24);
    }
}

/* cpu->write_word and the others: a plain RAM store keeps the held issue
 * charges (it looks at no counter); a store that goes to the bus hands them
 * over first and reads the local's switches again after it. */
static inline PSX__ALWAYS_INLINE void psx__store_lm(u32 address, u32 value, u32 width, void (*bus)(u32, u32),
                                                    void (*plain)(u32, u32), u32* cyc, u32* m, u32* z)
{
    if (psx__ram_store_plain(address, width, bus == plain, *m)) {
        psx__ram_store_write(address, value, width);
        return;
    }
    psx_cyc_charge_ones_m(*cyc, m);
    *cyc = 0;
    bus(address, value);
    *m = psx__modes_cold();
    if (z)
        *z = 0;
}
static inline PSX__ALWAYS_INLINE void psx_store_word_lm(CPUState* cpu, u32 address, u32 value, u32* cyc, u32* m)
{
    psx__store_lm(address, value, 4, cpu->write_word, psx_write_word, cyc, m, NULL);
}
static inline PSX__ALWAYS_INLINE void psx_store_half_lm(CPUState* cpu, u32 address, u32 value, u32* cyc, u32* m)
{
    psx__store_lm(address, value, 2, cpu->write_half, psx_write_half, cyc, m, NULL);
}
static inline PSX__ALWAYS_INLINE void psx_store_byte_lm(CPUState* cpu, u32 address, u32 value, u32* cyc, u32* m)
{
    psx__store_lm(address, value, 1, cpu->write_byte, psx_write_byte, cyc, m, NULL);
}
/* The same where a psx_cyc_step_lrz picks the run up after the store. */
static inline PSX__ALWAYS_INLINE void psx_store_word_lmz(CPUState* cpu, u32 address, u32 value, u32* cyc, u32* m,
                                                         u32* z)
{
    psx__store_lm(address, value, 4, cpu->write_word, psx_write_word, cyc, m, z);
}
static inline PSX__ALWAYS_INLINE void psx_store_half_lmz(CPUState* cpu, u32 address, u32 value, u32* cyc, u32* m,
                                                         u32* z)
{
    psx__store_lm(address, value, 2, cpu->write_half, psx_write_half, cyc, m, z);
}
static inline PSX__ALWAYS_INLINE void psx_store_byte_lmz(CPUState* cpu, u32 address, u32 value, u32* cyc, u32* m,
                                                         u32* z)
{
    psx__store_lm(address, value, 1, cpu->write_byte, psx_write_byte, cyc, m, z);
}

#endif /* PSX_OVERLAY_MODULE_SIDE */

#ifdef __cplusplus
}
#endif

#endif /* QUORVALIN_PSX_RUNTIME_H */
