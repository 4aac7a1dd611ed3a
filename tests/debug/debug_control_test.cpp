// Input injection, turbo, savestate requests and guest memory through the
// command table in process, with the host frame's per-frame poll called as
// it calls it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_control.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "runtime/memory.h"
#include "runtime/psx_runtime.h"
#include "tests/debug/debug_client.h"

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }
// Replies are compared with their line ends: a plain acknowledgement closes with one line feed,
// while the pad_status and input_route replies below close with two, so the endings in the
// literals are not interchangeable.
const std::string k_ok = "{\"id\":1,\"ok\":true}\n";

// Polls the override once per pretended frame and collects the answers, -1 standing for no
// override. The poll is not a plain read: it uses up a frame of a timed press or moves a route on.
// The number of calls is therefore part of what a case tests, and an extra one would shift the
// later results.
std::vector<int> overrides(int frames)
{
    std::vector<int> words;
    for (int i = 0; i < frames; i++)
        words.push_back(debug_server_get_input_override());
    return words;
}

class DebugControl : public ::testing::Test {
protected:
    // The override, the axes and the route live in the server and outlast a case run in the same
    // process. Both requests are needed: clear_input stops a route but leaves its steps, which
    // would break the case that expects an empty route.
    void SetUp() override
    {
        rq("\"cmd\":\"clear_input\"");
        rq("\"cmd\":\"input_route_clear\"");
    }
};

TEST_F(DebugControl, PressSetInputAndClearInput)
{
    EXPECT_EQ(rq("\"cmd\":\"press\",\"buttons\":\"0xFFF7\",\"frames\":3"), k_ok);
    // A press of 3 frames covers exactly three polls; the fourth returns -1.
    EXPECT_EQ(overrides(4), (std::vector<int>{0xFFF7, 0xFFF7, 0xFFF7, -1}));
    // A bare number is decimal. A quoted one is hexadecimal with or without 0x, as the "FFFE"
    // further down shows.
    EXPECT_EQ(rq("\"cmd\":\"press\",\"buttons\":65471,\"frames\":0"), k_ok); // 0xFFBF until cleared
    EXPECT_EQ(overrides(3), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF}));
    EXPECT_EQ(rq("\"cmd\":\"clear_input\""), k_ok);
    EXPECT_EQ(overrides(1), (std::vector<int>{-1}));
    EXPECT_EQ(rq("\"cmd\":\"press\""), error_reply("missing buttons"));
    EXPECT_EQ(rq("\"cmd\":\"set_input\""), error_reply("missing buttons"));

    // Only ly given: the axis override is on with the other axes centred.
    EXPECT_EQ(rq("\"cmd\":\"set_input\",\"buttons\":\"FFFE\",\"ly\":0"), k_ok);
    u8 axes[4] = {};
    // The return value tells whether the override is on; the array is filled in the order lx, ly,
    // rx, ry. An ly of 0 has to count as given, not as absent.
    EXPECT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(std::vector<u8>(axes, axes + 4), (std::vector<u8>{128, 0, 128, 128}));
    EXPECT_EQ(overrides(2), (std::vector<int>{0xFFFE, 0xFFFE}));
    const std::string status = rq("\"cmd\":\"pad_status\"");
    // 65534 is 0xFFFE in decimal. override_frames 0 goes with a word held until it is cleared, not
    // with one that has run out.
    EXPECT_NE(status.find(",\"override\":65534,\"override_frames\":0,\"override_axes\":[128,0,128,128],"
                          "\"override_axes_valid\":true}\n\n"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false,\"analog\":false,"
                          "\"sticks\":[128,128,128,128]}"),
              std::string::npos)
        << status;
    EXPECT_EQ(rq("\"cmd\":\"set_input\",\"buttons\":\"0xFFFF\",\"lx\":300"), k_ok);
    EXPECT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 255) << "cut to 255";
    // This request names no axis, so it also switches off the axis override that the lx above
    // turned on.
    EXPECT_EQ(rq("\"cmd\":\"set_input\",\"buttons\":\"0x80000000\""), k_ok);
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    EXPECT_EQ(overrides(1), (std::vector<int>{-1})) << "a word with bit 31 set is no override";

    // 255 is kept and anything above it cut, 256 included (a byte would wrap it to 0).
    EXPECT_EQ(rq("\"cmd\":\"press\",\"buttons\":65535,\"lx\":255,\"ly\":256,\"rx\":127"), k_ok);
    EXPECT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(std::vector<u8>(axes, axes + 4), (std::vector<u8>{255, 255, 127, 128}));
    // clear_input centres the axes as well as switching their override off.
    EXPECT_EQ(rq("\"cmd\":\"clear_input\""), k_ok);
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    // pad_status prints the stored axes even while their override is off, so the centring can be
    // checked apart from the flag.
    EXPECT_NE(rq("\"cmd\":\"pad_status\"").find("\"override_axes\":[128,128,128,128],\"override_axes_valid\":false}"),
              std::string::npos);
}

TEST_F(DebugControl, RoutesPlayStepsBackToBack)
{
    // Relies on SetUp having emptied the route.
    EXPECT_EQ(rq("\"cmd\":\"input_route_start\""), error_reply("input route is empty"));
    EXPECT_EQ(rq("\"cmd\":\"input_route_append\",\"frames\":5,\"buttons\":\"0xFFBF\""),
              "{\"id\":1,\"ok\":true,\"steps\":1}\n\n");
    EXPECT_EQ(rq("\"cmd\":\"input_route_append\",\"frames\":3,\"buttons\":65535"), "{\"id\":1,\"ok\":true,\"steps\":2}\n\n");
    EXPECT_EQ(rq("\"cmd\":\"press\",\"buttons\":1,\"frames\":9"), k_ok); // the start clears it
    // The counter is set by hand so that start_frame has a known value to report.
    s_frame_count = 42;
    EXPECT_EQ(rq("\"cmd\":\"input_route_start\""), "{\"id\":1,\"ok\":true,\"steps\":2,\"start_frame\":42}\n\n");
    // Refused while the route plays, so the list stays at 2 steps, as the status further down
    // confirms.
    EXPECT_EQ(rq("\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":0"), error_reply("input route is active"));
    // 5 frames of 0xFFBF, then 3 of 0xFFFF with no gap between the steps, and -1 on the ninth
    // poll. 0xFFFF is still an override, one with no button pressed, and must not be confused with
    // -1.
    const std::vector<int> route = {0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xFFFF, 0xFFFF, -1};
    EXPECT_EQ(overrides(9), route);
    // An index equal to the number of steps means that the route ran to its end.
    EXPECT_EQ(rq("\"cmd\":\"input_route_status\""),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");

    // clear_input stops a route but keeps its steps for the next start.
    rq("\"cmd\":\"input_route_start\"");
    // Stops two frames into the first step of five. The full sequence after the next start shows
    // that playing begins again at the first frame, not where it stopped.
    EXPECT_EQ(overrides(2), (std::vector<int>{0xFFBF, 0xFFBF}));
    EXPECT_EQ(rq("\"cmd\":\"clear_input\""), k_ok);
    EXPECT_EQ(overrides(1), (std::vector<int>{-1}));
    rq("\"cmd\":\"input_route_start\"");
    EXPECT_EQ(overrides(9), route);

    // A start also drops an axis override left by set_input.
    rq("\"cmd\":\"set_input\",\"buttons\":\"0xFFFF\",\"lx\":0");
    rq("\"cmd\":\"input_route_start\"");
    u8 axes[4] = {};
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    // MemoryAndRegisters expects "frame":0 from get_registers, so the counter must not stay at 42
    // when the cases share a process.
    s_frame_count = 0;
}

TEST_F(DebugControl, RouteStepsAreCheckedInOrderAndBounded)
{
    // frames is checked before buttons: the last row has both wrong and gets the frames error. A
    // missing frames is answered like 0. 65536 is the first value past 16 bits, while the case
    // above has 65535 accepted.
    const struct {
        const char* keys;
        const char* error;
    } refused[] = {
        {"\"frames\":0,\"buttons\":1", "frames must be positive"},
        {"\"buttons\":1", "frames must be positive"},
        {"\"frames\":1", "buttons must be a 16-bit pad word"},
        {"\"frames\":1,\"buttons\":65536", "buttons must be a 16-bit pad word"},
        {"\"frames\":0,\"buttons\":-1", "frames must be positive"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(rq(std::string("\"cmd\":\"input_route_append\",") + c.keys), error_reply(c.error)) << c.keys;
    // Fills the route to its limit of 4096 steps without looking at the replies. The next append
    // must be refused and the status must still say 4096.
    for (int i = 0; i < 4096; i++)
        request_in_process("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":0}");
    EXPECT_EQ(rq("\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":0"), error_reply("input route is full"));
    EXPECT_EQ(rq("\"cmd\":\"input_route_status\""),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":4096,\"index\":0,\"remaining\":0}\n\n");
}

TEST_F(DebugControl, TurboAndSavestateRequests)
{
    // "on" is accepted in place of "enabled", but when both are given "enabled" decides, as the
    // request with 0 against 1 shows.
    EXPECT_EQ(rq("\"cmd\":\"turbo\",\"on\":1"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n");
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    EXPECT_EQ(rq("\"cmd\":\"turbo\",\"enabled\":0,\"on\":1"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(debug_server_turbo_enabled(), 0);
    EXPECT_EQ(rq("\"cmd\":\"turbo\""), error_reply("missing enabled"));
    EXPECT_EQ(rq("\"cmd\":\"turbo_state\""), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(rq("\"cmd\":\"turbo\",\"enabled\":2"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n") << "any value but 0";
    // Turbo was just switched on and the setting outlives the case, so it is switched off again.
    rq("\"cmd\":\"turbo\",\"enabled\":0");

    // A missing key and a misspelt op get their own errors instead of the general refusal. op is
    // case-sensitive: "Save" is not "save".
    const struct {
        const char* keys;
        const char* error;
    } refused[] = {
        {"\"op\":\"save\"", "missing slot"},
        {"\"slot\":1", "missing op"},
        {"\"slot\":1,\"op\":\"Save\"", "op must be save|load"},
        // Savestates are not configured in this build: every request is refused, slot 0's too.
        {"\"slot\":1,\"op\":\"save\"",
         "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)"},
        {"\"slot\":0,\"op\":\"load\"",
         "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(rq(std::string("\"cmd\":\"savestate\",") + c.keys), error_reply(c.error)) << c.keys;
    // idle_skip takes 0 and 1 only; other values leave the switch as it is.
    const int idle_before = g_idle_skip_enabled;
    // The row with 0 has to come first: the later ones expect 0 because the switch was left there,
    // so an unusable value that turned it on would show. rfind(text, 0) == 0 tests whether the
    // reply starts with text.
    for (const char* keys : {",\"enable\":0", ",\"enable\":2", ",\"enable\":-3", ""})
        EXPECT_EQ(rq(std::string("\"cmd\":\"idle_skip\"") + keys).rfind("{\"id\":1,\"ok\":true,\"enabled\":0,", 0), 0u)
            << keys;
    // The first row switched idle skipping off for the whole process, so the value from before the
    // loop is put back.
    g_idle_skip_enabled = idle_before;
    psx_modes_refresh();

    // The refused requests must leave no trace: nothing pending, generation 0 and slot -1. last_op
    // reads "save" although no save has run.
    EXPECT_EQ(rq("\"cmd\":\"savestate_status\""),
              "{\"id\":1,\"ok\":true,\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\","
              "\"last_slot\":-1}\n");
}

// The translation report: the statistics when no sub is given, the capture
// listing for any other (an empty one included).
TEST_F(DebugControl, XlateReportsBySub)
{
    const std::string stats = "{\"id\":1,\"ok\":true,\"xlate\":{\"lang\":";
    // The opening is enough to tell the statistics object from the array of captures that the last
    // two requests get. Naming "stats" gives the same report as leaving sub out.
    EXPECT_EQ(rq("\"cmd\":\"xlate\"").rfind(stats, 0), 0u);
    EXPECT_EQ(rq("\"cmd\":\"xlate\",\"sub\":\"stats\"").rfind(stats, 0), 0u);
    EXPECT_EQ(rq("\"cmd\":\"xlate\",\"sub\":\"\""), "{\"id\":1,\"ok\":true,\"xlate\":[]}\n");
    EXPECT_EQ(rq("\"cmd\":\"xlate\",\"sub\":\"any\""), "{\"id\":1,\"ok\":true,\"xlate\":[]}\n");
}

TEST_F(DebugControl, MemoryAndRegisters)
{
    // Guest address 0x80001000 is offset 0x1000 in this buffer, so bytes written through the
    // pointer are what the commands read.
    u8* ram = memory_get_ram_ptr();
    ram[0x1000] = 0xAB;
    ram[0x1001] = 0xCD;
    // A len of 0 is raised to 1, and the reply states the length used.
    EXPECT_EQ(rq("\"cmd\":\"read_ram\",\"addr\":\"0x80001000\",\"len\":0"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80001000\",\"len\":1,\"hex\":\"ab\"}\n");
    EXPECT_EQ(rq("\"cmd\":\"dump_ram\",\"addr\":\"80001000\",\"len\":2"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80001000\",\"len\":2,\"hex\":\"abcd\"}\n");
    // 3000000 is cut to 2097152, the 2 MiB of main RAM.
    const std::string whole = rq("\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":3000000");
    const std::string head = "{\"id\":1,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"";
    ASSERT_EQ(whole.rfind(head, 0), 0u);
    // Two hex digits per byte, then three characters: the closing quote, the brace and the line
    // feed.
    EXPECT_EQ(whole.size(), head.size() + 2 * 2097152 + 3);
    EXPECT_EQ(whole.substr(head.size() + 2 * 0x1000, 4), "abcd");

    // write_ram stores one byte, the low one of val: 0x1234 leaves 0x34 here and does not reach
    // 0x1003.
    EXPECT_EQ(rq("\"cmd\":\"write_ram\",\"addr\":\"0x80001002\",\"val\":\"0x1234\""), k_ok);
    EXPECT_EQ(ram[0x1002], 0x34);
    EXPECT_EQ(ram[0x1003], 0x00);
    EXPECT_EQ(rq("\"cmd\":\"write_ram\",\"val\":\"1\""), error_reply("missing addr"));
    EXPECT_EQ(rq("\"cmd\":\"write_ram\",\"addr\":\"0x80001002\""), error_reply("missing val"));
    EXPECT_EQ(rq("\"cmd\":\"read_ram\""), error_reply("missing addr"));
    // A value that is not one hexadecimal number is no value: nothing is stored at address 0.
    ram[0] = 0x11;
    // Parsing is strict: a sign, a leading space, a lone 0x or a trailing letter makes the key
    // count as missing. If a failed parse were taken as 0, the 0x5A in these rows would replace
    // the 0x11 at address 0.
    const struct {
        const char* keys;
        const char* error;
    } unusable[] = {
        {"\"cmd\":\"write_ram\",\"addr\":\"\",\"val\":\"0x5A\"", "missing addr"},
        {"\"cmd\":\"write_ram\",\"addr\":\"zz\",\"val\":\"0x5A\"", "missing addr"},
        {"\"cmd\":\"write_ram\",\"addr\":true,\"val\":\"0x5A\"", "missing addr"},
        {"\"cmd\":\"write_ram\",\"addr\":\"0x\",\"val\":\"0x5A\"", "missing addr"},
        {"\"cmd\":\"write_ram\",\"addr\":\"12g\",\"val\":\"0x5A\"", "missing addr"},
        {"\"cmd\":\"write_ram\",\"addr\":\"0\",\"val\":\"none\"", "missing val"},
        {"\"cmd\":\"read_ram\",\"addr\":\"-1\"", "missing addr"},
        {"\"cmd\":\"mem_words\",\"addr\":\" 10\"", "missing addr"},
        {"\"cmd\":\"set_input\",\"buttons\":\"\"", "missing buttons"},
    };
    for (const auto& c : unusable)
        EXPECT_EQ(rq(c.keys), error_reply(c.error)) << c.keys;
    EXPECT_EQ(ram[0], 0x11);
    EXPECT_EQ(overrides(1), (std::vector<int>{-1})) << "an override of 0 presses every button";
    // Address 0 itself is valid, so the refusals above come from the text and not from the value.
    // The prefix may also be written 0X.
    EXPECT_EQ(rq("\"cmd\":\"write_ram\",\"addr\":\"0\",\"val\":\"0X22\""), k_ok);
    EXPECT_EQ(ram[0], 0x22);
    // Words are little-endian: the bytes AB CD 34 00 from 0x1000 on read as 0x0034CDAB.
    EXPECT_EQ(rq("\"cmd\":\"mem_words\",\"addr\":\"0x80001000\",\"count\":1"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80001000\",\"words\":[\"0x0034CDAB\"]}\n");
    ram[0x1000] = ram[0x1001] = ram[0x1002] = 0;
    // Words at addr, addr + 4, ...; a count above 256 reads 256 of them.
    for (u32 i = 0; i < 12; i++)
        ram[0x2000 + i] = (u8)(0x10 + i);
    EXPECT_EQ(rq("\"cmd\":\"mem_words\",\"addr\":\"0x80002000\",\"count\":3"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x80002000\",\"words\":[\"0x13121110\",\"0x17161514\","
              "\"0x1B1A1918\"]}\n");
    // The extra 1 is the quoted addr at the head of the reply, which matches the same pattern as
    // the words.
    EXPECT_EQ(count_of(rq("\"cmd\":\"mem_words\",\"addr\":\"0x80002000\",\"count\":1000"), "\"0x"), 1u + 256u);
    std::memset(ram + 0x2000, 0, 12);

    // Has to come before debug_server_set_cpu: the error is given only while the server has no
    // CPU.
    EXPECT_EQ(rq("\"cmd\":\"get_registers\""), error_reply("no cpu"));
    CPUState cpu{};
    cpu.gpr[31] = 0x80010008;
    cpu.pc = 0x80010000;
    debug_server_set_cpu(&cpu);
    const std::string regs = rq("\"cmd\":\"get_registers\"");
    // cpu is a local variable, so the server must drop the pointer before the case returns.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(regs.rfind("{\"id\":1,\"ok\":true,\"frame\":0,\"gpr\":[\"0x00000000\",", 0), 0u) << regs;
    EXPECT_NE(regs.find(",\"0x80010008\"],\"hi\":\"0x00000000\","), std::string::npos) << regs;
    // The expected tail is 19 characters long, so this also checks that pc is the last field.
    EXPECT_EQ(regs.substr(regs.size() - 19), "\"pc\":\"0x80010000\"}\n");
}

} // namespace
