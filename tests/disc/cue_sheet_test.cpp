// CUE sheets: the line grammar in a table of sheets, then FILE resolution on
// a real folder (case rescue, the sheet's folder as a fence) and the queries.

#include "disc/cue_sheet.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace QuorvalinV4;
using disc_test::TempDir;
using disc_test::write_text;

namespace {

// One expected entry of CueSheet::tracks. The file member is a zero-based position in the same
// case's files list, so in the multi-file case track 2 carries 1 for b.bin.
struct ExpectTrack {
    int32_t number;
    bool audio;
    uint64_t file;
    // Positions are in frames, counted as (minutes * 60 + seconds) * 75 + frames from the start of
    // the track's own file. 04:12:20 is 252 * 75 + 20 = 18920 and 04:10:20 is 250 * 75 + 20 =
    // 18770.
    int32_t index01, index00;
    // Tells an INDEX 00 at 00:00:00 from no INDEX 00 at all, since index00 is 0 in both cases. The
    // multi-file case has the first kind on track 2.
    bool has_index00;
};

// One sheet and the full result it must give. The list sizes are compared too, so an empty tracks
// list demands that no track comes out, even where the text holds a TRACK line.
struct SheetCase {
    const char* what;
    const char* text;
    std::vector<std::pair<std::string, bool>> files; // name, binary
    std::vector<ExpectTrack> tracks;
};

// A TRACK line opens a pending track, and INDEX 01 is what turns it into an entry; a FILE line in
// between drops it. Out-of-range fields are not refused or clamped: 00:00:80 gives 80 and 00:61:00
// gives 61 * 75 = 4575. The byte-order mark literals are split before FILE because a hex escape
// takes in as many hex digits as follow, and the F would become part of it.
const SheetCase kSheets[] = {
    {"quoted name with spaces", "FILE \"Game (Track 1).bin\" BINARY\n", {{"Game (Track 1).bin", true}}, {}},
    {"unquoted, lower case", "file game.bin binary\n", {{"game.bin", true}}, {}},
    {"WAVE is not binary", "FILE \"x.wav\" WAVE\n", {{"x.wav", false}}, {}},
    {"no type word", "FILE \"x.bin\"\n", {{"x.bin", false}}, {}},
    {"BINARYX is not BINARY", "FILE x.bin BINARYX\n", {{"x.bin", false}}, {}},
    {"empty quotes add nothing and drop the pending track",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nFILE \"\" BINARY\nINDEX 01 00:00:00\n", {{"a.bin", true}}, {}},
    {"unclosed quote adds nothing and drops the pending track",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nFILE \"b.bin BINARY\nINDEX 01 00:00:00\n", {{"a.bin", true}}, {}},
    {"two tracks in one file",
     "FILE a.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
     "    INDEX 00 04:10:20\n    INDEX 01 04:12:20\n",
     {{"a.bin", true}},
     {{1, false, 0, 0, 0, false}, {2, true, 0, 18920, 18770, true}}},
    {"multi-file layout",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\n"
     "INDEX 00 00:00:00\nINDEX 01 00:02:00\n",
     {{"a.bin", true}, {"b.bin", true}},
     {{1, false, 0, 0, 0, false}, {2, true, 1, 150, 0, true}}},
    {"a TRACK before a FILE line is lost",
     "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nFILE b.bin BINARY\nINDEX 01 00:02:00\n",
     {{"a.bin", true}, {"b.bin", true}}, {}},
    {"frames and seconds out of range add in",
     "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:80\nTRACK 02 MODE1/2352\nINDEX 01 00:61:00\n",
     {{"a.bin", true}},
     {{1, false, 0, 80, 0, false}, {2, false, 0, 4575, 0, false}}},
    {"INDEX lines before FILE or TRACK, INDEX 02, TRACK 0 and a late INDEX 00 are ignored",
     "INDEX 01 00:00:01\nFILE a.bin BINARY\nINDEX 01 00:00:02\nTRACK 00 MODE1/2352\nINDEX 01 00:00:03\n"
     "TRACK 01 MODE1/2352\nINDEX 01 00:00:04\nINDEX 02 00:00:05\nINDEX 00 00:00:06\nINDEX 01 00:00:07\n",
     {{"a.bin", true}},
     {{1, false, 0, 4, 0, false}}},
    // FILE counts only as the first word: these lines neither add a file nor drop the track.
    {"REM, TITLE and CDTEXTFILE that mention a file are not FILE lines",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nREM this file was ripped\nTITLE \"Profile\"\n"
     "CDTEXTFILE \"x.cdt\"\nFILEX y.bin BINARY\nINDEX 01 00:00:00\n",
     {{"a.bin", true}},
     {{1, false, 0, 0, 0, false}}},
    {"a type word is cut to 31 bytes before the AUDIO test",
     "FILE a.bin BINARY\nTRACK 01 XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXAUDIO\nINDEX 01 00:00:00\n"
     "TRACK 02 XXXXXXXXXXXXXXXXXXXXXXXXXXAUDIOXXXX\nINDEX 01 00:00:01\n",
     {{"a.bin", true}},
     {{1, false, 0, 0, 0, false}, {2, true, 0, 1, 0, false}}},
    {"CR LF line ends and a last line without one",
     "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:07",
     {{"a.bin", true}},
     {{1, false, 0, 7, 0, false}}},
    {"a UTF-8 byte-order mark before the first line",
     "\xEF\xBB\xBF" "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", {{"a.bin", true}},
     {{1, false, 0, 0, 0, false}}},
    {"a byte-order mark further in is part of its line",
     "FILE a.bin BINARY\n\xEF\xBB\xBF" "FILE b.bin BINARY\n", {{"a.bin", true}}, {}},
    {"FILE followed at once by a quoted name", "FILE\"a.bin\" BINARY\n", {{"a.bin", true}}, {}},
    {"a negative TRACK number never takes an INDEX",
     "FILE a.bin BINARY\nTRACK -1 MODE1/2352\nINDEX 01 00:00:05\n", {{"a.bin", true}}, {}},
    {"a TRACK line without a type word keeps the pending track",
     "FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02\nINDEX 01 00:00:00\n", {{"a.bin", true}},
     {{1, true, 0, 0, 0, false}}},
};

TEST(CueSheet, ParsesTheLineGrammar)
{
    for (const SheetCase& c : kSheets) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, holding nothing but the sheet. The track files are left out
        // on purpose: this test looks at the grammar, not at what is on disk.
        TempDir dir;
        write_text(dir / "disc.cue", c.text);
        CueSheet s = parse_cue_sheet(dir / "disc.cue");
        // ok means that the sheet itself could be read. It holds here although none of the named
        // files exist.
        ASSERT_TRUE(s.ok);
        // The size must be asserted before the loop indexes both lists. A failed ASSERT leaves the
        // whole test, so later cases of the table are then not run.
        ASSERT_EQ(s.files.size(), c.files.size());
        for (size_t i = 0; i < c.files.size(); i++) {
            EXPECT_EQ(s.files[i].name, c.files[i].first);
            EXPECT_EQ(s.files[i].binary, c.files[i].second);
        }
        ASSERT_EQ(s.tracks.size(), c.tracks.size());
        for (size_t i = 0; i < c.tracks.size(); i++) {
            const CueTrack& t = s.tracks[i];
            const ExpectTrack& e = c.tracks[i];
            EXPECT_EQ(t.number, e.number);
            EXPECT_EQ(t.audio, e.audio);
            EXPECT_EQ(t.file_index, e.file);
            EXPECT_EQ(t.index01, e.index01);
            EXPECT_EQ(t.index00, e.index00);
            EXPECT_EQ(t.has_index00, e.has_index00);
        }
    }
}

// A disc holds at most 99 tracks: a sheet cannot list more files or tracks than that.
TEST(CueSheet, KeepsAtMostNinetyNineFilesAndTracks)
{
    // Two sheets, because the two limits are separate: one puts all tracks in a single file, the
    // other gives each track a file of its own.
    std::string tracks = "FILE a.bin BINARY\n", files;
    // Runs to 100, one past the limit, so the last entry has to be turned away.
    for (int n = 1; n <= 100; n++) {
        // The frame field equals the track number, which lets the last kept track be recognised by
        // its position. Track 99 has 00:00:99, above the usual 74, and still comes out as 99
        // because frames simply add in.
        tracks += "TRACK " + std::to_string(n) + " AUDIO\nINDEX 01 00:00:" + std::to_string(n) + "\n";
        files += "FILE f" + std::to_string(n) + ".bin BINARY\nTRACK " + std::to_string(n) +
                 " MODE2/2352\nINDEX 01 00:00:00\n";
    }
    TempDir dir;
    write_text(dir / "tracks.cue", tracks);
    write_text(dir / "files.cue", files);
    CueSheet t = parse_cue_sheet(dir / "tracks.cue");
    ASSERT_EQ(t.tracks.size(), 99u);
    EXPECT_EQ(t.tracks.back().number, 99);
    EXPECT_EQ(t.tracks.back().index01, 99);
    CueSheet f = parse_cue_sheet(dir / "files.cue");
    ASSERT_EQ(f.files.size(), 99u);
    EXPECT_EQ(f.files.back().name, "f99.bin");
    ASSERT_EQ(f.tracks.size(), 99u) << "the 100th track has no file of its own";
    // Zero-based, so 98 is f99.bin. Had track 100 been hung on the last accepted file, the track
    // count above would be 100.
    EXPECT_EQ(f.tracks.back().file_index, 98u);
}

TEST(CueSheet, ReadabilityAndQueries)
{
    TempDir dir;
    EXPECT_FALSE(parse_cue_sheet(dir / "missing.cue").ok);
    EXPECT_FALSE(parse_cue_sheet(dir.path).ok) << "a folder is not a sheet";
    // A FIFO would block a plain open until something writes to it.
    ASSERT_EQ(mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
    // Capturing has to start before the parse and lasts until GetCapturedStderr, which ends it and
    // returns the text.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_cue_sheet(dir / "pipe.cue").ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: disc file refused: " + (dir / "pipe.cue").string() + " is not a regular file\n");

    write_text(dir / "empty.cue", "");
    CueSheet empty = parse_cue_sheet(dir / "empty.cue");
    // An empty sheet is readable but not usable, so a caller has to look at both.
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.usable());
    EXPECT_FALSE(empty.has_non_binary_file());
    // With no data track the index falls back to 0, even when files is empty. A result of 0 is
    // therefore no proof that files[0] exists.
    EXPECT_EQ(empty.data_file_index(), 0u);

    // One byte over the limit, and all blanks, so it is the size that makes the parse fail and not
    // a malformed line.
    write_text(dir / "huge.cue", std::string(kCueMaxSheetBytes + 1, ' '));
    EXPECT_FALSE(parse_cue_sheet(dir / "huge.cue").ok);

    // usable() depends on the listed files being present, so these two must exist before the
    // sheets below are parsed. Their content does not matter here.
    write_text(dir / "a.bin", "x");
    write_text(dir / "b.bin", "x");
    write_text(dir / "one.cue", "FILE a.bin BINARY\n");
    CueSheet one = parse_cue_sheet(dir / "one.cue");
    EXPECT_TRUE(one.usable()) << "files without tracks are usable";
    EXPECT_TRUE(one.tracks.empty());

    write_text(dir / "wave.cue", "FILE a.bin BINARY\nFILE a.wav WAVE\n");
    CueSheet wave = parse_cue_sheet(dir / "wave.cue");
    EXPECT_FALSE(wave.usable());
    EXPECT_TRUE(wave.has_non_binary_file());

    // Takes the name that had to be absent at the top of this test, so this write must stay after
    // that check.
    write_text(dir / "missing.cue", "FILE a.bin BINARY\nFILE gone.bin BINARY\n");
    CueSheet missing = parse_cue_sheet(dir / "missing.cue");
    // A file that is not there keeps its entry with exists unset, and one such entry is enough to
    // make the whole sheet unusable.
    EXPECT_FALSE(missing.files[1].exists);
    EXPECT_FALSE(missing.usable());

    // The audio track comes first, in file 0, and the data track second, in file 1. Taking the
    // first track's file, or the fallback 0, would fail the check.
    write_text(dir / "order.cue",
               "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE1/2352\n"
               "INDEX 01 00:00:00\n");
    EXPECT_EQ(parse_cue_sheet(dir / "order.cue").data_file_index(), 1u) << "the first data track's file";
}

// Calls the resolver directly first, then goes through parse_cue_sheet to see the same rules reach
// the exists flags. An empty path means refused. A name with a parent step is refused even when it
// would end inside the folder, as sub/../game.bin does.
TEST(CueSheet, ResolvesNamesInsideTheSheetFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "disc" / "sub");
    std::filesystem::create_directories(dir / "disc" / "folder.bin");
    // Really exists, so an empty result for it comes from the fence and not from a missing file.
    write_text(dir / "outside.bin", "secret");
    write_text(dir / "disc" / "sub" / "track.bin", "x");
    write_text(dir / "disc" / "game.bin", "x");
    // Two names differing in case alone, which needs a case-sensitive file system: elsewhere the
    // second write would replace the first.
    write_text(dir / "disc" / "both.bin", "x");
    write_text(dir / "disc" / "BOTH.BIN", "x");
    const std::filesystem::path base = dir / "disc";

    EXPECT_EQ(resolve_cue_relative_file(base, "sub\\track.bin"), base / "sub" / "track.bin");
    EXPECT_EQ(resolve_cue_relative_file(base, "GAME.BIN"), base / "game.bin") << "case rescued on the leaf";
    EXPECT_EQ(resolve_cue_relative_file(base, "BOTH.BIN"), base / "BOTH.BIN") << "exact spelling wins";
    // The path comes back with SUB as written although the folder on disk is sub. A non-empty
    // result therefore does not promise that the file exists.
    EXPECT_EQ(resolve_cue_relative_file(base, "SUB/track.bin"), base / "SUB" / "track.bin")
        << "folders are not rescued";

    // A downloaded sheet must not turn local files into disc data.
    for (const char* name : {"/etc/passwd", "../outside.bin", "..\\outside.bin", "sub/../../outside.bin",
                             "sub/../game.bin"})
        EXPECT_TRUE(resolve_cue_relative_file(base, name).empty()) << name;

    // Nor may a link inside the folder lead out of it; one that stays inside is followed.
    namespace fs = std::filesystem;
    // A relative link target is read from the link's own folder, so this one leads to outside.bin
    // one level above base.
    fs::create_symlink("../outside.bin", base / "relative.bin");
    fs::create_symlink(dir / "outside.bin", base / "absolute.bin");
    fs::create_directory_symlink(dir.path, base / "up");
    fs::create_symlink("sub/track.bin", base / "inner.bin");
    // RELATIVE.BIN matches relative.bin after the case rescue, so the link check has to cover the
    // rescued name as well as the one in the sheet.
    for (const char* name : {"relative.bin", "absolute.bin", "up/outside.bin", "RELATIVE.BIN"})
        EXPECT_TRUE(resolve_cue_relative_file(base, name).empty()) << name;
    // The result is the path of the link itself, not of the track.bin it points to.
    EXPECT_EQ(resolve_cue_relative_file(base, "inner.bin"), base / "inner.bin");
    EXPECT_EQ(resolve_cue_relative_file(base, "INNER.BIN"), base / "inner.bin");
    EXPECT_EQ(resolve_cue_relative_file(base, "up/disc/game.bin"), base / "up" / "disc" / "game.bin")
        << "it leads back inside";

    // Four FILE lines: a parent step, an absolute path, a directory and a name in the wrong case.
    // Just the last can be found.
    write_text(base / "disc.cue",
               "FILE \"../outside.bin\" BINARY\nFILE \"" + (dir / "outside.bin").string() +
                   "\" BINARY\nFILE folder.bin BINARY\nFILE Game.Bin BINARY\n");
    CueSheet s = parse_cue_sheet(base / "disc.cue");
    // Refused names still take their place in the list, so positions keep following the order of
    // the FILE lines.
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_FALSE(s.files[0].exists);
    EXPECT_FALSE(s.files[1].exists);
    EXPECT_FALSE(s.files[2].exists) << "a directory is not a track file";
    EXPECT_TRUE(s.files[3].exists);
    // The name stays as the sheet spells it, although the file found is game.bin.
    EXPECT_EQ(s.files[3].name, "Game.Bin");
    EXPECT_FALSE(s.usable());
}

TEST(CueSheet, ExtensionTestIgnoresCase)
{
    // The less obvious rows: a name that is nothing but .cue has no extension, a name without a
    // dot matches the empty one, and a trailing dot counts as the extension ".". Case is ignored
    // on both sides, as disc.Chd against .CHD shows.
    const struct {
        const char* path;
        const char* ext;
        bool match;
    } cases[] = {
        {"/x/DISC.CUE", ".cue", true}, {"disc.cue.bak", ".cue", false}, {".cue", ".cue", false},
        {"disc.Chd", ".CHD", true},    {"disc", "", true},              {"disc.", ".", true},
        {"disc.cu", ".cue", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.match) << c.path << " " << c.ext;
}

} // namespace
