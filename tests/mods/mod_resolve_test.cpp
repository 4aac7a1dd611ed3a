// Plan resolution over catalogs of manifests written by the test and scanned
// from a mods folder, with selections read from state.toml: which packages
// take part and in which order, every error line of the package checks, and
// the fingerprint of a plan that has none.

#include <gtest/gtest.h>

#include <cctype>

#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "tests/mods/store_fixture.h"

using namespace QuorvalinV4;

namespace {

// Writes manifests as TOML text into a scratch mods folder, lets the manager scan them and read
// the state, and compares the resolved plan with an expected line of text. The table test drives
// all of this through resolve_case and describe; the later tests call the manager directly to
// check fingerprints and registered resolvers. One manager serves a whole test, so a case depends
// on scan and load_state replacing what the case before it left behind. The order of calls
// matters: files first, then scan, then load_state where there is a state, then resolve.
const std::string kGame = "SLUS-00001";
const std::string kExe = std::string(64, 'e');
// Holds letters as well as digits, so that upper() yields a different text for the case with the
// hash in capitals.
const std::string kDisc = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const std::string kAnyGame = "game_id = \"*\"\n";

// top holds keys of the manifest's root table, target the keys of its one [[target]].
std::string manifest(const std::string& id, const std::string& version, const std::string& body,
                     const std::string& target = kAnyGame, const std::string& top = "")
{
    // In TOML a key belongs to the last table header above it. top must therefore stand before
    // [[target]] and target right after it, and body has to open with a header of its own or its
    // keys would land in the target.
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" +
           top + "[[target]]\n" + target + body;
}

std::string upper(std::string text)
{
    // std::toupper is undefined for negative values other than EOF, and plain char may be signed,
    // hence the cast to unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const std::string kOn = "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
// Without default_enabled the feature is off until a selection turns it on, so a package with this
// body alone takes no part in a plan by default.
const std::string kOff = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

// The default version "*" accepts whichever version is selected; a constraint such as ">=1.3.0"
// makes resolution refuse 1.2.0.
std::string depends(const std::string& id, const std::string& version = "*")
{
    return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n";
}

struct Package {
    std::string id, version, text;
};

// The fields are filled by position in the table, so a new field in the middle would shift the
// initialisers after it.
struct ResolveCase {
    const char* what;
    std::vector<Package> packages;
    std::string state; // state.toml after its format line; empty: no file
    std::string result; // "ok:" and the plan's packages, or "errors:" and its lines joined by " | "
};

class ModResolveTest : public StoreTest {
protected:
    // Rebuilds the mods folder for one case and resolves it for the fixed game, executable and
    // disc. A failed scan or load is reported, but resolution still runs.
    ModResolution resolve_case(const ResolveCase& c)
    {
        // Without this, packages and the state.toml of the previous case would still be on disk
        // and be scanned again.
        std::filesystem::remove_all(root());
        for (const Package& p : c.packages)
            put("installed/" + p.id + "/" + p.version + "/manifest.toml", p.text);
        // A case without state leaves no file at all, and load_state has to accept that as
        // success.
        if (!c.state.empty())
            put("state.toml", "format_version = 2\n" + c.state);
        std::string error;
        EXPECT_TRUE(manager.scan(&error)) << error;
        // The streamed message is evaluated only when the check fails, which is when front() has
        // an element to return.
        EXPECT_TRUE(manager.warnings.empty()) << c.what << ": " << manager.warnings.front();
        EXPECT_TRUE(manager.load_state(&error)) << error;
        return manager.resolve(kGame, kExe, kDisc);
    }

    // Turns a plan into one string, so a case compares outcome, order and wording at once. A plan
    // without packages gives just "ok:".
    static std::string describe(const ModResolution& plan)
    {
        std::string out = plan.ok ? "ok:" : "errors:";
        if (plan.ok)
            for (const ModPackage* p : plan.packages)
                out += " " + p->id + "@" + p->version;
        // Errors are added for an ok plan too, so one that carried an error line would not match
        // its expected text.
        for (std::size_t i = 0; i < plan.errors.size(); i++)
            out += (i ? " | " : " ") + plan.errors[i];
        return out;
    }
};

} // namespace

// Errors are compared as a whole list, so the cases also fix which checks still run after a first
// error. Two packages with a wrong target give two lines, while a failed dependency keeps the
// missing required resource from being reported.
TEST_F(ModResolveTest, WhichPackagesTakePartAndInWhatOrder)
{
    // Accepted packages come out with dependencies before the packages that need them, otherwise
    // by id. With a needing d and c, and c needing e, the walk takes c before d although the
    // manifest lists d first: e, c, d, a. Versions compare by number, so 1.10.0 beats 1.9.0. A
    // missing pinned version is an error even for a package that is off, whereas a bad value is
    // reported only for a feature that is on: n = 7 against a maximum of 5 fails, m = "yes" passes
    // unmentioned.
    const std::vector<ResolveCase> cases = {
        {"no packages", {}, "", "ok:"},
        {"a default-enabled feature without a selection: the newest version",
         {{"a", "1.9.0", manifest("a", "1.9.0", kOn)},
          {"a", "1.10.0", manifest("a", "1.10.0", kOn)},
          {"a", "1.2.0", manifest("a", "1.2.0", kOn)}},
         "",
         "ok: a@1.10.0"},
        {"a legacy package without a selection stays off", {{"b", "1.0.0", manifest("b", "1.0.0", "")}}, "", "ok:"},
        {"a legacy package switched on", {{"b", "1.0.0", manifest("b", "1.0.0", "")}},
         "[[package]]\nid = \"b\"\nenabled = true\n", "ok: b@1.0.0"},
        {"a pinned version that is not installed, though the package is off",
         {{"a", "1.0.0", manifest("a", "1.0.0", kOff)}},
         "[[package]]\nid = \"a\"\nenabled = false\nversion = \"2.0.0\"\n",
         "errors: selected package/version is not installed: a"},
        {"a pinned older version", {{"a", "1.0.0", manifest("a", "1.0.0", kOn)}, {"a", "2.0.0", manifest("a", "2.0.0", kOn)}},
         "[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n", "ok: a@1.0.0"},
        {"targets: the exact game and hashes, or the disc hash in capitals",
         {{"c", "1.0.0",
           manifest("c", "1.0.0", kOn,
                    "game_id = \"SLUS-00001\"\nexe_sha256 = \"" + kExe + "\"\ndisc_sha256 = \"" + kDisc + "\"\n")},
          {"d", "1.0.0", manifest("d", "1.0.0", kOn, "game_id = \"*\"\ndisc_sha256 = \"" + upper(kDisc) + "\"\n")},
          {"e", "1.0.0", manifest("e", "1.0.0", kOn, "game_id = \"SCES-00002\"\n")}},
         "",
         "errors: package does not target this game/image: d | package does not target this game/image: e"},
        {"a dependency that is installed but off", {{"a", "1.0.0", manifest("a", "1.0.0", depends("b") + kOn)},
                                                     {"b", "1.0.0", manifest("b", "1.0.0", kOff)}},
         "", "errors: a requires enabled package b"},
        {"a dependency below its version constraint",
         {{"a", "1.0.0", manifest("a", "1.0.0", depends("b", ">=1.3.0") + kOn)},
          {"b", "1.2.0", manifest("b", "1.2.0", kOn)}},
         "",
         "errors: a requires b >=1.3.0"},
        {"a dependency left out for its target is not enabled",
         {{"a", "1.0.0", manifest("a", "1.0.0", depends("b") + kOn)},
          {"b", "1.0.0", manifest("b", "1.0.0", kOn, "game_id = \"SCES-00002\"\n")}},
         "",
         "errors: package does not target this game/image: b | a requires enabled package b"},
        {"a package check error ends resolution before the items",
         {{"a", "1.0.0",
           manifest("a", "1.0.0",
                    depends("b") + kOn +
                        "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\nrequired = true\n")}},
         "",
         "errors: a requires enabled package b"},
        {"two packages that conflict with each other",
         {{"a", "1.0.0", manifest("a", "1.0.0", kOn, kAnyGame, "conflicts = [\"b\", \"zz\"]\n")},
          {"b", "1.0.0", manifest("b", "1.0.0", kOn, kAnyGame, "conflicts = [\"a\"]\n")}},
         "",
         "errors: a conflicts with b | b conflicts with a"},
        {"mutual dependencies", {{"a", "1.0.0", manifest("a", "1.0.0", depends("b") + kOn)},
                                 {"b", "1.0.0", manifest("b", "1.0.0", depends("a") + kOn)}},
         "", "errors: dependency cycle includes a"},
        {"a cycle below the first package is named where it closes",
         {{"a", "1.0.0", manifest("a", "1.0.0", depends("b") + kOn)},
          {"b", "1.0.0", manifest("b", "1.0.0", depends("c") + kOn)},
          {"c", "1.0.0", manifest("c", "1.0.0", depends("b") + kOn)}},
         "",
         "errors: dependency cycle includes b"},
        {"x depends on z", {{"x", "1.0.0", manifest("x", "1.0.0", depends("z") + kOn)},
                            {"y", "1.0.0", manifest("y", "1.0.0", kOn)},
                            {"z", "1.0.0", manifest("z", "1.0.0", kOn)}},
         "", "ok: z@1.0.0 x@1.0.0 y@1.0.0"},
        {"z depends on x", {{"x", "1.0.0", manifest("x", "1.0.0", kOn)},
                            {"y", "1.0.0", manifest("y", "1.0.0", kOn)},
                            {"z", "1.0.0", manifest("z", "1.0.0", depends("x") + kOn)}},
         "", "ok: x@1.0.0 y@1.0.0 z@1.0.0"},
        {"dependencies of one package walked in id order",
         {{"a", "1.0.0", manifest("a", "1.0.0", depends("d") + depends("c") + kOn)},
          {"c", "1.0.0", manifest("c", "1.0.0", depends("e") + kOn)},
          {"d", "1.0.0", manifest("d", "1.0.0", kOn)},
          {"e", "1.0.0", manifest("e", "1.0.0", kOn)}},
         "",
         "ok: e@1.0.0 c@1.0.0 d@1.0.0 a@1.0.0"},
        {"a built-in resolver", {{"a", "1.0.0", manifest("a", "1.0.0", kOn, kAnyGame, "resolver = \"builtin:sparkle\"\n")}},
         "", "errors: a: built-in resolver is unavailable: sparkle"},
        {"a built-in resolver without a name",
         {{"a", "1.0.0", manifest("a", "1.0.0", kOn, kAnyGame, "resolver = \"builtin:\"\n")}},
         "", "errors: a: built-in resolver is unavailable: "},
        {"a stored value the option no longer accepts, and one of a feature that is off",
         {{"a", "1.0.0",
           manifest("a", "1.0.0",
                    kOn + "[[feature]]\nid = \"aux\"\nname = \"Aux\"\n" +
                        "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                        "min = 0\nmax = 5\ndefault = 1\n"
                        "[[option]]\nfeature = \"aux\"\nid = \"m\"\nlabel = \"M\"\ntype = \"boolean\"\n")}},
         "[[feature]]\npackage_id = \"a\"\nid = \"main\"\nenabled = true\nvalues = { n = 7 }\n"
         "[[feature]]\npackage_id = \"a\"\nid = \"aux\"\nenabled = false\nvalues = { m = \"yes\" }\n",
         "errors: a/main: invalid value for n"},
        {"a feature constraint",
         {{"a", "1.0.0",
           manifest("a", "1.0.0",
                    kOn + "[[feature]]\nid = \"aux\"\nname = \"Aux\"\n"
                          "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"aux\"\n")}},
         "",
         "errors: a/main: requires Aux to be enabled"},
    };
    for (const ResolveCase& c : cases) {
        const ModResolution plan = resolve_case(c);
        EXPECT_EQ(describe(plan), c.result) << c.what;
        EXPECT_EQ(plan.ok, plan.errors.empty()) << c.what;
        // A refused plan must carry neither a fingerprint nor packages, so a caller cannot take it
        // for a usable one.
        if (!plan.ok) {
            EXPECT_TRUE(plan.fingerprint.empty() && plan.packages.empty()) << c.what;
        } else {
            // A SHA-256 digest written in hexadecimal has 64 digits.
            EXPECT_EQ(plan.fingerprint.size(), 64u) << c.what;
        }
    }
}

// No manifest is written and no scan is run, so the disc line is the entire text that gets hashed;
// the executable's hash does not enter it.
TEST_F(ModResolveTest, AnEmptyPlanIsNamedByItsDiscAlone)
{
    // printf 'source_disc=%s\n' H | sha256sum
    const ModResolution plan = manager.resolve(kGame, kExe, kDisc);
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.fingerprint, "25986295e7b3f3f7cc167992adb03425fcc0d64d3cee9522183b5797e00e2277");
    // An absent disc hash is no error: the plan is still ok, and the fingerprint covers the line
    // with nothing after the equals sign.
    const ModResolution no_disc = manager.resolve(kGame, "", "");
    EXPECT_TRUE(no_disc.ok);
    EXPECT_EQ(no_disc.fingerprint, "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

// The fingerprint has to repeat for equal input and change with a choice, even one that alters no
// write.
TEST_F(ModResolveTest, EveryChoiceNamesAnotherPlan)
{
    // main is on and supplies the single write; aux is off and only contributes its option n,
    // whose default is 1.
    put("installed/a/1.0.0/manifest.toml",
        manifest("a", "1.0.0",
                 kOn + "[[feature]]\nid = \"aux\"\nname = \"Aux\"\n"
                       "[[option]]\nfeature = \"aux\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                       "min = 0\nmax = 9\ndefault = 1\n"
                       "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                       "expected = \"3c088001\"\nreplace = \"3c088002\"\n"));
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    const ModResolution first = manager.resolve(kGame, kExe, kDisc);
    ASSERT_TRUE(first.ok) << first.errors.front();
    // Asserted rather than expected, because the next line indexes the first write.
    ASSERT_EQ(first.writes.size(), 1u);
    EXPECT_EQ(first.writes[0].package, "a");
    // Resolving twice must leave nothing behind in the manager that would alter the second result.
    EXPECT_EQ(manager.resolve(kGame, kExe, kDisc).fingerprint, first.fingerprint);

    // A value of a feature that is off still counts.
    manager.selections["a"].features["aux"].values["n"] = "2";
    const ModResolution changed = manager.resolve(kGame, kExe, kDisc);
    ASSERT_TRUE(changed.ok);
    EXPECT_TRUE(changed.plugins.empty() && changed.resources.empty());
    EXPECT_NE(changed.fingerprint, first.fingerprint);
    EXPECT_NE(manager.resolve(kGame, kExe, std::string(64, 'f')).fingerprint, first.fingerprint);
}

// One registered resolver plays four parts, chosen through mode: a valid write, a malformed write,
// a failure without a message and a failure with its own.
TEST_F(ModResolveTest, RegisteredBuiltinResolversWriteForTheirPackage)
{
    put("installed/a/1.0.0/manifest.toml", manifest("a", "1.0.0", kOn, kAnyGame, "resolver = \"builtin:sparkle\"\n"));
    put("installed/b/1.0.0/manifest.toml", manifest("b", "1.0.0", kOn));
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;

    int mode = 0;
    std::string seen;
    // The lambda holds mode and seen by reference, so changing mode between resolutions changes
    // its behaviour without registering it again. It also means the registration must not outlive
    // this test's locals.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "sparkle", [&](const ModPackage& package, const ModSelection&, const ModBuiltinResolverContext& context,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors) {
            // Records that the context lists both packages in the plan, although only a names the
            // resolver, and that the selections are the manager's own object and not a copy.
            seen = std::to_string(context.packages->size()) + (context.selections == &manager.selections ? " own" : "");
            ModResolution::Write w;
            w.offset = 0x80010000;
            w.expected = {1};
            w.replace = {mode == 1 ? std::uint8_t(2) : std::uint8_t(1)};
            // One expected byte against no replacement byte is what resolution rejects as an
            // invalid write, even though the resolver itself returns true.
            if (mode == 2)
                w.replace.clear();
            w.package = package.id;
            w.feature = "main";
            if (mode < 3)
                writes.push_back(w);
            if (mode == 4)
                errors.push_back("a: out of sparkles");
            // Modes 3 and 4 both return false. Resolution adds its general failure line only in
            // mode 3; in mode 4 the resolver's own message stands alone.
            return mode < 3;
        }));
    const struct {
        int mode;
        std::string result;
    } cases[] = {
        {1, "ok: a@1.0.0 b@1.0.0"},
        {2, "errors: a/main: resolver emitted invalid write"},
        {3, "errors: a: built-in resolver failed"},
        {4, "errors: a: out of sparkles"},
    };
    for (const auto& c : cases) {
        mode = c.mode;
        const ModResolution plan = manager.resolve(kGame, kExe, kDisc);
        EXPECT_EQ(describe(plan), c.result) << c.mode;
        // The resolver must have run in each mode, including those whose plan is refused.
        EXPECT_EQ(seen, "2 own");
    }
    // The loop ended on the failing mode 4, so the valid write has to be chosen again before
    // looking at the plan's contents.
    mode = 1;
    const ModResolution plan = manager.resolve(kGame, kExe, kDisc);
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].package + " " + std::to_string(plan.writes[0].replace[0]), "a 2");
    // Removes the resolver before mode and seen go out of scope; a later call would otherwise
    // reach dead references.
    mod_clear_builtin_resolvers_for_tests();
}
