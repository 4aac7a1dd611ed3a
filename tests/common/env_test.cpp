// Environment switches: read once, cached, with their default rules.

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/env.h"

namespace {

// Checks the environment readers by setting a variable, calling the reader and comparing the
// result with a table of cases. A null value in a table means the variable is unset. The tests
// change the environment of the whole process, so each one unsets its variable at the end.
TEST(EnvSwitch, RulesAndCaching)
{
    struct Case {
        const char* value; // null: unset
        EnvSwitchRule rule;
        int want;
    };
    // The first character decides: "10" switches on like "1", and "00" switches off like "0".
    const Case cases[] = {
        {nullptr, ENV_ON_WHEN_1, 0}, {"1", ENV_ON_WHEN_1, 1},   {"10", ENV_ON_WHEN_1, 1},
        {"yes", ENV_ON_WHEN_1, 0},   {nullptr, ENV_OFF_WHEN_0, 1}, {"0", ENV_OFF_WHEN_0, 0},
        {"00", ENV_OFF_WHEN_0, 0},   {"", ENV_OFF_WHEN_0, 1},   {"2", ENV_OFF_WHEN_0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("QV_TEST_SWITCH", c.value, 1);
        else
            unsetenv("QV_TEST_SWITCH");
        // Starts at -1, not read yet, so each case reads its own value.
        int cache = -1;
        EXPECT_EQ(env_switch(&cache, "QV_TEST_SWITCH", c.rule), c.want);
        setenv("QV_TEST_SWITCH", c.want ? "0" : "1", 1); // later changes are not seen
        EXPECT_EQ(env_switch(&cache, "QV_TEST_SWITCH", c.rule), c.want);
    }
    unsetenv("QV_TEST_SWITCH");
}

TEST(EnvDecimal, ParsesOrFallsBack)
{
    struct Case {
        const char* value;
        long long want;
    };
    // Decimal even with a leading zero; a value past the range is no number.
    const Case cases[] = {{nullptr, 7}, {"", 7},      {"10", 10}, {"-3", -3},
                          {"x", 7},     {"12abc", 12}, {"010", 10}, {"99999999999999999999", 7}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("QV_TEST_NUM", c.value, 1);
        else
            unsetenv("QV_TEST_NUM");
        // No case parses to 7, so a 7 can only be the fallback.
        EXPECT_EQ(env_decimal("QV_TEST_NUM", 7), c.want) << (c.value ? c.value : "(unset)");
    }
    unsetenv("QV_TEST_NUM");
}

TEST(EnvSetNot0, OnlyAValueNotStartingWith0)
{
    // An empty value counts as not set here, though ENV_OFF_WHEN_0 takes it as on; " 0" starts
    // with a space and so counts as set.
    const struct {
        const char* value;
        int want;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"00", 0}, {"1", 1}, {"yes", 1}, {" 0", 1}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("QV_TEST_SET", c.value, 1);
        else
            unsetenv("QV_TEST_SET");
        EXPECT_EQ(env_set_not_0("QV_TEST_SET"), c.want) << (c.value ? c.value : "(unset)");
    }
    unsetenv("QV_TEST_SET");
}

} // namespace
