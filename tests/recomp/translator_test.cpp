// The translator on hand-assembled sequences (sequences.S), each run natively
// as game code and as ROM code and compared with the interpreter: delay slots
// (also one that is a branch target), branch operands, a linking branch that
// ends the shadow of a load of ra, calls to labels inside other functions,
// computed jumps, late loads in the ROM and the low 64 KiB (also from delay
// slots and into the next block, and replaced by the next),
// division by register 0 and the divide's other edges, SYSCALL, RFE and the
// Cause write mask, fall-through chaining, resume points; then
// the generated records of the ROM, the kernel body and shell run from their
// RAM copies, and a changed function that the dirty-RAM dispatcher interprets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/bios_backend.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"
#include "runtime/hash.h"
#include "runtime/memory.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

extern "C" const PsxBiosBackend OpenBIOS_psx_bios_backend;
extern "C" void func_80010000(CPUState* cpu); // seq_delay_target

namespace {

enum : u32 { V0 = 2, V1 = 3, A0 = 4, A1 = 5, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14, T7 = 15, RA = 31 };
constexpr u32 kGame = 0x80010000u;
constexpr u32 kRom = 0xBFC00000u;
constexpr u32 kReturn = 0x80001000u; // each case returns here; never dispatched
constexpr u32 kData = 0x80100000u;   // a1 points here

struct Expect {
    u32 reg;
    u32 game, rom; // the value in game RAM and in the ROM (late loads)
};

struct SeqCase {
    const char* name;
    u32 offset;
    std::vector<Expect> expect;
};

void PrintTo(const SeqCase& c, std::ostream* os) { *os << c.name; }

u32 mult_loop_result()
{
    u32 v = 1;
    for (int i = 0; i < 10; i++)
        v = v * kData + 3;
    return v;
}

const SeqCase kCases[] = {
    {"delay_slot_target", 0x000, {{V0, 0x112, 0x112}}},
    {"branch_operands", 0x100, {{V0, 1, 1}, {V1, 0, 0}}},
    {"call_to_inner_label", 0x200, {{V0, 125, 125}}},
    {"computed_jump", 0x300, {{V0, 257, 257}}},
    {"load_delay", 0x400, {{V0, 0x44332211, 7}, {V1, 0x44332211, 0x44332211}, {T2, 3, 0x44332211},
                           {T4, 0x66552211, 0x66552211}}},
    {"branch_after_load", 0x480, {{V0, 2, 1}}},
    {"syscall", 0x500, {{V0, 9, 9}, {V1, 1, 1}}},
    {"fall_through", 0x600, {{V0, 3, 3}}},
    {"mult_loop", 0x700, {{V0, mult_loop_result(), mult_loop_result()}}},
    {"slot_load", 0x880, {{T2, 0x443322, 7}, {V1, 0x443322, 0x443322}, {V0, 0x44332211, 5}, {A0, 0x88776655, 9}}},
    {"link_wait", 0x900, {{V0, kGame + 0x920, kRom + 0x920}}},
    // A zero divisor leaves the dividend in HI and in LO 1 for a negative one, else all ones.
    {"zero_operands", 0xA80, {{T1, 7, 7}, {T2, 0xFFFFFFFF, 0xFFFFFFFF}, {V0, 0xFFFFFFF9, 0xFFFFFFF9}, {V1, 1, 1},
                              {T3, 0, 0}, {T4, 0xFFFFFFFF, 0xFFFFFFFF}, {T5, 0x44332211, 0x44332211}}},
    {"kseg2", 0xC80, {{V0, 0, 0}, {V1, 0, 0}, {T2, 0x1234, 0x1234}, {T3, 0x1234, 0x1234}, {T4, 0x1234, 0x1234}}},
    // RFE from 0x10 gives 0x14 (KUo/IEo kept); all ones written to Cause leave its bits 8 and 9.
    {"cop0_moves", 0xD00, {{V0, 0x14, 0x14}, {V1, 0x300, 0x300}}},
    // LWL at offset 1 puts the word's low half above: 0x2211 of the first word, 0x6655 of the second.
    {"slot_base", 0xD40, {{T2, 0x66550000, 0x22110000}}},
    {"div_edges", 0xD80, {{V0, 0, 0}, {V1, 0x80000000, 0x80000000}, {T4, 0x1234, 0x1234}, {T5, 0xFFFFFFFF, 0xFFFFFFFF},
                          {T6, 0, 0}, {T7, 0xFFFFFFFF, 0xFFFFFFFF}}},
};

class Translator : public NativeTest {
protected:
    void start(bool rom)
    {
        boot(QV_SEQ_ROM);
        if (!rom) {
            ASSERT_EQ(load_game(QV_SEQ_EXE), kGame);
        }
        const u32 words[2] = {0x44332211u, 0x88776655u};
        std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFFu), words, sizeof words);
        cpu.gpr[A1] = kData;
        cpu.gpr[RA] = kReturn;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.cop0[12] = 0x401u; // interrupts enabled, for EnterCritical to report
    }
    // Copies the kernel body and the shell from the ROM to RAM, as the BIOS does.
    static void copy_ram_code()
    {
        u8* ram = memory_get_ram_ptr();
        std::memcpy(ram + 0x500, memory_get_bios_rom_ptr() + 0x1E4D4, 0x4BA0 - 0x500);
        std::memcpy(ram + 0x30000, memory_get_bios_rom_ptr() + 0xA500, 0x43D44 - 0x30000);
    }
    void call(u32 target) { psx_dispatch_call(&cpu, target, kReturn); }
};

class TranslatorCase : public Translator, public ::testing::WithParamInterface<std::tuple<SeqCase, bool>> {};

TEST_P(TranslatorCase, NativeRunMatchesTheInterpreter)
{
    const SeqCase& c = std::get<0>(GetParam());
    const bool rom = std::get<1>(GetParam());
    const u32 entry = (rom ? kRom : kGame) + c.offset;

    start(rom);
    const u64 interpreted_before = g_dirty_ram_insns_run;
    call(entry);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_before) << "some of the code was interpreted";
    for (const Expect& e : c.expect)
        EXPECT_EQ(cpu.gpr[e.reg], rom ? e.rom : e.game) << "register " << e.reg;
    const RunSnapshot native = snapshot();

    start(rom);
    guest_interpret(cpu, entry, kReturn, 100000, true);
    ASSERT_EQ(cpu.pc, kReturn);
    const RunSnapshot interpreted = snapshot();
    // Uncached ROM code: see the guest program tests.
    expect_same_run(native, interpreted, !rom);
    if (rom) {
        EXPECT_LT(native.cycles, interpreted.cycles);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, TranslatorCase, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SeqCase, bool>>& i) {
                             return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_rom" : "_game");
                         });

// MTC0 in a taken branch's delay slot raises a software interrupt: it is taken
// before the branch's target runs, so the handler returns to the target.
TEST_F(Translator, ASoftwareInterruptRaisedInADelaySlotIsTakenAtTheBranchTarget)
{
    const u32 handler = kGame + 0xB80;
    start(false);
    // The exception vector: LUI k0 / ADDIU k0 / JR k0 / NOP.
    psx_write_word(0x80000080u, 0x3C1A0000u | (handler >> 16));
    psx_write_word(0x80000084u, 0x275A0000u | (handler & 0xFFFFu));
    psx_write_word(0x80000088u, 0x03400008u);
    psx_write_word(0x8000008Cu, 0);
    call(kGame + 0xB00);
    EXPECT_EQ(cpu.gpr[V0], kGame + 0xB1C) << "the EPC the handler saw";
    EXPECT_EQ(cpu.gpr[V1] & 0x8000007Cu, 0u) << "an interrupt, BD clear";
}

TEST_F(Translator, SyscallEnterCriticalLeavesInterruptsOff)
{
    start(false);
    call(kGame + 0x500);
    EXPECT_EQ(cpu.cop0[12] & 1u, 0u);
}

TEST_F(Translator, ResumesAtABlockAndStartsAtTheEntryOtherwise)
{
    // The delay slot at +8 is also a branch target, so a block and a resume point.
    start(false);
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kGame + 8), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[V0], 17u);

    // Only the block's own word, in any segment, resumes there; every other
    // address starts at the entry.
    const struct {
        u32 pc;
        u32 v0;
    } resumes[] = {
        {kGame + 4, 0x112},       // inside the first block: not a resume point
        {kGame + 9, 0x112},       // off a word, next to the block
        {kGame - 8, 0x112},       // below the entry
        {0x00010008u, 17},        // the block through another segment
        {kGame + 0x1000u, 0x112}, // far past the function
    };
    for (const auto& r : resumes) {
        start(false);
        cpu.pc = r.pc;
        func_80010000(&cpu);
        EXPECT_EQ(cpu.pc, kReturn) << std::hex << r.pc;
        EXPECT_EQ(cpu.gpr[V0], r.v0) << std::hex << r.pc;
    }

    start(true);
    call(kRom + 8); // the same point of the ROM code, through its continuation row
    EXPECT_EQ(cpu.gpr[V0], 17u);
}

// A system call that leaves (a thread switch) comes back through the dispatcher
// at the next instruction, which is a resume point of its own.
TEST_F(Translator, ResumesAfterASystemCall)
{
    start(false);
    cpu.gpr[V0] = 0x55;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kGame + 0x508), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[V1], 0x55u) << "the call ran again from the entry";
    EXPECT_EQ(cpu.gpr[V0], 9u);
}

TEST_F(Translator, RecordsDescribeTheRomAndTheGameText)
{
    start(true);
    const std::vector<u8> rom = read_binary_file(QV_SEQ_ROM);
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(psx_bios_match_rom((u32)rom.size(), crc32_compute(rom.data(), rom.size())), &OpenBIOS_psx_bios_backend);
    const PsxBiosImage& image = *OpenBIOS_psx_bios_backend.image;
    EXPECT_EQ(image.rom_word_sum, memory_get_bios_checksum());
    u8 digest[32];
    psx_sha256_compute(rom.data(), rom.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(image.rom_sha256, hex);
    EXPECT_STREQ(image.name, "OPENBIOS");
    EXPECT_EQ(image.shipped, 1u);
    EXPECT_EQ(image.kernel_lo, 0x500u);
    EXPECT_EQ(image.kernel_hi, 0x4BA0u);
    EXPECT_EQ(image.kernel_rom_offset, 0x1E4D4u);
    EXPECT_EQ(image.shell_entry, 0x30000u);
    EXPECT_EQ(g_psx_cps_mode, 1);

    const PsxBiosDispatchRow* rows = OpenBIOS_psx_bios_backend.dispatch_table;
    const u32 n = OpenBIOS_psx_bios_backend.dispatch_table_rows;
    for (u32 i = 1; i < n; i++)
        EXPECT_LT(rows[i - 1].key, rows[i].key);
    EXPECT_EQ(rows[n].key, 0u);
    EXPECT_EQ(rows[n].fn, nullptr);
    // The kernel body: one function at RAM 0x500 of 5 instructions.
    ASSERT_EQ(OpenBIOS_psx_bios_backend.kernel_body_count, 1u);
    EXPECT_EQ(OpenBIOS_psx_bios_backend.kernel_bodies[0].entry, 0x500u);
    EXPECT_EQ(OpenBIOS_psx_bios_backend.kernel_bodies[0].body_start, 0x500u);
    EXPECT_EQ(OpenBIOS_psx_bios_backend.kernel_bodies[0].body_end, 0x514u);

    EXPECT_EQ(k_psx_game_text_lo, 0x10000u);
    EXPECT_TRUE(psx_game_address_in_text(0x00010600u));
    EXPECT_EQ(k_psx_game_text_end, 0x10DC0u); // seq_div_edges ends at 0xDBC, the section pads to 16 bytes
    EXPECT_TRUE(psx_game_address_in_text(k_psx_game_text_end - 4));
    EXPECT_FALSE(psx_game_address_in_text(k_psx_game_text_end));
    EXPECT_TRUE(psx_game_is_function_entry(kGame + 0x284)); // the label called from another function
}

TEST_F(Translator, KernelBodyAndShellRunFromTheirRamCopies)
{
    start(true);
    copy_ram_code();
    call(0x80000500u); // below 64 KiB: the load lands late
    EXPECT_EQ(cpu.gpr[V0], 7u);
    call(0xBFC1E4D4u); // its ROM source address finds the RAM copy's code
    EXPECT_EQ(cpu.gpr[V0], 7u);
    call(0x80030000u); // the shell window: the load lands at once
    EXPECT_EQ(cpu.gpr[V0], 0x44332211u);
}

// The kernel body starts at the kernel's first address: changed there, its
// RAM copy runs interpreted, not as the compiled ROM code.
TEST_F(Translator, ChangedKernelBodyAtTheKernelsFirstAddressIsInterpreted)
{
    start(true);
    copy_ram_code();
    psx_write_word(0x80000500u, 0x24080009u); // li t0, 7 becomes li t0, 9
    const u64 interpreted_before = g_dirty_ram_insns_run;
    call(0x80000500u);
    EXPECT_EQ(cpu.gpr[V0], 9u); // the load is late: v0 takes the LI
    EXPECT_EQ(g_dirty_ram_insns_run - interpreted_before, 5u);
}

TEST_F(Translator, RomTargetWithoutCodeGoesThroughItsStub)
{
    // The stub hands the data word to the unknown-target handling, which
    // follows the J it holds into seq_fall_b.
    start(true);
    const u64 interpreted_before = g_dirty_ram_insns_run;
    call(kRom + 0x780);
    EXPECT_EQ(cpu.gpr[V0], 3u);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_before);
}

CPUState* g_spin_cpu;
void end_spin(void) { g_spin_cpu->gpr[4] = 0; }

// A spin wait's passes are taken in one go between device services (game
// code; the ROM is uncached, so there every pass runs): the run leaves what
// the interpreter's instruction-by-instruction run leaves, to the cycle.
TEST_F(Translator, SpinWaitEndsAtTheSameCycleAsInterpreted)
{
    for (const bool rom : {false, true}) {
        SCOPED_TRACE(rom ? "rom" : "game");
        const u32 entry = (rom ? kRom : kGame) + 0xA00;
        RunSnapshot runs[2];
        for (int interpreted = 0; interpreted < 2; interpreted++) {
            start(rom);
            g_spin_cpu = &cpu;
            cpu.gpr[4] = 1;
            g_fake[3].countdown = 40001; // the timer ends the wait after many services
            g_fake[3].on_fire = end_spin;
            psx_next_service_cycle = 0; // the scheduler's own service points
            if (interpreted) {
                guest_interpret(cpu, entry, kReturn, 200000, true);
                ASSERT_EQ(cpu.pc, kReturn);
            } else {
                call(entry);
            }
            g_fake[3].on_fire = nullptr;
            EXPECT_EQ(cpu.gpr[V0], 5u);
            runs[interpreted] = snapshot();
        }
        expect_same_run(runs[0], runs[1], !rom);
        EXPECT_GT(runs[0].cycles, 40001u);
    }
}

TEST_F(Translator, ChangedFunctionIsInterpretedWhileTheRestStaysNative)
{
    start(false);
    // seq_fall_b: addiu v0, v0, 2 becomes addiu v0, v0, 4.
    psx_write_word(kGame + 0x604, 0x24420004u);
    const u64 interpreted_before = g_dirty_ram_insns_run;
    call(kGame + 0x600);
    EXPECT_EQ(cpu.gpr[V0], 5u);
    // Only seq_fall_b ran interpreted: its ADDIU, JR and delay slot.
    EXPECT_EQ(g_dirty_ram_insns_run - interpreted_before, 3u);
}

} // namespace
