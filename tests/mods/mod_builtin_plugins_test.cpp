// The plugin registries and the four built-in plugins, linked alone with
// recording fakes of the host, GTE and GPU setters they call. The built-ins
// register themselves before main here as in the program; the options they
// read come from a package manager bound as the plugin queries' context.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gte/gte.h"
#include "host/frontend_hooks.h"
#include "mods/mod_plugins.h"

using namespace QuorvalinV4;

namespace {

// Runs the built-in plugins against fake setters that log their arguments as text, so a case sees
// the exact values and their order. In the fixture, choose fills and binds a manager and a plan;
// activate then marks the plan's plugin as current, runs a callback by name and returns the log.
// The fakes share s_calls, which calls empties as it reads. The registry cases change tables of
// the whole process, and Registration ends by clearing the plugins, so cases that need the
// built-ins must run before that.
std::vector<std::string> s_calls;

void record(const std::string& call)
{
    s_calls.push_back(call);
}

// Two calls come out as "disc 4 0 | vblank", and an empty log as "".
std::string calls()
{
    std::string out;
    for (const std::string& c : s_calls)
        out += (out.empty() ? "" : " | ") + c;
    s_calls.clear();
    return out;
}

} // namespace

extern "C" {
// These fakes are linked in place of the real setters, so names, C linkage and parameters must
// match the headers. This one returns 1 whatever it gets, so a value the host would refuse still
// reaches the log.
int psx_mod_set_disc_speed(u32 divisor, u32 budget)
{
    record("disc " + std::to_string(divisor) + " " + std::to_string(budget));
    return 1;
}
int psx_mod_set_load_acceleration(u32 multiplier, u32 frames)
{
    record("load " + std::to_string(multiplier) + " " + std::to_string(frames));
    return 1;
}
int psx_mod_set_bezel_artwork(const char* path)
{
    record(std::string("bezel ") + path);
    return 1;
}
void gte_geometry_correction_set(int on)
{
    record("geometry " + std::to_string(on));
}
void gpu_texture_correction_set(int on)
{
    record("texture " + std::to_string(on));
}
int pgxp_set_cpu_mode(int on)
{
    record("cpu " + std::to_string(on));
    return on != 0;
}
}

namespace {

// A value missing from a map stays unset: the option then has no value in force.
using Values = std::map<std::string, std::string>;

class ModBuiltinTest : public ::testing::Test {
protected:
    // The bound pointers lead to members of this fixture and must be dropped before those are
    // destroyed.
    void TearDown() override { mod_plugin_context_bind(nullptr, nullptr); }

    // Binds a manager whose package holds one feature with these values, and a
    // plan in force whose one plugin is the running one.
    void choose(const std::string& package_id, const std::string& feature_id, const Values& values,
                const std::string& artwork = "")
    {
        // A fresh manager for each call, so options from an earlier table row cannot leak into the
        // next.
        manager = ModPackageManager{};
        ModPackage& package = manager.catalog[package_id]["1.0.0"];
        package.id = package_id;
        package.version = "1.0.0";
        ModFeature feature;
        feature.id = feature_id;
        feature.name = feature_id;
        feature.default_enabled = true;
        package.features.push_back(feature);
        manager.selections[package_id].features[feature_id].values = values;
        plan = ModResolution{};
        plan.ok = true;
        // The id psx.any is not the plugin that runs, as activate invokes that by name. The entry
        // supplies the package and feature that count as current.
        plan.plugins.push_back({"psx.any", package_id, feature_id});
        if (!artwork.empty())
            plan.resources.push_back({package_id, feature_id, "artwork", artwork});
        // Bound by pointer: a case may edit the plan afterwards without binding again, as the
        // bezel case does with its resource.
        mod_plugin_context_bind(&manager, &plan);
    }

    // What running the plugin's activation callback passed to the setters.
    std::string activate(const std::string& plugin)
    {
        s_calls.clear();
        // Needs an earlier choose, which fills plugins[0]. The mark is taken away after the
        // callback, so queries made outside it find no current plugin.
        mod_plugin_context_set_current(&plan.plugins[0]);
        mod_invoke_activation_plugin(plugin);
        mod_plugin_context_set_current(nullptr);
        return calls();
    }

    ModPackageManager manager;
    ModResolution plan;
};

struct SpeedCase {
    Values values;
    std::string call;
};

// "replacement" in the log would mean that a refused registration had displaced the first
// callback.
void never_called()
{
    record("replacement");
}

void vblank_called()
{
    record("vblank");
}

} // namespace

// Only the exact text "true" selects instant, sent as divisor 0 with the budget; otherwise the
// multiplier goes over with budget 0. A missing, zero, negative or malformed number falls back to
// 32 for the budget or 4 for the multiplier. A leading space and plus sign are accepted, a
// trailing space is not.
TEST_F(ModBuiltinTest, CdSpeed)
{
    // 30 zeros and an 8 are 31 characters, which with the NUL fill 32 bytes. The value still reads
    // as decimal 8; one more zero and the option counts as missing.
    const std::string thirty_one = std::string(30, '0') + "8";
    // The last row is 2^32 + 8. It arrives as 4294967295, the largest u32, where its low 32 bits
    // alone would pass for a plain 8.
    const SpeedCase cases[] = {
        {{{"instant", "true"}, {"instant_budget", "0"}}, "disc 0 32"},
        {{{"instant", "true"}, {"instant_budget", "x"}}, "disc 0 32"},
        {{{"instant", "true"}}, "disc 0 32"},
        {{{"instant", "true"}, {"instant_budget", "12 "}}, "disc 0 32"},
        {{{"instant", "true"}, {"instant_budget", " +12"}}, "disc 0 12"},
        {{{"instant", "true"}, {"instant_budget", "300"}}, "disc 0 300"}, // the host refuses it
        {{{"instant", "false"}, {"multiplier", "8"}}, "disc 8 0"},
        {{{"instant", "TRUE"}, {"multiplier", "8"}}, "disc 8 0"},
        {{{"multiplier", "0"}}, "disc 4 0"},
        {{{"multiplier", "-3"}}, "disc 4 0"},
        {{}, "disc 4 0"},
        {{{"multiplier", thirty_one}}, "disc 8 0"},
        {{{"multiplier", "0" + thirty_one}}, "disc 4 0"}, // 32 characters do not fit the buffer
        {{{"multiplier", "4294967304"}}, "disc 4294967295 0"}, // past 32 bits: refused, never wrapped to 8
    };
    for (const SpeedCase& c : cases) {
        choose("psx.enhancement.cd-speed", "cd-speed", c.values);
        EXPECT_EQ(activate("psx.cd-speed"), c.call) << testing::PrintToString(c.values);
    }
}

TEST_F(ModBuiltinTest, FastLoadingAndPgxp)
{
    // Uncapped is sent as multiplier 0 and overrides the 8 beside it. Text that is no number, or
    // too long, gives the default of 4.
    const SpeedCase loading[] = {
        {{{"uncapped", "true"}, {"multiplier", "8"}}, "load 0 0"},
        {{{"uncapped", "false"}, {"multiplier", "2000"}}, "load 2000 0"}, // the host refuses it
        {{{"multiplier", "3"}}, "load 3 0"},
        {{{"multiplier", "fast"}}, "load 4 0"},
        {{{"multiplier", std::string(31, '0') + "3"}}, "load 4 0"}, // 32 characters do not fit the buffer
    };
    for (const SpeedCase& c : loading) {
        choose("psx.enhancement.fast-loading", "fast-loading", c.values);
        EXPECT_EQ(activate("psx.fast-loading"), c.call) << testing::PrintToString(c.values);
    }
    // Geometry and texture correction go on with the plugin itself; only the CPU mode is an
    // option, and its 0 is sent explicitly.
    const SpeedCase pgxp[] = {
        {{}, "geometry 1 | texture 1 | cpu 0"},
        {{{"cpu_mode", "true"}}, "geometry 1 | texture 1 | cpu 1"},
        {{{"cpu_mode", "1"}}, "geometry 1 | texture 1 | cpu 0"},
    };
    for (const SpeedCase& c : pgxp) {
        choose("psx.enhancement.pgxp", "pgxp", c.values);
        EXPECT_EQ(activate("psx.pgxp"), c.call) << testing::PrintToString(c.values);
    }
    // Another package's options are not the built-in's.
    choose("psx.enhancement.other", "pgxp", {{"cpu_mode", "true"}});
    EXPECT_EQ(activate("psx.pgxp"), "geometry 1 | texture 1 | cpu 0");
}

// The PGXP option is read under one fixed package id, but the artwork belongs to whichever package
// and feature are current, here my.frames.
TEST_F(ModBuiltinTest, BezelReadsItsOwnArtwork)
{
    const std::string none = "quorvalin: bezel artwork enabled with no image selected\n";
    // 1023 bytes and the NUL fill a 1024-byte buffer. A longer path is not cut short: it counts as
    // no image, so the notice is printed and the setter is not called.
    struct Case {
        const char* what;
        std::string artwork;
        std::string call;
        std::string printed;
    } cases[] = {
        {"a chosen image", "/art/frame.png", "bezel /art/frame.png", ""},
        {"none chosen", "", "", none},
        {"1023 bytes fit", "/" + std::string(1022, 'a'), "bezel /" + std::string(1022, 'a'), ""},
        {"1024 bytes do not", "/" + std::string(1023, 'a'), "", none},
    };
    for (const Case& c : cases) {
        choose("my.frames", "frame", {}, c.artwork);
        testing::internal::CaptureStdout();
        EXPECT_EQ(activate("psx.bezel"), c.call) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
    }

    // Another feature's artwork, and any artwork outside a plugin callback, are not read.
    choose("my.frames", "frame", {}, "/art/frame.png");
    plan.resources[0].feature = "other";
    testing::internal::CaptureStdout();
    EXPECT_EQ(activate("psx.bezel"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), none);
    // Matching again, so the empty answer below can only come from having no current plugin;
    // activate has removed the mark.
    plan.resources[0].feature = "frame";
    // Starts as "x", so the empty string afterwards shows that a failed query clears the buffer.
    char out[64] = "x";
    EXPECT_EQ(psx_mod_current_resource_path("artwork", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(ModBuiltinTest, OptionQueries)
{
    choose("pkg", "main", {{"o", "abc"}});
    char out[8] = "x";
    // "abc" takes 4 bytes with its NUL. With 3 the query fails and leaves an empty string, not
    // "ab".
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", out, 3), 0); // no room for the NUL
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", out, 4), 1);
    EXPECT_STREQ(out, "abc");
    // A null id, a null buffer and a size of 0 are refused with 0, without a crash.
    EXPECT_EQ(psx_mod_option_value(nullptr, "main", "o", out, sizeof out), 0);
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", nullptr, sizeof out), 0);
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", out, 0), 0);
    choose("pkg", "main", {{"o", ""}}); // an empty value is no value
    std::strcpy(out, "x");
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", out, sizeof out), 0);
    EXPECT_STREQ(out, "");

    plan.ok = false; // no plan in force
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", out, sizeof out), 0);
    mod_plugin_context_bind(nullptr, &plan); // mods not initialised
    plan.ok = true;
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "o", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(ModPluginRegistry, Registration)
{
    for (const char* id : {"psx.cd-speed", "psx.fast-loading", "psx.pgxp", "psx.bezel"})
        EXPECT_TRUE(mod_plugin_registered(id)) << id;

    // Each id has one slot for activation and one for vblank. A taken slot refuses a second
    // callback, while the other can still be filled under the same id.
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.cd-speed", never_called), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("psx.cd-speed", vblank_called), 1);
    EXPECT_EQ(psx_mod_register_vblank_plugin("psx.cd-speed", never_called), 0);
    s_calls.clear();
    mod_invoke_activation_plugin("psx.cd-speed"); // no plan in force: the built-in falls back
    mod_invoke_vblank_plugin("psx.cd-speed");
    // The original callback ran, not the refused one.
    EXPECT_EQ(calls(), "disc 4 0 | vblank");
    EXPECT_TRUE(registered_plugins().at("psx.cd-speed").activation && registered_plugins().at("psx.cd-speed").vblank);

    const std::string longest(96, 'a');
    // Upper case, a dot at either end, an empty id and null are refused; lower-case letters,
    // digits, '-', '_' and inner dots pass. The longest id accepted has 96 characters.
    struct Case {
        const char* id;
        int registered;
    } ids[] = {{"Psx.upper", 0}, {".psx", 0}, {"psx.", 0}, {"", 0}, {nullptr, 0}, {"a-b_c.9", 1}};
    for (const Case& c : ids)
        EXPECT_EQ(psx_mod_register_activation_plugin(c.id, never_called), c.registered) << (c.id ? c.id : "null");
    EXPECT_TRUE(mod_register_activation_plugin(longest, never_called));
    EXPECT_FALSE(mod_register_activation_plugin(longest + "a", never_called));
    // A null callback is refused and must not leave an empty entry behind under its id.
    EXPECT_FALSE(mod_register_vblank_plugin("psx.fresh", nullptr));
    EXPECT_FALSE(mod_plugin_registered("psx.fresh"));

    s_calls.clear();
    // An unknown id, or one without a callback of that kind, is passed over silently.
    mod_invoke_activation_plugin("psx.never");
    mod_invoke_vblank_plugin("psx.pgxp"); // it has no vblank callback
    EXPECT_EQ(calls(), "");
    EXPECT_FALSE(mod_plugin_registered("psx.never"));

    // The built-ins registered once, before main, so nothing brings them back in this process.
    mod_clear_plugins_for_tests();
    EXPECT_FALSE(mod_plugin_registered("psx.pgxp"));
}

TEST(ModPluginRegistry, BuiltinResolvers)
{
    int which = 0;
    // Makes a resolver that writes its own number to which, so calling the stored one tells which
    // registration was kept.
    const auto resolver = [&which](int n) {
        return [&which, n](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                           std::vector<ModResolution::Write>&, std::vector<std::string>&) {
            which = n;
            return true;
        };
    };
    EXPECT_TRUE(mod_register_builtin_resolver("sparkle", resolver(1)));
    // A repeated name, an upper-case name and an empty function are each refused, and none adds an
    // entry.
    EXPECT_FALSE(mod_register_builtin_resolver("sparkle", resolver(2)));
    EXPECT_FALSE(mod_register_builtin_resolver("Sparkle", resolver(3)));
    EXPECT_FALSE(mod_register_builtin_resolver("other", ModBuiltinResolver()));
    ASSERT_EQ(builtin_resolvers().size(), 1u);
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    // Gives 1: the first registration stayed, and the second did not replace it.
    builtin_resolvers().at("sparkle")(ModPackage{}, ModSelection{}, {}, writes, errors);
    EXPECT_EQ(which, 1);
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_TRUE(builtin_resolvers().empty());
}
