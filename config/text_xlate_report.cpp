// VRAM text patches and the "xlate" report. Some of the game's text is drawn
// from images it uploads into VRAM: a patch replaces such an image each time
// the game uploads it whole, and never when VRAM holds anything else. The
// report writes JSON into the caller's buffer, never past its end, and
// returns the length the whole text needs.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/json.h"
#include "config/text_xlate.h"
#include "config/text_xlate_tables.h"
#include "gpu/gpu.h"

using namespace QuorvalinV4;

// True when VRAM holds the patch's source image pixel for pixel. The images are stored row by row,
// so the pixel at row 2, column 3 of a patch 16 wide is src[35].
static bool patch_pixels_present(const VramPatch& p)
{
    for (s32 row = 0; row < p.h; row++)
        for (s32 col = 0; col < p.w; col++)
            if (gr_vram_read(p.x + col, p.y + row) != p.src[static_cast<size_t>(row) * p.w + col])
                return false;
    return true;
}

// The caller holds g_mtx. Returns how many patches were written. With force the rectangle is
// ignored, but the pixels must still match. Patches run in table order and see what earlier ones
// wrote: of two with the same source and place, the first normally wins, as its pixels have
// replaced the source.
int QuorvalinV4::vram_patches_apply_locked(int x, int y, int w, int h, bool force)
{
    int applied = 0;
    for (VramPatch& p : g_vram_patches) {
        // The patch must lie wholly within the upload. For an upload at x = 320, 64 wide, a patch
        // 16 wide at 330 ends at 346 and fits; at 376 it ends at 392, past 384, and is left out.
        const bool inside = p.x >= x && p.y >= y && s64{p.x} + p.w <= s64{x} + w && s64{p.y} + p.h <= s64{y} + h;
        if ((!force && !inside) || !patch_pixels_present(p))
            continue;
        for (s32 row = 0; row < p.h; row++)
            for (s32 col = 0; col < p.w; col++)
                gr_vram_write(p.x + col, p.y + row, p.repl[static_cast<size_t>(row) * p.w + col]);
        p.applied++;
        applied++;
    }
    return applied;
}

// Call it once the upload's pixels are in VRAM, since the match is made by reading them back.
void text_xlate_vram_upload(int x, int y, int w, int h)
{
    // A cheap way out for the common case. Relaxed order is enough because the patches themselves
    // are read under the lock.
    if (g_vram_patch_n.load(std::memory_order_relaxed) < 1 || !g_apply_armed.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

namespace {

// Appends into the room left in the buffer and counts what did not fit.
struct Report {
    char* buf;
    int size;
    // The length asked for so far, not the length written, so it can grow past size.
    long long len = 0;

    // Null goes together with a room of 0, a pair that vsnprintf accepts: it then just measures.
    char* room_at() const { return len < size ? buf + len : nullptr; }
    size_t room() const { return len < size ? static_cast<size_t>(size - len) : 0; }
    // Items are added only while this much of the buffer is left.
    bool has_room(int reserve) const { return len < size - reserve; }

    __attribute__((format(printf, 2, 3))) void add(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the text needs even when it is cut. With size 10 and len 8,
        // a text of 5 characters writes one character and the terminator, and len becomes 13;
        // later calls write nothing.
        const int n = std::vsnprintf(room_at(), room(), format, args);
        va_end(args);
        len += n > 0 ? n : 0;
    }
    void add_escaped(const std::string& text)
    {
        len += static_cast<long long>(
            json_escape_into(JSON_ESCAPE_REPORT, text.data(), text.size(), SIZE_MAX, room_at(), room()));
    }
};

} // namespace

static const char* yes_no(bool b) { return b ? "true" : "false"; }

// Like the other report functions, this reads the tables directly and so needs g_mtx held.
static void report_stats(Report& r)
{
    size_t glyph_patched = 0, msg_patched = 0;
    u64 vram_applied = 0;
    for (const GlyphLabel& g : g_glyph_labels)
        glyph_patched += g.patched;
    for (const MsgInplace& m : g_msg_inplace)
        msg_patched += m.patched;
    for (const VramPatch& p : g_vram_patches)
        vram_applied += p.applied;
    r.add("{\"lang\":\"");
    r.add_escaped(g_lang);
    r.add("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
          "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          yes_no(g_apply_armed), yes_no(g_capture_on), g_table.size(), g_inv.size(),
          static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_hits.load()),
          g_glyph_labels.size(), glyph_patched, g_glyph_pending, g_vram_patches.size(),
          static_cast<unsigned long long>(vram_applied), g_msg_inplace.size(), msg_patched, g_msg_inplace_pending);
}

static void report_vpatch(Report& r)
{
    // This query also changes VRAM: while applying is on, it tries all patches over the whole of
    // VRAM, which reaches images uploaded before the patches were loaded.
    const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 1024, 512, true) : 0;
    r.add("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : g_vram_patches) {
        if (!r.has_room(159))
            break;
        r.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
              static_cast<unsigned long long>(p.applied));
        first = false;
    }
    r.add("]}");
}

static void report_glyph(Report& r)
{
    r.add("[");
    bool first = true;
    for (const GlyphLabel& g : g_glyph_labels) {
        if (!r.has_room(255))
            break;
        r.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", g.addr, g.width,
              yes_no(g.patched));
        // The "en" field carries the text chosen for the current language, which need not be
        // English.
        r.add_escaped(g.text);
        r.add("\"}");
        first = false;
    }
    r.add("]");
}

static void report_inventory(Report& r, bool untranslated_only)
{
    r.add("[");
    bool first = true;
    // The map is unordered, so the records come in no particular order.
    for (const auto& [hash, rec] : g_inv) {
        if (untranslated_only && rec.translated)
            continue;
        if (!r.has_room(511))
            break;
        r.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              first ? "" : ",", static_cast<unsigned long long>(hash), rec.addr, rec.pc, rec.ra, rec.len,
              static_cast<unsigned long long>(rec.count), rec.term == TERM_FFFF ? "ffff" : "nul",
              yes_no(rec.translated));
        for (u32 i = 0; i < rec.nbytes && r.has_room(4); i++)
            r.add("%02x", rec.bytes[i]);
        r.add("\"}");
        first = false;
    }
    r.add("]");
}

int text_xlate_debug_json(const char* sub, char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const std::string which = sub ? sub : "stats";
    Report r{buf, size};
    buf[0] = '\0';
    std::lock_guard<std::mutex> lock(g_mtx);
    if (which == "reload") {
        // Rereads the folder with the lock held, so the upload hook waits meanwhile if it has
        // patches to apply.
        xlate_load_locked();
        r.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (which == "stats") {
        report_stats(r);
    } else if (which == "vpatch") {
        report_vpatch(r);
    } else if (which == "glyph") {
        report_glyph(r);
    } else {
        report_inventory(r, which == "todo");
    }
    return static_cast<int>(r.len);
}
