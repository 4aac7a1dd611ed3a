// Stand-ins until the owning modules land; removed at merge. Only test and
// benchmark programs link this file: the exception delivery's RFE note, the
// system call and BREAK handlers, and the bail ledger, each recording its
// last call so that tests can see it happened.

#include "tests/runtime/interp_pending_stubs.h"

#include "runtime/traps.h"

PendingStubCalls g_stub_calls;

void psx_rfe_mark_escape(void) { g_stub_calls.rfe++; }

void psx_syscall(CPUState* cpu, u32 code)
{
    g_stub_calls.syscall++;
    g_stub_calls.syscall_code = code;
    cpu->pc = g_stub_calls.syscall_next_pc;
}

void psx_break(CPUState*, u32 code, u32 pc)
{
    g_stub_calls.brk++;
    g_stub_calls.break_code = code;
    g_stub_calls.break_pc = pc;
}

void psx_bail_record(u32 site, u32 site_sp, u32 target, u32 guest_sp)
{
    g_stub_calls.bail++;
    g_stub_calls.bail_words[0] = site;
    g_stub_calls.bail_words[1] = site_sp;
    g_stub_calls.bail_words[2] = target;
    g_stub_calls.bail_words[3] = guest_sp;
}
