// VRAM patches on uploads, the captured-string inventory and the "xlate" report.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/text_xlate_tables.h"
#include "gpu/gpu.h"
#include "tests/config/text_xlate_test.h"

using namespace QuorvalinV4;

namespace {

// Loads small packs and compares the JSON that text_xlate_debug_json builds with the expected
// text. Between load and report a test changes what is reported on: pixels in video memory, bytes
// in guest RAM, or argument registers followed by a dispatch. Tables and inventory are shared by
// the whole process, and a load replaces the tables but not the captured strings. So one inventory
// test empties g_inv itself, and the other, which needs room for 60,000 strings, runs in a child
// process.
class XlateReport : public XlateTest {
protected:
    std::string report(const char* sub, int size = 1 << 20)
    {
        std::string buf(static_cast<size_t>(size), '\0');
        const int n = text_xlate_debug_json(sub, buf.data(), size);
        EXPECT_LT(std::strlen(buf.c_str()), static_cast<size_t>(size));
        // The return value is the length of the whole text even when the buffer is too small. For
        // a cut text this check compares n with itself.
        EXPECT_EQ(static_cast<size_t>(n), n < size ? std::strlen(buf.c_str()) : static_cast<size_t>(n));
        return buf.c_str();
    }
    // A 2x2 image at (10, 20): pixels 1..4 replaced by 5..8.
    void load_patch(const char* lang = "en")
    {
        // Two bytes a pixel, low byte first, row by row: 0100 is value 1 at (10, 20), the last
        // 0800 is 8 at (11, 21).
        load("[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
             "en_hex = \"0500060007000800\"\n",
             lang);
    }
    void show_source()
    {
        gr_vram_write(10, 20, 1);
        gr_vram_write(11, 20, 2);
        gr_vram_write(10, 21, 3);
        gr_vram_write(11, 21, 4);
    }
};

// A label text holding U+0000 is reported whole, the 0 byte escaped.
TEST_F(XlateReport, GlyphLabelTextPastANulIsReportedWhole)
{
    load("[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"82A0\"\nwidth = 6\nen = \"A\\u0000B\"\n");
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80070000\",\"width\":6,\"patched\":false,\"en\":\"A\\u0000B\"}]");
}

TEST_F(XlateReport, VramPatchAppliesOnEveryWholeUpload)
{
    load_patch();
    for (int i = 0; i < 3; i++) {
        show_source();
        text_xlate_vram_upload(10, 20, 2, 2);
        EXPECT_EQ(gr_vram_read(11, 21), 8);
    }
    show_source();
    // The first upload covers column 10, the second columns 11 and 12. Together they cover the
    // patch, but a single upload has to cover it whole.
    text_xlate_vram_upload(10, 20, 1, 2); // covers half the patch
    text_xlate_vram_upload(11, 20, 2, 2);
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    gr_vram_write(11, 21, 9); // not the expected image
    text_xlate_vram_upload(0, 0, 1024, 512);
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":10,\"y\":20,\"w\":2,\"h\":2,\"applied\":3}]}");

    // The report itself applies a patch whose source image is in place: no upload is announced
    // here, yet the total goes from 3 to 4 and the pixel reads 5.
    show_source();
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":10,\"y\":20,\"w\":2,\"h\":2,\"applied\":4}]}");
    EXPECT_EQ(gr_vram_read(10, 20), 5);
}

TEST_F(XlateReport, NothingIsPatchedWithoutApplyMode)
{
    load_patch("jp");
    show_source();
    text_xlate_vram_upload(0, 0, 1024, 512);
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    // With apply off the patch is not even kept: the list is empty instead of showing a patch with
    // a count of 0.
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
}

TEST_F(XlateReport, StatsReloadAndRoom)
{
    load("[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"Hi\"\n"
         "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"82A0\"\nen = \"A\"\n");
    const std::string stats = report(nullptr);
    EXPECT_EQ(stats.rfind("{\"lang\":\"en\",\"apply\":true,\"capture\":false,\"table_entries\":1,", 0), 0u) << stats;
    EXPECT_NE(stats.find(",\"glyph_labels\":1,\"glyph_patched\":0,\"glyph_pending\":1,\"vram_patches\":0,"
                         "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}"),
              std::string::npos)
        << stats;

    // A long language code makes the report longer than the buffer.
    const std::string lang(64, 'q');
    stderr_of([&] { text_xlate_set_language(lang.c_str()); });
    const int whole = static_cast<int>(report("stats").size());
    char small[300];
    const int n = text_xlate_debug_json("stats", small, sizeof small);
    // The cut text is 299 characters and a terminator, but the result is the full length, which
    // tells a caller that it was cut. A null buffer or a size of 0 gives 0, not the length needed.
    EXPECT_EQ(n, whole);
    EXPECT_GT(n, 300);
    EXPECT_EQ(std::strlen(small), 299u);
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", small, 0), 0);

    stderr_of([] { text_xlate_set_language("jp"); });
    std::string reloaded;
    // The reload keeps the language set at run time, "jp", so apply stays off: the pack's entry is
    // counted, its glyph label is not.
    const std::string out = stderr_of([&] { reloaded = report("reload"); });
    EXPECT_EQ(reloaded, "{\"reloaded\":true,\"entries\":1}");
    EXPECT_EQ(out, loaded(1, 0, 0, 0, 1, "jp", false));
    EXPECT_NE(report("stats").find("\"apply\":false"), std::string::npos);
}

TEST_F(XlateReport, GlyphReportEscapesPackText)
{
    load("[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"82A0\"\nwidth = 4\nen = \"Say \\\"hi\\\"\\\\\"\n");
    put(0x80070000u, {0x82, 0xA0});
    for (int i = 0; i < 512; i++)
        dispatch();
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80070000\",\"width\":4,\"patched\":true,\"en\":\"Say \\\"hi\\\"\\\\\"}]");
}

// The n-th of a family of strings worth capturing: two kana and two kanji chosen by n.
std::vector<u8> capture_string(u32 n)
{
    // 1512 is 24 lead bytes times 63 trail bytes: leads run from 0x88 to 0x9F, trails from 0x40 to
    // 0x7E, just short of the invalid 0x7F. For n = 60000, low is 1032 and high is 39, which gives
    // 98 58 88 67 after the kana.
    const u32 low = n % 1512, high = n / 1512;
    return {0x82, 0xA0, 0x82, 0xA2, static_cast<u8>(0x88 + low / 63), static_cast<u8>(0x40 + low % 63),
            static_cast<u8>(0x88 + high / 63), static_cast<u8>(0x40 + high % 63), 0x00};
}

TEST_F(XlateReport, InventoryOfCapturedStrings)
{
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_inv.clear(); // the inventory outlives every load
    }
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load("[[entry]]\nsrc_hex = \"82A082A2889F8840\"\nen = \"Known\"\n", "jp");
    put(0x80040001u, {0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F, 0x88, 0x40, 0x00});
    put(0x80040101u, {0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F, 0x88, 0x40, 0xFF, 0xFF});
    put(0x80040201u, {0x82, 0xA0, 0x82, 0xA2, 0x88, 0xA0, 0x88, 0x41, 0x00});
    put(0x80040300u, {0x41, 0x82, 0xA0, 0x82, 0xA2, 0x88, 0xA1, 0x88, 0x42, 0x00});
    put(0x80040400u, {0xFF, 0xFF, 0x82, 0xA0, 0x82, 0xA2, 0x88, 0xA2, 0x88, 0x43, 0xFF, 0xFF});
    cpu.gpr[31] = 0x80011110u;
    cpu.gpr[4] = 0x80040001u;
    dispatch();
    cpu.gpr[4] = 0x80040201u;
    cpu.gpr[5] = 0x80040101u; // seen again elsewhere
    cpu.gpr[6] = 0x80040301u; // inside another string: not its start
    cpu.gpr[7] = 0x80040402u; // after the FF FF that ends another string: a start
    dispatch();
    const std::string all = report("all");
    // The record takes the latest address, 80040101, but keeps the "nul" ending of the first
    // sighting. len leaves the terminator out.
    const size_t at = all.find("\"addr\":\"80040101\",\"pc\":\"80012340\",\"ra\":\"80011110\",\"len\":8,\"count\":2,"
                               "\"term\":\"nul\",\"xl\":true,\"hex\":\"82a082a2889f8840\"}");
    EXPECT_NE(at, std::string::npos) << all;
    EXPECT_NE(all.find("\"addr\":\"80040201\""), std::string::npos);
    EXPECT_NE(all.find("\"addr\":\"80040402\",\"pc\":\"80012340\",\"ra\":\"80011110\",\"len\":8,\"count\":1,"
                       "\"term\":\"ffff\",\"xl\":false,\"hex\":\"82a082a288a28843\"}"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("\"addr\":\"80040301\""), std::string::npos);
    EXPECT_EQ(all.find("889f8840"), all.rfind("889f8840")); // one record for the string
    const std::string todo = report("todo");
    EXPECT_EQ(todo.find("889f8840"), std::string::npos);
    EXPECT_NE(todo.find("88a08841"), std::string::npos);

    // A reload recomputes which captured strings have a translation.
    pack("p.toml", "[[entry]]\nsrc_hex = \"82A082A288A08841\"\nen = \"Now known\"\n");
    stderr_of([&] { report("reload"); });
    const std::string after = report("todo");
    EXPECT_EQ(after.find("88a08841"), std::string::npos);
    EXPECT_NE(after.find("889f8840"), std::string::npos);
}

TEST_F(XlateReport, InventoryStopsAtItsLimit)
{
    // This style runs the test binary again instead of continuing after a fork, so the child
    // starts with an empty inventory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A process of its own, so that other tests' strings do not fill the inventory.
    const ChildScratch child_scratch; // the fresh run makes its own pack folder
    EXPECT_EXIT(
        {
            setenv("PSX_XLATE_CAPTURE", "1", 1);
            init("en"); // no packs: capture only
            const u32 base = 0x80080000u;
            for (u32 i = 0; i <= 60000; i++) {
                // Strings lie back to back, 9 bytes each. The + 1 leaves a 0 byte ahead of the
                // first, so each one follows a terminator and counts as a start. The last ends
                // below the 2 MiB that put() can address.
                put(base + i * 9 + 1, capture_string(i));
                cpu.gpr[4] = base + i * 9 + 1;
                dispatch();
            }
            const std::string stats = report("stats");
            cpu.gpr[4] = base + 1; // a known string still counts
            dispatch();
            const std::vector<u8> first = capture_string(0);
            const std::vector<u8> last = capture_string(60000);
            std::lock_guard<std::mutex> lock(g_mtx);
            const bool counted = g_inv.at(xlate_hash(first.data(), 8)).count == 2;
            const bool refused = g_inv.count(xlate_hash(last.data(), 8)) == 0;
            std::exit(stats.find("\"distinct_captured\":60000,") != std::string::npos && counted && refused ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
