// libFuzzer target: root counter savestate blocks through timers_snapshot_read,
// each taken block followed by a script of register accesses and cycles, the
// way a loaded state runs on; the state the counters reach must be one the
// reader takes back, and a refused block must change nothing. The first byte
// picks the block: the input as it stands (zero-padded to size), or our own
// block of three running counters with bytes replaced at the offsets the
// input names.

#include <vector>

#include "runtime/root_counters.h"
#include "tests/fuzz/block_fuzz.h"
#include "tests/savestate/machine_state.h"

namespace {

std::vector<u8> s_running;

int read_block(const u8* b, u32 size) { return timers_snapshot_read(b, size); }
void write_block(u8* b) { timers_snapshot_write(b); }
const block_fuzz::Device k_timers{"timers", timers_snapshot_bytes, write_block, read_block};

u32 reg(u32 counter, u32 offset) { return PSX_TIMERS_BASE + 16u * counter + offset; }

// Counter 0 on the dot clock toggling at its target, 1 on hblanks wrapping,
// 2 on the system clock / 8 with a repeating target, each part-way.
void build_running()
{
    machine_power_on();
    timers_write(reg(0, 8), 3);
    timers_write(reg(0, 4), 0x0100 | 0x0080 | 0x0040 | 0x0010);
    timers_write(reg(1, 8), 0x1234);
    timers_write(reg(1, 4), 0x0100 | 0x0020 | 0x0008);
    timers_write(reg(1, 0), 0xFFF0);
    timers_write(reg(2, 8), 0xBEEF);
    timers_write(reg(2, 4), 0x0200 | 0x0040 | 0x0010);
    timers_advance(37);
    s_running = block_fuzz::take(k_timers);
}

// Pairs of (op, value): op bits 0-1 pick a run of up to 16,384 cycles, a
// register write (counter and register from the op's upper bits, the value
// spread over the word), a register read (a mode read clears the reached
// flags) or the scheduler's question.
void run_on(const u8* data, size_t size)
{
    for (size_t i = 2; i + 1 < size && i < 2 + 2 * 64; i += 2) {
        const u8 op = data[i], v = data[i + 1];
        const u32 counter = (u32)(op >> 2) % 3u, offset = 4u * ((u32)(op >> 4) % 3u);
        switch (op & 3) {
        case 0: timers_advance(1u + (u32)v * (1u + (op >> 2))); break;
        case 1: timers_write(reg(counter, offset), (u32)v * 0x0101u ^ (u32)(op & 0xC0) << 2); break;
        case 2: (void)timers_read(reg(counter, offset)); break;
        default: (void)timers_cycles_to_irq((u32)v << 3); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        build_running();
        started = true;
    }
    block_fuzz::one_input(k_timers, s_running, data, size, 16, [&] { run_on(data, size); });
    return 0;
}
