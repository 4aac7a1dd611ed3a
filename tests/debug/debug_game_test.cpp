// The debug server of the built program booting the sample headless, driven
// over the test's loopback client as a developer's script drives it: guest
// registers and memory, the frame history, pad input and quit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guest/sample-bios/sample_bios.h"
#include "runtime/psx_runtime.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_reads.h"
#include "tests/guest/sample_demo.h"
#include "tests/host/game_process.h"

namespace {

// The demo EXE's text, from its PS-X EXE header: [load address, + text size).
std::pair<u32, u32> demo_text_range()
{
    std::ifstream in(QV_SAMPLE_EXE, std::ios::binary);
    std::vector<u8> header(2048);
    in.read((char*)header.data(), (std::streamsize)header.size());
    return {word_at(header, 0x18) & 0x1FFFFFFFu, (word_at(header, 0x18) + word_at(header, 0x1C)) & 0x1FFFFFFFu};
}

TEST(DebugGame, AClientReadsAndDrivesTheSample)
{
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path());
    ASSERT_GT(port, 0) << game.text;

    // The demo's printed lines, read from guest RAM.
    std::string printed;
    ASSERT_TRUE(wait_for([&] { return (printed = text_ring(port)).find("demo: done\n") != std::string::npos; }, 30000))
        << printed;
    ASSERT_NE(printed.find("demo: start"), std::string::npos) << printed;
    EXPECT_EQ(printed.substr(printed.find("demo: start")), kSampleDemoText);

    // Registers: all 32, and a pc in the kernel or the demo's own code.
    const std::string regs = request_raw(port, "{\"cmd\":\"get_registers\",\"id\":2}\n");
    ASSERT_EQ(regs.rfind("{\"id\":2,\"ok\":true,\"frame\":", 0), 0u) << regs;
    const std::string gpr = regs.substr(regs.find("\"gpr\":["), regs.find(']') - regs.find("\"gpr\":["));
    EXPECT_EQ(count_of(gpr, "\"0x"), 32u) << regs;
    const u32 pc = (u32)std::strtoul(value_of(regs, "pc").c_str() + 1, nullptr, 16) & 0x1FFFFFFFu; // past the quote
    const auto [exe_lo, exe_hi] = demo_text_range();
    EXPECT_TRUE((pc >= SBIOS_KERNEL_LO && pc < SBIOS_KERNEL_HI) || (pc >= exe_lo && pc < exe_hi)) << regs;

    // A byte stored through the guest bus reads back.
    for (const char* byte : {"a5", "5a"}) {
        EXPECT_EQ(request_raw(port, std::string("{\"cmd\":\"write_ram\",\"addr\":\"0x80100000\",\"val\":\"") + byte +
                                        "\"}\n"),
                  "{\"id\":0,\"ok\":true}\n");
        EXPECT_EQ(value_of(request_raw(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80100000\"}\n"), "hex"),
                  std::string("\"") + byte + "\"");
    }

    // The history grows while the game runs.
    const u64 count = number_of(request_raw(port, "{\"cmd\":\"history\"}\n"), "count");
    EXPECT_GT(count, 0u);
    EXPECT_TRUE(wait_for([&] { return number_of(request_raw(port, "{\"cmd\":\"history\"}\n"), "count") > count + 2; }));

    // A word held until cleared shows in pad_status as the override and as pad 0's buttons.
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"set_input\",\"buttons\":\"0xBFFF\"}\n"), "{\"id\":0,\"ok\":true}\n");
    std::string status;
    EXPECT_TRUE(wait_for([&] {
        status = request_raw(port, "{\"cmd\":\"pad_status\"}\n");
        return value_of(status, "pad") == "\"0xBFFF\"";
    })) << status;
    EXPECT_EQ(value_of(status, "override"), "49151") << status;
    request_raw(port, "{\"cmd\":\"clear_input\"}\n");
    EXPECT_TRUE(wait_for([&] { return value_of(request_raw(port, "{\"cmd\":\"pad_status\"}\n"), "pad") == "\"0xFFFF\""; }));

    // press for 3 frames: exactly three consecutive frames of the history hold it as pad 0's word.
    const u64 before = number_of(request_raw(port, "{\"cmd\":\"frame\"}\n"), "frame");
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"press\",\"buttons\":\"0xBFFF\",\"frames\":3}\n"), "{\"id\":0,\"ok\":true}\n");
    const u64 pressed_at = number_of(request_raw(port, "{\"cmd\":\"frame\"}\n"), "frame");
    EXPECT_TRUE(wait_for(
        [&] { return number_of(request_raw(port, "{\"cmd\":\"history\"}\n"), "count") > pressed_at + 6; }));
    std::vector<u64> held;
    for (u64 start = before; start <= pressed_at + 5; start += 200) {
        const std::string range = request_raw(port, "{\"cmd\":\"frame_range\",\"start\":" + std::to_string(start) +
                                                        ",\"end\":" + std::to_string(start + 199) + "}\n");
        for (size_t at = range.find("\"pad\":\"0xBFFF\""); at != std::string::npos;
             at = range.find("\"pad\":\"0xBFFF\"", at + 1))
            held.push_back(number_of(range.substr(range.rfind("{\"frame\":", at)), "frame"));
    }
    ASSERT_EQ(held.size(), 3u) << "frames holding 0xBFFF after frame " << before;
    EXPECT_EQ(held[1], held[0] + 1);
    EXPECT_EQ(held[2], held[0] + 2);

    // quit: the ok reply, then the process ends with 0.
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    game.read_until("(the output ends)");
    int status_code = 0;
    ASSERT_EQ(waitpid(game.pid, &status_code, 0), game.pid);
    game.pid = 0;
    ASSERT_TRUE(WIFEXITED(status_code)) << game.text;
    EXPECT_EQ(WEXITSTATUS(status_code), 0) << game.text;
}

// Ends the program with quit: true when it answered and exited with 0.
bool quit_with_0(GameProcess& game, int port)
{
    const std::string reply = request_raw(port, "{\"cmd\":\"quit\",\"id\":9}\n");
    game.read_until("(the output ends)");
    int status = 0;
    const bool ended = waitpid(game.pid, &status, 0) == game.pid;
    game.pid = 0;
    return reply == "{\"id\":9,\"ok\":true}\n" && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// PSX_FN_FILTER over the demo's text: the function trace lists the demo's
// own functions as the game runs them.
TEST(DebugGame, TheFunctionTraceListsTheSampleFunctionsInItsFilter)
{
    ScratchDir dir;
    GameProcess game;
    const auto [lo, hi] = demo_text_range();
    char filter[64];
    std::snprintf(filter, sizeof filter, "PSX_FN_FILTER=0x%08X-0x%08X", 0x80000000u | lo, 0x80000000u | hi);
    const int port = start_headless_game(game, dir.path(), {filter});
    ASSERT_GT(port, 0) << game.text;
    std::string tail;
    ASSERT_TRUE(wait_for([&] {
        tail = request_raw(port, "{\"cmd\":\"fn_entry_tail\",\"count\":32}\n");
        return number_of(tail, "emitted") >= 4;
    })) << tail;
    size_t listed = 0;
    for (size_t at = tail.find("\"func\":\""); at != std::string::npos; at = tail.find("\"func\":\"", at + 1)) {
        const u32 func = (u32)std::strtoul(tail.c_str() + at + 10, nullptr, 16);
        EXPECT_TRUE(func >= (0x80000000u | lo) && func < (0x80000000u | hi)) << std::hex << func;
        listed++;
    }
    EXPECT_EQ(listed, number_of(tail, "emitted"));
    EXPECT_EQ(value_of(request_raw(port, "{\"cmd\":\"fn_stats\"}\n"), "active"), "1");
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

// PSX_FNTRACE_ARM naming the A0 vector as the demo's calls dispatch it: the
// dispatch trace lists those calls, the demo's own (return address in its
// text) among them.
TEST(DebugGame, TheDispatchTraceListsTheDemoCallsThroughTheA0Vector)
{
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path(), {"PSX_FNTRACE_ARM=0xA0"});
    ASSERT_GT(port, 0) << game.text;
    ASSERT_TRUE(wait_for([&] { return text_ring(port).find("demo: done\n") != std::string::npos; }, 30000));
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"fntrace_armed\"}\n"),
              "{\"id\":0,\"ok\":true,\"count\":1,\"targets\":[\"0x000000A0\"]}\n");
    const std::string dump = request_raw(port, "{\"cmd\":\"fntrace_dump\",\"count\":64}\n");
    const u64 emitted = number_of(dump, "emitted");
    EXPECT_EQ(count_of(dump, "\"target\":\"0x000000A0\""), emitted) << dump;
    const auto [lo, hi] = demo_text_range();
    u64 from_demo = 0;
    for (size_t at = dump.find("\"ra\":\""); at != std::string::npos; at = dump.find("\"ra\":\"", at + 1)) {
        const u32 ra = (u32)std::strtoul(dump.c_str() + at + 8, nullptr, 16) & 0x1FFFFFFFu;
        from_demo += ra >= lo && ra < hi;
    }
    EXPECT_GE(from_demo, 10u) << dump; // the demo prints ten lines
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

// PSX_DEVTRACE: the device trace lists each vblank once, a frame after the last.
TEST(DebugGame, TheDeviceTraceListsVblanksAFrameApart)
{
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path(), {"PSX_DEVTRACE=1"});
    ASSERT_GT(port, 0) << game.text;
    EXPECT_TRUE(game.read_until("quorvalin: device-event trace ARMED\n")) << game.text;
    std::string dump;
    ASSERT_TRUE(wait_for([&] {
        dump = request_raw(port, "{\"cmd\":\"devtrace_dump\",\"src\":0,\"count\":64}\n");
        return number_of(dump, "emitted") >= 8;
    })) << dump;
    std::vector<u64> frames, cycles;
    for (size_t at = dump.find("{\"seq\":"); at != std::string::npos; at = dump.find("{\"seq\":", at + 1)) {
        const std::string entry = dump.substr(at, dump.find('}', at) - at + 1);
        EXPECT_EQ(value_of(entry, "src"), "\"vblank\"") << entry;
        frames.push_back(number_of(entry, "frame"));
        cycles.push_back(number_of(entry, "cycle"));
    }
    ASSERT_GE(frames.size(), 8u);
    // A frame: about a 60th of the 33.8688 MHz CPU clock.
    for (size_t i = 1; i < frames.size(); i++) {
        EXPECT_EQ(frames[i], frames[i - 1] + 1) << i;
        EXPECT_NEAR((double)(cycles[i] - cycles[i - 1]), 33868800.0 / 60, 6000.0) << i;
    }
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

// A stack guard of 1 KiB trips at the first function the boot enters, the
// reset vector: the FATAL line, yet the halted run answers and quit ends it.
TEST(DebugGame, AnEarlyStackGuardTripHaltsWithTheServerAnswering)
{
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path(), {"PSX_STACK_GUARD_KB=1"});
    ASSERT_GT(port, 0) << game.text;
    const std::string reason = "PSX_STACK_GUARD_KB early trip \u2014 capture the leak structure (see native_stack "
                               "run-length cycle + ce_profile + xprobe)";
    ASSERT_TRUE(game.read_until("FATAL: " + reason + " \u2014 emulation halted; TCP debug server stays live on port " +
                                std::to_string(port)))
        << game.text;
    const std::string regs = request_raw(port, "{\"cmd\":\"get_registers\",\"id\":2}\n");
    EXPECT_EQ(regs.rfind("{\"id\":2,\"ok\":true,", 0), 0u) << regs;
    EXPECT_EQ(value_of(request_raw(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":4}\n"), "len"), "4");
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
    std::ifstream in(dir.path() / "psx_last_run_report.json");
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_NE(report.str().find("  \"reason\": \"" + reason + "\",\n"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find("  \"recursion_func\": \"0xBFC00000\",\n"), std::string::npos);
    EXPECT_EQ(count_of(game.text, "FATAL: "), 1u) << game.text;
}

} // namespace
