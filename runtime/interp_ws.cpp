// The interpreter's widescreen pattern tests. The widescreen module supplies
// the predicates over a window of instruction words; these tests pick the
// window around a pc and remember the answer per pc, keyed by the code
// generation and the instruction word, so that a scan of up to 258 words
// runs once per site and again only when the code there was rewritten.

#include <algorithm>

#include "gpu/widescreen.h"
#include "runtime/code_validity.h"
#include "runtime/interp.h"
#include "runtime/memory.h"

enum { WS_CACHE_SIZE = 8192, WS_WINDOW_MAX = 258, WS_MAX_SITES = 32 };

typedef struct WsSiteEntry {
    u32 pc;
    u32 code_gen;
    u32 word;
    s16 extra;
    u8 result;
    u8 valid;
} WsSiteEntry;

static WsSiteEntry s_cull_cache[WS_CACHE_SIZE];
static WsSiteEntry s_bltz_cache[WS_CACHE_SIZE];
static WsSiteEntry s_backdrop_cache[WS_CACHE_SIZE];
static u32 s_cull_words[WS_WINDOW_MAX];
static u32 s_bltz_words[WS_WINDOW_MAX];
static u32 s_backdrop_words[WS_WINDOW_MAX];

// The entry for pc when it still holds the answer for the current code.
static WsSiteEntry* ws_cache_slot(WsSiteEntry* cache, u32 pc, u32 word, int* hit)
{
    WsSiteEntry* e = &cache[(pc >> 2) & (WS_CACHE_SIZE - 1)];
    *hit = e->valid && e->pc == pc && e->code_gen == g_dirty_ram_code_gen && e->word == word;
    return e;
}

static void ws_cache_fill(WsSiteEntry* e, u32 pc, u32 word, int result, int extra)
{
    e->pc = pc;
    e->code_gen = g_dirty_ram_code_gen;
    e->word = word;
    e->result = (u8)result;
    e->extra = (s16)extra;
    e->valid = 1;
}

// Copies the RAM words from p - 0x200 up to (not including) p + after into
// words; the count, with the window's first address in *start.
static int ws_copy_window(u32 p, u32 after, u32* words, u32* start)
{
    const u32 first = p > 0x200u ? p - 0x200u : 0;
    const u32 end = std::min(p + after, PSX_RAM_SIZE);
    const int count = (int)((end - first) / 4);
    for (int i = 0; i < count; i++)
        words[i] = fetch_word(first + 4u * (u32)i);
    *start = first;
    return count;
}

typedef int (*WsWindowTest)(const u32* words, int count, int index);

static int ws_cull_window(const u32* words, int count, int) { return psx_ws_func_has_screen_cull(words, count) != 0; }

static int ws_bltz_window(const u32* words, int count, int index)
{
    return psx_ws_func_has_screen_cull(words, count) && psx_ws_cull_bltz_at(words, count, index);
}

// The cached answer of test over the 0x200-byte window on each side of pc.
static int ws_cached_window_test(WsSiteEntry* cache, u32* words, u32 pc, WsWindowTest test)
{
    const u32 p = pc & 0x1FFFFFFCu;
    if (p >= PSX_RAM_SIZE)
        return 0;
    int hit;
    const u32 word = fetch_word(p);
    WsSiteEntry* e = ws_cache_slot(cache, pc, word, &hit);
    if (!hit) {
        u32 start;
        const int count = ws_copy_window(p, 0x200, words, &start);
        ws_cache_fill(e, pc, word, test(words, count, (int)((p - start) / 4)), 0);
    }
    return e->result;
}

int ws_cull_site(u32 pc) { return ws_cached_window_test(s_cull_cache, s_cull_words, pc, ws_cull_window); }

int ws_bltz_cull_site(u32 pc) { return ws_cached_window_test(s_bltz_cache, s_bltz_words, pc, ws_bltz_window); }

int ws_backdrop_site(u32 pc, u32 insn, int* extra)
{
    const u32 p = pc & 0x1FFFFFFCu;
    *extra = 0;
    if (p >= PSX_RAM_SIZE)
        return 0;
    int hit;
    WsSiteEntry* e = ws_cache_slot(s_backdrop_cache, pc, insn, &hit);
    if (!hit) {
        const u32 first = p > 0x200u ? p - 0x200u : 0;
        const u32 end = std::min(p + 0x204u, PSX_RAM_SIZE);
        int found_extra = 0;
        const int kind = psx_ws_backdrop_kind_at((int)((end - first) / 4), first, p, &found_extra);
        ws_cache_fill(e, pc, insn, kind, found_extra);
    }
    *extra = e->extra;
    return e->result;
}

// ---- the backdrop scan ----

static inline u32 w_op(u32 w) { return w >> 26; }
static inline u32 w_rs(u32 w) { return (w >> 21) & 31; }
static inline u32 w_rt(u32 w) { return (w >> 16) & 31; }
static inline u32 w_rd(u32 w) { return (w >> 11) & 31; }
static inline u32 w_funct(u32 w) { return w & 63; }

static int w_is_branch(u32 w)
{
    return (w_op(w) >= 1 && w_op(w) <= 7) || (w_op(w) == 0 && (w_funct(w) == 8 || w_funct(w) == 9));
}

// The 32 words before the MULT at m set h to 0x66666667 and load o from offset 0x176.
static int ws_mult_by_fifth(const u32* words, int m, u32 h, u32 o)
{
    int lui = 0, ori = 0, load = 0;
    for (int k = std::max(0, m - 32); k < m; k++) {
        const u32 w = words[k];
        lui |= w_op(w) == 0x0F && w_rt(w) == h && (w & 0xFFFF) == 0x6666;
        ori |= w_op(w) == 0x0D && w_rs(w) == h && w_rt(w) == h && (w & 0xFFFF) == 0x6667;
        load |= (w_op(w) == 0x21 || w_op(w) == 0x25) && w_rt(w) == o && (w & 0xFFFF) == 0x176;
    }
    return lui && ori && load;
}

typedef struct WsBackdropSite {
    u32 address;
    int kind;
    int extra;
} WsBackdropSite;

static void ws_note_site(WsBackdropSite* sites, int* n, u32 address, int kind, int extra)
{
    for (int i = 0; i < *n; i++)
        if (sites[i].address == address)
            return; // the first entry stays
    if (*n < WS_MAX_SITES)
        sites[(*n)++] = WsBackdropSite{address, kind, extra};
}

// From the SRA at s that divides by 32 into v: the move of v into another
// register and the add of the edge offset, with their kinds.
static void ws_scan_edges(const u32* words, int count, int s, u32 v, u32 window_start, WsBackdropSite* sites, int* n)
{
    int move = -1, add = -1;
    u32 moved_to = 0;
    s32 offset = 0;
    for (int k = s + 1; k <= s + 8 && k < count && (move < 0 || add < 0); k++) {
        const u32 w = words[k];
        const u32 op = w_op(w), f = w_funct(w), rs = w_rs(w), rt = w_rt(w), rd = w_rd(w);
        const int addu_or = op == 0 && (f == 0x21 || f == 0x25);
        if (move < 0 && addu_or && ((rs == v && rt == 0) || (rt == v && rs == 0)) && rd != v && rd != 0) {
            move = k;
            moved_to = rd;
        } else if (add < 0 && (op == 0x08 || op == 0x09) && (rs == v || (move >= 0 && rs == moved_to))) {
            add = k;
            offset = (s16)w;
        } else if (op == 0 && (f == 0x21 || f == 0x23) && (rs == v || rt == v)) {
            v = rd;
        }
    }
    if (move < 0 || add < 0 || offset == 0)
        return;
    const int extra = offset < 0 ? -offset : offset;
    ws_note_site(sites, n, window_start + 4u * (u32)move, offset > 0 ? 1 : 2, extra);
    ws_note_site(sites, n, window_start + 4u * (u32)add, offset > 0 ? 2 : 1, extra);
}

int psx_ws_backdrop_kind_at(int count, u32 window_start, u32 phys, int* extra)
{
    *extra = 0;
    if (count <= 0)
        return 0;
    count = std::min(count, (int)WS_WINDOW_MAX);
    for (int i = 0; i < count; i++)
        s_backdrop_words[i] = fetch_word(window_start + 4u * (u32)i);
    const u32* words = s_backdrop_words;

    WsBackdropSite sites[WS_MAX_SITES];
    int n = 0;
    for (int m = 0; m < count; m++) {
        const u32 w = words[m];
        if (w_op(w) != 0 || w_funct(w) != 0x18 || w_rs(w) == w_rt(w))
            continue;
        if (!ws_mult_by_fifth(words, m, w_rs(w), w_rt(w)) && !ws_mult_by_fifth(words, m, w_rt(w), w_rs(w)))
            continue;
        int hi_reg = -1;
        for (int k = m + 1; k <= m + 16 && k < count; k++) {
            const u32 x = words[k];
            if (w_is_branch(x))
                break;
            if (hi_reg < 0) {
                if (w_op(x) == 0 && w_funct(x) == 0x10)
                    hi_reg = (int)w_rd(x);
            } else if (w_op(x) == 0 && w_funct(x) == 0x03 && w_rt(x) == (u32)hi_reg && ((x >> 6) & 31) == 5) {
                ws_scan_edges(words, count, k, w_rd(x), window_start, sites, &n);
                break;
            }
        }
    }
    const u32 p = phys & 0x1FFFFFFFu;
    for (int i = 0; i < n; i++) {
        if ((sites[i].address & 0x1FFFFFFFu) == p) {
            *extra = sites[i].extra;
            return sites[i].kind;
        }
    }
    return 0;
}
