// Shift-JIS records, the capture heuristic and the three encoders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/text_xlate_sjis.h"
#include "runtime/memory.h"

using namespace QuorvalinV4;

namespace {

std::string hex(const std::vector<u8>& bytes)
{
    std::string s;
    char b[4];
    for (u8 v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

std::string dispatch_bytes(const std::string& utf8)
{
    std::vector<u8> out;
    sj_transcode(utf8, out);
    return hex(out);
}

std::string inplace_bytes(const std::string& utf8)
{
    std::vector<u8> out;
    sj_encode_inplace(utf8, out);
    return hex(out);
}

std::string glyph_bytes(const std::string& utf8, u32 cap)
{
    std::vector<u8> out;
    sj_encode_glyph(utf8, cap, out);
    return hex(out);
}

TEST(SjisEncode, CharacterMapping)
{
    unsetenv("PSX_XLATE_LE");
    EXPECT_EQ(dispatch_bytes("Ab1"), "82 60 82 82 82 50");
    EXPECT_EQ(inplace_bytes("Ab1"), "60 82 82 82 50 82");
    EXPECT_EQ(glyph_bytes("Ab1", 6), "60 82 82 82 50 82");
    // Every punctuation character with a code of its own, then some without.
    EXPECT_EQ(dispatch_bytes("!\"$%&'()*+,-./:;<=>?@[]_"),
              "81 49 81 68 81 90 81 93 81 95 81 66 81 69 81 6A 81 96 81 7B 81 43 81 7C "
              "81 44 81 5E 81 46 81 47 81 83 81 81 81 84 81 48 81 97 81 6D 81 6E 81 51");
    EXPECT_EQ(dispatch_bytes("#\\^`{|}~\t"), "81 40 81 40 81 40 81 40 81 40 81 40 81 40 81 40 81 40");
    EXPECT_EQ(dispatch_bytes("Zz9a"), "82 79 82 9A 82 58 82 81");
    EXPECT_EQ(dispatch_bytes("a b"), "82 81 81 40 82 82");
    EXPECT_EQ(dispatch_bytes("\xC3\xA9"), "81 40");                          // U+00E9
    EXPECT_EQ(dispatch_bytes("\xE3\x80\x80\xEF\xBC\xA1"), "81 40 82 60");    // U+3000, U+FF21
    EXPECT_EQ(dispatch_bytes("\xEF\xBC\x81\xEF\xBD\x9E"), "81 49 81 40");    // U+FF01, U+FF5E: both ends
    EXPECT_EQ(dispatch_bytes("\xF0\x9F\x98\x80"), "81 40 81 40 81 40 81 40"); // four-byte form
    EXPECT_EQ(dispatch_bytes("A\xE3\x80"), "82 60 81 40 81 40");              // cut-off sequence
    EXPECT_EQ(dispatch_bytes(""), "");
}

TEST(SjisEncode, LineBreaksPerEncoder)
{
    EXPECT_EQ(dispatch_bytes("A\n\f\r"), "82 60 0A 0C 0D");
    EXPECT_EQ(inplace_bytes("A\n\f\r"), "60 82 FE FF 30 FC 10 FC");
    EXPECT_EQ(glyph_bytes("A\n", 4), "60 82 40 81");
}

TEST(SjisEncode, GlyphEncoderFillsExactlyCap)
{
    EXPECT_EQ(glyph_bytes("Ab", 8), "60 82 82 82 40 81 40 81");
    EXPECT_EQ(glyph_bytes("Abc", 4), "60 82 82 82");
    EXPECT_EQ(glyph_bytes("Abc", 0), "");
}

TEST(SjisEncodeDeathTest, LittleEndianSwitchIsReadOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch is cached at its first use, so the run gets a process of its own.
    EXPECT_EXIT(
        {
            setenv("PSX_XLATE_LE", "1", 1);
            const bool le = dispatch_bytes("Ab1") == "60 82 82 82 50 82";
            setenv("PSX_XLATE_LE", "0", 1);
            const bool cached = dispatch_bytes("A") == "60 82";
            std::exit(le && cached ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

class SjisRecord : public ::testing::Test {
protected:
    void SetUp() override { std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE); }
    void put(u32 offset, const std::vector<u8>& bytes)
    {
        std::memcpy(memory_get_ram_ptr() + offset, bytes.data(), bytes.size());
    }
    // "-" when refused, else the record's bytes and its terminator.
    std::string read(u32 addr)
    {
        u8 out[SJ_RECORD_MAX];
        u32 len = 0;
        Term term = TERM_NONE;
        if (!sj_read_record(memory_get_ram_ptr(), addr, out, len, term))
            return "-";
        return hex(std::vector<u8>(out, out + len)) + (term == TERM_FFFF ? " /ffff" : " /nul");
    }
};

TEST_F(SjisRecord, AcceptsAndRefuses)
{
    struct Case {
        std::vector<u8> bytes;
        const char* want;
    } cases[] = {
        {{0x82, 0x60, 0x82, 0x61, 0x00}, "82 60 82 61 /nul"},
        {{0x41, 0x42, 0x00}, "-"},
        {{0x41, 0x42, 0x43, 0x00}, "41 42 43 /nul"},
        {{0x41, 0x42, 0x43, 0xFF, 0xFF}, "41 42 43 /ffff"},
        {{0x41, 0xFF, 0x42, 0x43, 0x00}, "41 FF 42 43 /nul"},      // a lone 0xFF is a byte
        {{0x41, 0x0A, 0x07, 0x42, 0x00}, "-"},                     // two text characters
        {{0x82, 0x60, 0x82, 0x00}, "-"},                            // a lead without its trail counts for nothing
        {{0x0A, 0x41, 0x42, 0x43, 0x00}, "-"},                     // no text at the start
        {{0xB1, 0xB2, 0xB3, 0x82, 0x60, 0x00}, "B1 B2 B3 82 60 /nul"}, // half-width katakana
        // The edges of the byte classes.
        {{0x82, 0x7E, 0x82, 0x80, 0x00}, "82 7E 82 80 /nul"},
        {{0x82, 0x7F, 0x82, 0x60, 0x00}, "-"}, // 0x7F is no trail byte
        {{0xFC, 0xFC, 0xE0, 0x40, 0x00}, "FC FC E0 40 /nul"},
        {{0x82, 0x60, 0xFD, 0x41, 0x00}, "-"}, // 0xFD is no lead byte
        {{0x82, 0x60, 0xA0, 0x41, 0x00}, "-"}, // nor is 0xA0, nor is it text
        {{0xA0, 0x41, 0x42, 0x43, 0x00}, "-"},
        {{0xDF, 0xA1, 0x41, 0x00}, "DF A1 41 /nul"},
    };
    for (const Case& c : cases) {
        std::memset(memory_get_ram_ptr() + 0x1000, 0, 16);
        put(0x1000, c.bytes);
        EXPECT_EQ(read(0x80001000), c.want) << hex(c.bytes);
    }
}

TEST_F(SjisRecord, LengthLimitAndAddressWindow)
{
    std::vector<u8> text(511, 'A');
    put(0x2000, text);
    EXPECT_NE(read(0x80002000), "-"); // 511 bytes and the terminator at offset 511
    text.push_back('A');
    put(0x2000, text);
    EXPECT_EQ(read(0x80002000), "-"); // no terminator in the first 512 bytes
    // A double-byte character near the limit: accepted only when the terminator still starts by offset 511.
    for (const auto& [lead_at, accepted] : {std::pair{509u, true}, {510u, false}, {511u, false}}) {
        SCOPED_TRACE(lead_at);
        std::vector<u8> tail(lead_at, 'A');
        tail.insert(tail.end(), {0x82, 0x60, 0x00});
        put(0x3000, tail);
        EXPECT_EQ(read(0x80003000) != "-", accepted); // offset 511 wrote one byte past the buffer
    }

    put(0x100000, {0x41, 0x42, 0x43, 0x00});
    EXPECT_EQ(read(0x80100000), "41 42 43 /nul");
    EXPECT_EQ(read(0x00100000), read(0x80100000));
    EXPECT_EQ(read(0x00300000), read(0x80100000)); // a mirror
    EXPECT_EQ(read(0x1F801000), "-");

    // The string runs into the end of the 8 MiB window: it ends there.
    put(PSX_RAM_SIZE - 3, {0x41, 0x42, 0x43});
    put(0, {0x44, 0x45});
    EXPECT_EQ(read(0x807FFFFD), "41 42 43 /nul");
    EXPECT_EQ(read(0x801FFFFD), "41 42 43 44 45 /nul"); // inside the window the mirror goes on
}

TEST(SjisCapture, Heuristic)
{
    struct Case {
        std::vector<u8> bytes;
        bool want;
    } cases[] = {
        {{0x82, 0xA0, 0x82, 0xA2, 0x88, 0x9F}, true},              // two kana and a kanji
        {{0x82, 0xA0, 0x82, 0xA2, 'A', 'A', 'A', 'A'}, true},       // common characters cover half
        {{0x82, 0xA0, 0x82, 0xA2, 'A', 'A', 'A', 'A', 'A'}, false}, // less than half
        {{'H', 'e', 'l', 'l', 'o'}, false},                         // plain ASCII
        {{0x88, 0x9F, 0x88, 0xA0, 0x88, 0xA1}, false},              // kanji without kana
        {{0x82, 0xA0, 0x82}, false},                                // too short
        {{0x83, 0x41, 0x83, 0x42, 0x84, 0x40, 0x84, 0x41}, false},  // half of the characters uncommon
        {{0x83, 0x41, 0x83, 0x42, 0x83, 0x43, 0x83, 0x44, 0x84, 0x40}, true}, // 80 % common
        {{0x82, 0xA0, 0x88, 0x9F, 0x88, 0xA0}, false},                         // one kana
        {{0x82, 0xA0, 0x82, 0xA2, 0xEA, 0x40}, true},                          // 0xEA leads common kanji
        {{0x82, 0xA0, 0x82, 0xA2, 0xEB, 0x40}, false},                         // 0xEB does not
    };
    for (const Case& c : cases)
        EXPECT_EQ(sj_capture_worthy(c.bytes.data(), static_cast<u32>(c.bytes.size())), c.want) << hex(c.bytes);
}

} // namespace
