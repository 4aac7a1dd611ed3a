// The R3000A computes MULT/DIV results and GTE commands in the background;
// reading a result early waits for it. Ready cycles are values of the
// committed counter: cycles still in the batch neither delay nor shorten them.

#include "runtime/muldiv_gte_timing.h"

// MULT/MULTU latency by the leading zero bits of the operand's magnitude.
static const u8 PSX_MULT_TAB24[24] = {
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, // 0-11
    10, 10, 10, 10, 10, 10, 10, 10, 10,             // 12-20
    7,  7,  7,                                      // 21-23
};

// GTE command latency minus one, by the command's low six bits.
static const u8 PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0, 0, 7,  0, // 0x00 RTPS, 0x06 NCLIP
    0,  0,  0, 0, 5, 0, 0,  0, // 0x0C OP
    7,  7,  7, 18, 12, 0, 43, 0, // DPCS INTPL MVMVA NCDS CDP, 0x16 NCDT
    0,  0,  7, 16, 10, 0, 13, 0, // 0x1A, NCCS CC, 0x1E NCS
    29, 0,  0, 0, 0, 0, 0,  0, // 0x20 NCT
    4,  7,  16, 0, 0, 4, 4,  0, // SQR DCPL DPCT, AVSZ3 AVSZ4
    22, 0,  0, 0, 0, 0, 0,  0, // 0x30 RTPT
    0,  0,  0, 0, 0, 4, 4,  38, // GPF GPL NCCT
};

// The OR keeps the index at or below 21: small operands all cost the least.
static u32 mult_latency(u32 magnitude)
{
    return PSX_MULT_TAB24[__builtin_clz(magnitude | 0x400u)];
}

u32 psx_mult_latency_s(s32 x) { return mult_latency(static_cast<u32>(x ^ (x >> 31))); }

u32 psx_mult_latency_u(u32 x) { return mult_latency(x); }

void psx_muldiv_set(CPUState* cpu, u32 latency) { cpu->muldiv_ready_cycle = psx_cycle_count + latency; }

// Waits until the ready cycle, advancing with the batch; returns the wait.
static u32 wait_for(u64 ready)
{
    if (psx_cycle_count >= ready)
        return 0;
    u32 w = static_cast<u32>(ready - psx_cycle_count);
    psx_advance_cycles(w);
    return w;
}

void psx_muldiv_stall(CPUState* cpu)
{
    if (psx_cycle_count >= cpu->muldiv_ready_cycle)
        return;
    if (cpu->muldiv_ready_cycle == psx_cycle_count + 1) {
        // A one-cycle wait hides in the issue of the move itself.
        cpu->muldiv_ready_cycle = psx_cycle_count;
        return;
    }
    u32 w = static_cast<u32>(cpu->muldiv_ready_cycle - psx_cycle_count);
    // The stall overlaps an outstanding load.
    u8& pending = cpu->reg_delay[cpu->delay_check_reg];
    pending = w < pending ? static_cast<u8>(pending - w) : 0;
    wait_for(cpu->muldiv_ready_cycle);
}

u32 psx_gte_cmd_latency(u32 cmd) { return PSX_GTE_LAT_M1[cmd & 0x3Fu]; }

void psx_gte_set(CPUState* cpu, u32 latency)
{
    wait_for(cpu->gte_ready_cycle);
    cpu->gte_ready_cycle = psx_cycle_count + latency;
}

void psx_gte_stall(CPUState* cpu) { wait_for(cpu->gte_ready_cycle); }

// The wait becomes the access time of a load into rt, which the next
// instruction step commits.
void psx_gte_read(CPUState* cpu, u32 rt)
{
    cpu->pending_latency = wait_for(cpu->gte_ready_cycle);
    cpu->pending_load_reg = static_cast<u8>(rt);
}
