// The request-line scanners and the reply escaper of common/json.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/json.h"

namespace {

TEST(JsonGetInt, ValuesDefaultsAndSaturation)
{
    struct Case {
        const char* line;
        const char* key;
        int want;
    };
    const Case cases[] = {
        {"{\"slot\":\"3\"}", "slot", 3},
        {"{\"slot\":3}", "slot", 3},
        {"{\"slot\":\"x\"}", "slot", -1},
        {"{\"frame\":\"0x10\"}", "frame", 16},
        {"{\"frame\":010}", "frame", 8},
        {"{\"v\":\"0xFFFFFFFF\"}", "v", 2147483647},
        {"{\"v\":\"0x80000000\"}", "v", 2147483647},
        {"{\"v\":-5000000000}", "v", INT_MIN},
        {"{\"v\":-2147483649}", "v", INT_MIN}, // one below: saturates, never wraps
        {"{\"id\" : : -3}", "id", -3},
        {"{\"cmd\":\"x\"}", "id", -1},
        {"{\"v\":+3}", "v", -1},
        {"{\"v\":true}", "v", -1},
        {"{\"v\":\"\"}", "v", -1},
        {"{\"v\":-}", "v", -1},
        {"{\"w\":{\"v\":4},\"v\":5}", "v", 4}, // the first occurrence, nested or not
        {"{\"name\":\"v\",\"v\":6}", "v", -1}, // ... also as a value
        {"{\"idle\":1,\"id\":2}", "id", 2},     // the whole quoted key, not a prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(json_get_int(c.line, c.key, -1), c.want);
    }
    // Keys are cut to 125 characters: a longer key finds the line's 125-character one.
    const std::string key125(125, 'k');
    const std::string line = "{\"" + key125 + "\":7}";
    EXPECT_EQ(json_get_int(line.c_str(), (key125 + "zz").c_str(), -1), 7);
    EXPECT_EQ(json_get_int(line.c_str(), key125.substr(1).c_str(), -1), -1);
}

TEST(JsonGetStr, QuotedBareAndCut)
{
    struct Case {
        const char* line;
        size_t size;
        const char* want; // null: absent
    };
    const std::string long_token = "{\"n\":" + std::string("1234567890123456789012345") + "}";
    const Case cases[] = {
        {"{\"addr\":\"80010000\"}", 32, "80010000"},
        {"{\"addr\":\"0x80010000\"}", 32, "0x80010000"},
        {"{\"addr\":2147549184}", 32, "0x80010000"},
        {"{\"addr\":\"4096\"}", 32, "4096"},
        {"{\"addr\":010}", 32, "0xA"}, // bare digits are decimal, never octal
        {long_token.c_str(), 16, "0x7048860DDF79"}, // cut to 15 digits first
        {"{\"addr\":0x10,\"x\":1}", 32, "0x10"},
        {"{\"op\":save }", 16, "save"},
        {"{\"op\":}", 16, ""},
        {"{\"op\":,\"x\":1}", 16, ""},
        {"{\"op\":\"abc", 16, "abc"},
        {"{\"op\":\"a\\\"b\"}", 16, "a\\"},
        {"{\"path\":\"abcdefghijklmnopqrstuvwxyz\"}", 16, "abcdefghijklmno"},
        {"{\"x\":1}", 16, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        char out[512];
        std::strcpy(out, "untouched");
        const std::string key(c.line + 2, std::strchr(c.line + 2, '"')); // the line's first key
        if (!c.want) {
            EXPECT_EQ(json_get_str(c.line, "addr", out, c.size), nullptr);
            EXPECT_STREQ(out, "untouched");
            continue;
        }
        EXPECT_EQ(json_get_str(c.line, key.c_str(), out, c.size), out);
        EXPECT_STREQ(out, c.want);
    }
    char small[16];
    EXPECT_STREQ(json_get_str("{\"n\":4096}", "n", small), "0x1000");
}

TEST(JsonEscapeString, EscapesAndNeverCutsAnEscape)
{
    char out[1024];
    json_escape_string(out, "a\"b\\c\n\x1f\xc3\xa9");
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000A\\u001F\xc3\xa9");
    json_escape_string(out, " ~\x7f");
    EXPECT_STREQ(out, " ~\x7f"); // from the space up, bytes pass as they are
    json_escape_string(out, nullptr);
    EXPECT_STREQ(out, "");

    struct Case {
        std::string in;
        size_t want_len;
    };
    const Case cases[] = {
        {std::string(2000, 'a'), 1023},
        {std::string(1020, 'a') + "\x01" + "bbb", 1020}, // \u0001 would need 1020..1025
        {std::string(1017, 'a') + "\x01" + "bbb", 1023},
        {std::string(1022, 'a') + "\"", 1022},
        {std::string(1021, 'a') + "\"", 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size());
        json_escape_string(out, c.in.c_str());
        EXPECT_EQ(std::strlen(out), c.want_len);
    }
}

// The status object's escaping: carriage returns dropped, UTF-8 one escape per
// byte, and a limit tested before each input byte (so one escape may pass it).
TEST(JsonEscapeInto, StatusModeAndItsLimit)
{
    struct Case {
        std::string in;
        std::size_t limit;
        const char* want;
    };
    const Case cases[] = {
        {"a\r\nb\tc\"\\\x01\xc3\xa9", SIZE_MAX, "a\\nb\\tc\\\"\\\\\\u0001\\u00c3\\u00a9"},
        {"ab\x01" "cd", 3, "ab\\u0001"},
        {"abcd", 2, "ab"},
        {std::string("a\0b", 3), SIZE_MAX, "a\\u0000b"}, // a length, not a terminator
        {"\x7f\x80", SIZE_MAX, "\x7f\\u0080"},                  // escapes start at 0x80
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        char out[64];
        const std::size_t n = json_escape_into(JSON_ESCAPE_STATUS, c.in.data(), c.in.size(), c.limit, out, sizeof out);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, std::strlen(c.want));
    }
    char tiny[4];
    EXPECT_EQ(json_escape_into(JSON_ESCAPE_STATUS, "\x01", 1, SIZE_MAX, tiny, sizeof tiny), 6u); // full length, cut copy
    EXPECT_STREQ(tiny, "\\u0");
}

// The report escaper's short forms: \b \t \n \f \r, and none for \v.
TEST(JsonEscape, ShortNamedControlsAndTheRest)
{
    char out[64];
    EXPECT_EQ(json_escape("\b\f\r\v\x1f", out, sizeof out), 18u);
    EXPECT_STREQ(out, "\\b\\f\\r\\u000b\\u001f");
}

// The cursor never passes size - 1, also when the text misses by one byte.
TEST(JsonAppendf, CursorStaysOnTheLastByte)
{
    struct Case {
        int at;
        const char* text;
        int want;
        const char* want_buf;
    };
    const Case cases[] = {
        {3, "defg", 7, "abcdefg"},  // fits exactly
        {3, "defgh", 7, "abcdefg"}, // one byte too long
        {7, "x", 7, "abcdefg"},
        {20, "x", 7, "abcdefg"},
        {-4, "xy", 2, "xy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[8] = "abc";
        if (c.at > 3)
            std::memcpy(buf, "abcdefg", 8);
        EXPECT_EQ(json_appendf(buf, sizeof buf, c.at, "%s", c.text), c.want);
        EXPECT_STREQ(buf, c.want_buf);
    }
}

TEST(AppendWordArray, EndsEarlyButWellFormed)
{
    const uint32_t words[] = {1, 0xDEADBEEF, 3, 4};
    char buf[128] = "x:";
    size_t pos = 2;
    append_word_array(buf, sizeof buf, &pos, words, 2);
    EXPECT_STREQ(buf, "x:[\"0x00000001\",\"0xDEADBEEF\"]");
    EXPECT_EQ(pos, std::strlen(buf));

    char small[40];
    pos = 0;
    append_word_array(small, sizeof small, &pos, words, 4);
    EXPECT_STREQ(small, "[\"0x00000001\",\"0xDEADBEEF\"]");

    pos = 0;
    append_word_array(small, sizeof small, &pos, words, 0);
    EXPECT_STREQ(small, "[]");
    // An item is begun only while *pos is below size - 16: after two items
    // *pos is 26, so 42 bytes hold two and 43 bytes three.
    char exact[43];
    for (size_t size : {42u, 43u}) {
        pos = 0;
        append_word_array(exact, size, &pos, words, 4);
        EXPECT_EQ(pos, size == 42 ? 27u : 40u) << size;
    }

    pos = 38; // no room for the brackets: nothing written
    append_word_array(small, sizeof small, &pos, words, 1);
    EXPECT_EQ(pos, 38u);
}

} // namespace
