// Random guest functions (gen_random_functions.py, a fixed seed) translated as
// game code, each run natively and interpreted from the same start state: the
// registers, HI/LO, RAM, the scratchpad and the cycle count must agree. The
// interpreter is the expectation here; its timing has tests of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"
#include "runtime/memory.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

#include QV_RANDOM_HEADER

namespace {

// Load address that start() demands of the EXE; an image that loads but has another entry fails
// there before anything runs.
constexpr u32 kGame = 0x80010000u;
constexpr u32 kReturn = 0x80001000u; // never dispatched: the runs stop here
constexpr u32 kBuffer = 0x80100000u;
constexpr u32 kScratchpad = 0x1F800000u;
constexpr u32 kWatchedPage = 0x80079D00u;
constexpr size_t kScratchpadSize = 1024;

// Each function gets two runs, and start() must give both the same state, so anything a run can
// change has to be set again there.
class RandomFunctions : public NativeTest {
protected:
    void start(const RandomFunction& f)
    {
        // Booting comes first because it replaces the whole CPU record and resets guest time;
        // registers set before it would be lost.
        boot(QV_SEQ_ROM);
        ASSERT_EQ(load_game(QV_RANDOM_EXE), kGame);
        // The mask turns the guest address into a RAM offset: 0x80100000 & 0x1FFFFF = 0x100000.
        // The scratchpad gets the same bytes.
        std::memcpy(memory_get_ram_ptr() + (kBuffer & 0x1FFFFFu), kRandomBuffer, sizeof kRandomBuffer);
        std::memcpy(memory_get_scratchpad_ptr(), kRandomBuffer, sizeof kRandomBuffer);
        for (size_t i = 0; i < std::size(kRandomPool); i++)
            cpu.gpr[kRandomPool[i]] = f.pool[i];
        cpu.gpr[kRandomBufferReg] = kBuffer;
        cpu.gpr[kRandomScratchReg] = kScratchpad;
        cpu.gpr[kRandomWatchedReg] = kWatchedPage;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kReturn;
        cpu.hi = f.hi;
        cpu.lo = f.lo;
        // OR keeps the other status bits that the boot left; 0x40000000 is bit 30, the enable for
        // coprocessor 2.
        cpu.cop0[12] |= 0x40000000u; // the GTE usable, interrupts off
        memory_set_sr_ptr(&cpu.cop0[12]); // so that the bus sees the cache isolated
    }
    void TearDown() override
    {
        // The bus was given a pointer into this fixture's cpu, so it is cleared before the fixture
        // goes away.
        memory_set_sr_ptr(nullptr);
        NativeTest::TearDown();
    }
};

// Returns a copy, since the next start() overwrites the live scratchpad.
std::vector<u8> scratchpad()
{
    const u8* p = memory_get_scratchpad_ptr();
    return {p, p + kScratchpadSize};
}

// The first way two runs differ, or "".
std::string first_difference(const RunSnapshot& native, const std::vector<u8>& native_scratch,
                             const RunSnapshot& interpreted, const std::vector<u8>& interpreted_scratch)
{
    std::ostringstream s;
    s << std::hex;
    // Register 0 is hardwired to zero on MIPS, so the comparison starts at 1.
    for (int r = 1; r < 32; r++) {
        if (native.cpu.gpr[r] != interpreted.cpu.gpr[r]) {
            s << "register " << std::dec << r << std::hex << ": native 0x" << native.cpu.gpr[r] << ", interpreted 0x"
              << interpreted.cpu.gpr[r];
            return s.str();
        }
    }
    if (native.cpu.hi != interpreted.cpu.hi || native.cpu.lo != interpreted.cpu.lo) {
        s << "HI/LO: native 0x" << native.cpu.hi << "/0x" << native.cpu.lo << ", interpreted 0x" << interpreted.cpu.hi
          << "/0x" << interpreted.cpu.lo;
        return s.str();
    }
    for (size_t i = 0; i < native.ram.size(); i++) {
        if (native.ram[i] != interpreted.ram[i]) {
            // The casts make the stream print a number; a u8 would come out as a character.
            s << "RAM at 0x" << i << ": native 0x" << (u32)native.ram[i] << ", interpreted 0x"
              << (u32)interpreted.ram[i];
            return s.str();
        }
    }
    for (size_t i = 0; i < native_scratch.size(); i++) {
        if (native_scratch[i] != interpreted_scratch[i]) {
            s << "scratchpad at 0x" << i << ": native 0x" << (u32)native_scratch[i] << ", interpreted 0x"
              << (u32)interpreted_scratch[i];
            return s.str();
        }
    }
    // Cycles come last, so a timing difference is reported only when registers, HI/LO, RAM and
    // scratchpad all agree.
    if (native.cycles != interpreted.cycles) {
        s << std::dec << "cycles: native " << native.cycles << ", interpreted " << interpreted.cycles;
        return s.str();
    }
    return "";
}

TEST_F(RandomFunctions, NativeRunsMatchTheInterpreter)
{
    int failed = 0;
    for (size_t n = 0; n < std::size(kRandomFunctions); n++) {
        const RandomFunction& f = kRandomFunctions[n];
        start(f);
        ASSERT_TRUE(psx_game_is_function_entry(f.entry)) << "function " << n << ": no entry at 0x" << std::hex << f.entry;
        // This counter grows with interpreted instructions, so an unchanged value after the call
        // shows that the run stayed native.
        const u64 interpreted_before = g_dirty_ram_insns_run;
        psx_dispatch_call(&cpu, f.entry, kReturn);
        ASSERT_EQ(g_dirty_ram_insns_run, interpreted_before) << "function " << n << ": some of it was interpreted";
        // Both copies must be taken before the second start(), which reloads the memory they come
        // from.
        const RunSnapshot native = snapshot();
        const std::vector<u8> native_scratch = scratchpad();

        start(f);
        // The run is bounded at 100000; one that has not reached kReturn by then fails the pc
        // check below.
        guest_interpret(cpu, f.entry, kReturn, 100000, true);
        ASSERT_EQ(g_unsupported_seen, 0) << "function " << n << " at 0x" << std::hex << g_unsupported_pc;
        ASSERT_EQ(cpu.pc, kReturn) << "function " << n << ": the interpreted run did not return";
        const RunSnapshot interpreted = snapshot();
        const std::string d = first_difference(native, native_scratch, interpreted, scratchpad());
        // failed goes up only for a non-empty difference, as && skips the increment otherwise. The
        // first 10 are printed; an 11th is still counted and shows in the total below.
        if (!d.empty() && ++failed <= 10)
            ADD_FAILURE() << "function " << n << " (rnd_" << n << " at 0x" << std::hex << f.entry << "): " << d;
    }
    EXPECT_EQ(failed, 0) << "functions that differ, of " << std::size(kRandomFunctions);
}

} // namespace
