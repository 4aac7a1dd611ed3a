// The ordering-table prepass. When a GPU linked-list transfer starts, the
// list is walked once in guest memory: every node is recorded with a hash of
// its payload, and the axis-aligned textured quads and rectangles of the last
// ordering-table rank (the front-most layer, where games put their HUD) are
// collected and grouped for the automatic UI squash. While DMA then feeds the
// list to the GPU, every header and node is checked against that record; a
// game that rewrote its list in between loses the prepass for that list.
// The same callbacks keep gp0_ot_rank for the traces.

#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"
#include "runtime/memory.h"

WsUiPrepassNode ws_ui_prepass_nodes[k_ws_ui_nodes];

static constexpr u32 k_node_budget = 262145; // a list that never ends is given up after this
static constexpr u64 k_empty_hash = 0x44BD2BD473CCF799ull;

// ---- node records by address ----

// Open addressing over twice the node table, cleared by each prepass: the
// checks run once per node of every list, so a scan of the records would
// cost the square of the list's length every frame.
static constexpr u32 k_node_slots = 2 * k_ws_ui_nodes;
static u16 s_node_index[k_node_slots];
static constexpr u16 k_no_node = 0xFFFFu;

static u32 node_slot(u32 addr) { return (addr * 0x9E3779B1u) >> 18; } // 14 bits

static void node_index_clear(void) { std::memset(s_node_index, 0xFF, sizeof s_node_index); }

static void node_index_add(u32 i)
{
    const u32 addr = ws_ui_prepass_nodes[i].addr;
    for (u32 s = node_slot(addr);; s = (s + 1) & (k_node_slots - 1)) {
        const u16 j = s_node_index[s];
        if (j == k_no_node) {
            s_node_index[s] = static_cast<u16>(i);
            return;
        }
        if (ws_ui_prepass_nodes[j].addr == addr) // the first record of an address wins
            return;
    }
}

static const WsUiPrepassNode* node_find(u32 addr)
{
    if (ws_ui_prepass_node_count == 0)
        return nullptr;
    for (u32 s = node_slot(addr);; s = (s + 1) & (k_node_slots - 1)) {
        const u16 j = s_node_index[s];
        if (j == k_no_node)
            return nullptr;
        if (ws_ui_prepass_nodes[j].addr == addr)
            return &ws_ui_prepass_nodes[j];
    }
}

// ---- guest memory ----

static u32 resolve(u32 a) { return psx_mod_gpu_dma_resolve_address(a); }

static u64 payload_hash(u32 node, u32 n)
{
    if (n == 0)
        return k_empty_hash;
    u64 h = 0x14650FB0739D0383ull;
    const u32 payload = resolve(node + 4);
    for (u32 i = 0; i < n; i++) {
        const u32 w = psx_read_word(resolve(payload + 4 * i));
        for (int b = 0; b < 4; b++)
            h = (h ^ ((w >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
    }
    return (h ^ n) * 0x100000001B3ull;
}

static u16 next_rank(u16 rank) { return rank == 0xFFFFu ? 0 : static_cast<u16>(rank + 1); }

// ---- the collection rule ----

static void reject(int why) { ws_ui_reject[why]++; }

static s32 display_height(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

static void collect(const u32* w, u32 count, u32 packet, u16 rank)
{
    if (ws_ui_prepass_count >= k_ws_ui_items) {
        reject(WS_UI_REJECT_CAP);
        return;
    }
    const u32 op = w[0] >> 24;
    s32 x, y, bw, bh;
    u32 tp = 0, kind;
    if (op >= 0x20 && op <= 0x3F) {
        if ((op & 0x0Cu) != 0x0Cu) {
            reject(WS_UI_REJECT_OPCODE);
            return;
        }
        const bool shaded = (op & 0x10u) != 0;
        const int step = shaded ? 3 : 2;
        s32 xs[4], ys[4];
        for (int i = 0; i < 4; i++) {
            const u32 v = w[1 + step * i];
            xs[i] = gpu_sext11(v);
            ys[i] = gpu_sext11(v >> 16);
        }
        if (!ws_axis_aligned_quad(xs, ys)) {
            reject(WS_UI_REJECT_NOT_AXIS);
            return;
        }
        const WsBox b = ws_bounds(xs, ys, 4);
        x = b.x0;
        y = b.y0;
        bw = b.x1 - b.x0;
        bh = b.y1 - b.y0;
        tp = ((w[shaded ? 5 : 4] >> 16) << 11) & 0xFF800u;
        kind = 1;
    } else if (op >= 0x60 && op <= 0x7F) {
        if (!ws_ui_rect_box(w, &x, &y, &bw, &bh)) {
            reject(WS_UI_REJECT_DEGENERATE);
            return;
        }
        kind = 2;
    } else {
        reject(WS_UI_REJECT_OPCODE);
        return;
    }
    const s32 vx = ws_disp_x();
    if (ws_ui_too_big(x, y, static_cast<s64>(x) + bw, static_cast<s64>(y) + bh, vx, ws_disp_w(),
                      display_height())) {
        reject(WS_UI_REJECT_TOO_BIG);
        return;
    }
    const s32 cy = y + bh / 2;
    const u32 band = cy < 0 ? 0u : (static_cast<u32>(cy / 24) << 3) & 0xFFu;
    const u32 k = ((w[2] >> 16) * 0x9E3779B1u) ^ band ^ tp;
    WsUiPrepassItem& it = ws_ui_prepass[ws_ui_prepass_count];
    it = WsUiPrepassItem{};
    it.key = k == kind ? 1u : k ^ kind;
    it.x = x - vx;
    it.w = bw;
    it.y = it.y2 = y;
    it.h = it.h2 = bh;
    it.index = ws_ui_prepass_count;
    it.packet = packet & 0x1FFFFCu;
    it.rank = rank;
    it.opcode = static_cast<u8>(op);
    it.words = count;
    it.hash = ws_fnv1a_words(w, count);
    ws_ui_prepass_count++;
}

int ws_ui_rect_box(const u32* w, s32* x, s32* y, s32* bw, s32* bh)
{
    const u32 op = w[0] >> 24;
    *x = gpu_sext11(w[1]);
    *y = gpu_sext11(w[1] >> 16);
    static constexpr s32 k_fixed[4] = {0, 1, 8, 16};
    const u32 size = (op >> 3) & 3u;
    if (size != 0) {
        *bw = *bh = k_fixed[size];
    } else if (op & 0x04u) {
        *bw = static_cast<s32>(w[3] & 0x3FFu);
        *bh = static_cast<s32>((w[3] >> 16) & 0x1FFu);
    } else {
        // Any of bits 10-15 set reads as the widest rectangle the GPU can draw.
        *bw = (w[2] & 0xFC00u) ? 1023 : static_cast<s32>(w[2] & 0xFFFFu);
        *bh = static_cast<s32>(w[2] >> 16);
        if (*bh > 511)
            *bh = 511;
    }
    return *bw != 0 && *bh != 0;
}

// The primitives of one node's payload, in order; a CPU-to-VRAM transfer or
// a command running past the node ends it.
static void parse_payload(u32 node, u32 n, u16 rank)
{
    const u32 payload = resolve(node + 4);
    for (u32 o = 0; o < n;) {
        const u32 cmd_addr = resolve(payload + 4 * o);
        const u32 op = psx_read_word(cmd_addr) >> 24;
        const int count = gp0_command_word_count(op);
        if (count <= 0 || o + static_cast<u32>(count) > n || (op >= 0xA0 && op <= 0xBF))
            return;
        u32 w[k_gp0_max_words] = {};
        const u32 take = count < k_gp0_max_words ? static_cast<u32>(count) : k_gp0_max_words;
        for (u32 j = 0; j < take; j++)
            w[j] = psx_read_word(resolve(payload + 4 * (o + j)));
        collect(w, static_cast<u32>(count), cmd_addr, rank);
        o += static_cast<u32>(count);
    }
}

// Keeps the items of the front-most rank; the first eight dropped are listed.
static u32 rank_filter(void)
{
    u16 top = 0;
    for (u32 i = 0; i < ws_ui_prepass_count; i++)
        if (ws_ui_prepass[i].rank > top)
            top = ws_ui_prepass[i].rank;
    ws_ui_prepass_rank = top;
    u32 kept = 0;
    for (u32 i = 0; i < ws_ui_prepass_count; i++) {
        const WsUiPrepassItem& it = ws_ui_prepass[i];
        if (it.rank == top) {
            ws_ui_prepass[kept++] = it;
        } else if (ws_ui_rankdrop_count < 8) {
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = {it.x, it.y2, it.w, it.h2, it.rank, it.opcode};
        }
    }
    ws_ui_reject[WS_UI_REJECT_RANK] = ws_ui_prepass_count - kept;
    ws_ui_prepass_count = kept;
    return kept;
}

static void group(u32 kept)
{
    static WsUiGroupRecord records[k_ws_ui_items];
    for (u32 i = 0; i < kept; i++) {
        const WsUiPrepassItem& it = ws_ui_prepass[i];
        records[i] = {static_cast<s32>(it.key), it.x, it.w, it.y, it.h, 0, static_cast<s32>(it.index)};
    }
    ws_ui_group_assign(records, kept, ws_disp_w(), ws_auto_ui_dense);
    const s32 base = ws_disp_x();
    for (u32 i = 0; i < kept; i++)
        ws_ui_prepass[i].anchor = base + records[i].anchor;
}

static void abandon(void)
{
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_changed();
}

void gpu_ws_prepass_linked_list(u32 list_addr)
{
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_auto_ui_dense = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    ws_ui_rankdrop_count = 0;
    ws_ui_prepass_rank = 0xFFFFu;
    ws_ui_prepass_changed();
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43())
        return;
    node_index_clear();
    u32 addr = resolve(list_addr);
    u16 rank = 0xFFFFu;
    for (u32 visited = 0;; visited++) {
        if (visited >= k_node_budget) {
            abandon();
            return;
        }
        if (ws_ui_prepass_node_count >= k_ws_ui_nodes) {
            reject(WS_UI_REJECT_CAP);
            abandon();
            return;
        }
        const u32 header = psx_read_word(addr);
        const u32 n = header >> 24;
        const u32 i = ws_ui_prepass_node_count++;
        ws_ui_prepass_nodes[i] = {addr & 0x1FFFFCu, header, n, payload_hash(addr, n)};
        node_index_add(i);
        if (n == 0)
            rank = next_rank(rank);
        else if (rank != 0xFFFFu)
            parse_payload(addr, n, rank);
        if ((header & 0xFFFFFFu) == 0xFFFFFFu)
            break;
        addr = resolve(header & 0xFFFFFFu);
    }
    if (ws_ui_prepass_count == 0)
        return;
    const u32 kept = rank_filter();
    ws_auto_ui_dense = kept >= 32 && !ws_gte_game_mode_cfg;
    ws_ui_prepass_changed();
    if (kept == 0)
        return;
    group(kept);
}

// ---- the checks while the list is sent ----

static void stale(void)
{
    ws_ui_reject[WS_UI_REJECT_STALE]++;
    ws_ui_prepass_drop();
}

void gpu_ws_validate_linked_list_header(u32 node_addr, u32 header)
{
    if (ws_ui_prepass_count == 0)
        return;
    const WsUiPrepassNode* r = node_find(resolve(node_addr) & 0x1FFFFCu);
    if (!r || r->header != header)
        stale();
}

void gpu_ws_validate_linked_list_node(u32 node_addr, u32 count)
{
    if (ws_ui_prepass_count == 0)
        return;
    // Keyed by the masked address as the prepass keys it; hashed where the words
    // lie, which for a node in the mods' GPU memory is not the masked address.
    const u32 a = resolve(node_addr);
    const WsUiPrepassNode* r = node_find(a & 0x1FFFFCu);
    if (!r || r->count != count || payload_hash(a, count) != r->hash)
        stale();
}

// ---- the rank ----

void gpu_set_gp0_linked_list_node(u32, u32 count)
{
    if (count == 0)
        gp0_ot_rank = next_rank(gp0_ot_rank);
}

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFFu; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFFu; }
void gpu_ws_restore_linked_list_rank(s32 rank) { gp0_ot_rank = rank < 0 ? 0xFFFFu : static_cast<u16>(rank); }
