// The compiled stand-in of the lockstep tests' FN2 (LW t0,0(a0); ADDIU
// t1,t0,1; SW t1,4(a0); JR ra), with its two block leaders.
#pragma once

#include "debug/diagnostics.h"
#include "runtime/psx_runtime.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/mips_encode.h"

inline void compiled_fn2_plain(CPUState* c)
{
    using namespace mips;
    debug_server_cyc_observe(FAKEGEN_GAME_FN2);
    c->gpr[T0] = psx_cyc_load_word(c, c->gpr[A0], T0, 1u << A0);
    c->gpr[T1] = c->gpr[T0] + 1;
    debug_server_cyc_observe(FAKEGEN_GAME_FN2 + 8);
    c->write_word(c->gpr[A0] + 4, c->gpr[T1]);
    c->pc = 0;
}
