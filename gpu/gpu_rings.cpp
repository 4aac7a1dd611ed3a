// The GP0 ring (allocated at the first record, 104 MiB), the first uploads
// and reads with the guest registers of the moment, the shaded-quad capture
// and the texture-correction counters. Recording costs one entry fill per
// command; nothing here is reset by GPU reset or savestate loads.

#include "gpu/gpu_rings.h"

#include <cstdlib>
#include <cstring>

#include "debug/diagnostics.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "runtime/memory.h"

// Six leading words take 24 bytes, op, n and ot 4, the command words 48, bld 24 and csp 4: 104 in
// all, with no padding.
static_assert(sizeof(Gp0RingEntry) == 104, "ring entry layout");

// Must stay a power of two, because indices wrap by masking with k_ring_cap - 1.
constexpr u32 k_ring_cap = 1u << 20;
constexpr u32 k_ring_mask = k_ring_cap - 1;
constexpr int k_a0_max = 128, k_c0_max = 32, k_sq_max = 32;
// Marks a transfer without a history entry; real slots stay below 128, so it cannot collide with
// one.
constexpr u32 k_none = 0xFFFFFFFFu;

static Gp0RingEntry* gp0_ring;
// The slot written next. Once the ring has filled, it is also the oldest entry.
static u32 gp0_ring_head;
// Counts recorded commands without wrapping at the capacity, which is how the readers tell a full
// ring from a partly filled one.
static u64 gp0_ring_seq;
u32 g_gp0_last_copy_sp;

struct GpuA0HistoryEntry {
    u16 x, y, w, h;
    u32 words[4];
    u32 count, func;
    u32 sp, ra, s1, s2, a0, a1;
    u32 frame;
    u32 stack[10];
};
struct GpuC0HistoryEntry {
    u16 x, y, w, h;
    u32 func, sp, s1;
    u32 words[4];
    u32 count;
};

static GpuA0HistoryEntry a0_history[k_a0_max];
static s32 a0_history_count;
static u32 a0_capture_slot = k_none;
static GpuC0HistoryEntry c0_history_fwd[k_c0_max];
static s32 c0_history_count_fwd;
static u32 c0_capture_slot_fwd = k_none;

static GpuShadedQuadCapture sq_cap_buf[k_sq_max];
static int sq_cap_armed;
static s32 sq_cap_count;

u64 s_texcorr[5];

// Register numbers follow the MIPS convention: 4 and 5 are a0 and a1, 17 and 18 s1 and s2, 29 sp,
// 31 ra. Without a CPU pointer the result is 0, indistinguishable from a register holding 0.
static u32 guest_reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

// Guest return addresses on the stack at a VRAM-to-VRAM copy: words that
// point just past a JAL or JALR, or failing any, plain aligned code addresses.
static void copy_stack_scan(Gp0RingEntry* e)
{
    const u32 sp = guest_reg(29);
    g_gp0_last_copy_sp = sp;
    e->csp = sp;
    // Ignores the top three segment bits and rejects physical addresses from 8 MiB up. 0x801FFF00
    // passes; a scratchpad stack at 0x1F800000 does not, and leaves bld zeroed.
    if (sp & 0x1F800000u)
        return;
    const u32 base = sp & 0x1FFFFCu;
    int found = 0;
    // The looser second pass runs just when the first found nothing, so one entry never mixes the
    // two kinds of address.
    for (int pass = 0; pass < 2 && found == 0; pass++) {
        // Looks at 1 KiB upwards from sp, nearest words first, and stops at six hits, the size of
        // bld.
        for (u32 i = 0; i < 256 && found < 6; i++) {
            const u32 w = psx_read_word((base + 4 * i) & 0x1FFFFCu);
            // The unsigned addition folds both range tests into one: 0x80010000 wraps to 0 and
            // 0x8011FFFF gives 0x10FFFF, the last value accepted. Lower addresses wrap to large
            // values and fail.
            if (w + 0x7FFF0000u > 0x10FFFFu || (w & 3u))
                continue;
            if (pass == 0) {
                // A MIPS call returns past its delay slot, so the call instruction sits 8 bytes
                // before the return address.
                const u32 insn = psx_read_word((w - 8) & 0x1FFFFCu);
                const u32 op = insn >> 26;
                if (!(op == 3 || (op == 0 && (insn & 0x3Fu) == 9)))
                    continue;
            }
            e->bld[found++] = w;
        }
    }
}

void gp0_ring_record(const u32* words, int n)
{
    // A failed allocation drops this command without advancing the sequence, so the total counts
    // stored entries.
    if (!gp0_ring) {
        gp0_ring = static_cast<Gp0RingEntry*>(std::calloc(k_ring_cap, sizeof(Gp0RingEntry)));
        if (!gp0_ring)
            return; // tried again at the next command
    }
    Gp0RingEntry* e = &gp0_ring[gp0_ring_head];
    e->frame = static_cast<u32>(s_frame_count);
    e->seq = static_cast<u32>(gp0_ring_seq);
    e->src = gp0_cmd_source_addr;
    e->pc = g_debug_last_store_pc;
    e->func = g_debug_current_func_addr;
    e->ra = guest_reg(31);
    e->op = static_cast<u8>(words[0] >> 24);
    // Keeps the command's length, not the number of words stored: a 20-word command records n = 20
    // but keeps 12 words. The opcode is read from words[0] regardless, so words must hold at least
    // one.
    e->n = static_cast<u8>(n < 0 ? 1 : n > 255 ? 255 : n);
    e->ot = gp0_ot_rank;
    const int k = n < 0 ? 1 : n > 12 ? 12 : n;
    std::memcpy(e->w, words, static_cast<size_t>(k) * 4);
    // Slots are reused after a lap, so the unused tail must be cleared or words of an older
    // command would show through.
    std::memset(e->w + k, 0, static_cast<size_t>(12 - k) * 4);
    std::memset(e->bld, 0, sizeof e->bld);
    e->csp = 0;
    if (e->op == 0x80)
        copy_stack_scan(e);
    gp0_ring_head = (gp0_ring_head + 1) & k_ring_mask;
    gp0_ring_seq++;
}

u64 gpu_gp0_ring_total(void) { return gp0_ring_seq; }
u32 gpu_gp0_ring_capacity(void) { return k_ring_cap; }
u32 gpu_gp0_ring_max_words(void) { return 12; }

static u32 ring_count(void) { return gp0_ring_seq < k_ring_cap ? static_cast<u32>(gp0_ring_seq) : k_ring_cap; }
// After 2^20 + 5 records the head is 5, and slot 5 holds the oldest entry, sequence 5. Before the
// ring fills, the oldest is slot 0.
static u32 ring_start(void) { return gp0_ring_seq >= k_ring_cap ? gp0_ring_head : 0; }

int gpu_gp0_ring_dump_frame(u32 frame, Gp0RingEntry* out, int max)
{
    if (max <= 0 || !gp0_ring || !out || gp0_ring_seq == 0)
        return 0;
    const u32 count = ring_count(), start = ring_start();
    int copied = 0;
    // Scans from the oldest entry, so when max is too small the frame's latest commands are the
    // ones left out.
    for (u32 i = 0; i < count && copied < max; i++) {
        const Gp0RingEntry& e = gp0_ring[(start + i) & k_ring_mask];
        if (e.frame == frame)
            out[copied++] = e;
    }
    return copied;
}

void gpu_gp0_ring_frame_span(u32* oldest, u32* newest)
{
    u32 o = 0, n = 0;
    if (gp0_ring && gp0_ring_seq) {
        const u32 start = ring_start();
        o = gp0_ring[start].frame;
        n = gp0_ring[(start + ring_count() - 1) & k_ring_mask].frame;
    }
    if (oldest)
        *oldest = o;
    if (newest)
        *newest = n;
}

u32 gpu_get_opcode_count(u32 op) { return gp0_opcode_count[op & 0xFFu]; }

void gpu_get_gp0_stats(u64* nop, u64* fill, u64* draw, u64* env, u64* copy)
{
    if (nop)
        *nop = gp0_nop_count;
    if (fill)
        *fill = gp0_fill_count;
    if (draw)
        *draw = gp0_draw_count;
    if (env)
        *env = gp0_env_count;
    if (copy)
        *copy = gp0_copy_count;
}

// ---- upload and read histories ----

// A new entry for the rectangle, owned by the transfer, while there is room.
template <class Entry>
static Entry* history_open(Entry* history, s32* count, s32 max, u32* slot, u16 x, u16 y, u16 w, u16 h)
{
    // The history keeps the first transfers and never overwrites them. Clearing the slot when full
    // stops this transfer's words from being added to an earlier entry.
    if (*count >= max) {
        *slot = k_none;
        return nullptr;
    }
    Entry& e = history[*count];
    e = Entry{};
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.func = g_debug_current_func_addr;
    e.sp = guest_reg(29);
    e.s1 = guest_reg(17);
    *slot = static_cast<u32>((*count)++);
    return &e;
}

// One data word of the owning transfer: counted, the first four kept.
template <class Entry> static void history_word(Entry* history, u32 slot, u32 word)
{
    if (slot == k_none)
        return;
    Entry& e = history[slot];
    // The count goes on past the stored words: a six-word transfer ends with count 6 and its first
    // four words.
    if (e.count < 4)
        e.words[e.count] = word;
    e.count++;
}

void gpu_a0_history_open(u16 x, u16 y, u16 w, u16 h)
{
    GpuA0HistoryEntry* e = history_open(a0_history, &a0_history_count, k_a0_max, &a0_capture_slot, x, y, w, h);
    if (!e)
        return;
    e->ra = guest_reg(31);
    e->s2 = guest_reg(18);
    e->a0 = guest_reg(4);
    e->a1 = guest_reg(5);
    e->frame = static_cast<u32>(s_frame_count);
    if (debug_cpu_ptr) {
        const u32 phys = e->sp & 0x1FFFFFFFu;
        // Stops at the end of the 2 MiB RAM: with sp at 0x801FFFF0 four words fit, and the other
        // six stay zero from history_open.
        for (u32 i = 0; i < 10 && phys + 4 * i + 4 <= 0x200000u; i++)
            e->stack[i] = psx_read_word(e->sp + 4 * i);
    }
}

void gpu_a0_history_word(u32 word) { history_word(a0_history, a0_capture_slot, word); }
// Releases just the ownership; the entry stays readable, and further words are ignored until the
// next open.
void gpu_a0_history_close(void) { a0_capture_slot = k_none; }

void gpu_c0_history_open(u16 x, u16 y, u16 w, u16 h)
{
    history_open(c0_history_fwd, &c0_history_count_fwd, k_c0_max, &c0_capture_slot_fwd, x, y, w, h);
}

void gpu_c0_history_word(u32 word) { history_word(c0_history_fwd, c0_capture_slot_fwd, word); }
void gpu_c0_history_close(void) { c0_capture_slot_fwd = k_none; }

int gpu_get_a0_count(void) { return a0_history_count; }

int gpu_get_a0_history(int i, u16* x, u16* y, u16* w, u16* h, u32* word0, u32* word1, u32* count)
{
    // A bad index returns 0 with the outputs untouched. On success they are written without null
    // checks, so pass valid pointers.
    if (i < 0 || i >= a0_history_count)
        return 0;
    const GpuA0HistoryEntry& e = a0_history[i];
    *x = e.x;
    *y = e.y;
    *w = e.w;
    *h = e.h;
    *word0 = e.words[0];
    *word1 = e.words[1];
    *count = e.count;
    return 1;
}

int gpu_get_a0_extra(int i, u32* func, u32* sp, u32* ra, u32* s1, u32 stack[10])
{
    if (i < 0 || i >= a0_history_count)
        return 0;
    const GpuA0HistoryEntry& e = a0_history[i];
    *func = e.func;
    *sp = e.sp;
    *ra = e.ra;
    *s1 = e.s1;
    // The size comes from the entry's array because the stack parameter is really a pointer; the
    // caller must provide 40 bytes.
    std::memcpy(stack, e.stack, sizeof e.stack);
    return 1;
}

int gpu_get_a0_src(int i, u32* s2, u32* a0, u32* a1, u32* frame)
{
    if (i < 0 || i >= a0_history_count)
        return 0;
    const GpuA0HistoryEntry& e = a0_history[i];
    *s2 = e.s2;
    *a0 = e.a0;
    *a1 = e.a1;
    *frame = e.frame;
    return 1;
}

int gpu_get_c0_count(void) { return c0_history_count_fwd; }

int gpu_get_c0_history(int i, u16* x, u16* y, u16* w, u16* h, u32* func, u32* sp, u32* s1, u32* word0, u32* word1,
                       u32* count)
{
    if (i < 0 || i >= c0_history_count_fwd)
        return 0;
    const GpuC0HistoryEntry& e = c0_history_fwd[i];
    *x = e.x;
    *y = e.y;
    *w = e.w;
    *h = e.h;
    *func = e.func;
    *sp = e.sp;
    *s1 = e.s1;
    *word0 = e.words[0];
    *word1 = e.words[1];
    *count = e.count;
    return 1;
}

// ---- shaded-quad capture and texture-correction counters ----

void gpu_arm_shaded_quad_capture(void)
{
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** ptr)
{
    // Disarming first keeps later quads out of the buffer while the caller reads it. The pointer
    // refers to static storage that the next armed capture overwrites.
    sq_cap_armed = 0;
    if (ptr)
        *ptr = sq_cap_buf;
    return sq_cap_count;
}

void gpu_sq_capture_note(const s32 x[4], const s32 y[4], const u32 col[4])
{
    if (!sq_cap_armed || sq_cap_count >= k_sq_max)
        return;
    GpuShadedQuadCapture& c = sq_cap_buf[sq_cap_count++];
    std::memcpy(c.x, x, sizeof c.x);
    std::memcpy(c.y, y, sizeof c.y);
    std::memcpy(c.col, col, sizeof c.col);
}

void gpu_texture_correction_stats(u64* attempts, u64* armed, u64* no_correction, u64* no_source, u64* no_depth)
{
    // This order must match the indices of s_texcorr, since the loop pairs them by position.
    u64* const outs[5] = {attempts, armed, no_correction, no_source, no_depth};
    for (int i = 0; i < 5; i++)
        if (outs[i])
            *outs[i] = s_texcorr[i];
}

// The software renderer counts them; the OpenGL renderer forwards its state to it.
u64 gpu_texture_correction_hits(void) { return static_cast<u64>(sw_perspective_triangle_count()); }
