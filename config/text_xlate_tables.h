// The tables of text translation, shared by its files only: the pack loader
// fills them, the dispatch hook, the VRAM hook and the report read them. One
// mutex guards them all; the mode flags and counters are atomics that the hot
// path reads without it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/text_xlate_sjis.h"
#include "runtime/hash.h"

namespace QuorvalinV4 {

// A translation. The source bytes are kept so that a hash collision is told apart.
struct XlateEntry {
    std::string text;
    Term term = TERM_NUL;
    std::vector<u8> src;
};

struct MsgInplace {
    u32 ram_addr = 0;
    std::vector<u8> src;
    std::string text;
    Term term = TERM_NUL;
    bool patched = false;
};

struct GlyphLabel {
    u32 addr = 0;
    u32 width = 0;
    std::vector<u8> src;
    std::string text;
    bool patched = false;
};

struct VramPatch {
    s32 x = 0, y = 0, w = 0, h = 0;
    std::vector<u16> src;  // expected pixels, row-major
    std::vector<u16> repl; // replacement pixels, same layout
    u64 applied = 0;
};

struct MsgSep {
    u32 addr = 0;
    bool done = false;
};

// A string seen in capture mode.
struct InvRecord {
    u8 bytes[96];
    u8 nbytes;
    u16 len;
    u32 addr;
    u32 pc;
    u32 ra;
    u64 count;
    Term term;
    bool translated;
};

extern std::mutex g_mtx;
extern std::string g_lang;
extern std::string g_dir;
extern std::unordered_multimap<u64, XlateEntry> g_table; // by hash of the source bytes
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgSep> g_msg_seps;
extern int g_glyph_pending;
extern int g_msg_inplace_pending;
extern int g_msg_sep_pending;
extern std::atomic<int> g_vram_patch_n;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<bool> g_capture_on;
extern std::unordered_map<u64, InvRecord> g_inv; // by record hash; survives reloads
extern std::atomic<u64> g_calls;
extern std::atomic<u64> g_hits;

// The 64-bit hash that keys g_table and g_inv.
inline u64 xlate_hash(const u8* bytes, u32 len) { return psx_fnv64_update(PSX_FNV64_BASIS, bytes, len); }
// A pack-driven range starts and ends in the 2 MiB of RAM, with no wrap into a mirror.
inline bool xlate_fits_ram(u32 addr, u64 len) { return (addr & SJ_RAM_MASK) + len <= SJ_RAM_MASK + 1; }
// Bytes that the terminator takes after a string.
inline u32 xlate_term_len(Term term) { return term == TERM_FFFF ? 2 : term == TERM_NUL ? 1 : 0; }

// Loads every table again from g_dir for g_lang; g_mtx held.
void xlate_load_locked();
// The translation of exactly these source bytes, or null; g_mtx held.
const XlateEntry* xlate_find_locked(u64 hash, const u8* src, u32 len);
// Stores a translation, replacing one of the same source bytes; g_mtx held.
void xlate_put_locked(u64 hash, XlateEntry entry);
// Applies the VRAM patches lying wholly inside the rectangle (all with force);
// returns how many it applied. g_mtx held.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force);

} // namespace QuorvalinV4
