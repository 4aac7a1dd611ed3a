/* Built as C: proves the runtime header compiles and behaves the same in C. */
#include "runtime/psx_runtime.h"

u32 c_unit_load_sequence(CPUState* cpu, u32 address);

u32 c_unit_load_sequence(CPUState* cpu, u32 address)
{
    u32 v = psx_cyc_load_word(cpu, address, 2, 1u << 29);
    psx_cyc_step(cpu, 1u << 4);
    v ^= psx_cyc_load_half(cpu, address + 4, 3, 1u << 2);
    v = psx_lwl(cpu, address + 1, v, 4, 0);
    psx_cyc_batch_flush();
    return v;
}
