// The text rules every part of the mod system shares: version order and
// constraints, canonical integers, ids, links, fingerprints and channels.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

// Pins down the text rules as tables of inputs and expected results, with the failing input
// printed beside each check. The tests share no state and can run in any order. The rules build on
// each other: text that parse_semver rejects is not an error for compare_semver, which then falls
// back to text order. Where a function reports through an output argument, the tests also check
// what that argument holds after a refusal. Only the file fingerprints need a scratch folder.
TEST(ModVersions, CompareAndSatisfy)
{
    struct Compare {
        const char* a;
        const char* b;
        int sign;
    };
    // The fallback applies as soon as one side is not a version, and then both sides are compared
    // whole as text. In the alpha rows '1' is below '9', so alpha.10 ranks under alpha.9, unlike
    // the numeric rule of Semantic Versioning.
    const Compare compares[] = {
        {"1.10.0", "1.9.0", 1},               // numbers, not text
        {"1.0.0-beta", "1.0.0", -1},          // a release above its prereleases
        {"1.0.0-alpha.10", "1.0.0-alpha.9", -1}, // prereleases as plain bytes
        {"abc", "1.0.0", 1},                  // not a version: text order ('a' > '1')
        {"1.0", "1.0.0", -1},                 // not a version: the prefix is older
        {"01.2.3", "1.2.3", 0},               // leading zeros allowed
        {"1.2.3-", "1.2.3", 0},               // an empty prerelease is no prerelease
        {"9223372036854775808.0.0", "1.0.0", 1}, // too big for 64 bits: text ('9' > '1')
        {"2.0.0", "10.0.0", -1},
    };
    for (const Compare& c : compares) {
        EXPECT_EQ(compare_semver(c.a, c.b), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must give the exact opposite sign, which a sort by this function
        // relies on.
        EXPECT_EQ(compare_semver(c.b, c.a), -c.sign) << c.b << " vs " << c.a;
    }

    struct Satisfy {
        const char* version;
        const char* constraint;
        bool ok;
    };
    // A bare version needs the identical text, so a leading "=" or space fails, and "||" is not an
    // operator. "^" wants the same major number and at least the bound: 1.4.9 is too low for
    // ^1.5.0 and 2.0.0 has another major. Major 0 gets no special treatment, so ^0.2.0 accepts
    // 0.9.1.
    const Satisfy satisfies[] = {
        {"1.2.3", "1.2.3", true},   {"1.2.3", "=1.2.3", false}, {"1.2.3", "", true},
        {"1.2.3", "*", true},       {"2.0.0", "^1.5.0", false}, {"1.6.0", "^1.5.0", true},
        {"1.4.9", "^1.5.0", false}, {"0.9.1", "^0.2.0", true},  {"x", "^0.2.0", false},
        {"1.10.0", ">=1.9.0", true}, {"1.9.0", ">=1.9.0", true}, {"1.9.0", ">1.9.0", false},
        {"1.9.0", "<=1.9.0", true}, {"1.5.0", "^1.5.0", true}, // ">=" and "^" accept their bound itself
        {"1.0.0-rc", "<1.0.0", true}, {"1.2.3", " 1.2.3", false}, {"1.2.3", "1.0.0 || 1.2.3", false},
    };
    for (const Satisfy& s : satisfies)
        EXPECT_EQ(version_satisfies(s.version, s.constraint), s.ok) << s.version << " " << s.constraint;
}

TEST(ModVersions, ParseSemver)
{
    const SemVer v = parse_semver("0.10.0-beta.2");
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.minor, 10);
    EXPECT_EQ(v.patch, 0);
    EXPECT_EQ(v.prerelease, "beta.2");
    // Exactly three unsigned numbers are required. Build metadata such as "+build" is refused too,
    // although Semantic Versioning allows it.
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", "v1.2.3", "1.2.3+build", "", "1.2.x", "-1.2.3"})
        EXPECT_FALSE(parse_semver(bad).valid) << bad;
}

TEST(ModVersions, CanonicalInt64)
{
    struct Case {
        const char* text;
        bool canonical;
        std::int64_t value; // what out receives when the text converts
    };
    // Canonical means that printing the value gives the same text back: "05" converts to 5, which
    // prints as "5", so it is refused. The value is stored even then, so callers have to go by the
    // result and not by out.
    const Case cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"42", true, 42},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"+1", false, 1},
        {"05", false, 5},
        {"-0", false, 0},
        {" 1", false, 1},
        {"1 ", false, 1},
    };
    for (const Case& c : cases) {
        // 77 is no row's expected value, so an out that was never written shows up.
        std::int64_t out = 77;
        EXPECT_EQ(parse_canonical_int64(c.text, out), c.canonical) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    for (const char* bad : {"", "x", "9223372036854775808", "-9223372036854775809"}) {
        std::int64_t out = 77;
        EXPECT_FALSE(parse_canonical_int64(bad, out)) << bad;
        EXPECT_EQ(out, 77) << bad; // no conversion, nothing stored
    }
    std::int64_t out = 0;
    // The length is passed so that the string keeps its NUL byte. A parser that stopped at the NUL
    // would see a plain "1" and accept it.
    EXPECT_FALSE(parse_canonical_int64(std::string("1\0", 2), out));
}

TEST(ModVersions, IdsLinksChannelsFingerprints)
{
    EXPECT_TRUE(valid_id("a-b_c.9"));
    EXPECT_TRUE(valid_id(std::string(96, 'a')));
    // 97 characters is one past the limit. Dots are refused only at the ends, as "a-b_c.9" passes
    // above.
    for (const std::string& bad : {std::string(97, 'a'), std::string("Abc"), std::string(".abc"), std::string("abc."),
                                  std::string(""), std::string("a/b"), std::string("a b"), std::string("caf\xc3\xa9")})
        EXPECT_FALSE(valid_id(bad)) << bad;

    const std::vector<std::pair<std::string, bool>> texts = {
        {"", true},
        {"plain \t text", true},
        {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", true},  // 2, 3 and 4 bytes
        {"\xed\x9f\xbf\xf4\x8f\xbf\xbf", true},          // U+D7FF, U+10FFFF
        {"\xc3", false},                                    // cut short
        {"\xe6\x97", false},
        {"\xefrr", false},                                  // no continuation bytes
        {"\xc0\x80", false},                               // overlong
        {"\xe0\x9f\xbf", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xed\xa0\x80", false},                          // a surrogate
        {"\xf4\x90\x80\x80", false},                     // past U+10FFFF
        {"\x80", false},
        {"\xff", false},
    };
    for (const auto& [text, valid] : texts)
        EXPECT_EQ(valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), valid) << text;

    EXPECT_TRUE(valid_web_url("https://example.org"));
    EXPECT_TRUE(valid_web_url("http://"));
    EXPECT_FALSE(valid_web_url("HTTPS://example.org"));
    EXPECT_FALSE(valid_web_url("ftp://example.org"));

    // Starts as experimental so that a failed lookup that reset the channel to stable would be
    // noticed.
    ModChannel channel = ModChannel::experimental;
    EXPECT_FALSE(mod_channel_from_name("Stable", channel));
    EXPECT_EQ(channel, ModChannel::experimental);
    EXPECT_TRUE(mod_channel_from_name("developer", channel));
    EXPECT_EQ(channel, ModChannel::developer);
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value outside the enum gets the name "stable", so the caller has a string to print in this
    // case too.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(9)), "stable");

    // FIPS 180-4 examples.
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModVersions, FingerprintOfAFile)
{
    ScratchDir dir;
    // A megabyte and three bytes of 'a': more than one read (printf 'a%.0s' $(seq 1 1048579) | sha256sum).
    EXPECT_EQ(fingerprint_file(dir.write("big.bin", std::string((1 << 20) + 3, 'a'))),
              "f5e25b6b994188fdb721357d459785dc479934edfd40f95658a45ab2ce2d8027");
    EXPECT_EQ(fingerprint_file(dir.write("empty.bin", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A file that cannot be read gives an empty string, which differs from the 64-digit
    // fingerprint of an empty file.
    EXPECT_EQ(fingerprint_file(dir.path() / "missing.bin"), "");
    EXPECT_EQ(fingerprint_file(""), "");
}
