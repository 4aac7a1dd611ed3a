// Linked with the game program's libraries and naming nothing of the built-in
// plugins: their static constructors must still have run before main.

#include <gtest/gtest.h>

#include "mods/mod_plugins.h"

TEST(ModBuiltinLink, AllFourAreRegisteredBeforeMain)
{
    for (const char* id : {"psx.cd-speed", "psx.fast-loading", "psx.pgxp", "psx.bezel"}) {
        EXPECT_TRUE(QuorvalinV4::mod_plugin_registered(id)) << id;
        EXPECT_EQ(QuorvalinV4::registered_plugins().at(id).vblank, nullptr) << id;
    }
}
