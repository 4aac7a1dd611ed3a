// input.ini and keybinds.ini: reading, the defaults written once, and the
// stick conversion the maps feed.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include "host/psx_stick.h"
#include "tests/host/input_fixture.h"

namespace {

// Checks the host's input path piece by piece: the conversion of a stick position to two pad
// bytes, the input.ini reader with its controller maps, and the keybinds.ini reader with its
// per-player key tables. Both readers fill tables that the whole process shares, so the fixture
// cases start from a scratch program folder and reset tables, while the plain keybinds cases that
// read held keys reset the players themselves. A typical case puts text in a file or stream, loads
// it and compares the table entries. Cases that need resource limits, another user id or a timeout
// run the load in a forked child and judge its exit status.
TEST(PsxStick, ConversionTable)
{
    // The rows fit a radial rescale: the deflection beyond the deadzone is stretched over the
    // remaining range, then moved to 0..255. For x = 16384 and dz = 3277, (16384 - 3277) / (32767
    // - 3277) is about 0.444, or 14563 of 32767, and (14563 + 32768) / 256 gives 184 = 0xB8. With
    // ad = 8192 the same fraction spans 8192..32767, about 19114, which gives 202 = 0xCA. A
    // deadzone of 32767 or more leaves no range, so even a full corner stays centred.
    struct Case {
        int x, y, dz, ad;
        u8 ox, oy;
    } cases[] = {
        {32767, 0, 3277, 0, 0xFF, 0x80},     {-32768, 0, 3277, 0, 0x00, 0x80},
        {3277, 0, 3277, 0, 0x80, 0x80},      {3278, 0, 3277, 0, 0x80, 0x80},
        {16384, 0, 3277, 0, 0xB8, 0x80},     {23170, 23170, 3277, 0, 0xDA, 0xDA},
        {16384, 0, 3277, 8192, 0xCA, 0x80},  {0, 0, 3277, 0, 0x80, 0x80},
        {32767, -32768, 32767, 0, 0x80, 0x80}, {-32768, 32767, 40000, 9000, 0x80, 0x80},
        {0, -16384, 0, 0, 0x80, 0x40},       {0x18000, 0, 0, 0, 0x00, 0x80}, // x taken as signed 16-bit
        {-23170, 23170, 3277, 0, 0x25, 0xDA}, // radial: the same deflection on both axes
        {3277, 0, 3277, 8192, 0x80, 0x80},   // at the deadzone's edge the anti-deadzone has not begun
    };
    for (const Case& c : cases) {
        u8 ox = 0, oy = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.ad, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.dz << " ad " << c.ad;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y << " dz " << c.dz << " ad " << c.ad;
    }
}

TEST(InputIni, SourceListTable)
{
    using S = std::vector<std::pair<int, int>>;
    // Each expected pair is kind and code: kind 1 is a button, 2 the positive and 3 the negative
    // half of an axis, and the code is SDL's button or axis number. Order and repeats are kept,
    // case and spaces are ignored, and unknown names drop out. A trigger without a sign means its
    // positive half, but a stick axis such as "lefty" needs the sign and otherwise yields nothing.
    const struct {
        const char* text;
        S want;
    } cases[] = {
        {"a, x", {{1, 0}, {1, 2}}},
        {"none", {}},
        {"", {}},
        {" , disabled ,", {}},
        {"lefttrigger-", {{3, 4}}},
        {"lefttrigger", {{2, 4}}},
        {"lefttrigger+", {{2, 4}}},
        {"RT-", {{3, 5}}},
        {"lefty", {}},
        {"lefty-, leftx+", {{3, 1}, {2, 0}}},
        {"A", {{1, 0}}},
        {"dpup, dpadup", {{1, 11}, {1, 11}}},
        {"lsup, rsright", {{3, 1}, {2, 2}}},
        {"lsleft, lsright, lsdown, rsleft, rsdown, rsup", {{3, 0}, {2, 0}, {2, 1}, {3, 2}, {2, 3}, {3, 3}}},
        {"lb, l1, rb, r1, lt, l2-, rt, r2", {{1, 9}, {1, 9}, {1, 10}, {1, 10}, {2, 4}, {3, 4}, {2, 5}, {2, 5}}},
        {"guide, menu, view", {{1, 5}, {1, 6}, {1, 4}}},
        {"paddle1", {{1, 16}}}, // SDL's own name
        {"-, +", {}},
        {"nosuchbutton", {}},
    };
    for (const auto& c : cases) {
        S got;
        // Plain pairs give the whole list a ready-made comparison and a readable print when a row
        // fails.
        for (const GamepadSource& s : parse_source_list(c.text))
            got.emplace_back(s.kind, s.code);
        EXPECT_EQ(got, c.want) << '"' << c.text << '"';
    }
}

using InputIniFile = InputFolder;

// The entry index follows the order of the default [mapping] lines, counted from 0: up is 0, cross
// 4, l1 8, l2 10 and ls_up 16.
static std::vector<std::pair<int, int>> sources(const ControllerMap& map, int entry)
{
    std::vector<std::pair<int, int>> out;
    for (const GamepadSource& s : map[entry].sources)
        out.emplace_back(s.kind, s.code);
    return out;
}

TEST_F(InputIniFile, MissingFileIsWrittenOnceWithTheDefaults)
{
    load_input_config("prog");
    // Compared byte for byte, so a change to the default text has to be made here too. The escaped
    // bytes are the UTF-8 form of the minus sign U+2212, not an ASCII hyphen.
    const std::string want =
        "; Quorvalin input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\nenabled = true\n"
        "; The gamepad and its stick deadzone are not set here: settings.toml beside\n"
        "; this file chooses them ([controller] p1_device and p1_deadzone).\n"
        "\n[mapping]\n"
        "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\ncross = a\ncircle = b\nsquare = x\n"
        "triangle = y\nl1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
        "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\nls_up = lefty-\nls_down = lefty+\n"
        "ls_left = leftx-\nls_right = leftx+\nrs_up = righty-\nrs_down = righty+\nrs_left = rightx-\n"
        "rs_right = rightx+\n";
    EXPECT_EQ(slurp(dir / "input.ini"), want);
    EXPECT_EQ(sources(controller_map, 4), (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(sources(controller_map, 10), (std::vector<std::pair<int, int>>{{2, 4}}));
    EXPECT_EQ(sources(controller_map, 16), (std::vector<std::pair<int, int>>{{3, 1}}));
    // keybinds.ini comes along; an edited input.ini is read, never rewritten.
    EXPECT_TRUE(std::filesystem::exists(dir / "keybinds.ini"));
    put(dir / "input.ini", "[mapping]\ncross = b\n");
    load_input_config("prog");
    EXPECT_EQ(slurp(dir / "input.ini"), "[mapping]\ncross = b\n");
    // Cross held button 0 after the first load; the second load must replace that source, not add
    // to it.
    EXPECT_EQ(sources(controller_map, 4), (std::vector<std::pair<int, int>>{{1, 1}}));
}

// load_input_config in a child process that can write at most limit bytes
// per file (0: no limit) or, with read_only, nothing in the folder; what it
// wrote to standard error.
static std::string load_in_child(const std::filesystem::path& dir, rlim_t limit, bool read_only)
{
    // The capture file lies beside the folder, not in it, so it neither shows up in names_in(dir)
    // nor depends on the folder being writable. The fixture's clean-up does not reach it, hence
    // the removal below.
    const std::filesystem::path err = dir.string() + ".stderr";
    // A lowered hard limit or a dropped root id cannot in general be taken back, so both are
    // confined to a child process.
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        // Opened before the limit and the change of user, while the process still has its full
        // rights.
        std::freopen(err.c_str(), "w", stderr);
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing
        if (limit) {
            // The limit holds for each file the child writes, the redirected standard error
            // included, so the expected message has to fit in it as well.
            const rlimit r{limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        // Permission bits do not stop root, so the read-only case would write its files after all.
        // Exit code 3 marks a failed switch, which the parent's status check reports.
        if (read_only && geteuid() == 0 && setuid(65534) != 0) // root writes anywhere
            _exit(3);
        load_input_config("prog");
        // _exit does not flush stdio, and it is used so that the child skips the exit handlers
        // copied from the test process.
        std::fflush(stderr);
        _exit(0);
    }
    // -1 does not decode as a normal exit, so a failed fork or waitpid also fails the check below.
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(err);
    return text;
}

static std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the result be compared with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// A write cut short leaves no file (the next start writes it again) and one line.
TEST_F(InputIniFile, DefaultFilesAreWholeOrAbsent)
{
    // Only the start of the message is compared, up to the opening parenthesis; what follows it is
    // left open.
    const std::string folder = " in " + dir.string() + " (";
    const size_t ini_size = std::strlen(input_config_default_text());
    // The 2000-byte case below counts on input.ini fitting under its limit while keybinds.ini does
    // not.
    ASSERT_LT(ini_size, 2000u);
    using V = std::vector<std::string>;
    // 300 bytes cuts both files short, 2000 bytes only keybinds.ini, and the last case has no size
    // limit but a folder that refuses new files.
    const struct {
        rlim_t limit;
        bool read_only;
        V files;
        std::string line;
    } cases[] = {
        {300, false, {}, "quorvalin: cannot write input.ini and keybinds.ini" + folder},
        {2000, false, {"input.ini"}, "quorvalin: cannot write keybinds.ini" + folder},
        {0, true, {}, "quorvalin: cannot write input.ini and keybinds.ini" + folder},
    };
    for (const auto& c : cases) {
        std::filesystem::permissions(dir, c.read_only ? std::filesystem::perms(0555) : std::filesystem::perms(0755));
        const std::string err = load_in_child(dir, c.limit, c.read_only);
        // Write permission comes back before anything is checked, since removing files here and in
        // the fixture's clean-up needs it.
        std::filesystem::permissions(dir, std::filesystem::perms(0755));
        // The listing has to match exactly, so a truncated or temporary file left behind fails the
        // case too.
        EXPECT_EQ(names_in(dir), c.files) << c.limit;
        EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
        // One newline means one message, even when both files could not be written.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (!c.files.empty()) {
            EXPECT_EQ(slurp(dir / "input.ini"), input_config_default_text());
        }
        // The next case must find the files missing; one left here would be read instead of
        // written.
        for (const std::string& f : c.files)
            std::filesystem::remove(dir / f);
    }
    // After the failures an unrestricted start writes both files in full and reports nothing.
    EXPECT_EQ(load_in_child(dir, 0, false), "");
    EXPECT_EQ(names_in(dir), (V{"input.ini", "keybinds.ini"}));
    EXPECT_EQ(slurp(dir / "input.ini"), input_config_default_text());
}

// The program's folder may be deeper than any fixed buffer.
TEST_F(InputIniFile, DeepFolderGetsItsKeybinds)
{
    // Six levels of 200 characters add more than 1200 to the path, while each name stays under the
    // usual 255-byte limit for one component.
    std::filesystem::path deep = dir;
    for (char c : std::string("abcdef"))
        deep /= std::string(200, c);
    std::filesystem::create_directories(deep);
    launcher_set_program_folder(deep);
    testing::internal::CaptureStderr();
    load_input_config("prog");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(psx_keybinds_path()), (deep / "keybinds.ini").string());
    EXPECT_NE(slurp(deep / "keybinds.ini").find("rs_right  = None\n\n[player2]"), std::string::npos);
}

TEST_F(InputIniFile, SectionsCommentsAndCase)
{
    // The device section comes before [Mapping] on purpose, and the text mixes CRLF and LF
    // endings, both comment signs and several spellings of case.
    put(dir / "input.ini", "[mapping.ABC123]\ncircle = y\n"
                           "[Mapping]\r\nCross = A, X ; either button\r\nsquare = b # a comment\n"
                           "triangle = ;all comment\nl1\n"
                           "[mapping.abc123]\nsquare = a\n"
                           "[mapping.]\nr1 = a\n"
                           "[controller]\ndeadzone = 99999999999\nenabled = maybe\n");
    load_input_config("prog");
    using S = std::vector<std::pair<int, int>>;
    // Two sources here also show that "enabled = maybe" does not switch the controller off, which
    // would have emptied the list.
    EXPECT_EQ(sources(controller_map, 4), (S{{1, 0}, {1, 2}}));
    EXPECT_EQ(sources(controller_map, 6), (S{{1, 1}}));
    // An empty value before a comment unbinds the button; it does not fall back to the default y.
    EXPECT_TRUE(controller_map[7].sources.empty());
    EXPECT_EQ(sources(controller_map, 8), (S{{1, 9}})); // a line without "=" is skipped
    EXPECT_EQ(sources(controller_map, 9), (S{{1, 10}})); // "[mapping.]" is no device section
    // 99999999999 does not fit in 32 bits and must end at the upper bound instead of wrapping.
    EXPECT_EQ(controller_deadzone, 0x7FFF);
    // [mapping.ABC123] and [mapping.abc123] count as one device. The check is fatal because the
    // lookup below throws when the key is absent.
    ASSERT_EQ(controller_maps_by_guid.size(), 1u);
    // The device map copied the built-ins before [mapping] was read; a second header reopens it.
    const ControllerMap& dev = controller_maps_by_guid.at("abc123");
    EXPECT_EQ(sources(dev, 4), (S{{1, 0}}));
    // Circle was set under the first header and survives the second, which only changes square.
    EXPECT_EQ(sources(dev, 5), (S{{1, 3}}));
    EXPECT_EQ(sources(dev, 6), (S{{1, 0}}));
    PlayerInput p;
    std::snprintf(p.guid, sizeof p.guid, "abc123");
    // Addresses are compared, so the lookup has to return the stored map itself and not an equal
    // copy.
    EXPECT_EQ(&controller_map_for(p), &dev);
    std::snprintf(p.guid, sizeof p.guid, "ABC123"); // the key was lower-cased with the section
    EXPECT_EQ(&controller_map_for(p), &controller_map);
}

TEST_F(InputIniFile, DeadzoneIsKeptIn0To32767)
{
    // Values beyond the range are clamped to the nearer end, including one too large in size for
    // 32 bits: -99999999999 gives 0, 40000 gives 32767.
    const struct {
        const char* value;
        int want;
    } cases[] = {{"-5", 0}, {"-99999999999", 0}, {"0", 0}, {"1000", 1000}, {"32767", 32767}, {"40000", 32767}};
    for (const auto& c : cases) {
        std::istringstream in(std::string("[controller]\ndeadzone = ") + c.value + "\n");
        input_config_parse(in);
        EXPECT_EQ(controller_deadzone, c.want) << c.value;
    }
}

TEST_F(InputIniFile, DisabledEmptiesEveryMap)
{
    // "enabled" comes last, so switching off has to empty maps that were already filled, the
    // device's own included.
    put(dir / "input.ini", "[mapping.x1]\ncross = b\n[controller]\nenabled = off\n");
    load_input_config("prog");
    for (const PsxButtonMap& e : controller_map)
        EXPECT_TRUE(e.sources.empty()) << e.ini_name;
    for (const PsxButtonMap& e : controller_maps_by_guid.at("x1"))
        EXPECT_TRUE(e.sources.empty()) << e.ini_name;
}

// An endless input.ini (here a device) is read up to a bound, not into memory without end.
TEST_F(InputIniFile, EndlessFileIsReadOnlyUpToABound)
{
    // The device yields zero bytes without a newline, so a reader that waits for the end of a line
    // would never get there.
    std::filesystem::create_symlink("/dev/zero", dir / "input.ini");
    // An existing empty file keeps the writing of default keybinds out of this run.
    put(dir / "keybinds.ini", "");
    const pid_t pid = fork();
    if (pid == 0) {
        // If the load hangs, the alarm's signal kills the child, and the parent then sees no
        // normal exit.
        alarm(20);
#ifndef __SANITIZE_ADDRESS__
        // Left out under AddressSanitizer, which reserves far more address space than 1 GiB for
        // itself.
        const rlimit r{1u << 30, 1u << 30}; // a line growing without end fails fast instead of filling the machine
        setrlimit(RLIMIT_AS, &r);
#endif
        std::freopen("/dev/null", "w", stdout);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before); // the peak so far: what the fork took over
        load_input_config("prog");
        getrusage(RUSAGE_SELF, &after);
        // Exit code 4 means cross no longer has its single default source, 5 that peak memory grew
        // too much. Linux reports ru_maxrss in KiB, so 64 * 1024 stands for 64 MiB.
        _exit(controller_map[4].sources.size() != 1 ? 4 : after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 5 : 0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using KeybindsFile = InputFolder;

static void load_text(const std::string& text)
{
    // The stream is opened for reading only, so the text behind the const_cast is not modified.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // A fatal assertion leaves only this helper, not the calling test, and needs the void return
    // type.
    ASSERT_NE(f, nullptr);
    psx_keybinds_load_stream(f);
    std::fclose(f);
}

TEST_F(KeybindsFile, MissingFileGetsHeaderAndFiveSections)
{
    psx_keybinds_init("./quorvalin-game");
    // The path follows the program folder set by the fixture, although the argument names the
    // current directory.
    EXPECT_EQ(std::string(psx_keybinds_path()), (dir / "keybinds.ini").string());
    const std::string text = slurp(dir / "keybinds.ini");
    EXPECT_EQ(text.rfind("# Quorvalin Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("# assert the input:  cross = X, Mouse1\n#\n"), std::string::npos);
    EXPECT_NE(text.find("(route a port to \"Keyboard\").\n\n[player1]\nup        = Up\n"), std::string::npos);
    for (int p = 1; p <= 5; p++)
        EXPECT_NE(text.find("[player" + std::to_string(p) + "]\n"), std::string::npos);
    EXPECT_NE(text.find("cross     = X\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);
    // Read back: the same tables.
    psx_keybinds_set_button(1, 4, 0);
    psx_keybinds_init("./quorvalin-game");
    // 27 is SDL's scancode for X. Cross was set to 0 just before, so init must have replaced the
    // table in memory.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
}

TEST_F(KeybindsFile, UnreadableFileStays)
{
    // Something is at the path that cannot be read: it is the player's, not ours to replace.
    std::filesystem::create_symlink(dir / "elsewhere.ini", dir / "keybinds.ini");
    psx_keybinds_init("prog");
    // exists() follows the link, so this checks that nothing was created through it at its target.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "keybinds.ini"));
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
    // A folder in its place opens but reads nothing: said so, not "Loaded".
    std::filesystem::remove(dir / "keybinds.ini");
    std::filesystem::create_directory(dir / "keybinds.ini");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_keybinds_init("prog");
    // Both captures end before the first check, so that failure messages reach the real output.
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("[Keybinds] Loaded"), std::string::npos) << out;
    EXPECT_NE(err.find("cannot read " + (dir / "keybinds.ini").string() + "; keyboard bindings keep their defaults"),
              std::string::npos)
        << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "keybinds.ini"));
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
}

TEST_F(KeybindsFile, ReadingRules)
{
    psx_keybinds_init("prog");
    std::string all_none = "[player1]\n";
    for (int i = 0; i < 24; i++)
        all_none += std::string(psx_keybinds_button_name(i)) + " = None\n";
    // One text, many rules: header names are matched with case while key names are not, a player
    // number outside the five is skipped, and so are unknown keys and comment lines.
    load_text(all_none + "[Player3]\ncross = Q\n[player9]\ncross = Q\n"
                         "[player2]\n  Cross = Q, W  \ncross = Mouse1, None\ncircle = E,F\nnosuch = A\n"
                         "square =\n; comment = A\n[player4\ntriangle = rmb, mouse x2\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27); // all unbound: defaults back
    EXPECT_EQ(psx_keybinds_get_button(3, 4), 27); // "[Player3]" selects nobody
    // Mouse buttons are numbered from 512, just past SDL's scancodes: Mouse1 is 513, Mouse3 515
    // and Mouse5 517.
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 513); // the later line wins for both bindings
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(2, 5), SDL_SCANCODE_E);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 5), SDL_SCANCODE_F);
    // An empty value unbinds the button, just as "None" does.
    EXPECT_EQ(psx_keybinds_get_button(2, 6), 0);
    load_text("[player2]\ncircle = G\n"); // no alternate given: the old one goes
    EXPECT_EQ(psx_keybinds_get_button(2, 5), SDL_SCANCODE_G);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 5), 0);
    load_text("[player2]\ncircle = E,F\n");
    // Player 4 still holds what the first text set, though two more loads came after it: a load
    // changes only the bindings it names and does not restart from the defaults.
    EXPECT_EQ(psx_keybinds_get_button(4, 7), 515); // a header cut at its missing "]" still counts
    EXPECT_EQ(psx_keybinds_get_button_alt(4, 7), 517);

    // Written back: mouse names again, and no alternate for "None".
    ASSERT_NE(psx_keybinds_save(), 0);
    const std::string text = slurp(psx_keybinds_path());
    const size_t p2 = text.find("[player2]\n");
    ASSERT_NE(p2, std::string::npos);
    // The search starts at player 2's header, and the match must end up before player 3's. If
    // nothing is found the position is npos, the largest value, so the comparison fails then as
    // well.
    const size_t at = text.find("cross     = Mouse1\ncircle    = E, F\nsquare    = None\n", p2);
    EXPECT_LT(at, text.find("[player3]\n"));
    // The bindings were read as "rmb" and "mouse x2"; saving uses one spelling for each button.
    EXPECT_NE(text.find("triangle  = Mouse3, Mouse5\n"), std::string::npos);
}

// An endless keybinds.ini (here a device) is read up to a bound, not for ever.
TEST_F(KeybindsFile, EndlessFileIsReadOnlyUpToABound)
{
    std::filesystem::create_symlink("/dev/zero", dir / "keybinds.ini");
    const pid_t pid = fork();
    if (pid == 0) {
        // Without a bound the read would not end; the alarm then kills the child, which the parent
        // sees as an abnormal exit.
        alarm(10);
        std::freopen("/dev/null", "w", stdout);
        psx_keybinds_init("prog");
        _exit(psx_keybinds_get_button(1, 4) == 27 ? 0 : 4);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Keybinds, NamesAndBounds)
{
    // 0 stands for no key, so "none", an empty name and unknown names look the same to the caller.
    // "mouse12" must not pass as Mouse1 with a trailing digit, and an overlong name is refused,
    // not cut to fit.
    const struct {
        const char* name;
        int code;
    } names[] = {{"Enter", 40}, {"RETURN", 40}, {"esc", 41}, {"RShift", 229}, {"mouse3", 515}, {"Mouse6", 0},
                 {"mouse", 0},  {"mouse12", 0}, {"LMB", 513}, {"Mouse Middle", 514}, {"none", 0}, {"", 0},
                 {"backslashbackslashbackslashbackslash", 0}};
    for (const auto& n : names)
        EXPECT_EQ(name_to_scancode(n.name), n.code) << n.name;
    EXPECT_EQ(name_to_scancode(nullptr), 0);
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    // Valid indexes are 0 to 23; one past the end gives a placeholder string, not a null pointer.
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_EQ(psx_keybinds_get_button(0, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    psx_keybinds_set_button(6, 4, 9); // ignored
    psx_keybinds_set_button_alt(9, 4, 77); // a player outside 1..5 uses player 1's alternates
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 77);
    psx_keybinds_reset_player(1);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);
    // No key state reads as nothing pressed. The word is active low, so that is all ones.
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFFFFFFu);
}

TEST(Keybinds, HeldKeysToWordSticksAndDpad)
{
    // These cases run without the fixture, so bindings left by an earlier test have to be cleared
    // here.
    for (int p = 1; p <= 5; p++)
        psx_keybinds_reset_player(p);
    char keys[512] = {};
    keys[SDL_SCANCODE_LEFT] = keys[SDL_SCANCODE_RIGHT] = 1;
    keys[SDL_SCANCODE_X] = 1;
    // Each held button clears its bit: cross 0x4000, left 0x0080 and right 0x0020, which makes
    // 0xFFFFBF5F. Opposite directions both appear in the word, unlike in the stick byte below.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFFFFFFu & ~0x4000u & ~0x0080u & ~0x0020u);
    u8 st[4] = {1, 2, 3, 4};
    psx_keybinds_sticks(keys, 1, st);
    EXPECT_EQ(st[0], 0xFF); // Left then Right: the later test wins
    // Neither up nor down is held, so the vertical byte keeps the caller's value.
    EXPECT_EQ(st[1], 2);
    EXPECT_TRUE(psx_keybinds_dpad_active(keys, 1));
    EXPECT_FALSE(psx_keybinds_dpad_active(keys, 6));
    psx_keybinds_set_button(2, 20, SDL_SCANCODE_I); // rs_up
    keys[SDL_SCANCODE_I] = 1;
    psx_keybinds_sticks(keys, 2, st);
    EXPECT_EQ(st[3], 0x00);
    // The tables outlive the test, so the extra binding is taken out again.
    psx_keybinds_reset_player(2);
}

// Each stick direction pushes its own byte to its own end; the others keep the caller's values.
TEST(Keybinds, EachStickDirectionMovesItsByte)
{
    for (int p = 1; p <= 5; p++)
        psx_keybinds_reset_player(p);
    // The order has to match the button indexes 16 to 23: up, down, left, right for the left
    // stick, then the same for the right.
    const SDL_Scancode key[8] = {SDL_SCANCODE_I, SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L,
                                 SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_6};
    for (int i = 0; i < 8; i++)
        psx_keybinds_set_button(3, 16 + i, key[i]); // ls_up .. rs_right
    // The bytes are left x, left y, right x, right y; up and left go to 0x00, down and right to
    // 0xFF. Direction 4, rs_up, therefore sets byte 3 to 0x00.
    const struct {
        int dir;
        int byte;
        u8 value;
    } cases[] = {{0, 1, 0x00}, {1, 1, 0xFF}, {2, 0, 0x00}, {3, 0, 0xFF},
                 {4, 3, 0x00}, {5, 3, 0xFF}, {6, 2, 0x00}, {7, 2, 0xFF}};
    for (const auto& c : cases) {
        char keys[512] = {};
        keys[key[c.dir]] = 1;
        // Four different starting values, none of them an end value, reveal a write to the wrong
        // byte.
        u8 st[4] = {0x11, 0x22, 0x33, 0x44};
        u8 want[4] = {0x11, 0x22, 0x33, 0x44};
        want[c.byte] = c.value;
        psx_keybinds_sticks(keys, 3, st);
        EXPECT_EQ(std::vector<u8>(st, st + 4), std::vector<u8>(want, want + 4)) << psx_keybinds_button_name(16 + c.dir);
        EXPECT_EQ(psx_keybinds_pad_word(keys, 3), 0xFFFFFFFFu) << "a stick direction presses no button";
    }
    psx_keybinds_reset_player(3);
}

} // namespace
