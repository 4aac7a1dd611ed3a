// Linked with the game program's libraries and naming nothing of the built-in
// plugins: their static constructors must still have run before main, and
// they reach the host's own setters, which refuse what is out of range.

#include <gtest/gtest.h>

#include "host/launch_settings.h"
#include "mods/mod_plugins.h"

using namespace QuorvalinV4;

TEST(ModBuiltinLink, AllFourAreRegisteredBeforeMain)
{
    for (const char* id : {"psx.cd-speed", "psx.fast-loading", "psx.pgxp", "psx.bezel"}) {
        EXPECT_TRUE(mod_plugin_registered(id)) << id;
        EXPECT_EQ(registered_plugins().at(id).vblank, nullptr) << id;
    }
}

TEST(ModBuiltinLink, TheHostRefusesAnInstantBudgetOver256)
{
    ModPackageManager manager;
    ModPackage& package = manager.catalog["psx.enhancement.cd-speed"]["1.0.0"];
    package.id = "psx.enhancement.cd-speed";
    package.version = "1.0.0";
    package.features.push_back({"cd-speed", "CD speed", "", "", "General", ModChannel::stable, true, false, false});
    ModResolution plan;
    plan.ok = true;
    mod_plugin_context_bind(&manager, &plan);

    auto& values = manager.selections[package.id].features["cd-speed"].values;
    values = {{"instant", "true"}, {"instant_budget", "300"}};
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    testing::internal::CaptureStderr();
    mod_invoke_activation_plugin("psx.cd-speed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: mod rejected disc speed (divisor 0, instant budget 300)\n");
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);

    values["instant_budget"] = "256";
    mod_invoke_activation_plugin("psx.cd-speed");
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 256);
    mod_plugin_context_bind(nullptr, nullptr);
}
