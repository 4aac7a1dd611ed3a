// Shared set-up for runtime tests: a clean guest clock, a fresh CPU record and
// recording fake devices in place of the real ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/cycles.h"
#include "runtime/psx_runtime.h"
#include "tests/common/scratch_dir.h"

// A fake device: an optional event countdown (re-armed with its period when it
// fires) and a log of every advance it was given.
struct FakeDevice {
    u32 countdown = 0xFFFFFFFFu; // 0xFFFFFFFF: no event pending
    u32 period = 0;              // 0: one-shot
    u32 irq_bit = 0;             // the interrupt line it would raise
    std::vector<u32> advances;
    std::vector<u64> fired_at;   // psx_cycle_count when the event fired
    void (*on_fire)(void) = nullptr; // called when the event fires
};

extern FakeDevice g_fake[PSX_SCHED_DEVICE_COUNT];
extern int g_fake_service_calls;

// Installs the fakes (all idle) and resets guest time and the switches.
void fake_devices_install();
void guest_time_reset();
CPUState make_cpu();
// The linked generated BIOS backend ("OPENBIOS") active, with dispatch, code
// validity and game start as at boot and the next device service far away;
// 0 when the backend could not be activated.
int bios_boot();
// The same with the fake generated set of tests/fakegen reset first.
int fake_bios_boot();
// The launcher's start-up over a ROM whose only code is a reset vector that
// jumps to 0x80010000 (compiled, in the fake generated set): 1 when the
// backend took the ROM.
int boot_reset_vector_rom();

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    CPUState cpu{};
};

// For the dispatchers: the fake BIOS backend active, interrupts reset, game
// text from 0x10000, the overlay floor at 0x98000, SR 0 and a stack set.
void dirty_runtime_boot(CPUState* cpu);
class DirtyRuntimeTest : public RuntimeTest {
protected:
    void SetUp() override;
};

// A BIOS thread control block in use: registers seed + r, HI/LO seed + 0x100
// and + 0x200, resuming at resume with SR sr.
void write_tcb(u32 tcb, u32 resume, u32 seed, u32 sr);
// Writes instruction words into RAM at a guest address, without marking anything dirty.
void guest_code(u32 address, std::initializer_list<u32> words);
// True when python3's json.tool accepts the text.
bool json_parses(const std::string& text);
// What a report writer (buffer, size; the length written) puts into a 64 KiB buffer.
std::string report_text(int (*writer)(char* buf, int size));
inline bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Runs body in a fresh process (for state that lasts a process, such as a
// cached switch); it fails when any expectation there failed. The scratch
// folders the fresh run makes go with this process's.
template <class Body> void expect_in_own_process(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Guest programs (guest/): the results area their start-up code fills (word
// 0 becomes kGuestDone, word 1 counts the words from word 2 on), the files
// the guest build wrote, and the results recorded from their hosted builds
// (one hexadecimal word per line, '#' comments).
constexpr u32 kGuestResults = 0x801F0000u;
constexpr u32 kGuestDone = 0x600DF00Du;
std::vector<u8> read_binary_file(const std::string& path);
std::vector<u32> read_guest_expectations(const std::string& path);
