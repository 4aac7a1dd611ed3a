// The last-run report's composer, shared by the crash handlers only.
#pragma once

#include "debug/crash_trace.h"

// Composes and writes psx_last_run_report.json. signal_safe: only this
// module's own writers, static buffers and write(2), no fragments of other
// modules and no fresh module table (a signal handler may have interrupted
// anything). Dumps on several threads at once are taken one at a time.
void crash_report_write(const char* reason, const PsxCrashException* exc, int signal_safe);
// Where a report without an exception record scans the native stack from: the
// context of the signal being reported (its handler runs on the alternate
// stack), or null for the writer's own stack.
void crash_report_set_stack_context(const ucontext_t* context);
// The report's RAM-peek object ({"ra":{...},...}) into buf, NUL-terminated;
// its length, 0 when it does not fit whole.
int crash_report_ram_peeks_json(char* buf, int size, int with_scratchpad);
