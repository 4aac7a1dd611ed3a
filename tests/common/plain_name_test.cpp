// The plain-name rule for file names that come from outside.

#include "common/plain_name.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlainName, OnlyANameInTheFolderItself)
{
    const std::string longest(255, 'n'), too_long(256, 'n');
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"dump.wav", true},     {"..hidden", true},    {"name..", true},     {"with space.png", true},
        {"\xC3\xA9t\xC3\xA9.wav", true},               {longest.c_str(), true},
        {nullptr, false},       {"", false},           {".", false},         {"..", false},
        {"a/b.wav", false},     {"/tmp/x.wav", false}, {"../x.wav", false},  {"a\\b.wav", false},
        {"c:x.wav", false},     {"tab\tname", false},  {"line\n", false},    {"del\x7F", false},
        {too_long.c_str(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_file_name(c.name), c.plain) << (c.name ? c.name : "(null)");
}
