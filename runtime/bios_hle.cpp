// BIOS HLE. The recompiled BIOS already runs every kernel service natively,
// so nothing here is needed for correctness: performing the event functions
// in the host saves their guest code, and skipping the shell call saves the
// boot intro. Kernel-call HLE needs the image's event-return anchor, the
// address at which a called event handler returns; without one the kernel
// calls always run as BIOS code.

#include "runtime/bios_hle.h"

#include "debug/diagnostics.h"
#include "runtime/bios_backend.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"

extern "C" {
int (*g_psx_bios_hle_hook)(CPUState* cpu, u32 phys_pc);
}

static u32 s_call_hle_on;
static u32 s_boot_skip_on;
static u32 s_shell_skipped;
static HleRingEntry s_ring[PSX_HLE_RING_SIZE];
static u64 s_ring_seq;

// Identical calls are merged when one of this many newest records matches.
static const u32 RING_MERGE_WINDOW = 8;

// The kernel's table of tables and its event control blocks.
static const u32 KERNEL_PCB_PTR = 0xA0000108u;
static const u32 KERNEL_EVCB_ARRAY = 0xA0000120u;
static const u32 KERNEL_EVCB_SIZE = 0xA0000124u;
static const u32 EVCB_BYTES = 28;
static const u32 EVCB_MAX = 4096;
static const u32 EVCB_CLASS = 0, EVCB_STATUS = 4, EVCB_SPEC = 8, EVCB_MODE = 12, EVCB_HANDLER = 16;

static const u32 EV_STATUS_FREE = 0;
static const u32 EV_STATUS_DISABLED = 0x1000u;
static const u32 EV_STATUS_ENABLED = 0x2000u;
static const u32 EV_STATUS_READY = 0x4000u;
static const u32 EV_MODE_CALL = 0x1000u;
static const u32 EV_MODE_READY = 0x2000u;
static const u32 EV_HANDLE = 0xF1000000u;

// B-table function numbers (t1).
enum {
    FN_DELIVER_EVENT = 0x07,
    FN_OPEN_EVENT = 0x08,
    FN_CLOSE_EVENT = 0x09,
    FN_TEST_EVENT = 0x0B,
    FN_ENABLE_EVENT = 0x0C,
    FN_DISABLE_EVENT = 0x0D,
};

static const u32 EXEC_PHASE_COMPILED = 3;

void psx_bios_hle_plan(BiosHlePlan* out, const BiosHlePlanInput* in)
{
    out->call_hle = in->call_hle_requested && in->has_event_return_anchor;
    out->warn_call_hle_unavailable = in->call_hle_requested && !in->has_event_return_anchor;
    const bool considered = (in->call_hle_requested && !in->keep_intro) || in->boot_skip_requested;
    if (considered && in->boot_skip_permitted) {
        out->boot_skip = in->has_shell_entry != 0;
        out->warn_boot_skip_unavailable = !in->has_shell_entry;
    } else {
        out->boot_skip = 0;
        out->warn_boot_skip_unavailable = 0;
    }
}

void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    const bool skip = boot_skip && psx_bios_image.shell_entry != 0;
    int (*hook)(CPUState*, u32) = nullptr;
    if (call_hle && psx_bios_image.event_return_anchor != 0) {
        s_call_hle_on = 1;
        hook = bios_hle_dispatch;
    } else {
        s_call_hle_on = 0;
        if (skip)
            hook = bios_hle_dispatch;
    }
    s_boot_skip_on = skip;
    s_shell_skipped = 0;
    g_psx_bios_hle_hook = hook;
    psx_dispatch_arm(PSX_DISPATCH_ARM_HLE, hook != nullptr);
}

int psx_bios_hle_enabled(void) { return (int)s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled(void) { return (int)s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }

const char* psx_bios_hle_backend_name(void)
{
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

u64 psx_hle_ring_seq(void) { return s_ring_seq; }

const HleRingEntry* psx_hle_ring_entry(u64 n)
{
    if (n >= s_ring_seq || s_ring_seq - n > PSX_HLE_RING_SIZE)
        return nullptr;
    return &s_ring[n & (PSX_HLE_RING_SIZE - 1)];
}

// ---- the ring ----

// The call as it was made; a handler run by DeliverEvent may change the registers.
struct KernelCall {
    u32 vec, fn, a[4], ra;
};

static KernelCall call_of(const CPUState* cpu, u32 vec, u32 fn)
{
    return KernelCall{vec, fn, {cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7]}, cpu->gpr[31]};
}

static u32 current_tcb(CPUState* cpu)
{
    const u32 pcb = cpu->read_word(KERNEL_PCB_PTR);
    if (pcb == 0 || (pcb & 0x1FE00000u) != 0)
        return 0;
    return cpu->read_word((pcb & 0x1FFFFFFFu) | 0xA0000000u);
}

static void hle_record(CPUState* cpu, const KernelCall& call, u32 v0, u8 route)
{
    const u32 tcb = current_tcb(cpu);
    const u8 exc = psx_get_in_exception() ? 1 : 0;
    const u64 now = psx_get_cycle_count();
    const u64 window = s_ring_seq < RING_MERGE_WINDOW ? s_ring_seq : RING_MERGE_WINDOW;
    for (u64 k = 1; k <= window; k++) {
        HleRingEntry& e = s_ring[(s_ring_seq - k) & (PSX_HLE_RING_SIZE - 1)];
        if (e.vec == call.vec && e.fn == call.fn && e.route == route && e.a0 == call.a[0] && e.a1 == call.a[1] &&
            e.a2 == call.a[2] && e.a3 == call.a[3] && e.ra == call.ra && e.v0 == v0 && e.tcb == tcb && e.exc == exc) {
            e.repeat++;
            e.cycle_last = now;
            return;
        }
    }
    HleRingEntry& e = s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)];
    e = HleRingEntry{s_ring_seq, now, now, call.vec, call.fn, call.a[0], call.a[1], call.a[2], call.a[3],
                     call.ra, v0, 1, tcb, route, exc};
    s_ring_seq++;
}

// ---- the event functions ----

struct EvcbTable {
    u32 base;
    u32 count;
};

static u32 evcb_addr(const EvcbTable& t, u32 index, u32 field) { return t.base + index * EVCB_BYTES + field; }

// Calls an event handler as the kernel would, returning to the image's anchor.
static void call_event_handler(CPUState* cpu, u32 handler)
{
    const u32 anchor = psx_bios_image.event_return_anchor;
    const u32 ra = cpu->gpr[31];
    const int phase = g_exec_phase;
    cpu->gpr[31] = anchor;
    g_exec_phase = EXEC_PHASE_COMPILED;
    psx_dispatch_call(cpu, handler, anchor);
    g_exec_phase = phase;
    cpu->gpr[31] = ra;
}

static u32 deliver_event(CPUState* cpu, const EvcbTable& t, u32 cls, u32 spec, u32* cycles)
{
    for (u32 i = 0; i < t.count; i++) {
        if (cpu->read_word(evcb_addr(t, i, EVCB_STATUS)) != EV_STATUS_ENABLED ||
            cpu->read_word(evcb_addr(t, i, EVCB_CLASS)) != cls || cpu->read_word(evcb_addr(t, i, EVCB_SPEC)) != spec)
            continue;
        const u32 mode = cpu->read_word(evcb_addr(t, i, EVCB_MODE));
        if (mode == EV_MODE_READY) {
            cpu->write_word(evcb_addr(t, i, EVCB_STATUS), EV_STATUS_READY);
        } else if (mode == EV_MODE_CALL) {
            const u32 handler = cpu->read_word(evcb_addr(t, i, EVCB_HANDLER));
            if (handler != 0 && psx_bios_image.event_return_anchor != 0)
                call_event_handler(cpu, handler);
        }
    }
    *cycles = 12 * t.count + 36;
    return 0;
}

static u32 open_event(CPUState* cpu, const EvcbTable& t, const KernelCall& call, u32* cycles)
{
    for (u32 i = 0; i < t.count; i++) {
        if (cpu->read_word(evcb_addr(t, i, EVCB_STATUS)) != EV_STATUS_FREE)
            continue;
        cpu->write_word(evcb_addr(t, i, EVCB_CLASS), call.a[0]);
        cpu->write_word(evcb_addr(t, i, EVCB_SPEC), call.a[1]);
        cpu->write_word(evcb_addr(t, i, EVCB_MODE), call.a[2]);
        cpu->write_word(evcb_addr(t, i, EVCB_HANDLER), call.a[3]);
        cpu->write_word(evcb_addr(t, i, EVCB_STATUS), EV_STATUS_DISABLED);
        *cycles = 6 * i + 46;
        return EV_HANDLE | i;
    }
    *cycles = 6 * t.count + 40;
    return 0xFFFFFFFFu;
}

// Close, Test, Enable and Disable act on the EvCB a handle names. The kernel
// takes the handle's low 16 bits without a bound; a handle past the table
// returns 0 and touches nothing, so a stray handle cannot write beyond it.
static u32 handle_event(CPUState* cpu, const EvcbTable& t, u32 fn, u32 handle, u32* cycles)
{
    *cycles = fn == FN_CLOSE_EVENT ? 36 : 40;
    const u32 index = handle & 0xFFFFu;
    if (index >= t.count)
        return 0;
    const u32 at = evcb_addr(t, index, EVCB_STATUS);
    const u32 status = cpu->read_word(at);
    switch (fn) {
    case FN_CLOSE_EVENT:
        cpu->write_word(at, EV_STATUS_FREE);
        return 1;
    case FN_TEST_EVENT:
        if (status != EV_STATUS_READY)
            return 0;
        cpu->write_word(at, EV_STATUS_ENABLED);
        return 1;
    case FN_ENABLE_EVENT:
        if (status != 0)
            cpu->write_word(at, EV_STATUS_ENABLED);
        return 1;
    default: // FN_DISABLE_EVENT
        if (status != 0)
            cpu->write_word(at, EV_STATUS_DISABLED);
        return 1;
    }
}

static bool is_event_function(u32 fn)
{
    return fn == FN_DELIVER_EVENT || fn == FN_OPEN_EVENT || fn == FN_CLOSE_EVENT || fn == FN_TEST_EVENT ||
           fn == FN_ENABLE_EVENT || fn == FN_DISABLE_EVENT;
}

// Performs a B0 call here when it is one of the event functions and the
// kernel's EvCB table looks sane; false leaves it to the BIOS code.
static bool perform_b0(CPUState* cpu, const KernelCall& call, u32* v0)
{
    if (!s_call_hle_on || !is_event_function(call.fn))
        return false;
    const EvcbTable t{cpu->read_word(KERNEL_EVCB_ARRAY), cpu->read_word(KERNEL_EVCB_SIZE) / EVCB_BYTES};
    if (t.base == 0 || t.count < 1 || t.count > EVCB_MAX)
        return false;
    u32 cycles = 0;
    switch (call.fn) {
    case FN_DELIVER_EVENT: *v0 = deliver_event(cpu, t, call.a[0], call.a[1], &cycles); break;
    case FN_OPEN_EVENT: *v0 = open_event(cpu, t, call, &cycles); break;
    default: *v0 = handle_event(cpu, t, call.fn, call.a[0], &cycles); break;
    }
    cpu->gpr[2] = *v0;
    psx_advance_cycles(cycles);
    return true;
}

int bios_hle_dispatch(CPUState* cpu, u32 phys)
{
    if (phys == 0xA0u || phys == 0xC0u) {
        hle_record(cpu, call_of(cpu, phys, cpu->gpr[9]), 0, PSX_HLE_ROUTE_RECORDED);
        return 0;
    }
    if (phys == 0xB0u) {
        const KernelCall call = call_of(cpu, phys, cpu->gpr[9]);
        u32 v0 = 0;
        if (!perform_b0(cpu, call, &v0)) {
            hle_record(cpu, call, 0, PSX_HLE_ROUTE_RECORDED);
            return 0;
        }
        hle_record(cpu, call, v0, PSX_HLE_ROUTE_PERFORMED);
        return 1;
    }
    const u32 shell = psx_bios_image.shell_entry;
    if (shell != 0 && phys == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
        s_shell_skipped = 1;
        cpu->gpr[2] = 0;
        hle_record(cpu, call_of(cpu, shell, 0), 0, PSX_HLE_ROUTE_SHELL_SKIPPED);
        return 1;
    }
    return 0;
}
