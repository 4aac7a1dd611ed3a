// The guest text image guard: the local executable first, then the disc's
// boot file (named by the game or by SYSTEM.CNF), else the warning line.

#include "launch_fixture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "runtime/code_validity.h"

namespace {

using TextGuardTest = LaunchTest;

// A PS-X EXE stand-in: the guard does not parse the header, only skips it.
// The text bytes differ from each other, so a shifted copy shows; seed makes
// two files' texts differ.
std::string text_bytes(size_t n, u8 seed = 0)
{
    std::string t(n, '\0');
    for (size_t i = 0; i < n; i++)
        t[i] = (char)(u8)(i * 7 + i / 256 + seed);
    return t;
}
std::string exe_bytes(size_t n, u8 seed = 0) { return std::string(2048, 'H') + text_bytes(n, seed); }

// The registered reference is text at RAM offset base, and ends there: RAM
// holding text passes the guard's comparison, one byte changed fails it.
void expect_registered(u32 base, const std::string& text)
{
    ASSERT_TRUE(dirty_ram_text_image_registered());
    EXPECT_EQ(g_text_ref_lo, base);
    EXPECT_EQ(g_text_ref_hi, base + (u32)text.size());
    std::memcpy(g_psx_ram + base, text.data(), text.size());
    const u32 range[2] = {base, (u32)text.size()};
    // A store of a byte the reference does not hold makes the page suspect, so the bytes are compared.
    code_validity_note_ram_store(base, 1, (u8)~text[0]);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 1) << "the reference is not the text";
    g_psx_ram[base + text.size() - 1] ^= 0x40;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 0) << "the last byte is not compared";
    std::memset(g_psx_ram + base, 0, text.size());
}

std::string arm(const std::string& exe, u32 load, const std::string& disc)
{
    testing::internal::CaptureStdout();
    arm_text_image_guard(exe, load, disc);
    return testing::internal::GetCapturedStdout();
}

TEST_F(TextGuardTest, TakesTheLocalExecutableAfterItsHeader)
{
    write_file(root / "GAME.EXE", exe_bytes(0x1000));
    EXPECT_EQ(arm((root / "GAME.EXE").string(), 0x80010000, ""),
              "quorvalin: text image guard armed (0x80010000..0x80011000, local EXE)\n");
    expect_registered(0x10000, text_bytes(0x1000));
}

TEST_F(TextGuardTest, FallsBackToTheDiscBootFile)
{
    const fs::path tree = root / "tree";
    write_file(tree / "MAIN.EXE", exe_bytes(0x800, 1));
    write_file(tree / "OTHER.EXE", exe_bytes(0x400, 2));
    write_file(tree / "SYSTEM.CNF", "BOOT = CDROM:\\MAIN.EXE;1\r\nTCB = 4\r\n");
    const fs::path iso = make_iso(tree, root / "disc.iso");
    if (iso.empty())
        GTEST_SKIP() << "xorriso not installed";
    // A 2048-byte executable has no text: the disc is tried, with the same name.
    write_file(root / "OTHER.EXE", exe_bytes(0));
    EXPECT_EQ(arm((root / "OTHER.EXE").string(), 0x80010000, iso.string()),
              "quorvalin: text image guard armed (0x80010000..0x80010400, disc OTHER.EXE)\n");
    expect_registered(0x10000, text_bytes(0x400, 2));
    // A missing executable whose name the disc lacks: SYSTEM.CNF names the boot file.
    EXPECT_EQ(arm((root / "missing/SLUS_000.01").string(), 0x80024000, iso.string()),
              "quorvalin: text image guard armed (0x80024000..0x80024800, disc MAIN.EXE)\n");
    expect_registered(0x24000, text_bytes(0x800, 1));
    EXPECT_EQ(arm("", 0x80010000, iso.string()),
              "quorvalin: text image guard armed (0x80010000..0x80010800, disc MAIN.EXE)\n");
}

// SYSTEM.CNF's boot path is read up to 65 characters: a 65-character path
// keeps its whole name, one a character longer loses the name's last letter.
TEST_F(TextGuardTest, TheBootPathIsReadUpTo65Characters)
{
    for (const size_t folders : {56u, 57u}) {
        const fs::path tree = root / ("tree" + std::to_string(folders));
        write_file(tree / "MAIN.EXE", exe_bytes(0x200));
        write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + std::string(folders, 'D') + "\\MAIN.EXE;1\r\n");
        const fs::path iso = make_iso(tree, root / ("disc" + std::to_string(folders) + ".iso"));
        if (iso.empty())
            GTEST_SKIP() << "xorriso not installed";
        const std::string said = arm("", 0x80010000, iso.string());
        if (folders == 56)
            EXPECT_EQ(said, "quorvalin: text image guard armed (0x80010000..0x80010200, disc MAIN.EXE)\n");
        else
            EXPECT_NE(said.find("NOT armed"), std::string::npos) << said;
    }
}

// An executable's text is at most the 2 MiB of RAM: one that large is armed,
// from a local file or from the disc, and one a word larger is not read.
TEST_F(TextGuardTest, TakesATextAsLargeAsRamAndNoLarger)
{
    const size_t ram = 0x200000;
    write_file(root / "FULL.EXE", exe_bytes(ram));
    write_file(root / "OVER.EXE", exe_bytes(ram + 4));
    EXPECT_EQ(arm((root / "FULL.EXE").string(), 0x80000000, ""),
              "quorvalin: text image guard armed (0x80000000..0x80200000, local EXE)\n");
    expect_registered(0, text_bytes(ram));
    EXPECT_NE(arm((root / "OVER.EXE").string(), 0x80000000, "").find("NOT armed"), std::string::npos);

    for (const size_t text : {ram, ram + 4}) {
        const fs::path tree = root / ("tree" + std::to_string(text));
        write_file(tree / "MAIN.EXE", exe_bytes(text));
        write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
        const fs::path iso = make_iso(tree, root / ("disc" + std::to_string(text) + ".iso"));
        if (iso.empty())
            GTEST_SKIP() << "xorriso not installed";
        const std::string said = arm("", 0x80000000, iso.string());
        if (text == ram)
            EXPECT_EQ(said, "quorvalin: text image guard armed (0x80000000..0x80200000, disc MAIN.EXE)\n");
        else
            EXPECT_NE(said.find("NOT armed"), std::string::npos) << said;
    }
}

TEST_F(TextGuardTest, WarnsWhenNothingCanBeRegistered)
{
    const std::string warning = "quorvalin: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) "
                                "\u2014 native text dispatch will be conservative\n";
    const fs::path tree = root / "tree";
    write_file(tree / "README.TXT", "no SYSTEM.CNF here");
    const fs::path iso = make_iso(tree, root / "bare.iso");
    if (!iso.empty()) {
        EXPECT_EQ(arm("", 0x80010000, iso.string()), warning);
    }
    EXPECT_EQ(arm("", 0x80010000, ""), warning);
    // The runtime ignores an image that starts beyond RAM: it is not reported as armed.
    write_file(root / "GAME.EXE", exe_bytes(0x100));
    EXPECT_EQ(arm((root / "GAME.EXE").string(), 0x80300000, ""), warning);
    // A FIFO named as the executable is no file to read (opened, it would wait for a writer).
    const fs::path fifo = root / "FIFO.EXE";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto armed = std::async(std::launch::async, [&] { return arm(fifo.string(), 0x80010000, ""); });
    if (armed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the guard waits on a FIFO";
        std::ofstream(fifo) << ""; // lets the open end
    }
    EXPECT_EQ(armed.get(), warning);
}

} // namespace
