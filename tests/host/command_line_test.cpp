// The command line: the path-word rule against real files, option order and
// fall-through, the netplay text bounds.

#include "launch_fixture.h"

#include <cstring>

namespace {

// Each test hands a list of words to the parser and then looks at what it left in ctx, on stdout
// and stderr, or in its verdict. parse() builds a fresh argument vector but leaves ctx as it was,
// so a test that parses twice assigns a new StartupContext in between. Tests of the path-word rule
// first create entries in the scratch folder, because the outcome depends on which joined names
// exist there.
class CommandLineTest : public LaunchTest {
protected:
    StartupContext ctx;
    // Holds the texts that argv points to. Both are members, so a pointer the parser keeps to an
    // argument stays valid until the next parse().
    std::vector<std::string> words;
    std::vector<char*> argv;

    // Parses "quorvalin-game" + the words; {dir} in a word stands for the scratch folder.
    void parse(std::vector<std::string> w)
    {
        words = {"quorvalin-game"};
        for (std::string& s : w) {
            // Only the first {dir} in a word is replaced; 5 is the length of that marker.
            if (size_t at = s.find("{dir}"); at != std::string::npos)
                s.replace(at, 5, root.string());
            words.push_back(s);
        }
        // The pointers are taken only after the last word is stored. Growing words can move its
        // strings, and a short string's characters move with it, which would leave earlier
        // pointers dangling.
        argv.clear();
        for (std::string& s : words)
            argv.push_back(s.data());
        parse_command_line(ctx, static_cast<int>(argv.size()), argv.data());
    }
    std::string in_dir(const char* name) const { return (root / name).string(); }
};

TEST_F(CommandLineTest, PathWordsJoinWhileTheJoinedTextNamesAnEntry)
{
    write_file(root / "my game file.toml", "");
    write_file(root / "a b", "");
    testing::internal::CaptureStderr();
    // Neither "my" nor "my game" exists, yet the join goes on until "my game file.toml" does, so a
    // missing shorter name must not end the search. A "b" left over after --bios would be reported
    // as in the next test, hence the empty stderr.
    parse({"--game", "{dir}/my", "game", "file.toml", "--disc", "x.cue", "--bios", "{dir}/a", "b"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(ctx.game_path, in_dir("my game file.toml").c_str());
    EXPECT_STREQ(ctx.disc_arg, "x.cue"); // nothing exists: the first word is taken
    EXPECT_STREQ(ctx.bios_arg, in_dir("a b").c_str());
    EXPECT_TRUE(ctx.bios_explicit);
}

TEST_F(CommandLineTest, WordsPastTheLongestExistingRunAreParsedAgain)
{
    write_file(root / "a", "");
    testing::internal::CaptureStderr();
    // "a" exists and "a b" does not, so the value is "a" and "b" goes back to the parser as a
    // positional word.
    parse({"--bios", "{dir}/a", "b"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: ignoring unexpected positional argument after BIOS selection: b\n");
    EXPECT_STREQ(ctx.bios_arg, in_dir("a").c_str());
}

TEST_F(CommandLineTest, PathWordsStopBeforeAnOption)
{
    // An entry whose name holds " --disc" is not reached: the option ends the run.
    write_file(root / "a --disc x", "");
    // Joining across the option would find the entry "a --disc x", give that as the BIOS and leave
    // disc_arg unset.
    parse({"--bios", "{dir}/a", "--disc", "x"});
    EXPECT_STREQ(ctx.bios_arg, in_dir("a").c_str());
    EXPECT_STREQ(ctx.disc_arg, "x");
}

TEST_F(CommandLineTest, TheFirstValueWordIsTakenEvenWithTwoDashes)
{
    // The word right after a path option is its value whatever it looks like; the option is
    // refused only when no word follows, as the "--bios" row of the refusal test shows.
    parse({"--bios", "--game", "g.toml"});
    EXPECT_STREQ(ctx.bios_arg, "--game");
    EXPECT_EQ(ctx.game_path, nullptr);
    // "g.toml" is then a positional word after a BIOS choice: ignored.
}

TEST_F(CommandLineTest, OptionsAndTheirFallThrough)
{
    // In the expected values -1 means the option left its setting alone, and a null title means
    // none was given. The bogus renderer still uses up its word, so the title after it is read; of
    // two renderers the last wins, giving 2 for vulkan; and --bios replaces an earlier positional
    // BIOS.
    struct Case {
        std::vector<std::string> words;
        int debug_port, renderer;
        const char* title;
        const char* bios;
    } cases[] = {
        {{"--debug-port", "5000", "--renderer", "software"}, 5000, 0, nullptr, "bios/SCPH1001.BIN"},
        {{"--renderer", "bogus", "--window-title", "two words"}, -1, -1, "two words", "bios/SCPH1001.BIN"},
        {{"--renderer", "opengl", "--renderer", "vulkan"}, -1, 2, nullptr, "bios/SCPH1001.BIN"},
        {{"--launcher", "--no-launcher", "rom.bin"}, -1, -1, nullptr, "rom.bin"},
        {{"first.bin", "--bios", "second.bin"}, -1, -1, nullptr, "second.bin"},
    };
    for (const Case& c : cases) {
        // Without a new context the port 5000 of the first row would still be there in the second,
        // which expects -1.
        ctx = StartupContext{};
        parse(c.words);
        SCOPED_TRACE(c.words.front());
        EXPECT_EQ(ctx.debug_port_arg, c.debug_port);
        EXPECT_EQ(ctx.renderer_arg, c.renderer);
        if (c.title)
            EXPECT_STREQ(ctx.window_title_arg, c.title);
        else
            EXPECT_EQ(ctx.window_title_arg, nullptr);
        EXPECT_STREQ(ctx.bios_arg, c.bios);
    }
}

TEST_F(CommandLineTest, HelpAndRefusedWordsStopTheRun)
{
    // An empty out or err means that stream must stay silent. Parsing ends at --help, so the
    // --bogus behind it is not refused. The port rows cover both sides of the upper limit (65535
    // runs, 70000 does not), a negative number, and text that is only partly a number, such as
    // 43o0.
    struct Case {
        std::vector<std::string> words;
        CommandLineVerdict verdict;
        std::string out, err;
    } cases[] = {
        {{"--headless", "--help", "--bogus"}, CommandLineVerdict::help, command_line_usage(), ""},
        {{"-h"}, CommandLineVerdict::help, command_line_usage(), ""},
        {{"--headless", "--bogus"}, CommandLineVerdict::refused, "",
         "quorvalin-game: unknown option --bogus (see --help)\n"},
        {{"--window-title", "T", "--debug-port"}, CommandLineVerdict::refused, "",
         "quorvalin-game: option --debug-port needs a value (see --help)\n"},
        {{"--bios"}, CommandLineVerdict::refused, "", "quorvalin-game: option --bios needs a value (see --help)\n"},
        // A port past 16 bits would listen on another port.
        {{"--debug-port", "70000"}, CommandLineVerdict::refused, "",
         "quorvalin-game: option --debug-port needs a port 0..65535 (see --help)\n"},
        {{"--debug-port", "-1"}, CommandLineVerdict::refused, "",
         "quorvalin-game: option --debug-port needs a port 0..65535 (see --help)\n"},
        {{"--debug-port", "65535"}, CommandLineVerdict::run, "", ""},
        {{"--debug-port", "abc"}, CommandLineVerdict::refused, "",
         "quorvalin-game: option --debug-port needs a port 0..65535 (see --help)\n"},
        {{"--debug-port", "43o0"}, CommandLineVerdict::refused, "",
         "quorvalin-game: option --debug-port needs a port 0..65535 (see --help)\n"},
        // An unknown renderer leaves the configured one, and says so.
        {{"--renderer", "bogus"}, CommandLineVerdict::run, "",
         "quorvalin-game: unknown renderer bogus (software, opengl or vulkan); the configured one stays\n"},
        {{"--headless", "rom.bin"}, CommandLineVerdict::run, "", ""},
    };
    for (const Case& c : cases) {
        ctx = StartupContext{};
        SCOPED_TRACE(c.words.back());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The arguments are built here because parse() drops the verdict that this test compares.
        words = {"quorvalin-game"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        argv.clear();
        for (std::string& s : words)
            argv.push_back(s.data());
        EXPECT_EQ(parse_command_line(ctx, static_cast<int>(argv.size()), argv.data()), c.verdict);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST_F(CommandLineTest, NetplayOptionsEnableAndBoundTheirText)
{
    // 100 characters are more than the bind field keeps: the first 63 remain, and the comparison
    // as a whole string also checks where the text ends.
    const std::string long_bind(100, 'b');
    // No --netplay is given, so enabled must come from the --net options themselves. The session
    // id is 2^32, one past the largest 32-bit value; wrapping would turn it into 0.
    parse({"--net-bind", long_bind, "--net-peer", "127.0.0.1:7000", "--net-slot", "2", "--net-delay", "3",
           "--net-input-player", "1", "--net-session-id", "4294967296", "--headless"});
    const PsxNetplayConfig& n = ctx.netplay_config;
    EXPECT_EQ(n.enabled, 1);
    EXPECT_EQ(std::string(n.bind), std::string(63, 'b'));
    EXPECT_STREQ(n.peer, "127.0.0.1:7000");
    EXPECT_EQ(n.slot, 2);
    EXPECT_EQ(n.delay, 3);
    EXPECT_EQ(n.input_player, 1);
    EXPECT_EQ(n.session_id, 0xFFFFFFFFu); // saturates at 32 bits
    EXPECT_EQ(g_headless, 1);

    // The new context clears enabled, so the 1 below can come only from --netplay. g_headless is a
    // global and is not reset by this.
    ctx = StartupContext{};
    parse({"--netplay"});
    EXPECT_EQ(ctx.netplay_config.enabled, 1);
}

TEST_F(CommandLineTest, PathValuesStayValidAcrossManyOptions)
{
    // The BIOS pointer is taken first and must survive forty later path values.
    std::vector<std::string> w = {"--bios", "a-bios-name-longer-than-the-small-string-buffer.bin"};
    // Even steps give --memcard-dir and odd ones --disc, so the last values are value38 and
    // value39.
    for (int i = 0; i < 40; i++) {
        w.push_back(i % 2 ? "--disc" : "--memcard-dir");
        w.push_back("value" + std::to_string(i));
    }
    parse(w);
    // Compares addresses, not text: bios_arg must point into the first string of arg_store, the
    // one added for --bios, after all the later values were stored.
    EXPECT_EQ(ctx.bios_arg, ctx.arg_store.front().c_str());
    EXPECT_STREQ(ctx.bios_arg, "a-bios-name-longer-than-the-small-string-buffer.bin");
    EXPECT_STREQ(ctx.disc_arg, "value39");
    EXPECT_STREQ(ctx.memcard_dir_arg, "value38");
}

} // namespace
