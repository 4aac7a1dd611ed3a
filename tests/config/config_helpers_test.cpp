// Shared configuration helpers: hexadecimal fields, aspect ratios, project
// roots, output stems, pad-mode words and well-formed UTF-8.

#include <gtest/gtest.h>

#include "config/config_helpers.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

namespace {

TEST(ParseHex, AcceptsWhatStrtoulReadsOnA32BitLong)
{
    struct Case {
        const char* text;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"0x1f", 31},       {"1F", 31},          {" 0X1f", 31},         {"\t 0x1F", 31},
        {"-1", 0xFFFFFFFF}, {"+10", 16},         {"FFFFFFFF", 0xFFFFFFFF}, {"8001D500 the rest", 0x8001D500},
        {"0xg", 0},         {"0x", 0},           {"00000000ff", 255}, {"-FFFFFFFF", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_hex(c.text, "f"), c.want);
    }
}

TEST(ParseHex, RefusesNoDigitsAndMoreThan32Bits)
{
    for (const char* text : {"", "xyz", "100000000", "-100000000", " ", "-", "x1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(thrown_message([&] { parse_hex(text, "game.load_address"); }),
                  std::string("config field 'game.load_address': expected hex string, got '") + text + "' (stoul)");
    }
}

TEST(AspectRatio, AcceptsFourThirdsToThirtyTwoNinths)
{
    struct Case {
        const char* text;
        int w, h;
    };
    const Case accepted[] = {{"16:9", 16, 9}, {"4:3", 4, 3}, {"32:9", 32, 9}, {"21:9", 21, 9},
                             {" 16:9", 16, 9}, {"32:18", 32, 18}, {"16: 9", 16, 9}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.text);
        int w = -7, h = -7;
        ASSERT_TRUE(parse_aspect_ratio(c.text, w, h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    for (const char* text : {"1:1", "5:4", "33:9", "4:1", "16:9:1", "100:75", "0:1", ":9", "16:", "169", "ab:cd",
                             "16:9a", "16 :9", "", "99999999999:9"}) {
        SCOPED_TRACE(text);
        int w = -7, h = -7;
        EXPECT_FALSE(parse_aspect_ratio(text, w, h));
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
    }
}

TEST(ProjectRoot, NearestMarkerWithinEightFolders)
{
    ScratchDir dir;
    const auto root = dir.path() / "proj";
    std::filesystem::create_directories(root / ".git");
    auto file = dir.write("proj/games/one/game.toml", "");
    EXPECT_EQ(find_project_root(file), root);

    // A marker of any kind counts, also a plain file; the nearest one wins.
    dir.write("proj/games/CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(file), root / "games");

    // Nine folders up is too far: the file's own folder is the answer.
    auto deep = dir.write("proj/1/2/3/4/5/6/7/8/game.toml", "");
    EXPECT_EQ(find_project_root(deep), deep.parent_path());
    auto seven_up = dir.write("proj/1/2/3/4/5/6/7/game.toml", "");
    EXPECT_EQ(find_project_root(seven_up), root);
}

TEST(ProjectRoot, FileSystemRootEndsTheSearch)
{
    EXPECT_EQ(find_project_root("/game.toml"), std::filesystem::path("/"));
}

TEST(OutStem, DropsOneBinOrExeSuffix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"HLVC_100.01", "HLVC_100.01"}, {"MAIN.EXE", "MAIN"}, {"image.Bin", "image"},
        {"GAME.EXE.BIN", "GAME.EXE"},   {".exe", ""},         {"exe", "exe"},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(derive_out_stem(name), want) << name;
}

// a.a.a... with the given number of dots.
std::string dotted_key(int dots)
{
    std::string key = "a";
    for (int i = 0; i < dots; i++)
        key += ".a";
    return key;
}

TEST(TomlNesting, CountsBracketsOutsideStringsAndComments)
{
    struct Case {
        std::string text;
        int want;
    };
    const Case cases[] = {
        {"", 0},
        {"a = 1\n[t]\n[[list]]\nb = [1, [2, [3]]]\n", 3},
        {"x = {a = {b = [ {c = 1} ]}}\n", 4},
        {"s = \"[[[[\" # [[[[[\n", 0},
        {"s = \"\\\"[[\"\n", 0},                  // an escaped quote does not end the string
        {"s = 'C:\\[[\\'\n", 0},                  // a backslash does not escape in a literal one
        {"s = \"\"\"\n[[\\\"\"\"\n]]\"\"\"\n", 0}, // multi-line basic
        {"s = '''[[ '' ]]'''\n", 0},
        {"s = \"\"\"a\"\"\"\"\"\na = [[1]]\n", 2}, // two quotes of content before the closing three
        {"\"k[\" = [\"]\", '[']\n", 1},           // brackets inside quoted keys and strings
        {"s = \"unterminated [\n[t]\n", 1},       // a single-line string ends at the line's end
        {std::string(100, '[') + std::string(100, ']'), 100},
        {"]]]]x = [1]\n", 1},                      // stray closers do not go below zero
        // The segments of a dotted key nest as tables do; dots in values do not.
        {"a.b.c = 1\n", 2},
        {"a . b . c = 1\n", 2},
        {"[a.b.c]\n", 3},
        {"[[a.b]]\nx = 1\n", 3},
        {"x = {a.b.c = 1}\n", 3},
        {"\"a.b\".c = 'd.e.f'\n", 1},
        {"# a.b.c.d = 1\nk = 1\n", 0},
        {"x = 1.5\ny = [1.5, 2.5]\nt = 07:32:00.999\np = {x = 1.5, y = 2.5}\n", 1},
        {"v = [\n[1.5],\n]\n", 2}, // a continuation line starting with "[" is no header
        {dotted_key(99) + " = 1\n", 99},
        {"[" + dotted_key(99) + "]\n", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toml_nesting_depth(c.text), c.want);
    }
}

// A line's work is its values ("=", ",", "[" and "{" outside strings and
// comments) times its bytes, line feed left out; the busiest line is named.
TEST(TomlShape, LineWorkIsValuesTimesBytes)
{
    struct Case {
        std::string text;
        std::uint64_t work;
        std::size_t line, values, bytes;
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0},
        {"x = [1,2,3]\n", 44, 1, 4, 11},
        {"a = 1\nb = [1, 2]\n", 5 + 30, 2, 3, 10},
        {"s = \"a,b,{c}=[\"  # x,y\n", 22, 1, 1, 22},       // strings and comments hold no values
        {"m = \"\"\"a,\nb,\"\"\"\nk = 1\n", 9 + 0 + 5, 1, 1, 9}, // a multi-line string's lines count
        {"m = \"\"\"a\\\nb\"\"\"\nk = [1,2]\n", 9 + 0 + 27, 3, 3, 9}, // so does one after a line-ending backslash
        {"a = \"x\nb = [1,2]\n", 6 + 27, 2, 3, 9},             // an unclosed string ends at its line's end
        {"k = 1\nj = [1,2]", 5 + 27, 2, 3, 9},                  // the last line needs no line feed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TomlShape shape = toml_shape(c.text);
        EXPECT_EQ(shape.line_work, c.work);
        EXPECT_EQ(shape.busy_line, c.line);
        EXPECT_EQ(shape.busy_values, c.values);
        EXPECT_EQ(shape.busy_bytes, c.bytes);
    }
}

// Unicode's well-formed byte sequences: each lead byte limits the second byte,
// which rules out overlong forms, the surrogates D800..DFFF and anything past U+10FFFF.
TEST(Utf8, WellFormedSequencesOnly)
{
    auto valid = [](const std::string& s) {
        return valid_utf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    for (const char* text : {"", "abc", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                             "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "caf\xC3\xA9"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_TRUE(valid(text));
    }
    for (const char* text : {"\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
                             "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\x80",
                             "\xC3", "\xE2\x82", "\xE2\x28\xA1", "\xF0\x90\x80\x28", "\xFF"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(valid(text));
    }
}

TEST(PadModes, WordsOfBothFiles)
{
    EXPECT_EQ(pad_mode_from_string("Analog", 1), 1);
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 1), 2);
    EXPECT_EQ(pad_mode_from_string("dualshock", 1), 1);
    EXPECT_EQ(pad_mode_from_string("", 2), 2);
    EXPECT_EQ(thrown_message([] { pad_mode_from_string("Hybrid", 1); }),
              "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
              "game.toml value. Use \"analog\" or \"digital\" here.");
    EXPECT_EQ(pad_mode_from_settings_string("HYBRID", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("dualshock", 2), 2);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(7), "analog");
}

} // namespace
