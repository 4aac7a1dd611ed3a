// Substitution at dispatch and the fixed patches in guest RAM.

#include <gtest/gtest.h>

#include "config/text_xlate_tables.h"
#include "debug/diagnostics.h"
#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "tests/config/text_xlate_test.h"

using namespace QuorvalinV4;

namespace {

// Strings live far below the stacks, so that no substitution area of one
// test falls within the reach of another test's strings.
constexpr u32 kStrA = 0x80050000u; // "82A0 82A2 82A4", three hiragana
constexpr u32 kStrB = 0x80050100u; // "82A6 82A8 82A9"
constexpr u32 kStrC = 0x80050200u; // no translation
constexpr u32 kSp = 0x801FFF00u;
constexpr u32 kArea = (kSp - 2304) & ~7u;

class XlateDispatch : public XlateTest {
protected:
    void SetUp() override
    {
        XlateTest::SetUp();
        put(kStrA, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
        put(kStrB, {0x82, 0xA6, 0x82, 0xA8, 0x82, 0xA9, 0x00});
        put(kStrC, {0x82, 0xAA, 0x82, 0xAB, 0x82, 0xAC, 0x00});
        cpu.gpr[29] = kSp;
    }
    // 512 calls hold exactly one that runs the fixed-patch passes.
    void run_passes()
    {
        CPUState idle{};
        for (int i = 0; i < 512; i++)
            text_xlate_on_dispatch(&idle, 0x80012340u);
    }
};

const char* const kTwoEntries = "[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"Hi\"\n"
                                "[[entry]]\nsrc_hex = \"82A682A882A9\"\nen = \"Yo\"\n";

TEST_F(XlateDispatch, SubstitutionLandsInItsOwnSlotBelowTheStack)
{
    load(kTwoEntries);
    cpu.gpr[29] = 0x801FFF04u; // 2308 bytes above the area once aligned
    cpu.gpr[5] = kStrA;
    dispatch();
    EXPECT_EQ(cpu.gpr[5], 0x801FFF04u - 2308);
    EXPECT_EQ(ram(cpu.gpr[5], 5), "82 67 82 89 00");
    EXPECT_EQ(ram(kStrA, 7), "82 A0 82 A2 82 A4 00"); // the game's string stays

    // Two strings of one call: each register points at its own translation.
    cpu.gpr[29] = kSp;
    cpu.gpr[4] = kStrA;
    cpu.gpr[5] = kStrC;
    cpu.gpr[6] = kStrB;
    cpu.gpr[7] = 0x1F800010u; // scratchpad: no string
    dispatch();
    EXPECT_EQ(cpu.gpr[4], kArea);
    EXPECT_EQ(cpu.gpr[5], kStrC);
    EXPECT_EQ(cpu.gpr[6], kArea + 8);
    EXPECT_EQ(ram(cpu.gpr[4], 5), "82 67 82 89 00");
    EXPECT_EQ(ram(cpu.gpr[6], 5), "82 78 82 8F 00");
    EXPECT_EQ(cpu.gpr[7], 0x1F800010u);
}

TEST_F(XlateDispatch, RefusedSubstitutions)
{
    const u32 str_d = 0x80050300u;
    put(str_d, {0x82, 0xAD, 0x82, 0xAE, 0x82, 0xAF, 0x00});
    load(kTwoEntries + std::string("[[entry]]\nsrc_hex = \"82AA82AB82AC\"\nen = \"") + std::string(257, 'x') +
         "\"\n[[entry]]\nsrc_hex = \"82AD82AE82AF\"\nen = \"" + std::string(256, 'x') + "\"\n");
    struct Case {
        u32 sp;
        u32 a0;
        bool substituted;
    } cases[] = {
        {0x80000FFFu, kStrA, false}, // stack too low
        {0x80001000u, kStrA, true},
        {0x9F800C00u, kStrA, false}, // the area in the scratchpad
        {kSp, kStrC, false},         // 257 letters encode to 514 bytes
        {kSp, str_d, true},          // 256 letters: 512 bytes
        {kSp, kStrA + 1, false},     // no string starts there
    };
    for (const Case& c : cases) {
        cpu.gpr[29] = c.sp;
        cpu.gpr[4] = c.a0;
        dispatch();
        EXPECT_EQ(cpu.gpr[4] != c.a0, c.substituted) << std::hex << c.sp << " " << c.a0;
    }
    // A string within 516 bytes after a recent substitution is our own text.
    cpu.gpr[29] = 0x801E0000u;
    cpu.gpr[4] = kStrA;
    dispatch();
    const u32 dest = cpu.gpr[4];
    put(dest + 515, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
    put(dest + 516, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00});
    cpu.gpr[29] = 0x801F0000u;
    cpu.gpr[4] = dest + 515;
    cpu.gpr[5] = dest + 516;
    dispatch();
    EXPECT_EQ(cpu.gpr[4], dest + 515);
    EXPECT_NE(cpu.gpr[5], dest + 516);
}

TEST_F(XlateDispatch, TerminatorStylesAndLineBreaks)
{
    load("[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"A\\nB\\fC\"\n"
         "[[entry]]\nsrc_hex = \"82A682A882A9\"\nen = \"A\\nB\\rC\"\nterm = \"none\"\n"
         "[[entry]]\nsrc_hex = \"82AA82AB82AC\"\nen = \"A\\nB\"\nterm = \"FFFF\"\n");
    put(kStrB, {0x82, 0xA6, 0x82, 0xA8, 0x82, 0xA9, 0xFF, 0xFF});
    cpu.gpr[4] = kStrA; // nul string, nul entry: line feeds dropped
    cpu.gpr[5] = kStrB; // ffff string, entry term none: one 0 byte, line feeds dropped
    cpu.gpr[6] = kStrC; // nul string, entry term ffff: the entry's style
    dispatch();
    EXPECT_EQ(ram(cpu.gpr[4], 9), "82 60 82 61 30 FC 82 62 00");
    EXPECT_EQ(ram(cpu.gpr[5], 9), "82 60 82 61 10 FC 82 62 00");
    EXPECT_EQ(ram(cpu.gpr[6], 8), "82 60 FE FF 82 61 FF FF");
    put(kStrA, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0xFF, 0xFF});
    cpu.gpr[29] = 0x801F0000u;
    cpu.gpr[4] = kStrA; // ffff string, nul entry: the string's own style
    dispatch();
    EXPECT_EQ(ram(cpu.gpr[4], 12), "82 60 FE FF 82 61 30 FC 82 62 FF FF");
}

TEST_F(XlateDispatch, ControlBytesKeepANulStringUntranslated)
{
    load("[[entry]]\nsrc_hex = \"82A00782A282A4\"\nen = \"Hi\"\n"
         "[[entry]]\nsrc_hex = \"82A00A82A282A4\"\nen = \"Hi\"\n"
         "[[entry]]\nsrc_hex = \"82A01082A282A4\"\nen = \"Hi\"\n"
         "[[entry]]\nsrc_hex = \"82A01F82A282A4\"\nen = \"Hi\"\n"
         "[[entry]]\nsrc_hex = \"82A082A282A482\"\nen = \"Hi\"\n");
    put(kStrA, {0x82, 0xA0, 0x07, 0x82, 0xA2, 0x82, 0xA4, 0x00});
    cpu.gpr[4] = kStrA;
    dispatch();
    EXPECT_EQ(cpu.gpr[4], kStrA);
    put(kStrA + 7, {0xFF, 0xFF});
    dispatch();
    EXPECT_EQ(cpu.gpr[4], kArea);

    struct Case {
        std::vector<u8> bytes;
        bool substituted;
    } cases[] = {
        {{0x82, 0xA0, 0x0A, 0x82, 0xA2, 0x82, 0xA4, 0x00}, true}, // line feed and 0x10 pass
        {{0x82, 0xA0, 0x10, 0x82, 0xA2, 0x82, 0xA4, 0x00}, true},
        {{0x82, 0xA0, 0x1F, 0x82, 0xA2, 0x82, 0xA4, 0x00}, false},
        {{0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0x00}, true}, // a lead byte in the last place ends the scan
    };
    for (const Case& c : cases) {
        put(kStrC, std::vector<u8>(16, 0));
        put(kStrC, c.bytes);
        cpu.gpr[4] = kStrC;
        dispatch();
        EXPECT_EQ(cpu.gpr[4] != kStrC, c.substituted) << ram(kStrC, 8);
    }
}

TEST_F(XlateDispatch, AllowNulSwitchLetsControlBytesThrough)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch is read once, so the run gets a process of its own.
    const ChildScratch child_scratch; // the fresh run makes its own pack folder
    EXPECT_EXIT(
        {
            setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
            load("[[entry]]\nsrc_hex = \"82A00782A282A4\"\nen = \"Hi\"\n");
            put(kStrA, {0x82, 0xA0, 0x07, 0x82, 0xA2, 0x82, 0xA4, 0x00});
            cpu.gpr[4] = kStrA;
            dispatch();
            std::exit(cpu.gpr[4] == kArea ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(XlateDispatch, LaterPackWinsAndCollisionsAreToldApart)
{
    pack("a.toml", "[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"One\"\n");
    pack("b.toml", "[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"Two\"\n");
    EXPECT_EQ(init("en"), loaded(2, 0, 0, 0, 2, "en", true));
    cpu.gpr[4] = kStrA;
    dispatch();
    EXPECT_EQ(ram(cpu.gpr[4], 7), "82 73 82 97 82 8F 00");

    // A translation of other bytes under the same hash is never shown for this string.
    const u8 a[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
    const u8 c[] = {0x82, 0xAA, 0x82, 0xAB, 0x82, 0xAC};
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_table.clear();
        xlate_put_locked(xlate_hash(a, 6), XlateEntry{"Wrong", TERM_NUL, {c, c + 6}});
    }
    cpu.gpr[4] = kStrA;
    cpu.gpr[29] = 0x801F0000u;
    dispatch();
    EXPECT_EQ(cpu.gpr[4], kStrA);
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        xlate_put_locked(xlate_hash(a, 6), XlateEntry{"Hi", TERM_NUL, {a, a + 6}});
        EXPECT_EQ(g_table.count(xlate_hash(a, 6)), 2u);
    }
    dispatch();
    EXPECT_EQ(ram(cpu.gpr[4], 5), "82 67 82 89 00");
}

TEST_F(XlateDispatch, FixedPatchesAppearWhenTheirSourceDoes)
{
    // A glyph label of width 9 at the start of the text image, so that its blessing shows.
    std::vector<u8> text(0x1000, 0x11);
    put(0x80010000u, text);
    dirty_ram_register_text_image(0x10000, text.data(), 0x1000);
    load("[[glyph_label]]\naddr = 0x80010100\nsrc_hex = \"82A082A282A482A6\"\nwidth = 9\nen = \"Ok\"\n"
         "[[glyph_label]]\naddr = 0x80060000\nsrc_hex = \"82\"\nwidth = 1\nen = \"never\"\n"
         "[[entry]]\nsrc_hex = \"8341834283\"\nen = \"ABCD\"\nram_addr = 0x80061000\n"
         "[[entry]]\nsrc_hex = \"83418342\"\nen = \"W\"\nterm = \"ffff\"\nram_addr = 0x80062000\n"
         "[[entry]]\nsrc_hex = \"834183428343\"\nen = \"A\"\nterm = \"none\"\nram_addr = 0x80064000\n"
         "[[msg_sep]]\naddr = 0x80063000\n"
         "[[msg_sep]]\naddr = 0x80063010\n");
    put(0x80010100u, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x55});
    put(0x80060000u, {0x82});
    put(0x80061000u, {0x83, 0x41, 0x83, 0x42, 0x83, 0x00});
    put(0x80063000u, {0x40, 0x81});
    put(0x80064000u, {0x83, 0x41, 0x83, 0x42, 0x83, 0x43, 0x77});
    run_passes();
    EXPECT_EQ(ram(0x80010100u, 9), "6E 82 8B 82 40 81 40 81 55");
    dirty_ram_mark_executable_range(0x10100, 8);
    const u32 range[] = {0x80010100u, 8};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 1); // blessed where it was written
    EXPECT_EQ(ram(0x80061000u, 6), "60 82 61 82 00 00");     // two codes and a 0 byte
    EXPECT_EQ(ram(0x80064000u, 7), "60 82 83 42 83 43 77"); // term none: neither padding nor terminator
    EXPECT_EQ(ram(0x80063000u, 2), "FF FF");
    EXPECT_EQ(g_glyph_pending, 1); // width 1 can hold no code
    EXPECT_EQ(g_msg_inplace_pending, 1);
    EXPECT_EQ(g_msg_sep_pending, 1);

    // A source that appears later is patched then; what is patched already no longer counts.
    put(0x80062000u, {0x83, 0x41, 0x83, 0x42, 0xFF, 0xFF});
    put(0x80063010u, {0x40, 0x81});
    run_passes();
    EXPECT_EQ(ram(0x80062000u, 6), "76 82 40 81 FF FF"); // padded with a full-width space
    EXPECT_EQ(ram(0x80063010u, 2), "FF FF");
    EXPECT_EQ(g_glyph_pending, 1);
    EXPECT_EQ(g_msg_inplace_pending, 0);
    EXPECT_EQ(g_msg_sep_pending, 0);
}

TEST_F(XlateDispatch, TheFunctionTracerRunsTheHook)
{
    load(kTwoEntries);
    cpu.gpr[7] = kStrB;
    fntrace_record(&cpu, 0x80012340u);
    EXPECT_EQ(cpu.gpr[7], kArea);
    // The central dispatcher calls the hook only while this is set.
    EXPECT_NE(g_dispatch_armed & PSX_DISPATCH_ARM_XLATE, 0u);
}

TEST_F(XlateDispatch, NothingRunsWithoutCaptureOrApply)
{
    load(kTwoEntries, "jp");
    const u64 calls = g_calls;
    cpu.gpr[4] = kStrA;
    dispatch();
    EXPECT_EQ(cpu.gpr[4], kStrA);
    EXPECT_EQ(g_calls, calls);
    EXPECT_EQ(g_dispatch_armed & PSX_DISPATCH_ARM_XLATE, 0u);
}

} // namespace
