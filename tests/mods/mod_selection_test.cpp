// What a selection puts in force: the selected version, features, option
// values and resource paths through the manager's queries, conditions,
// constraint messages, and the two rules that adjust a working selection.
// Packages are built as records: the manifest reader has its own tests.

#include <gtest/gtest.h>

#include "mods/mod_selection.h"
#include "tests/mods/package_records.h"

using namespace QuorvalinV4;

namespace {

// Builds packages, constraints and selections in memory and checks how the two combine into what
// is in force. The small builders at the top feed three groups of tests: queries through a
// manager, condition and constraint checks on one package, and the two functions that edit a
// selection. Those two work in opposite directions: apply_feature_requirements switches on what a
// feature needs, and cascade_unsatisfied_feature_requirements switches off features whose needs
// are not met. Many checks turn on whether a selection entry exists at all, so the tests take care
// where they use operator[] on its maps, which inserts missing keys.
ModConstraint needs(const std::string& feature_id, const std::string& required, const std::string& option_id = "",
                       const std::string& value = "")
{
    ModConstraint c;
    c.feature = feature_id;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = required;
    c.requires_option = option_id;
    c.requires_value = value;
    return c;
}

// "fx": a feature-style package. Alpha is on by default and has a choice o
// (label "Oh") and p (no label); b (no name) is off by default.
ModPackage fx()
{
    // Feature a is on without any selection, which keeps the package active in cases where only b
    // is examined.
    return package("fx", "1.0.0", {feature("a", "Alpha", true), feature("b", "")},
                   {option("a", "o", "Oh", "1"), option("a", "p", "", "x"), option("b", "n", "N", "5")});
}

// The second flag, enabled_explicit, marks the first as a decision, so chosen(false) turns off
// even a feature that is on by default.
ModFeatureSelection chosen(bool enabled, std::map<std::string, std::string> values = {},
                           std::map<std::string, std::string> resources = {})
{
    return {enabled, true, std::move(values), std::move(resources)};
}

ModFeatureSelection values_only(std::map<std::string, std::string> values = {},
                                std::map<std::string, std::string> resources = {})
{
    // With enabled_explicit false the first flag has no say and the feature follows its default.
    // The two bools sit side by side and are set by position, so swapping them would still
    // compile.
    return {false, false, std::move(values), std::move(resources)};
}

// One row sets up a selection, names what to ask for and lists each expected answer. The ids asked
// for may be ones that the package does not declare.
struct QueryCase {
    const char* what;
    std::string package_id;
    // Tells a package with no entry from one with an empty entry, which selection alone could not
    // express.
    bool has_selection;
    ModSelection selection;
    std::string feature_id, option_id, resource_id;
    std::string selected; // version, or "-" for none
    bool enabled;
    // Asks about the whole package and not feature_id: with b off the answer is still true,
    // because a is on by default.
    bool active;
    std::string value;
    std::string resource;
};

ModSelection pinned(const std::string& version)
{
    ModSelection s;
    s.version = version;
    return s;
}

// The feature entry contradicts the package switch in all it holds. With the switch on and speed
// 5, it says disabled, speed 9 and resource /x, yet the expected answers are enabled, 5 and no
// resource; a query reading the wrong place would show at once.
ModSelection legacy_switch(bool on, std::map<std::string, std::string> values = {})
{
    ModSelection s;
    s.enabled = on;
    s.values = std::move(values);
    s.features["legacy"] = chosen(!on, {{"speed", "9"}}, {{"r", "/x"}}); // no say for a legacy package
    return s;
}

// package_on is settable so a case can show that it does not count in a package with features of
// its own.
ModSelection with_features(bool package_on, std::map<std::string, ModFeatureSelection> features)
{
    ModSelection s;
    s.enabled = package_on;
    s.features = std::move(features);
    return s;
}

} // namespace

TEST(ModSelectionQueries, WhatIsInForce)
{
    // The catalog is filled by hand, by id and then version, so no folder is scanned.
    ModPackageManager manager;
    manager.catalog["multi"]["1.9.0"] = package("multi", "1.9.0", {feature("main", "Main")});
    manager.catalog["multi"]["1.10.0"] = package("multi", "1.10.0", {feature("main", "Main")});
    // A pre-release ranks below its release, so 1.10.0 stays the newest. Plain text order would
    // put 1.9.0 last of the three and choose it wrongly.
    manager.catalog["multi"]["1.10.0-rc.1"] = package("multi", "1.10.0-rc.1", {feature("main", "Main")});
    manager.catalog["old"]["1.0.0"] =
        package("old", "1.0.0", {feature("legacy", "Old")}, {option("legacy", "speed", "Speed", "2")});
    manager.catalog["fx"]["1.0.0"] = fx();

    // A stored value wins over the option's default even while the feature is off, so b's n gives
    // 7 and not 5. Undeclared options and resources still return what is stored as long as the
    // feature exists; with an unknown feature the stored data is ignored and the answers are
    // empty.
    const std::vector<QueryCase> cases = {
        {"newest by semantic order", "multi", false, {}, "main", "", "", "1.10.0", false, false, "", ""},
        {"a pinned version", "multi", true, pinned("1.9.0"), "main", "", "", "1.9.0", false, false, "", ""},
        {"a pinned version that is not installed", "multi", true, pinned("2.0.0"), "main", "", "", "-", false,
         false, "", ""},
        {"not in the catalog", "none", false, {}, "main", "o", "r", "-", false, false, "", ""},
        {"legacy off: the option's default", "old", true, legacy_switch(false), "legacy", "speed", "r", "1.0.0",
         false, false, "2", ""},
        {"legacy on with a value; never a resource", "old", true, legacy_switch(true, {{"speed", "5"}}), "legacy",
         "speed", "r", "1.0.0", true, true, "5", ""},
        {"feature-style: the package switch counts for nothing", "fx", true,
         with_features(true, {{"a", chosen(false)}}), "a", "o", "", "1.0.0", false, false, "1", ""},
        {"feature-style: a default-on feature makes it active", "fx", true, with_features(false, {}), "a", "o", "",
         "1.0.0", true, true, "1", ""},
        {"a values-only entry follows the default", "fx", true,
         with_features(false, {{"a", values_only({{"o", "3"}}, {{"art", "/r.png"}})}}), "a", "o", "art", "1.0.0",
         true, true, "3", "/r.png"},
        {"the stored value of a disabled feature", "fx", true,
         with_features(false, {{"b", chosen(false, {{"n", "7"}})}}), "b", "n", "", "1.0.0", false, true, "7", ""},
        {"an undeclared option and resource of an existing feature", "fx", true,
         with_features(false, {{"b", chosen(true, {{"zz", "1"}}, {{"undeclared", "/u"}})}}), "b", "zz",
         "undeclared", "1.0.0", true, true, "1", "/u"},
        {"an undeclared option with no stored value", "fx", false, {}, "b", "zz", "art", "1.0.0", false, true, "", ""},
        {"an unknown feature", "fx", true, with_features(false, {{"zz", chosen(true, {{"o", "1"}}, {{"r", "/r"}})}}),
         "zz", "o", "r", "1.0.0", false, true, "", ""},
    };
    for (const QueryCase& c : cases) {
        manager.selections.clear();
        // operator[] creates the entry here, so cases without a selection must skip the line.
        if (c.has_selection)
            manager.selections[c.package_id] = c.selection;
        const ModPackage* selected = manager.selected_package(c.package_id);
        EXPECT_EQ(selected ? selected->version : "-", c.selected) << c.what;
        EXPECT_EQ(manager.feature_enabled(c.package_id, c.feature_id), c.enabled) << c.what;
        EXPECT_EQ(manager.feature_option_value(c.package_id, c.feature_id, c.option_id), c.value) << c.what;
        EXPECT_EQ(manager.feature_resource_path(c.package_id, c.feature_id, c.resource_id).string(), c.resource)
            << c.what;
        const ModFeature* f = manager.selected_feature(c.package_id, c.feature_id);
        // Within this table zz is the one feature id that an installed package lacks; otherwise
        // the feature is found whenever a version is selected.
        EXPECT_EQ(f != nullptr, selected && c.feature_id != "zz") << c.what;
        // has_enabled_feature takes the package itself, so it can be asked only when a version was
        // found.
        if (selected) {
            EXPECT_EQ(has_enabled_feature(*selected, selection_of(manager.selections, c.package_id)), c.active)
                << c.what;
        }
        // The queries never make an entry.
        EXPECT_EQ(manager.selections.size(), c.has_selection ? 1u : 0u) << c.what;
    }
}

TEST(ModSelectionQueries, ConditionsAgainstValuesInForce)
{
    const ModPackage p = fx();
    // Stores o = 3 over the default 1 and leaves p without a value, so that both sources of a
    // value are exercised.
    const ModSelection s = with_features(false, {{"a", values_only({{"o", "3"}})}});
    // All conditions have to hold together, and none at all counts as a match. Comparison is by
    // exact text: "3 " with a trailing space does not equal "3".
    const std::vector<std::pair<ModConditions, bool>> cases = {
        {{}, true},
        {{{"o", "3"}}, true},
        {{{"o", "1"}}, false},                // the stored value, not the default
        {{{"p", "x"}}, true},                 // no stored value: the default
        {{{"o", "3"}, {"p", "y"}}, false},
        {{{"undeclared", ""}}, true},         // neither: the empty text
        {{{"undeclared", "x"}}, false},
        {{{"o", "3 "}}, false},
    };
    for (const auto& [conditions, match] : cases)
        EXPECT_EQ(conditions_match(p, s, "a", conditions), match) << conditions.size();
}

// Covers each message a single constraint can give here, the order in which a package's
// constraints are tried, and what happens to the output strings on success.
TEST(ModSelectionConstraints, Messages)
{
    ModPackage p = fx();
    p.options.push_back(option("a", "lo", "Low", "0", ModOptionType::integer));
    p.options.push_back(option("a", "hi", "High", "0", ModOptionType::integer));
    p.options.push_back(option("a", "txt", "Text", "q", ModOptionType::choice));
    // kind is not set, so this relies on the default kind of a ModConstraint being the integer
    // ordering.
    ModConstraint ordered;
    ordered.feature = "a";
    ordered.options = {"lo", "hi"};
    ModConstraint ordered_text = ordered;
    // txt holds "q", which is no integer, so the comparison cannot be made and has its own
    // message.
    ordered_text.options = {"lo", "txt"};
    ModConstraint odd = needs("a", "b");
    // Changes only the kind of an otherwise ordinary requirement on a, which is on, so the check
    // gets as far as looking at the kind.
    odd.kind = static_cast<ModConstraintKind>(7);
    struct Case {
        const char* what;
        ModConstraint constraint;
        ModSelection selection;
        std::string message; // "" when satisfied
    };
    // b is off by default, and a constraint on a feature that is off counts as satisfied; the
    // cases that constrain b need it on to be tested at all.
    const std::map<std::string, ModFeatureSelection> b_on = {{"b", chosen(true)}};
    // Values are those in force: with no selection for a, o is 1, so a requirement of 1 holds and
    // one of 2 fails. For the ordering, lo = 5 and hi = 3 fail, while lo = -5 passes against hi's
    // default of 0.
    const std::vector<Case> cases = {
        {"required feature off, named by its name", needs("b", "a"),
         with_features(false, {{"a", chosen(false)}, {"b", chosen(true)}}), "requires Alpha to be enabled"},
        {"required feature without a name, by its id", needs("a", "b"), {}, "requires b to be enabled"},
        {"required feature missing", needs("a", "zz"), {}, "requires zz to be enabled"},
        {"constrained feature off: satisfied", needs("b", "zz"), {}, ""},
        {"constrained feature unknown: satisfied", needs("zz", "b"), {}, ""},
        {"required value met by the default", needs("b", "a", "o", "1"), with_features(false, b_on), ""},
        {"required option by its label", needs("b", "a", "o", "2"), with_features(false, b_on),
         "requires Alpha Oh = 2"},
        {"required option without a label, by its id", needs("b", "a", "p", "y"), with_features(false, b_on),
         "requires Alpha p = y"},
        {"ordered integers", ordered, with_features(false, {{"a", values_only({{"lo", "5"}, {"hi", "3"}})}}),
         "Low must be less than or equal to High"},
        {"ordered integers in order", ordered, with_features(false, {{"a", values_only({{"lo", "-5"}})}}), ""},
        {"ordered over a non-integer", ordered_text, {}, "constraint references a non-integer value"},
        {"another kind", odd, {}, "unsupported constraint kind"},
    };
    for (const Case& c : cases) {
        // A preset text shows that a satisfied constraint leaves the caller's string alone instead
        // of clearing it.
        std::string message = "untouched";
        const bool ok = runtime_constraint_satisfied(p, c.selection, c.constraint, &message);
        EXPECT_EQ(ok, c.message.empty()) << c.what;
        EXPECT_EQ(message, ok ? "untouched" : c.message) << c.what;
        // The message pointer is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(runtime_constraint_satisfied(p, c.selection, c.constraint, nullptr), ok) << c.what;
    }

    // The legacy feature counts as on when the package switch is.
    const ModPackage old = package("old", "1.0.0", {feature("legacy", "Old")});
    ModPackage both = old;
    both.features.push_back(feature("x", "X", true));
    // x is on by default, so the requirement is checked in both calls below and only the package
    // switch decides the result.
    both.constraints = {needs("x", "legacy")};
    ModSelection on;
    on.enabled = true;
    EXPECT_TRUE(runtime_constraint_satisfied(both, on, both.constraints[0], nullptr));
    EXPECT_FALSE(runtime_constraint_satisfied(both, {}, both.constraints[0], nullptr));

    // All constraints: the first failure in manifest order, with its feature.
    p.constraints = {needs("zz", "b"), needs("a", "b", "n", "6"), needs("a", "zz")};
    std::string failing = "untouched", message = "untouched";
    EXPECT_FALSE(package_constraints_satisfied(p, with_features(false, b_on), &failing, &message));
    EXPECT_EQ(failing, "a");
    EXPECT_EQ(message, "requires b N = 6");
    // Dropping the last two leaves only the constraint that passes.
    p.constraints.pop_back();
    p.constraints.pop_back();
    failing = message = "untouched";
    EXPECT_TRUE(package_constraints_satisfied(p, {}, &failing, &message));
    // Both strings are compared in one go; neither may be written on success.
    EXPECT_EQ(failing + message, "untoucheduntouched");
}

// Starting from one feature, its requirements are switched on in turn, with required option values
// set along the way. The set of features being visited must be empty again afterwards, on failure
// too, since the same set is passed to the next call.
TEST(ModSelectionRequirements, PullingInRequiredFeatures)
{
    ModPackage p = package("p", "1.0.0", {feature("a", "A"), feature("b", "B"), feature("c", "C")},
                           {option("c", "o", "O", "1")});
    // a needs b and c with o = 2; b needs a (a cycle).
    p.constraints = {needs("a", "b"), needs("b", "a"), needs("a", "c", "o", "2")};
    ModSelection s;
    // c starts as a values-only entry with the wrong o, a value no requirement mentions and a
    // resource, to show what the change leaves in place.
    s.features["c"] = values_only({{"o", "1"}, {"keep", "k"}}, {{"r", "/r"}});
    std::set<std::string> visiting;
    std::string error = "untouched";
    ASSERT_TRUE(apply_feature_requirements(p, s, "a", visiting, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(visiting.empty());
    // a ends up on because b needs it back; a starting feature that nothing requires gets no
    // entry, as the test with chains and layers shows.
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_TRUE(s.features[id].enabled && s.features[id].enabled_explicit) << id;
    }
    // Only o is overwritten, from 1 to 2; keep must survive.
    EXPECT_EQ(s.features["c"].values, (std::map<std::string, std::string>{{"keep", "k"}, {"o", "2"}}));
    EXPECT_EQ(s.features["c"].resources.size(), 1u);

    // z needs y, y needs a feature that does not exist: the error names y.
    ModPackage broken = package("q", "1.0.0", {feature("z", "Z"), feature("y", "Y"), feature("legacy", "L")});
    // y is switched on first and then found to need a missing feature, so the error carries the id
    // of the feature holding the bad requirement and not that of the starting one.
    broken.constraints = {needs("z", "y"), needs("y", "gone")};
    ModSelection t;
    EXPECT_FALSE(apply_feature_requirements(broken, t, "z", visiting, &error));
    EXPECT_EQ(error, "y: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());
    EXPECT_TRUE(t.features["y"].enabled); // changes before the fault stay: callers work on a copy
    // legacy is declared in this package, yet it is refused as a requirement just like a missing
    // feature: it follows the package switch and not a feature entry.
    broken.constraints = {needs("z", "legacy")};
    EXPECT_FALSE(apply_feature_requirements(broken, t, "z", visiting, &error));
    EXPECT_EQ(error, "z: has an invalid feature requirement");
}

// Requirements as deep or as interwoven as a manifest may hold: a chain of
// 60,000 features (past what the host's stack held when each link was a
// call) and 40 layers of two features each needing both of the next (2^40
// paths, each feature still followed once).
TEST(ModSelectionRequirements, LongChainsAndLayersArePulledInWhole)
{
    const struct {
        const char* name;
        int layers, width;
    } cases[] = {{"a chain", 60000, 1}, {"layers", 40, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ModFeature> features;
        for (int l = 0; l < c.layers; l++)
            for (int w = 0; w < c.width; w++)
                features.push_back(feature("f" + std::to_string(l) + "_" + std::to_string(w), "F"));
        ModPackage p = package("p", "1.0.0", features);
        // The last layer needs nothing. The chain gets 59,999 constraints, one per link, and the
        // 40 layers get 39 times 4, which is 156.
        for (int l = 0; l + 1 < c.layers; l++)
            for (int w = 0; w < c.width; w++)
                for (int n = 0; n < c.width; n++)
                    p.constraints.push_back(
                        needs("f" + std::to_string(l) + "_" + std::to_string(w), "f" + std::to_string(l + 1) + "_" + std::to_string(n)));
        ModSelection s;
        std::set<std::string> visiting;
        std::string error;
        ASSERT_TRUE(apply_feature_requirements(p, s, "f0_0", visiting, &error)) << error;
        EXPECT_TRUE(visiting.empty());
        // Gives 59,999 for the chain and 78 for the layers. The count comes before the lookup
        // below, because operator[] would add a missing entry.
        EXPECT_EQ(s.features.size(), (size_t)((c.layers - 1) * c.width)); // every feature but the first layer
        const std::string last = "f" + std::to_string(c.layers - 1) + "_" + std::to_string(c.width - 1);
        EXPECT_TRUE(s.features[last].enabled && s.features[last].enabled_explicit);
    }
}

TEST(ModSelectionRequirements, CascadeSwitchesOffBrokenRequirements)
{
    const std::vector<ModFeature> features = {feature("x", "X"), feature("y", "Y"), feature("z", "Z"),
                                              feature("w", "W", true), feature("v", "V", true)};
    const std::vector<ModOption> options = {option("x", "o", "O", "1"),
                                            option("x", "lo", "Lo", "0", ModOptionType::integer),
                                            option("x", "hi", "Hi", "0", ModOptionType::integer)};
    ModConstraint ordered;
    ordered.feature = "x";
    ordered.options = {"lo", "hi"};
    // The order of constraints must not matter. With z's listed first, z still finds y on when it
    // is looked at, and has to be looked at again once y goes off.
    const std::vector<std::vector<ModConstraint>> orders = {
        {needs("y", "x"), needs("z", "y")},
        {needs("z", "y"), needs("y", "x")},
    };
    for (const auto& constraints : orders) {
        ModPackage p = package("p", "1.0.0", features, options);
        p.constraints = constraints;
        p.constraints.push_back(needs("w", "v")); // w stays: its requirement holds
        // x is off, which breaks y, and y going off in turn breaks z. y also carries a value that
        // must outlive the switch.
        ModSelection s =
            with_features(false, {{"x", chosen(false)}, {"y", chosen(true, {{"v", "1"}})}, {"z", chosen(true)}});
        cascade_unsatisfied_feature_requirements(p, s);
        EXPECT_FALSE(s.features["y"].enabled || s.features["z"].enabled) << constraints[0].feature;
        // The flag stays set, so off is recorded as a decision and a default cannot turn the
        // feature on again.
        EXPECT_TRUE(s.features["y"].enabled_explicit && s.features["z"].enabled_explicit);
        EXPECT_EQ(s.features["y"].values.size(), 1u);
        // Uses count because operator[] would create the very entry that must be absent.
        EXPECT_EQ(s.features.count("w"), 0u);
    }

    // A long chain switches off from its end, each link only after the next.
    {
        const int n = 6000;
        std::vector<ModFeature> chain;
        for (int i = 0; i < n; i++)
            chain.push_back(feature("f" + std::to_string(i), "F", true));
        ModPackage p = package("p", "1.0.0", chain);
        // The constraints run from f0 upwards while the switching off starts at the far end. One
        // pass in list order could turn off a single link, so repeated passes would need 5,999 of
        // them.
        for (int i = 0; i + 1 < n; i++)
            p.constraints.push_back(needs("f" + std::to_string(i), "f" + std::to_string(i + 1)));
        ModSelection s = with_features(false, {{"f" + std::to_string(n - 1), chosen(false)}});
        cascade_unsatisfied_feature_requirements(p, s);
        // Starts with one entry and ends with 6,000: a feature that is on by default can be off
        // only through an explicit entry, so one is made for each link.
        ASSERT_EQ(s.features.size(), (size_t)n);
        for (const auto& [id, entry] : s.features)
            EXPECT_TRUE(!entry.enabled && entry.enabled_explicit) << id;
    }

    // A required value that changed switches its dependant off; the entry is made.
    ModPackage p = package("p", "1.0.0", features, options);
    p.constraints = {needs("w", "x", "o", "2")};
    // w needs o = 2 and finds 3. The cascade turns off w, which has no entry yet and is on by
    // default.
    ModSelection s = with_features(false, {{"x", chosen(true, {{"o", "3"}})}});
    cascade_unsatisfied_feature_requirements(p, s);
    // count is tested first, so operator[] is not reached, and inserts nothing, when the entry is
    // missing.
    EXPECT_TRUE(s.features.count("w") && !s.features["w"].enabled && s.features["w"].enabled_explicit);

    // ordered_integer constraints are never acted on.
    p.constraints = {ordered};
    // lo = 9 above hi = 1 breaks the ordering, yet x must stay on and no entry may be added; such
    // a fault is left for the constraint checks to report.
    s = with_features(false, {{"x", chosen(true, {{"lo", "9"}, {"hi", "1"}})}});
    const ModSelection before = s;
    cascade_unsatisfied_feature_requirements(p, s);
    EXPECT_EQ(s.features.size(), before.features.size());
    EXPECT_TRUE(s.features["x"].enabled);
}
