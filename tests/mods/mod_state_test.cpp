// The selection state file: what load_state makes of each shape of
// state.toml and where it stops, the exact text save_state writes and how it
// reads back, keeping an unread file as state.toml.bad, and a save that runs
// out of space.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/mods/store_fixture.h"

using namespace QuorvalinV4;
namespace fs = std::filesystem;

namespace {

// The map is ordered by key, so the text does not depend on the order in a file. A size above 1
// means that something follows the brace, so a comma is due: {f=true,n=7}.
std::string map_text(const std::map<std::string, std::string>& values)
{
    std::string out = "{";
    for (const auto& [key, value] : values)
        out += (out.size() > 1 ? "," : "") + key + "=" + value;
    return out + "}";
}

// One line per selection: "id on|off v=<version> {values}" and, per feature,
// " [feature on|off|default {values} {resources}]"; entries joined by "; ".
std::string selections_text(const ModSelections& selections)
{
    std::string out;
    for (const auto& [id, s] : selections) {
        out += (out.empty() ? "" : "; ") + id + (s.enabled ? " on" : " off") + " v=" + s.version + " " +
               map_text(s.values);
        // A feature without an explicit choice prints as "default" whatever its enabled flag
        // holds, so a test can tell a stored choice from an untouched one.
        for (const auto& [fid, f] : s.features)
            out += " [" + fid + (f.enabled_explicit ? (f.enabled ? " on " : " off ") : " default ") +
                   map_text(f.values) + " " + map_text(f.resources) + "]";
    }
    return out;
}

// The expected selections are compared after a failed load too, so they also tell how much of the
// file had been taken in when loading stopped.
struct LoadCase {
    const char* what;
    std::string text;
    std::string message; // after "<state path>: "; "" when the load succeeds
    std::string selections;
};

// Two good tables to put in front of a faulty one, showing that packages read before the fault are
// kept.
const std::string kPackages = "format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"b\"\n";

} // namespace

TEST_F(StoreTest, LoadStateCases)
{
    // The failing cases fix how far a load gets. A package with a bad value leaves no entry
    // although its id was good, while complete packages before a bad table stay. Scalars of other
    // types become text, so 7 is stored as "7"; a wrongly typed enabled or version in a package
    // counts as absent.
    const std::vector<LoadCase> cases = {
        {"format 3", "format_version = 3\n[[package]]\nid = \"a\"\n", "unsupported state format_version", ""},
        {"format 1 ignores feature tables",
         "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n[[feature]]\npackage_id = \"a\"\nid = "
         "\"main\"\nenabled = true\n",
         "", "a on v= {}"},
        {"enabled a string, version a number",
         "format_version = 2\n[[package]]\nid = \"a\"\nenabled = \"true\"\nversion = 2\n", "", "a off v= {}"},
        {"missing enabled, a version and unknown keys",
         "format_version = 2\nextra = 1\n[[package]]\nid = \"a\"\nversion = \"1.2.0\"\ncolour = \"red\"\n", "",
         "a off v=1.2.0 {}"},
        {"values of each scalar kind",
         "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { n = 7, f = true, s = \"x\", neg = -12 }\n", "",
         "a off v= {f=true,n=7,neg=-12,s=x}"},
        {"a float value", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { f = 1.5 }\n",
         "state option values must be scalar", ""},
        {"an array value", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { f = [1] }\n",
         "state option values must be scalar", ""},
        {"a repeated id: the second table wins whole",
         "format_version = 2\n[[package]]\nid = \"a\"\nenabled = true\nvalues = { o = \"1\" }\n[[package]]\nid = "
         "\"a\"\nversion = \"2.0.0\"\n",
         "", "a off v=2.0.0 {}"},
        {"a feature without its package table",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"main\"\nenabled = false\nvalues = { o = 3 "
         "}\nresources = { art = \"/a/b.png\" }\n",
         "", "p off v= {} [main off {o=3} {art=/a/b.png}]"},
        {"a repeated feature replaces the first",
         "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"main\"\nenabled = false\nvalues = { o = 3 "
         "}\n[[feature]]\npackage_id = \"p\"\nid = \"main\"\nenabled = true\n",
         "", "p off v= {} [main on {} {}]"},
        {"third package table has a bad id: the first two stay", kPackages + "[[package]]\nid = \"C\"\n",
         "invalid state package id", "a off v= {}; b off v= {}"},
        {"bad feature identity",
         kPackages + "[[feature]]\npackage_id = \"a\"\nid = \".main\"\nenabled = true\n",
         "invalid state feature identity", "a off v= {}; b off v= {}"},
        {"feature value a table",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"m\"\nenabled = true\nvalues = { o = { x = 1 "
         "} }\n",
         "state feature option values must be scalar", ""},
        {"bad resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"m\"\nenabled = true\nresources = { Art = "
         "\"/a\" }\n",
         "invalid state feature resource id", ""},
        {"broken UTF-8 (toml11 would read past its buffer)", "'\xefrrst_? 0'2", "state file is not valid UTF-8", ""},
        {"resource path a number",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"m\"\nenabled = true\nresources = { art = 1 "
         "}\n",
         "state feature resource paths must be strings", ""},
    };
    for (const LoadCase& c : cases) {
        // One manager serves all the cases, so a case that expects no selections also shows that
        // load_state drops those of the case before, even when it fails.
        put("state.toml", c.text);
        std::string error;
        const bool ok = manager.load_state(&error);
        EXPECT_EQ(ok, c.message.empty()) << c.what << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, (root() / "state.toml").string() + ": " + c.message) << c.what;
        }
        EXPECT_EQ(selections_text(manager.selections), c.selections) << c.what;
    }
}

// Faults the TOML library reports: the message is the library's, after the path.
TEST_F(StoreTest, LoadStateLibraryFaults)
{
    // Some keys are required and some are not: a feature must say enabled, while a package without
    // it simply loads as off.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"syntax error", "format_version = \n"},
        {"no format_version", "[[package]]\nid = \"a\"\n"},
        {"format_version a string", "format_version = \"2\"\n"},
        {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"m\"\n"},
        {"package not an array", "format_version = 2\npackage = 3\n"},
        {"values not a table", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = 3\n"},
        {"a package id a number", "format_version = 2\n[[package]]\nid = 3\n"},
    };
    for (const auto& [what, text] : cases) {
        put("state.toml", text);
        // Filled beforehand so that a load which fails without setting a message is caught by the
        // prefix check below.
        std::string error = "untouched";
        EXPECT_FALSE(manager.load_state(&error)) << what;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the path.
        EXPECT_EQ(error.rfind((root() / "state.toml").string() + ": ", 0), 0u) << what << ": " << error;
        // The 2 stands for the colon and space after the path; something must follow them, though
        // the library's wording is not pinned.
        EXPECT_GT(error.size(), (root() / "state.toml").string().size() + 2) << what;
    }
    put("state.toml", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"m\"\n");
    std::string error;
    manager.load_state(&error);
    EXPECT_NE(error.find("enabled"), std::string::npos) << error;

    // No file at all is a successful load of nothing. The entry added by the lookup in the next
    // step must be gone afterwards, so the load has to clear the old selections in this case too.
    fs::remove(root() / "state.toml");
    manager.selections["x"];
    EXPECT_TRUE(manager.load_state(nullptr));
    EXPECT_TRUE(manager.selections.empty());
}

namespace {

// A catalogue entry with a single feature. save_state treats the two kinds differently: a legacy
// package is written with its own switch and values, the other kind through its features, whose
// default is on here.
ModPackage record(const std::string& id, const std::string& version, bool legacy)
{
    ModPackage p;
    p.id = id;
    p.version = version;
    ModFeature f;
    f.id = legacy ? "legacy" : "main";
    f.implicit_legacy = legacy;
    f.default_enabled = !legacy;
    p.features.push_back(f);
    return p;
}

} // namespace

TEST_F(StoreTest, SaveStateLayoutAndRoundTrip)
{
    manager.catalog["old"]["1.0.0"] = record("old", "1.0.0", true);
    manager.catalog["new"]["1.0.0"] = record("new", "1.0.0", false);
    ModSelection& old = manager.selections["old"];
    old.enabled = true;
    old.version = "1.0.0";
    // A key with a dot must be quoted, or TOML would read it as a nested key. The value holds a
    // quote, a backslash and a newline, each of which needs an escape.
    old.values = {{"speed", "4"}, {"a.b", "q\"b\\s\nl"}, {"flag", "false"}};
    ModSelection& fresh = manager.selections["new"];
    fresh.enabled = true; // means nothing for a feature-style package: dropped
    fresh.values = {{"x", "1"}};
    fresh.features["main"].values = {{"o", "2"}};           // values only: written with the default
    // The fields are the enabled flag, whether it was set explicitly, the values and the
    // resources: an explicit "off" that must survive although nothing in the catalogue knows this
    // feature.
    fresh.features["side"] = {false, true, {}, {{"art", "/p/a b.png"}}};
    manager.selections["gone"].features["f"] = {true, false, {}, {}}; // not catalogued: its own flag
    ASSERT_TRUE(manager.save_state(nullptr));

    // Packages come first in id order, then the features. The order of tables matters, because
    // [package.values] and [feature.values] attach to the latest [[package]] or [[feature]] above
    // them. Neither the enabled flag nor the value x of "new" is written.
    EXPECT_EQ(read_file(root() / "state.toml"), "format_version = 2\n"
                                                "\n[[package]]\nid = \"gone\"\n"
                                                "\n[[package]]\nid = \"new\"\n"
                                                "\n[[package]]\nid = \"old\"\nversion = \"1.0.0\"\nenabled = true\n"
                                                "[package.values]\n\"a.b\" = \"q\\\"b\\\\s\\nl\"\nflag = "
                                                "\"false\"\nspeed = \"4\"\n"
                                                "\n[[feature]]\npackage_id = \"gone\"\nid = \"f\"\nenabled = true\n"
                                                "\n[[feature]]\npackage_id = \"new\"\nid = \"main\"\nenabled = true\n"
                                                "[feature.values]\no = \"2\"\n"
                                                "\n[[feature]]\npackage_id = \"new\"\nid = \"side\"\nenabled = false\n"
                                                "[feature.resources]\nart = \"/p/a b.png\"\n");
    EXPECT_FALSE(fs::exists(root() / "state.toml.bad"));

    ASSERT_TRUE(manager.load_state(nullptr));
    // The round trip is not exact by design: main and f had no explicit choice before the save,
    // but read back as explicitly on because the file spells out their state.
    EXPECT_EQ(selections_text(manager.selections),
              "gone off v= {} [f on {} {}]; new off v= {} [main on {o=2} {}] [side off {} {art=/p/a b.png}]; "
              "old on v=1.0.0 {a.b=q\"b\\s\nl,flag=false,speed=4}");
}

TEST_F(StoreTest, ControlBytesStayTomlAndRoundTrip)
{
    // Mixes an escape byte, DEL, a tab, a carriage return and a two-byte UTF-8 character. TOML
    // allows a raw tab and UTF-8 in a basic string, while the other three must be written as
    // escapes for the file to be readable again.
    const std::string path = std::string("/tmp/a\x1b[1mb\x7f\tc\r\xc3\xa9");
    manager.selections["p"].features["f"] = {true, true, {{"v", std::string("\x01")}}, {{"art", path}}};
    ASSERT_TRUE(manager.save_state(nullptr));
    const std::string text = read_file(root() / "state.toml");
    EXPECT_NE(text.find("art = \"/tmp/a\\u001B[1mb\\u007F\tc\\r\xc3\xa9\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("v = \"\\u0001\"\n"), std::string::npos) << text;
    std::string error;
    ASSERT_TRUE(manager.load_state(&error)) << error;
    EXPECT_EQ(manager.selections["p"].features["f"].resources["art"], path);
    EXPECT_EQ(manager.selections["p"].features["f"].values["v"], "\x01");
}

TEST_F(StoreTest, SaveAfterAFailedLoadKeepsTheUnreadFile)
{
    // Loading stops at the bad id "C", so "d" is never seen. A save then writes only what was
    // read, and without the copy the last two tables would be lost.
    const std::string unread = kPackages + "[[package]]\nid = \"C\"\n[[package]]\nid = \"d\"\n";
    put("state.toml", unread);
    // A backup from earlier gives way to the file that is about to be overwritten.
    put("state.toml.bad", "an older backup");
    EXPECT_FALSE(manager.load_state(nullptr));
    ASSERT_TRUE(manager.save_state(nullptr));
    EXPECT_EQ(read_file(root() / "state.toml.bad"), unread);
    // Once kept, later saves leave the copy alone.
    manager.selections["e"];
    ASSERT_TRUE(manager.save_state(nullptr));
    // By now state.toml holds the output of the first save. Copying it again would replace the
    // unread original with a file that lacks its last tables.
    EXPECT_EQ(read_file(root() / "state.toml.bad"), unread);
    EXPECT_EQ(read_file(root() / "state.toml"),
              "format_version = 2\n\n[[package]]\nid = \"a\"\n\n[[package]]\nid = \"b\"\n\n[[package]]\nid = \"e\"\n");

    // A good load clears the need.
    fs::remove(root() / "state.toml.bad");
    ASSERT_TRUE(manager.load_state(nullptr));
    ASSERT_TRUE(manager.save_state(nullptr));
    EXPECT_FALSE(fs::exists(root() / "state.toml.bad"));
}

TEST_F(StoreTest, SaveOutOfSpaceLeavesTheFileAlone)
{
    const std::string before = "format_version = 2\n\n[[package]]\nid = \"kept\"\n";
    put("state.toml", before);
    // Makes the new state text far longer than the 256 bytes allowed below, so the write is sure
    // to run into the limit.
    for (int i = 0; i < 200; i++)
        manager.selections["package-" + std::to_string(i)].version = "1.0.0";
    // The file size limit applies to a whole process, so it is set in a child and the test process
    // can go on writing files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills a process that writes past the limit. When it is ignored,
        // the write fails with an error instead, and save_state gets the chance to report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {256, 256};
        setrlimit(RLIMIT_FSIZE, &small);
        std::string error;
        const bool saved = manager.save_state(&error);
        // A failed expectation in the child would not reach the parent's results, so the verdict
        // travels as the exit status: 0 only when the save failed with the right message.
        _exit(!saved && error.rfind("cannot write " + (root() / "state.toml").string(), 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The old content must still be there in full, so a failed save may not have cut or partly
    // overwritten the file.
    EXPECT_EQ(read_file(root() / "state.toml"), before);
    EXPECT_EQ(files_text(), "state.toml=" + before); // no temporary file left
}

TEST_F(StoreTest, SaveWithoutAFolder)
{
    // A plain file stands where a parent folder would have to be, so the mods directory below it
    // cannot be created whatever the user's rights are.
    put("blocked", "a file");
    manager.set_root(dir.path() / "mods/blocked/mods");
    std::string error;
    EXPECT_FALSE(manager.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

TEST(ModQuoteToml, Escapes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"plain 1.0.0", "\"plain 1.0.0\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"l\nr\r", "\"l\\nr\\r\""},
        {"tab\t", "\"tab\t\""},
        {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001F\\u007F\""},
        {"\xe6\x97\xa5", "\"\xe6\x97\xa5\""},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(quote_toml(text), quoted);
}
