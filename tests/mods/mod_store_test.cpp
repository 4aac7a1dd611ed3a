// The package store: what a scan catalogues from bundled/ and installed/ and
// which warnings it gives, the developer-channel strip, and the move of the
// legacy packages/ tree into installed/.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "tests/mods/store_fixture.h"

using namespace QuorvalinV4;
namespace fs = std::filesystem;

namespace {

// Builds real folder trees in a scratch mods folder, has the package manager scan them and
// compares the resulting catalog and warnings as text. The table cases go through ScanTest::run,
// which gives each one a new manager; the StoreTest tests keep the fixture's manager, because some
// check what passes from one scan to the next. The files have to be in place before scan is
// called, as that is when they are read. The legacy tests also call nothing but scan, since the
// move out of packages/ happens inside it. ModStrip alone works on package records made in memory.
struct ScanCase {
    const char* what;
    std::function<void(StoreTest&)> setup;
    bool ok;
    std::string catalog;
    // Each warning in order; "{root}" stands for the mods folder, and a
    // trailing '*' asks only for that beginning.
    std::vector<std::string> warnings;
};

} // namespace

class ScanTest : public StoreTest {
public:
    // Checks the scan's result and error first, then the catalog, then the warnings by position,
    // so a case fixes the order of its warnings as well as their text.
    void run(const ScanCase& c)
    {
        // Replaced before setup runs, so that no catalog, selection or warning of the previous
        // case can pass for a result of this one.
        manager = ModPackageManager(root());
        c.setup(*this);
        std::string error;
        EXPECT_EQ(manager.scan(&error), c.ok) << c.what << ": " << error;
        if (!c.ok) {
            // rfind with position 0 can match only at the start, which makes this a starts-with
            // test; the rest of the error text is left open.
            EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << c.what << ": " << error;
        }
        EXPECT_EQ(catalog_text(), c.catalog) << c.what;
        // Ends the case on a mismatch, because the loop below uses the positions of c.warnings to
        // index manager.warnings.
        ASSERT_EQ(manager.warnings.size(), c.warnings.size()) << c.what;
        for (std::size_t i = 0; i < c.warnings.size(); i++) {
            std::string want = c.warnings[i];
            // An expected warning has to contain {root}: without it find returns npos and replace
            // throws std::out_of_range. The 6 is the length of the marker, and just the first one
            // is replaced.
            want.replace(want.find("{root}"), 6, root().string());
            const std::string& got = manager.warnings[i];
            // The star is cut off and the rest has to open the warning, so an expected text ending
            // in "manifest.toml: *" accepts whatever message follows the colon and space.
            if (want.back() == '*') {
                EXPECT_EQ(got.rfind(want.substr(0, want.size() - 1), 0), 0u) << c.what << ": " << got;
            } else {
                EXPECT_EQ(got, want) << c.what;
            }
        }
        // The cases share one folder, so a tree left here would turn up in the next case's
        // catalog.
        fs::remove_all(root());
    }
};

TEST_F(ScanTest, CatalogAndWarnings)
{
    // catalog_text writes id@version:tree for a catalogued version. An installed version gets +b
    // when the same id has a bundled version, whatever its number: bundled foo 1.0.0 marks
    // installed foo 2.0.0, while bundled bar leaves installed foo unmarked.
    const std::vector<ScanCase> cases = {
        {"no mods folder", [](StoreTest&) {}, true, "", {}},
        {"bundled a plain file: the installed tree is not read",
         [](StoreTest& t) {
             t.put("bundled", "not a folder");
             t.put_package("installed", "foo", "1.0.0");
         },
         false, "", {}},
        {"one version in both trees: the installed copy replaces the bundled one",
         [](StoreTest& t) {
             t.put_package("bundled", "foo", "1.0.0");
             t.put_package("installed", "foo", "1.0.0");
         },
         true, "foo@1.0.0:installed+b", {}},
        {"bundled 1.0.0 beside installed 2.0.0",
         [](StoreTest& t) {
             t.put_package("bundled", "foo", "1.0.0");
             t.put_package("installed", "foo", "2.0.0");
         },
         true, "foo@1.0.0:bundled foo@2.0.0:installed+b", {}},
        {"installed 1.0.0 replaces bundled 1.0.0 before installed 2.0.0 is read",
         [](StoreTest& t) {
             // Installed 1.0.0 takes the only bundled entry of foo out of the catalog before 2.0.0
             // is read. 2.0.0 must still get its +b, so the mark cannot be worked out from the
             // entries that are left.
             t.put_package("bundled", "foo", "1.0.0");
             t.put_package("installed", "foo", "1.0.0");
             t.put_package("installed", "foo", "2.0.0");
         },
         true, "foo@1.0.0:installed+b foo@2.0.0:installed+b", {}},
        {"installed 2.0.0 replaces bundled 2.0.0 after installed 1.0.0 was read",
         [](StoreTest& t) {
             // The reverse order: installed 1.0.0 is read while bundled 2.0.0 is still catalogued,
             // and has to keep its +b after that entry is replaced.
             t.put_package("bundled", "foo", "2.0.0");
             t.put_package("installed", "foo", "1.0.0");
             t.put_package("installed", "foo", "2.0.0");
         },
         true, "foo@1.0.0:installed+b foo@2.0.0:installed+b", {}},
        {"another id's bundled version does not count",
         [](StoreTest& t) {
             t.put_package("bundled", "bar", "1.0.0");
             t.put_package("installed", "foo", "1.0.0");
         },
         true, "bar@1.0.0:bundled foo@1.0.0:installed", {}},
        {"folder Foo for id foo, folder 1.0 for version 1.0.0",
         [](StoreTest& t) {
             // The fourth argument is the id written into the manifest when it differs from the
             // folder name. Folder and manifest are compared as exact text, so neither another
             // letter case nor the shorter 1.0 counts as a match.
             t.put_package("installed", "Foo", "1.0.0", "foo");
             t.put("installed/foo/1.0/manifest.toml", package_toml("foo", "1.0.0"));
         },
         true, "",
         {"{root}/installed/Foo/1.0.0/manifest.toml: package path does not match manifest id/version",
          "{root}/installed/foo/1.0/manifest.toml: package path does not match manifest id/version"}},
        {"a syntax error warns with the reader's message; the rest is catalogued",
         [](StoreTest& t) {
             // A key without a value is not valid TOML. An unreadable manifest costs only its own
             // package, and scan still returns true.
             t.put("installed/bad/1.0.0/manifest.toml", "format_version = \n");
             t.put_package("installed", "good", "1.0.0");
         },
         true, "good@1.0.0:installed", {"{root}/installed/bad/1.0.0/manifest.toml: *"}},
        {"warnings: bundled first, each tree in name order",
         [](StoreTest& t) {
             // Created in the reverse of the expected order, so that the order of creation cannot
             // produce the expected list.
             t.put_package("installed", "zeta", "1.0.0", "other");
             t.put("installed/alpha/1.0.0/manifest.toml", "id = ");
             t.put_package("bundled", "mid", "1.0.0", "other");
         },
         true, "",
         {"{root}/bundled/mid/1.0.0/manifest.toml: package path does not match manifest id/version",
          "{root}/installed/alpha/1.0.0/manifest.toml: *",
          "{root}/installed/zeta/1.0.0/manifest.toml: package path does not match manifest id/version"}},
        {"a stray file and a version folder without a manifest",
         [](StoreTest& t) {
             t.put("installed/readme.txt", "hello");
             t.put("installed/foo/notes.txt", "hello");
             fs::create_directories(t.root() / "installed/foo/1.0.0");
         },
         true, "", {}},
        {"versions in byte order: 1.10.0 before 1.9.0",
         [](StoreTest& t) {
             // The third character decides, and '1' sorts before '9'. Catalog order is therefore
             // not version order, and the last entry of an id need not be its newest version:
             // compare_semver ranks 1.10.0 higher.
             t.put_package("installed", "foo", "1.9.0");
             t.put_package("installed", "foo", "1.10.0");
         },
         true, "foo@1.10.0:installed foo@1.9.0:installed", {}},
    };
    for (const ScanCase& c : cases)
        run(c);
}

TEST_F(StoreTest, ScanTwiceAndNewRoot)
{
    put_package("installed", "foo", "1.0.0");
    put_package("installed", "Foo", "1.0.0", "foo");
    ASSERT_TRUE(manager.scan(nullptr));
    // Gives selections an entry, so that the check after set_root has something to find if the old
    // choices are kept.
    manager.selections["foo"].enabled = true;
    ASSERT_TRUE(manager.scan(nullptr));
    EXPECT_EQ(catalog_text(), "foo@1.0.0:installed");
    // The one warning is for folder Foo. Two scans have run, so a list that was appended to
    // instead of restarted would hold two.
    ASSERT_EQ(manager.warnings.size(), 1u);
    EXPECT_EQ(manager.catalog["foo"]["1.0.0"].root_dir, root() / "installed/foo/1.0.0");

    // A new root drops the catalog and selections at once but keeps the last warnings until the
    // next scan. The new folder is not created here, and scanning it still succeeds, as in the
    // table's first case.
    manager.set_root(dir.path() / "elsewhere");
    EXPECT_TRUE(manager.catalog.empty());
    EXPECT_TRUE(manager.selections.empty());
    EXPECT_EQ(manager.warnings.size(), 1u);
    EXPECT_EQ(manager.installed_root(), dir.path() / "elsewhere/installed");
    ASSERT_TRUE(manager.scan(nullptr));
    EXPECT_TRUE(manager.warnings.empty());
}

TEST_F(StoreTest, DeveloperFeaturesStrippedWhenUnavailable)
{
    const std::string dev = "channel = \"developer\"\n";
    const auto option = [](const std::string& feature, const std::string& id) {
        return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"boolean\"\n";
    };
    // devonly has nothing but a developer feature, while mixed also has main. With the channel
    // off, devonly loses its last feature and leaves the catalog without a warning; mixed stays,
    // minus tools and the option and plugin that tools owns.
    put_package("installed", "devonly", "1.0.0", "", feature_toml("tools", dev) + option("tools", "t"));
    put_package("installed", "mixed", "1.0.0", "",
                feature_toml("tools", dev) + feature_toml("main") + option("tools", "t") + option("main", "m") +
                    "[[plugin]]\nfeature = \"tools\"\nid = \"psx.pgxp\"\n[[plugin]]\nfeature = \"main\"\nid = "
                    "\"psx.bezel\"\n");
    manager.developer_features = false;
    ASSERT_TRUE(manager.scan(nullptr));
    EXPECT_EQ(catalog_text(), "mixed@1.0.0:installed");
    EXPECT_TRUE(manager.warnings.empty());
    // Refers into the catalog, so it is used only before the next scan fills the catalog again.
    const ModPackage& mixed = manager.catalog["mixed"]["1.0.0"];
    ASSERT_EQ(mixed.features.size(), 1u);
    EXPECT_EQ(mixed.features[0].id, "main");
    ASSERT_EQ(mixed.options.size(), 1u);
    EXPECT_EQ(mixed.options[0].id, "m");
    ASSERT_EQ(mixed.plugins.size(), 1u);
    EXPECT_EQ(mixed.plugins[0].id, "psx.bezel");

    // Stripping changes the records in the catalog and not the manifests on disk, so a scan with
    // the flag on brings devonly back.
    manager.developer_features = true;
    ASSERT_TRUE(manager.scan(nullptr));
    EXPECT_EQ(catalog_text(), "devonly@1.0.0:installed mixed@1.0.0:installed");
}

TEST(ModStrip, EveryItemOfADeveloperFeatureGoes)
{
    const auto feature = [](const char* id, ModChannel channel = ModChannel::stable) {
        ModFeature f;
        f.id = id;
        f.channel = channel;
        return f;
    };
    // Items of each kind, one per owning feature in this order.
    const auto owned = [](auto item, std::initializer_list<const char*> features) {
        std::vector<decltype(item)> items;
        for (const char* f : features) {
            // item is the lambda's own copy and is reused: only its owner changes before push_back
            // stores another copy.
            item.feature = f;
            items.push_back(item);
        }
        return items;
    };
    ModPackage p;
    // The developer feature stands between two stable ones, so the later check for "ab" also shows
    // that removal keeps the order of the rest.
    p.features = {feature("a"), feature("dev", ModChannel::developer), feature("b")};
    p.options = owned(ModOption{}, {"dev", "a", "b"});
    p.constraints = owned(ModConstraint{}, {"dev", "b"});
    p.constraints[1].requires_feature = "dev";
    p.patches = owned(ModPatch{}, {"a", "dev"});
    p.overlays = owned(ModOverlay{}, {"dev", "b"});
    p.plugins = owned(ModPlugin{}, {"dev"});
    p.resources = owned(ModResource{}, {"b", "dev"});
    p.dependencies.resize(1);
    // The dependency's id is spelled like the dropped feature's and must stay all the same:
    // dependencies and derived_discs are not filtered by feature.
    p.dependencies[0].id = "dev";
    p.derived_discs.resize(1);
    ASSERT_TRUE(ModPackageManager::strip_developer_features(p));
    // Joins the owners in order, so one comparison checks count, order and ownership. Options
    // owned by dev, a and b come out as "a,b," once dev is gone.
    const auto features_of = [](const auto& items) {
        std::string out;
        for (const auto& item : items)
            out += item.feature + ",";
        return out;
    };
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_EQ(p.features[0].id + p.features[1].id, "ab");
    EXPECT_EQ(features_of(p.options), "a,b,");
    // A constraint of a kept feature stays even when it names the dropped one.
    EXPECT_EQ(features_of(p.constraints), "b,");
    EXPECT_EQ(features_of(p.patches), "a,");
    EXPECT_EQ(features_of(p.overlays), "b,");
    EXPECT_EQ(features_of(p.plugins), "");
    EXPECT_EQ(features_of(p.resources), "b,");
    EXPECT_EQ(p.dependencies.size(), 1u);
    EXPECT_EQ(p.derived_discs.size(), 1u);

    // The result is false when no feature is left. The features are removed even then, so the
    // caller is left with an emptied record and not the original one.
    ModPackage only;
    only.features = {feature("dev", ModChannel::developer)};
    EXPECT_FALSE(ModPackageManager::strip_developer_features(only));
    EXPECT_TRUE(only.features.empty());
}

TEST_F(StoreTest, LegacyTreeMovesIntoInstalled)
{
    // foo 1.0.0 is in both trees: the installed data wins and the legacy copy is discarded. foo
    // 2.0.0 has no counterpart and moves.
    put("packages/foo/1.0.0/data.bin", "legacy foo 1");
    put("installed/foo/1.0.0/data.bin", "installed foo 1");
    put("packages/foo/2.0.0/data.bin", "legacy foo 2");
    // A bundled copy of the same version also counts as present, so the legacy bar is dropped and
    // nothing appears under installed/bar.
    put("packages/bar/1.0.0/data.bin", "legacy bar");
    put("bundled/bar/1.0.0/data.bin", "bundled bar");
    put("packages/loose.txt", "x");
    ASSERT_TRUE(manager.scan(nullptr));
    // None of these versions has a manifest.toml, so the move goes by the folders alone and a
    // missing manifest is no reason to warn.
    EXPECT_TRUE(manager.warnings.empty());
    EXPECT_EQ(files_text(), "bundled/bar/1.0.0/data.bin=bundled bar installed/foo/1.0.0/data.bin=installed foo 1 "
                            "installed/foo/2.0.0/data.bin=legacy foo 2");
    EXPECT_FALSE(fs::exists(root() / "packages"));
}

TEST_F(StoreTest, LegacyVersionThatCannotMoveStaysWithAWarning)
{
    put("packages/foo/1.0.0/data.bin", "legacy foo");
    put("packages/bar/1.0.0/data.bin", "legacy bar");
    // With a plain file at installed/foo there is nowhere to put foo/1.0.0. The failure concerns
    // that version only: bar still moves, scan still returns true, and the warning counts one
    // version.
    put("installed/foo", "a file where the id folder belongs");
    ASSERT_TRUE(manager.scan(nullptr));
    ASSERT_EQ(manager.warnings.size(), 1u);
    EXPECT_EQ(manager.warnings[0], (root() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                       (root() / "installed").string() + "; the old catalog was left in place");
    EXPECT_EQ(files_text(), "installed/bar/1.0.0/data.bin=legacy bar installed/foo=a file where the id folder belongs "
                            "packages/foo/1.0.0/data.bin=legacy foo");
}

// installed/<id> on another file system makes the rename fail, so the version is copied.
TEST_F(StoreTest, LegacyVersionCopiedAcrossFileSystems)
{
    const ScratchDir shm("/dev/shm");
    struct stat here, there;
    // Equal st_dev values mean a single file system, where the rename would succeed and the copy
    // would never be tried, so the test is skipped.
    if (shm.path().empty() || stat(dir.path().c_str(), &here) != 0 || stat(shm.path().c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    fs::create_directories(shm.path() / "foo");
    fs::create_directories(shm.path() / "bar");
    put("packages/foo/1.0.0/sub/data.bin", "legacy foo");
    put("packages/bar/1.0.0/data.bin", "legacy bar");
    // A named pipe is neither a regular file nor a folder, and the copy fails on it. That makes
    // bar the one version in the warning, while foo with its nested folder is copied whole.
    ASSERT_EQ(mkfifo((root() / "packages/bar/1.0.0/pipe").c_str(), 0600), 0);
    fs::create_directories(root() / "installed");
    fs::create_directory_symlink(shm.path() / "foo", root() / "installed/foo");
    fs::create_directory_symlink(shm.path() / "bar", root() / "installed/bar");

    ASSERT_TRUE(manager.scan(nullptr));
    ASSERT_EQ(manager.warnings.size(), 1u);
    EXPECT_NE(manager.warnings[0].find("could not migrate 1 package version(s)"), std::string::npos);
    EXPECT_EQ(read_file(shm.path() / "foo/1.0.0/sub/data.bin"), "legacy foo");
    // After a complete copy the legacy version is removed, so the outcome is the same as that of a
    // rename.
    EXPECT_FALSE(fs::exists(root() / "packages/foo/1.0.0"));
    // The copy stopped at the pipe: no partial copy is left to pass for an
    // installed version, so the next scan keeps the legacy copy too.
    EXPECT_FALSE(fs::exists(shm.path() / "bar/1.0.0"));
    ASSERT_TRUE(manager.scan(nullptr));
    EXPECT_EQ(read_file(root() / "packages/bar/1.0.0/data.bin"), "legacy bar");
}
