// Manifest header, targets, dependencies and conflicts; features, options,
// resources, constraints and conditions. Each case is a small manifest and
// the exact message its first fault must give.

#include <gtest/gtest.h>

#include "tests/mods/manifest_fixture.h"

using namespace QuorvalinV4;

namespace {

// Names no feature on purpose. A manifest without feature tables accepts this option, while one
// that declares a feature refuses it for the missing key, so the same text serves both cases.
const std::string kHeaderOptions = "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n";

// The label is built from the id, so an option "near" shows up in constraint messages as "near
// label". The rest parameter must bring the type line and end in a newline. It comes last because
// TOML gives keys to the latest table: once rest opens an [[option.choice]], a key added after it
// belongs to that choice and not to the option.
std::string feature_option(const std::string& feature, const std::string& id, const std::string& rest)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + " label\"\n" + rest;
}

// The feature is fixed to "main", so the manifest must declare that feature before this text is of
// use. The bounds text holds whole lines for min, max, step and default; step may be left out.
std::string integer_option(const std::string& id, const std::string& bounds)
{
    return feature_option("main", id, "type = \"integer\"\n" + bounds);
}

} // namespace

// A manifest with no feature table still ends up with one feature, marked implicit_legacy, which
// takes the author "Ann" from the package header. Later tests rely on it: a resource that names no
// feature is stored under "legacy".
TEST_F(ManifestTest, SmallestManifestGetsTheLegacyFeature)
{
    // An empty string from read means the manifest was accepted. This is an ASSERT because the
    // checks below inspect the package that the read filled.
    ASSERT_EQ(read(manifest_head("1", "demo", "author = \"Ann\"\n") + kTarget), "");
    EXPECT_EQ(package.format_version, 1);
    EXPECT_EQ(package.id, "demo");
    EXPECT_EQ(package.resolver, "declarative");
    EXPECT_EQ(package.save_compatibility, "shared");
    EXPECT_EQ(package.channel, ModChannel::stable);
    EXPECT_EQ(package.root_dir, dir.path() / "pkg");
    // The size checks before an index are ASSERTs as well, since going on after a failure would
    // index past the end of the vector.
    ASSERT_EQ(package.targets.size(), 1u);
    EXPECT_EQ(package.targets[0].game_id, "SLUS-00001");
    EXPECT_EQ(package.targets[0].disc_sha256, "");
    ASSERT_EQ(package.features.size(), 1u);
    const ModFeature& legacy = package.features[0];
    EXPECT_EQ(legacy.id, "legacy");
    EXPECT_TRUE(legacy.implicit_legacy);
    EXPECT_FALSE(legacy.default_enabled);
    EXPECT_EQ(legacy.name, "Demo");
    EXPECT_EQ(legacy.author, "Ann");
    EXPECT_EQ(legacy.group, "General");
    // Apart from the legacy feature nothing is made up: a list whose table is absent from the
    // manifest stays empty.
    EXPECT_TRUE(package.options.empty() && package.patches.empty() && package.overlays.empty() &&
                package.plugins.empty() && package.resources.empty() && package.constraints.empty() &&
                package.derived_discs.empty() && package.dependencies.empty() && package.conflicts.empty());
}

// Two cases hold two faults each to pin the order: a bad channel is reported before a bad id, and
// a bad format before a bad id. The large formats guard against narrowing before the range check:
// cut to 32 bits, 4294967297 would become 1 and -4294967290 would become 6, both supported. The id
// limit is tried from both sides: "a.b_c-9" has 7 characters and 89 more make 96, which passes,
// while 97 fails.
TEST_F(ManifestTest, HeaderMessagesInReadingOrder)
{
    // A valid link, so adding it twice can fail just on the repeated name and not on the URL.
    const std::string link = "[[author_link]]\nname = \"Site\"\nurl = \"https://a.example\"\n";
    expect_cases({
        {"bad id and bad channel: the channel is checked while reading",
         manifest_head("6", "Bad", "channel = \"beta\"\n") + kTarget,
         "channel must be stable, experimental or developer"},
        {"format before id", manifest_head("0", "Bad") + kTarget, "unsupported format_version"},
        {"format 7", manifest_head("7") + kTarget, "unsupported format_version"},
        {"format 2^32 + 1 is not 1", manifest_head("4294967297") + kTarget, "unsupported format_version"},
        {"format -4294967290 is not 6", manifest_head("-4294967290") + kTarget, "unsupported format_version"},
        {"upper case", manifest_head("6", "Demo") + kTarget, "invalid package id"},
        {"leading dot", manifest_head("6", ".demo") + kTarget, "invalid package id"},
        {"trailing dot", manifest_head("6", "demo.") + kTarget, "invalid package id"},
        {"97 characters", manifest_head("6", std::string(97, 'd')) + kTarget, "invalid package id"},
        {"96 characters, every allowed byte", manifest_head("6", "a.b_c-9" + std::string(89, 'z')) + kTarget, ""},
        {"duplicate link", manifest_head() + kTarget + link + link, "empty or duplicate author link name"},
        {"empty link name", manifest_head() + "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n" + kTarget,
         "empty or duplicate author link name"},
        {"link scheme", manifest_head() + "[[author_link]]\nname = \"A\"\nurl = \"ftp://a\"\n" + kTarget,
         "author link URL must use http or https"},
        {"source scheme", manifest_head("6", "demo", "source_url = \"git://x\"\n") + kTarget,
         "source URL must use http or https"},
        {"resolver", manifest_head("6", "demo", "resolver = \"custom\"\n") + kTarget,
         "resolver must be declarative or builtin:<id>"},
        {"builtin with no id passes", manifest_head("6", "demo", "resolver = \"builtin:\"\n") + kTarget, ""},
        {"save compatibility", manifest_head("6", "demo", "save_compatibility = \"none\"\n") + kTarget,
         "save_compatibility must be shared or isolated"},
        {"empty name", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n" + kTarget,
         "package name is empty"},
        {"no target", manifest_head(), "package has no [[target]] entries"},
        {"empty game id", manifest_head() + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {"dependency id", manifest_head() + kTarget + "[[dependency]]\nid = \"Base\"\n", "invalid dependency id"},
        {"conflict id", manifest_head("6", "demo", "conflicts = [\"ok\", \"Bad\"]\n") + kTarget,
         "invalid conflict id"},
    });
    // Versions are tried with headers written out in full, as the version is what varies here.
    // "1.0" is refused because it has two numbers where a semantic version has three.
    EXPECT_EQ(read("format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"D\"\n" + kTarget),
              "invalid semantic version");
    // A trailing hyphen with no pre-release text after it is accepted by the reader, so a stricter
    // version check would change which manifests load.
    EXPECT_EQ(read("format_version = 1\nid = \"demo\"\nversion = \"1.0.0-\"\nname = \"D\"\n" + kTarget), "");
}

TEST_F(ManifestTest, HeaderValuesAsRead)
{
    ASSERT_EQ(read(manifest_head("6", "demo", "source_url = \"https://example.org\"\nchannel = \"experimental\"\n") +
                   kTarget + "[[dependency]]\nid = \"base\"\n[[author_link]]\nname = \"A\"\nurl = \"http://\"\n"),
              "");
    // With a source_url and no source_name the reader fills in this label. The empty-URL reads
    // further down show that the label depends on a non-empty URL.
    EXPECT_EQ(package.source_name, "Project page");
    EXPECT_EQ(package.channel, ModChannel::experimental);
    // The feature here is the implied one, and it takes its channel from the package header.
    EXPECT_EQ(package.features[0].channel, ModChannel::experimental);
    ASSERT_EQ(package.dependencies.size(), 1u);
    // A dependency that gives no version is stored with "*".
    EXPECT_EQ(package.dependencies[0].version, "*");
    ASSERT_EQ(package.author_links.size(), 1u);
    // The bare scheme is enough to pass, because the link check does not ask for a host after it.
    EXPECT_EQ(package.author_links[0].url, "http://");

    // An empty link is accepted and leaves the name as written.
    ASSERT_EQ(read(manifest_head("6", "demo", "source_name = \"Home\"\nsource_url = \"\"\n") + kTarget), "");
    EXPECT_EQ(package.source_name, "Home");
    ASSERT_EQ(read(manifest_head("6", "demo", "source_url = \"\"\n") + kTarget), "");
    // No URL means no default label, so the name stays empty instead of becoming "Project page".
    EXPECT_EQ(package.source_name, "");

    // What was read before the fault stays in the record.
    EXPECT_EQ(read(manifest_head("6", "demo", "save_compatibility = \"x\"\n") + kTarget),
              "save_compatibility must be shared or isolated");
    EXPECT_EQ(package.id, "demo");
    // The text did contain a target, but the fault in save_compatibility ended the read before
    // targets were stored. The read before this one had succeeded with a target, so the empty list
    // also shows that old entries are dropped and not mixed with the new ones.
    EXPECT_TRUE(package.targets.empty());
}

TEST_F(ManifestTest, LibraryMessagesForFileAndTypes)
{
    // Missing and mistyped required keys, and syntax errors, keep the TOML library's words.
    const std::string missing = read("id = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" + kTarget);
    // Library messages are searched for fragments instead of compared whole, so that the wording
    // around the key and the error kind can differ without failing the test.
    EXPECT_NE(missing.find("format_version"), std::string::npos) << missing;
    EXPECT_NE(missing.find("not found"), std::string::npos) << missing;
    const std::string mistyped = read("format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = 5\n" + kTarget);
    EXPECT_NE(mistyped.find("bad_cast"), std::string::npos) << mistyped;
    // The author may be left out, yet a value of the wrong type is still an error. Compare the
    // lenient keys, such as hidden on a feature, where a wrong type falls back to the default.
    EXPECT_NE(read(manifest_head("6", "demo", "author = 3\n") + kTarget).find("bad_cast"), std::string::npos);

    // A failure before the document parsed leaves the record alone.
    package.id = "kept";
    // The doubled equals sign is a syntax error, so nothing may touch the package. A fault found
    // after parsing behaves differently: by then the record has been refilled as far as the reader
    // got.
    EXPECT_NE(read("format_version = = 1\n"), "");
    EXPECT_EQ(package.id, "kept");

    std::string error;
    // The reader is called directly here, because the case needs a path where no file exists. The
    // path appears twice in the expected text, once as a prefix and once inside the message
    // itself.
    const std::filesystem::path missing_file = dir.path() / "none/manifest.toml";
    EXPECT_FALSE(ModPackageManager::read_manifest(missing_file, package, &error));
    EXPECT_EQ(error, missing_file.string() + ": cannot read " + missing_file.string());
    // The error pointer is optional: with null the call still reports failure through its result.
    EXPECT_FALSE(ModPackageManager::read_manifest(missing_file, package, nullptr));

    // Broken UTF-8 is refused before the parser sees it: this key made toml11 read past its buffer.
    EXPECT_EQ(read("'\xefrrst_? 0'2"), "manifest is not valid UTF-8");
    // Byte C3 opens a two-byte sequence, and the newline after it is no continuation byte. It sits
    // in a TOML comment, which shows that the encoding check covers the whole text and not just
    // keys and values.
    EXPECT_EQ(read(manifest_head("6", "demo", "# caf\xc3\n") + kTarget), "manifest is not valid UTF-8");

    // Too deep a nesting is refused before the parser recurses.
    EXPECT_NE(read(manifest_head() + "x = " + std::string(100000, '[') + "\n"), "");
}

// Integer defaults must lie on the grid that starts at min. For 0 to 10 in steps of 3 that is 0,
// 3, 6 and 9, so 10 is refused although it is within bounds. A step written 3.0 counts as absent
// and becomes 1, which lets 10 pass. In the full-range case max minus min is 2^64 - 1, which is
// divisible by 3 but does not fit a signed 64-bit integer, so the distance must be worked out
// without signed overflow.
TEST_F(ManifestTest, FeaturesAndOptions)
{
    // Ends inside the feature table, so a plain key added straight after it, such as channel,
    // belongs to that feature. Option ids need to be unique within one feature only. The
    // disabled_by target may be declared later, so it has to be resolved once the options are all
    // known.
    const std::string fs = manifest_head() + kTarget + kFeature;
    expect_cases({
        {"legacy option without feature", manifest_head() + kTarget + kHeaderOptions, ""},
        {"empty feature array", manifest_head("6", "demo", "feature = []\n") + kTarget,
         "package has no [[feature]] entries"},
        {"duplicate feature", fs + kFeature, "invalid or duplicate feature id"},
        {"feature id", fs + "[[feature]]\nid = \"B\"\nname = \"B\"\n", "invalid or duplicate feature id"},
        {"feature name", fs + "[[feature]]\nid = \"b\"\nname = \"\"\n", "feature name is empty"},
        {"feature channel in format 5", manifest_head("5") + kTarget + kFeature + "channel = \"stable\"\n",
         "per-feature channel requires format_version 6"},
        {"feature channel name", fs + "channel = \"nightly\"\n", "channel must be stable, experimental or developer"},
        {"option feature", fs + feature_option("other", "o", "type = \"boolean\"\n"),
         "option references unknown feature"},
        {"option id", fs + feature_option("main", "O", "type = \"boolean\"\n"), "invalid or duplicate option id"},
        {"same id in two features",
         fs + "[[feature]]\nid = \"b\"\nname = \"B\"\n" + feature_option("main", "o", "type = \"boolean\"\n") +
             feature_option("b", "o", "type = \"boolean\"\n"),
         ""},
        {"same id in one feature",
         fs + feature_option("main", "o", "type = \"boolean\"\n") + feature_option("main", "o", "type = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {"boolean default text", fs + feature_option("main", "o", "type = \"boolean\"\ndefault = \"yes\"\n"),
         "boolean default must be true or false"},
        {"choice default",
         fs + feature_option("main", "o", "type = \"choice\"\ndefault = \"c\"\n[[option.choice]]\nvalue = \"a\"\n"
                                          "label = \"A\"\n"),
         "choice default is not declared"},
        {"unknown type", fs + feature_option("main", "o", "type = \"float\"\n"), "unknown option type"},
        {"integer 0..10 step 3, default 9", fs + integer_option("n", "min = 0\nmax = 10\nstep = 3\ndefault = 9\n"), ""},
        {"integer default 10 off the grid", fs + integer_option("n", "min = 0\nmax = 10\nstep = 3\ndefault = 10\n"),
         "invalid integer bounds/default"},
        {"integer step 0", fs + integer_option("n", "min = 0\nmax = 10\nstep = 0\ndefault = 0\n"),
         "invalid integer bounds/default"},
        {"integer max below min", fs + integer_option("n", "min = 5\nmax = 4\ndefault = 5\n"),
         "invalid integer bounds/default"},
        {"integer step as a float is 1", fs + integer_option("n", "min = 0\nmax = 10\nstep = 3.0\ndefault = 10\n"),
         ""},
        {"full 64-bit range", fs + integer_option("n", "min = -9223372036854775808\nmax = 9223372036854775807\n"
                                                       "step = 3\ndefault = 9223372036854775807\n"),
         ""},
        {"disabled_by itself", fs + feature_option("main", "o", "type = \"boolean\"\ndisabled_by = \"o\"\n"),
         "option disabled_by references itself"},
        {"disabled_by an integer",
         fs + integer_option("n", "min = 0\nmax = 1\ndefault = 0\n") +
             feature_option("main", "o", "type = \"boolean\"\ndisabled_by = \"n\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a later boolean",
         fs + feature_option("main", "o", "type = \"boolean\"\ndisabled_by = \"p\"\n") +
             feature_option("main", "p", "type = \"boolean\"\n"),
         ""},
    });
    // In a feature-style manifest an option must name its feature; a feature table must have an id.
    const std::string missing = read(fs + kHeaderOptions);
    EXPECT_NE(missing.find("not found"), std::string::npos) << missing;
    const std::string no_id = read(manifest_head() + kTarget + "[[feature]]\n");
    // This table lacks a name too, so the quoted key in the expected text shows that id is asked
    // for first.
    EXPECT_NE(no_id.find("\"id\" not found"), std::string::npos) << no_id;
}

TEST_F(ManifestTest, OptionValuesAsStored)
{
    // The leading keys extend the feature table from kFeature and must come before the first
    // option. The options then follow in a fixed order, t, s, n, c, which the index checks below
    // depend on.
    ASSERT_EQ(read(manifest_head() + kTarget + kFeature + "channel = \"developer\"\ndefault_enabled = true\n" +
                   "hidden = \"yes\"\n" + feature_option("main", "t", "type = \"boolean\"\ndefault = true\n") +
                   feature_option("main", "s", "type = \"boolean\"\ndefault = \"true\"\n") +
                   integer_option("n", "min = -8\nmax = 8\nstep = 4\ndefault = +4\n") +
                   feature_option("main", "c", "type = \"choice\"\ndefault = \"b\"\n[[option.choice]]\nvalue = \"a\"\n"
                                               "label = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n")),
              "");
    ASSERT_EQ(package.features.size(), 1u);
    EXPECT_EQ(package.features[0].channel, ModChannel::developer);
    EXPECT_TRUE(package.features[0].default_enabled);
    EXPECT_FALSE(package.features[0].hidden); // lenient: another type is the default
    EXPECT_FALSE(package.features[0].implicit_legacy);
    ASSERT_EQ(package.options.size(), 4u);
    EXPECT_EQ(package.options[0].default_value, "false"); // a TOML boolean counts as absent
    EXPECT_EQ(package.options[1].default_value, "true");
    // A reference into the package's own vector, so another read must not happen before its last
    // use below.
    const ModOption& n = package.options[2];
    EXPECT_EQ(n.type, ModOptionType::integer);
    // The manifest writes the default as +4, but the stored text is the plain decimal form. That
    // matters because stored values are compared and validated as text.
    EXPECT_EQ(n.default_value, "4");
    EXPECT_EQ(n.min, -8);
    EXPECT_EQ(n.step, 4);
    EXPECT_EQ(package.options[3].choices.size(), 2u);
    EXPECT_EQ(package.options[3].default_value, "b");
    EXPECT_EQ(package.options[3].group, "General");

    // The grid is -8, -4, 0, 4, 8, and both ends count. The three refusals below differ in cause:
    // 2 is 10 above min and 10 is no multiple of 4, "+4" has the right value in a form that is not
    // accepted, and 12 is on the grid but above max.
    EXPECT_TRUE(valid_option_value(n, "-8"));
    EXPECT_TRUE(valid_option_value(n, "8"));
    EXPECT_FALSE(valid_option_value(n, "2"));
    EXPECT_FALSE(valid_option_value(n, "+4"));
    EXPECT_FALSE(valid_option_value(n, "12"));
    EXPECT_FALSE(valid_option_value(package.options[0], "TRUE"));
    EXPECT_FALSE(valid_option_value(package.options[3], "c"));
    // Comparing addresses shows that the lookup returns the element inside the package and not a
    // copy, so the pointer lives no longer than that element. An option id under the wrong feature
    // gives null.
    EXPECT_EQ(find_option(package, "main", "n"), &package.options[2]);
    EXPECT_EQ(find_option(package, "other", "n"), nullptr);
    EXPECT_EQ(find_feature(package, "main"), &package.features[0]);
}

TEST_F(ManifestTest, Resources)
{
    const std::string fs = manifest_head() + kTarget + kFeature;
    // Complete and valid as it stands, so the format 4 case can fail on the version alone. Format
    // is left out, which lets a case add its own line at the end.
    const std::string resource = "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n";
    expect_cases({
        {"format 4", manifest_head("4") + kTarget + kFeature + resource, "resources require format_version 5"},
        {"feature", fs + "[[resource]]\nfeature = \"x\"\nid = \"art\"\nlabel = \"Art\"\n",
         "resource references unknown feature"},
        {"duplicate", fs + resource + resource, "invalid or duplicate resource id"},
        {"label", fs + "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"\"\n", "resource label is empty"},
        {"format", fs + resource + "format = \"zip\"\n", "resource format must be file or directory"},
        {"an option may share the id", fs + feature_option("main", "art", "type = \"boolean\"\n") + resource, ""},
    });
    ASSERT_EQ(read(fs + resource + "format = \"folder\"\nrequired = true\nfile_patterns = 7\n"), "");
    ASSERT_EQ(package.resources.size(), 1u);
    // The accepted word is stored as written and is not turned into "directory", so code that
    // reads this field has to handle both spellings.
    EXPECT_EQ(package.resources[0].format, "folder");
    EXPECT_TRUE(package.resources[0].required);
    // The number 7 is the wrong type for a lenient key and is read as if the key were absent.
    EXPECT_EQ(package.resources[0].file_patterns, "");
    ASSERT_EQ(read(manifest_head() + kTarget + "[[resource]]\nid = \"art\"\nlabel = \"Art\"\n"), "");
    // No feature key and no feature table, so the resource goes to the implied feature, and its
    // format falls back to "file".
    EXPECT_EQ(package.resources[0].feature, "legacy");
    EXPECT_EQ(package.resources[0].format, "file");
}

TEST_F(ManifestTest, Constraints)
{
    // The defaults are chosen for the ordering cases: near is 10 and far is 50, so nondecreasing
    // holds and nonincreasing fails. Option q sits in feature b, which makes it a foreign option
    // for an ordering in main and a valid one for a requirement on b.
    const std::string fs = manifest_head() + kTarget + kFeature + "[[feature]]\nid = \"b\"\nname = \"Base\"\n" +
                           integer_option("near", "min = 0\nmax = 100\ndefault = 10\n") +
                           integer_option("far", "min = 0\nmax = 100\ndefault = 50\n") +
                           feature_option("b", "q", "type = \"choice\"\ndefault = \"lo\"\n[[option.choice]]\n"
                                                    "value = \"lo\"\nlabel = \"Low\"\n[[option.choice]]\n"
                                                    "value = \"hi\"\nlabel = \"High\"\n");
    // Direction and options are left for each case to add. The list near, far, near would also
    // break the order as 10, 50, 10, but the duplicate is reported, so that check comes before the
    // defaults are weighed.
    const std::string ordered = "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n";
    // Constraints need format 3 and this kind needs format 4, hence its own version case. A
    // required option is looked up in the required feature: "near" exists in main but is unknown
    // in b. Requiring "hi" is accepted although q defaults to "lo", so defaults are not held
    // against this kind when reading.
    const std::string requires_b = "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\n"
                                   "requires_feature = \"b\"\n";
    expect_cases({
        {"format 2", manifest_head("2") + kTarget + ordered, "constraints require format_version 3"},
        {"feature", fs + "[[constraint]]\nfeature = \"x\"\nkind = \"ordered_integer\"\n",
         "constraint references unknown feature"},
        {"kind", fs + "[[constraint]]\nfeature = \"main\"\nkind = \"range\"\n", "unknown constraint kind"},
        {"direction", fs + ordered + "direction = \"up\"\noptions = [\"near\", \"far\"]\n",
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", fs + ordered + "direction = \"nondecreasing\"\noptions = [\"near\"]\n",
         "ordered_integer requires at least two options"},
        {"other feature's option", fs + ordered + "direction = \"nondecreasing\"\noptions = [\"near\", \"q\"]\n",
         "ordered_integer must reference same-feature integer options"},
        {"duplicate", fs + ordered + "direction = \"nondecreasing\"\noptions = [\"near\", \"far\", \"near\"]\n",
         "ordered_integer contains a duplicate option"},
        {"defaults in order", fs + ordered + "direction = \"nondecreasing\"\noptions = [\"near\", \"far\"]\n", ""},
        {"defaults out of order", fs + ordered + "direction = \"nonincreasing\"\noptions = [\"near\", \"far\"]\n",
         "constraint defaults are invalid: near label must be greater than or equal to far label"},
        {"requires_feature in format 3",
         manifest_head("3") + kTarget + kFeature + "[[feature]]\nid = \"b\"\nname = \"B\"\n" + requires_b,
         "requires_feature constraints require format_version 4"},
        {"requires an unknown feature",
         fs + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"z\"\n",
         "requires_feature references unknown feature"},
        {"option without value", fs + requires_b + "requires_option = \"q\"\n",
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"unknown option", fs + requires_b + "requires_option = \"near\"\nrequires_value = \"1\"\n",
         "requires_feature references unknown option"},
        {"invalid value", fs + requires_b + "requires_option = \"q\"\nrequires_value = \"mid\"\n",
         "requires_feature references invalid option value"},
        {"valid requirement", fs + requires_b + "requires_option = \"q\"\nrequires_value = \"hi\"\n", ""},
    });
    // Looks at the package left by the last case in the table above. That case must stay last and
    // must stay valid, or these checks will see another manifest.
    ASSERT_EQ(package.constraints.size(), 1u);
    EXPECT_EQ(package.constraints[0].kind, ModConstraintKind::requires_feature);
    EXPECT_EQ(package.constraints[0].requires_value, "hi");

    // The label names each option in the message.
    const std::string labelled = manifest_head() + kTarget + kFeature +
                                 "[[option]]\nfeature = \"main\"\nid = \"near\"\nlabel = \"Near plane\"\n"
                                 "type = \"integer\"\nmin = 0\nmax = 100\ndefault = 10\n"
                                 "[[option]]\nfeature = \"main\"\nid = \"far\"\nlabel = \"Far plane\"\n"
                                 "type = \"integer\"\nmin = 0\nmax = 100\ndefault = 5\n";
    // The defaults are 10 and 5, so a nondecreasing order fails at the first pair.
    EXPECT_EQ(read(labelled + ordered + "direction = \"nondecreasing\"\noptions = [\"near\", \"far\"]\n"),
              "constraint defaults are invalid: Near plane must be less than or equal to Far plane");
}

// Builds the package by hand and calls the check directly, so values other than the defaults can
// be tried, including text that a manifest would not produce.
TEST_F(ManifestTest, ConstraintCheckWithChosenValues)
{
    ModPackage p;
    ModOption lo;
    lo.feature = "f";
    lo.id = "lo";
    lo.label = "Low";
    p.options.push_back(lo);
    // Kind and direction are left at their initial values, which act as a nondecreasing integer
    // order. Changing those initial values would change what the first half of this test checks.
    ModConstraint c;
    c.feature = "f";
    c.options = {"lo", "hi", "top"};
    // Neighbours are compared in list order: 1 and 3 are fine, 3 and 2 are not, so the message
    // names hi and top.
    std::map<std::string, std::string> values{{"lo", "1"}, {"hi", "3"}, {"top", "2"}};
    // Captures the map by reference, so the edits below reach the next call without building a new
    // lookup.
    const auto value_of = [&](const std::string& id) { return values[id]; };
    std::string why = "untouched";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &why));
    EXPECT_EQ(why, "hi must be less than or equal to top"); // no such option: named by its id
    // Now 1, 3, 3: equal neighbours satisfy the order, because the comparison is not strict.
    values["top"] = "3";
    EXPECT_TRUE(constraint_satisfied(p, c, value_of, &why));
    // As a number 03 would equal 3 and the order would hold, but a leading zero is not the plain
    // decimal form and the value is refused as a non-integer.
    values["hi"] = "03";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &why));
    EXPECT_EQ(why, "constraint references a non-integer value");
    // This kind is not decided here: the result is false and the message is not written. A caller
    // that shows the message must therefore set it beforehand or it may show stale text.
    c.kind = ModConstraintKind::requires_feature;
    why = "untouched";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &why));
    EXPECT_EQ(why, "untouched");
}

TEST_F(ManifestTest, Conditions)
{
    // Feature main has the choice "mode" and the boolean "on", while "x" belongs to b. A condition
    // is resolved within the feature of its patch or plugin, so x is unknown to a plugin in main.
    const std::string fs = manifest_head() + kTarget + kFeature + "[[feature]]\nid = \"b\"\nname = \"B\"\n" +
                           feature_option("main", "mode", "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\n"
                                                          "value = \"a\"\nlabel = \"A\"\n[[option.choice]]\n"
                                                          "value = \"b\"\nlabel = \"B\"\n") +
                           feature_option("main", "on", "type = \"boolean\"\n") +
                           feature_option("b", "x", "type = \"boolean\"\n");
    // Valid without any condition, and it ends inside the patch table, so the when lines a case
    // adds become keys of this patch.
    const std::string patch = "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                              "expected = \"00\"\nreplace = \"01\"\n";
    const std::string plugin = "[[plugin]]\nfeature = \"main\"\nid = \"psx.pgxp\"\n";
    expect_cases({
        {"when pair and table disagree", fs + patch + "when_option = \"mode\"\nwhen_value = \"a\"\n"
                                                      "when = { mode = \"b\" }\n",
         "patch has conflicting conditions for mode"},
        {"pair and table agree", fs + patch + "when_option = \"mode\"\nwhen_value = \"a\"\nwhen = { mode = \"a\" }\n",
         ""},
        {"half a pair", fs + patch + "when_option = \"mode\"\n", "patch condition requires both when_option and when_value"},
        {"plugin on another feature's option", fs + plugin + "when = { x = \"true\" }\n",
         "plugin references unknown option"},
        {"invalid value", fs + plugin + "when_option = \"on\"\nwhen_value = \"yes\"\n",
         "plugin condition has invalid option value"},
    });
    ASSERT_EQ(read(fs + patch + "when = { on = \"true\", mode = \"b\" }\n"), "");
    ASSERT_EQ(package.patches.size(), 1u);
    // The manifest lists "on" before "mode", while the stored conditions are in key order. No pair
    // was written either, so when_option and when_value below are filled from the table.
    const ModConditions expected{{"mode", "b"}, {"on", "true"}};
    EXPECT_EQ(package.patches[0].conditions, expected);
    EXPECT_EQ(package.patches[0].when_option, "mode"); // the smaller key
    EXPECT_EQ(package.patches[0].when_value, "b");
    // Option values are text throughout, so a TOML boolean is a type error here and is not
    // converted to "true".
    EXPECT_NE(read(fs + patch + "when = { on = true }\n").find("bad_cast"), std::string::npos);
    // Every value must be text before any entry is weighed against the pair.
    const std::string mixed = read(fs + patch + "when_option = \"mode\"\nwhen_value = \"a\"\n"
                                                "when = { mode = \"b\", on = true }\n");
    // By itself the entry for mode, b against a, would give the conflicting conditions message.
    // The cast error for "on" must win even though it comes second in the table.
    EXPECT_NE(mixed.find("bad_cast"), std::string::npos) << mixed;
}
