// The overlay set-up: where the capture file goes (environment, ".env"
// files), which ".env" files and toolchain folders are trusted, and the
// recompiler's argument vector. Each set-up runs in a forked child over a
// scratch tree, since it configures process-wide state.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_setup.h"
#include "platform/process.h"
#include "runtime/psx_runtime.h"
#include "tests/overlay/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The mode is set by chmod because a new file's mode is cut by the umask: under 022 a file meant
// to be 0664 would come out as 0644, and the group-writable cases would test nothing.
void write(const fs::path& p, const std::string& text, mode_t mode = 0644)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

// What the parent learns about a set-up, parsed from the log that the child leaves behind.
struct Outcome {
    std::string out;     // standard output and error
    std::string capture; // the capture path handed to the capture module
    int configured = -1; // the code provider has a command
};

// Runs the set-up in a child with exactly these overlay variables set.
Outcome run_setup(const OverlaySetupArgs& args, const std::map<std::string, std::string>& env, const fs::path& log)
{
    // The child gets its own copy of the process state, so the environment and the configured
    // paths it changes do not reach the next case.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Clears what the shell running the tests may have set, before the case's own values go
        // in. PATH is not in the list: it is inherited unless a case replaces it.
        for (const char* name : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                                 "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"})
            ::unsetenv(name);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        // Both streams go to one file, since the set-up's messages may use either and the cases
        // search them together.
        std::freopen(log.c_str(), "w", stdout);
        ::dup2(::fileno(stdout), 2);
        std::exception_ptr error;
        overlay_setup_run(args, &error);
        // The leading newline makes each key start a line even if the set-up's last message did
        // not end with one; the parser looks for a newline, the key and an equals sign.
        std::printf("\nCAPTURE=%s\nCONFIGURED=%d\nTHREW=%d\nBLOCKED=%d\n", overlay_capture_path(),
                    autocompile_configured(), error ? 1 : 0, overlay_loader_native_block_list(nullptr, 0));
        // Needed because _exit does not flush stdio buffers. It is used instead of exit so that
        // the child does not run the exit handlers it inherited from the test program.
        std::fflush(stdout);
        ::_exit(0);
    }
    // The log is complete only once the child has ended, so the wait comes before the read.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    Outcome o;
    o.out = ss.str();
    // Takes the last match, as the fields are printed after all set-up output. For "\nTHREW=0\n"
    // found at 0, the value starts at 5 + 2 = 7 and is 8 - 0 - 5 - 2 = 1 character long. A missing
    // key gives "?".
    auto field = [&](const std::string& key) {
        const auto at = o.out.rfind("\n" + key + "=");
        return at == std::string::npos ? std::string("?")
                                       : o.out.substr(at + key.size() + 2, o.out.find('\n', at + 1) - at - key.size() - 2);
    };
    o.capture = field("CAPTURE");
    o.configured = std::atoi(field("CONFIGURED").c_str());
    // Also catches a child that died before printing: its fields are "?", which would turn into a
    // plausible 0 for the configured flag, but does not pass here.
    EXPECT_EQ(field("THREW"), "0");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return o;
}

// A toolchain folder the set-up accepts: an interpreter, the script.
void make_toolchain(const fs::path& t)
{
    // The interpreter is a stub that succeeds whatever it is asked to run. The modes are given in
    // full, because a write bit for group on the folder or the script makes the set-up turn the
    // toolchain down.
    write(t / "python" / "python", "#!/bin/sh\nexit 0\n", 0755);
    write(t / "compile_overlays.py", "", 0644);
    ::chmod(t.c_str(), 0755);
}

} // namespace

TEST(OverlaySetup, CapturePathTrustAndCommand)
{
    ScratchDir scratch;
    const fs::path top = scratch.path();
    // The toolchain folder sits beside the program in a/b/bin, so "a" is the grandparent that the
    // ancestor cases refer to.
    const fs::path root = top / "proj", exe = top / "a" / "b" / "bin", t = exe / "overlay_toolchain";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files; // relative to top: contents (a "!" prefix: group-writable)
        std::map<std::string, std::string> env;
        std::string backend, gcc_cmd;
        int toolchain; // 0 none, 1 trusted, 2 group-writable, 3 a symlink loop, 4 a group-writable script
        std::string capture; // relative to top
        int configured;
        // Pieces of text that must all occur somewhere in the child's output. The members after
        // this one have defaults, so most rows stop here.
        std::vector<std::string> lines;
        std::vector<std::uint32_t> block{}; // the native block list of game.toml
        const char* exe_at = "a/b/bin";     // the program's folder, relative to top
        std::string persist{};              // durable history folder (history on when set)
    };
    // The count starts with bin itself as the first folder, then g, f, e, d, c, b and a.
    const std::string deep = "a/b/c/d/e/f/g/bin"; // a is its eighth folder, top its ninth
    // The default lies directly in the program's folder. A path made from a capture root gets the
    // game's id as a folder in between, as in proj/caps/GAME/overlay_captures.json.
    const std::string def = "a/b/bin/overlay_captures.json";
    // Each row runs on a fresh tree, so their order is free. Together they fix the precedence: the
    // environment beats any file, the project's file beats the one beside the program, and the
    // captures key beats the root key. Relative values count from the project root when they come
    // from the environment, and from the file's own folder otherwise. The row with tcc and a gcc
    // command expects 0, since that command serves the gcc backend only.
    const Case cases[] = {
        {"relative PSX_OVERLAY_CAPTURES, no file read",
         {{"proj/.env", "PSX_OVERLAY_CAPTURE_ROOT=other\n"}},
         {{"PSX_OVERLAY_CAPTURES", "rel/c.json"}}, "", "", 0, "proj/rel/c.json", 0, {}},
        {"quoted capture root in the project's .env",
         {{"proj/.env", "PSX_OVERLAY_CAPTURE_ROOT=\"caps\"\n"}, {"a/b/bin/.quorvalin.env", "PSX_OVERLAY_CAPTURES=x\n"}},
         {}, "", "", 0, "proj/caps/GAME/overlay_captures.json", 0, {}},
        {"the program's grandparent", {{"a/.quorvalin.env", "PSX_OVERLAY_CAPTURES=g.json\n"}}, {}, "", "", 0,
         "a/g.json", 0, {}},
        {"both keys: the captures value wins",
         {{"proj/.quorvalin.env", "PSX_OVERLAY_CAPTURES=c.json\nPSX_OVERLAY_CAPTURE_ROOT=r\n"}}, {}, "", "", 0,
         "proj/c.json", 0, {}},
        {"export prefix and comment ignored",
         {{"proj/.env", "export PSX_OVERLAY_CAPTURES=e.json\n# PSX_OVERLAY_CAPTURES=h.json\n"}}, {}, "", "", 0, def, 0,
         {}},
        {"a lone quote stays", {{"proj/.env", "PSX_OVERLAY_CAPTURES=\"\n"}}, {}, "", "", 0, "proj/\"", 0, {}},
        {"spaced key kept, unmatched quotes stay", {{"proj/.env", "  PSX_OVERLAY_CAPTURES = \"m.json'\n"}}, {}, "", "",
         0, "proj/\"m.json'", 0, {}},
        {"the capture path is normalised", {}, {{"PSX_OVERLAY_CAPTURES", "sub/../n.json"}}, "", "", 0, "proj/n.json", 0,
         {}},
        {"group-writable .env skipped", {{"proj/.env", "!PSX_OVERLAY_CAPTURES=w.json\n"}}, {}, "", "", 0, def, 0,
         {"quorvalin: ignoring " + (root / ".env").string() + ": writable by group or others"}},
        {"OFF=0 does not disable", {}, {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "0"}},
         "gcc", "", 0, def, 1, {"quorvalin: overlay autocompile command overridden by environment"}},
        {"OFF=yes disables", {}, {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "yes"}},
         "gcc", "", 0, def, 0, {"quorvalin: overlay autocompile disabled by environment"}},
        {"relative command paths resolve in the project root", {},
         {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true --recompiler rel/r"}}, "gcc", "", 0, def, 1,
         {"(resolved to \"" + (root / "rel/r").string() + "\")"}},
        {"or in PSX_OVERLAY_AUTOCOMPILE_CWD", {},
         {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true --recompiler rel/r"},
          {"PSX_OVERLAY_AUTOCOMPILE_CWD", (top / "w").string()}},
         "gcc", "", 0, def, 1, {"(resolved to \"" + (top / "w/rel/r").string() + "\")"}},
        {"OFF=1 disables", {}, {{"PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}},
         "gcc", "", 0, def, 0, {"quorvalin: overlay autocompile disabled by environment"}},
        {"tcc without command or toolchain, gcc command set", {}, {}, "tcc", "/bin/true", 0, def, 0,
         {"quorvalin: tcc tier active but no bundled toolchain at " + t.string() + " (overlay gaps -> interpreter)"}},
        {"one blocked address", {}, {}, "", "", 0, def, 0,
         {"quorvalin: overlay native blocklist seeded with 1 entry\n", "\nBLOCKED=1\n"}, {0x80100000u}},
        {"two blocked addresses", {}, {}, "", "", 0, def, 0,
         {"quorvalin: overlay native blocklist seeded with 2 entries\n", "\nBLOCKED=2\n"}, {0x80100000u, 0x801000C0u}},
        {"a trusted toolchain", {}, {}, "tcc", "", 1, def, 1,
         {"quorvalin: tcc tier using bundled toolchain (" + t.string() + ")"}},
        {"a group-writable toolchain", {}, {}, "tcc", "", 2, def, 0,
         {"quorvalin: overlay toolchain at " + t.string() + " not used: " + t.string() +
              " is writable by group or others",
          "quorvalin: tcc tier active but no bundled toolchain"}},
        {"a toolchain that cannot be probed", {}, {}, "tcc", "", 3, def, 0,
         {"quorvalin: overlay toolchain probe failed at " + (t / "python" / "python").string(),
          "treating it as absent", "quorvalin: tcc tier active but no bundled toolchain"}},
        {"a capture root from an ancestor's file is relative to that file",
         {{"a/.quorvalin.env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"}}, {}, "", "", 0, "a/r/GAME/overlay_captures.json", 0, {}},
        {"a file without either key does not end the search",
         {{"proj/.env", "OTHER=1\n"}, {"a/.quorvalin.env", "PSX_OVERLAY_CAPTURES=g.json\n"}}, {}, "", "", 0, "a/g.json",
         0, {}},
        {"the eighth folder up is read", {{"a/.quorvalin.env", "PSX_OVERLAY_CAPTURES=g.json\n"}}, {}, "", "", 0,
         "a/g.json", 0, {}, {}, deep.c_str()},
        {"the ninth is not", {{".quorvalin.env", "PSX_OVERLAY_CAPTURES=g.json\n"}}, {}, "", "", 0,
         deep + "/overlay_captures.json", 0, {}, {}, deep.c_str()},
        {"a capture path past the limit falls back to the program's folder", {},
         {{"PSX_OVERLAY_CAPTURES", "rel/" + std::string(800, 'x') + ".json"}}, "", "", 0, def, 0, {}},
        {"a group-writable script", {}, {}, "tcc", "", 4, def, 0,
         {"quorvalin: overlay toolchain at " + t.string() + " not used: " + (t / "compile_overlays.py").string() +
          " is writable by group or others"}},
        {"the gcc backend takes the configured gcc command", {}, {}, "gcc", "/bin/true", 0, def, 1,
         {"quorvalin: overlay autocompile enabled (gcc)"}},
        {"a toolchain alone has PATH searched for gcc", {{"pbin/gcc", ""}}, {{"PATH", (top / "pbin").string()}}, "", "",
         1, def, 1, {"quorvalin: gcc tier using bundled toolchain"}},
        {"durable history goes under the project root", {}, {}, "", "", 0, def, 0, {}, {}, "a/b/bin", "hist/x"},
    };
    // Numbers the logs. They lie directly in the scratch folder, which the clean-up below leaves
    // alone, so every case keeps its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These four removals cover every place a row writes to. Leftovers would change later
        // results: a/.quorvalin.env, for one, is found from a/b/bin. A row that writes elsewhere
        // needs its path added here.
        fs::remove_all(top / "proj");
        fs::remove_all(top / "a");
        fs::remove_all(top / "pbin");
        fs::remove(top / ".quorvalin.env");
        const fs::path exe_dir = top / c.exe_at;
        fs::create_directories(root);
        fs::create_directories(exe_dir);
        for (const auto& [rel, text] : c.files) {
            // The "!" mark is stripped before writing and selects mode 0664, so it does not end up
            // in the file's text.
            const bool loose = !text.empty() && text[0] == '!';
            write(top / rel, loose ? text.substr(1) : text, loose ? 0664 : 0644);
        }
        if (c.toolchain == 1 || c.toolchain == 2 || c.toolchain == 4)
            make_toolchain(t);
        // Has to follow make_toolchain, which ends by setting the folder to 0755.
        if (c.toolchain == 2)
            ::chmod(t.c_str(), 0775);
        if (c.toolchain == 4)
            ::chmod((t / "compile_overlays.py").c_str(), 0664);
        // The link python/python points to "python" in its own folder, that is, to itself. Looking
        // it up fails with an error instead of a plain "not found", which is the case the set-up
        // reports as a failed probe.
        if (c.toolchain == 3) {
            fs::create_directories(t / "python");
            fs::create_symlink("python", t / "python" / "python");
        }
        OverlaySetupArgs args;
        args.project_root = root;
        args.exe_dir = exe_dir;
        args.capture_history = !c.persist.empty();
        args.capture_persist_dir = c.persist;
        args.game_id = "GAME";
        args.backend = c.backend;
        args.native_block = c.block;
        // Without a command the argument keeps its default instead of being assigned an empty
        // string.
        if (!c.gcc_cmd.empty())
            args.autocompile_cmd = c.gcc_cmd;
        const Outcome o = run_setup(args, c.env, top / ("log" + std::to_string(n++)));
        // Only the expected side is normalised here, so the set-up must deliver a clean path
        // itself: "sub/../n.json" has to arrive as proj/n.json.
        EXPECT_EQ(o.capture, (top / c.capture).lexically_normal().string()) << o.out;
        EXPECT_EQ(o.configured, c.configured) << o.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
        // The folder is given relative, as hist/x, and must have been created by the child below
        // the project root.
        if (!c.persist.empty()) {
            EXPECT_TRUE(fs::is_directory(root / c.persist)) << o.out;
        }
    }
}

TEST(OverlaySetup, RecompilerArgumentVectors)
{
    // These paths are compared as text only; the test creates none of them.
    const fs::path e = "/opt/q", t = "/opt/q/overlay_toolchain";
    // The part shared by all four variants. The captures path contains a space and stays one
    // element, as a vector needs no quoting. An empty game.toml argument becomes the plain name
    // "game.toml".
    const std::vector<std::string> head = {"/opt/q/overlay_toolchain/python/python",
                                           "/opt/q/overlay_toolchain/compile_overlays.py",
                                           "--captures", "/data/c s.json",
                                           "--game-toml", "game.toml",
                                           "--recompiler", "/opt/q/overlay_toolchain/quorvalin-game",
                                           "--runtime-include", "/opt/q/overlay_toolchain/include",
                                           "--project-root", "/opt/q/overlay_toolchain",
                                           "--out-dir", "/opt/q/cache"};
    // Works on a copy of the shared part, so one expectation's tail does not leak into the next.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = head;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // This test runs in the test process itself, not in a child, so the global mode must be put
    // back. The checks up to that point are EXPECTs, which carry on after a failure and so reach
    // the restore.
    const int saved = g_psx_cps_mode;
    g_psx_cps_mode = 0;
    EXPECT_EQ(build_recompiler_command(e, "/data/c s.json", "", "gcc"), with({"--compiler", "gcc"}));
    EXPECT_EQ(build_recompiler_command(e, "/data/c s.json", "", "tcc"),
              with({"--compiler", "tcc", "--tcc", "/opt/q/overlay_toolchain/tcc/tcc"}));
    // With the mode on, "--cps" comes between the shared part and "--compiler"; the order counts,
    // as whole vectors are compared.
    g_psx_cps_mode = 1;
    EXPECT_EQ(build_recompiler_command(e, "/data/c s.json", "", "gcc"), with({"--cps", "--compiler", "gcc"}));
    EXPECT_EQ(build_recompiler_command(e, "/data/c s.json", "", "tcc"),
              with({"--cps", "--compiler", "tcc", "--tcc", "/opt/q/overlay_toolchain/tcc/tcc"}));
    g_psx_cps_mode = saved;
    std::vector<std::string> named = build_recompiler_command(e, "/c.json", "/g/my game.toml", "gcc");
    // Index 5 is the word after "--game-toml": interpreter, script, "--captures" and its path, and
    // the option itself take 0 to 4.
    EXPECT_EQ(named[5], "/g/my game.toml");

    // The joined command splits back into the same words, quotes and backslashes included.
    const std::vector<std::string> words = {"/p q/python", "a\"b", "c\\d", "", "$HOME;x"};
    std::vector<std::string> back;
    std::string error;
    // An ASSERT, because comparing the words means nothing if the split itself failed.
    ASSERT_TRUE(process_split_words(join_command_words(words).c_str(), &back, &error)) << error;
    EXPECT_EQ(back, words);
    EXPECT_EQ(quote_arg("a b"), "\"a b\"");
}
