// The ".ranges" manifest reader and the structural test of a function.

#include <cstdlib>
#include <cstring>

#include "overlay/overlay_manifest.h"
#include "tests/overlay/overlay_fixture.h"

namespace {

// Holds one parse result and frees its array, which the reader hands over as malloc memory;
// freeing null after a refusal is harmless. It is passed by pointer, since a copy would free the
// array twice. The starting values differ from the zeros a refusal must leave, so the checks show
// that the reader wrote each output. Provenance starts at -9 because -1 is a real result.
struct Parsed {
    OverlayManifestFunc* funcs = nullptr;
    int count = -1, has_pair = -1, provenance = -9;
    u64 pair = 1;
    ~Parsed() { std::free(funcs); }
};

// The length is passed explicitly, so a text with a NUL inside reaches the reader whole.
void parse_text(const std::string& text, Parsed* p)
{
    p->funcs = parse_manifest_text(text.data(), text.size(), &p->count, &p->pair, &p->has_pair, &p->provenance);
}

// Numbers are hexadecimal: the ranges are [0x80020010, 0x80020058) and [0x80020058, 0x80020068),
// which touch without overlapping. Many cases append this good function to a doubtful line, to
// tell a line that is skipped from one that refuses the whole text.
const char kFunc[] = "F 80020010 0badf00d\nR 80020010 48\nR 80020058 10\n";

// One function with n one-word ranges placed 8 bytes apart, so a gap of one word keeps them from
// touching. The entry is the start of the first range, which makes the number of ranges the only
// thing that varies.
std::string ranges(int n)
{
    std::string s = "F 80020010 1\n";
    for (int i = 0; i < n; i++) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80020010u + 8u * (u32)i);
        s += line;
    }
    return s;
}

} // namespace

// A text is accepted or refused as a whole: one bad function, even an early one followed by a good
// one, leaves no functions at all.
TEST(OverlayManifest, LinesRecordsAndLimits)
{
    struct Case {
        const char* what;
        std::string text;
        int count; // 0: refused
        int has_pair;
        u64 pair;
        // 0 without a recognised header, 1 for hosted-v1, 2 for orphan-v1, and -1 for another
        // version or a repeated header.
        int provenance;
    };
    // The counts include the '#' but not the LF, so these two lines sit on either side of the
    // 128-character limit.
    const std::string comment128 = "#" + std::string(127, 'c') + "\n";
    const std::string comment129 = "#" + std::string(128, 'c') + "\n";
    // Some rows rest on arithmetic. Entries 80020010 and 00020010 are both physical 0x20010, hence
    // a duplicate. 0x1FFFF0 + 0x10 is exactly 2 MiB and passes, while + 0x20 ends 16 bytes beyond
    // it. The early-CR lines have only 3 characters before the CR, so their 150 and 160 test a
    // separate limit on the full line. The NUL row gives its length, 6, because a plain literal
    // would stop at the NUL.
    const Case cases[] = {
        {"a function with two ranges", kFunc, 1, 0, 0, 0},
        {"header and P only", "# quorvalin overlay provenance hosted-v1\nP 1234\n", 0, 0, 0, 0},
        {"empty", "", 0, 0, 0, 0},
        {"a range of length 0", std::string(kFunc) + "R 80020070 0\n", 0, 0, 0, 0},
        {"a range of length 0 on an earlier function", "F 80030000 1\nR 80030000 4\nR 80030010 0\n" + std::string(kFunc),
         0, 0, 0, 0},
        {"16 ranges", ranges(16), 1, 0, 0, 0},
        {"17 ranges", ranges(17), 0, 0, 0, 0},
        {"one physical entry twice", std::string(kFunc) + "F 00020010 1\nR 80020010 4\n", 0, 0, 0, 0},
        {"a comment of 128 characters", comment128 + kFunc, 1, 0, 0, 0},
        {"a comment of 129 characters", comment129 + kFunc, 0, 0, 0, 0},
        {"a 150-character line with a CR early", "# c\r" + std::string(146, ' ') + "\n" + kFunc, 1, 0, 0, 0},
        {"a 160-character line with a CR early", "# c\r" + std::string(156, ' ') + "\n" + kFunc, 0, 0, 0, 0},
        {"hosted", std::string("# quorvalin overlay provenance hosted-v1\n") + kFunc, 1, 0, 0, 1},
        {"orphan with CRLF", std::string("# quorvalin overlay provenance orphan-v1\r\n") + kFunc, 1, 0, 0, 2},
        {"hosted-v2", std::string("# quorvalin overlay provenance hosted-v2\n") + kFunc, 1, 0, 0, -1},
        {"two hosted headers",
         std::string("# quorvalin overlay provenance hosted-v1\n# quorvalin overlay provenance hosted-v1\n") + kFunc, 1,
         0, 0, -1},
        {"a short line with the header's words", std::string("# quorvalin overlay provenance\n") + kFunc, 1, 0, 0, 0},
        {"a pair id", std::string("P 0123456789abcDEF\n") + kFunc, 1, 1, 0x0123456789ABCDEFull, 0},
        {"a pair id of 17 digits", std::string("P 10123456789abcdef\n") + kFunc, 0, 0, 0, 0},
        {"two pair ids", std::string("P 1\nP 1\n") + kFunc, 0, 0, 0, 0},
        {"fields in any white space", "\t F\v80020010\f0badf00d \r\n  R 80020010\t\t48\nR 80020058 10   \n", 1, 0, 0, 0},
        {"an entry of 9 digits", "F 080020010 1\nR 80020010 4\n", 0, 0, 0, 0},
        {"text after the last field", "F 80020010 1 x\nR 80020010 4\n", 0, 0, 0, 0},
        {"a field glued to junk", "F 80020010 1\nR 80020010 4x\n", 0, 0, 0, 0},
        {"a missing field", "F 80020010\nR 80020010 4\n", 0, 0, 0, 0},
        {"unknown and lower-case letters", std::string("f 1 2\nFx 1 2\nQ 1 2\nr 1 0\n") + kFunc, 1, 0, 0, 0},
        {"a range before any function", std::string("R 80020010 0\n") + kFunc, 1, 0, 0, 0},
        {"a byte of 0x80", std::string("# \x80\n") + kFunc, 0, 0, 0, 0},
        {"an embedded NUL", std::string("# a\0b\n", 6) + kFunc, 0, 0, 0, 0},
        {"no final LF", "F 80020010 1\nR 80020010 4", 1, 0, 0, 0},
        {"an entry outside its ranges", "F 80020010 1\nR 80020020 4\n", 0, 0, 0, 0},
        {"a function with no range", std::string("F 80030000 1\n") + kFunc, 0, 0, 0, 0},
        {"a range past 2 MiB", std::string("F 801FFFF0 1\nR 001FFFF0 20\n") + kFunc, 0, 0, 0, 0},
        {"a range ending at 2 MiB on an earlier function", std::string("F 801FFFF0 1\nR 001FFFF0 10\n") + kFunc, 2,
         0, 0, 0},
        {"an entry just past its range on an earlier function", std::string("F 80030010 1\nR 80030000 10\n") + kFunc,
         0, 0, 0, 0},
        {"a physical range on an earlier function", std::string("F 00030000 1\nR 00030000 4\n") + kFunc, 2, 0, 0, 0},
        {"a last function that is not word-aligned", "F 80020010 1\nR 80020010 2\n", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse_text(c.text, &p);
        // A refusal clears every output, including what earlier lines had already supplied: the
        // text with only a header and "P 1234" must still report no pair, pair id 0 and provenance
        // 0.
        if (c.count == 0) {
            EXPECT_EQ(p.funcs, nullptr) << c.what;
            EXPECT_EQ(p.count, 0) << c.what;
            EXPECT_EQ(p.has_pair, 0) << c.what;
            EXPECT_EQ(p.pair, 0u) << c.what;
            EXPECT_EQ(p.provenance, 0) << c.what;
            continue;
        }
        ASSERT_NE(p.funcs, nullptr) << c.what;
        EXPECT_EQ(p.count, c.count) << c.what;
        EXPECT_EQ(p.has_pair, c.has_pair) << c.what;
        EXPECT_EQ(p.pair, c.pair) << c.what;
        EXPECT_EQ(p.provenance, c.provenance) << c.what;
    }
}

TEST(OverlayManifest, FunctionsKeepTheirRangesAndAKseg0Entry)
{
    Parsed p;
    parse_text(std::string("F a0030000 DEADBEEF\nR 00030000 8\n") + kFunc, &p);
    ASSERT_NE(p.funcs, nullptr);
    ASSERT_EQ(p.count, 2);
    // The KSEG1 entry 0xA0030000 is stored as the KSEG0 address of the same physical 0x30000.
    // Range starts are not converted, as the check on start[0] shows.
    EXPECT_EQ(p.funcs[0].entry, 0x80030000u);
    EXPECT_EQ(p.funcs[0].crc, 0xDEADBEEFu);
    EXPECT_EQ(p.funcs[0].start[0], 0x00030000u); // as written
    const OverlayManifestFunc& f = p.funcs[1];
    EXPECT_EQ(f.entry, 0x80020010u);
    EXPECT_EQ(f.crc, 0x0BADF00Du);
    EXPECT_EQ(f.present, 1u);
    ASSERT_EQ(f.count, 2);
    EXPECT_EQ(f.start[0], 0x80020010u);
    // The length field "48" is read as hexadecimal, so it means 72 bytes.
    EXPECT_EQ(f.len[0], 0x48u);
    EXPECT_EQ(f.start[1], 0x80020058u);
    EXPECT_EQ(f.len[1], 0x10u);

    // The 16th range is the last one kept.
    Parsed sixteen;
    parse_text(ranges(16), &sixteen);
    ASSERT_NE(sixteen.funcs, nullptr);
    EXPECT_EQ(sixteen.funcs[0].count, 16);
    // 15 steps of 8 bytes are 0x78, so the last range starts at 0x80020088.
    EXPECT_EQ(sixteen.funcs[0].start[15], 0x80020010u + 8u * 15);
}

TEST(OverlayManifest, FilesReadAsTheirText)
{
    ScratchDir d;
    // Comment lines that carry records across the reader's 64 KiB reads.
    std::string text;
    // Each line is 100 characters with its LF, well within the line limit, so the filler itself
    // cannot cause a refusal.
    while (text.size() < 65536 + 200)
        text += "# " + std::string(97, 'x') + "\n";
    // Cut to 65529 bytes, and the LF added next makes 65530. The F line therefore starts 6 bytes
    // before the 65536 boundary: "F 8002" ends one read and "0010" begins the next, and the reader
    // has to join them.
    text.resize(65536 - 7);
    text += "\nF 80020010 12345678\r\nR 80020010 48\r\nR 80020058 10\r\n";
    const std::string path = d.write("00020000_00000001.ranges", text);
    int count = 0, has_pair = 1, provenance = 3;
    u64 pair = 1;
    OverlayManifestFunc* funcs = parse_manifest(path.c_str(), &count, &pair, &has_pair, &provenance);
    ASSERT_NE(funcs, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(funcs[0].crc, 0x12345678u);
    EXPECT_EQ(funcs[0].count, 2);
    std::free(funcs);
    // A long line cut at a read boundary is still too long.
    const std::string cut = d.write("00020000_00000002.ranges",
                                    std::string(65530, '\n') + "#" + std::string(200, 'y') + "\n" + kFunc);
    // After 65530 line feeds, 6 characters of the long line lie before the boundary and 195 after
    // it, so its length has to be carried over from one read to the next. The call also shows that
    // the outputs other than the count may be null.
    EXPECT_EQ(parse_manifest(cut.c_str(), &count, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(parse_manifest(d.file("missing.ranges").c_str(), &count, &pair, &has_pair, &provenance), nullptr);
    // A file that cannot be opened clears the outputs just as a refused text does.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pair, 0u);
}

// Stricter than the reader on addresses: a KUSEG range fails here, though the reader accepts a
// physical range on an earlier function.
TEST(OverlayManifest, StructurallyValidFunctions)
{
    struct Case {
        const char* what;
        u32 entry;
        std::vector<std::pair<u32, u32>> ranges;
        int valid;
    };
    // With length 0x0D the range ends at 0x8002001D and covers just the first byte of the word at
    // the entry; with 0x10 it covers that word whole. A range may start where the previous one
    // ends, at 0x80020020, but not at 0x8002001C inside it. At the top of RAM, 0x1FFFF0 + 0x10 is
    // exactly 2 MiB, and 0x14 goes one word too far.
    const Case cases[] = {
        {"one range holding the entry", 0x80020010u, {{0x80020010u, 0x10}}, 1},
        {"the entry at the range's last word", 0x8002001Cu, {{0x80020010u, 0x10}}, 1},
        {"the entry at a range's last byte", 0x8002001Cu, {{0x80020010u, 0x0D}}, 0},
        {"overlapping ranges", 0x80020010u, {{0x80020010u, 0x10}, {0x8002001Cu, 0x8}}, 0},
        {"adjacent ranges", 0x80020010u, {{0x80020010u, 0x10}, {0x80020020u, 0x8}}, 1},
        {"a range of length 2", 0x80020010u, {{0x80020010u, 0x10}, {0x80020040u, 2}}, 0},
        {"an unaligned range start", 0x80020010u, {{0x80020010u, 0x10}, {0x80020042u, 4}}, 0},
        {"a KUSEG range", 0x80020010u, {{0x00020010u, 0x10}}, 0},
        {"a KSEG1 entry", 0xA0020010u, {{0x80020010u, 0x10}}, 0},
        {"an unaligned entry", 0x80020012u, {{0x80020010u, 0x10}}, 0},
        {"the entry outside every range", 0x80020020u, {{0x80020010u, 0x10}}, 0},
        {"a range ending at the end of RAM", 0x801FFFF0u, {{0x801FFFF0u, 0x10}}, 1},
        {"a range past the end of RAM", 0x801FFFF0u, {{0x801FFFF0u, 0x14}}, 0},
        {"no range", 0x80020010u, {}, 0},
    };
    for (const Case& c : cases) {
        // Zeroed so that count starts at 0 and the loop below can use it as the next free index.
        OverlayManifestFunc f{};
        f.entry = c.entry;
        // Set by hand because these functions do not come from the reader, which sets it itself;
        // without it every row would be invalid.
        f.present = 1;
        for (const auto& r : c.ranges) {
            f.start[f.count] = r.first;
            f.len[f.count] = r.second;
            f.count++;
        }
        EXPECT_EQ(man_structurally_valid(&f), c.valid) << c.what;
    }
    // A function that is valid in all but the present flag, so the first check can fail for that
    // reason alone; setting the flag then makes it pass.
    OverlayManifestFunc f{};
    f.entry = 0x80020010u;
    f.count = 1;
    f.start[0] = 0x80020010u;
    f.len[0] = 4;
    EXPECT_EQ(man_structurally_valid(&f), 0) << "not present";
    f.present = 1;
    EXPECT_EQ(man_structurally_valid(&f), 1);
    f.count = 17;
    EXPECT_EQ(man_structurally_valid(&f), 0) << "17 ranges";
}
