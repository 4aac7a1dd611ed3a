#include "tests/runtime/guest_loader.h"

#include <cstring>

#include "runtime/dirty_dispatch.h"
#include "runtime/interp.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"

static u32 le32(const std::vector<u8>& b, size_t at)
{
    return (u32)b[at] | ((u32)b[at + 1] << 8) | ((u32)b[at + 2] << 16) | ((u32)b[at + 3] << 24);
}

static u32 ram_word(u32 address) { return fetch_word(address & 0x1FFFFFFFu); }

u32 guest_load_exe(const std::string& path, CPUState& cpu, u32* load_out, std::vector<u8>* text_out)
{
    const std::vector<u8> exe = read_binary_file(path);
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0)
        return 0;
    const u32 entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    if (size % 4 != 0 || exe.size() < 2048u + size)
        return 0;
    for (u32 i = 0; i < size; i += 4)
        psx_write_word(load + i, le32(exe, 2048 + i));
    cpu.gpr[29] = le32(exe, 0x30);
    if (load_out)
        *load_out = load;
    if (text_out)
        text_out->assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    return entry;
}

std::vector<u32> guest_results()
{
    std::vector<u32> words;
    if (ram_word(kGuestResults) != kGuestDone)
        return words;
    const u32 count = ram_word(kGuestResults + 4);
    for (u32 i = 0; i < count; i++)
        words.push_back(ram_word(kGuestResults + 8 + 4 * i));
    return words;
}

u64 guest_interpret(CPUState& cpu, u32 pc, u32 stop_pc, u64 limit, bool compiled_batching)
{
    // As inside a precise slice: no native callee to hand a call over to.
    const int saved_mode = g_precise_mode;
    g_precise_mode = 1;
    const u8* rom = memory_get_bios_rom_ptr();
    const u64 slots_before = g_dirty_ram_insns_run;
    u64 n = 0;
    if (compiled_batching)
        g_psx_cyc_bb_defer++;
    while (n < limit && pc != stop_pc && !g_unsupported_seen) {
        const u32 phys = pc & 0x1FFFFFFFu;
        u32 insn;
        if (phys >= 0x1FC00000u)
            std::memcpy(&insn, rom + ((phys - 0x1FC00000u) & 0x7FFFCu), 4);
        else
            insn = fetch_word(phys);
        u32 next;
        if (exec_one_fetched(&cpu, pc, insn, &next)) {
            pc = cpu.pc;
            if (compiled_batching)
                psx_cyc_batch_flush();
        } else {
            pc = next;
        }
        n++;
    }
    if (compiled_batching)
        psx_cyc_bb_defer_end();
    g_precise_mode = saved_mode;
    dirty_ram_ld_delay_flush(cpu.gpr);
    cpu.pc = pc;
    return n + (g_dirty_ram_insns_run - slots_before);
}
