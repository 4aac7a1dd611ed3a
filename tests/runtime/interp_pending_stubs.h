// Stand-ins until the owning modules land; removed at merge.
#pragma once

#include "runtime/psx_runtime.h"

struct PendingStubCalls {
    int rfe = 0;
    int syscall = 0;
    u32 syscall_code = 0;
    u32 syscall_next_pc = 0; // what the system call leaves in cpu->pc
    int brk = 0;
    u32 break_code = 0;
    u32 break_pc = 0;
    int bail = 0;
    u32 bail_words[4] = {};
};

extern PendingStubCalls g_stub_calls;
