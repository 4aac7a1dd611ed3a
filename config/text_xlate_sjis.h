// Shift-JIS text as the game keeps it in guest RAM: the reader that finds a
// string record at a guest address, the test for records that look like real
// Japanese text, and the three encoders that turn a UTF-8 translation into the
// game's 16-bit character codes. No locks; only the encoders allocate.
#pragma once

#include <string_view>
#include <vector>

#include "runtime/psx_runtime.h"

namespace QuorvalinV4 {

// How a string ends.
enum Term : u8 {
    TERM_NONE = 0,
    TERM_NUL = 1,  // one 0 byte
    TERM_FFFF = 2, // two 0xFF bytes
};

// The reader's buffer; a record holds at most SJ_RECORD_MAX - 1 bytes.
constexpr u32 SJ_RECORD_MAX = 512;
constexpr u32 SJ_RAM_MASK = 0x1FFFFF;

// The address lies in RAM or its mirrors (segment bits ignored).
inline bool sj_addr_ok(u32 addr) { return (addr & 0x1F800000u) == 0; }
inline bool sj_is_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_is_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// ASCII, half-width katakana or a lead byte.
bool sj_first_byte_textish(u8 byte);
// Reads the string at a guest address of the 2 MiB RAM array into out
// (SJ_RECORD_MAX bytes), without its terminator. Refuses strings without a
// terminator in their first 512 bytes and those with fewer than two
// double-byte or three text characters.
bool sj_read_record(const u8* ram, u32 addr, u8* out, u32& out_len, Term& term);
// A record with enough common kanji and kana to be worth recording.
bool sj_capture_worthy(const u8* bytes, u32 len);
// Dispatch encoder: codes high byte first (low byte first when PSX_XLATE_LE
// starts with "1"); line feed, form feed and carriage return stay single bytes.
void sj_transcode(std::string_view utf8, std::vector<u8>& out);
// In-place encoder: codes low byte first; line feed, form feed and carriage
// return become the game's control codes.
void sj_encode_inplace(std::string_view utf8, std::vector<u8>& out);
// Glyph encoder: exactly cap bytes (cap even), as many whole codes as fit,
// low byte first, the rest full-width spaces; control characters are spaces.
void sj_encode_glyph(std::string_view utf8, u32 cap, std::vector<u8>& out);

} // namespace QuorvalinV4
