// The sample BIOS: its ROM and ELF laid out as the runtime and the
// recompiler expect, and booted from the reset vector by the interpreter
// under a model of the console's own exception entry (SYSCALLs and
// interrupts enter the kernel's vector here, not the runtime's services), so
// that the kernel is shown to work on its own.

#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest/sample-bios/sample_bios.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "tests/guest/sample_demo.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

#if QV_GUEST_AVAILABLE

std::string guest_file(const std::string& name) { return std::string(QV_GUEST_DIR) + "/" + name; }

u32 le32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

// ---- the ROM and the ELF it was made from ----

// What a recompiler reads of the ELF: sections with their RAM (VMA) and ROM
// (LMA) addresses, load segments, and function symbols.
struct BiosElf {
    struct Section {
        std::string name;
        u32 vma, lma, size, flags;
    };
    std::vector<u8> file;
    std::vector<Section> sections;
    std::vector<Elf32_Phdr> loads;
    std::vector<std::pair<std::string, Elf32_Sym>> symbols;

    explicit BiosElf(const std::string& path) : file(read_binary_file(path))
    {
        if (file.size() < sizeof(Elf32_Ehdr))
            return;
        Elf32_Ehdr eh;
        std::memcpy(&eh, file.data(), sizeof eh);
        std::vector<Elf32_Shdr> sh(eh.e_shnum);
        std::memcpy(sh.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf32_Shdr));
        const char* shstr = (const char*)file.data() + sh[eh.e_shstrndx].sh_offset;
        for (u32 i = 0; i < eh.e_phnum; i++) {
            Elf32_Phdr ph;
            std::memcpy(&ph, file.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
            if (ph.p_type == PT_LOAD)
                loads.push_back(ph);
        }
        for (const Elf32_Shdr& s : sh) {
            if (s.sh_flags & SHF_ALLOC) {
                // A section's LMA: its offset inside the load segment that holds it.
                u32 lma = s.sh_addr;
                for (const Elf32_Phdr& ph : loads)
                    if (s.sh_addr >= ph.p_vaddr && s.sh_addr < ph.p_vaddr + ph.p_memsz)
                        lma = ph.p_paddr + (s.sh_addr - ph.p_vaddr);
                sections.push_back({shstr + s.sh_name, s.sh_addr, lma, s.sh_size, (u32)s.sh_flags});
            }
            if (s.sh_type != SHT_SYMTAB)
                continue;
            const char* strtab = (const char*)file.data() + sh[s.sh_link].sh_offset;
            for (u32 off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
                Elf32_Sym sym;
                std::memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
                symbols.emplace_back(strtab + sym.st_name, sym);
            }
        }
    }
    const Section* section(const std::string& name) const
    {
        for (const Section& s : sections)
            if (s.name == name)
                return &s;
        return nullptr;
    }
    u32 symbol(const std::string& name) const
    {
        for (const auto& [n, sym] : symbols)
            if (n == name)
                return sym.st_value;
        return 0;
    }
};

TEST(SampleBiosImage, SectionsCarryTheirRamAndRomAddresses)
{
    const BiosElf elf(guest_file("sample_bios.rom.elf"));
    struct {
        const char* name;
        u32 vma, lma;
    } const placed[] = {
        {".rom", SBIOS_ROM_BASE, SBIOS_ROM_BASE},
        {".shell", 0x80000000u | SBIOS_SHELL_ENTRY, SBIOS_ROM_BASE + SBIOS_ROM_SHELL_OFFSET},
        {".kernel", 0x80000000u | SBIOS_KERNEL_LO, SBIOS_ROM_BASE + SBIOS_ROM_KERNEL_OFFSET},
        {".boot_exe", SBIOS_ROM_BASE + SBIOS_ROM_EXE_OFFSET, SBIOS_ROM_BASE + SBIOS_ROM_EXE_OFFSET},
    };
    for (const auto& p : placed) {
        SCOPED_TRACE(p.name);
        const BiosElf::Section* s = elf.section(p.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->vma, p.vma);
        EXPECT_EQ(s->lma, p.lma);
    }
    // Each copy stays inside its window, RAM offset and ROM offset in step.
    for (const BiosElf::Section& s : elf.sections) {
        SCOPED_TRACE(s.name);
        const u32 ram = s.vma & 0x1FFFFFFFu;
        if (s.name.rfind(".kernel", 0) == 0 && s.name != ".kernel_bss") {
            EXPECT_GE(ram, SBIOS_KERNEL_LO);
            EXPECT_LE(ram + s.size, SBIOS_KERNEL_HI);
            EXPECT_EQ(s.lma - ram, SBIOS_ROM_BASE + SBIOS_ROM_KERNEL_OFFSET - SBIOS_KERNEL_LO);
        } else if (s.name.rfind(".shell", 0) == 0) {
            EXPECT_LE(ram + s.size, SBIOS_SHELL_ENTRY + SBIOS_SHELL_WINDOW);
            EXPECT_EQ(s.lma - ram, SBIOS_ROM_BASE + SBIOS_ROM_SHELL_OFFSET - SBIOS_SHELL_ENTRY);
        } else if (s.name == ".kernel_bss") {
            EXPECT_GE(ram, SBIOS_KERNEL_HI);
            EXPECT_LE(ram + s.size, SBIOS_STATUS);
        } else {
            EXPECT_EQ(s.vma, s.lma);
            EXPECT_LT(s.lma - SBIOS_ROM_BASE, SBIOS_ROM_SIZE);
        }
    }
    EXPECT_EQ(elf.symbol("_start"), SBIOS_ROM_BASE);
    EXPECT_EQ(elf.symbol("sbios_bev_vector"), SBIOS_ROM_BASE + SBIOS_ROM_BEV_VECTOR);
    EXPECT_EQ(elf.symbol("sbios_shell"), 0x80000000u | SBIOS_SHELL_ENTRY);
}

// The recompiler reads code from the ELF and the runtime runs the ROM: the
// two must agree byte for byte, and every function must have a size.
TEST(SampleBiosImage, RomHoldsEveryLoadSegmentAndTheBootExe)
{
    const BiosElf elf(guest_file("sample_bios.rom.elf"));
    const std::vector<u8> rom = read_binary_file(guest_file("sample_bios.rom"));
    ASSERT_EQ(rom.size(), SBIOS_ROM_SIZE);
    ASSERT_FALSE(elf.loads.empty());
    for (const Elf32_Phdr& ph : elf.loads) {
        SCOPED_TRACE(ph.p_vaddr);
        if (ph.p_filesz == 0) {
            EXPECT_LT(ph.p_vaddr & 0x1FFFFFFFu, SBIOS_STATUS) << "only kernel data is not stored";
            continue;
        }
        const u32 offset = ph.p_paddr - SBIOS_ROM_BASE;
        ASSERT_LE(offset + ph.p_filesz, rom.size());
        EXPECT_EQ(std::memcmp(rom.data() + offset, elf.file.data() + ph.p_offset, ph.p_filesz), 0);
    }
    int functions = 0;
    for (const auto& [name, sym] : elf.symbols) {
        if (ELF32_ST_TYPE(sym.st_info) != STT_FUNC)
            continue;
        functions++;
        EXPECT_GT(sym.st_size, 0u) << name;
        EXPECT_EQ(sym.st_value & 3, 0u) << name;
    }
    EXPECT_GT(functions, 20);

    const std::vector<u8> exe = read_binary_file(guest_file("sbios_demo.exe"));
    ASSERT_GE(exe.size(), 2048u);
    EXPECT_EQ(std::memcmp(rom.data() + SBIOS_ROM_EXE_OFFSET, exe.data(), exe.size()), 0);
    const std::vector<u8> none = read_binary_file(guest_file("sbios_none.rom"));
    ASSERT_EQ(none.size(), SBIOS_ROM_SIZE);
    EXPECT_EQ(none[SBIOS_ROM_EXE_OFFSET], 0) << "a ROM built without an EXE holds none";
}

u32 ram_word(u32 address) { return le32(memory_get_ram_ptr() + (address & 0x1FFFFCu)); }

// Everything the kernel wrote to its text ring since reset (the ring is
// large enough for these tests never to wrap).
std::string text_ring()
{
    const u32 base = SBIOS_TEXT_RING;
    if (ram_word(base + SBIOS_TR_MAGIC) != SBIOS_TEXT_RING_MAGIC)
        return "<no text ring>";
    const u32 capacity = ram_word(base + SBIOS_TR_CAPACITY), written = ram_word(base + SBIOS_TR_WRITTEN);
    std::string text;
    for (u32 n = written > capacity ? written - capacity : 0; n < written; n++)
        text += (char)memory_get_ram_ptr()[base + SBIOS_TR_DATA + (n & (capacity - 1))];
    return text;
}

u32 status(u32 field) { return ram_word(SBIOS_STATUS + field); }

// ---- boot under the console's exception model ----

constexpr u32 kVblankPeriod = 20000; // instructions between two vblanks

class SampleBiosBoot : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        g_psx_icache_active = 0;
        psx_modes_refresh();
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = 0;
        g_precise_mode = 1; // calls are plain jumps: everything is interpreted
    }
    void TearDown() override
    {
        g_precise_mode = 0;
        dirty_ram_ld_delay_discard();
        RuntimeTest::TearDown();
    }

    // The exception entry of the R3000A: EPC, Cause code, mode stack push.
    void take_exception(u32 pc, u32 code)
    {
        dirty_ram_ld_delay_flush(cpu.gpr);
        u32& sr = cpu.cop0[12];
        cpu.cop0[14] = pc;
        cpu.cop0[13] = (cpu.cop0[13] & ~0x8000007Cu) | (code << 2);
        const u32 vector = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
        sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
        pc_ = vector;
    }

    // Runs from the reset vector of name.rom until done() holds or the
    // budget is spent; raises a vblank every kVblankPeriod instructions.
    template <class Done> void boot(const std::string& rom, u64 budget, Done done)
    {
        memory_init(guest_file(rom).c_str());
        cpu = make_cpu();
        pc_ = 0xBFC00000u;
        const u8* bios = memory_get_bios_rom_ptr();
        for (steps_ = 0; steps_ < budget && !done(); steps_++) {
            if (steps_ % kVblankPeriod == kVblankPeriod - 1)
                psx_irq_raise(0, 0);
            if ((i_stat & i_mask & PSX_IRQ_LINES_MASK) && (cpu.cop0[12] & 0x401u) == 0x401u) {
                interrupts_++;
                take_exception(pc_, 0);
            }
            const u32 phys = pc_ & 0x1FFFFFFFu;
            const u32 insn = phys >= 0x1FC00000u ? le32(bios + (phys - 0x1FC00000u)) : fetch_word(phys);
            if ((insn & 0xFC00003Fu) == 0x0000000Cu) { // SYSCALL
                syscalls_++;
                take_exception(pc_, 8);
                continue;
            }
            u32 next;
            const int r = exec_one_fetched(&cpu, pc_, insn, &next);
            ASSERT_EQ(g_unsupported_seen, 0) << "at 0x" << std::hex << g_unsupported_pc << ": " << g_unsupported_reason;
            pc_ = r ? cpu.pc : next;
        }
        dirty_ram_ld_delay_flush(cpu.gpr);
    }

    u32 pc_ = 0;
    u64 steps_ = 0, interrupts_ = 0, syscalls_ = 0;
};

TEST_F(SampleBiosBoot, WithoutAnExeTheKernelTablesAndTheShellAreSetUp)
{
    boot("sbios_none.rom", 200000, [] { return status(SBIOS_ST_STAGE) == SBIOS_STAGE_NO_EXE; });
    ASSERT_EQ(status(SBIOS_ST_STAGE), SBIOS_STAGE_NO_EXE) << text_ring();
    EXPECT_EQ(status(SBIOS_ST_MAGIC), SBIOS_STATUS_MAGIC);
    EXPECT_EQ(status(SBIOS_ST_SHELL_RUNS), 1u);
    EXPECT_EQ(text_ring(), "sbios: kernel 80000500-80004ba0, shell 80030000\n"
                           "Quorvalin sample BIOS\n"
                           "shell: 4 threads, 16 events\n"
                           "sbios: no boot executable\n");

    // The PCB names TCB 0, the only thread in use; all EvCBs are free.
    const u32 pcb = ram_word(SBIOS_PCB_PTR), tcbs = ram_word(SBIOS_TCB_PTR), evcbs = ram_word(SBIOS_EVCB_PTR);
    EXPECT_EQ(ram_word(SBIOS_PCB_SIZE), 4u);
    EXPECT_EQ(ram_word(pcb), tcbs);
    EXPECT_EQ(ram_word(SBIOS_TCB_BYTES), SBIOS_THREAD_COUNT * SBIOS_TCB_SIZE);
    for (u32 i = 0; i < SBIOS_THREAD_COUNT; i++)
        EXPECT_EQ(ram_word(tcbs + i * SBIOS_TCB_SIZE), i == 0 ? SBIOS_TCB_IN_USE : SBIOS_TCB_FREE) << i;
    EXPECT_EQ(ram_word(SBIOS_EVCB_BYTES), SBIOS_EVENT_COUNT * SBIOS_EVCB_SIZE);
    for (u32 i = 0; i < SBIOS_EVENT_COUNT * SBIOS_EVCB_SIZE; i += 4)
        EXPECT_EQ(ram_word(evcbs + i), 0u) << i;
    // Kernel data lies in low RAM, outside the kernel body and below the status block.
    for (const u32 p : {pcb, tcbs, evcbs}) {
        EXPECT_EQ(p & 0xFFE00000u, 0x80000000u) << std::hex << p;
        EXPECT_GE(p & 0x1FFFFFu, SBIOS_KERNEL_HI);
        EXPECT_LT(p & 0x1FFFFFu, SBIOS_STATUS);
    }

    // The kernel body in RAM is its ROM source, byte for byte.
    const u8* rom = memory_get_bios_rom_ptr();
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + SBIOS_KERNEL_LO, rom + SBIOS_ROM_KERNEL_OFFSET,
                          SBIOS_KERNEL_HI - SBIOS_KERNEL_LO),
              0);
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + SBIOS_SHELL_ENTRY, rom + SBIOS_ROM_SHELL_OFFSET, 0x100), 0);
}

// The low vectors: a LUI/ADDIU pair naming a kernel function, then JR of
// that register and a NOP, in the exact form the runtime recognises.
TEST_F(SampleBiosBoot, LowVectorsAreLuiAddiuJrNopIntoTheKernel)
{
    boot("sbios_none.rom", 200000, [] { return status(SBIOS_ST_STAGE) == SBIOS_STAGE_NO_EXE; });
    struct {
        u32 address, reg;
    } const vectors[] = {{SBIOS_EXC_VECTOR, 26}, {SBIOS_A0_VECTOR, 8}, {SBIOS_B0_VECTOR, 8}, {SBIOS_C0_VECTOR, 8}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.address);
        const u32 w0 = ram_word(v.address), w1 = ram_word(v.address + 4);
        EXPECT_EQ(w0 >> 16, 0x3C00u | v.reg);                  // LUI reg
        EXPECT_EQ(w1 >> 16, 0x2400u | (v.reg << 5) | v.reg);    // ADDIU reg, reg
        EXPECT_EQ(ram_word(v.address + 8), (v.reg << 21) | 8u); // JR reg
        EXPECT_EQ(ram_word(v.address + 12), 0u);
        const u32 target = (w0 << 16) + (u32)(s32)(int16_t)(w1 & 0xFFFF);
        EXPECT_GE(target, 0x80000000u | SBIOS_KERNEL_LO);
        EXPECT_LT(target, 0x80000000u | SBIOS_KERNEL_HI);
    }
}

// The kernel calls at their edges (guest/sample-bios/kernel_calls.c, whose
// checks report in this order); the event results are those the runtime's
// BIOS HLE gives for the same calls.
TEST_F(SampleBiosBoot, KernelCallsAtTheirEdges)
{
    boot("sbios_kernel_calls.rom", 1000000, [] { return ram_word(kGuestResults) == kGuestDone; });
    ASSERT_EQ(ram_word(kGuestResults), kGuestDone) << "the program did not finish\n" << text_ring();
    const std::string text = text_ring();
    EXPECT_EQ(text.substr(text.find("[-42")), "[-42|7|4294967295|beef|BEEF|80010000]\n"
                                              "[   42|42   |00042|-0042|00000abc|12345]\n"
                                              "[Z|str|ab  |  ab|<NULL>|%|q|5|6]\n"
                                              "puts\n"
                                              "A\n"
                                              "sbios: no kernel call A0:00\n"
                                              "sbios: no kernel call B0:7F\n"
                                              "sbios: no kernel call C0:21\n");
    const u32 want[] = {
        // printf's count, puts, putchar, strlen, memset + byte memcpy, word memcpy's result and copy
        38, 5, 0x41, 6, 0x78636178, 1, 0x55555555,
        // open all, one more, close, freed, reopened in the freed slot
        1, 0xFFFFFFFF, 1, 0, 0xF1000005,
        // disabled: not delivered, no wait; enabled; other spec and class; delivered; tested once
        0x1000, 0, 1, 0x2000, 0x2000, 0, 0x4000, 1, 0, 1,
        // disabled, closed: enabling a free event leaves it free
        1, 0x1000, 1, 0,
        // a handler event calls its handler and is not marked ready
        2, 0x2000,
        // threads 1 and 3, none free, TCB 1's status, pc, sp, gp, SR; closed
        0xFF000001, 0xFF000003, 0xFFFFFFFF, 0x4000, 1, 0x801E0000, 0x80012345, 0x404, 0x1000,
        // the callback registry, a line past the last
        1, 1, 0,
        // numbers with no function; a SYSCALL the kernel has no service for
        0, 0, 0, 0x5A5A};
    ASSERT_EQ(ram_word(kGuestResults + 4), std::size(want));
    for (u32 i = 0; i < std::size(want); i++)
        EXPECT_EQ(ram_word(kGuestResults + 8 + 4 * i), want[i]) << "result " << i;
    EXPECT_EQ(status(SBIOS_ST_SYSCALLS), 1u);
}

// Each guest CPU test program, booted by the BIOS as its EXE, computes what
// its hosted build computed.
class SampleBiosBootsCpuProgram : public SampleBiosBoot, public ::testing::WithParamInterface<const char*> {};

TEST_P(SampleBiosBootsCpuProgram, ResultsMatchTheHostedBuild)
{
    const std::string name = GetParam();
    boot("sbios_" + name + ".rom", 3000000, [] { return ram_word(kGuestResults) == kGuestDone; });
    ASSERT_EQ(ram_word(kGuestResults), kGuestDone) << "the program did not finish\n" << text_ring();
    EXPECT_EQ(status(SBIOS_ST_STAGE), SBIOS_STAGE_EXE);
    EXPECT_EQ(status(SBIOS_ST_EXE_PC), 0x80010000u);
    EXPECT_NE(text_ring().find("sbios: booting EXE at 80010000"), std::string::npos) << text_ring();
    const std::vector<u32> want = read_guest_expectations(std::string(QV_GUEST_EXPECT_DIR) + "/" + name + ".txt");
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(ram_word(kGuestResults + 4), want.size());
    for (u32 i = 0; i < want.size(); i++)
        ASSERT_EQ(ram_word(kGuestResults + 8 + 4 * i), want[i]) << "result " << i;
}

INSTANTIATE_TEST_SUITE_P(Guest, SampleBiosBootsCpuProgram,
                         ::testing::Values("arith", "logic", "shifts", "loadstore", "unaligned", "muldiv",
                                           "branches", "exceptions"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The demo: vblank callback and event through the kernel's interrupt
// handler, critical sections and thread switches through its SYSCALL
// handler, output through printf.
TEST_F(SampleBiosBoot, DemoTakesVblanksAndSwitchesThreads)
{
    boot("sample_bios.rom", 2000000, [] { return ram_word(kGuestResults) == kGuestDone; });
    ASSERT_EQ(ram_word(kGuestResults), kGuestDone) << "the demo did not finish\n" << text_ring();
    EXPECT_EQ(text_ring().substr(text_ring().find("demo: start")), kSampleDemoText);
    // vblanks >= 3, TestEvent, WaitEvent, three switches, three rounds,
    // ChangeThread to a thread past the array and to a closed one.
    const std::vector<u32> want = {1, 1, 1, 3, 3, 0, 0};
    ASSERT_EQ(ram_word(kGuestResults + 4), want.size());
    for (u32 i = 0; i < want.size(); i++)
        EXPECT_EQ(ram_word(kGuestResults + 8 + 4 * i), want[i]) << "result " << i;
    // ExitCritical, six switches, EnterCritical; the kernel counted what it took.
    EXPECT_EQ(syscalls_, 8u);
    EXPECT_EQ(status(SBIOS_ST_SYSCALLS), 8u);
    EXPECT_EQ(status(SBIOS_ST_IRQS), interrupts_);
    EXPECT_GE(interrupts_, 4u);
    EXPECT_EQ(ram_word(ram_word(SBIOS_PCB_PTR)), ram_word(SBIOS_TCB_PTR)) << "the main thread is current again";
}

#else
TEST(SampleBios, Boot)
{
    GTEST_SKIP() << "mipsel-linux-gnu-gcc was not found at configure time, so the sample BIOS was not built";
}
#endif

} // namespace
