// The whole machine through the real start-up and host frame, in this
// process: the sample (its BIOS booting its disc) run by the program's main
// with a plan for each host frame, the record two runs are compared by, and
// the fixture that lays out the game, the BIOS and the memory-card folder.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/psx_runtime.h"
#include "tests/config/config_fixture.h"

// RAM, the 131 registers a container holds, and the digests that say which part differs.
struct Record {
    std::vector<u8> ram;
    std::array<u32, 131> regs{};
    std::vector<std::pair<std::string, u32>> digests;
    u64 cycle = 0;
};
Record take_record();
// RAM, registers and every digest equal; a mismatch names the parts.
void expect_same_machine(const Record& got, const Record& want, const char* what);

// Keeps the libraries a window on the offscreen driver loads (their
// allocations live to exit); call at the first vblank of a windowed run.
void pin_window_libraries(void);
// A key pressed and released, queued for the next event pump.
void push_key(SDL_Keycode key, Uint16 mod = KMOD_NONE);

// What each host frame does, per run.
enum class Plan { NeverSaved, SaveAndLoad, Menu };
struct Scenario {
    Plan plan = Plan::NeverSaved;
    int vblank = 0, a = 0, loaded_at = 0;
    Record at_a_plus_n, after_load;
    bool done = false;
    // Set: the whole of each host frame in place of the plan's; it calls
    // g_host_frame itself and ends the run.
    void (*own_frame)(void) = nullptr;
};
extern Scenario g_run;
// The program's own host frame.
extern void (*g_host_frame)(void);

class WholeMachine : public testing::Test {
public:
    ScratchDir dir;
    std::string game, cards;
    void SetUp() override;
    void TearDown() override;
    // One run of the program's main; its output.
    std::string run(Plan plan, std::vector<std::string> extra = {"--headless"}, void (*own_frame)(void) = nullptr);
    std::string slot_file(const char* ext);

private:
    std::filesystem::path old_cwd;
};

// A run that never saves, in a child of its own (a second start-up in one
// process is a rematch, which boots differently), handing its record over
// the file at path; its vblank of the demo's start goes to *out.
Record never_saved_record(WholeMachine& t, const std::string& path, std::string* out,
                          std::vector<std::string> extra = {"--headless"}, void (*own_frame)(void) = nullptr);
