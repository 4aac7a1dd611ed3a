// Persistent game options: game_options.toml, the persistence file, the store
// filter that hands saved values back to the guest, the exit handler and the
// JSON report.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "config/game_options.h"
#include "runtime/memory.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

namespace {

// Drives the options module from the TOML field list to the saved file, with guest stores in
// between. The fixture's tests configure fields at guest addresses, store to them as a game would,
// then compare guest RAM, the file text and the JSON report. Configuring reads the saved file, so
// a test writes that file first and calls configure afterwards. The module keeps its state between
// calls, which is why configuring again stands for a fresh run and the fixture ends with an empty
// configuration.
class GameOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Guest RAM outlives a single test. Without the clear, values left by an earlier test
        // would show up as current field values and break the check that all-zero fields write no
        // file.
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
        file = (dir.path() / "SAMPLE.options").string();
    }
    // Configuring with a count of 0 drops the fields, so stores made by a later test are not
    // filtered through this test's addresses.
    void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

    // Two fields: "volume" (1 byte at 0x800A0000, 0..3) and "mode" (2 bytes at 0x800A0010, no range).
    void configure_two()
    {
        const u32 addr[] = {0x800A0000, 0x800A0010};
        const u8 size[] = {1, 2};
        const char* const name[] = {"volume", "mode"};
        const s32 vmin[] = {0, INT_MIN};
        const s32 vmax[] = {3, INT_MAX};
        // The arrays are locals that are gone on return, while the tests go on storing and saving.
        // The addresses, sizes and bounds must therefore not be read through these pointers after
        // the call.
        game_options_configure(file.c_str(), addr, size, name, vmin, vmax, 2);
    }
    std::string report()
    {
        char buf[3072];
        game_options_debug_json(buf, sizeof buf);
        return buf;
    }

    ScratchDir dir;
    std::string file;
};

TEST_F(GameOptionsTest, LoaderReadsOptionsAndRefusesBadOnes)
{
    const auto path = dir.write("game_options.toml",
                                "other = 1\n[[option]]\nname = \"volume\"\naddr = \"0x800A0000\"\nsize = 1\nmax = 3\n"
                                "[[option]]\nname = \"mode\"\naddr = \"800A0010\"\nsize = 2\nmin = 5\n"
                                "init_store_pc = \"0x80012340\"\n");
    const std::vector<GameOption> got = load_game_options(path);
    // The initializers run name, address, size, init_store_pc, range flag, min, max. "volume"
    // gives only max = 3, so its range becomes 0..3. "mode" gives only min = 5, which makes no
    // range, and both bounds stay 0. Its address also shows that the 0x prefix is optional.
    const std::vector<GameOption> want = {{"volume", 0x800A0000, 1, 0, true, 0, 3},
                                          {"mode", 0x800A0010, 2, 0x80012340, false, 0, 0}};
    EXPECT_EQ(got, want);
    // An empty path and an absent file both mean "no options", not an error. A path that exists
    // but cannot be read as a file throws, as the folder at the end of this test shows.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(dir.path() / "absent.toml").empty());

    struct Case {
        const char* toml;
        const char* want;
    };
    // Messages are compared whole, so each must name the option and the offending value. Sizes 4
    // and 0 lie on either side of the allowed 1 and 2, and "zz" and "q" fail hex conversion at
    // their first character.
    const Case cases[] = {
        {"[[option]]\nname = \"v\"\naddr = \"0x10\"\nsize = 4\n", "game_options [[option]] 'v' size must be 1 or 2: 4"},
        {"[[option]]\nname = \"v\"\naddr = \"0x10\"\nsize = 0\n", "game_options [[option]] 'v' size must be 1 or 2: 0"},
        {"[[option]]\nname = \"v\"\naddr = \"0x10\"\nsize = 1\nmin = 4\nmax = 3\n", "game_options 'v' max (3) < min (4)"},
        {"[[option]]\nname = \"v\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'v' addr': expected hex string, got 'zz' (stoul)"},
        {"[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"q\"\n",
         "config field 'game_options 'v' init_store_pc': expected hex string, got 'q' (stoul)"},
    };
    const std::string deep = "x = " + std::string(6000, '[') + std::string(6000, ']') + "\n";
    EXPECT_EQ(thrown_message([&] { load_game_options(dir.write("deep.toml", deep)); }),
              "tables, arrays or dotted keys nested deeper than 64 levels");
    // Exactly at the limit: 64 open brackets parse, and the file yields no options because it has
    // no [[option]] table.
    const std::string limit = "x = " + std::string(64, '[') + std::string(64, ']') + "\n";
    EXPECT_TRUE(load_game_options(dir.write("limit.toml", limit)).empty()) << "64 levels are allowed";
    // Skips the 4 characters of "x = " and takes the 128 brackets without the newline. The extra
    // pair around them makes 65 levels, one past the limit.
    const std::string over = "y = [" + limit.substr(4, 128) + "]\n";
    EXPECT_EQ(thrown_message([&] { load_game_options(dir.write("deep.toml", over)); }),
              "tables, arrays or dotted keys nested deeper than 64 levels");
    // Many values on one long line: the parser's work grows with both, so
    // past 2^28 the text is refused before it is parsed (12,001 values in
    // 24,005 bytes is 288,084,005; 11,001 in 22,005 is 242,077,005).
    const auto ones = [](int n) {
        // The line holds 6 + 2(n - 1) + 1 characters before its newline, so n = 12000 gives 24005.
        // The reported value count is one more than the number of elements.
        std::string text = "x = [1";
        for (int i = 1; i < n; i++)
            text += ",1";
        return text + "]\n";
    };
    EXPECT_EQ(thrown_message([&] { load_game_options(dir.write("busy.toml", ones(12000))); }),
              "lines too long for the values they hold (line 1: 12001 values in 24005 bytes)");
    EXPECT_TRUE(load_game_options(dir.write("busy.toml", ones(11000))).empty());
    const std::vector<GameOption> one_value = load_game_options(
        dir.write("one.toml", "[[option]]\nname = \"v\"\naddr = \"0x10\"\nsize = 1\nmin = 2\nmax = 2\n"));
    EXPECT_EQ(one_value, (std::vector<GameOption>{{"v", 0x10, 1, 0, true, 2, 2}})) << "max equal to min is a range";
    for (const Case& c : cases)
        EXPECT_EQ(thrown_message([&] { load_game_options(dir.write("bad.toml", c.toml)); }), c.want);
    // A missing addr and a broken table header must throw, but the wording is left open, so only
    // the exception base class is checked.
    EXPECT_THROW(load_game_options(dir.write("bad.toml", "[[option]]\nname = \"v\"\nsize = 1\n")), std::exception);
    EXPECT_THROW(load_game_options(dir.write("bad.toml", "[[option]\n")), std::exception);
    EXPECT_THROW(load_game_options(dir.path()), std::runtime_error); // a folder is no file
}

TEST_F(GameOptionsTest, ExitWritesCurrentValuesAndReadsThemBack)
{
    configure_two();
    game_options_save_now(); // all fields zero and no file: nothing is written
    EXPECT_FALSE(std::filesystem::exists(file));

    psx_write_byte(0x800A0000, 2);
    psx_write_half(0x000A0010, 0x1234); // through another segment mirror
    game_options_save_now();
    // Values are saved in decimal whatever their size: 0x1234 becomes 4660.
    EXPECT_EQ(read_file(file), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                               "format_version=1\nvolume=2\nmode=4660\n");

    // Clearing RAM and configuring again imitates the next run, so the values expected below can
    // only come from the file.
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    configure_two();
    // The filter returns the value that should be stored. The guest offers 7 and gets the saved 2,
    // here through yet another mirror of the same RAM. An address that belongs to no field gets
    // its own 7 back.
    EXPECT_EQ(psx_game_option_store(0xA00A0000, 7), 2u);
    EXPECT_EQ(psx_game_option_store(0x800A0010, 7), 0x1234u);
    EXPECT_EQ(psx_game_option_store(0x800A0004, 7), 7u);
    EXPECT_NE(report().find("\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":0"), std::string::npos);
}

// A saved value replaces only the first store of the field's own width. Later stores belong to the
// player and must pass untouched, or a change made in the game's menu would be undone.
TEST_F(GameOptionsTest, SavedValuesReachTheGuestOnItsFirstStore)
{
    dir.write("SAMPLE.options", "format_version=1\nvolume=3\nmode=0x2A\n");
    configure_two();
    psx_write_word(0x800A0000, 1); // not the field's width: passes, and the saved value still waits
    EXPECT_EQ(psx_read_byte(0x800A0000), 1u);
    // The game sets up its defaults: the saved values take their place.
    psx_write_byte(0x800A0000, 1);
    psx_write_half(0x800A0010, 9);
    EXPECT_EQ(psx_read_byte(0x800A0000), 3u);
    EXPECT_EQ(psx_read_half(0x800A0010), 0x2Au);
    // A change in the game's own menu is kept, and saved at exit.
    psx_write_byte(0x800A0000, 0);
    EXPECT_EQ(psx_read_byte(0x800A0000), 0u);
    psx_write_word(0x800A0010, 0xFFFF0005); // a store of another width passes unchanged
    EXPECT_EQ(psx_read_word(0x800A0010), 0xFFFF0005u);
    // Saving reads the field at its own width: the word 0xFFFF0005 leaves 5 in the low half, so
    // mode is written as 5 and the upper half is ignored.
    game_options_save_now();
    EXPECT_NE(read_file(file).find("volume=0\nmode=5\n"), std::string::npos);
    // Every field set back to 0 still replaces the file that gave saved values.
    psx_write_half(0x800A0010, 0);
    game_options_save_now();
    EXPECT_NE(read_file(file).find("volume=0\nmode=0\n"), std::string::npos);
}

// When the game exits before it sets up a field, RAM still holds 0 there. Saving that 0 would wipe
// the player's setting, so a value still waiting is written back from the loaded file instead.
TEST_F(GameOptionsTest, UndeliveredSavedValuesSurviveAnEarlyExit)
{
    dir.write("SAMPLE.options", "format_version=1\nvolume=3\nmode=8\n");
    configure_two();
    psx_write_half(0x800A0010, 1); // only "mode" was set up before the exit
    game_options_save_now();
    EXPECT_NE(read_file(file).find("volume=3\nmode=8\n"), std::string::npos);

    // Written as the 2-byte field would have held it: 0x12345 keeps 0x2345.
    dir.write("SAMPLE.options", "format_version=1\nmode=0x12345\n");
    // RAM is not cleared here and still holds mode = 8 from the first half. Expecting 9029
    // (0x2345) proves that the waiting value is saved, not the RAM content. "volume" has no saved
    // value this time, so the guest's own 1 is kept.
    configure_two();
    psx_write_byte(0x800A0000, 1);
    game_options_save_now();
    EXPECT_NE(read_file(file).find("volume=1\nmode=9029\n"), std::string::npos);
}

TEST_F(GameOptionsTest, ReadingRules)
{
    // There is no format_version line, and the file is still accepted. Lines without a known key
    // count neither as matched nor as rejected.
    dir.write("SAMPLE.options", "# comment\n\nvolume=4\n volume=1\nnonsense\nmode=-1\nunknown=3\nvolume=-1\n");
    configure_two();
    EXPECT_EQ(psx_game_option_store(0x800A0000, 9), 9u); // 4 and -1 rejected, " volume" is no key
    // The filter returns the saved number as full 32 bits, not cut to the field's 2 bytes: -1
    // comes back as 0xFFFFFFFF.
    EXPECT_EQ(psx_game_option_store(0x800A0010, 9), 0xFFFFFFFFu);
    EXPECT_NE(report().find("\"matched\":1,\"rejected\":2,\"version_rejected\":0"), std::string::npos);

    // Past 32 bits a value saturates as strtol on a 32-bit long does: it does not wrap into range.
    dir.write("SAMPLE.options", "volume=4294967298\nmode=4294967298\n");
    configure_two();
    EXPECT_EQ(psx_game_option_store(0x800A0000, 9), 9u);
    EXPECT_EQ(psx_game_option_store(0x800A0010, 9), 0x7FFFFFFFu);
    dir.write("SAMPLE.options", "mode=-4294967298\n");
    configure_two();
    EXPECT_EQ(psx_game_option_store(0x800A0010, 9), 0x80000000u);

    // Another version discards the whole file, even the volume line that would be valid on its
    // own. The report tells this apart from a missing file: fopen is 1 while have_file is 0.
    dir.write("SAMPLE.options", "format_version=2\nvolume=1\n");
    configure_two();
    EXPECT_EQ(psx_game_option_store(0x800A0000, 9), 9u);
    EXPECT_NE(report().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
              std::string::npos);
    psx_write_byte(0x800A0000, 0);
    EXPECT_EQ(psx_read_byte(0x800A0000), 0u);

    // Only a line's first 255 characters count: the rest of a long comment is no line of its own.
    dir.write("SAMPLE.options", "#" + std::string(254, 'x') + "volume=2\nmode=5\n");
    configure_two();
    EXPECT_EQ(psx_game_option_store(0x800A0000, 9), 9u);
    EXPECT_EQ(psx_game_option_store(0x800A0010, 9), 5u) << "the next line is read";
}

// Bad field data is repaired or cut, not refused. Of 40 fields the first 32 remain, a 40-character
// name keeps 31 characters, a null name becomes "f", and size 7 is treated as 1.
TEST_F(GameOptionsTest, FieldLimitsAndNames)
{
    std::vector<u32> addr;
    std::vector<u8> size;
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        addr.push_back(0x800B0000 + 4 * i);
        size.push_back(static_cast<u8>(i == 1 ? 7 : 1));
        names.push_back(i == 0 ? std::string(40, 'n') : "f" + std::to_string(i));
    }
    std::vector<const char*> name_ptrs;
    // The pointers are taken only once the vector is complete, because a vector that grows may
    // move its strings and leave earlier c_str() results dangling.
    for (const std::string& n : names)
        name_ptrs.push_back(n.c_str());
    name_ptrs[2] = nullptr;
    game_options_configure(file.c_str(), addr.data(), size.data(), name_ptrs.data(), nullptr, nullptr, 40);
    // One field must be nonzero: with no file on disk and every field at 0, saving writes nothing
    // and there would be no text to check.
    psx_write_byte(0x800B0000, 1);
    game_options_save_now();
    const std::string text = read_file(file);
    EXPECT_NE(text.find(std::string(31, 'n') + "=1\n"), std::string::npos);
    EXPECT_NE(text.find("\nf=0\n"), std::string::npos);
    EXPECT_NE(text.find("f31=0\n"), std::string::npos);
    EXPECT_EQ(text.find("f32="), std::string::npos);
    // With 32 fields of roughly 106 characters each, the report outgrows the 3072-byte buffer in
    // report(). These checks therefore look only at the header and the second field, which come
    // before the cut.
    EXPECT_NE(report().find("\"count\":32"), std::string::npos);
    // Null bound arrays leave each field with the full s32 range.
    EXPECT_NE(report().find("{\"name\":\"f1\",\"addr\":\"0x800B0004\",\"size\":1,\"min\":-2147483648,"
                            "\"max\":2147483647,\"loaded\":0,\"valid\":0,\"cur\":0}"),
              std::string::npos);
}

TEST_F(GameOptionsTest, ReportIsValidJsonAndCountsWhatItCut)
{
    file = (dir.path() / "we\"ird\\name.options").string();
    const u32 addr[] = {0x800A0000};
    const u8 size[] = {1};
    const char* const name[] = {"quote\"d"};
    game_options_configure(file.c_str(), addr, size, name, nullptr, nullptr, 1);
    const std::string full = report();
    EXPECT_NE(full.find("\"path\":\"" + dir.path().string() + "/we\\\"ird\\\\name.options\""), std::string::npos)
        << full;
    EXPECT_NE(full.find("\"name\":\"quote\\\"d\""), std::string::npos);
    // The closing brackets show that the report fitted whole, which the length check below relies
    // on when it searches this text.
    EXPECT_EQ(full.substr(full.size() - 2), "]}");

    char small[40];
    const int needed = game_options_debug_json(small, sizeof small);
    EXPECT_GT(needed, static_cast<int>(sizeof small));
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    // The header alone filled the buffer: no field was added, and the needed length says so.
    EXPECT_EQ(needed, static_cast<int>(full.find("\"fields\":[") + 10 + 2));
}

TEST_F(GameOptionsTest, StartupArmsOnlyForASafeGameId)
{
    // The options file is found in the folder of game.toml, whose own content can be empty.
    const auto game_toml = dir.write("game/game.toml", "");
    dir.write("game/game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"0x800A0000\"\nsize = 1\n");
    const auto state = dir.path() / "state";
    std::filesystem::create_directories(state);

    EXPECT_EQ(game_options_file_path(state, ""), state / "game.options");
    EXPECT_EQ(game_options_file_path(state, "SLUS_000.01-x"), state / "SLUS_000.01-x.options");
    // An empty path is the refusal. Separators and spaces are refused, and so is any double dot,
    // even in "x..y", which would not leave the folder.
    for (const char* bad : {"../../x", "..", "a/b", "a\\b", "a b", "x..y"})
        EXPECT_TRUE(game_options_file_path(state, bad).empty()) << bad;

    // The return value is the number of fields armed. The same call with "SAMPLE" gives 1, so the
    // id alone causes the 0 here.
    EXPECT_EQ(game_options_startup(game_toml, "../../x", state), 0);
    EXPECT_NE(report().find("\"count\":0"), std::string::npos);
    EXPECT_EQ(game_options_startup(game_toml, "SAMPLE", state), 1);
    EXPECT_NE(report().find((state / "SAMPLE.options").string()), std::string::npos);

    dir.write("game/game_options.toml", "[[option]]\nname = \"volume\"\n");
    // The loader throws on an option without addr, but startup turns that into 0 fields, so a
    // broken options file does not stop the game from starting.
    EXPECT_EQ(game_options_startup(game_toml, "SAMPLE", state), 0);

    // The bounds reach the fields only with max; a min alone bounds nothing.
    dir.write("game/game_options.toml", "[[option]]\nname = \"a\"\naddr = \"0x800A0000\"\nsize = 1\nmin = 1\nmax = 3\n"
                                        "[[option]]\nname = \"b\"\naddr = \"0x800A0004\"\nsize = 1\nmin = 5\n");
    EXPECT_EQ(game_options_startup(game_toml, "SAMPLE", state), 2);
    EXPECT_NE(report().find("\"name\":\"a\",\"addr\":\"0x800A0000\",\"size\":1,\"min\":1,\"max\":3,"),
              std::string::npos);
    EXPECT_NE(report().find("\"name\":\"b\",\"addr\":\"0x800A0004\",\"size\":1,\"min\":-2147483648,"
                            "\"max\":2147483647,"),
              std::string::npos);

    // Bounds past 32 bits saturate: 2^32 must not wrap to a max of 0.
    dir.write("game/game_options.toml", "[[option]]\nname = \"c\"\naddr = \"0x800A0008\"\nsize = 2\n"
                                        "min = -4294967297\nmax = 4294967296\n");
    // Wrapped to 32 bits, these bounds would become -1..0, a range that looks valid but rejects
    // nearly every saved value. Saturated, they cover all of s32.
    EXPECT_EQ(game_options_startup(game_toml, "SAMPLE", state), 1);
    EXPECT_NE(report().find("\"name\":\"c\",\"addr\":\"0x800A0008\",\"size\":2,\"min\":-2147483648,"
                            "\"max\":2147483647,"),
              std::string::npos)
        << report();
}

} // namespace
