// Translation packs: every "*.toml" file directly in the "translations"
// folder, read into the tables that the dispatch hook, the VRAM hook and the
// report use. Packs are untrusted: a file too large, a link out of the folder,
// an element that is no table or a patch that would write past the end of RAM
// is skipped with one line; the small rule breaks of hand-written packs
// (a missing key, bad hex, empty text) are skipped silently.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "config/config_helpers.h"
#include "config/config_toml.h"
#include "config/text_xlate.h"
#include "config/text_xlate_tables.h"
#include "runtime/dispatch.h"

namespace QuorvalinV4 {

// Guards the plain tables and strings below. The functions named *_locked expect the caller to
// hold it already; it is not recursive, so they must not take it again.
std::mutex g_mtx;
std::string g_lang = "en";
std::string g_dir;
// Keyed by the hash of the source bytes. Two different sources may share a hash, so a match on the
// hash alone proves nothing: the bytes are compared as well.
std::unordered_multimap<u64, XlateEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgSep> g_msg_seps;
// A load sets these three to the sizes of their tables, so every freshly loaded item starts out as
// pending.
int g_glyph_pending;
int g_msg_inplace_pending;
int g_msg_sep_pending;
// An atomic copy of the size of g_vram_patches, so that the upload hook can leave without taking
// the lock when there is nothing to patch.
std::atomic<int> g_vram_patch_n{0};
std::atomic<bool> g_apply_armed{false};
std::atomic<bool> g_capture_on{false};

// The dispatch hook has work while either is on.
static void xlate_dispatch_arm_sync() { psx_dispatch_arm(PSX_DISPATCH_ARM_XLATE, g_capture_on || g_apply_armed); }
// Captured strings by hash. A reload keeps the records and works out just their translated flags
// again.
std::unordered_map<u64, InvRecord> g_inv;

// The result points into g_table, so use it while the lock is still held: a reload or a replaced
// entry changes what it points at. src must have len readable bytes. Null means that no entry has
// exactly these bytes.
const XlateEntry* xlate_find_locked(u64 hash, const u8* src, u32 len)
{
    auto range = g_table.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        const std::vector<u8>& s = it->second.src;
        if (s.size() == len && std::equal(s.begin(), s.end(), src))
            return &it->second;
    }
    return nullptr;
}

// Keeps one entry per source: a second one with the same bytes replaces the first, so the last
// pack read wins. The hash must be that of entry.src, or the duplicate is not found and lookups
// miss the entry.
void xlate_put_locked(u64 hash, XlateEntry entry)
{
    auto range = g_table.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.src == entry.src) {
            it->second = std::move(entry);
            return;
        }
    }
    g_table.emplace(hash, std::move(entry));
}

} // namespace QuorvalinV4

using namespace QuorvalinV4;

namespace {

// A pack larger than this is refused before it is parsed: the parser's own
// representation of a file is many times its size.
constexpr std::uintmax_t kMaxPackBytes = 8u << 20;
constexpr u32 kMaxGlyphWidth = 512;

// One pack's accepted elements, merged into the tables only when the whole pack was read.
struct Pack {
    std::vector<XlateEntry> entries;
    std::vector<MsgInplace> msgs;
    std::vector<GlyphLabel> glyphs;
    std::vector<VramPatch> vram;
    std::vector<MsgSep> seps;
};

} // namespace

// Pairs of hexadecimal digits; any other character makes the whole value empty.
static std::vector<u8> hex_bytes(const std::string& text)
{
    std::vector<u8> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        // '8' and '1' give 8 << 4 | 1 = 0x81.
        out.push_back(static_cast<u8>(hi << 4 | lo));
    }
    return out;
}

// Little-endian 16-bit pixels; an odd or empty byte string gives none.
static std::vector<u16> hex_pixels(const std::string& text)
{
    const std::vector<u8> bytes = hex_bytes(text);
    std::vector<u16> out;
    if (bytes.empty() || bytes.size() % 2)
        return out;
    // The low byte comes first: the text "3412" gives the bytes 0x34, 0x12 and so the pixel
    // 0x1234.
    for (size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(static_cast<u16>(bytes[i] | bytes[i + 1] << 8));
    return out;
}

// A value of another type counts as absent.
static const std::string* string_key(const toml::value& t, const char* key)
{
    const toml::value* v = toml_find(t, key);
    return v && v->is_string() ? &v->as_string().str : nullptr;
}

// On failure out is left untouched, so callers put their default into it first.
static bool integer_key(const toml::value& t, const char* key, std::int64_t& out)
{
    const toml::value* v = toml_find(t, key);
    if (!v || !v->is_integer())
        return false;
    out = v->as_integer();
    return true;
}

// A guest address: the low 32 bits of an integer key; 0 when absent.
static u32 address_key(const toml::value& t, const char* key)
{
    // This 0 stands when the key is missing or is no integer, which is why the readers take
    // address 0 as no address at all.
    std::int64_t value = 0;
    integer_key(t, key, value);
    return static_cast<u32>(value);
}

// The text under the language's key, else under the fallback key when the
// element has no key for the language; empty when there is none.
static std::string chosen_text(const toml::value& t, const std::string& key, const char* fallback)
{
    // A language key that is present but empty, or is no string, gives empty text without trying
    // the fallback; the element is then skipped by its reader.
    const toml::value* own = toml_find(t, key.c_str());
    const std::string* s = own ? (own->is_string() ? &own->as_string().str : nullptr) : string_key(t, fallback);
    return s ? *s : std::string();
}

static void skip_note(const std::string& pack, const char* array, u32 addr, const char* why)
{
    std::fprintf(stderr, "[xlate] %s: [[%s]] at 0x%08X skipped: %s\n", pack.c_str(), array, addr, why);
}

// The elements of a top-level array of tables (none when the key holds no
// array); an element that is no table fails the pack.
static const toml::array& table_array(const toml::value& root, const char* key)
{
    // Static, so that the returned reference outlives the call. The other return refers into root,
    // which must stay alive while the caller loops.
    static const toml::array none;
    const toml::value* v = toml_find(root, key);
    if (!v || !v->is_array())
        return none;
    // The whole array is checked before it is handed out, so a reader never starts on a bad one.
    // The exception ends in xlate_load_locked, which drops the pack.
    for (const toml::value& item : v->as_array())
        if (!item.is_table())
            throw std::runtime_error(fmt::format("an element of [[{}]] is not a table", key));
    return v->as_array();
}

// One element can yield two things: a table entry found by its hash and, when it has a ram_addr, a
// message to be patched at that address.
static void read_entries(const toml::value& root, const std::string& name, Pack& pack)
{
    for (const toml::value& t : table_array(root, "entry")) {
        const std::string* src_hex = string_key(t, "src_hex");
        if (!src_hex)
            continue;
        XlateEntry e;
        e.src = hex_bytes(*src_hex);
        e.text = chosen_text(t, g_lang, "en");
        if (e.src.empty() || e.text.empty())
            continue;
        const std::string* term = string_key(t, "term");
        // Any other value, or none, leaves the terminator that a new XlateEntry starts with.
        if (term && (*term == "ffff" || *term == "FFFF"))
            e.term = TERM_FFFF;
        else if (term && *term == "none")
            e.term = TERM_NONE;
        if (const u32 addr = address_key(t, "ram_addr")) {
            // The terminator counts towards the room needed. A message that does not fit loses
            // just its in-place patch; the entry still goes into the table below.
            if (xlate_fits_ram(addr, e.src.size() + xlate_term_len(e.term)))
                pack.msgs.push_back({addr, e.src, e.text, e.term, false});
            else
                skip_note(name, "entry", addr, "the message runs past the end of RAM");
        }
        // The move comes last because the message above copies src and text out of e.
        pack.entries.push_back(std::move(e));
    }
}

static void read_glyph_labels(const toml::value& root, const std::string& name, Pack& pack)
{
    for (const toml::value& t : table_array(root, "glyph_label")) {
        GlyphLabel g;
        g.addr = address_key(t, "addr");
        const std::string* src_hex = string_key(t, "src_hex");
        if (g.addr == 0 || !src_hex)
            continue;
        g.src = hex_bytes(*src_hex);
        g.text = chosen_text(t, g_lang, "en");
        const std::int64_t src_len = static_cast<std::int64_t>(g.src.size());
        // The width defaults to the source length. For an 8-byte source, no key gives 8, a width
        // of 6 is dropped silently, 512 is the largest accepted and 600 is dropped with a note.
        std::int64_t width = src_len;
        integer_key(t, "width", width);
        if (src_len == 0 || g.text.empty() || width == 0 || (width > 0 && width < src_len))
            continue;
        // Negative widths must be caught before the cast to u32 below, which would turn -1 into
        // 4294967295.
        if (width < 0 || width > kMaxGlyphWidth) {
            skip_note(name, "glyph_label", g.addr, "width outside 1 to 512 bytes");
            continue;
        }
        g.width = static_cast<u32>(width);
        if (!xlate_fits_ram(g.addr, g.width)) {
            skip_note(name, "glyph_label", g.addr, "the label runs past the end of RAM");
            continue;
        }
        pack.glyphs.push_back(std::move(g));
    }
}

static void read_vram_patches(const toml::value& root, Pack& pack)
{
    for (const toml::value& t : table_array(root, "vram_patch")) {
        // The defaults fail the check below, so a patch that lacks one of the four keys is
        // dropped.
        std::int64_t x = -1, y = -1, w = 0, h = 0;
        integer_key(t, "x", x);
        integer_key(t, "y", y);
        integer_key(t, "w", w);
        integer_key(t, "h", h);
        VramPatch p;
        p.x = static_cast<s32>(x);
        p.y = static_cast<s32>(y);
        p.w = static_cast<s32>(w);
        p.h = static_cast<s32>(h);
        const std::string* src_hex = string_key(t, "src_hex");
        // The sums are taken in 64 bits so that they cannot overflow s32. VRAM is 1024 by 512
        // pixels: x = 1000 with w = 24 ends at 1024 and passes, w = 25 does not.
        if (!src_hex || p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || p.x + std::int64_t{p.w} > 1024 ||
            p.y + std::int64_t{p.h} > 512)
            continue;
        const size_t pixels = static_cast<size_t>(p.w) * static_cast<size_t>(p.h);
        p.src = hex_pixels(*src_hex);
        // For the language "fr" the key is "fr_hex".
        p.repl = hex_pixels(chosen_text(t, g_lang + "_hex", "en_hex"));
        // Both images need exactly w * h pixels, because the compare and write loops index them
        // without a bounds check. Bad hex gives no pixels and so fails here too, as w * h is at
        // least 1.
        if (p.src.size() == pixels && p.repl.size() == pixels)
            pack.vram.push_back(std::move(p));
    }
}

static void read_msg_seps(const toml::value& root, const std::string& name, Pack& pack)
{
    for (const toml::value& t : table_array(root, "msg_sep")) {
        const u32 addr = address_key(t, "addr");
        if (addr == 0)
            continue;
        if (!xlate_fits_ram(addr, 2)) {
            skip_note(name, "msg_sep", addr, "the separator runs past the end of RAM");
            continue;
        }
        pack.seps.push_back({addr, false});
    }
}

// Pack files in name order, so that the pack that wins a repeated source is the same on every machine.
static std::vector<std::filesystem::path> pack_files(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The folder is resolved as well, so that it can be compared with the resolved targets of
    // links.
    const std::filesystem::path root = std::filesystem::canonical(dir, ec);
    if (ec)
        return files;
    // An error part way ends the loop and keeps the files found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (p.extension() != ".toml")
            continue;
        std::error_code link_ec;
        if (it->is_symlink(link_ec)) {
            const std::filesystem::path target = std::filesystem::canonical(p, link_ec);
            if (link_ec)
                continue; // leads nowhere
            // With the root /d/translations, a target /d/other/a.toml gives ../other/a.toml and is
            // refused, while /d/translations/sub/a.toml gives sub/a.toml and is accepted.
            const std::filesystem::path rel = target.lexically_relative(root);
            if (rel.empty() || *rel.begin() == "..") {
                std::fprintf(stderr, "[xlate] %s: skipped: its link leads out of %s\n", p.filename().c_str(),
                             dir.c_str());
                continue;
            }
        }
        // This test follows links, so a folder named x.toml, or a link to one, is passed over.
        if (!std::filesystem::is_regular_file(p, link_ec))
            continue;
        // When the size cannot be read, file_size returns the largest uintmax_t, so such a file is
        // refused here too.
        if (std::filesystem::file_size(p, link_ec) > kMaxPackBytes) {
            std::fprintf(stderr, "[xlate] %s: skipped: larger than 8 MiB\n", p.filename().c_str());
            continue;
        }
        files.push_back(p);
    }
    auto by_name = [](const std::filesystem::path& a, const std::filesystem::path& b) {
        return a.filename() < b.filename();
    };
    std::sort(files.begin(), files.end(), by_name);
    return files;
}

// With an empty language, "jp" or "off" nothing is replaced in the game, though the entries are
// still loaded.
static bool apply_language(const std::string& lang) { return !lang.empty() && lang != "jp" && lang != "off"; }

// Rebuilds the tables from g_dir and g_lang; the caller holds g_mtx. The old contents go first, so
// a missing folder leaves the tables empty rather than stale.
void QuorvalinV4::xlate_load_locked()
{
    g_table.clear();
    g_msg_inplace.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = 0;
    g_vram_patch_n = 0;
    // The flags describe the old table. Clearing them here also covers the early return below.
    for (auto& [hash, record] : g_inv)
        record.translated = false;

    std::error_code ec;
    if (g_dir.empty() || !std::filesystem::exists(g_dir, ec)) {
        g_apply_armed = false;
        xlate_dispatch_arm_sync();
        return;
    }
    const bool apply = apply_language(g_lang);
    size_t entries = 0, glyphs = 0, patches = 0, files = 0;
    for (const std::filesystem::path& file : pack_files(g_dir)) {
        toml::value root;
        try {
            root = toml_parse_file(file);
        } catch (const TomlRefused& e) {
            std::fprintf(stderr, "[xlate] %s: skipped: %s\n", file.filename().c_str(), e.what());
            continue;
        } catch (const std::exception&) {
            continue; // not a pack
        }
        if (!root.is_table())
            continue;
        // A fresh Pack for each file: if a reader throws, its half-filled lists are thrown away
        // and the shared tables have not been touched.
        Pack pack;
        const std::string name = file.filename().string();
        try {
            // Entries are read even when nothing is to be applied, because the translated flags of
            // the inventory are worked out from them.
            read_entries(root, name, pack);
            if (apply) {
                read_glyph_labels(root, name, pack);
                read_vram_patches(root, pack);
                read_msg_seps(root, name, pack);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[xlate] %s: skipped: %s\n", name.c_str(), e.what());
            continue;
        }
        files++;
        // Counts accepted elements, so the total can exceed g_table.size() when packs repeat a
        // source.
        entries += pack.entries.size();
        glyphs += pack.glyphs.size();
        patches += pack.vram.size();
        for (XlateEntry& e : pack.entries) {
            // Hashed in a statement of its own, before the move below can empty e.src.
            const u64 hash = xlate_hash(e.src.data(), static_cast<u32>(e.src.size()));
            xlate_put_locked(hash, std::move(e));
        }
        // Unlike the entries, these lists are appended to without a search for duplicates.
        std::move(pack.msgs.begin(), pack.msgs.end(), std::back_inserter(g_msg_inplace));
        std::move(pack.glyphs.begin(), pack.glyphs.end(), std::back_inserter(g_glyph_labels));
        std::move(pack.vram.begin(), pack.vram.end(), std::back_inserter(g_vram_patches));
        std::move(pack.seps.begin(), pack.seps.end(), std::back_inserter(g_msg_seps));
    }
    g_glyph_pending = static_cast<int>(g_glyph_labels.size());
    g_msg_inplace_pending = static_cast<int>(g_msg_inplace.size());
    g_msg_sep_pending = static_cast<int>(g_msg_seps.size());
    g_vram_patch_n = static_cast<int>(g_vram_patches.size());
    g_apply_armed = apply && (!g_table.empty() || !g_msg_inplace.empty() || !g_glyph_labels.empty() ||
                              !g_vram_patches.empty() || !g_msg_seps.empty());
    // Must follow the assignment to g_apply_armed, which the sync reads.
    xlate_dispatch_arm_sync();
    for (auto& [hash, r] : g_inv) {
        auto range = g_table.equal_range(hash);
        for (auto it = range.first; it != range.second && !r.translated; ++it) {
            const std::vector<u8>& s = it->second.src;
            // The full lengths are compared first, then the nbytes bytes that the record holds.
            // nbytes must not exceed len, or the comparison would read past the end of s.
            r.translated = s.size() == r.len && std::equal(r.bytes, r.bytes + r.nbytes, s.begin());
        }
    }
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, glyphs, patches, g_msg_inplace.size(), files, g_dir.c_str(), g_lang.c_str(),
                 g_apply_armed ? "on" : "off");
}

// PSX_LANG is read at every change of language, not cached.
static const char* env_language()
{
    // A variable that is set but empty counts as not set.
    const char* env = std::getenv("PSX_LANG");
    return env && *env ? env : nullptr;
}

// PSX_LANG wins over lang. A null or empty argument leaves the earlier value in place, which for
// the language is "en" at first.
void text_xlate_init(const char* dir, const char* lang)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    if (const char* env = env_language())
        g_lang = env;
    else if (lang && *lang)
        g_lang = lang;
    if (dir && *dir)
        g_dir = (std::filesystem::path(dir) / "translations").string();
    if (const char* capture = std::getenv("PSX_XLATE_CAPTURE")) {
        // The first character decides; a value starting with anything but 0 or 1 leaves the flag
        // as it was.
        if (capture[0] == '0')
            g_capture_on = false;
        else if (capture[0] == '1')
            g_capture_on = true;
        xlate_dispatch_arm_sync();
    }
    // Comes last because the load reads the language and the folder set above.
    xlate_load_locked();
}

void text_xlate_set_language(const char* lang)
{
    const char* env = env_language();
    // While PSX_LANG is set, the caller's choice has no effect. A null lang becomes the empty
    // string, which turns applying off.
    const std::string chosen = env ? env : lang ? lang : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    // The same language again does not reread the packs, so edited files need the report's
    // "reload".
    if (chosen == g_lang)
        return;
    g_lang = chosen;
    xlate_load_locked();
}
