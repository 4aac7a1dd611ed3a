// The built game program at start-up: beside it a mods folder with a legacy
// tree and a broken manifest. Without a BIOS it stops right after the mod
// step, having moved the legacy version into installed/ and printed the
// skipped manifest; a broken state.toml makes mods unavailable. The selected
// plan is resolved there too: its plugins run, and a plan with errors ends
// the launch. With the shipped BIOS and sample disc beside it, a plan with a
// derived disc and a disc write changes what the sample prints, as read from
// guest RAM over the debug server, and so does an executable write applied
// at the demo's entry.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/png.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_reads.h"
#include "tests/guest/sample_demo.h"
#include "tests/host/xvfb.h"
#include "tests/mods/mod_runtime_fixture.h"

namespace fs = std::filesystem;

namespace {

// Both streams whole, read once the program has ended. They stay apart because the tests expect a
// chosen plugin's line on stdout and mod complaints on stderr.
struct Printed {
    std::string out, err;
};

// Runs the program (linked into dir, so that its folder is dir) and returns what it printed.
Printed run_program(const fs::path& dir)
{
    const fs::path program = dir / "quorvalin-game";
    std::error_code ec;
    // A test may run the program twice in one folder; the second run reuses the link made by the
    // first.
    if (!fs::exists(program)) {
        fs::create_hard_link(QV_GAME_PROGRAM, program, ec);
        // A hard link cannot cross file systems, so a scratch folder on another one gets a copy
        // instead. The error code overload keeps the failed link from throwing before the copy is
        // tried.
        if (ec)
            fs::copy_file(QV_GAME_PROGRAM, program, ec);
    }
    const fs::path log = dir / "stderr.txt", out = dir / "stdout.txt";
    const pid_t child = fork();
    if (child == 0) {
        // Set after fork, so the variables reach the program through exec while the test process
        // keeps its own environment.
        setenv("PSX_HEADLESS", "1", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The redirected descriptors survive exec, so the program writes straight into the two
        // files. Mode "w" empties them first, which keeps a second run in the same folder from
        // finding the first run's text.
        if (!freopen(log.c_str(), "w", stderr) || !freopen(out.c_str(), "w", stdout) || chdir(dir.c_str()) != 0)
            _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit leaves the forked copy of the test process without
        // running its exit handlers or flushing buffers inherited from the parent, which would
        // print pending test output twice.
        _exit(127);
    }
    int status = 0;
    // The files are complete only after the child has ended, so the wait has to come before they
    // are read.
    waitpid(child, &status, 0);
    // Asks only that the program was not killed by a signal. The exit code is left open, since the
    // callers judge a run by its text and some runs are meant to be refused.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return {read_file(out), read_file(log)};
}

// The program with the shipped BIOS and sample disc beside it in dir.
void ship_beside(const fs::path& dir)
{
    // Needs a folder without these files: copy_file and create_hard_link throw when the target
    // exists. The link here has no copy to fall back on, so dir must be on the same file system as
    // the built program.
    const fs::path shipped = fs::path(QV_GAME_PROGRAM).parent_path();
    for (const char* file : {"bios/openbios.bin", "disc/sample_disc.cue", "disc/sample_disc.bin"}) {
        fs::create_directories((dir / file).parent_path());
        fs::copy_file(shipped / file, dir / file);
    }
    fs::create_hard_link(QV_GAME_PROGRAM, dir / "quorvalin-game");
}

} // namespace

TEST(ModStartup, ScansTheModsFolderBesideTheProgram)
{
    ScratchDir dir;
    // A key without a value is a TOML syntax error, so this manifest cannot be parsed and has to
    // be reported by its full path.
    dir.write("mods/installed/foo/1.0.0/manifest.toml", "id = \n");
    // The legacy tree keeps versions under packages/<id>/<version>. The same path under installed/
    // is expected below, with the file's content intact and packages/ itself gone.
    dir.write("mods/packages/bar/1.0.0/data.bin", "legacy");
    const std::string printed = run_program(dir.path()).err;
    const std::string manifest = (dir.path() / "mods/installed/foo/1.0.0/manifest.toml").string();
    EXPECT_NE(printed.find("quorvalin: mod manifest ignored: " + manifest + ": "), std::string::npos) << printed;
    EXPECT_EQ(read_file(dir.path() / "mods/installed/bar/1.0.0/data.bin"), "legacy");
    EXPECT_FALSE(fs::exists(dir.path() / "mods/packages"));

    // The message expected below is the program's prefix followed by the state loader's own error,
    // which names the file and the fault.
    dir.write("mods/state.toml", "format_version = 3\n");
    const std::string unavailable = run_program(dir.path()).err;
    EXPECT_NE(unavailable.find("quorvalin: mods unavailable: " + (dir.path() / "mods/state.toml").string() +
                               ": unsupported state format_version"),
              std::string::npos)
        << unavailable;
    // The broken foo manifest is still on disk, so the missing line shows that a state error stops
    // the mod step before skipped manifests are printed.
    EXPECT_EQ(unavailable.find("mod manifest ignored"), std::string::npos);
}

TEST(ModStartup, TheSelectedPlanRunsItsPluginsOrEndsTheLaunch)
{
    ScratchDir dir;
    // In TOML a key after a table header belongs to that table. The plain keys therefore stand
    // before [[target]], and each manifest puts id and name in front of head and its other tables
    // behind it.
    const std::string head = "format_version = 6\nversion = \"1.0.0\"\n[[target]]\ngame_id = \"*\"\n";
    dir.write("mods/bundled/frames/1.0.0/manifest.toml",
              "id = \"frames\"\nname = \"Frames\"\n" + head +
                  "[[feature]]\nid = \"frame\"\nname = \"Frame\"\ndefault_enabled = true\n"
                  "[[resource]]\nfeature = \"frame\"\nid = \"artwork\"\nlabel = \"Artwork\"\n"
                  "[[plugin]]\nfeature = \"frame\"\nid = \"psx.bezel\"\n");
    // The feature table is enough to select the resource; no [[package]] table is needed for
    // frames. The artwork file does not exist, which is fine here because the test looks only at
    // the line naming the selected path.
    dir.write("mods/state.toml", "format_version = 2\n[[feature]]\npackage_id = \"frames\"\nid = \"frame\"\n"
                                 "enabled = true\nresources = { artwork = \"/art/frame.png\" }\n");
    const Printed ran = run_program(dir.path());
    EXPECT_NE(ran.out.find("quorvalin: mod selected bezel artwork /art/frame.png\n"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.err.find("cannot launch"), std::string::npos) << ran.err;

    // The state file says nothing about extra, so it joins the plan through default_enabled alone.
    // Its two absent dependencies give two error lines, and only the first carries the program's
    // prefix.
    dir.write("mods/bundled/extra/1.0.0/manifest.toml",
              "id = \"extra\"\nname = \"Extra\"\n" + head +
                  "[[dependency]]\nid = \"absent\"\n[[dependency]]\nid = \"missing\"\n"
                  "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
    const Printed refused = run_program(dir.path());
    EXPECT_NE(refused.err.find("quorvalin: cannot launch with selected mods: extra requires enabled package absent\n"
                               "extra requires enabled package missing\n"),
              std::string::npos)
        << refused.err;
    // The frames mod is still selected and was accepted in the first run. Its missing line shows
    // that one package's errors keep the plugins of the whole plan from running.
    EXPECT_EQ(refused.out.find("bezel"), std::string::npos) << refused.out;
}

// A bezel mod beside the shipped BIOS and disc: the command line's renderer
// outranks the OpenGL renderer the bezel asks for, and in an OpenGL window
// the artwork is read and shown behind the picture's bars.
TEST(ModStartup, TheCommandLineOutranksTheBezelWhichShowsInAnOpenGLWindow)
{
    ScratchDir dir;
    ship_beside(dir.path());
    {
        std::FILE* f = std::fopen((dir.path() / "frame.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Three bytes per pixel for 8 by 6 pixels, 144 in all. The same 8x6 must come back in the
        // line the program prints after reading the artwork.
        const std::vector<u8> black(8 * 6 * 3, 0);
        ASSERT_EQ(png_write_rgb(f, black.data(), 8, 6), 1);
        // Closing flushes the picture to disk, which must happen before the program opens it.
        std::fclose(f);
    }
    dir.write("mods/bundled/frames/1.0.0/manifest.toml",
              "id = \"frames\"\nname = \"Frames\"\nformat_version = 6\nversion = \"1.0.0\"\n[[target]]\n"
              "game_id = \"*\"\n[[feature]]\nid = \"frame\"\nname = \"Frame\"\ndefault_enabled = true\n"
              "[[resource]]\nfeature = \"frame\"\nid = \"artwork\"\nlabel = \"Artwork\"\n"
              "[[plugin]]\nfeature = \"frame\"\nid = \"psx.bezel\"\n");
    const std::string artwork = (dir.path() / "frame.png").string();
    dir.write("mods/state.toml", "format_version = 2\n[[feature]]\npackage_id = \"frames\"\nid = \"frame\"\n"
                                 "enabled = true\nresources = { artwork = \"" + artwork + "\" }\n");
    {
        GameProcess game;
        game.program = (dir.path() / "quorvalin-game").string();
        // The bezel is still selected in this run; only its wish for OpenGL gives way to the
        // --renderer argument.
        ASSERT_GT(start_headless_game(game, dir.path(), {}, {"--renderer", "software"}), 0) << game.text;
        EXPECT_NE(game.text.find("quorvalin: mod selected bezel artwork " + artwork + "\n"), std::string::npos);
        EXPECT_NE(game.text.find("quorvalin: renderer backend requested: software\n"), std::string::npos) << game.text;
    }
    // The second run opens a real window, so it needs a display of its own.
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    std::vector<std::string> keep;
    // Copies the environment without PSX_HEADLESS, since an inherited value would suppress the
    // window. The 13 characters compared include the equals sign, so a longer name with the same
    // beginning is kept.
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "PSX_HEADLESS=", 13) != 0)
            keep.push_back(*e);
    keep.push_back("SDL_AUDIODRIVER=dummy");
    // These pointers lead into the strings of keep. It must be complete before this loop and stay
    // unchanged until the game has started, because growing the vector could move the strings and
    // leave the pointers dangling.
    std::vector<char*> env;
    for (std::string& e : keep)
        env.push_back(e.data());
    // An environment array is ended by a null pointer.
    env.push_back(nullptr);
    GameProcess game;
    game.program = (dir.path() / "quorvalin-game").string();
    ASSERT_TRUE(game.start(dir.path(), {"--debug-port", std::to_string(free_loopback_port())}, env.data()));
    // Waiting for the guest to start executing makes sure the renderer and artwork lines checked
    // next have been read into game.text.
    ASSERT_TRUE(game.read_until("quorvalin runtime: executing from")) << game.text;
    // With no --renderer argument this time, the request made by the bezel decides.
    EXPECT_NE(game.text.find("quorvalin: renderer backend requested: opengl\n"), std::string::npos) << game.text;
    EXPECT_NE(game.text.find("quorvalin: bezel artwork 8x6 from " + artwork + "\n"), std::string::npos) << game.text;
}

// The PGXP mod beside the shipped BIOS and disc: its corrections stay on for
// the run, over settings.toml, whose CPU mode the mod's own choice replaces.
TEST(ModStartup, ThePgxpModOutranksSettings)
{
    ScratchDir dir;
    ship_beside(dir.path());
    // Both settings are the opposite of what the mod asks for, so each value checked below can
    // only come out right if the mod wins over this file.
    dir.write("settings.toml", "[video]\ngeometry_correction = false\npgxp_cpu_mode = true\n");
    dir.write("mods/bundled/psx.enhancement.pgxp/1.0.0/manifest.toml",
              "id = \"psx.enhancement.pgxp\"\nname = \"PGXP\"\nformat_version = 6\nversion = \"1.0.0\"\n"
              "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"pgxp\"\nname = \"PGXP\"\ndefault_enabled = true\n"
              "[[plugin]]\nfeature = \"pgxp\"\nid = \"psx.pgxp\"\n");
    GameProcess game;
    game.program = (dir.path() / "quorvalin-game").string();
    const int port = start_headless_game(game, dir.path());
    ASSERT_GT(port, 0) << game.text;
    EXPECT_NE(game.text.find("quorvalin: geometry correction on, perspective texturing on"), std::string::npos)
        << game.text;
    // The start-up line shows only what was announced. This asks the running game over the debug
    // server, which shows that the choice still holds after the guest has started.
    const std::string pgxp = request_raw(port, "{\"cmd\":\"pgxp\"}\n");
    EXPECT_EQ(value_of(pgxp, "enabled"), "1") << pgxp;
    EXPECT_EQ(value_of(pgxp, "cpu_mode"), "0") << pgxp;
    request_raw(port, "{\"cmd\":\"quit\"}\n");
    game.read_until("(the output ends)");
}

TEST(ModStartup, ADerivedDiscAndADiscWriteChangeWhatTheSamplePrints)
{
    if (!fs::exists(QV_XDELTA3))
        GTEST_SKIP() << "xdelta3 not installed (scripts/setup.sh)";
    ScratchDir dir;
    ship_beside(dir.path());

    // Two of the demo's lines on the sample disc's Mode 2 Form 1 sectors.
    const std::string stock = read_file(dir.path() / "disc/sample_disc.bin");
    const std::string done = "demo: done", event = "vblank event";
    const size_t done_at = stock.find(done), event_at = stock.find(event);
    ASSERT_NE(done_at, std::string::npos);
    ASSERT_NE(event_at, std::string::npos);
    // A raw sector has 2352 bytes: 12 of sync, 4 of header and 8 of subheader, then 2048 of user
    // data. A match starting below byte 24 would not be user data, and the subtraction in the next
    // step would give a wrong offset.
    ASSERT_GE(event_at % 2352, 24u);
    // Turns a place in the raw image into one that counts user data only. For example, raw offset
    // 23620 is byte 100 of sector 10, which gives 10 * 2048 + 100 - 24 = 20556.
    const u64 event_user = event_at / 2352 * 2048 + event_at % 2352 - 24;

    // The derived disc says DONE; the disc write then says VBLANK EVENT on it.
    std::string derived = stock;
    // The new text is as long as the old, so the image keeps its size and the offset worked out
    // from the stock disc also holds on the derived one.
    derived.replace(done_at, done.size(), "demo: DONE");
    const fs::path target = dir.write("derived.bin", derived);
    const fs::path package = dir.path() / "mods/installed/sample-mod/1.0.0";
    fs::create_directories(package);
    // Encodes the difference from the stock disc to the derived one. The package folder must exist
    // by now, and the patch must be finished before its checksum goes into the manifest.
    ASSERT_EQ(run_tool({QV_XDELTA3, "-e", "-s", (dir.path() / "disc/sample_disc.bin").string(), target.string(),
                        (package / "sample.vcdiff").string()}),
              0);
    // Sizes and checksums are taken from the files just made, so the manifest always fits them.
    // The disc write names the bytes it expects as well as their replacement, both in hex.
    dir.write("mods/installed/sample-mod/1.0.0/manifest.toml",
              runtime_manifest("sample-mod", "[[derived_disc]]\npatch = \"sample.vcdiff\"\npatch_sha256 = \"" +
                                                 sha256sum_of(package / "sample.vcdiff") + "\"\noutput_size = " +
                                                 std::to_string(derived.size()) + "\noutput_sha256 = \"" +
                                                 sha256sum_of(target) + "\"\n[[patch]]\ntarget = \"disc_user\"\n" +
                                                 "offset = " + std::to_string(event_user) + "\nexpected = \"" +
                                                 hex_of(event) + "\"\nreplace = \"" + hex_of("VBLANK EVENT") + "\"\n"));
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"sample-mod\"\nenabled = true\n");

    GameProcess game;
    game.program = (dir.path() / "quorvalin-game").string();
    const int port = start_headless_game(game, dir.path());
    ASSERT_GT(port, 0) << game.text;
    // The text stops at the slash after the cache folder, because the name that follows it is not
    // pinned by this test.
    const std::string mounting = "quorvalin: stock disc remains " + (dir.path() / "disc/sample_disc.cue").string() +
                                 "; mounting private mod cache " + (dir.path() / "mods/cache").string() + "/";
    EXPECT_NE(game.text.find(mounting), std::string::npos) << game.text;

    std::string printed;
    // The lambda stores each reading in printed, so the last one is at hand for the failure
    // message and for the comparison below.
    ASSERT_TRUE(wait_for([&] { return (printed = text_ring(port)).find("demo: DONE\n") != std::string::npos; }, 30000))
        << printed;
    // The expected output is the stock text with the same two edits, so any other change in what
    // the demo prints fails the test as well.
    std::string expected = kSampleDemoText;
    expected.replace(expected.find("demo: done"), done.size(), "demo: DONE");
    expected.replace(expected.find(event), event.size(), "VBLANK EVENT");
    // Drops whatever was printed before the demo began. From there on the whole text must match,
    // with nothing after it.
    EXPECT_EQ(printed.substr(printed.find("demo: start")), expected);
    request_raw(port, "{\"cmd\":\"quit\"}\n");
}

TEST(ModStartup, AnExecutableWriteChangesADemoStringAtItsEntry)
{
    ScratchDir dir;
    ship_beside(dir.path());

    // Where the demo's "worker: round" text lands in RAM: its load address plus its place after the header.
    const std::string exe = read_file(QV_SAMPLE_EXE);
    const std::string worker = "worker: round";
    const size_t in_file = exe.find(worker);
    ASSERT_NE(in_file, std::string::npos);
    u32 load = 0;
    // A PS-X EXE keeps its load address at byte 0x18 of a 2048-byte header, and the loaded data
    // follows that header. With a load address of 0x80010000, text at file offset 0x900 lands at
    // 0x80010000 + 0x900 - 0x800 = 0x80010100.
    std::memcpy(&load, exe.data() + 0x18, 4);
    const u32 address = load + u32(in_file - 2048);
    dir.write("mods/installed/exe-mod/1.0.0/manifest.toml",
              runtime_manifest("exe-mod", "[[patch]]\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
                                              "\nexpected = \"" + hex_of(worker) + "\"\nreplace = \"" +
                                              hex_of("WORKER: ROUND") + "\"\n"));
    dir.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"exe-mod\"\nenabled = true\n");

    GameProcess game;
    game.program = (dir.path() / "quorvalin-game").string();
    const int port = start_headless_game(game, dir.path());
    ASSERT_GT(port, 0) << game.text;
    std::string printed;
    ASSERT_TRUE(wait_for([&] { return (printed = text_ring(port)).find("demo: done\n") != std::string::npos; }, 30000))
        << printed;
    std::string expected = kSampleDemoText;
    // The demo prints this one string several times, so a single write in RAM changes each of
    // those lines. The search can go on from at + 1, since the upper-case replacement no longer
    // matches.
    for (size_t at = expected.find(worker); at != std::string::npos; at = expected.find(worker, at + 1))
        expected.replace(at, worker.size(), "WORKER: ROUND");
    EXPECT_EQ(printed.substr(printed.find("demo: start")), expected);
    char request[96];
    std::snprintf(request, sizeof request, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%zu}\n", address,
                  worker.size());
    // The value is compared in its raw JSON form, hence the quotes put around the hex. Reading the
    // RAM itself shows that the write is in the guest's memory and not only in the printed text.
    EXPECT_EQ(value_of(request_raw(port, request), "hex"), "\"" + hex_of("WORKER: ROUND") + "\"");
    request_raw(port, "{\"cmd\":\"quit\"}\n");
    // Reading on after the quit request brings the rest of the program's output into game.text,
    // where the applied plan is looked for.
    game.read_until("(the output ends)");
    EXPECT_NE(game.text.find("quorvalin: applied mod plan "), std::string::npos) << game.text;
}
