// Shift-JIS records and encoders. The reader takes guest addresses as the game
// passes them: any segment, RAM repeated in its mirrors, nothing past the
// first 8 MiB of the physical space.

#include "config/text_xlate_sjis.h"

#include "common/env.h"

namespace QuorvalinV4 {

static constexpr u16 kFullWidthSpace = 0x8140;
// Cannot clash with a decoded value, since the decoder yields at most 0xFFFF.
static constexpr u32 kBadByte = 0xFFFFFFFFu; // a byte that starts no usable UTF-8 sequence

static int s_little_endian = -1;

// Printable ASCII and the half-width katakana range.
static bool single_byte_text(u8 b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

bool sj_first_byte_textish(u8 byte) { return single_byte_text(byte) || sj_is_lead(byte); }

// Copies a string without its terminator into out, which must have room for SJ_RECORD_MAX bytes.
// On false, out_len and term are unchanged, but out may already be partly written.
bool sj_read_record(const u8* ram, u32 addr, u8* out, u32& out_len, Term& term)
{
    if (!sj_addr_ok(addr) || !sj_first_byte_textish(ram[addr & SJ_RAM_MASK]))
        return false;
    u32 len = 0;
    u32 text_chars = 0;
    u32 double_chars = 0;
    Term end = TERM_NUL;
    bool ended = false;
    for (u32 off = 0; off < SJ_RECORD_MAX && !ended;) {
        const u32 a = addr + off;
        if (!sj_addr_ok(a)) {
            ended = true; // the window ends: taken as the end of the string
            break;
        }
        const u8 b = ram[a & SJ_RAM_MASK];
        // A lead byte at the very end of the window has no partner to read and is copied as a
        // single byte.
        const bool next_ok = sj_addr_ok(a + 1);
        const u8 next = next_ok ? ram[(a + 1) & SJ_RAM_MASK] : 0;
        if (b == 0) {
            ended = true;
        } else if (b == 0xFF && next_ok && next == 0xFF) {
            end = TERM_FFFF;
            ended = true;
        } else if (sj_is_lead(b) && next_ok && sj_is_trail(next)) {
            if (off + 2 > SJ_RECORD_MAX)
                break; // it does not fit, nor would the terminator after it: over-long
            out[len++] = b;
            out[len++] = next;
            text_chars++;
            double_chars++;
            off += 2;
        } else {
            // Other bytes, such as control codes or a lone 0xFF, are kept but do not count as
            // text.
            out[len++] = b;
            text_chars += single_byte_text(b);
            off++;
        }
    }
    // Short strings are refused as likely chance matches: "AB" has 2 characters and fails, "ABC"
    // passes, and so do two double-byte characters. A string with no end within SJ_RECORD_MAX
    // bytes fails too.
    if (!ended || (double_chars < 2 && text_chars < 3))
        return false;
    out_len = len;
    term = end;
    return true;
}

bool sj_capture_worthy(const u8* bytes, u32 len)
{
    if (len <= 3)
        return false;
    u32 doubles = 0, common = 0, common_bytes = 0, kana = 0;
    for (u32 i = 0; i + 1 < len;) {
        const u8 lead = bytes[i];
        const u8 trail = bytes[i + 1];
        if (!sj_is_lead(lead) || !sj_is_trail(trail)) {
            // No valid pair here, so the scan moves on by one byte and tries to pair up again from
            // the next.
            i++;
            continue;
        }
        doubles++;
        if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) {
            common++;
            common_bytes += 2;
        }
        if (lead == 0x83 || (lead == 0x82 && trail > 0x4E))
            kana++;
        i += 2;
    }
    // At least 80% of the pairs must be common and must fill half of the bytes. Of 10 pairs, 8
    // common ones pass (40 >= 40) and 7 fail (35 < 40); in 20 bytes, 5 common pairs are just
    // enough.
    return kana >= 2 && doubles >= 1 && common * 5 >= doubles * 4 && 2 * common_bytes >= len;
}

// One code point; the continuation bytes' top bits are not checked.
static u32 next_code_point(std::string_view s, size_t& i)
{
    const u8 b = static_cast<u8>(s[i]);
    const size_t rest = s.size() - i - 1;
    if (b < 0x80) {
        i++;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && rest >= 1) {
        const u32 cp = ((b & 0x1Fu) << 6) | (static_cast<u8>(s[i + 1]) & 0x3Fu);
        i += 2;
        return cp;
    }
    if ((b & 0xF0) == 0xE0 && rest >= 2) {
        const u32 cp = ((b & 0x0Fu) << 12) | ((static_cast<u8>(s[i + 1]) & 0x3Fu) << 6) |
                       (static_cast<u8>(s[i + 2]) & 0x3Fu);
        i += 3;
        return cp;
    }
    i++;
    return kBadByte;
}

static u16 map_code_point(u32 cp)
{
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        cp -= 0xFEE0; // full-width forms read as their ASCII counterparts
    // 'A' (0x41) gives 0x8260 and '0' (0x30) gives 0x824F. Lower case needs an offset one higher:
    // 'a' (0x61) gives 0x8281.
    if ((cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'))
        return static_cast<u16>(cp + 0x821F);
    if (cp >= 'a' && cp <= 'z')
        return static_cast<u16>(cp + 0x8220);
    static const struct {
        char c;
        u16 code;
    } punctuation[] = {
        {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
        {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
        {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
        {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
    };
    for (const auto& p : punctuation)
        if (cp == static_cast<u32>(p.c))
            return p.code;
    // Whatever has no mapping, kana and kanji included, becomes a space, so the text keeps its
    // length in characters.
    return kFullWidthSpace;
}

// 0x8260 is stored as 60 82 with low_first and as 82 60 without.
static void put_code(std::vector<u8>& out, u16 code, bool low_first)
{
    const u8 hi = static_cast<u8>(code >> 8);
    const u8 lo = static_cast<u8>(code);
    out.push_back(low_first ? lo : hi);
    out.push_back(low_first ? hi : lo);
}

static bool is_break(u32 cp) { return cp == 0x0A || cp == 0x0C || cp == 0x0D; }

// Appends to out without clearing it. Breaks stay single bytes among the two-byte codes, so the
// output length can be odd.
void sj_transcode(std::string_view utf8, std::vector<u8>& out)
{
    const bool low_first = env_switch(&s_little_endian, "PSX_XLATE_LE", ENV_ON_WHEN_1) != 0;
    for (size_t i = 0; i < utf8.size();) {
        const u32 cp = next_code_point(utf8, i);
        if (is_break(cp))
            out.push_back(static_cast<u8>(cp)); // the hook rewrites these by terminator style
        else
            put_code(out, cp == kBadByte ? kFullWidthSpace : map_code_point(cp), low_first);
    }
}

// Appends as well, but a break becomes a two-byte code here, low byte first: a line feed is stored
// as FE FF.
void sj_encode_inplace(std::string_view utf8, std::vector<u8>& out)
{
    for (size_t i = 0; i < utf8.size();) {
        const u32 cp = next_code_point(utf8, i);
        u16 code = kFullWidthSpace;
        if (cp == 0x0A)
            code = 0xFFFE;
        else if (cp == 0x0C)
            code = 0xFC30;
        else if (cp == 0x0D)
            code = 0xFC10;
        else if (cp != kBadByte)
            code = map_code_point(cp);
        put_code(out, code, true);
    }
}

// Fills out to cap bytes, or one less when cap is odd, so that nothing of a longer old label is
// left. "AB" with a cap of 8 gives 60 82 61 82 40 81 40 81. Longer text is cut between characters,
// and breaks become spaces.
void sj_encode_glyph(std::string_view utf8, u32 cap, std::vector<u8>& out)
{
    out.clear();
    for (size_t i = 0; i < utf8.size() && out.size() + 2 <= cap;) {
        const u32 cp = next_code_point(utf8, i);
        put_code(out, cp == kBadByte || is_break(cp) ? kFullWidthSpace : map_code_point(cp), true);
    }
    while (out.size() + 2 <= cap)
        put_code(out, kFullWidthSpace, true);
}

} // namespace QuorvalinV4
