// settings.toml: the tolerant loader, the writer's exact layout, the round
// trip, atomic replacement, and the in-place edit of game.toml's [controller].

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "config/user_settings.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

namespace {

// Checks how a UserSettings record is read from TOML text, written back, and how one boolean is
// edited in game.toml without disturbing the rest. Values in the record come with a has_ flag: a
// refused or absent value leaves the flag false and the default in place, while some out-of-range
// values are instead moved to an accepted one and flagged as set. Most tests pass text through
// load(), which overwrites the same settings.toml in the scratch folder and returns an independent
// record. The writer and editor tests read the file back as bytes and often load it again, because
// a file that the loader would refuse must not be written.
class SettingsTest : public ::testing::Test {
protected:
    UserSettings load(const std::string& text) { return load_user_settings(dir.write("settings.toml", text)); }
    ScratchDir dir;
};

TEST_F(SettingsTest, MissingEmptyAndBrokenFiles)
{
    // A missing file, an empty path and a file without any keys are ordinary cases that give the
    // defaults. They differ from the broken files below, which also set parse_failed.
    EXPECT_TRUE(load_user_settings(dir.path() / "absent.toml") == UserSettings{});
    EXPECT_TRUE(load_user_settings("") == UserSettings{});
    EXPECT_TRUE(load("") == UserSettings{});
    EXPECT_TRUE(load("# only a comment\n\n") == UserSettings{});
    // The first text defines a key twice, the second never closes a string. In both a valid
    // renderer comes before the error, so a loader that kept what it had read so far would fail
    // here.
    for (const char* text : {"[video]\nrenderer = \"vulkan\"\nrenderer = \"opengl\"\n",
                             "[video]\nrenderer = \"vulkan\"\n[audio]\nx = \"open\n"}) {
        UserSettings s = load(text);
        EXPECT_TRUE(s.parse_failed);
        // The flag is cleared so that the comparison is about the values alone.
        s.parse_failed = false;
        EXPECT_TRUE(s == UserSettings{}) << "every value discarded";
    }
    EXPECT_TRUE(load_user_settings(dir.path()).parse_failed); // a folder cannot be read as a file
    // Nesting deep enough to overflow the parser's stack is refused before parsing, with one line.
    ::testing::internal::CaptureStderr();
    // The 6000 brackets are balanced, so it is the depth that is refused, not the syntax. The good
    // renderer line ahead of them is dropped too.
    UserSettings deep = load("[video]\nrenderer = \"opengl\"\nx = " + std::string(6000, '[') +
                             std::string(6000, ']') + "\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvalin: settings.toml ignored: tables, arrays or dotted keys nested deeper than 64 levels\n");
    EXPECT_TRUE(deep.parse_failed);
    deep.parse_failed = false;
    EXPECT_TRUE(deep == UserSettings{});
    // So is a dotted key of 60,000 levels (each level costs the parser more
    // than the last), as a key and as a table header.
    std::string key = "[video]\nrenderer = \"opengl\"\n";
    // Builds "a.a.a" and so on with 60,000 parts and no leading dot, on the line after the
    // renderer.
    for (int i = 0; i < 60000; i++)
        key += i ? ".a" : "a";
    // The second text takes only what follows the last line break, the dotted key, and puts it in
    // brackets to make a table header.
    for (const std::string& text : {key + " = 1\n", "[" + key.substr(key.rfind('\n') + 1) + "]\n"}) {
        ::testing::internal::CaptureStderr();
        UserSettings dotted = load(text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quorvalin: settings.toml ignored: tables, arrays or dotted keys nested deeper than 64 levels\n");
        EXPECT_TRUE(dotted.parse_failed);
        dotted.parse_failed = false;
        EXPECT_TRUE(dotted == UserSettings{});
    }
    // A literal string with a broken UTF-8 sequence makes the parser read past
    // its buffer: refused before parsing, with one line.
    ::testing::internal::CaptureStderr();
    // 0xEF announces a three-byte sequence, but the "r" after it is no continuation byte.
    UserSettings broken = load("[video]\nrenderer = \"opengl\"\n'\xEFrrst_? 0'2\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quorvalin: settings.toml ignored: not valid UTF-8\n");
    EXPECT_TRUE(broken.parse_failed);
    broken.parse_failed = false;
    EXPECT_TRUE(broken == UserSettings{});
    EXPECT_FALSE(load("[video]\nrenderer = \"opengl\" # caf\xC3\xA9\n").parse_failed); // well-formed UTF-8 reads
    // Sections that are not tables count as absent.
    EXPECT_TRUE(load("video = 1\n[[audio]]\nfrequency = 48000\n") == UserSettings{});
}

TEST_F(SettingsTest, VideoValues)
{
    struct Case {
        const char* line;
        bool has;
        double value; // the stored field, as a double
    };
    // Loads a single line under [video] and returns the has_ flag and the value picked by the
    // accessor. The cast to double lets one pair type serve bool, integer and floating-point
    // fields alike.
    auto video = [&](const std::string& line, auto field) {
        UserSettings s = load("[video]\n" + line + "\n");
        return std::make_pair(field(s).first, static_cast<double>(field(s).second));
    };
    auto renderer = [](const UserSettings& s) { return std::make_pair(s.has_renderer, s.renderer); };
    auto strength = [](const UserSettings& s) { return std::make_pair(s.has_scanline_strength, s.scanline_strength); };
    auto width = [](const UserSettings& s) { return std::make_pair(s.has_window_width, s.window_width); };
    auto fullscreen = [](const UserSettings& s) { return std::make_pair(s.has_fullscreen, s.fullscreen); };
    auto fps = [](const UserSettings& s) { return std::make_pair(s.has_frame_interpolation_fps, s.frame_interpolation_fps); };
    auto depth = [](const UserSettings& s) { return std::make_pair(s.has_rewind_depth, s.rewind_depth); };
    auto interval = [](const UserSettings& s) { return std::make_pair(s.has_rewind_interval, s.rewind_interval); };
    auto vsync = [](const UserSettings& s) { return std::make_pair(s.has_vsync, s.vsync); };

    using P = std::pair<bool, double>;
    // Renderer names must match in case: "OpenGL" is skipped and the default, 1, stays. The timing
    // mode and the pad modes in later tests do accept other cases.
    EXPECT_EQ(video("renderer = \"OpenGL\"", renderer), P(false, 1));
    EXPECT_EQ(video("renderer = \"vulkan\"", renderer), P(true, 2));
    // A float outside 0 to 1 is moved to the nearer end and counts as set, infinity included. An
    // integer is not taken as a float, so 1 is skipped and 0.5 stays. This is why the writer has
    // to put out 1.0 and not 1.
    EXPECT_EQ(video("scanline_strength = 1.5", strength), P(true, 1.0));
    EXPECT_EQ(video("scanline_strength = -0.25", strength), P(true, 0.0));
    EXPECT_EQ(video("scanline_strength = 1", strength), P(false, 0.5));
    EXPECT_EQ(video("scanline_strength = nan", strength), P(false, 0.5)) << "no number: skipped";
    EXPECT_EQ(video("scanline_strength = -nan", strength), P(false, 0.5));
    EXPECT_EQ(video("scanline_strength = inf", strength), P(true, 1.0));
    // Unlike the strength, a width outside 640 to 3840 is not moved to the nearer end: 3841 is
    // skipped and the default of 1280 stays.
    EXPECT_EQ(video("window_width = 639", width), P(false, 1280));
    EXPECT_EQ(video("window_width = 640", width), P(true, 640));
    EXPECT_EQ(video("window_width = 3840", width), P(true, 3840));
    EXPECT_EQ(video("window_width = 3841", width), P(false, 1280));
    // Both booleans and integers are read here: true becomes 1, and 2 is kept. An unknown integer
    // such as 3 becomes 0 but still counts as set, while a string is skipped.
    EXPECT_EQ(video("fullscreen = true", fullscreen), P(true, 1));
    EXPECT_EQ(video("fullscreen = 3", fullscreen), P(true, 0));
    EXPECT_EQ(video("fullscreen = 2", fullscreen), P(true, 2));
    EXPECT_EQ(video("fullscreen = \"yes\"", fullscreen), P(false, 0));
    // 0 is accepted although it lies below the smallest other value, 90. The numbers between them,
    // like 60, are skipped.
    EXPECT_EQ(video("frame_interpolation_fps = 60", fps), P(false, 0));
    EXPECT_EQ(video("frame_interpolation_fps = 0", fps), P(true, 0));
    EXPECT_EQ(video("frame_interpolation_fps = 120", fps), P(true, 120));
    EXPECT_EQ(video("vsync = \"adaptive\"", vsync), P(true, -1));
    // Any integer goes to the nearest of 50, 100, 150 and 200, and a tie goes down: 75 is as far
    // from 50 as from 100 and gives 50, while 76 gives 100. Values beyond the ends take the end.
    const std::pair<int, int> depths[] = {{75, 50}, {76, 100}, {125, 100}, {175, 150}, {1000, 200}, {-5, 50}};
    for (auto [in, want] : depths)
        EXPECT_EQ(video("rewind_depth = " + std::to_string(in), depth), P(true, want)) << in;
    // The steps here are 1, 4, 8, 12 and 15, so they are not evenly spaced. 6 and 10 are ties and
    // go down to 4 and 8; 14 is one away from 15 but two from 12 and goes up.
    const std::pair<int, int> intervals[] = {{6, 4}, {10, 8}, {13, 12}, {14, 15}, {0, 1}, {2, 1}, {3, 4}};
    for (auto [in, want] : intervals)
        EXPECT_EQ(video("rewind_interval = " + std::to_string(in), interval), P(true, want)) << in;

    const UserSettings a = load("[video]\naspect_ratio = \"21:9\"\n");
    EXPECT_TRUE(a.has_aspect_ratio);
    EXPECT_EQ(a.aspect_num, 21);
    // A well-formed ratio is not enough: 5:4 is skipped.
    EXPECT_FALSE(load("[video]\naspect_ratio = \"5:4\"\n").has_aspect_ratio);
}

TEST_F(SettingsTest, OtherSections)
{
    // Each section mixes accepted and refused values, so one bad value must not cost its
    // neighbours theirs. For the pad codes 0 and 2098151 are accepted, -1 and 2098152 are not.
    UserSettings s = load("[audio]\nfrequency = 22050\n[hotkeys]\nrewind_pad = -1\nsave_state_menu_pad = 2098152\n"
                          "fast_forward_pad = 0\nfast_forward_toggle_pad = 2098151\n[disc]\nselected = -3\n"
                          "[netplay]\nplayer_name = \"\"\nlobby_url = \"ws://x\"\n"
                          "[tembrel_timing]\nmode = \"Custom\"\nextra_early = 61\nextra_late = 60\n");
    EXPECT_FALSE(s.has_frequency);
    EXPECT_FALSE(s.has_rewind_pad);
    EXPECT_FALSE(s.has_save_state_menu_pad);
    EXPECT_TRUE(s.has_fast_forward_pad && s.has_fast_forward_toggle_pad);
    EXPECT_EQ(s.fast_forward_toggle_pad, 2098151);
    EXPECT_TRUE(s.has_disc_selected);
    // A disc number below 1 becomes 1 and counts as set, unlike the pad codes, which are dropped
    // when out of range.
    EXPECT_EQ(s.disc_selected, 1);
    EXPECT_FALSE(s.has_player_name);
    EXPECT_TRUE(s.has_lobby_url);
    // The mode is stored in lower case, whatever the case in the file.
    EXPECT_EQ(s.tembrel_mode, "custom");
    EXPECT_FALSE(s.has_extra_early);
    EXPECT_TRUE(s.has_extra_late);
    EXPECT_FALSE(load("[tembrel_timing]\nmode = \"fast\"\n").has_tembrel_mode);
    EXPECT_EQ(load("[disc]\nselected = 0\n").disc_selected, 1);
    EXPECT_EQ(load("[audio]\nfrequency = 32040\n").frequency, 32040);
}

// The ends of each accepted range, one past them, and every accepted sample rate.
TEST_F(SettingsTest, RangeEnds)
{
    // Where has is false, value is the default expected to remain. The accessors capture nothing,
    // so the lambdas convert to the plain function pointer in field.
    struct Case {
        const char* text;
        bool has;
        std::int32_t value;
        std::pair<bool, std::int32_t> (*field)(const UserSettings&);
    };
    auto supersampling = [](const UserSettings& s) { return std::make_pair(s.has_supersampling, s.supersampling); };
    auto fps = [](const UserSettings& s) {
        return std::make_pair(s.has_frame_interpolation_fps, s.frame_interpolation_fps);
    };
    auto frequency = [](const UserSettings& s) { return std::make_pair(s.has_frequency, s.frequency); };
    auto deadzone = [](const UserSettings& s) { return std::make_pair(s.has_deadzone, s.deadzone); };
    auto early = [](const UserSettings& s) { return std::make_pair(s.has_extra_early, s.extra_early); };
    // None of these fields moves a bad value to the nearer end: a deadzone of 32768 leaves 3277,
    // not 32767. Sample rates are a short list rather than a range, so 32001 is refused between
    // accepted 32000 and 32040.
    const Case cases[] = {
        {"[video]\nsupersampling = 0\n", false, 1, supersampling},
        {"[video]\nsupersampling = 4\n", true, 4, supersampling},
        {"[video]\nsupersampling = 5\n", false, 1, supersampling},
        {"[video]\nframe_interpolation_fps = 89\n", false, 0, fps},
        {"[video]\nframe_interpolation_fps = 90\n", true, 90, fps},
        {"[video]\nframe_interpolation_fps = -120\n", false, 0, fps},
        {"[audio]\nfrequency = 32000\n", true, 32000, frequency},
        {"[audio]\nfrequency = 44100\n", true, 44100, frequency},
        {"[audio]\nfrequency = 48000\n", true, 48000, frequency},
        {"[audio]\nfrequency = 32001\n", false, 44100, frequency},
        {"[controller]\ndeadzone = 0\n", true, 0, deadzone},
        {"[controller]\ndeadzone = 32767\n", true, 32767, deadzone},
        {"[controller]\ndeadzone = 32768\n", false, 3277, deadzone},
        {"[controller]\ndeadzone = -1\n", false, 3277, deadzone},
        {"[tembrel_timing]\nextra_early = 0\n", true, 0, early},
        {"[tembrel_timing]\nextra_early = 60\n", true, 60, early},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.field(load(c.text)), std::make_pair(c.has, c.value));
    }
}

TEST_F(SettingsTest, ControllerModesAndDeadzones)
{
    // Player 1 has both keys, and they disagree: p1_mode wins over p1_analog. Player 3 has only
    // p3_analog = false, which gives mode 2. "dualshock" and "HYBRID" both end up as mode 1, and
    // player 5 has no mode at all.
    UserSettings s = load("[controller]\np1_analog = false\np1_mode = \"analog\"\np2_mode = \"dualshock\"\n"
                          "p3_analog = false\np4_mode = \"HYBRID\"\np2_deadzone = 1000\ndeadzone = 5000\n"
                          "p1_device = \"\"\np5_device = \"pad0\"\n");
    EXPECT_EQ(s.pad_mode[0], 1);
    EXPECT_TRUE(s.has_pad_mode[1]);
    EXPECT_EQ(s.pad_mode[1], 1);
    EXPECT_EQ(s.pad_mode[2], 2);
    EXPECT_EQ(s.pad_mode[3], 1);
    EXPECT_FALSE(s.has_pad_mode[4]);
    // The shared deadzone fills in every pad without one of its own and marks it as set. Player 2
    // keeps 1000 even though the shared line comes later in the file.
    for (int p = 0; p < 5; p++) {
        EXPECT_TRUE(s.has_pad_deadzone[p]);
        EXPECT_EQ(s.pad_deadzone[p], p == 1 ? 1000 : 5000);
    }
    // An empty device name counts as absent, so player 1 keeps the default.
    EXPECT_FALSE(s.has_pad_device[0]);
    EXPECT_EQ(s.pad_device[0], "keyboard");
    EXPECT_EQ(s.pad_device[4], "pad0");

    // A refused shared deadzone must not reach the pads either.
    s = load("[controller]\ndeadzone = 40000\n");
    EXPECT_FALSE(s.has_deadzone);
    for (int p = 0; p < 5; p++)
        EXPECT_FALSE(s.has_pad_deadzone[p]);
}

TEST_F(SettingsTest, DefaultRecordWritesTheBareLayout)
{
    // None of the three folders exists yet; the save has to make them.
    const auto path = dir.path() / "made/on/demand/settings.toml";
    ASSERT_TRUE(save_user_settings(path, UserSettings{}));
    // The [video] and [audio] headers are written even with nothing below them, while other
    // sections appear only when they hold a line.
    EXPECT_EQ(read_file(path), "# quorvalin user settings - written by the launcher. Safe to hand-edit.\n"
                               "# Overrides the bundled game.toml; the command line overrides this file.\n"
                               "\n[video]\n\n[audio]\n");
    // An empty name or lobby address is no line, and no [netplay] for them.
    UserSettings blank;
    blank.has_player_name = blank.has_lobby_url = true;
    ASSERT_TRUE(save_user_settings(path, blank));
    EXPECT_EQ(read_file(path).find("netplay"), std::string::npos);
}

TEST_F(SettingsTest, WriterLines)
{
    UserSettings s;
    s.has_vsync = true;
    s.vsync = -1;
    s.has_renderer = true;
    // 7 and 9 below name no known choice. The writer falls back to a valid name, "software" and
    // "bicubic", instead of writing something the loader would skip.
    s.renderer = 7;
    s.has_fmv_filter = true;
    s.fmv_filter = 9;
    s.has_scanline_strength = true;
    s.scanline_strength = 1.0;
    s.has_player_name = true;
    s.player_name = "a \"quoted\" \\ name";
    s.has_bios_path = true;
    s.bios_path = "C:\\bios\\scph1001.bin";
    // Only player 1 has a deadzone, but the writer adds a shared line with the same number. After
    // loading, all five pads therefore have 1000, as checked below.
    s.has_pad_deadzone[0] = true;
    s.pad_deadzone[0] = 1000;
    s.has_turbo_loads = true;
    s.has_lobby_url = true;
    s.lobby_url = "ws://x\x01\x7F"; // DEL is a control character too: TOML wants it escaped
    const auto path = dir.path() / "settings.toml";
    ASSERT_TRUE(save_user_settings(path, s));
    const std::string text = read_file(path);
    // Strings that span two lines also check order: the shared deadzone directly follows
    // p1_deadzone, which directly follows the [controller] header.
    for (const char* line : {"vsync             = \"adaptive\"\n", "renderer          = \"software\"\n",
                             "fmv_filter        = \"bicubic\"\n", "scanline_strength = 1.0\n",
                             "player_name = \"a \\\"quoted\\\" \\\\ name\"\n", "p1_deadzone = 1000\ndeadzone  = 1000\n",
                             "lobby_url = \"ws://x\\u0001\\u007F\"\n",
                             "[controller]\np1_deadzone"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
    EXPECT_EQ(text.find("turbo_loads"), std::string::npos);

    const UserSettings back = load_user_settings(path);
    EXPECT_EQ(back.player_name, s.player_name);
    EXPECT_EQ(back.lobby_url, s.lobby_url);
    EXPECT_EQ(back.scanline_strength, 1.0);
    EXPECT_TRUE(back.has_scanline_strength);
    for (int p = 0; p < 5; p++)
        EXPECT_EQ(back.pad_deadzone[p], 1000);

    // Zero needs its decimal point as well, or the loader would see an integer and skip it.
    s.scanline_strength = 0.0;
    ASSERT_TRUE(save_user_settings(path, s));
    EXPECT_TRUE(load_user_settings(path).has_scanline_strength);
    // Six digits of a small value come out in exponent form, a TOML float as it stands.
    s.scanline_strength = 0.00001;
    ASSERT_TRUE(save_user_settings(path, s));
    EXPECT_NE(read_file(path).find("scanline_strength = 1e-05\n"), std::string::npos) << read_file(path);
    EXPECT_EQ(load_user_settings(path).scanline_strength, 0.00001);
}

TEST_F(SettingsTest, RoundTripKeepsTheRecord)
{
    const char* text = "[video]\nrenderer = \"vulkan\"\nsupersampling = 3\nwindow_width = 1920\nantialiasing = false\n"
                       "texture_filtering = \"bilinear\"\nfmv_filter = \"sharp\"\ngeometry_correction = true\n"
                       "perspective_texturing = true\ncrt_filter = \"trinitron\"\nscanlines = true\n"
                       "scanline_strength = 0.123456789\nauto_skip_fmv = true\nturbo_loads = true\nfast_boot = true\n"
                       "bios_hle = true\nfullscreen = 2\nlow_latency_input = false\nvsync = \"off\"\n"
                       "frame_interpolation = true\nframe_interpolation_fps = 144\naspect_ratio = \"32:18\"\n"
                       "adaptive_view = true\nrewind = true\nrewind_depth = 150\nrewind_interval = 8\n"
                       "[audio]\nfrequency = 48000\nspu_hq = true\n"
                       "[hotkeys]\nrewind_pad = 5\nsave_state_menu_pad = 101\nfast_forward_pad = 0\n"
                       "fast_forward_toggle_pad = 1003\n[launcher]\nskip_launcher = true\n"
                       "[netplay]\nplayer_name = \"P\\tQ\"\nlobby_url = \"ws://lobby\"\n[bios]\npath = \"bios/x.bin\"\n"
                       "[disc]\npath = \"/games/a.cue\"\nselected = 2\n"
                       "[memcard]\ndir = \"cards\"\ncard1 = \"c1.mcd\"\ncard2 = \"c2.mcd\"\nenable1 = false\n"
                       "enable2 = true\n[localization]\nlanguage = \"fr\"\n"
                       "[tembrel_timing]\nmode = \"easy\"\nextra_early = 3\nextra_late = 4\n"
                       "[controller]\np1_device = \"kbd\"\np1_mode = \"digital\"\np2_analog = true\np3_deadzone = 7\n"
                       "p5_device = \"pad\"\nmultitap = false\nmultitap_analog = false\ndeadzone = 2000\n";
    const UserSettings first = load(text);
    // Without this stop, a text that failed to parse would give two nearly default records and a
    // comparison that proves little.
    ASSERT_FALSE(first.parse_failed);
    const auto out = dir.path() / "again.toml";
    ASSERT_TRUE(save_user_settings(out, first));
    const UserSettings second = load_user_settings(out);

    // The documented differences: turbo_loads is dropped and scanline_strength keeps six digits.
    UserSettings want = first;
    want.has_turbo_loads = false;
    want.turbo_loads = false;
    want.scanline_strength = 0.123457;
    EXPECT_TRUE(second == want) << read_file(out);
    // The losses happen only once: saving the loaded record again changes nothing more, since
    // 0.123457 already has six digits.
    ASSERT_TRUE(save_user_settings(out, second));
    EXPECT_TRUE(load_user_settings(out) == second);
}

// A file-size limit stands in for a full disk: the write fails part way.
TEST_F(SettingsTest, FailedWriteKeepsTheOldFileAndReportsFailure)
{
    const auto path = dir.write("settings.toml", "[video]\nrenderer = \"vulkan\"\n");
    UserSettings big;
    big.has_player_name = true;
    big.player_name = std::string(4096, 'x');

    // The name alone is 4096 bytes against a limit of 512. Passing the limit raises SIGXFSZ, which
    // ends the process by default; with the signal ignored, the write returns an error instead.
    // Only the soft limit is lowered, because an ordinary process cannot raise its hard limit
    // again.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit is restored, as the limit holds for the
    // whole process and could cut off the test program's own output files.
    const bool saved = save_user_settings(path, big);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(path), "[video]\nrenderer = \"vulkan\"\n");
    // No temporary file is left behind.
    int entries = 0;
    // The folder held one file before the save, so one entry must remain.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1);
    // A folder that cannot be made fails the same way.
    dir.write("plain", "");
    // "plain" is a file, so it cannot serve as the parent folder.
    EXPECT_FALSE(save_user_settings(dir.path() / "plain/settings.toml", big));
}

// A path that is not UTF-8 cannot be written as TOML: the file would be
// refused at the next start, so the save fails and the old file stays.
TEST_F(SettingsTest, TextThatCouldNotBeReadBackIsNotWritten)
{
    const std::string before = "[video]\nrenderer = \"vulkan\"\n";
    const auto path = dir.write("settings.toml", before);
    UserSettings s;
    s.has_bios_path = true;
    s.bios_path = "/media/usb/Sauvegard\xE9/SCPH1001.BIN"; // Latin-1
    EXPECT_FALSE(save_user_settings(path, s));
    EXPECT_EQ(read_file(path), before);
    // The text is checked before anything is created, so a refused save leaves no empty folder.
    EXPECT_FALSE(save_user_settings(dir.path() / "new/settings.toml", s));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));

    s.bios_path = "/media/usb/Sauvegard\xC3\xA9/SCPH1001.BIN"; // the same name in UTF-8
    ASSERT_TRUE(save_user_settings(path, s));
    const UserSettings back = load_user_settings(path);
    EXPECT_FALSE(back.parse_failed);
    EXPECT_EQ(back.bios_path, s.bios_path);
}

TEST_F(SettingsTest, ControllerUpsert)
{
    struct Case {
        const char* before;
        const char* key;
        bool value;
        const char* after;
    };
    // A key that is present has its whole line rewritten in plain form, without indentation,
    // alignment or trailing comment. A missing key goes after the table's last line that is not
    // blank, ahead of the blank lines and the next header, and a sub-table's header also ends the
    // table. A commented-out key does not count as present. CRLF line ends become LF throughout.
    const Case cases[] = {
        {"[game]\nname = \"x\"", "multitap", true, "[game]\nname = \"x\"\n\n[controller]\nmultitap = true\n"},
        {"[game]\n", "multitap", false, "[game]\n\n[controller]\nmultitap = false\n"},
        {"[controller]\n  multitap=false # c\nlock_mode = true\n", "multitap", true,
         "[controller]\nmultitap = true\nlock_mode = true\n"},
        {"[game]\r\nname = 1\r\n[controller]\r\nmultitap = false\r\n", "multitap", true,
         "[game]\nname = 1\n[controller]\nmultitap = true\n"},
        {"[controller]\nmultitap_analog = true\n\n\n[video]\nx = 1\n", "multitap", true,
         "[controller]\nmultitap_analog = true\nmultitap = true\n\n\n[video]\nx = 1\n"},
        {"[controller] # pads\n# multitap = false\n\n[video]", "multitap", false,
         "[controller] # pads\n# multitap = false\nmultitap = false\n\n[video]"},
        {"[controller]\n[controller.sub]\n", "lock_mode", true, "[controller]\nlock_mode = true\n[controller.sub]\n"},
        // Aligned files: any run of blanks or tabs before the "=".
        {"[controller]\nmultitap   = false\nlock_mode  = true\n", "multitap", true,
         "[controller]\nmultitap = true\nlock_mode  = true\n"},
        {"[controller]\n\tmultitap\t \t=false\n", "multitap", true, "[controller]\nmultitap = true\n"},
        // A header that only begins with "controller" names another table.
        {"[controllers]\nx = 1\n", "multitap", true, "[controllers]\nx = 1\n\n[controller]\nmultitap = true\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const auto path = dir.write("game.toml", c.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(path, c.key, c.value));
        EXPECT_EQ(read_file(path), c.after);
        // game.toml can go through the settings loader because that reads a [controller] table
        // too. For the lock_mode case the expected multitap is false, since the edit must not set
        // it.
        if (std::string(c.before).rfind("[controller]\n", 0) == 0) {
            // No second key: the file still parses, with the new value.
            const UserSettings s = load_user_settings(path);
            EXPECT_FALSE(s.parse_failed);
            EXPECT_EQ(s.has_multitap && s.multitap, std::string(c.key) == "multitap" && c.value);
        }
    }
    // The file does not exist, but its folder must: the test makes the folder itself. The edit
    // then treats the file as empty, which is why the result starts with a blank line.
    const auto fresh = dir.path() / "new/game.toml";
    std::filesystem::create_directories(fresh.parent_path());
    EXPECT_TRUE(upsert_game_toml_controller_bool(fresh, "lock_device", true));
    EXPECT_EQ(read_file(fresh), "\n[controller]\nlock_device = true\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(fresh, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(fresh, nullptr, true));
}

// Layouts the line edit does not understand: its result would not parse, or
// not to the value asked for, so the file stays as it was and the call fails.
TEST_F(SettingsTest, ControllerUpsertRefusesAnEditThatWouldBreakTheFile)
{
    struct Case {
        const char* before;
        const char* key;
    };
    // Each edit would look right as plain lines, so only parsing the result shows the damage. In
    // the ports case the last line that is not blank is the closing bracket, yet the inner line
    // [1, 2], can pass for a table header.
    const Case cases[] = {
        {"[ controller ]\nmultitap = false\n", "multitap"},                 // a second [controller] would follow
        {"[controller]\nports = [\n[1, 2],\n[3]\n]\n", "lock_mode"},          // the key would land inside the array
        {"[controller]\n\"lock_mode\" = false\n", "lock_mode"},              // a second lock_mode would follow
        {"[[controller]]\nmultitap = true\n", "multitap"},                   // a table beside an array of tables
        {"[controller]\nmultitap = false\nx = \"open\n", "multitap"},         // broken already
        {"[controller]\n", "lock.mode"},                                     // a dotted key names another table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const auto path = dir.write("game.toml", c.before);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(upsert_game_toml_controller_bool(path, c.key, true));
        // The message names the key and the value asked for, so a user can make the change by
        // hand.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quorvalin: " + path.string() + " left unchanged: the edit would not read back as [controller] " +
                      c.key + " = true\n");
        EXPECT_EQ(read_file(path), c.before);
    }
}

TEST_F(SettingsTest, UnreadableGameTomlIsLeftAlone)
{
    // A folder in the place of game.toml exists but cannot be read as text.
    const auto path = dir.path() / "game.toml";
    // The inner folder shows that the path was neither removed nor replaced by a new file.
    std::filesystem::create_directories(path / "inside");
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "multitap", true));
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));

    if (geteuid() != 0) { // root reads anything: the permission case needs an ordinary user
        const auto locked = dir.write("locked.toml", "[controller]\nmultitap = false\n");
        // The scratch folder stays writable, so putting a new file in its place would succeed. The
        // call has to stop at the failed read, or it would treat the file as empty and lose its
        // contents.
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_FALSE(upsert_game_toml_controller_bool(locked, "multitap", true));
        // Permissions come back before the check, since the test could not read the file either.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
        EXPECT_EQ(read_file(locked), "[controller]\nmultitap = false\n");
    }
}

} // namespace
