// The last-run report's own text writers: numbers, hexadecimal, escaped
// text and the report's member lines, into a fixed buffer, with no stdio,
// locale or allocation, so that a signal handler can use them. Every piece
// goes in whole or not at all.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

// Names as short as the report's lines need; the namespace keeps them apart.
namespace report_text {

struct ReportText {
    char* buf;
    size_t cap;
    size_t len;
    int failed; // the current piece did not fit
};

void put_bytes(ReportText* t, const char* s, size_t n);
void put(ReportText* t, const char* s);
void put_dec(ReportText* t, u64 v);
// Upper-case hexadecimal, at least min_digits digits.
void put_hex(ReportText* t, u64 v, int min_digits);
void put_word(ReportText* t, u32 v);    // "0x%08X", quoted
void put_ptr(ReportText* t, u64 v);     // 16 digits, no prefix, quoted (the report's "%p")
void put_hex_min(ReportText* t, u64 v); // "0x%X", quoted
// Quotes and backslashes escaped; control characters dropped (or, with
// ctrl_space, made spaces); the text stops before its escaped form would
// pass limit characters (at most 639), and never inside a UTF-8 sequence.
void put_escaped(ReportText* t, const char* s, size_t limit, int ctrl_space);
void put_string(ReportText* t, const char* s, size_t limit); // put_escaped in quotes

// A piece starts at the mark piece() returns; end_piece() takes it back
// whole when any of it did not fit.
size_t piece(ReportText* t);
void end_piece(ReportText* t, size_t mark);
// The start of a member line: "key": indented 2 (top level) or 4 (in an object).
void key(ReportText* t, int indent, const char* name);
void member_dec(ReportText* t, int indent, const char* name, u64 v, const char* end = ",\n");
void member_word(ReportText* t, int indent, const char* name, u32 v, const char* end = ",\n");
void member_string(ReportText* t, int indent, const char* name, const char* text, size_t limit);
void member_ptr(ReportText* t, const char* name, u64 v); // inside an object
void member_hex(ReportText* t, const char* name, u64 v); // inside an object
// A fixed piece.
void fixed(ReportText* t, const char* s);
// UTC "%Y-%m-%dT%H:%M:%SZ" from the clock, without locale or time-zone state.
void put_timestamp(ReportText* t);

} // namespace report_text
