// Disc path resolution: pass-through selections, a sheet's data file, a plain
// image replaced by the sheet that owns it, the fallbacks of an unmountable
// sheet and the exact notes for the user.

#include "disc/disc_path.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

using QuorvalinV4::DiscPathResolution;
using QuorvalinV4::resolve_disc_path;
using disc_test::TempDir;
using disc_test::write_text;
namespace fs = std::filesystem;

namespace {

// A sheet line set: each entry (file name, type word, track kind).
struct Entry {
    std::string name, type, kind;
};

std::string sheet(const std::vector<Entry>& entries)
{
    std::string s;
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& e = entries[i];
        const std::string track = (i < 9 ? "0" : "") + std::to_string(i + 1);
        s += "FILE \"" + e.name + "\" " + e.type + "\r\n  TRACK " + track + " " + e.kind + "\r\n    INDEX 01 00:00:00\r\n";
    }
    return s;
}

const Entry kData{"game.bin", "BINARY", "MODE2/2352"};

void expect_unchanged(const DiscPathResolution& r, const fs::path& selected)
{
    EXPECT_EQ(r.input_path, selected);
    EXPECT_EQ(r.mount_path, selected);
    EXPECT_EQ(r.data_path, selected);
    EXPECT_FALSE(r.from_cue || r.cue_substituted || r.cue_fallback);
    EXPECT_EQ(r.note, "");
}

TEST(DiscPath, SelectionsThatPassThrough)
{
    TempDir d;
    expect_unchanged(resolve_disc_path(""), "");
    // Not checked for existence: the image reader judges these.
    for (const char* name : {"GAME.CHD", "notes.txt", "noext"})
        expect_unchanged(resolve_disc_path(d / name), d / name);
    // A relative selection is made absolute.
    const fs::path cwd = fs::current_path();
    fs::current_path(d.path);
    expect_unchanged(resolve_disc_path("x.chd"), d / "x.chd");
    fs::current_path(cwd);
}

TEST(DiscPath, UsableSheetMountsWithItsDataFile)
{
    TempDir d;
    write_text(d / "Track 01.bin", "data");
    write_text(d / "Track 02.bin", "audio");
    write_text(d / "GAME.CUE", sheet({{"Track 01.bin", "BINARY", "MODE2/2352"}, {"Track 02.bin", "BINARY", "AUDIO"}}));
    const DiscPathResolution r = resolve_disc_path(d / "GAME.CUE");
    EXPECT_TRUE(r.from_cue);
    EXPECT_FALSE(r.cue_substituted || r.cue_fallback);
    EXPECT_EQ(r.mount_path, d / "GAME.CUE");
    EXPECT_EQ(r.data_path, d / "Track 01.bin");
    EXPECT_EQ(r.note, "");
}

TEST(DiscPath, PlainImageIsReplacedByItsOwningSheet)
{
    {   // Same stem, one track, extension in any case: silent.
        TempDir d;
        write_text(d / "Game.Bin", "data");
        write_text(d / "Game.cue", sheet({{"Game.Bin", "BINARY", "MODE2/2352"}}));
        const DiscPathResolution r = resolve_disc_path(d / "Game.Bin");
        EXPECT_TRUE(r.from_cue && r.cue_substituted);
        EXPECT_FALSE(r.cue_fallback);
        EXPECT_EQ(r.mount_path, d / "Game.cue");
        EXPECT_EQ(r.data_path, d / "Game.Bin");
        EXPECT_EQ(r.note, "");
    }
    {   // A differently named sheet of eight tracks, found by the folder scan.
        TempDir d;
        std::vector<Entry> tracks;
        for (int t = 1; t <= 8; t++) {
            const std::string name = "Track 0" + std::to_string(t) + ".bin";
            write_text(d / name, "x");
            tracks.push_back({name, "BINARY", t == 1 ? "MODE2/2352" : "AUDIO"});
        }
        write_text(d / "Some Game (USA).cue", sheet(tracks));
        const DiscPathResolution r = resolve_disc_path(d / "Track 01.bin");
        EXPECT_TRUE(r.cue_substituted);
        EXPECT_EQ(r.mount_path, d / "Some Game (USA).cue");
        EXPECT_EQ(r.data_path, d / "Track 01.bin");
        EXPECT_EQ(r.note, "Mounting \"Some Game (USA).cue\" instead of \"Track 01.bin\" so the disc's 8 tracks "
                          "(including CD audio) are available.");
    }
    {   // Two tracks are already worth saying.
        TempDir d;
        write_text(d / "game.bin", "data");
        write_text(d / "game.cue", "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                   "  TRACK 02 AUDIO\r\n    INDEX 01 00:02:00\r\n");
        EXPECT_EQ(resolve_disc_path(d / "game.bin").note,
                  "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 2 tracks (including CD audio) are "
                  "available.");
    }
}

TEST(DiscPath, PlainImageStaysWithoutAnOwner)
{
    // The folder's only sheet names other files, or names the image but is not usable.
    for (const std::string& text :
         {sheet({{"other.bin", "BINARY", "MODE2/2352"}}), sheet({kData, {"gone.bin", "BINARY", "AUDIO"}})}) {
        TempDir d;
        write_text(d / "game.bin", "data");
        write_text(d / "other.bin", "data");
        write_text(d / "disc.cue", text);
        expect_unchanged(resolve_disc_path(d / "game.bin"), d / "game.bin");
    }
}

TEST(DiscPath, UnmountableSheetFallsBackOrSaysWhy)
{
    const std::string fallback_tail = ". CD audio tracks described by the cue will not be available.";
    struct Case {
        const char* what;
        std::vector<std::string> files; // created beside the sheet
        std::string sheet;              // empty: game.cue is a folder (unreadable)
        const char* mount;              // expected mount file; null: the sheet stays
        std::string note;
    };
    const std::string fb = "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to ";
    const std::vector<Case> cases = {
        {"WAVE audio beside a data bin", {"game.bin"}, sheet({kData, {"t2.wav", "WAVE", "AUDIO"}}), "game.bin",
         fb + "\"game.bin\"" + fallback_tail},
        {"missing audio bin", {"data.bin"}, sheet({{"data.bin", "BINARY", "MODE1/2352"}, {"a.bin", "BINARY", "AUDIO"}}),
         "data.bin", fb + "\"data.bin\"" + fallback_tail},
        // The data track's file is taken over an audio file named before it.
        {"data after audio", {"a.bin", "data.bin"},
         sheet({{"a.bin", "BINARY", "AUDIO"}, {"data.bin", "BINARY", "MODE1/2352"}, {"t3.wav", "WAVE", "AUDIO"}}),
         "data.bin", fb + "\"data.bin\"" + fallback_tail},
        {"unreadable sheet, sibling", {"game.bin"}, "", "game.bin", fb + "\"game.bin\"" + fallback_tail},
        {"unreadable sheet alone", {}, "", nullptr, "The cue sheet \"game.cue\" could not be read."},
        {"WAVE only", {}, sheet({{"t1.wav", "WAVE", "AUDIO"}}), nullptr,
         "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"no FILE", {}, "REM nothing\r\n", nullptr, "The cue sheet \"game.cue\" names no FILE."},
        {"two missing", {}, sheet({{"a b.bin", "BINARY", "MODE2/2352"}, {"c.bin", "BINARY", "AUDIO"}}), nullptr,
         "The cue sheet \"game.cue\" references files that are not next to it: \"a b.bin\", \"c.bin\""},
        {"img before iso", {"game.iso", "game.img"}, "REM nothing\r\n", "game.img", fb + "\"game.img\"" + fallback_tail},
        // The stem must match exactly; only the extension's case is free.
        {"stem case differs", {"GAME.BIN"}, "REM nothing\r\n", nullptr, "The cue sheet \"game.cue\" names no FILE."},
        {"extension case differs", {"game.BIN"}, "REM nothing\r\n", "game.BIN", fb + "\"game.BIN\"" + fallback_tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        for (const std::string& f : c.files)
            write_text(d / f, "data");
        if (c.sheet.empty())
            fs::create_directory(d / "game.cue");
        else
            write_text(d / "game.cue", c.sheet);
        const DiscPathResolution r = resolve_disc_path(d / "game.cue");
        EXPECT_FALSE(r.from_cue || r.cue_substituted);
        EXPECT_EQ(r.cue_fallback, c.mount != nullptr);
        const fs::path mount = c.mount ? d / c.mount : d / "game.cue";
        EXPECT_EQ(r.mount_path, mount);
        EXPECT_EQ(r.data_path, mount);
        EXPECT_EQ(r.note, c.note);
    }
}

} // namespace
