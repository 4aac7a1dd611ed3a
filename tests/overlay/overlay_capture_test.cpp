// Overlay capture files: page selection and records from real snapshots of
// guest RAM and the bitmaps, the commit into the history folder and the
// history log. Python reads every file back (json, base64, FNV-1a) as the
// independent reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "overlay/overlay_capture.h"
#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"
#include "tests/overlay/scratch_dir.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Runs captures from marked bitmap words to finished files. A test sets bits for executed or
// dispatched words, and capture() snapshots RAM and both bitmaps, commits the snapshot and returns
// its signature. The tests then compare the capture file, the history folder beside it, the log
// and any persisted copy with live RAM or with what Python reads. Floor, bitmaps, path and history
// settings are global, so the fixture sets them before each test and restores the floor after it.
// History settings must be in place before the capture they are meant for.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One line per record as Python's json and base64 read it: load address,
// size, guard, the decoded bytes in hex, then the three address lists.
std::string python_records(const std::string& path)
{
    // Python's print puts one space between fields, so an empty list shows up as two spaces in a
    // row. The expected lines below rely on that.
    return run_output("python3 -c 'import json,sys,base64\n"
               "for r in json.load(open(sys.argv[1])):\n"
               "  print(r[\"load_addr\"], r[\"size\"], r[\"guard_bytes\"], base64.b64decode(r[\"bytes_b64\"]).hex(),\n"
               "        \",\".join(r[\"executed_pcs\"]), \",\".join(r[\"dispatch_entry_pcs\"]), \",\".join(r[\"seeds\"]),\n"
               "        len(r[\"function_entry_pcs\"]))' " +
               path);
}

std::string ram_hex(u32 offset, u32 size)
{
    // Reads live RAM and not the snapshot, so it matches a record only while RAM has not changed
    // since the capture. Lower-case digits match Python's hex().
    std::string out;
    char two[3];
    for (u32 i = 0; i < size; i++) {
        std::snprintf(two, sizeof two, "%02x", memory_get_ram_ptr()[offset + i]);
        out += two;
    }
    return out;
}

// One bit stands for one 4-byte word, so a bitmap byte covers 32 bytes of RAM. Offset 0x14804
// gives byte 0xA40 and bit 1.
void set_bit(u8* bits, u32 offset) { bits[offset >> 5] |= (u8)(1u << ((offset >> 2) & 7)); }

// Gives each test a known RAM pattern, empty bitmaps, a floor of 0x98000 and a capture path in a
// folder of its own.
class OverlayCapture : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        saved_floor = g_overlay_region_floor;
        g_overlay_region_floor = 0x98000;
        // The bitmaps are globals, and bits left by an earlier test would add records to this one.
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        u8* ram = memory_get_ram_ptr();
        // i * 7 alone repeats every 256 bytes and would make the pages all alike. Adding the page
        // number makes neighbouring pages differ, so a record with bytes from the wrong page is
        // noticed.
        for (u32 i = 0; i < PSX_RAM_SIZE; i++)
            ram[i] = (u8)(i * 7 + (i >> 12));
        path = scratch.file("overlay_captures.json");
        ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
        // Drops the log, persist folder and game name an earlier test may have set. The ".d"
        // history folder is filled even so, as the signature test shows.
        overlay_capture_configure_history(0, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The floor is not part of the capture state and would otherwise carry over into later
        // tests of the process.
        g_overlay_region_floor = saved_floor;
        RuntimeTest::TearDown();
    }
    // Snapshots live state over all of RAM and commits it.
    u64 capture(const char* reason = "autocap")
    {
        CaptureSnapshot* s = capture_snapshot_create(0, PSX_RAM_SIZE);
        // The commit reads the snapshot's own arrays, so the snapshot is freed only afterwards. A
        // signature of 0 is what the callers take as failure.
        const u64 sig = write_and_commit_snapshot(s->page_words, s->page_bits, s->dispatch_bits, s->exec_bits, s->ram,
                                                  reason, s->sequence);
        capture_snapshot_free(s);
        return sig;
    }
    std::vector<std::string> history_files() const
    {
        // The folder is the capture path with ".d" added. The iterator throws when it does not
        // exist, so call this only after a capture. The order of the names is not fixed.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path + ".d"))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::string log_path() const { return scratch.file("overlay_captures.addendum.jsonl"); }

    ScratchDir scratch;
    std::string path;
    u32 saved_floor = 0;
};

} // namespace

TEST_F(OverlayCapture, RecordsFollowRunsOfExecutedPagesWithinTheWindows)
{
    struct Case {
        const char* what;
        u32 floor;
        std::vector<u32> exec, dispatch;
        std::vector<std::pair<u32, u32>> records; // (offset, size)
    };
    // A page with an executed word is written whole, and a run gets one guard word of 4 bytes
    // behind it: three pages give 3 * 4096 + 4 = 12292. The floor splits a run in two. The last
    // page has no RAM behind it and so no guard word.
    const Case cases[] = {
        {"nothing executed", 0x98000, {}, {}, {}},
        {"pages 20 to 22", 0x98000, {0x14000, 0x15010, 0x16FFC}, {}, {{0x14000, 12292}}},
        {"a run across the floor", 0x98000, {0x97000, 0x98000}, {}, {{0x97000, 4100}, {0x98000, 4100}}},
        {"a dispatch-only page", 0x98000, {0x14000}, {0x1E000}, {{0x14000, 4100}}},
        {"a floor below 64 KiB", 0x8000, {0xA000}, {}, {{0xA000, 4100}}},
        {"the last page", 0x98000, {0x1FF000, 0x1FFFFC}, {}, {{0x1FF000, 4096}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_overlay_region_floor = c.floor;
        // SetUp runs once for the whole test, so each case has to clear the bits of the one
        // before.
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        for (u32 o : c.exec)
            set_bit(g_dirty_ram_exec_pc_bitmap, o);
        for (u32 o : c.dispatch)
            set_bit(g_dirty_ram_dispatch_pc_bitmap, o);
        // Even a capture without records is committed and has a signature other than 0.
        ASSERT_NE(capture(), 0u);
        const std::string text = read_file(path);
        if (c.records.empty()) {
            EXPECT_EQ(text, "[\n\n]\n");
            continue;
        }
        EXPECT_TRUE(json_parses(text));
        std::istringstream lines(python_records(path));
        std::string line;
        std::size_t n = 0;
        for (; std::getline(lines, line); n++) {
            // Stops before the index below could run past the expected records, and shows the
            // surplus line.
            ASSERT_LT(n, c.records.size()) << line;
            const auto [offset, size] = c.records[n];
            std::string executed;
            // The guard word counts as part of the record. In the run across the floor, the record
            // at 0x97000 ends at 0x98004, so the executed word at 0x98000 is expected in it as
            // well as in the next one.
            for (u32 o : c.exec)
                if (o >= offset && o < offset + size) {
                    char a[16];
                    std::snprintf(a, sizeof a, "0x%08X", 0x80000000u | o);
                    executed += (executed.empty() ? "" : ",") + std::string(a);
                }
            char head[64];
            // A size that is not a whole number of pages means a guard word: 4100 % 4096 is 4,
            // while 4096 leaves 0.
            std::snprintf(head, sizeof head, "0x%08X %u %u ", 0x80000000u | offset, size, size % 4096 ? 4u : 0u);
            // The three spaces before the 0 enclose the empty dispatch and seed lists; the 0 is
            // the length of the function entry list. The dispatched word at 0x1E000 must not
            // appear, as its page was never executed.
            EXPECT_EQ(line, head + ram_hex(offset, size) + " " + executed + "   0");
        }
        // The loop alone would accept too few records.
        EXPECT_EQ(n, c.records.size());
    }
}

TEST_F(OverlayCapture, DispatchOnlyWordsInAWrittenRunAreEntriesAndSeedsNotExecuted)
{
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x14000);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x14000);
    // This word was dispatched but not executed. It gets into the file because 0x14000, on the
    // same page, was executed.
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x14800);
    ASSERT_NE(capture(), 0u);
    const std::string text = read_file(path);
    EXPECT_TRUE(contains(text, "    \"executed_pcs\": [\"0x80014000\"],\n"));
    EXPECT_TRUE(contains(text, "    \"dispatch_entry_pcs\": [\"0x80014000\", \"0x80014800\"],\n"));
    EXPECT_TRUE(contains(text, "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80014000\", \"0x80014800\"]\n  }"));
    // rfind with position 0 looks at the start alone, so this is a prefix check.
    EXPECT_EQ(text.rfind("[\n  {\n    \"schema\": \"quorvalin overlay capture v2\",\n", 0), 0u);
}

TEST_F(OverlayCapture, TheSignatureIsFnv1aWithTheCaptureBasis)
{
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x30000);
    const u64 sig = capture();
    // Hashes the bytes of the finished file, so the signature must cover exactly what was written,
    // white space included.
    const std::string python =
        run_output("python3 -c 'import sys\nh=0x14650FB0739D0383\nfor b in open(sys.argv[1],\"rb\").read():\n"
            "  h=((h^b)*0x100000001B3)&0xFFFFFFFFFFFFFFFF\nprint(\"%016X\"%h)' " +
            path);
    char mine[32];
    std::snprintf(mine, sizeof mine, "%016llX\n", (unsigned long long)sig);
    EXPECT_EQ(python, mine);
    // The history file is named by the signature in 16 upper-case digits; taking 16 characters
    // drops the newline added for the comparison with Python.
    EXPECT_EQ(history_files(), std::vector<std::string>({std::string(mine, 16) + ".json"}));
}

TEST_F(OverlayCapture, IdenticalSnapshotsKeepOneHistoryFileAndOneInlineLogLine)
{
    // With no persist folder there is no copy to refer to, so the log line must carry the captures
    // itself.
    overlay_capture_configure_history(1, nullptr, "SLUS-00001");
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x40000);
    const u64 first = capture();
    // The second snapshot is a new one, yet its signature is the same: nothing that differs from
    // one snapshot to the next may get into the file.
    EXPECT_EQ(capture(), first);
    EXPECT_EQ(history_files().size(), 1u);
    const std::string log = read_file(log_path());
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_TRUE(json_parses(log));
    // The inline form carries the capture array without its white space.
    const std::string compared =
        run_output("python3 -c 'import json,sys\nl=json.loads(open(sys.argv[1]).readline())\n"
            "print(l[\"schema\"], l[\"game\"], l[\"sequence\"], l[\"reason\"], l[\"captures\"]==json.load(open(sys.argv[2])))' " +
            log_path() + " " + path);
    EXPECT_EQ(compared, "quorvalin overlay capture addendum v1 SLUS-00001 1 autocap True\n");
    // A line break with indentation, or a space after a comma, would show that the pretty-printed
    // form was copied into the log.
    EXPECT_FALSE(contains(log, "\n ") || contains(log, ", "));
}

TEST_F(OverlayCapture, AnOlderSnapshotFinishingLastStaysOutOfTheCaptureFile)
{
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x50000);
    // The snapshot keeps the bitmaps as they are now. The bit for 0x60000, set next, reaches the
    // second snapshot alone, and that tells the two files apart.
    CaptureSnapshot* older = capture_snapshot_create(0, PSX_RAM_SIZE);
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x60000);
    CaptureSnapshot* newer = capture_snapshot_create(0, PSX_RAM_SIZE);
    ASSERT_LT(older->sequence, newer->sequence);
    // Commits in reverse order, as when two writers overtake each other. Both must succeed, though
    // the older one may no longer replace the capture file.
    for (CaptureSnapshot* s : {newer, older})
        ASSERT_NE(write_and_commit_snapshot(s->page_words, s->page_bits, s->dispatch_bits, s->exec_bits, s->ram,
                                            "autocap", s->sequence),
                  0u);
    EXPECT_TRUE(contains(read_file(path), "0x80060000"));
    // The older snapshot is not lost: the history folder keeps both.
    EXPECT_EQ(history_files().size(), 2u);
    for (const auto& e : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(e.path().extension(), e.path().filename() == "overlay_captures.json" ? ".json" : ".d")
            << e.path(); // no temporary file left behind
    capture_snapshot_free(older);
    capture_snapshot_free(newer);
}

TEST_F(OverlayCapture, PersistedCopiesAreNamedBySanitisedGameAndAnnouncedByPath)
{
    const std::string persist = scratch.file("persist");
    std::filesystem::create_directory(persist);
    // The space, slash and dot of the game name each become an underscore. Left in, the slash
    // would make the name point into another folder.
    overlay_capture_configure_history(1, persist.c_str(), "a b/c.d");
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x70000);
    const u64 sig = capture("shutdown-or-manual");
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(persist))
        copies.push_back(e.path().string());
    ASSERT_EQ(copies.size(), 1u);
    char tail[40];
    // The copy's name ends in a four-digit number and the signature; what stands between the game
    // name and this tail is left unchecked.
    std::snprintf(tail, sizeof tail, "_0001_%016llX.json", (unsigned long long)sig);
    const std::string name = std::filesystem::path(copies[0]).filename().string();
    EXPECT_EQ(name.rfind("a_b_c_d_", 0), 0u) << name;
    // The length is compared first, because the subtraction is unsigned and would wrap for a name
    // shorter than the tail.
    EXPECT_TRUE(name.size() > std::strlen(tail) && name.substr(name.size() - std::strlen(tail)) == tail) << name;
    EXPECT_EQ(read_file(copies[0]), read_file(path));
    const std::string line = run_output("python3 -c 'import json,sys\nl=json.loads(open(sys.argv[1]).read())\n"
                                 "print(l[\"schema\"], l[\"game\"], l[\"reason\"], l[\"snapshot\"])' " +
                                 log_path());
    // With a persisted copy the log line uses the v2 form, which gives the copy's path in place of
    // the captures.
    EXPECT_EQ(line, "quorvalin overlay capture addendum v2 a_b_c_d shutdown-or-manual " + copies[0] + "\n");
}

TEST_F(OverlayCapture, HistoryFilesGoIntoDeepFoldersWhole)
{
    // A folder of more than 511 bytes: the log must still go into it, not into a cut name.
    std::string deep = scratch.path().string();
    // Each component has 200 characters, below the usual limit of 255 for one name, and three of
    // them with their slashes make 603 bytes.
    for (int i = 0; i < 3; i++)
        deep += "/" + std::string(200, (char)('k' + i));
    std::filesystem::create_directories(deep);
    ASSERT_EQ(overlay_capture_set_path((deep + "/overlay_captures.json").c_str()), 1);
    overlay_capture_configure_history(1, nullptr, "G");
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x40000);
    ASSERT_NE(capture(), 0u);
    const std::string log = read_file(deep + "/overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    // A persist folder of more than 600 bytes gets the copy, in full.
    const std::string persist = deep + "/" + std::string(200, 'p');
    std::filesystem::create_directories(persist);
    overlay_capture_configure_history(1, persist.c_str(), "G");
    // One more executed word, so that this capture differs from the first and is not dropped as a
    // repeat.
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x50000);
    ASSERT_NE(capture(), 0u);
    int copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(persist))
        copies += e.path().extension() == ".json";
    EXPECT_EQ(copies, 1);
}

TEST_F(OverlayCapture, APathOf768BytesIsRefused)
{
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    // A refused path leaves the one set before in force.
    EXPECT_EQ(std::string(overlay_capture_path()), path);
}

// A widened range takes one page more on each side that has one: a range
// starting at 4 KiB takes page 0, one ending in the last page takes no more.
TEST(OverlayCapturePages, AWidenedRangeTakesTheNeighbourPagesThatExist)
{
    static u8 exec[PSX_RAM_SIZE / 32];
    // A page of 4096 bytes takes 4096 / 32 = 128 bitmap bytes. With an executed word on each page,
    // the range alone decides which pages are chosen.
    for (u32 p = 0; p < PSX_RAM_PAGES; p++)
        exec[p * 128] = 1; // one executed word on every page
    struct Case {
        u32 first, end;
        u32 first_page, last_page;
    };
    // The end is exclusive: 0x0FFC to 0x1000 touches page 0 alone, and widening adds page 1. The
    // executed word of page 0 is at offset 0, outside that range, and still counts, because
    // selection goes by whole pages.
    const Case cases[] = {
        {0x1000, 0x2000, 0, 2}, {0x0FFC, 0x1000, 0, 1}, {0x0000, 0x0004, 0, 1}, {0x1FF000, 0x200000, 510, 511},
    };
    for (const Case& c : cases) {
        u32 bits[PSX_PAGE_WORDS];
        capture_executed_pages(bits, PSX_PAGE_WORDS, exec, c.first, c.end, 1);
        // The result holds 32 pages to a word. The loop goes over all pages, so a stray bit
        // outside the expected span fails too.
        for (u32 p = 0; p < PSX_RAM_PAGES; p++)
            EXPECT_EQ((bits[p >> 5] >> (p & 31)) & 1, p >= c.first_page && p <= c.last_page ? 1u : 0u)
                << std::hex << c.first << " page " << std::dec << p;
    }
}
