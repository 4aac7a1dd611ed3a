// The dispatch hook and game-start detection.
//
// The hook's always-on part is in line in debug/fntrace_inline.h; here are
// its out-of-line steps, the gated ones in the order a reader of the traces
// relies on (text translation, parity trace, call bails, game start, freeze
// latch, function trace), game start and the arming of the function trace.
// Everything here runs on the emulation thread without locks.

#include "debug/fntrace.h"

#include <strings.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "debug/fntrace_inline.h"
#include "disc/cdrom.h"
#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"
#include "runtime/memory.h"
#include "savestate/boot_state.h"

// The gate bits: the parity trace records, the game start is still to be
// detected, the function trace records something (or PSX_FNTRACE_ALL is
// still to be read, at the first dispatch).
enum : u32 {
    GATE_PARITY = 1u,
    GATE_START = 2u,
    GATE_RECORD = 4u,
};

extern "C" {
FntraceRecord g_fntrace_ring[FNTRACE_RING_SIZE];
u64 g_fntrace_seq;
DispatchTailEntry g_disp_tail[FNTRACE_DISP_TAIL];
u64 g_disp_tail_seq;
StackDomainEntry g_spdom_ring[FNTRACE_SPDOM_RING];
u64 g_spdom_seq;
int g_fntrace_game_started;
u32 g_fntrace_start_watch;
u32 g_fntrace_gates = GATE_RECORD;
u32 g_fntrace_prev_sp;
u64 g_fntrace_last_flat;
}

static u32 s_game_entry_phys;

static u32 s_arm_targets[FNTRACE_ARM_MAX];
static u32 s_arm_count;
// One bit per armed target's word-address bits 2-7: most misses end at the mask.
static u64 s_arm_mask;
static int s_arm_record_all;
static int s_boot_all = -1; // PSX_FNTRACE_ALL, read at the first dispatch

// The dispatcher's armed word has a bit for all the gates together.
static void set_gate(u32 bit, bool on)
{
    g_fntrace_gates = on ? g_fntrace_gates | bit : g_fntrace_gates & ~bit;
    psx_dispatch_arm(PSX_DISPATCH_ARM_FNTRACE, g_fntrace_gates != 0);
}

static void update_record_gate(void)
{
    set_gate(GATE_RECORD, s_boot_all != 0 || s_arm_record_all || s_arm_count != 0);
}

void fntrace_gate_parity(int recording) { set_gate(GATE_PARITY, recording != 0); }

// ---- clocks ----

u32 parity_host_frame(void) { return (u32)s_frame_count; }
u64 parity_host_cycle(void) { return psx_get_cycle_count(); }
u32 parity_rw_cb(void* cpu, u32 addr) { return static_cast<CPUState*>(cpu)->read_word(addr); }

// A RAM word read without the bus (no side effects, nothing for lockstep); 0 outside RAM.
static u32 ram_word(u32 address)
{
    const u32 offset = address & 0x1FFFFFFFu;
    if (offset > PSX_RAM_SIZE - 4)
        return 0;
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + offset, 4);
    return v;
}

// ---- the hook's out-of-line steps ----

void fntrace_record(CPUState* cpu, u32 target) { fntrace_record_inline(cpu, target); }

void fntrace_stack_domain_note(u32 target, u32 ra, u32 sp)
{
    const u32 prev = g_fntrace_prev_sp;
    g_fntrace_prev_sp = sp;
    if (prev == 0) // the very first dispatch has no window to leave
        return;
    const u32 pcb = ram_word(0x108);
    StackDomainEntry& e = g_spdom_ring[g_spdom_seq & (FNTRACE_SPDOM_RING - 1)];
    e = StackDomainEntry{g_spdom_seq, psx_get_cycle_count(), prev, sp, target, ra, pcb ? ram_word(pcb) : 0,
                         (u32)s_frame_count};
    g_spdom_seq++;
}

void fntrace_bail_note(u32 target, u32 ra, u32 sp)
{
    g_fntrace_last_flat = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, target, ra);
}

static u64 arm_bit(u32 target) { return 1ull << ((target >> 2) & 63); }

static bool armed(u32 target)
{
    if (!(s_arm_mask & arm_bit(target)))
        return false;
    for (u32 i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == target)
            return true;
    return false;
}

void fntrace_gated_steps(CPUState* cpu, u32 target, u32 ra, u32 sp)
{
    text_xlate_on_dispatch(cpu, target);
    if (g_fntrace_gates & GATE_PARITY)
        parity_trace_record(PARITY_DISPATCH, target, ra, sp, target, parity_rw_cb, cpu);
    if (g_psx_bail_flattened != g_fntrace_last_flat)
        fntrace_bail_note(target, ra, sp);
    if (g_fntrace_gates & GATE_START)
        fntrace_maybe_mark_game_started(cpu, target);
    // The dispatch that latches the freeze is still recorded itself.
    const int was_frozen = g_insn_log_frozen;
    if ((target & 0x1FFFFFC0u) == 0)
        g_insn_log_frozen = 1;
    if (!(g_fntrace_gates & GATE_RECORD))
        return;
    if (s_boot_all < 0) {
        s_boot_all = env_set_not_0("PSX_FNTRACE_ALL");
        update_record_gate();
    }
    if ((!s_boot_all && !s_arm_record_all && !armed(target)) || was_frozen)
        return;
    FntraceRecord& r = g_fntrace_ring[g_fntrace_seq & (FNTRACE_RING_SIZE - 1)];
    r = FntraceRecord{(u32)s_frame_count, target,      ra, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7],
                      cpu->gpr[19],       sp};
    g_fntrace_seq++;
}

// ---- game start ----

void fntrace_set_game_range(u32 entry, u32)
{
    g_fntrace_game_started = 0;
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    g_fntrace_start_watch = s_game_entry_phys;
    set_gate(GATE_START, s_game_entry_phys != 0);
}

void fntrace_mark_game_started(CPUState* cpu)
{
    if (g_fntrace_game_started)
        return;
    g_fntrace_game_started = 1;
    g_fntrace_start_watch = 0;
    set_gate(GATE_START, false);
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    if (cpu)
        boot_state_trigger_capture(cpu);
}

void fntrace_maybe_mark_game_started(CPUState* cpu, u32 target)
{
    if (g_fntrace_game_started || !s_game_entry_phys)
        return;
    // The entry itself, or compiled game text that may run: the executable is in place.
    if ((target & 0x1FFFFFFFu) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target)))
        fntrace_mark_game_started(cpu);
}

// ---- arming ----

void fntrace_arm(u32 value)
{
    if (value == 0) {
        s_arm_count = 0;
        s_arm_mask = 0;
        s_arm_record_all = 0;
        std::memset(s_arm_targets, 0, sizeof s_arm_targets);
    } else if (value == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
    } else if (!armed(value) && s_arm_count < FNTRACE_ARM_MAX) {
        s_arm_targets[s_arm_count++] = value;
        s_arm_mask |= arm_bit(value);
    }
    update_record_gate();
}

void fntrace_arm_clear(void) { fntrace_arm(0); }
u32 fntrace_arm_count(void) { return s_arm_count; }
u32 fntrace_arm_get(u32 index) { return index < s_arm_count ? s_arm_targets[index] : 0; }

static bool is_separator(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';';
}

// strtoul base 0 as a 32-bit unsigned long has it: a negative number wraps,
// a positive one past 32 bits saturates.
static u32 strtou32(const char* text, char** end)
{
    errno = 0;
    const unsigned long long v = std::strtoull(text, end, 0);
    const char* p = text;
    while (std::isspace((unsigned char)*p))
        p++;
    if (*p != '-' && (errno == ERANGE || v > 0xFFFFFFFFull))
        return 0xFFFFFFFFu;
    return (u32)v;
}

void fntrace_arm_from_env(const char* name)
{
    const char* p = name ? std::getenv(name) : nullptr;
    if (!p)
        return;
    while (*p) {
        if (is_separator(*p)) {
            p++;
            continue;
        }
        if (strncasecmp(p, "all", 3) == 0 && (p[3] == '\0' || is_separator(p[3]))) {
            fntrace_arm(0xFFFFFFFFu);
            p += 3;
            continue;
        }
        char* end = nullptr;
        const u32 value = strtou32(p, &end);
        if (end == p) {
            while (*p && !is_separator(*p))
                p++;
            continue;
        }
        fntrace_arm(value);
        p = end;
    }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }
