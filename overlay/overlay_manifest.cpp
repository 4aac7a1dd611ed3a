// The manifest reader. The file comes from the outside recompiler, so it is
// read line by line with fixed line limits, the function array is bounded,
// and one bad line refuses the whole manifest: a module is only as safe as
// the ranges that prove its code is in RAM.

#include "overlay/overlay_manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/hex.h"
#include "common/plain_name.h"

namespace {

constexpr std::size_t kLineRead = 159; // longer lines are cut, which makes the manifest malformed
constexpr std::size_t kLineText = 128; // longest text before a line's first CR
// 2 MiB of guest RAM, the exclusive upper bound for physical range addresses.
constexpr u32 kRamBytes = 0x200000u;
constexpr char kHeader[] = "# quorvalin overlay provenance ";
constexpr char kHosted[] = "# quorvalin overlay provenance hosted-v1";
constexpr char kOrphan[] = "# quorvalin overlay provenance orphan-v1";

// CR counts as white space, so lines ending in CR LF parse like those ending in LF. LF is missing
// because lines are split at it beforehand.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Collects the functions, pair id and provenance line by line. Once malformed is set, further
// lines are ignored and finish refuses the result. The array belongs to the parser until finish
// hands it out, so a refused manifest is freed by the destructor.
struct Parser {
    OverlayManifestFunc* funcs = nullptr;
    int count = 0, capacity = 0;
    bool malformed = false;
    bool has_pair = false;
    u64 pair_id = 0;
    bool header_seen = false;
    int provenance = OVERLAY_PROVENANCE_NONE;

    ~Parser() { std::free(funcs); }

    // One field after white space: 1 to max_digits hex digits, then white space or the end.
    bool field(const char* p, std::size_t len, std::size_t* at, int max_digits, u64* value)
    {
        std::size_t i = *at;
        while (i < len && is_space(p[i]))
            i++;
        int digits = 0;
        u64 v = 0;
        for (; i < len && hex_digit_value(p[i]) >= 0; i++, digits++)
            v = (v << 4) | (u64)hex_digit_value(p[i]);
        // Leading zeros count as digits: with a limit of 8, "080010000" is refused although its
        // value would fit. The limit also rejects a value whose upper bits were shifted out of v.
        // On failure the position and value stay as they were.
        if (digits == 0 || digits > max_digits || (i < len && !is_space(p[i])))
            return false;
        *at = i;
        *value = v;
        return true;
    }

    bool rest_is_space(const char* p, std::size_t len, std::size_t i)
    {
        while (i < len && is_space(p[i]))
            i++;
        return i == len;
    }

    bool add_function(u32 entry, u32 crc)
    {
        if (count == capacity) {
            // A manifest with more functions than the limit is refused, not cut short.
            if (capacity >= OVERLAY_MANIFEST_MAX_FUNCS)
                return false;
            // Grows from 1024 by doubling, held at the limit.
            const int next = std::min(capacity ? capacity * 2 : 1024, OVERLAY_MANIFEST_MAX_FUNCS);
            void* p = std::realloc(funcs, (std::size_t)next * sizeof *funcs);
            // A failed realloc leaves the old array valid and still owned by the parser, so
            // nothing leaks.
            if (!p)
                return false;
            funcs = static_cast<OverlayManifestFunc*>(p);
            capacity = next;
        }
        OverlayManifestFunc& f = funcs[count++];
        // Memory from realloc is not cleared, and R lines rely on the range count starting at 0.
        std::memset(&f, 0, sizeof f);
        // Any segment is folded into 0x80000000: 0xA0012340 and 0x00012340 both become 0x80012340.
        f.entry = (entry & 0x1FFFFFFFu) | 0x80000000u;
        f.crc = crc;
        f.present = 1;
        return true;
    }

    void record(const char* p, std::size_t len)
    {
        std::size_t i = 0;
        while (i < len && is_space(p[i]))
            i++;
        if (i == len)
            return;
        const char letter = p[i];
        // Only a P, F or R standing alone starts a record. Comments, unknown letters and words
        // such as "Foo" are skipped without spoiling the manifest.
        if ((letter != 'P' && letter != 'F' && letter != 'R') || (i + 1 < len && !is_space(p[i + 1])))
            return;
        i++;
        u64 a = 0, b = 0;
        if (letter == 'P') {
            // A second P line is an error, as a manifest can carry only one pair id.
            if (has_pair || !field(p, len, &i, 16, &a) || !rest_is_space(p, len, i)) {
                malformed = true;
                return;
            }
            has_pair = true;
            pair_id = a;
        } else if (letter == 'F') {
            if (!field(p, len, &i, 8, &a) || !field(p, len, &i, 8, &b) || !rest_is_space(p, len, i) ||
                !add_function((u32)a, (u32)b))
                malformed = true;
        } else if (count > 0) { // an R line before any F line is ignored
            // A range belongs to the latest F line, so the order of lines carries meaning. A zero
            // length or one range too many spoils the manifest.
            OverlayManifestFunc& f = funcs[count - 1];
            if (!field(p, len, &i, 8, &a) || !field(p, len, &i, 8, &b) || !rest_is_space(p, len, i) || b == 0 ||
                f.count == OVERLAY_MANIFEST_MAX_RANGES) {
                malformed = true;
                return;
            }
            // The start is stored as written, unlike the entry. function_valid masks the segment
            // bits, while man_structurally_valid demands the 0x80000000 segment.
            f.start[f.count] = (u32)a;
            f.len[f.count] = (u32)b;
            f.count++;
        }
    }

    void header(const char* p, std::size_t text_len)
    {
        const std::size_t prefix = sizeof kHeader - 1;
        // The prefix is 31 characters long, so a shorter line is turned away before memcmp could
        // read past its text.
        if (text_len <= 30 || std::memcmp(p, kHeader, prefix) != 0)
            return;
        // A second provenance line makes the origin unknown even if it repeats the first, and the
        // loader never treats an unknown origin as a duplicate pair.
        if (header_seen) {
            provenance = OVERLAY_PROVENANCE_UNKNOWN;
            return;
        }
        header_seen = true;
        if (text_len == sizeof kHosted - 1 && std::memcmp(p, kHosted, text_len) == 0)
            provenance = OVERLAY_PROVENANCE_HOSTED;
        else if (text_len == sizeof kOrphan - 1 && std::memcmp(p, kOrphan, text_len) == 0)
            provenance = OVERLAY_PROVENANCE_ORPHAN;
        else
            provenance = OVERLAY_PROVENANCE_UNKNOWN;
    }

    // One line without its LF.
    void line(const char* p, std::size_t len)
    {
        if (malformed)
            return;
        if (len > kLineRead) {
            malformed = true;
            return;
        }
        std::size_t text_len = len;
        for (std::size_t i = 0; i < len; i++) {
            const unsigned char c = (unsigned char)p[i];
            if (c == 0 || c >= 0x80) {
                malformed = true;
                return;
            }
            // Only the first CR ends the text seen by header and by the length limit; record still
            // gets the whole line and reads a CR as a separator.
            if (c == '\r' && text_len == len)
                text_len = i;
        }
        if (text_len > kLineText) {
            malformed = true;
            return;
        }
        header(p, text_len);
        record(p, len);
    }

    // Splits text into lines; a last line without LF counts too.
    void text(const char* data, std::size_t size)
    {
        std::size_t start = 0;
        while (start < size && !malformed) {
            const void* nl = std::memchr(data + start, '\n', size - start);
            const std::size_t end = nl ? (std::size_t)(static_cast<const char*>(nl) - data) : size;
            line(data + start, end - start);
            // When the last line has no LF this steps past size and ends the loop; a final LF adds
            // no empty line.
            start = end + 1;
        }
    }
};

bool ranges_overlap(u32 a, u32 alen, u32 b, u32 blen)
{
    // Half-open ranges, summed in 64 bits so the ends cannot wrap. 0x10 bytes at 0x80010000 end at
    // 0x80010010, and a range starting there does not overlap.
    return (u64)a < (u64)b + blen && (u64)b < (u64)a + alen;
}

// The looser test for every function: each range lies in RAM by physical address and one holds the
// entry. Alignment, segment and overlap are left to man_structurally_valid.
bool function_valid(const OverlayManifestFunc& f)
{
    if (f.count < 1)
        return false;
    const u32 entry = f.entry & 0x1FFFFFFFu;
    bool holds_entry = false;
    for (int r = 0; r < f.count; r++) {
        const u32 start = f.start[r] & 0x1FFFFFFFu;
        // The sum is 64-bit because a length may be as large as 0xFFFFFFFF and would wrap back
        // into RAM in 32 bits.
        if (start >= kRamBytes || (u64)start + f.len[r] > kRamBytes)
            return false;
        holds_entry |= start <= entry && entry < start + f.len[r];
    }
    return holds_entry;
}

OverlayManifestFunc* finish(Parser& ps, int* count, u64* pair_id, int* has_pair, int* provenance)
{
    // The last function must also pass the strict test; register_exports applies it to each
    // function before registering it.
    if (ps.malformed || ps.count == 0 || !man_structurally_valid(&ps.funcs[ps.count - 1]))
        return nullptr;
    std::vector<u32> entries((std::size_t)ps.count);
    for (int i = 0; i < ps.count; i++) {
        if (!function_valid(ps.funcs[i]))
            return nullptr;
        entries[(std::size_t)i] = ps.funcs[i].entry & 0x1FFFFFFFu;
    }
    std::sort(entries.begin(), entries.end());
    // Two functions at one physical address refuse the manifest, since an export is matched to its
    // function by address alone.
    if (std::adjacent_find(entries.begin(), entries.end()) != entries.end())
        return nullptr;
    if (count)
        *count = ps.count;
    if (pair_id)
        *pair_id = ps.pair_id;
    if (has_pair)
        *has_pair = ps.has_pair;
    if (provenance)
        *provenance = ps.provenance;
    OverlayManifestFunc* funcs = ps.funcs;
    // Ownership passes to the caller, who frees the array with std::free; the parser's destructor
    // then frees nothing.
    ps.funcs = nullptr;
    return funcs;
}

// Run before parsing, so a refused manifest leaves zeros in the outputs. Any of the pointers may
// be null.
void clear_outputs(int* count, u64* pair_id, int* has_pair, int* provenance)
{
    if (count)
        *count = 0;
    if (pair_id)
        *pair_id = 0;
    if (has_pair)
        *has_pair = 0;
    if (provenance)
        *provenance = 0;
}

} // namespace

int man_structurally_valid(const OverlayManifestFunc* f)
{
    // The mask demands the 0x80000000 segment, an address within 2 MiB and a multiple of 4, so the
    // entry lies from 0x80000000 to 0x801FFFFC.
    if (!f || !f->present || f->count < 1 || f->count > OVERLAY_MANIFEST_MAX_RANGES ||
        (f->entry & 0xFFE00003u) != 0x80000000u)
        return 0;
    bool holds_entry = false;
    for (int r = 0; r < f->count; r++) {
        const u32 start = f->start[r], len = f->len[r];
        if (start < 0x80000000u || start > 0x801FFFFFu || (start & 3) || (len & 3) || len < 4 ||
            (u64)start + len > 0x80200000ull)
            return 0;
        for (int q = 0; q < r; q++)
            if (ranges_overlap(start, len, f->start[q], f->len[q]))
                return 0;
        // The whole 4-byte instruction at the entry must be inside the range: for 8 bytes at
        // 0x80010000 the entry may be 0x80010000 or 0x80010004.
        holds_entry |= start <= f->entry && f->entry <= start + len - 4;
    }
    return holds_entry;
}

OverlayManifestFunc* parse_manifest_text(const char* text, std::size_t size, int* count, u64* pair_id,
                                         int* has_pair, int* provenance)
{
    clear_outputs(count, pair_id, has_pair, provenance);
    Parser ps;
    ps.text(text, size);
    return finish(ps, count, pair_id, has_pair, provenance);
}

OverlayManifestFunc* parse_manifest(const char* path, int* count, u64* pair_id, int* has_pair, int* provenance)
{
    clear_outputs(count, pair_id, has_pair, provenance);
    FILE* f = regular_file_open_read(path);
    if (!f)
        return nullptr;
    // Lines are assembled from fixed reads; a line past the read limit is
    // already malformed, so at most that much of it is kept.
    Parser ps;
    char chunk[65536];
    // Two bytes more than the read limit, so a cut line still measures over 159 and line() refuses
    // it.
    char held[kLineRead + 2];
    std::size_t held_len = 0;
    std::size_t n;
    while (!ps.malformed && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        std::size_t start = 0;
        while (start < n && !ps.malformed) {
            const void* nl = std::memchr(chunk + start, '\n', n - start);
            const std::size_t end = nl ? (std::size_t)(static_cast<const char*>(nl) - chunk) : n;
            const std::size_t take = std::min(end - start, sizeof held - held_len);
            std::memcpy(held + held_len, chunk + start, take);
            held_len += take;
            // No LF in the rest of the chunk: the part held so far waits and is continued by the
            // next read.
            if (!nl)
                break;
            ps.line(held, held_len);
            held_len = 0;
            start = end + 1;
        }
    }
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    // The last line may lack its LF.
    if (held_len > 0)
        ps.line(held, held_len);
    // A file cut off by a read error could still look like a complete, shorter manifest, so it is
    // refused.
    if (read_error)
        return nullptr;
    return finish(ps, count, pair_id, has_pair, provenance);
}
