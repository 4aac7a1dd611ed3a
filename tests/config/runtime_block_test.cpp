// The run-time tables of game.toml: defaults, reading order, ranges and every
// message, each fixture a TOML text.

#include <gtest/gtest.h>

#include <sstream>

#include "config/config_toml.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

namespace {

// Feeds small TOML texts through the runtime block parser and checks the resulting record or the
// exact message of the refusal. parse() reads the text from a string stream and hands the parsed
// document on with a project root, against which relative paths are resolved. parse_message() runs
// the same path and returns the text of what was thrown. The tests separate three outcomes: values
// that are corrected or replaced by a default, values that are refused with a worded message, and
// values of the wrong TOML type, which surface as the TOML library's own error.
RuntimeConfig parse(const std::string& text, const std::filesystem::path& root = "/proj")
{
    std::istringstream in(text);
    return parse_runtime_block(toml::parse(in, "game.toml"), root);
}

// Drops the parsed record and keeps only the failure text. When nothing is thrown the result is
// the marker \"(no throw)\", which the range test compares against.
std::string parse_message(const std::string& text, const std::filesystem::path& root = "/proj")
{
    return thrown_message([&] { parse(text, root); });
}

// The route arms count up from 100 while the LBA lists all start at 1000. The differing arms keep
// the routes from being duplicates, so a test that asks for many routes meets the limit on their
// number and no other rule. For example, routes(1, 2) gives arm_lba 100 with lbas [1000, 1001].
std::string routes(int count, int lbas_per_route = 1)
{
    std::string t = "[runtime]\n";
    for (int i = 0; i < count; i++) {
        t += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(100 + i) + "\nlbas = [";
        // The first element takes an empty separator, so no comma leads the list, and a count of
        // zero leaves an empty array.
        for (int j = 0; j < lbas_per_route; j++)
            t += (j ? ", " : "") + std::to_string(1000 + j);
        t += "]\n";
    }
    return t;
}

TEST(RuntimeBlock, DefaultsWithoutAnyTable)
{
    // An empty text has no tables at all, so the values below come from the defaults alone.
    const RuntimeConfig rc = parse("");
    EXPECT_EQ(rc.language, "en");
    EXPECT_TRUE(rc.openbios && rc.bios_hle && rc.hle_scheduler && rc.antialiasing && rc.low_latency_input &&
                rc.offer_frame_interpolation && rc.offer_skip_fmv && rc.multitap_analog);
    EXPECT_EQ(rc.renderer, 1);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.supersampling, 1);
    EXPECT_EQ(rc.aspect_num, 4);
    EXPECT_EQ(rc.aspect_den, 3);
    EXPECT_EQ(rc.buffer_ms, 180);
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_EQ(rc.multitap_port, 1);
    EXPECT_EQ(rc.tembrel_mode, "stock");
    EXPECT_EQ(rc.pgxp_tolerance, 0.5);
    EXPECT_EQ(rc.scanline_strength, 0.5);
    // The has_ flags record whether a key was given. That lets a reader of the record tell an
    // absent key from one written with the default value, so they must stay false here even though
    // fields such as multitap_port already hold usable values.
    EXPECT_FALSE(rc.has_debug_port || rc.has_window_title || rc.has_controller || rc.has_memcard_dir ||
                 rc.has_disc_speed || rc.has_instant_max_per_frame || rc.has_turbo_loads ||
                 rc.has_offer_turbo_loads || rc.has_overlay_autocompile_cmd || rc.has_overlay_autocompile_cmd_tcc ||
                 rc.has_overlay_region_floor || rc.has_tembrel_timing || rc.has_pad_modes || rc.has_p1_device ||
                 rc.has_p2_device || rc.has_deadzone || rc.has_multitap_port || rc.has_multitap_analog ||
                 rc.has_anti_deadzone);
    EXPECT_TRUE(rc.warm_cd_routes.empty() && rc.languages.empty() && rc.overlay_native_block.empty());
}

TEST(RuntimeBlock, LanguagePrecedenceAndList)
{
    // Within [localization], default outranks language. The next check shows that [runtime]
    // language outranks both.
    EXPECT_EQ(parse("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n").language, "de");
    EXPECT_EQ(parse("[localization]\ndefault = \"de\"\n[runtime]\nlanguage = \"ja\"\n").language, "ja");
    // An entry needs a non-empty code to be kept, so the first two are dropped without an error.
    // An entry without a label takes its code as the label, as \"fr\" does.
    const RuntimeConfig rc = parse("[localization]\nlanguages = [{code = \"\"}, {label = \"x\"}, "
                                   "{code = \"en\", label = \"English\"}, {code = \"fr\"}]\n");
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[0].code, "en");
    EXPECT_EQ(rc.languages[0].label, "English");
    EXPECT_EQ(rc.languages[1].label, "fr");
    // A languages value that is not an array gives an empty list and no exception, unlike the
    // wrong types in the type mismatch test.
    EXPECT_TRUE(parse("[localization]\nlanguages = \"en\"\n").languages.empty());
}

TEST(RuntimeBlock, RuntimeKeys)
{
    ScratchDir dir;
    // The last key has components that merely contain dots, \"...\" and \"a..b\". They must be
    // accepted, because only a whole \"..\" component climbs out of a folder; a refusal would
    // throw and fail the test.
    const RuntimeConfig rc = parse("[runtime]\ndebug_port = 0\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
                                   "window_title = \"T\"\ndisc_speed = \"2x\"\ninstant_max_per_frame = 4096\n"
                                   "overlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"tcc\"\n"
                                   "turbo_loads = false\nopenbios = false\n"
                                   "overlay_native_block = [\"0x80010000\", \"10\", \"10\"]\n"
                                   "overlay_capture_persist_dir = \"cache/.../a..b\"\n",
                                   dir.path());
    // Port 0 is a given value, so the flag must follow the presence of the key and not whether the
    // number is nonzero.
    EXPECT_TRUE(rc.has_debug_port);
    EXPECT_EQ(rc.debug_port, 0);
    EXPECT_EQ(rc.controller, "dualshock");
    // A relative folder is joined to the project root, whereas the absolute path at the end of
    // this test is kept unchanged.
    EXPECT_EQ(rc.memcard_dir, dir.path() / "cards");
    EXPECT_TRUE(rc.has_window_title && rc.has_disc_speed && rc.has_instant_max_per_frame);
    EXPECT_EQ(rc.instant_max_per_frame, 4096);
    // An empty command counts as not given, while the non-empty tcc command below sets its flag.
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd);
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd_tcc);
    EXPECT_TRUE(rc.has_turbo_loads);
    EXPECT_FALSE(rc.openbios);
    // Strings are read as hexadecimal with or without the 0x prefix, so \"10\" is 16. The repeated
    // entry stays in the list.
    EXPECT_EQ(rc.overlay_native_block, (std::vector<std::uint32_t>{0x80010000, 0x10, 0x10}));
    EXPECT_EQ(parse("[runtime]\nmemcard_dir = \"/abs/cards\"\n").memcard_dir, "/abs/cards");
}

TEST(RuntimeBlock, WarmRoutes)
{
    // 16 routes and, below, 64 LBAs in one route are the largest accepted counts; the message test
    // refuses 17 and 65.
    EXPECT_EQ(parse(routes(16)).warm_cd_routes.size(), 16u);
    const RuntimeConfig one = parse(routes(1, 64));
    EXPECT_EQ(one.warm_cd_routes[0].lbas.size(), 64u);
    // routes() writes no instant_max_per_frame, so 32 is the default for a route.
    EXPECT_EQ(one.warm_cd_routes[0].instant_max_per_frame, 32u);

    // The older single table comes first, then the array; both feed the duplicate check.
    const RuntimeConfig both = parse("[runtime.warm_cd_route]\narm_lba = 5\nlbas = [7, 6]\ninstant_max_per_frame = 9\n"
                                     "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [8]\n");
    ASSERT_EQ(both.warm_cd_routes.size(), 2u);
    EXPECT_EQ(both.warm_cd_routes[0].lbas, (std::vector<std::uint32_t>{7, 6}));
    EXPECT_EQ(both.warm_cd_routes[0].instant_max_per_frame, 9u);
}

TEST(RuntimeBlock, Values)
{
    // Strength outside 0 to 1 is clamped and not refused, so 2.5 becomes 1.0 and -0.5 becomes 0.0.
    // NaN has no nearest end and falls back to the default.
    EXPECT_EQ(parse("[video]\nscanline_strength = 2.5\n").scanline_strength, 1.0);
    EXPECT_EQ(parse("[video]\nscanline_strength = -0.5\n").scanline_strength, 0.0);
    EXPECT_EQ(parse("[video]\nscanline_strength = nan\n").scanline_strength, 0.5) << "no number: the default";
    EXPECT_EQ(parse("[video]\nvsync = \"adaptive\"\n").vsync, -1);
    // Several words share a code: \"immediate\" and \"off\" give 0, \"on\" and \"vsync\" give 1,
    // and \"adaptive\" has -1 for itself.
    EXPECT_EQ(parse("[video]\nvsync = \"immediate\"\n").vsync, 0);
    for (const auto& [word, code] : {std::pair<const char*, int>{"on", 1}, {"vsync", 1}, {"off", 0}})
        EXPECT_EQ(parse(std::string("[video]\nvsync = \"") + word + "\"\n").vsync, code) << word;
    EXPECT_EQ(parse("[video]\nrenderer = \"vulkan\"\nfmv_filter = \"bicubic\"\n").fmv_filter, 3);
    // 0 is a special value outside the normal range and 90 is the lowest real rate; the message
    // test shows 89 and 60 refused.
    for (int fps : {0, 90, 120})
        EXPECT_EQ(parse("[video]\nframe_interpolation_fps = " + std::to_string(fps) + "\n").frame_interpolation_fps,
                  fps);
    // The ratio is stored as written, so 32:18 is not reduced to 16:9. A total table of -1 wraps
    // to the unsigned 32-bit value 0xFFFFFFFF.
    const RuntimeConfig wide = parse("[video]\naspect_ratio = \"32:18\"\nfmv_skip_total_table = -1\n");
    EXPECT_EQ(wide.aspect_num, 32);
    EXPECT_EQ(wide.aspect_den, 18);
    EXPECT_EQ(wide.fmv_skip_total_table, 0xFFFFFFFFu);

    // The floor may be a hexadecimal string or a TOML integer. The segment prefix is stored with
    // it: 0xA01F0000 is checked by its physical part 0x1F0000 but comes back unchanged.
    const RuntimeConfig f1 = parse("[runtime]\noverlay_region_floor = \"0x80010000\"\n");
    EXPECT_TRUE(f1.has_overlay_region_floor);
    EXPECT_EQ(f1.overlay_region_floor, 0x80010000u);
    EXPECT_EQ(parse("[runtime]\noverlay_region_floor = 0xA01F0000\n").overlay_region_floor, 0xA01F0000u);

    // The mode is lowered to \"custom\", and 60 is accepted for extra_early.
    const RuntimeConfig t = parse("[tembrel_timing]\nmode = \"Custom\"\nextra_early = 60\n");
    EXPECT_TRUE(t.has_tembrel_timing);
    EXPECT_EQ(t.tembrel_mode, "custom");
    EXPECT_EQ(t.tembrel_extra_early, 60);
}

// Both ends of every ranged key read, and one step past either end is refused.
TEST(RuntimeBlock, RangeEnds)
{
    // The fields are 64 bits wide so that the values one step outside, such as -1 and 65536, can
    // be formed without wrapping. field is a plain function pointer, so the lambdas in the table
    // may not capture anything.
    struct Case {
        const char* lead; // the text before the value
        std::int64_t lo, hi;
        std::int64_t (*field)(const RuntimeConfig&);
    };
    // A route also needs arm_lba and lbas, so the lead supplies them; otherwise even the valid
    // ends would be refused for the missing keys.
    const char* route = "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\ninstant_max_per_frame = ";
    const Case cases[] = {
        {"[runtime]\ndebug_port = ", 0, 65535, [](const RuntimeConfig& rc) -> std::int64_t { return rc.debug_port; }},
        {"[runtime]\ninstant_max_per_frame = ", 1, 4096,
         [](const RuntimeConfig& rc) -> std::int64_t { return rc.instant_max_per_frame; }},
        {route, 1, 4096,
         [](const RuntimeConfig& rc) -> std::int64_t { return rc.warm_cd_routes.at(0).instant_max_per_frame; }},
        {"[tembrel_timing]\nextra_late = ", 0, 60,
         [](const RuntimeConfig& rc) -> std::int64_t { return rc.tembrel_extra_late; }},
        {"[video]\nsupersampling = ", 1, 4, [](const RuntimeConfig& rc) -> std::int64_t { return rc.supersampling; }},
        {"[video]\nwindow_width = ", 640, 7680,
         [](const RuntimeConfig& rc) -> std::int64_t { return rc.window_width; }},
        {"[video]\nfmv_skip_no_xa_hold = ", 4, 3600,
         [](const RuntimeConfig& rc) -> std::int64_t { return rc.fmv_skip_no_xa_hold; }},
        {"[audio]\nbuffer_ms = ", 30, 500, [](const RuntimeConfig& rc) -> std::int64_t { return rc.buffer_ms; }},
        {"[controller]\ndeadzone = ", 0, 32767, [](const RuntimeConfig& rc) -> std::int64_t { return rc.deadzone; }},
        {"[controller]\nanti_deadzone = ", 0, 32767,
         [](const RuntimeConfig& rc) -> std::int64_t { return rc.anti_deadzone; }},
    };
    for (const Case& c : cases) {
        // Reading the value back also shows that the ends are stored as given and not clamped or
        // narrowed.
        for (std::int64_t v : {c.lo, c.hi}) {
            const std::string text = c.lead + std::to_string(v) + "\n";
            SCOPED_TRACE(text);
            EXPECT_EQ(c.field(parse(text)), v);
        }
        // Only the fact of a refusal is checked here. The wording is left to the message test, so
        // a new ranged key needs an entry in both to be fully covered.
        for (std::int64_t v : {c.lo - 1, c.hi + 1}) {
            const std::string text = c.lead + std::to_string(v) + "\n";
            SCOPED_TRACE(text);
            EXPECT_NE(parse_message(text), "(no throw)");
        }
    }
}

TEST(RuntimeBlock, ControllerReadingOrder)
{
    // Mode 1 is analog and 2 is digital. default_mode overrides the p1_analog flag, so both pads
    // end up digital although the flag asked for analog on the first.
    const RuntimeConfig a = parse("[controller]\np1_analog = true\ndefault_mode = \"digital\"\n");
    EXPECT_EQ(a.p1_mode, 2);
    EXPECT_EQ(a.p2_mode, 2);
    EXPECT_TRUE(a.has_pad_modes);
    // default_analog sets both pads to digital, then p2_mode, matched without regard to case, puts
    // the second back to analog. A setting for one pad thus overrides the common one when it is a
    // mode.
    const RuntimeConfig b = parse("[controller]\ndefault_analog = false\np2_mode = \"Analog\"\np1_device = \"\"\n"
                                  "p2_device = \"pad0\"\ndeadzone = 0\nmultitap_port = 2\nmultitap_analog = false\n");
    EXPECT_EQ(b.p1_mode, 2);
    EXPECT_EQ(b.p2_mode, 1);
    // An empty device name counts as absent, but a deadzone of 0 is a given value and sets its
    // flag.
    EXPECT_FALSE(b.has_p1_device);
    EXPECT_TRUE(b.has_p2_device && b.has_deadzone && b.has_multitap_port && b.has_multitap_analog);
    EXPECT_EQ(b.multitap_port, 2);
    EXPECT_FALSE(b.multitap_analog);
}

TEST(RuntimeBlock, Messages)
{
    struct Case {
        std::string toml;
        std::string want;
    };
    // One message serves too many routes, an empty array and a value that is not an array.
    const std::string entries = "[[runtime.warm_cd_routes]] must contain 1..16 routes";
    // The wants are whole messages, so a change in wording breaks the matching case. They also fix
    // details of the reading: route entries are numbered from 0, and a backslash separates path
    // components just as a slash does. The controller name is lowered before it is reported, while
    // \"Bilinear\" and \"ON\" are refused for their capitals. 2147483648 is one above the largest
    // signed 32-bit number. 5:4 is 1.25, narrower than 4:3.
    const Case cases[] = {
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ncontroller = \"NeGcon\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'negcon'"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {routes(17), entries},
        {"[runtime]\nwarm_cd_routes = []\n", entries},
        {"[runtime]\nwarm_cd_routes = 3\n", entries},
        {"[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [2]}, 5]\n",
         "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2, 3]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\n",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 2"},
        {routes(1, 65), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\nlbas = [1]\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[runtime.warm_cd_route]\narm_lba = 2147483648\nlbas = [1]\n",
         "[runtime.warm_cd_route] arm_lba out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, -2]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -2"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\\\..\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a//..//b\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"\\\\cache\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"/cache\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:cache\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 0x200000\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x00200000"},
        // Physical 0xFFFF lies below the floor's range; 0x10010000 is no mirror of RAM.
        {"[runtime]\noverlay_region_floor = \"0x8000FFFF\"\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x8000FFFF"},
        {"[runtime]\noverlay_region_floor = 0x10010000\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x10010000"},
        {"[runtime]\noverlay_region_floor = 4294967296\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "4294967296"},
        {"[runtime]\noverlay_region_floor = \"zz\"\n",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoul)"},
        {"[runtime]\noverlay_native_block = [\"q\"]\n",
         "config field 'runtime.overlay_native_block': expected hex string, got 'q' (stoul)"},
        {"[tembrel_timing]\nextra_late = 61\n", "[tembrel_timing] extra_late out of range (0..60): 61"},
        {"[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
        {"[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
        {"[video]\ntexture_filtering = \"Bilinear\"\n",
         "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear"},
        {"[video]\nfmv_filter = \"smooth\"\n",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": smooth"},
        {"[video]\nrenderer = \"d3d\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"},
        {"[video]\ncrt_filter = \"lcd\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": lcd"},
        {"[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nvsync = \"ON\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": ON"},
        {"[video]\nframe_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = 89\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -120\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
         "\"16:9\"): 5:4"},
        {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\nanti_deadzone = -1\n", "[controller] anti_deadzone out of range (0..32767): -1"},
        {"[controller]\np1_mode = \"hybrid\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
        // The first broken rule in reading order wins.
        {"[controller]\ndeadzone = -1\n[video]\nsupersampling = 9\n", "[video] supersampling out of range (1..4): 9"},
    };
    for (const Case& c : cases) {
        // Adds the TOML text to a failure report, since the table has no names for its cases.
        SCOPED_TRACE(c.toml);
        EXPECT_EQ(parse_message(c.toml), c.want);
    }
}

TEST(RuntimeBlock, TypeMismatchesAreTomlErrors)
{
    // These values have the wrong type and not a wrong size: an integer 1 is neither a float for
    // pgxp_tolerance nor a boolean for spu_hq, and it is not converted.
    for (const char* text : {"[video]\npgxp_tolerance = 1\n", "[runtime]\ndebug_port = \"1\"\n", "runtime = 3\n",
                             "[audio]\nspu_hq = 1\n", "[runtime]\noverlay_region_floor = true\n"}) {
        SCOPED_TRACE(text);
        // Naming the library's type matters, because a range refusal would also throw but must not
        // pass here.
        EXPECT_THROW(parse(text), toml::type_error);
    }
}

TEST(RuntimeBlock, PersistDirMayNotLeaveTheProjectThroughALink)
{
    ScratchDir dir;
    const auto root = dir.path() / "proj";
    // Creates proj along with cache, which has to exist before the links can be placed in it.
    std::filesystem::create_directories(root / "cache");
    std::filesystem::create_directories(dir.path() / "outside");
    // The folder outside is a sibling of proj, so this link lies inside the project by name but
    // leads out of it. The next link, alias, leads to a folder within.
    std::filesystem::create_directory_symlink(dir.path() / "outside", root / "escape");
    std::filesystem::create_directory_symlink(root / "cache", root / "alias");

    // The text has no \"..\" and is relative, so only following the link can reveal that it leaves
    // the project. caps itself does not exist, so the check must cope with a path whose last part
    // is absent.
    EXPECT_EQ(parse_message("[runtime]\noverlay_capture_persist_dir = \"escape/caps\"\n", root),
              "runtime.overlay_capture_persist_dir must stay inside the project");
    // A link that stays inside is accepted, and the value is kept as written and not replaced by
    // its resolved target.
    EXPECT_EQ(parse("[runtime]\noverlay_capture_persist_dir = \"alias/caps\"\n", root).overlay_capture_persist_dir,
              "alias/caps");
    // Neither part of this path exists yet; a folder need not be present to be accepted.
    EXPECT_EQ(parse("[runtime]\noverlay_capture_persist_dir = \"new/sub\"\n", root).overlay_capture_persist_dir,
              "new/sub");
}

} // namespace
