// The MIPS R3000A interpreter: runs one guest instruction at a time on a
// CPUState with the same cycle charging, load-delay model, interlocks and
// site hooks as compiled code. The caller fetches the instruction word;
// calls (JAL, JALR) run the callee natively whenever compiled code exists.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Executes insn as the instruction at pc. 0: continue at *next; 1: control
// transfer or stop, the next pc is in cpu->pc. cpu may be a scratch copy.
int exec_one_fetched_inner(CPUState* cpu, u32 pc, u32 insn, u32* next);
// The same with the delayed load of the BIOS ROM and the low 64 KiB of RAM.
int exec_one_fetched(CPUState* cpu, u32 pc, u32 insn, u32* next);
// Runs the plain instructions (ALU, shifts, LUI; none writing gpr 31, which
// the dirty-RAM dispatcher watches) fetched from RAM from pc on, below stop,
// in pc's 4 KiB page and at most max of them, exactly as exec_one_fetched
// would one at a time, and a BEQ/BNE/BLEZ/BGTZ with such a delay slot after
// them; outside the low 64 KiB also the RAM loads LH, LHU, LW (not into gpr
// 31) and the RAM stores SB, SH, SW outside pc's page among them. The number
// run (0 when the short path does not apply). *branched 1 when the last was
// a branch: its next pc is in cpu->pc. A run ends after an instruction whose
// charge ran device work, as after a branch's gate that ran guest code.
u32 exec_run_plain(CPUState* cpu, u32 pc, u32 stop, u32 max, int* branched);
// What a run's caller did for a branch the run executed, as its gate tells.
enum {
    EXEC_RUN_LEAVE = 0,  // nothing: the run ends with the branch as its last instruction
    EXEC_RUN_GO_ON = 1,  // all its work; the run goes on at cpu->pc, below *stop, at most *max
                         // (when the short path allows; else it ends as after EXEC_RUN_NEXT)
    EXEC_RUN_NEXT = 2,   // all its work; the run ends, the caller goes on after that work
    EXEC_RUN_FINISH = 3, // all its work, which ends the caller's dispatch
    EXEC_RUN_GO_ON_QUIET = 4, // as EXEC_RUN_GO_ON, and the work changed nothing of the guest
                              // but the cycle counter and batch: no guest code, no device
                              // work, no host poll ran, so RAM, registers and modes are as
                              // the run left them
};
typedef struct ExecRunGate {
    // pc and insn: the branch; ran: the run's instructions up to it since it
    // started or last went on (the slot is the branch's).
    int (*after_branch)(void* ctx, CPUState* cpu, u32 pc, u32 insn, u32 ran, u32* stop, u32* max);
    void* ctx;
} ExecRunGate;
// exec_run_plain that lets the gate do the caller's work after each branch
// and go on. *branched also takes the gate's EXEC_RUN_NEXT or
// EXEC_RUN_FINISH, with 0 run; else the number run is since the run last
// went on, from the pc the gate went on at.
u32 exec_run_plain_gated(CPUState* cpu, u32 pc, u32 stop, u32 max, int* branched, const ExecRunGate* gate);
#ifdef __cplusplus
// The kinds of word a run takes (ALU, shifts, LUI, BEQ/BNE/BLEZ/BGTZ).
static constexpr int exec_run_word_plain(u32 insn)
{
    const u32 op = insn >> 26;
    return op == 0 ? (int)((0x00000CFF000000DDull >> (insn & 63)) & 1) : op < 16 && ((0xFEF0u >> op) & 1);
}
// 0 when exec_run_plain would run nothing at once: insn, the word at pc, is
// not plain, or a load's countdown runs. A test for callers before the call.
static inline int exec_run_may_start(const CPUState* cpu, u32 insn)
{
    const u32 check = cpu->delay_check_reg;
    return exec_run_word_plain(insn) && cpu->pending_load_reg == PSX_NO_REG && check < 32 &&
           cpu->reg_delay[check] == 0;
}
#endif
// Executes the delay-slot instruction at pc (a branch there is refused).
void exec_delay_slot(CPUState* cpu, u32 pc);
// Commits a pending delayed load into gpr; its register number, or 0 when none.
int dirty_ram_ld_delay_flush(u32* gpr);
// Forgets a pending delayed load (after a restore).
void dirty_ram_ld_delay_discard(void);
// A replay on a scratch record sets the live pending load aside and puts it back after.
typedef struct InterpLdDelay {
    int armed, age;
    u32 rt, value;
} InterpLdDelay;
void dirty_ram_ld_delay_save(InterpLdDelay* out); // and clears it
void dirty_ram_ld_delay_restore(const InterpLdDelay* saved);
// The little-endian RAM word at a physical address (wrapped into RAM).
u32 fetch_word(u32 phys);
// fetch_word in line, for the dispatchers' loops.
static inline u32 fetch_word_quick(u32 phys)
{
    const u8* p = g_psx_ram + (phys & 0x1FFFFCu);
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}
// 0 for words that cannot start guest code, 1 for the instructions code starts with.
int dirty_ram_word_looks_decodable(u32 word);

// Widescreen pattern tests (cached per pc, code generation and word).
// 1 when the function around pc compares against the screen width and height.
int ws_cull_site(u32 pc);
// 1 when the BLTZ at pc belongs to a screen-x cull.
int ws_bltz_cull_site(u32 pc);
// Backdrop kind (0 none, 1 left, 2 right edge) of the ADDU/OR/ADDI/ADDIU at pc; *extra its offset.
int ws_backdrop_site(u32 pc, u32 insn, int* extra);
// Scans count RAM words from physical window_start for backdrop sites; the kind
// recorded for phys (0 when none), with its extra in *extra.
int psx_ws_backdrop_kind_at(int count, u32 window_start, u32 phys, int* extra);

// Stepping and breakpoints: stubs with no caller.
void interp_init(void);
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, u32 count);
int interp_break_add(u32 pc);
int interp_break_remove(u32 pc);
void interp_break_clear_all(void);
int interp_hit_breakpoint(u32 pc);
void interp_trace_enable(int on);
int interp_trace_count(void);
int interp_trace_get(int index, u32* pc, u32* insn);

#ifdef __cplusplus
}
#endif
