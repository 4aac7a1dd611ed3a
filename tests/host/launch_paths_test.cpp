// Runtime file search, the one-line caches, the game.toml search and the picker.

#include "launch_fixture.h"

#include <chrono>
#include <fstream>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using LaunchPathsTest = LaunchTest;

// The expected results are folders, not paths of the entries found in them: the search tests the
// starting folder itself, then each parent in turn.
TEST_F(LaunchPathsTest, FindUpwardStartsAtAFilesFolderAndStopsAtTheRoot)
{
    write_file(root / "game" / "marker.txt", "");
    write_file(program / "file.bin", "");
    EXPECT_EQ(find_upward(program / "file.bin", "marker.txt"), root / "game");
    EXPECT_EQ(find_upward(program, "file.bin"), program);
    EXPECT_EQ(find_upward(program, "proc"), fs::path("/")); // only the root holds it
    // A name held nowhere gives an empty path, which stays distinct from "/", the valid answer for
    // an entry that the root itself holds.
    EXPECT_EQ(find_upward(program, "no-such-entry-qv"), fs::path());
    fs::current_path(program);
    EXPECT_EQ(find_upward("", "file.bin"), program); // an empty start is the working folder
}

TEST_F(LaunchPathsTest, ResolveSearchesWorkingFolderThenProgramThenAbove)
{
    // The name both.toml exists in two places, so its row fixes the order of the search. The other
    // files exist in one place each, so their rows show how far it reaches.
    const fs::path cwd = root / "cwd";
    fs::create_directories(cwd);
    fs::current_path(cwd);
    write_file(program / "both.toml", "program");
    write_file(cwd / "both.toml", "cwd");
    write_file(program / "here.cue", "");
    write_file(root / "up.iso", "");
    struct Case {
        const char* text;
        fs::path want;
    } cases[] = {
        {"both.toml", cwd / "both.toml"},
        {"here.cue", program / "here.cue"},
        {"up.iso", root / "up.iso"},
        {"missing.iso", {}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_existing_runtime_path(c.text, "argv0"), c.want) << (c.text ? c.text : "(null)");
    // A fully qualified path is never looked for elsewhere.
    EXPECT_EQ(resolve_existing_runtime_path("/qv-missing/here.cue", "argv0"), fs::path());
}

// With no explicit game, a game.toml in the working folder or above the program must not be picked
// up, unlike the wider search of resolve_existing_runtime_path.
TEST_F(LaunchPathsTest, GameConfigComesOnlyFromTheProgramFolderOrAnExplicitGame)
{
    const fs::path cwd = root / "cwd";
    write_file(cwd / "game.toml", "planted");
    write_file(root / "game.toml", "planted above");
    fs::current_path(cwd);
    // This must run before the program folder gets its own game.toml: the two planted files are
    // the only candidates here, so any non-empty answer came from one of them.
    EXPECT_EQ(resolve_game_config_path(nullptr, "argv0"), fs::path());
    write_file(program / "game.toml", "");
    EXPECT_EQ(resolve_game_config_path(nullptr, "argv0"), program / "game.toml");
    // An explicit --game is the player's choice: as given, then beside the program.
    EXPECT_EQ(resolve_game_config_path("game.toml", "argv0"), cwd / "game.toml");
    write_file(program / "other.toml", "");
    EXPECT_EQ(resolve_game_config_path("other.toml", "argv0"), program / "other.toml");
    // A missing absolute path comes back as given, where resolve_existing_runtime_path returns
    // empty. A relative name found in neither folder does give an empty path.
    EXPECT_EQ(resolve_game_config_path("/qv-missing/g.toml", "argv0"), fs::path("/qv-missing/g.toml"));
    EXPECT_EQ(resolve_game_config_path("nowhere.toml", "argv0"), fs::path());
}

TEST_F(LaunchPathsTest, CachedPathReadsOnlyTheFirstLine)
{
    // The line ends at the first LF and all CRs before it are dropped, so "x.bin\r\r\n" gives
    // "x.bin". Spaces belong to the path and stay. An empty first line means no path, even when
    // the second line holds one.
    struct Case {
        const char* content;
        fs::path want;
    } cases[] = {
        {"/roms/x.bin\r\n", "/roms/x.bin"},
        {"/roms/x.bin\r\r\n/other\n", "/roms/x.bin"},
        {" /roms/spaced.bin \n", " /roms/spaced.bin "},
        {"\n/roms/later.bin\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        write_file(program / "bios.cfg", c.content);
        EXPECT_EQ(read_cached_path("argv0", "bios.cfg"), c.want) << c.content;
    }
    EXPECT_EQ(read_cached_path("argv0", "disc.cfg"), fs::path()); // missing file
    // A line as long as the system's paths can be (4095 bytes, with a closing CR) is a path;
    // a longer one names nothing the system can open.
    const std::string longest = "/" + std::string(4094, 'a');
    // The slash and 4094 letters make 4095 bytes, and the CR is the 4096th before the LF. A length
    // limit that counted the CR would wrongly refuse this path.
    write_file(program / "bios.cfg", longest + "\r\n");
    EXPECT_EQ(read_cached_path("argv0", "bios.cfg"), fs::path(longest));
    // The line is now over a mebibyte long. The answer must be empty, not the first 4095 bytes,
    // since those would name a different file.
    write_file(program / "bios.cfg", longest + std::string(1 << 20, 'b') + "\n");
    EXPECT_TRUE(read_cached_path("argv0", "bios.cfg").empty());
}

// A FIFO in the cache's place is no cache (opened, it would wait for a writer).
TEST_F(LaunchPathsTest, ACachedPathFifoIsNotWaitedOn)
{
    const fs::path fifo = program / "disc.cfg";
    // Success is asserted because a missing file gives the same empty path, and the test would
    // then pass without a FIFO.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read gets its own thread so that the wait below can time out. Without the explicit async
    // policy the call could be deferred, and wait_for would then not report it as ready.
    auto cached = std::async(std::launch::async, [] { return read_cached_path("argv0", "disc.cfg"); });
    if (cached.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the cache read waits on a FIFO";
        // Without a writer the blocked thread would hang cached.get(), and the future's destructor
        // as well, so the whole test program would stop here.
        std::ofstream(fifo) << "/from/the/writer.bin\n"; // lets the open end
    }
    EXPECT_EQ(cached.get(), fs::path());
}

TEST_F(LaunchPathsTest, WriteCachedPathReplacesTheWholeFileWithOneLine)
{
    // The old content is longer than the new and has a second line, so a write that did not
    // truncate would leave a visible tail.
    write_file(program / "disc.cfg", "/old/path/that/was/much/longer.cue\nsecond line\n");
    write_cached_path("argv0", "disc.cfg", "/new/x.bin");
    EXPECT_EQ(read_file(program / "disc.cfg"), "/new/x.bin\n");
    EXPECT_EQ(read_cached_path("argv0", "disc.cfg"), fs::path("/new/x.bin"));
    // A name one line cannot hold is not cached: read back, it would name another file.
    write_cached_path("argv0", "disc.cfg", "/roms/line\nfeed.bin");
    // Reading strips trailing CRs, so this name would come back as "/roms/ends-in-cr.bin", another
    // file. Both refused writes must leave the earlier entry in place.
    write_cached_path("argv0", "disc.cfg", "/roms/ends-in-cr.bin\r");
    EXPECT_EQ(read_file(program / "disc.cfg"), "/new/x.bin\n");
    write_cached_path("argv0", "disc.cfg", "/roms/a b \xc3\xa9.bin");
    EXPECT_EQ(read_cached_path("argv0", "disc.cfg"), fs::path("/roms/a b \xc3\xa9.bin"));
    launcher_set_program_folder(root / "no-such-folder");
    write_cached_path("argv0", "disc.cfg", "/x"); // fails silently
}

TEST_F(LaunchPathsTest, HeadlessPickerNamesTheOptionAndShowsNothing)
{
    // A recognisable value in out shows that a failed pick does not clear or overwrite the
    // caller's path.
    fs::path out = "/unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Pick a BIOS", "All\0*.*\0", out, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: headless \u2014 cannot prompt for 'Pick a BIOS'.\n"
              "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n");
    EXPECT_EQ(out, fs::path("/unchanged"));
    EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(LaunchPathsTest, ZenityPicksAnExistingFileAndCancelLeavesOutAlone)
{
    write_file(root / "my rom.bin", "x");
    // The answers are used up one per call: the first pick gets the existing file, the second gets
    // gone.bin, and the third finds none left, which stands for a cancel.
    fake_zenity({(root / "my rom.bin").string(), (root / "gone.bin").string()});
    // The filter is label and pattern pairs, each ended by a null, with the literal's own null
    // closing the list. It must stay a character array, because a std::string built from it would
    // stop at the first label.
    static const char filter[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
    fs::path out;
    EXPECT_TRUE(pick_runtime_file("Title \u2014 one", filter, out, "--bios"));
    EXPECT_EQ(out, root / "my rom.bin");
    // The pattern *.* is passed on as *, because as a glob it would hide files whose names have no
    // dot.
    EXPECT_EQ(read_file(zenity_log()), "--file-selection\n--title=Title \u2014 one\n"
                                       "--file-filter=PlayStation BIOS (*.bin) | *.bin\n"
                                       "--file-filter=All Files (*.*) | *\n");
    out = "/unchanged";
    EXPECT_FALSE(pick_runtime_file("T", filter, out, "--bios")); // names a file that does not exist
    EXPECT_FALSE(pick_runtime_file("T", filter, out, "--bios")); // cancelled
    EXPECT_EQ(out, fs::path("/unchanged"));
}

TEST_F(LaunchPathsTest, WithoutADisplayThePickerActsHeadless)
{
    // The prepared answer is a file that exists, so the pick would succeed if zenity were run. The
    // absent log then confirms that it was not started.
    fake_zenity({"/bin/sh"});
    unsetenv("DISPLAY");
    fs::path out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("T", "", out, "--disc"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--disc <path>"), std::string::npos);
    EXPECT_FALSE(fs::exists(zenity_log()));
}

TEST_F(LaunchPathsTest, ProgramFolderIsTheExecutablesOwn)
{
    launcher_set_program_folder({});
    char buf[4096];
    // readlink adds no terminating null, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path(std::string(buf, static_cast<size_t>(n))).parent_path());
}

TEST(LauncherText, TrimAndCase)
{
    EXPECT_EQ(trim_copy(" \t/a b\r\n"), "/a b");
    EXPECT_EQ(trim_copy("  "), "");
    EXPECT_EQ(uppercase_ascii("slus-00001.Cue"), "SLUS-00001.CUE");
    EXPECT_EQ(lower_copy("DISC.BIN"), "disc.bin");
}

} // namespace
