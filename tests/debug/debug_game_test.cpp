// The debug server of the built program booting the sample headless, driven
// over the test's loopback client as a developer's script drives it: guest
// registers and memory, the frame history, pad input and quit.

#include <gtest/gtest.h>
#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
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
#include "tests/runtime/runtime_fixture.h"

namespace {

// A PNG of the picture commands: width, height and the rows inflated by zlib.
std::vector<u8> png_pixels(const std::filesystem::path& file, u32* w, u32* h)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 57)
        return {};
    auto be32 = [&](size_t o) { return u32(f[o]) << 24 | u32(f[o + 1]) << 16 | u32(f[o + 2]) << 8 | f[o + 3]; };
    *w = be32(16);
    *h = be32(20);
    std::vector<u8> raw(size_t(*h) * (*w * 3 + 1));
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, &f[41], be32(33)) != Z_OK || n != raw.size())
        return {};
    std::vector<u8> rgb;
    for (u32 y = 0; y < *h; y++)
        rgb.insert(rgb.end(), raw.begin() + y * (*w * 3 + 1) + 1, raw.begin() + (y + 1) * (*w * 3 + 1));
    return rgb;
}

// The demo EXE's text, from its PS-X EXE header: [load address, + text size).
std::pair<u32, u32> demo_text_range()
{
    std::ifstream in(QV_SAMPLE_EXE, std::ios::binary);
    std::vector<u8> header(2048);
    in.read((char*)header.data(), (std::streamsize)header.size());
    return {word_at(header, 0x18) & 0x1FFFFFFFu, (word_at(header, 0x18) + word_at(header, 0x1C)) & 0x1FFFFFFFu};
}

// The program headless on the sample until the demo has printed its last
// line (read from guest RAM into printed); the port, 0 when it never listened
// or the demo never got there.
int start_sample_until_done(GameProcess& game, const ScratchDir& dir, std::string& printed)
{
    const int port = start_headless_game(game, dir.path());
    if (port <= 0)
        return 0;
    const bool done =
        wait_for([&] { return (printed = text_ring(port)).find("demo: done\n") != std::string::npos; }, 30000);
    return done ? port : 0;
}

TEST(DebugGame, AClientReadsAndDrivesTheSample)
{
    ScratchDir dir;
    GameProcess game;
    std::string printed;
    const int port = start_sample_until_done(game, dir, printed);
    ASSERT_GT(port, 0) << game.text << printed;

    // The demo's printed lines.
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

// The bytes of a file, gunzipped when its name ends in ".gz"; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& file)
{
    std::string bytes;
    if (file.extension() != ".gz") {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in)
        return bytes;
    char buf[65536];
    for (int n; (n = gzread(in, buf, sizeof buf)) > 0;)
        bytes.append(buf, (size_t)n);
    gzclose(in);
    return bytes;
}

u64 monotonic_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec;
}

// A 5-bit channel on the raw screen: its bits with the top three repeated below them.
u8 channel8(u32 c)
{
    c &= 31;
    return (u8)(c * 8 + c / 4);
}

// The reply of request(f) for a frame f that the frame rings still hold when
// the request is served (the display ring keeps 64). The game runs thousands
// of frames a second headless, and more than 64 may pass while a request goes
// out under load: f leads the last "frame" reply by half the lag seen between
// two replies, less half the display ring.
std::string at_recent_frame(int port, const std::function<std::string(u64)>& request)
{
    const auto frame_now = [&] { return (s64)number_of(request_raw(port, "{\"cmd\":\"frame\"}\n"), "frame"); };
    std::string reply;
    s64 lead = -1;
    wait_for([&] {
        const s64 before = frame_now();
        reply = request((u64)std::max<s64>(before + lead, 0));
        if (reply.find("\"ok\":true") != std::string::npos)
            return true;
        lead = std::max<s64>((frame_now() - before) / 2 - 32, -1);
        return false;
    });
    return reply;
}

// The sample's picture: the boot intro, drawn once before the demo starts and
// never again, so every frame after "demo: done" shows the same 320 x 240.
// screenshot_file writes the golden's bytes; VRAM at the display origin holds
// its 15-bit colours; the display ring's copy of a recent frame is the same
// picture with the low three bits of each channel clear. The sampler has
// counted the static code the sample runs in, and the latency ring its frames.
TEST(DebugGame, PicturesAndProfilesOfTheSample)
{
    ScratchDir dir;
    GameProcess game;
    std::string printed;
    const int port = start_sample_until_done(game, dir, printed);
    ASSERT_GT(port, 0) << game.text << printed;
    const u64 done_s = monotonic_s();

    const std::string shot = request_raw(port, "{\"cmd\":\"screenshot_file\",\"path\":\"shot.png\"}\n");
    ASSERT_EQ(shot, "{\"id\":0,\"ok\":true,\"path\":\"shot.png\",\"width\":320,\"height\":240}\n");
    const std::string written = file_bytes(dir.path() / "shot.png");
    if (std::getenv("QV_UPDATE_GOLDENS") && std::string(std::getenv("QV_UPDATE_GOLDENS")) == "1") {
        gzFile out = gzopen(QV_SAMPLE_GOLDEN, "wb9");
        ASSERT_TRUE(out);
        gzwrite(out, written.data(), (unsigned)written.size());
        gzclose(out);
    }
    const std::string golden = file_bytes(QV_SAMPLE_GOLDEN);
    ASSERT_FALSE(golden.empty()) << QV_SAMPLE_GOLDEN;
    EXPECT_TRUE(written == golden) << "shot.png differs from " << QV_SAMPLE_GOLDEN;
    u32 w = 0, h = 0;
    const std::filesystem::path golden_png = dir.path() / "golden.png";
    std::ofstream(golden_png, std::ios::binary) << golden;
    const std::vector<u8> want = png_pixels(golden_png, &w, &h);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    ASSERT_EQ(want.size(), size_t(w) * h * 3);

    // The display origin from the frame history, and VRAM there in 128 x 128 pieces.
    const std::string record = at_recent_frame(port, [&](u64 f) {
        return request_raw(port, "{\"cmd\":\"get_frame\",\"frame\":" + std::to_string(f) + "}\n");
    });
    ASSERT_NE(record.find("\"display\":{"), std::string::npos) << record;
    const std::string display = record.substr(record.find("\"display\":{") + 10);
    const u32 ox = (u32)number_of(display, "x"), oy = (u32)number_of(display, "y");
    EXPECT_EQ(number_of(display, "w"), w) << record;
    EXPECT_EQ(number_of(display, "h"), h) << record;
    size_t vram_differ = 0;
    for (u32 y0 = 0; y0 < h; y0 += 128)
        for (u32 x0 = 0; x0 < w; x0 += 128) {
            const u32 pw = std::min(128u, w - x0), ph = std::min(128u, h - y0);
            const std::string peek = request_raw(
                port, "{\"cmd\":\"vram_peek\",\"x\":" + std::to_string(ox + x0) + ",\"y\":" + std::to_string(oy + y0) +
                          ",\"w\":" + std::to_string(pw) + ",\"h\":" + std::to_string(ph) + "}\n");
            const std::string hex = value_of(peek, "hex");
            ASSERT_EQ(hex.size(), size_t(pw) * ph * 4 + 2) << peek.substr(0, 200);
            for (u32 i = 0; i < pw * ph; i++) {
                const u32 p = (u32)std::strtoul(hex.substr(1 + 4 * i, 4).c_str(), nullptr, 16);
                const u8* g = &want[((y0 + i / pw) * w + x0 + i % pw) * 3];
                vram_differ += g[0] != channel8(p) || g[1] != channel8(p >> 5) || g[2] != channel8(p >> 10);
            }
        }
    EXPECT_EQ(vram_differ, 0u) << "pixels of VRAM at (" << ox << "," << oy << ") unlike the golden";

    // The display ring's copy of a frame the ring still holds.
    const std::string ring = at_recent_frame(port, [&](u64 f) {
        return request_raw(port, "{\"cmd\":\"display_ring_get\",\"frame\":" + std::to_string(f) +
                                     ",\"path\":\"ring.png\"}\n");
    });
    ASSERT_EQ(value_of(ring, "path"), "\"ring.png\"") << ring;
    u32 rw = 0, rh = 0;
    const std::vector<u8> got = png_pixels(dir.path() / "ring.png", &rw, &rh);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    ASSERT_EQ(got.size(), want.size());
    size_t ring_differ = 0, lit = 0;
    for (size_t i = 0; i < got.size(); i++) {
        ring_differ += got[i] != (want[i] & 0xF8);
        lit += want[i] != 0;
    }
    EXPECT_EQ(ring_differ, 0u);
    EXPECT_GT(lit, w * h) << "the golden is not a mostly black picture";

    // The sampler over the last complete second (CLOCK_MONOTONIC, the test's
    // clock too), once that second began after the demo ended: at most one
    // sample a millisecond, and the idling sample in its static code.
    std::string phase;
    ASSERT_TRUE(wait_for([&] {
        const u64 before = monotonic_s();
        phase = request_raw(port, "{\"cmd\":\"phase_profile\",\"window\":1}\n");
        return before >= done_s + 2 && monotonic_s() == before;
    })) << phase;
    EXPECT_GT(number_of(phase, "samples"), 0u) << phase;
    EXPECT_EQ(value_of(phase, "window_s"), "1") << phase;
    EXPECT_LE(number_of(phase, "samples"), 1000u) << phase;
    EXPECT_GT(number_of(phase, "static_samples"), 0u) << phase;
    EXPECT_GT(std::strtod(value_of(phase, "static_share").c_str(), nullptr), 0.0) << phase;
    const std::string latency = request_raw(port, "{\"cmd\":\"latency\"}\n");
    EXPECT_GT(number_of(latency, "frames"), 0u) << latency;
    EXPECT_GT(number_of(latency.substr(latency.find("\"frame_period\"")), "n"), 0u) << latency;
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"screenshot_file\",\"path\":\"../up.png\"}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"cannot open file\"}\n");
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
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

    // The halt's freeze dump: class fatal, no stack walks, every ring.
    std::vector<std::filesystem::path> dumps;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0)
            dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = dumps[0].filename().string();
    EXPECT_EQ(name.substr(name.size() - 7), "_0.json") << name;
    std::ifstream dump_in(dumps[0]);
    std::stringstream dump;
    dump << dump_in.rdbuf();
    EXPECT_TRUE(json_parses(dump.str()));
    EXPECT_NE(dump.str().find("\"wedge_kind\":4,\n  \"wedge_kind_name\":\"fatal\""), std::string::npos);
    EXPECT_NE(dump.str().find("\"main_stack\":[],\n  \"main_stack_samples\":[]"), std::string::npos);
    // The trip comes at the first guest call, before anything is traced.
    for (const char* ring : {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace", "restore_trace",
                             "fn_entry", "dirty_block"})
        EXPECT_NE(dump.str().find("\n  \"" + std::string(ring) + "\":[]"), std::string::npos) << ring;
}

// The heartbeat file follows the running sample, and freeze_check answers.
TEST(DebugGame, TheFreezeHeartbeatFollowsTheSample)
{
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path());
    ASSERT_GT(port, 0) << game.text;
    const auto frame_count = [&]() -> long long {
        std::ifstream in(dir.path() / "psx_freeze_heartbeat.json");
        std::stringstream text;
        text << in.rdbuf();
        const size_t at = text.str().find("\"frame_count\":");
        return at == std::string::npos || !json_parses(text.str()) ? -1 : std::atoll(text.str().c_str() + at + 14);
    };
    long long first = -1;
    ASSERT_TRUE(wait_for([&] { return (first = frame_count()) > 0; }, 10000));
    EXPECT_TRUE(wait_for([&] { return frame_count() > first; }, 10000));
    const std::string check = request_raw(port, "{\"cmd\":\"freeze_check\",\"id\":4,\"window\":16}\n");
    EXPECT_EQ(check.rfind("{\"id\":4,\"ok\":true,\"current_func\":", 0), 0u) << check;
    EXPECT_EQ(value_of(check, "window"), "16");
    EXPECT_TRUE(json_parses(check)) << check;
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

// The trace rings over the loopback client while the sample runs: the
// kernel's putchar in the all-stores trace, the demo's I_MASK write in the
// MMIO trace, the vblank queue in the event ring, the interrupt handler's
// I_STAT loads in the read trace, and the event ring's file.
TEST(DebugGame, TheTraceRingsSeeWhatTheSampleDoes)
{
    ScratchDir dir;
    GameProcess game;
    std::string printed;
    const int port = start_sample_until_done(game, dir, printed);
    ASSERT_GT(port, 0) << game.text << printed;

    // Every character of the text ring was a byte store by the kernel.
    char request[160];
    std::snprintf(request, sizeof request,
                  "{\"cmd\":\"wtrace_all_dump\",\"addr_lo\":\"0x%X\",\"addr_hi\":\"0x%X\",\"count\":2048}\n",
                  SBIOS_TEXT_RING + SBIOS_TR_DATA, SBIOS_TEXT_RING + SBIOS_TR_DATA + SBIOS_TEXT_RING_CAPACITY);
    const std::string stores = request_raw(port, request);
    EXPECT_TRUE(json_parses(stores));
    // A "0x%08X" value of a record, past its opening quote.
    const auto hex_of = [](const std::string& record, const char* key) {
        return (u32)std::strtoul(value_of(record, key).c_str() + 1, nullptr, 16);
    };
    std::string stored;
    for (size_t at = stores.find("{\"seq\":"); at != std::string::npos; at = stores.find("{\"seq\":", at + 1)) {
        const std::string record = stores.substr(at, stores.find('}', at) - at);
        stored += (char)hex_of(record, "new");
        const u32 pc = hex_of(record, "pc") & 0x1FFFFFFFu;
        EXPECT_TRUE(pc >= SBIOS_KERNEL_LO && pc < SBIOS_KERNEL_HI) << record;
        EXPECT_EQ(value_of(record, "w"), "1") << record;
    }
    EXPECT_EQ(stored.substr(0, printed.size()), printed);

    // The demo enables the vblank line with one word store to I_MASK.
    const std::string imask = request_raw(port, "{\"cmd\":\"mmio_dump\",\"addr\":\"0x1F801074\"}\n");
    EXPECT_TRUE(json_parses(imask));
    const auto [exe_lo, exe_hi] = demo_text_range();
    size_t demo_writes = 0;
    for (size_t at = imask.find("{\"seq\":"); at != std::string::npos; at = imask.find("{\"seq\":", at + 1)) {
        const std::string record = imask.substr(at, imask.find('}', at) - at);
        const u32 pc = hex_of(record, "pc") & 0x1FFFFFFFu;
        if (pc >= exe_lo && pc < exe_hi && (hex_of(record, "val") & 1) && value_of(record, "w") == "4")
            demo_writes++;
    }
    EXPECT_EQ(demo_writes, 1u) << imask;

    // The vblank queue: each DEQ of queue 16 is followed by the next ENQ.
    const std::string tail = request_raw(port, "{\"cmd\":\"event_ring_tail\",\"n\":200}\n");
    EXPECT_TRUE(json_parses(tail));
    std::string order;
    for (size_t at = tail.find("{\"seq\":"); at != std::string::npos; at = tail.find("{\"seq\":", at + 1)) {
        const std::string record = tail.substr(at, tail.find('}', at) - at);
        if (value_of(record, "detail") == "16")
            order += value_of(record, "kind") == "\"ENQ\"" ? "E" : value_of(record, "kind") == "\"DEQ\"" ? "D" : "?";
    }
    ASSERT_GE(order.size(), 8u) << tail;
    const size_t first = order.find('D');
    for (size_t i = first; i + 1 < order.size(); i += 2)
        EXPECT_EQ(order.substr(i, 2), "DE") << order;

    // The kernel's interrupt handler reads I_STAT once per interrupt, and the
    // demo saw three vblanks: the preset read range holds at least three loads.
    const std::string loads = request_raw(port, "{\"cmd\":\"rtrace_dump\",\"addr\":\"0x1F801070\"}\n");
    EXPECT_TRUE(json_parses(loads));
    EXPECT_GE(number_of(loads, "emitted"), 3u) << loads;
    EXPECT_EQ(count_of(loads, "\"addr\":\"0x1F801070\""), number_of(loads, "emitted"));
    EXPECT_EQ(count_of(loads, "\"w\":4}"), number_of(loads, "emitted"));

    // The event ring to a file in the working folder.
    const std::string dumped = request_raw(port, "{\"cmd\":\"event_ring_dump\",\"path\":\"er.json\"}\n");
    ASSERT_EQ(dumped.rfind("{\"id\":0,\"ok\":true,\"file\":\"er.json\",\"entries\":", 0), 0u) << dumped;
    std::ifstream in(dir.path() / "er.json");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_TRUE(json_parses(file.str()));
    EXPECT_EQ(count_of(file.str(), "{\"seq\":"), number_of(dumped, "entries"));
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"event_ring_dump\",\"path\":\"../er.json\"}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

// The serial port, the card images, the kernel's EvCB table, the SPU and an
// audio tap of the running sample, read over the client.
TEST(DebugGame, DeviceCommandsReadTheRunningSample)
{
    ScratchDir dir;
    const std::filesystem::path cards = dir.path() / "cards";
    GameProcess game;
    const int port = start_headless_game(game, dir.path(), {}, {"--memcard-dir", cards.string()});
    ASSERT_GT(port, 0) << game.text;

    EXPECT_EQ(request_raw(port, "{\"cmd\":\"set_input\",\"buttons\":\"0xFFF7\"}\n"), "{\"id\":0,\"ok\":true}\n");
    const u64 frame = number_of(request_raw(port, "{\"cmd\":\"frame\"}\n"), "frame");
    EXPECT_TRUE(wait_for([&] { return number_of(request_raw(port, "{\"cmd\":\"frame\"}\n"), "frame") > frame; }));
    const std::string sio = request_raw(port, "{\"cmd\":\"sio_state\"}\n");
    EXPECT_EQ(value_of(sio, "pad_buttons"), "\"0xFFF7\"") << sio;

    const std::string mc = request_raw(port, "{\"cmd\":\"mc_status\"}\n");
    EXPECT_TRUE(json_parses(mc)) << mc;
    EXPECT_NE(mc.find("\"slot0\":{\"present\":true,"), std::string::npos) << mc;
    EXPECT_NE(mc.find((cards / "card1.mcd").string()), std::string::npos) << mc;
    EXPECT_EQ(value_of(request_raw(port, "{\"cmd\":\"card_buffer_dump\",\"slot\":0,\"len\":2}\n"), "hex"), "\"4d43\"");

    // The kernel's table: its address and size words, as the guest stored them.
    const std::string words = request_raw(port, "{\"cmd\":\"mem_words\",\"addr\":\"0x80000120\",\"count\":2}\n");
    const size_t w = words.find("\"words\":[\"");
    ASSERT_NE(w, std::string::npos) << words;
    const u32 base = (u32)std::strtoul(words.c_str() + w + 10, nullptr, 16);
    const u32 bytes = (u32)std::strtoul(words.c_str() + words.find(",\"", w) + 2, nullptr, 16);
    ASSERT_GT(bytes, 0u) << words;
    std::string evcb = request_raw(port, "{\"cmd\":\"evcb_snapshot\"}\n");
    evcb.erase(std::remove(evcb.begin(), evcb.end(), '\n'), evcb.end());
    EXPECT_TRUE(json_parses(evcb)) << evcb;
    char base_text[16];
    std::snprintf(base_text, sizeof base_text, "\"0x%08X\"", base);
    EXPECT_EQ(value_of(evcb, "evcb_base"), base_text) << evcb;
    EXPECT_EQ(number_of(evcb, "evcb_total_bytes"), bytes) << evcb;
    EXPECT_EQ(number_of(evcb, "entry_count"), std::min(bytes / 28, 32u)) << evcb;

    EXPECT_EQ(count_of(request_raw(port, "{\"cmd\":\"spu_voices\"}\n"), "{\"v\":"), 24u);

    // The interrupt controller, the counters and the dirty-RAM summary as the running program answers them.
    EXPECT_EQ(count_of(request_raw(port, "{\"cmd\":\"timers_state\"}\n"), "{\"ch\":"), 3u);
    for (const char* cmd : {"irq_state", "cycles_to_next_event", "cdrom_state", "vblank_rate", "dirty_ram_stats",
                            "dirty_ram_unsupported", "dirty_insn_log", "dirty_block_log", "dirty_flow_log",
                            "dma_state", "mdec_state", "fmv_state", "dma_cdrom_history", "gp1_dump", "irqctx_ring",
                            "sp_ring", "vsync_query_hle", "turbo_loads", "turbo_audio_sink", "cdrom_timing_dump",
                            "cdrom_bursts", "cd_read_log", "load_transitions", "gte_state", "get_quads",
                            "gpu_opcodes", "gpu_ring_stats", "ws_far_threshold", "ws_nw", "scanline"}) {
        std::string reply = request_raw(port, std::string("{\"cmd\":\"") + cmd + "\"}\n");
        reply.erase(std::remove(reply.begin(), reply.end(), '\n'), reply.end()); // some answer in pieces
        EXPECT_EQ(reply.rfind("{\"id\":0,\"ok\":true,", 0), 0u) << cmd << ": " << reply;
        EXPECT_TRUE(json_parses(reply)) << cmd << ": " << reply;
    }
    EXPECT_GT(number_of(request_raw(port, "{\"cmd\":\"vblank_rate\"}\n"), "cycle_paced_raise"), 0u);

    const std::string wav = request_raw(port, "{\"cmd\":\"audio_wav\",\"path\":\"out.wav\"}\n");
    ASSERT_NE(wav.find("\"ok\":true"), std::string::npos) << wav;
    const std::string check = "cd '" + dir.path().string() +
                              "' && python3 -c \"import wave,sys; w=wave.open('out.wav'); sys.exit(0 if "
                              "(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())==(2,2," +
                              value_of(wav, "rate") + "," + value_of(wav, "frames") + ") else 1)\"";
    EXPECT_EQ(std::system(check.c_str()), 0) << wav;
    request_raw(port, "{\"cmd\":\"quit\"}\n");
}

// The GPU, GTE and renderer commands on the sample's running picture: the
// display size as the screenshot has it, and every command one JSON reply.
TEST(DebugGame, GpuAndGteCommandsReadTheRunningSample)
{
    ScratchDir dir;
    GameProcess game;
    std::string printed;
    const int port = start_sample_until_done(game, dir, printed);
    ASSERT_GT(port, 0) << game.text << printed;

    const std::string state = request_raw(port, "{\"cmd\":\"gpu_state\"}\n");
    const std::string shot = request_raw(port, "{\"cmd\":\"screenshot_file\",\"path\":\"shot.png\"}\n");
    ASSERT_GT(number_of(shot, "width"), 0u) << shot;
    EXPECT_EQ(number_of(state, "width"), number_of(shot, "width")) << state;
    EXPECT_EQ(number_of(state, "height"), number_of(shot, "height")) << state;
    EXPECT_GT(number_of(state, "gp0_writes"), 0u) << state;
    const u64 frame = number_of(request_raw(port, "{\"cmd\":\"gpu_ring_stats\"}\n"), "newest_frame");
    const std::string frame_key = ",\"frame\":" + std::to_string(frame) + ",\"count\":4";
    const struct {
        const char* cmd;
        std::string keys;
        bool ok;
    } commands[] = {
        {"gpu_state", "", true},          {"gpu_frame_dump", frame_key, true}, {"geom_correction", "", true},
        {"pgxp", "", true},               {"gte_frame_stats", "", true},       {"gte_intpl_dump", "", true},
        {"gte_latch_dump", "", true},     {"gte_ring_dump", "", true},         {"kernel_bless", "", true},
        {"ws_aspect_cone_site", ",\"address\":\"0x80010000\"", false},       {"ws_ui_groups", "", true},
        {"ws_backdrop_stretch", "", true}, {"ws_dbg_stretch", "", true},        {"ws_dome", ",\"on\":0", true},
        {"ws_dome_probe", "", true},      {"gl_ws_ablate", "", true},          {"gl_interp", "", true},
        {"gl_wide_fast", "", true},
    };
    for (const auto& c : commands) {
        const std::string reply = request_raw(port, std::string("{\"cmd\":\"") + c.cmd + "\"" + c.keys + "}\n");
        EXPECT_EQ(reply.rfind(c.ok ? "{\"id\":0,\"ok\":true," : "{\"id\":0,\"ok\":false,", 0), 0u)
            << c.cmd << ": " << reply;
        EXPECT_TRUE(json_parses(reply)) << c.cmd << ": " << reply;
    }
    const std::string dump = request_raw(port, std::string("{\"cmd\":\"gpu_frame_dump\"") + frame_key + "}\n");
    EXPECT_GE(number_of(dump, "count"), 1u) << dump;
    EXPECT_LE(number_of(dump, "count"), 4u) << dump;
    EXPECT_EQ(count_of(dump, "{\"seq\":"), number_of(dump, "count")) << dump;
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

} // namespace

namespace {

// The rollback self-check on the sample booted from its disc, with a game
// file naming the demo's entry so that the game counts as started there.
TEST(DebugGame, TheRollbackSelfCheckPassesOnTheSample)
{
    ScratchDir dir;
    const std::filesystem::path disc = std::filesystem::path(QV_SAMPLE_EXE).parent_path() / "sample_disc.cue";
    const std::filesystem::path game_file =
        dir.write("game/game.toml", "[game]\nname = \"Sample\"\nid = \"QVS\"\nexe = \"SAMPLE.EXE\"\n"
                                    "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x800\"\n"
                                    "discs = [\"" + disc.string() + "\"]\n[recompiler]\nseeds = \"seeds.txt\"\n");
    std::vector<std::string> extra = {"PSX_RB_SELFCHECK=1"};
    std::vector<char*> env;
    for (std::string& e : extra)
        env.push_back(e.data());
    for (char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back(nullptr);
    GameProcess game;
    ASSERT_TRUE(game.start(dir.path(), {"--headless", "--game", game_file.string()}, env.data()));
    ASSERT_TRUE(game.read_until("quorvalin: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32;"))
        << game.text;
    EXPECT_NE(game.text.find("quorvalin: selfcheck win#1 snap boundary=900 "), std::string::npos) << game.text;
}

} // namespace

namespace {

// A function symbol's address in the demo's ELF, 0 when absent.
u32 demo_symbol(const char* name)
{
    std::string elf_path = QV_SAMPLE_EXE;
    elf_path.replace(elf_path.size() - 4, 4, ".elf");
    std::ifstream in(elf_path, std::ios::binary);
    const std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < sizeof(Elf32_Ehdr))
        return 0;
    Elf32_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    for (u32 i = 0; i < eh.e_shnum; i++) {
        Elf32_Shdr sh, strs;
        if (eh.e_shoff + (i + 1) * sizeof sh > f.size())
            return 0;
        std::memcpy(&sh, &f[eh.e_shoff + i * sizeof sh], sizeof sh);
        if (sh.sh_type != SHT_SYMTAB || sh.sh_offset + sh.sh_size > f.size())
            continue;
        std::memcpy(&strs, &f[eh.e_shoff + sh.sh_link * sizeof strs], sizeof strs);
        for (u32 at = sh.sh_offset; at + sizeof(Elf32_Sym) <= sh.sh_offset + sh.sh_size; at += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            std::memcpy(&sym, &f[at], sizeof sym);
            if (strs.sh_offset + sym.st_name < f.size() &&
                std::strcmp((const char*)&f[strs.sh_offset + sym.st_name], name) == 0)
                return sym.st_value;
        }
    }
    return 0;
}

} // namespace

// A PC probe at the demo's vblank callback from the start, the dispatch ring,
// the kernel calls and the thread switches of the sample's run.
TEST(DebugGame, ProbesAndTracesFollowTheSample)
{
    const u32 on_vblank = demo_symbol("on_vblank");
    ASSERT_NE(on_vblank, 0u);
    char probe[64];
    std::snprintf(probe, sizeof probe, "PSX_PC_PROBE=0x%08X", on_vblank);
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path(), {probe});
    ASSERT_GT(port, 0) << game.text;
    ASSERT_TRUE(wait_for([&] { return text_ring(port).find("demo: done\n") != std::string::npos; }, 30000));

    const std::string probes = request_raw(port, "{\"cmd\":\"pc_probe_dump\"}\n");
    EXPECT_EQ(number_of(probes, "n_pcs"), 1u) << probes;
    EXPECT_GE(number_of(probes, "count"), 3u) << probes; // the demo waits for three vblanks

    const std::string tail = request_raw(port, "{\"cmd\":\"dispatch_tail\",\"count\":\"4096\"}\n");
    for (const char* vector : {"\"0x000000A0\"", "\"0x000000B0\""})
        EXPECT_NE(tail.find(vector), std::string::npos) << vector << " " << tail.substr(0, 300);
    const std::string calls = request_raw(port, "{\"cmd\":\"bioscall_dump\",\"table\":\"0xA0\",\"index\":63}\n");
    EXPECT_GE(number_of(calls, "count"), 10u) << calls; // printf: ten lines

    const std::string threads = request_raw(port, "{\"cmd\":\"thread_trace\",\"count\":64}\n");
    std::vector<std::pair<std::string, std::string>> switches;
    for (size_t at = threads.find("\"current_tcb\":\""); at != std::string::npos;
         at = threads.find("\"current_tcb\":\"", at + 1)) {
        const size_t t = threads.find("\"target_tcb\":\"", at);
        switches.emplace_back(threads.substr(at + 15, 10), threads.substr(t + 14, 10));
    }
    bool both_ways = false;
    for (const auto& [cur, tgt] : switches)
        both_ways |= cur != tgt && std::find(switches.begin(), switches.end(), std::make_pair(tgt, cur)) != switches.end();
    EXPECT_TRUE(both_ways) << "a switch to the worker and one back: " << threads.substr(0, 600);
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}

namespace {

// The device, GPU and GTE, dirty-RAM and overlay commands a client can send
// with default keys (the file writers and autocompile_run, which starts the
// recompiler, left out).
const char* const k_default_key_commands[] = {
    // CD-ROM, DMA, MDEC, interrupts and timers.
    "irq_state", "vblank_rate", "cycles_to_next_event", "timers_state", "cdrom_state", "cd_overwrite", "dma_state",
    "mdec_state", "fmv_state", "cdrom_sector_dump", "cdrom_sector_history", "cdrom_command_history",
    "cdrom_trace_dump", "cdrom_timing", "cdrom_timing_dump", "cdrom_bursts", "cdrom_instant_rate", "cd_read_log",
    "dma_trace_dump", "dma_cdrom_history", "mdec_trace", "gp1_dump", "warm_cd_route", "vsync_query_hle",
    "turbo_loads", "turbo_audio_sink", "load_transitions", "imask_trace", "irqctx_ring", "sp_ring",
    "cdrom_trace_clear", "cdrom_command_history_clear", "cdrom_sector_history_clear", "dma_trace_clear",
    "mdec_trace_clear",
    // GPU, GTE and widescreen (ws_census writes its CSV with default keys).
    "gpu_opcodes", "gpu_ring_stats", "capture_quads", "get_quads", "gte_state", "ws_aspect", "ws_margin",
    "ws_hud_mode", "ws_nw", "ws_far_threshold", "ws_backdrop_margin", "ws_backdrop_ring", "tolmar_freshfix",
    "scanline", "gpu_state", "gpu_frame_dump", "geom_correction", "pgxp", "gte_frame_stats", "gte_intpl_dump",
    "gte_latch_dump", "gte_ring_dump", "kernel_bless", "ws_aspect_cone_site", "ws_ui_groups", "ws_backdrop_stretch",
    "ws_dbg_stretch", "ws_dome", "ws_dome_probe", "gl_ws_ablate", "gl_interp", "gl_wide_fast",
    // Dirty RAM.
    "dirty_ram_stats", "dirty_ram_unsupported", "dirty_insn_log", "dirty_block_log", "dirty_flow_log",
    // Overlays, autocompile and data shards.
    "overlay_loader_status", "overlay_candidates", "overlay_native_ring", "overlay_shadow_dump",
    "overlay_shadow_detail", "overlay_cps_probe", "overlay_native_block", "overlay_native_off", "overlay_native_on",
    "overlay_irq_suppress_on", "overlay_irq_suppress_off", "overlay_irq_ratelimit", "overlay_diff_on",
    "overlay_diff_off", "overlay_native_event_granularity", "overlay_rescan", "autocompile_status", "data_shards",
};

} // namespace

// Each command over the loopback client while the sample boots from its
// disc: one JSON text whose first members are the request's id and "ok".
TEST(DebugGame, EveryDeviceAndOverlayCommandAnswersOneJsonText)
{
    ScratchDir dir;
    GameProcess game;
    const int port = start_headless_game(game, dir.path());
    ASSERT_GT(port, 0) << game.text;
    ASSERT_TRUE(wait_for([&] { return text_ring(port).find("demo: done\n") != std::string::npos; }, 30000));

    const std::string cdrom = request_raw(port, "{\"cmd\":\"cdrom_state\"}\n");
    EXPECT_EQ(value_of(cdrom, "has_disc"), "1") << cdrom;
    // The boot reads the disc's primary volume descriptor, sector 16.
    const std::string pvd = request_raw(port, "{\"cmd\":\"cdrom_sector_history\",\"lba\":\"0x10\"}\n");
    EXPECT_GE(number_of(pvd, "emitted"), 1u) << pvd.substr(0, 400);
    EXPECT_EQ(count_of(pvd, "\"lba\":16,"), number_of(pvd, "emitted")) << pvd.substr(0, 400);
    EXPECT_EQ(count_of(request_raw(port, "{\"cmd\":\"timers_state\"}\n"), "{\"ch\":"), 3u);

    int id = 100;
    for (const char* cmd : k_default_key_commands) {
        id++;
        const std::string reply =
            request_raw(port, std::string("{\"cmd\":\"") + cmd + "\",\"id\":" + std::to_string(id) + "}\n");
        EXPECT_EQ(reply.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":", 0), 0u) << cmd << ": " << reply;
        EXPECT_TRUE(json_parses(reply)) << cmd << ": " << reply.substr(0, 600);
        EXPECT_EQ(reply.find("\"error\":\"unknown command\""), std::string::npos) << cmd;
    }
    EXPECT_TRUE(quit_with_0(game, port)) << game.text;
}
