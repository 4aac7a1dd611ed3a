/* A hand-written overlay module for the dispatch tests, built in variants by
 * CMake: DISPATCH_MARK is what its first function leaves in v0, TWIN_SKEW
 * what its shadow twin adds to v0 on top of the guest code's result. */
#include "runtime/psx_overlay_module.h"

#ifndef DISPATCH_MARK
#define DISPATCH_MARK 1
#endif
#ifndef TWIN_SKEW
#define TWIN_SKEW 0
#endif

static u32 s_depth;

/* Cycles the twin charges: the test sets what the interpreter takes. */
PSX_OVERLAY_EXPORT u32 twin_cycles;

/* 0x80060000: v0 = mark at its entry, v1 + 1 at its internal entry
 * 0x80060010 too. While the module-local depth is below a0 it calls itself
 * (through slot 0); the outermost frame, once those calls returned, stores
 * a2 at a1 when a1 is set. */
PSX_OVERLAY_FUNC(80060000)
{
    static const u32 entries[1] = {0x80060010u};
    int at = psx_module_enter(cpu, 0x80060000u, entries, 1);
    if (at < 0)
        return;
    if (at == 0)
        cpu->gpr[2] = DISPATCH_MARK;
    cpu->gpr[3] += 1;
    s_depth++;
    if (s_depth < cpu->gpr[4])
        psx_dispatch_call(cpu, 0x80060000u);
    s_depth--;
    if (s_depth == 0 && cpu->gpr[5])
        cpu->write_word(cpu->gpr[5], cpu->gpr[6]);
    psx_module_add_cycles(3);
    cpu->pc = 0;
}

/* 0x80070000, the twin of: lw t0,0(a0); addiu t0,t0,1; sw t0,4(a0); jr ra;
 * addiu v0,t0,0. With a1 set it first calls guest code at a1. */
PSX_OVERLAY_FUNC(80070000)
{
    if (cpu->gpr[5])
        psx_dispatch_call(cpu, cpu->gpr[5]);
    cpu->gpr[8] = cpu->read_word(cpu->gpr[4]) + 1;
    cpu->write_word(cpu->gpr[4] + 4, cpu->gpr[8]);
    cpu->gpr[2] = cpu->gpr[8] + TWIN_SKEW;
    psx_module_add_cycles(twin_cycles);
    cpu->pc = 0;
}

/* 0x80100000, the function the end-to-end program copies into RAM:
 * v0 = 3 * a0 + 7, stored at a1. */
PSX_OVERLAY_FUNC(80100000)
{
    const u32 v = (cpu->gpr[4] << 1) + cpu->gpr[4] + 7;
    cpu->gpr[2] = v;
    cpu->write_word(cpu->gpr[5], v);
    psx_module_add_cycles(5);
    cpu->pc = 0;
}

/* 0x80080000: an interrupt check point (slot 1), then a plain return. */
PSX_OVERLAY_FUNC(80080000)
{
    psx_check_interrupts(cpu);
    cpu->pc = 0;
}
