// The volscan program run as a process: usage, the JSON line and its key
// order, the options, the boot executable name and its extraction (with its
// errors and refusals), the serial fallback, and the sample disc in its CUE,
// ISO and (with chdman) CHD forms.

#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using disc_test::Bytes;
using disc_test::TempDir;
using disc_test::write_file;
namespace fs = std::filesystem;

namespace {

// One finished run. rc keeps -1 when the process did not exit normally, so no expected exit code
// can match a crash.
struct ToolRun {
    int rc = -1;
    std::string out, err;
};

// Inside single quotes the shell treats no character as special except the quote itself, so a
// quote closes the string, is added escaped, and opens it again: a'b becomes 'a'\''b'. Tabs,
// backslashes and control bytes thus reach the tool unchanged.
std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool through the shell. Standard output comes back through the pipe and standard error
// through a file in a temporary folder, so the two never mix and only one stream has to be
// drained. An empty argument list runs the tool with no image.
ToolRun volscan(const std::vector<std::string>& args)
{
    TempDir d;
    std::string cmd = shell_quote(QV_VOLSCAN);
    for (const std::string& a : args)
        cmd += " " + shell_quote(a);
    cmd += " 2> " + shell_quote((d / "err").string());
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    // Read to end of file before pclose: closing the pipe while the tool still writes could end it
    // with SIGPIPE and lose both output and exit code.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the process, so the file is complete, and before the
    // temporary folder goes away with d.
    const Bytes err = disc_test::read_file(d / "err");
    r.err.assign(err.begin(), err.end());
    return r;
}

// The raw text of a value: a string without its quotes (still escaped), else the bare token.
std::string field(const std::string& json, const std::string& key)
{
    // Both quotes and the colon are part of the pattern, so "crc" does not stop at "crc_computed".
    // Text inside a string value cannot match either, because its quotes are escaped and a
    // backslash would stand before the closing one.
    const std::string k = "\"" + key + "\":";
    size_t p = json.find(k);
    if (p == std::string::npos)
        return "<missing>";
    p += k.size();
    if (json[p] == '"') {
        size_t e = p + 1;
        // A backslash and the character after it are stepped over as a pair, so an escaped quote
        // does not end the value, while a quote after an escaped backslash does.
        while (json[e] != '"')
            e += json[e] == '\\' ? 2 : 1;
        return json.substr(p + 1, e - p - 1);
    }
    // Numbers and booleans run up to the next comma or closing brace: from
    // "track_count":3,"sector_count" the result is 3.
    return json.substr(p, json.find_first_of(",}", p) - p);
}

// Every `"name":` that follows '{' or ',' (no value of these tests holds one).
std::vector<std::string> keys(const std::string& json)
{
    // Keys are gathered in the order they are printed and duplicates are kept, so comparing the
    // whole list catches a key that was added, dropped, repeated or moved.
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < json.size(); i++) {
        if ((json[i] != '{' && json[i] != ',') || json[i + 1] != '"')
            continue;
        const size_t end = json.find('"', i + 2);
        // The colon after the closing quote is what tells a name from a string that merely follows
        // a comma.
        if (end != std::string::npos && end + 1 < json.size() && json[end + 1] == ':')
            out.push_back(json.substr(i + 2, end - i - 2));
    }
    return out;
}

// Lower-case and padded to eight digits, the form compared with the printed crc: 0x1a2b gives
// 00001a2b.
std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// An independent reference value: zlib's CRC-32 over the whole file, taken without the tool's own
// disc reader.
uint32_t file_crc(const fs::path& p)
{
    const Bytes b = disc_test::read_file(p);
    return uint32_t(crc32(0, b.data(), uInt(b.size())));
}

struct IsoFile {
    std::string record; // directory identifier, e.g. "MAIN.EXE;1"
    // Both go into the directory record as given and are not checked against data, so a case can
    // claim a size or a place the image does not back up.
    uint32_t lba, size;
    Bytes data;         // written at lba when not empty
    bool directory = false;
};

// A 2048-byte image with a root folder at LBA 18 holding SYSTEM.CNF (at LBA
// 20, when cnf is not empty) and the given files.
Bytes boot_image(uint32_t sectors, const std::string& cnf, const std::vector<IsoFile>& files, uint32_t cnf_lba = 20)
{
    // The root's place and size, 18 and 2048, appear again in the two records below and in the
    // last put; change them together. All records of a test have to fit in that one sector, since
    // files may start at LBA 19.
    Bytes img = disc_test::iso_image(sectors, 18, 2048);
    Bytes dir;
    auto add = [&dir](const Bytes& r) { dir.insert(dir.end(), r.begin(), r.end()); };
    // ISO 9660 names a folder's own entry with the single byte 0 and its parent with the byte 1.
    // The root is its own parent, so both point to LBA 18.
    add(disc_test::dir_record(std::string(1, '\0'), 18, 2048, true));
    add(disc_test::dir_record(std::string(1, '\1'), 18, 2048, true));
    // An empty cnf leaves out the record as well as the content, which makes a disc with no
    // SYSTEM.CNF rather than one with an empty file.
    if (!cnf.empty()) {
        add(disc_test::dir_record("SYSTEM.CNF;1", cnf_lba, uint32_t(cnf.size()), false));
        disc_test::put(img, cnf_lba, 0, Bytes(cnf.begin(), cnf.end()));
    }
    for (const IsoFile& f : files) {
        add(disc_test::dir_record(f.record, f.lba, f.size, f.directory));
        if (!f.data.empty())
            disc_test::put(img, f.lba, 0, f.data);
    }
    // Written last because the records are collected while the files are being placed.
    disc_test::put(img, 18, 0, dir);
    return img;
}

// Test content of n bytes with the PS-X EXE mark in front; n must be at least 8 for the mark to
// fit.
Bytes exe_bytes(size_t n)
{
    Bytes b(n);
    // i * 31 alone repeats every 256 bytes and would make all sectors alike. Adding i >> 9 moves
    // the pattern on by 4 per 2048-byte sector, so byte 2048 is 4 where the plain pattern starts
    // at 0, and a swapped or repeated sector shows up in a comparison.
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 31 + (i >> 9));
    std::memcpy(b.data(), "PS-X EXE", 8);
    return b;
}

TEST(Volscan, UsageWithoutAnImage)
{
    const ToolRun r = volscan({});
    // Exit codes used across these tests: 1 for wrong usage or an unwritten result, 2 for an image
    // that does not open, and 0 once it opens, even if a check or the extraction fails.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: volscan <image> [--crc] [--expect-serial S] [--expect-crc HEX] [--extract-exe DIR]\n");
}

TEST(Volscan, CueWithCrcPrintsEveryKeyInOrder)
{
    const fs::path fx = disc_test::fixture_dir();
    if (fx.empty())
        GTEST_SKIP() << "disc fixtures not built (xorriso missing)";
    const std::string cue = (fx / "game_m2.cue").string();
    const ToolRun r = volscan({cue, "--crc"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline is also the last character, so the whole answer is one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    const std::vector<std::string> order = {
        "image", "opened", "has_header", "volume_id", "serial", "region", "serial_matches", "crc_computed",
        "crc", "crc_matches", "from_cue", "cue_fallback", "track_count", "sector_count", "leadout_lba", "disc_fp",
        "boot_exe", "boot_exe_size", "extracted_exe", "extract_error", "file_size", "detail"};
    EXPECT_EQ(keys(r.out), order);
    EXPECT_EQ(field(r.out, "image"), cue);
    EXPECT_EQ(field(r.out, "opened"), "true");
    EXPECT_EQ(field(r.out, "crc_computed"), "true");
    // The checksum covers the BIN with the disc data, not the CUE text that was named on the
    // command line.
    EXPECT_EQ(field(r.out, "crc"), hex8(file_crc(fx / "game_m2.bin")));
    // No expected value was given, so a computed checksum still reports no match.
    EXPECT_EQ(field(r.out, "crc_matches"), "false");
    EXPECT_EQ(field(r.out, "from_cue"), "true");
    EXPECT_EQ(field(r.out, "track_count"), "3");
    EXPECT_EQ(field(r.out, "disc_fp").size(), 64u);
    // MAIN.EXE gives no fallback serial.
    EXPECT_EQ(field(r.out, "serial"), "");
    EXPECT_EQ(field(r.out, "boot_exe"), "MAIN.EXE");
    // Unlike the checksum, the size is that of the named CUE file itself.
    EXPECT_EQ(field(r.out, "file_size"), std::to_string(fs::file_size(cue)));
    EXPECT_EQ(field(r.out, "detail"), "");
}

TEST(Volscan, OptionForms)
{
    const fs::path fx = disc_test::fixture_dir();
    if (fx.empty())
        GTEST_SKIP() << "disc fixtures not built (xorriso missing)";
    const std::string iso = (fx / "game.iso").string();
    const std::string crc = hex8(file_crc(fx / "game.iso"));
    std::string upper = crc;
    // The cast matters because toupper is undefined for negative char values; digits pass through
    // unchanged.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::vector<std::string> args;
        const char* computed;
        const char* matches;
    };
    // An expected value alone is enough to have the checksum computed, with or without 0x and in
    // either letter case. Text that is not hexadecimal still computes it but matches nothing. In
    // the row with --bogus the unknown option is passed over and the later --expect-crc replaces
    // the earlier 0.
    const std::vector<Case> cases = {
        {{}, "false", "false"},
        {{"--expect-crc", "0x" + upper}, "true", "true"},
        {{"--expect-crc", crc}, "true", "true"},
        {{"--expect-crc", "zz"}, "true", "false"},
        // Past 32 bits the value saturates at ffffffff: a stray leading digit is no match.
        {{"--expect-crc", "1" + crc}, "true", "false"},
        {{"--expect-crc", "0", "--bogus", "--expect-crc", crc}, "true", "true"},
        // A value option standing last is skipped.
        {{"--expect-crc"}, "false", "false"},
        {{"--crc", "--extract-exe"}, "true", "false"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {iso};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = volscan(args);
        SCOPED_TRACE(r.out);
        // A checksum that does not match is reported in the JSON only and leaves the exit code at
        // 0.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(field(r.out, "crc_computed"), c.computed);
        EXPECT_EQ(field(r.out, "crc_matches"), c.matches);
        // Holds for the last case too: --extract-exe without a folder after it asks for no
        // extraction, so it leaves no error either.
        EXPECT_EQ(field(r.out, "extracted_exe"), "");
        EXPECT_EQ(field(r.out, "extract_error"), "");
    }
}

TEST(Volscan, MissingImageAndEscapedPath)
{
    // One path with every kind of byte the JSON writer treats differently: a tab, a control byte,
    // a quote, a backslash, and a two-byte UTF-8 letter that must pass through as it is.
    const ToolRun r = volscan({"/nonexistent/a\tb\x01\"c\\d\xc3\xa9.cue", "--extract-exe", "/nonexistent/out"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(field(r.out, "image"), "/nonexistent/a\\tb\\u0001\\\"c\\\\d\xc3\xa9.cue");
    EXPECT_EQ(field(r.out, "opened"), "false");
    // This is 2^64 - 1, an unsigned -1, and stands for a size that could not be read; 0 would look
    // like an empty file.
    EXPECT_EQ(field(r.out, "file_size"), "18446744073709551615");
    EXPECT_EQ(field(r.out, "track_count"), "0");
    EXPECT_EQ(field(r.out, "sector_count"), "0");
    // The tool's own reader did not open: no extraction was tried.
    EXPECT_EQ(field(r.out, "extract_error"), "");
    EXPECT_FALSE(field(r.out, "detail").empty());
}

// A result line that cannot be written (a full disk) is a failure, said on standard error.
TEST(Volscan, AnAnswerThatCannotBeWrittenIsAFailure)
{
    TempDir d;
    // /dev/full opens normally but fails each write with "no space left". The command is built by
    // hand because the volscan helper needs standard output for its pipe. The image does not
    // exist, which alone would give exit code 2, so the 1 expected below shows that the failed
    // write decides.
    const std::string cmd = shell_quote(QV_VOLSCAN) + " /nonexistent.cue > /dev/full 2> " + shell_quote((d / "err").string());
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const Bytes err = disc_test::read_file(d / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()), "volscan: cannot write the result\n");
}

// A FIFO named as the image: the tool answers at once, with one line on why.
TEST(Volscan, FifoImageIsRefusedAtOnce)
{
    TempDir d;
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo((d / "disc.bin").c_str(), 0600), 0);
    const ToolRun r = volscan({(d / "disc.bin").string(), "--crc"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(field(r.out, "opened"), "false");
    // The exact comparison also proves that nothing else was printed, such as a second message
    // from another attempt to open the file.
    EXPECT_EQ(r.err, "quorvalin: disc file refused: " + (d / "disc.bin").string() + " is not a regular file\n");
}

TEST(Volscan, BootNameFromSystemCnf)
{
    TempDir d;
    const std::string long_name(70, 'A');
    // The name is the last path part without its version suffix, whatever the letter case of the
    // device and however many slashes follow it; 70 letters are cut to 65. The boot line after
    // 2000 spaces ends at byte 2025 and is read whole, while after 2048 spaces it starts just past
    // the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BOOT=cdrom:SLES_123.45;1\r\n", "SLES_123.45"},
        {"BOOT = CDROM:\\\\//SLES_123.45;1\r\n", "SLES_123.45"},
        {"BOOT = cdrom:\\DATA\\MAIN.EXE;1\r\n", "MAIN.EXE"},
        {"BOOT = cdrom:\\" + long_name, long_name.substr(0, 65)},
        {"TCB = 4\r\n", ""},
        // Only the first 2048 bytes of the file are read.
        {std::string(2000, ' ') + "BOOT = cdrom:\\FAR.EXE;1\r\n", "FAR.EXE"},
        {std::string(2048, ' ') + "BOOT = cdrom:\\FAR.EXE;1\r\n", ""},
    };
    for (const auto& [cnf, name] : cases) {
        SCOPED_TRACE(cnf);
        // Of the 24 sectors, SYSTEM.CNF takes at most LBA 20 and 21, since the longest text is
        // 2073 bytes.
        write_file(d / "b.iso", boot_image(24, cnf, {}));
        const ToolRun r = volscan({(d / "b.iso").string()});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(field(r.out, "boot_exe"), name);
        // The image holds no boot file, so the name comes from SYSTEM.CNF alone and the size stays
        // 0.
        EXPECT_EQ(field(r.out, "boot_exe_size"), "0");
    }
}

TEST(Volscan, ExtractionWritesTheBootFileOrSaysWhyNot)
{
    TempDir d;
    // Not a multiple of 2048: the third sector gives only 904 bytes, so the output must be cut to
    // the recorded size.
    const Bytes exe = exe_bytes(5000);
    const Bytes largest = exe_bytes(2048 + (2u << 20)); // a header and all of RAM
    // A plain file used as the output folder in the last case, so nothing can be created below it.
    write_file(d / "a_file", {1});
    struct Case {
        const char* what;
        std::string cnf;
        std::vector<IsoFile> files;
        std::string out_dir;
        std::string boot_exe, size, error;
    };
    // The size is reported whenever the file is found, even if extraction is then refused, and is
    // 0 otherwise. "out/deep" does not exist beforehand, so the tool has to create both levels.
    // The largest file is 2099200 bytes. CUT.EXE claims LBA 200 in an image of 40 sectors, which
    // forces the short read.
    const std::vector<Case> cases = {
        {"written", "BOOT = cdrom:\\OK.EXE;1", {{"OK.EXE;1", 22, 5000, exe}}, "out/deep", "OK.EXE", "5000", ""},
        {"not found", "BOOT = cdrom:\\MISSING.EXE;1", {}, "out", "MISSING.EXE", "0",
         "boot executable not found in filesystem"},
        {"no SYSTEM.CNF", "", {}, "out", "", "0", "boot executable not found in filesystem"},
        {"a folder step", "BOOT = cdrom:\\..;1", {}, "out", "..", "0", "boot executable not found in filesystem"},
        {"control byte", "BOOT = cdrom:\\MA\x01IN.EXE;1", {{"MA\x01IN.EXE;1", 22, 5000, exe}}, "out",
         "MA\\u0001IN.EXE", "5000", "unsafe boot executable name"},
        {"DEL byte", "BOOT = cdrom:\\MA\x7fIN.EXE;1", {{"MA\x7fIN.EXE;1", 22, 5000, exe}}, "out",
         "MA\x7fIN.EXE", "5000", "unsafe boot executable name"},
        // A folder of the boot name is no boot file.
        {"a folder", "BOOT = cdrom:\\DATA;1", {{"DATA", 22, 2048, {}, true}}, "out", "DATA", "0",
         "boot executable not found in filesystem"},
        {"largest allowed", "BOOT = cdrom:\\OK.EXE;1", {{"OK.EXE;1", 22, uint32_t(largest.size()), largest}}, "out",
         "OK.EXE", std::to_string(largest.size()), ""},
        // The directory's size is not trusted with an allocation.
        {"too large", "BOOT = cdrom:\\BIG.EXE;1", {{"BIG.EXE;1", 22, 3u << 20, {}}}, "out", "BIG.EXE", "3145728",
         "boot executable too large"},
        {"short read", "BOOT = cdrom:\\CUT.EXE;1", {{"CUT.EXE;1", 200, 4096, {}}}, "out", "CUT.EXE", "4096",
         "short read of boot executable"},
        {"write failed", "BOOT = cdrom:\\OK.EXE;1", {{"OK.EXE;1", 22, 5000, exe}}, "a_file", "OK.EXE", "5000",
         "write failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t sectors = 40;
        // The division drops a partial sector and the + 2 makes up for it: the largest file needs
        // 22 + 1025 + 2 = 1049 sectors. Files without data do not enlarge the image, which keeps
        // LBA 200 out of reach.
        for (const IsoFile& f : c.files)
            if (!f.data.empty())
                sectors = std::max(sectors, f.lba + uint32_t(f.data.size() / 2048) + 2);
        write_file(d / "x.iso", boot_image(sectors, c.cnf, c.files));
        const fs::path out = d / c.out_dir;
        const ToolRun r = volscan({(d / "x.iso").string(), "--extract-exe", out.string()});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(field(r.out, "boot_exe"), c.boot_exe);
        EXPECT_EQ(field(r.out, "boot_exe_size"), c.size);
        EXPECT_EQ(field(r.out, "extract_error"), c.error);
        if (c.error.empty()) {
            // Both cases that succeed use OK.EXE, so the name can be fixed here.
            EXPECT_EQ(field(r.out, "extracted_exe"), (out / "OK.EXE").string());
            EXPECT_EQ(disc_test::read_file(out / "OK.EXE"), c.files[0].data);
        } else {
            EXPECT_EQ(field(r.out, "extracted_exe"), "");
        }
        // Removes the result before the next turn, so a file left by one case cannot pass for the
        // output of another.
        fs::remove_all(d / "out");
    }
}

// The boot line lies beyond the 16 MiB the identity scans: the serial comes
// from the boot file's name.
TEST(Volscan, SerialFallbackFromTheBootName)
{
    TempDir d;
    const Bytes exe = exe_bytes(4096);
    // 16 MiB end at LBA 8192, so SYSTEM.CNF at 8195 lies three sectors past the scan. The boot
    // file fills 8197 and 8198, inside the 8200 sectors.
    write_file(d / "big.iso", boot_image(8200, "BOOT = cdrom:\\SLES_123.45;1\r\n", {{"SLES_123.45;1", 8197, 4096, exe}},
                                         8195));
    struct Case {
        std::vector<std::string> args;
        const char* matches;
    };
    // The expected serial is compared with letter case respected, and giving none counts as no
    // match.
    for (const Case& c : {Case{{}, "false"}, Case{{"--expect-serial", "SLES-12345"}, "true"},
                          Case{{"--expect-serial", "sles-12345"}, "false"}}) {
        std::vector<std::string> args = {(d / "big.iso").string(), "--extract-exe", (d / "out").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = volscan(args);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(field(r.out, "serial"), "SLES-12345");
        EXPECT_EQ(field(r.out, "region"), "PAL");
        EXPECT_EQ(field(r.out, "serial_matches"), c.matches);
        // All three runs share one output folder, so the second and third find the file already
        // there and must still leave the right content.
        EXPECT_EQ(disc_test::read_file(d / "out" / "SLES_123.45"), exe);
    }
}

// The fallback's shape and region table, on the same far-off boot line.
TEST(Volscan, SerialFallbackShapesAndRegions)
{
    TempDir d;
    struct Case {
        const char* boot;
        const char* serial;
        const char* region;
    };
    // The underscore becomes a dash and the dot is dropped, so SLES_123.45 gives SLES-12345. The
    // result must have ten characters with the dash fifth: AB_CD123.45 gives AB-CD12345, the right
    // length but with the dash third. A prefix outside the region table, as in HLVC, keeps its
    // serial and leaves the region empty.
    const Case cases[] = {
        {"SCUS_123.45", "SCUS-12345", "NTSC-U"}, {"SLUS_123.45", "SLUS-12345", "NTSC-U"},
        {"SCES_123.45", "SCES-12345", "PAL"},    {"SCED_123.45", "SCED-12345", "PAL"},
        {"SLED_123.45", "SLED-12345", "PAL"},    {"SCPS_123.45", "SCPS-12345", "NTSC-J"},
        {"SLPS_123.45", "SLPS-12345", "NTSC-J"}, {"SLPM_123.45", "SLPM-12345", "NTSC-J"},
        {"SCPM_123.45", "SCPM-12345", "NTSC-J"}, {"HLVC_100.01", "HLVC-10001", ""},
        {"slus_123.45", "SLUS-12345", "NTSC-U"}, // letters upper-cased
        {"SLUS_123.456", "", ""},                // 11 characters
        {"SLUS_12.34", "", ""},                  // 9 characters
        {"AB_CD123.45", "", ""},                 // ten, but the dash is not fifth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boot);
        // No boot file is added: the fallback works from the name alone.
        write_file(d / "big.iso",
                   boot_image(8200, std::string("BOOT = cdrom:\\") + c.boot + ";1\r\n", {}, 8195));
        const ToolRun r = volscan({(d / "big.iso").string()});
        // The boot name is reported as written, even where the serial made from it is upper-cased.
        EXPECT_EQ(field(r.out, "boot_exe"), c.boot);
        EXPECT_EQ(field(r.out, "serial"), c.serial);
        EXPECT_EQ(field(r.out, "region"), c.region);
    }
    // A serial the identity found is kept, whatever the boot file is called.
    write_file(d / "small.iso", boot_image(24, "BOOT = cdrom:\\SLES_123.45;1\r\n",
                                           {{"NOTE.TXT;1", 19, 19, Bytes{'c', 'd', 'r', 'o', 'm', ':', '\\', 'S', 'L',
                                                                         'U', 'S', '_', '1', '1', '1', '.', '1', '1',
                                                                         ';'}}}));
    // NOTE.TXT holds a boot path with another serial at LBA 19, one sector ahead of SYSTEM.CNF.
    // The two results below therefore have different sources: boot_exe from SYSTEM.CNF, the serial
    // from the scan.
    const ToolRun r = volscan({(d / "small.iso").string()});
    EXPECT_EQ(field(r.out, "boot_exe"), "SLES_123.45");
    EXPECT_EQ(field(r.out, "serial"), "SLUS-11111");
    EXPECT_EQ(field(r.out, "region"), "NTSC-U");
}

TEST(Volscan, SampleDiscFormsIdentifyAlike)
{
    const fs::path fx = disc_test::fixture_dir();
    if (fx.empty())
        GTEST_SKIP() << "disc fixtures not built (xorriso missing)";
    TempDir d;
    std::vector<fs::path> forms = {fx / "game_m2.cue", fx / "game.iso"};
    const fs::path chdman = QV_CHDMAN;
    // Without chdman the test still checks the other two forms. When it is installed, a failed
    // conversion fails the test instead of dropping the CHD form.
    if (fs::exists(chdman)) {
        fs::copy_file(fx / "game_m2.bin", d / "game.bin");
        disc_test::write_text(d / "game.cue",
                              "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
        // The CUE names its BIN without a folder, and so does the command, so chdman has to run
        // inside the temporary folder.
        const std::string cmd = "cd " + shell_quote(d.path.string()) + " && " + shell_quote(chdman.string()) +
                                " createcd -i game.cue -o game.chd > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        forms.push_back(d / "game.chd");
    } else {
        std::printf("chdman not installed (scripts/setup.sh): the CHD form is not checked\n");
    }
    const Bytes exe = disc_test::read_file(fx / "tree" / "MAIN.EXE");
    for (const fs::path& form : forms) {
        SCOPED_TRACE(form.string());
        // One folder per form, out_cue, out_iso and out_chd, so an extraction that wrote nothing
        // cannot be hidden by the file of an earlier form.
        const fs::path out = d / ("out_" + form.extension().string().substr(1));
        const ToolRun r = volscan({form.string(), "--extract-exe", out.string()});
        EXPECT_EQ(r.rc, 0);
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"opened", "true"}, {"has_header", "true"}, {"volume_id", "QV TEST"}, {"serial", ""},
                 {"region", ""}, {"boot_exe", "MAIN.EXE"}, {"boot_exe_size", std::to_string(exe.size())},
                 {"extract_error", ""}, {"detail", ""}})
            EXPECT_EQ(field(r.out, key), value) << key;
        EXPECT_EQ(disc_test::read_file(out / "MAIN.EXE"), exe);
    }
}

} // namespace
