// The management operations over a scanned mods folder: their refusals in
// check order, features pulled in and switched off with what they require,
// all-or-nothing commits, resource kinds, and removing versions.

#include <gtest/gtest.h>

#include "mods/mod_selection.h"
#include "tests/mods/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// The bounds are fixed at 0 to 9 and the caller sets only the default, so "10" is the nearest
// value above the range. The label matters too: the ordered pair's message quotes it instead of
// the id.
std::string integer_option(const std::string& feature, const std::string& id, const std::string& label,
                           int value)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = " + std::to_string(value) + "\n";
}

// SetUp builds and scans the same four packages again for each test: old without features, fs with
// three, user depending on fs, and ship in two versions. No test may count on what another one
// changed.
class ManageTest : public StoreTest {
protected:
    void SetUp() override
    {
        // A legacy package with a boolean option.
        put_package("installed", "old", "1.0.0", "",
                    "[[option]]\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\ndefault = false\n");
        // x and y: y requires x with o = 2; f carries an ordered pair, a folder and a file resource.
        put_package("installed", "fs", "1.0.0", "",
                    feature_toml("x") + feature_toml("y") + feature_toml("f", "default_enabled = true\n") +
                        integer_option("x", "o", "Oh", 1) + integer_option("f", "lo", "Low", 2) +
                        integer_option("f", "hi", "High", 5) +
                        "[[constraint]]\nfeature = \"y\"\nkind = \"requires_feature\"\nrequires_feature = \"x\"\n"
                        "requires_option = \"o\"\nrequires_value = \"2\"\n"
                        "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = "
                        "\"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n"
                        "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\n"
                        "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"Rom\"\n");
        // user depends on fs at any version; it is on by default.
        put_package("installed", "user", "1.0.0", "",
                    "[[dependency]]\nid = \"fs\"\nversion = \"*\"\n" +
                        feature_toml("main", "default_enabled = true\n"));
        put_package("bundled", "ship", "1.0.0");
        put_package("installed", "ship", "2.0.0");
        std::string error;
        ASSERT_TRUE(manager.scan(&error)) << error;
        // A slip in a manifest above could surface as a warning while the scan still succeeds, and
        // later refusals would then have the wrong cause. warnings[0] is evaluated only when the
        // assertion fails, so an empty list is not indexed.
        ASSERT_TRUE(manager.warnings.empty()) << manager.warnings[0];
    }

    // Packs a feature's stored choice into one string: "-" for no entry, otherwise "on" or "off",
    // with "!" added when enabled_explicit is set. So "off!" is a recorded switch-off, which "-"
    // is not. It uses find because operator[] would add the entry it looks for.
    std::string feature_state(const std::string& id, const std::string& feature) const
    {
        const auto& s = QuorvalinV4::selection_of(manager.selections, id);
        const auto it = s.features.find(feature);
        if (it == s.features.end())
            return "-";
        return std::string(it->second.enabled ? "on" : "off") + (it->second.enabled_explicit ? "!" : "");
    }
};

// The rows aim at one check each. The resource art exists in fs, but under f, so asking for it
// under x is refused even though "/" is a directory. Likewise flag exists in old, yet the call
// that names a feature does not find it.
TEST_F(ManageTest, RefusalsComeInCheckOrder)
{
    struct Case {
        const char* what;
        bool ok;
        // A copy, taken while the row is built. Braced initialisers run left to right, so the call
        // that fills ok has already written its message when error is copied; with the two members
        // swapped the row would hold an empty string.
        std::string error;
    };
    // One slot per call, so that a call which leaves its message unset shows up as empty and not
    // as the previous refusal.
    std::string e[16];
    const Case cases[] = {
        {"set_enabled on a feature-style package", manager.set_enabled("fs", true, &e[0]), e[0]},
        {"set_enabled unknown", manager.set_enabled("nope", true, &e[1]), e[1]},
        {"select_version empty", manager.select_version("fs", "", &e[2]), e[2]},
        {"set_option TRUE", manager.set_option("old", "flag", "TRUE", &e[3]), e[3]},
        {"set_option unknown", manager.set_option("old", "nope", "true", &e[4]), e[4]},
        {"set_option on features", manager.set_option("fs", "o", "1", &e[5]), e[5]},
        {"set_feature_option legacy", manager.set_feature_option("old", "legacy", "flag", "true", &e[6]), e[6]},
        {"set_feature_option value", manager.set_feature_option("fs", "x", "o", "10", &e[7]), e[7]},
        {"resource unknown", manager.set_feature_resource_path("fs", "x", "art", "/", &e[8]), e[8]},
        {"resource empty", manager.set_feature_resource_path("fs", "f", "art", "", &e[9]), e[9]},
        {"feature unknown", manager.set_feature_enabled("fs", "legacy", true, &e[10]), e[10]},
        {"remove bundled", manager.remove_version("ship", "1.0.0", &e[11]), e[11]},
        {"remove missing", manager.remove_version("ship", "3.0.0", &e[12]), e[12]},
    };
    // Matched to cases by index. A new row needs its message at the same position here, since the
    // loop below runs to the length of cases.
    const char* expected[] = {
        "feature-style packages must be enabled per feature",
        "package is not installed",
        "package version is not installed",
        "invalid option value",
        "unknown package option",
        "feature-style package options must name a feature",
        "unknown feature option",
        "invalid feature option value",
        "unknown feature resource",
        "resource path is empty",
        "unknown package feature",
        "cannot remove a bundled package; it ships with the game",
        "package version is not installed",
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        EXPECT_FALSE(cases[i].ok) << cases[i].what;
        EXPECT_EQ(cases[i].error, expected[i]) << cases[i].what;
    }
    // The legacy package takes the calls that fs refused above: its value and enabled flag sit on
    // the selection itself, not under a feature. A null error pointer is accepted.
    EXPECT_TRUE(manager.set_option("old", "flag", "true", nullptr));
    EXPECT_EQ(manager.selections["old"].values["flag"], "true");
    EXPECT_TRUE(manager.set_enabled("old", true, nullptr));
    EXPECT_TRUE(manager.selections["old"].enabled);
}

TEST_F(ManageTest, RequirementsPullInAndSwitchOff)
{
    // Switching y on switches x on with the value y needs.
    ASSERT_TRUE(manager.set_feature_enabled("fs", "y", true, nullptr));
    EXPECT_EQ(feature_state("fs", "y"), "on!");
    EXPECT_EQ(feature_state("fs", "x"), "on!");
    // The default of o is 1, so reading 2 shows that the constraint's value was written. x also
    // counts as an explicit choice, though only y was asked for.
    EXPECT_EQ(manager.feature_option_value("fs", "x", "o"), "2");
    // A value y no longer gets switches y off, and the change stands.
    ASSERT_TRUE(manager.set_feature_option("fs", "x", "o", "3", nullptr));
    EXPECT_EQ(feature_state("fs", "y"), "off!");
    EXPECT_EQ(feature_state("fs", "x"), "on!");

    ASSERT_TRUE(manager.set_feature_option("fs", "x", "o", "2", nullptr));
    ASSERT_TRUE(manager.set_feature_enabled("fs", "y", true, nullptr));
    // Switching x off takes y with it.
    ASSERT_TRUE(manager.set_feature_enabled("fs", "x", false, nullptr));
    EXPECT_EQ(feature_state("fs", "x"), "off!");
    EXPECT_EQ(feature_state("fs", "y"), "off!");
}

TEST_F(ManageTest, AFailingConstraintKeepsTheOldSelection)
{
    // lo leaves its default 2 for 4 first, so that falling back to the default could be told from
    // keeping the old value. 4 passes because hi is 5. 6 lies within 0 to 9, so the ordered pair
    // alone refuses it.
    ASSERT_TRUE(manager.set_feature_option("fs", "f", "lo", "4", nullptr));
    // Must be a copy: a reference into selections would follow any change, and the comparison
    // below would hold whatever happened.
    const QuorvalinV4::ModSelection before = manager.selections["fs"];
    std::string error;
    EXPECT_FALSE(manager.set_feature_option("fs", "f", "lo", "6", &error));
    EXPECT_EQ(error, "fs/f: Low must be less than or equal to High");
    EXPECT_EQ(manager.selections["fs"], before);
    EXPECT_EQ(manager.feature_option_value("fs", "f", "lo"), "4");
}

TEST_F(ManageTest, ResourcePathsMustBeOfTheirKind)
{
    // One file and one directory serve both resources: what art accepts rom refuses, and the other
    // way round. A path that does not exist gets the same message as one of the wrong kind.
    const fs::path file = put("art.png", "png");
    std::string error;
    EXPECT_FALSE(manager.set_feature_resource_path("fs", "f", "art", file, &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(manager.set_feature_resource_path("fs", "f", "art", dir.path() / "missing", &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    ASSERT_TRUE(manager.set_feature_resource_path("fs", "f", "art", dir.path(), &error)) << error;
    EXPECT_EQ(manager.feature_resource_path("fs", "f", "art"), dir.path());

    // Any other format wants a regular file.
    EXPECT_FALSE(manager.set_feature_resource_path("fs", "f", "rom", dir.path(), &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    EXPECT_FALSE(manager.set_feature_resource_path("fs", "f", "rom", dir.path() / "missing", &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    ASSERT_TRUE(manager.set_feature_resource_path("fs", "f", "rom", file, &error)) << error;
    EXPECT_EQ(manager.feature_resource_path("fs", "f", "rom"), file);

    // state.toml holds UTF-8 only: a path that is not would make the next
    // load refuse the whole file, every other choice with it.
    const fs::path latin1 = put("art\xe9.png", "png");
    // Byte 0xE9 opens a three-byte UTF-8 sequence, and the dot after it cannot continue one. The
    // path names a file that was just written, so the kind of path is not what gets it refused.
    EXPECT_FALSE(manager.set_feature_resource_path("fs", "f", "rom", latin1, &error));
    EXPECT_EQ(error, "resource path is not valid UTF-8");
    EXPECT_EQ(manager.feature_resource_path("fs", "f", "rom"), file);
    ASSERT_TRUE(manager.save_state(&error)) << error;
    ASSERT_TRUE(manager.load_state(&error)) << error;
    EXPECT_EQ(manager.feature_resource_path("fs", "f", "rom"), file);
}

TEST_F(ManageTest, RemovingVersions)
{
    std::string error;
    // fs is active from the start, because f is on by default.
    EXPECT_FALSE(manager.remove_version("fs", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    ASSERT_TRUE(manager.set_feature_enabled("fs", "f", false, nullptr));
    // fs is off now, but user is on and requires fs at any version, installed or not.
    EXPECT_FALSE(manager.remove_version("fs", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    // The dependency is looked at before the catalog: 9.9.9 is not installed, yet the answer names
    // user. For ship 3.0.0 in the first test, the answer was that the version is not installed.
    EXPECT_FALSE(manager.remove_version("fs", "9.9.9", &error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    // The selected version of an active package stays.
    EXPECT_FALSE(manager.remove_version("user", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");

    ASSERT_TRUE(manager.set_feature_enabled("user", "main", false, nullptr));
    ASSERT_TRUE(manager.remove_version("fs", "1.0.0", &error)) << error;
    // Removing the last version takes the id out of the catalog as well, so no entry without
    // versions stays behind.
    EXPECT_FALSE(manager.catalog.count("fs"));
    EXPECT_FALSE(fs::exists(root() / "installed" / "fs" / "1.0.0"));
    // The installed copy of ship goes, though ship is on: it runs from the
    // bundled copy. The bundled one stays.
    ASSERT_TRUE(manager.select_version("ship", "1.0.0", nullptr));
    ASSERT_TRUE(manager.set_enabled("ship", true, nullptr));
    ASSERT_TRUE(manager.remove_version("ship", "2.0.0", &error)) << error;
    EXPECT_EQ(manager.catalog["ship"].size(), 1u);
    EXPECT_TRUE(fs::exists(root() / "bundled" / "ship" / "1.0.0" / "manifest.toml"));
}

} // namespace
