// libFuzzer target: savestate containers through boot_state_load_buffer over
// the real devices. Every input starts from the same machine (restored from
// our own container); a container the loader refuses must leave every digest,
// the CPU record and the cycle counter as they were. The first byte picks the
// container: the rest of the input as it stands, our header followed by the
// input as section records, or our own raw or compressed container with
// bytes replaced at the offsets the input names (which keeps most of it valid
// and reaches the device checks and the apply).

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/cycles.h"
#include "savestate/boot_state.h"
#include "tests/savestate/machine_state.h"

namespace {

CPUState s_cpu;
std::vector<u8> s_raw, s_compressed;

std::vector<u8> save(bool raw)
{
    u8* data;
    size_t size;
    const int ok = raw ? boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &data, &size)
                       : boot_state_save_buffer(&s_cpu, kBios, kEntry, &data, &size);
    if (!ok)
        std::abort();
    std::vector<u8> v(data, data + size);
    std::free(data);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        machine_power_on();
        s_cpu.pending_load_reg = PSX_NO_REG;
        machine_fill(s_cpu, 1);
        s_raw = save(true);
        s_compressed = save(false);
        started = true;
    }
    if (size < 1)
        return 0;
    std::vector<u8> container;
    switch (data[0] % 4) {
    case 0:
        container.assign(data + 1, data + size);
        break;
    case 1: // our header, the section count from the input, then its bytes as records
        container.assign(s_raw.begin(), s_raw.begin() + BOOT_STATE_HEADER_BYTES);
        if (size >= 2)
            container[28] = data[1];
        container.insert(container.end(), data + 1, data + size);
        break;
    default: // (offset, value) patches of our own container
        container = data[0] % 4 == 2 ? s_raw : s_compressed;
        for (size_t i = 1; i + 4 <= size; i += 4) {
            const u32 at = (u32)data[i] | (u32)data[i + 1] << 8 | (u32)data[i + 2] << 16;
            container[at % container.size()] = data[i + 3];
        }
        break;
    }

    // Back to our machine after an input that loaded (a refused one changed nothing).
    static CPUState cpu;
    static std::vector<u32> before;
    static bool changed = true;
    if (changed) {
        cpu = s_cpu;
        if (boot_state_load_buffer(s_raw.data(), s_raw.size(), kBios, kEntry, &cpu) != 1)
            std::abort();
        psx_cycles_resync_after_restore(&cpu);
        before = machine_fingerprint(cpu);
    }
    changed = boot_state_load_buffer(container.data(), container.size(), kBios, kEntry, &cpu) == 1;
    if (!changed && machine_fingerprint(cpu) != before)
        std::abort(); // a refused container changed the machine
    return 0;
}
