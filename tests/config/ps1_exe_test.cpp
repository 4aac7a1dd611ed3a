// PS-X EXE header parser: sizes, normalisation, the header checks, BSS rules,
// the analysis guard, the static-analysis bound, and a real executable built
// with the cross compiler.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "config/ps1_exe.h"
#include "tests/config/config_fixture.h"

using namespace Quorvalin;

namespace {

// Builds PS-X EXE images in memory, or as scratch files, and checks what the parser accepts, what
// it changes and the exact text it reports. make_exe() lays out a header and a filled payload,
// put32() then overwrites single header words, and parse_error() covers images that must be
// refused. The error string also carries warnings for images that do parse, so success is judged
// by the returned optional and not by an empty string. Later tests work on the parsed executable,
// where the header size and the payload length have to agree.
void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v)
{
    // Stores the lowest byte first: 0x80010000 becomes 00 00 01 80. Nothing checks the range, so
    // off + 4 must not exceed the size of the buffer.
    for (int i = 0; i < 4; i++)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file image: header with the given words and t_size bytes of payload (pattern 0xAB).
std::vector<std::uint8_t> make_exe(std::uint32_t t_addr, std::uint32_t t_size, std::uint32_t pc0,
                                   std::size_t file_size = 0)
{
    // A file_size of 0 means the exact fit, 2048 + t_size. A given size must be at least 2048,
    // because the header is filled next without a check. The non-zero filler makes the payload
    // count as code or data in the BSS tests.
    std::vector<std::uint8_t> b(file_size ? file_size : 2048 + t_size, 0xAB);
    // Words that are not set below read as zero, which gives no BSS, no gp and no stack address
    // unless a test writes them.
    std::fill(b.begin(), b.begin() + 2048, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc0);
    put32(b, 0x18, t_addr);
    put32(b, 0x1C, t_size);
    return b;
}

// EXPECT_FALSE does not stop the test, so the text is returned even when the image parses by
// mistake and the caller's comparison can still report it.
std::string parse_error(const std::vector<std::uint8_t>& bytes)
{
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, error).has_value());
    return error;
}

TEST(PsxExe, FileSizeLimits)
{
    ScratchDir dir;
    std::string error;
    // One byte short of the minimum, which is the 2048-byte header plus one 4-byte word.
    auto small = dir.write("small.exe", std::string(2051, '\0'));
    EXPECT_FALSE(PS1ExeParser::parse_file(small, error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

    EXPECT_FALSE(PS1ExeParser::parse_file(dir.path() / "absent.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir.path() / "absent.exe").string());

    // A FIFO or a folder is no file to read (a FIFO, opened, would wait for a writer).
    const auto fifo = dir.path() / "fifo.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The parse runs on its own thread so that a blocked open cannot hang the whole test run. The
    // lambda has its own string, so the two threads do not share error.
    auto parsed = std::async(std::launch::async, [&] {
        std::string why;
        PS1ExeParser::parse_file(fifo, why);
        return why;
    });
    if (parsed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the parser waits on a FIFO";
        // Opening the write end releases a reader blocked in open. Without it get() below, or the
        // destructor of a future made by std::async, would wait for ever.
        std::ofstream(fifo) << ""; // lets the open end
    }
    EXPECT_EQ(parsed.get(), "Not a regular file: " + fifo.string());
    EXPECT_FALSE(PS1ExeParser::parse_file(dir.path(), error));
    EXPECT_EQ(error, "Not a regular file: " + dir.path().string());

    // A disc image named as the executable is refused by its size, before any read.
    auto big = dir.path() / "disc.bin";
    // The temporary stream closes at the end of this statement, so the file exists with one byte
    // before it is resized. 700 * 1024 * 1024 gives the 734003200 in the message, and the maximum
    // is 2048 + 0x200000 = 2099200.
    std::ofstream(big).put('\0');
    std::filesystem::resize_file(big, 700u * 1024 * 1024);
    EXPECT_FALSE(PS1ExeParser::parse_file(big, error));
    EXPECT_EQ(error, "File too large: 734003200 bytes (maximum 2099200 bytes)");

    // The largest real executable is still read.
    auto largest = dir.path() / "largest.exe";
    auto bytes = make_exe(0x80000000, 0x200000, 0x80000000);
    // The temporary stream is flushed and closed at the semicolon, so the parser sees the full
    // 2099200 bytes.
    std::ofstream(largest, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(PS1ExeParser::parse_file(largest, error)) << error;

    EXPECT_EQ(parse_error(std::vector<std::uint8_t>(2051)), "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(PsxExe, NormalisesBareRamAddresses)
{
    auto bytes = make_exe(0x00010000, 0x800, 0x00010010);
    // 0x1FFFFF is the last byte of the 2 MB RAM and still gains the KSEG0 prefix, while 0x00200000
    // in the next line is the first address that does not.
    put32(bytes, 0x14, 0x1FFFFF);   // gp
    put32(bytes, 0x30, 0x00200000); // above the RAM range: unchanged
    // Zero is also below 2 MB, but it must stay zero and not become 0x80000000.
    put32(bytes, 0x38, 0);
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(bytes, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->exe_header.t_addr(), 0x80010000u);
    EXPECT_EQ(exe->exe_header.pc0(), 0x80010010u);
    EXPECT_EQ(exe->exe_header.gp0(), 0x801FFFFFu);
    EXPECT_EQ(exe->exe_header.s_addr(), 0x00200000u);
    EXPECT_EQ(exe->exe_header.stack_word(), 0u);
    EXPECT_EQ(exe->payload.size(), 0x800u);
    EXPECT_TRUE(error.empty());
}

TEST(PsxExe, HeaderCheckMessages)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* want;
    };
    auto bad_magic = make_exe(0x80010000, 0x800, 0x80010000);
    std::memcpy(bad_magic.data(), "PS-X EXF", 8);
    // The explicit file length of 4096 keeps images small and shows the order of the checks: a
    // header claiming 0x200004 bytes also disagrees with that length, yet the size message comes
    // first. For t_size 0 it is needed too, since a bare 2048-byte image would fail as too small.
    const Case cases[] = {
        {bad_magic, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {make_exe(0xA0010000, 0x800, 0x80010000),
         "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {make_exe(0x80010000, 0, 0x80010000, 4096), "Invalid file size: 0 bytes"},
        {make_exe(0x80000000, 0x200004, 0x80000000, 4096),
         "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM"},
        {make_exe(0x801FF800, 0x1000, 0x801FF800, 4096),
         "Load region overflows RAM: 0x801FF800-0x80200800 (beyond 0x80200000)"},
        {make_exe(0x80010000, 0x800, 0xBFC00000), "Invalid entry point 0xBFC00000. Must be in KSEG0"},
        {make_exe(0x80010000, 0x800, 0x80010000, 0x1004),
         "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4100"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_error(c.bytes), c.want);
}

TEST(PsxExe, EntryOutsideTheImageWarnsButParses)
{
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x800, 0x80010800), error);
    ASSERT_TRUE(exe);
    // The load range excludes its end: 0x80010000 + 0x800 is 0x80010800, so this entry is the
    // first address outside. The optional holds a value although error is not empty.
    EXPECT_EQ(error, "Warning: Entry point 0x80010800 is outside loaded range [0x80010000, 0x80010800). "
                     "This may indicate overlay-based loading.");
    // KSEG0 reaches 0x9FFFFFFF, past RAM: such an entry is a warning, not a refusal.
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x800, 0x9FFFFFFC), error));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("Warning: Entry point 0x9FFFFFFC", 0), 0u) << error;
}

TEST(PsxExe, BssRules)
{
    // BSS inside the image: the rest of the image must be zero fill.
    auto bytes = make_exe(0x80010000, 0x800, 0x80010000);
    // Clears the payload from offset 0x400, which is address 0x80010400, the BSS start written
    // below.
    std::fill(bytes.begin() + 2048 + 0x400, bytes.end(), 0);
    put32(bytes, 0x28, 0x80010400);
    put32(bytes, 0x2C, 0x100);
    std::string error;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error)) << error;

    // Offset 0x600 is address 0x80010600, past the BSS end at 0x80010500. The image is still
    // refused, so the zero-fill rule runs to the image end.
    bytes[2048 + 0x600] = 1; // after the BSS end, before the image end
    EXPECT_EQ(parse_error(bytes), "BSS section [0x80010400, 0x80010500) overlaps non-zero code/data "
                                  "[0x80010000, 0x80010800)");

    // This BSS ends at 0x8000F100 and does not touch the image at all; starting below the code is
    // enough for a refusal.
    put32(bytes, 0x28, 0x8000F000);
    EXPECT_EQ(parse_error(bytes),
              "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)");
    // The start word is still 0x8000F000 and the non-zero byte is still there, so a zero size
    // alone switches the BSS rules off.
    put32(bytes, 0x2C, 0); // no BSS at all
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, error));

    // A BSS at the image's first byte over an all-zero image begins with the code, not before it.
    auto zero = make_exe(0x80010000, 0x800, 0x80010000);
    std::fill(zero.begin() + 2048, zero.end(), 0);
    put32(zero, 0x28, 0x80010000);
    put32(zero, 0x2C, 0x800);
    EXPECT_TRUE(PS1ExeParser::parse_buffer(zero, error)) << error;
}

TEST(PsxExe, ValidateCatchesAPayloadOfTheWrongSize)
{
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x800, 0x80010000), error);
    ASSERT_TRUE(exe);
    // Shrinks the payload behind the header's back: 0x7FC is 2044 bytes against the declared 2048.
    // validate() compares the two, while validate_header() sees the header alone and still passes.
    exe->payload.resize(0x7FC);
    EXPECT_FALSE(exe->validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2044");
    EXPECT_TRUE(PS1ExeParser::validate_header(exe->exe_header, error));
}

TEST(PsxExe, AnalysisGuard)
{
    struct Case {
        std::uint32_t count, t_size, want;
    };
    // A count of 8 in 12 bytes leaves one word of text and is taken; in 11 bytes it leaves only 3
    // and gives 0. 6 is not a multiple of 4, and 4100 is over 4096 although 8192 bytes have ample
    // room.
    const Case cases[] = {{8, 12, 8}, {8, 11, 0}, {6, 12, 0}, {4096, 4100, 4096}, {4100, 8192, 0}, {0, 12, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.t_size);
        auto bytes = make_exe(0x80010000, c.t_size, 0x80010000);
        // The marker lies in the header, below offset 0x800, and the count follows its 8 bytes at
        // 0x7E8. A count that does not fit yields 0 and does not make the parse fail.
        std::memcpy(bytes.data() + 0x7E0, "QVLNGRD1", 8);
        put32(bytes, 0x7E8, c.count);
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(bytes, error);
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(exe->analysis_guard_bytes, c.want);
    }
}

TEST(PsxExe, StaticAnalysisBound)
{
    // Returns a new executable on each call, because applying a bound may shrink the one passed
    // in. The optional is dereferenced unchecked, so this image has to stay valid.
    auto parse = [] {
        std::string error;
        return *PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x1800, 0x80010000), error);
    };
    std::string error;
    PS1Executable exe = parse();
    // 0x1800 rounded up to whole 4 KiB pages is 0x2000, so this larger size is accepted, and
    // t_size stays 0x1800.
    EXPECT_TRUE(apply_static_analysis_bound(exe, 0x2000, error));
    EXPECT_EQ(exe.exe_header.t_size(), 0x1800u);
    EXPECT_TRUE(apply_static_analysis_bound(exe, 0x1800, error));
    // A real cut: the header word and the payload shrink together, which keeps the agreement
    // validate() checks.
    EXPECT_TRUE(apply_static_analysis_bound(exe, 0x1000, error));
    EXPECT_EQ(exe.exe_header.t_size(), 0x1000u);
    EXPECT_EQ(exe.payload.size(), 0x1000u);

    struct Case {
        std::uint32_t text_size;
        const char* want;
    };
    // 0x200000 counted from 0x80010000 would end at 0x80210000. 0x3000 is one page more than the
    // rounded size, and 0x1400 is a multiple of 4 but not of 0x1000.
    const Case cases[] = {
        {0, "game.text_size must be nonzero"},
        {0x1402, "game.text_size 0x1402 is not instruction-aligned"},
        {0x00200000, "game.text_size 0x200000 extends past PS1 RAM"},
        {0x3000, "game.text_size 0x3000 exceeds PS-X EXE size 0x1800 and is not its canonical page-rounded "
                 "reservation"},
        {0x1400, "truncated game.text_size 0x1400 must be 4 KiB page-aligned"},
    };
    for (const Case& c : cases) {
        PS1Executable fresh = parse();
        EXPECT_FALSE(apply_static_analysis_bound(fresh, c.text_size, error));
        EXPECT_EQ(error, c.want);
    }
    PS1Executable late_entry = parse();
    // Offset 0x10 holds the entry point. After a cut to 0x1000 the text ends at 0x80011000,
    // exclusive, so the entry is the first address left out.
    late_entry.exe_header.set_word(0x10, 0x80011000);
    EXPECT_FALSE(apply_static_analysis_bound(late_entry, 0x1000, error));
    EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011000");

    // A text ending exactly at the top of RAM fits.
    PS1Executable top = *PS1ExeParser::parse_buffer(make_exe(0x801FF000, 0x1000, 0x801FF000), error);
    EXPECT_TRUE(apply_static_analysis_bound(top, 0x1000, error)) << error;
    // A page-aligned size is its own reservation: one page more is refused.
    PS1Executable aligned = *PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x2000, 0x80010000), error);
    EXPECT_FALSE(apply_static_analysis_bound(aligned, 0x3000, error));
    EXPECT_EQ(error, "game.text_size 0x3000 exceeds PS-X EXE size 0x2000 and is not its canonical page-rounded "
                     "reservation");
}

#ifdef QV_GUEST_TINY_EXE
// An executable made from C by the cross compiler (see guest/make_guest_exe.py).
TEST(PsxExe, ParsesARealCrossCompiledExecutable)
{
    // The macro must expand to a string literal for the suffix to join it. The side file holds the
    // load address, entry point and text size in that order, read as hexadecimal.
    std::ifstream facts(QV_GUEST_TINY_EXE ".txt");
    std::uint32_t load = 0, entry = 0, size = 0;
    facts >> std::hex >> load >> entry >> size;
    ASSERT_TRUE(facts) << "fixture facts missing";
    std::string error;
    auto exe = PS1ExeParser::parse_file(QV_GUEST_TINY_EXE, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->exe_header.t_addr(), load);
    EXPECT_EQ(exe->exe_header.pc0(), entry);
    EXPECT_NE(entry, load); // the entry follows a helper function
    EXPECT_EQ(exe->exe_header.t_size(), size);
    EXPECT_EQ(exe->payload.size(), size);
    EXPECT_TRUE(error.empty()) << error;
}
#endif

} // namespace
