// Automatic UI squash. In projection-squash mode the GTE narrows the world,
// but HUD, menus and text are drawn with screen coordinates it never sees.
// The linked-list prepass collects the 2D UI primitives of the front-most
// ordering-table rank before the frame's list reaches the GPU and groups
// them (ws_ui_group.cpp); here the GP0 decoder finds a primitive it is about
// to draw among those items and squashes it around its group's anchor. An
// item counts only while the command's words hash as the prepass saw them:
// a game that rewrote its list in between drops the prepass for the rest of
// that list. Also here: the prepass state itself and its debug JSON.

#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"

WsUiPrepassItem ws_ui_prepass[k_ws_ui_items];
u32 ws_ui_prepass_count, ws_ui_prepass_node_count;
u16 ws_ui_prepass_rank = 0xFFFFu;
s32 ws_auto_ui_dense;
u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
WsUiRankDrop ws_ui_rankdrop[8];
u32 ws_ui_rankdrop_count;
u32 ws_ui_reject[WS_UI_REJECTS];

// ---- the items by packet address ----

// Open addressing over twice the item table; an index rebuilt on the first
// lookup after the items changed, so a frame's lookups cost a probe each.
static u16 s_index[2 * k_ws_ui_items];
static constexpr u16 k_no_item = 0xFFFFu;
static u32 s_serial = 1, s_index_serial;

void ws_ui_prepass_changed(void) { s_serial++; }

void ws_ui_prepass_drop(void)
{
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = 0xFFFFu;
    ws_auto_ui_dense = 0;
    ws_ui_prepass_changed();
}

static u32 index_slot(u32 packet) { return (packet * 0x9E3779B1u) >> 20; } // 12 bits

static void index_build(void)
{
    for (u16& s : s_index)
        s = k_no_item;
    const u32 n = ws_ui_prepass_count < k_ws_ui_items ? ws_ui_prepass_count : k_ws_ui_items;
    for (u32 i = 0; i < n; i++) {
        u32 s = index_slot(ws_ui_prepass[i].packet);
        while (s_index[s] != k_no_item && ws_ui_prepass[s_index[s]].packet != ws_ui_prepass[i].packet)
            s = (s + 1) & (2 * k_ws_ui_items - 1);
        if (s_index[s] == k_no_item) // the first item of a packet wins
            s_index[s] = static_cast<u16>(i);
    }
    s_index_serial = s_serial;
}

int ws_ui_prepass_find(u32 packet)
{
    if (ws_ui_prepass_count == 0)
        return -1;
    if (s_index_serial != s_serial)
        index_build();
    for (u32 s = index_slot(packet);; s = (s + 1) & (2 * k_ws_ui_items - 1)) {
        const u16 i = s_index[s];
        if (i == k_no_item)
            return -1;
        if (ws_ui_prepass[i].packet == packet)
            return i;
    }
}

u64 ws_fnv1a_words(const u32* words, u32 n)
{
    u64 h = 0x14650FB0739D0383ull;
    for (u32 i = 0; i < n; i++)
        for (int b = 0; b < 4; b++)
            h = (h ^ ((words[i] >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
    return (h ^ n) * 0x100000001B3ull;
}

// ---- anchors and transforms ----

int ws_auto_ui_anchor(s32* anchor)
{
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gp0_cmd_source_addr == 0xFFFFFFFFu || ws_ui_prepass_count == 0 ||
        gpu_ws_present_native_43())
        return 0;
    const int i = ws_ui_prepass_find(gp0_cmd_source_addr & 0x1FFFFCu);
    if (i < 0)
        return 0;
    const WsUiPrepassItem& item = ws_ui_prepass[i];
    const u32 n = gp0_words_needed > 0 ? static_cast<u32>(gp0_words_needed) : 0;
    if (n != item.words || ws_fnv1a_words(gp0_cmd_buf, n) != item.hash) {
        ws_ui_reject[WS_UI_REJECT_STALE]++;
        ws_ui_prepass_drop();
        return 0;
    }
    ws_auto_ui_candidate_count++;
    *anchor = item.anchor;
    return 1;
}

// Quick refusals first: most primitives of most games meet no prepass.
static bool prepass_may_apply(void)
{
    return ws_auto_ui_squash && ws_ui_prepass_count != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu;
}

static bool tagged_packet(void) { return ws_mode != 0 && psx_ws_prim_is_tagged(); }

// The display height the UI rules measure against (240 when none).
static s32 picture_h(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

bool ws_ui_too_big(s64 x0, s64 y0, s64 x1, s64 y1, s32 vx, s32 w, s32 h)
{
    if (x0 <= vx && x1 >= (s64)vx + w && y0 <= 0 && y1 >= h)
        return true;
    return x1 - x0 > w / 2 && y1 - y0 > h / 4;
}

static bool too_big(s64 x0, s64 y0, s64 x1, s64 y1, s32 vx, s32 w)
{
    return ws_ui_too_big(x0, y0, x1, y1, vx, w, picture_h());
}

void ws_auto_ui_transform_quad(s32* xs, const s32* ys)
{
    if (!prepass_may_apply() || tagged_packet() || !ws_axis_aligned_quad(xs, ys))
        return;
    const WsBox b = ws_bounds(xs, ys, 4);
    const s32 vx = ws_disp_x(), w = ws_disp_w() ? ws_disp_w() : 320;
    s32 anchor;
    if (too_big(b.x0, b.y0, b.x1, b.y1, vx, w) || !ws_auto_ui_anchor(&anchor))
        return;
    for (int i = 0; i < 4; i++)
        xs[i] = ws_squash_around(xs[i], anchor);
    ws_auto_ui_transform_count++;
}

int ws_auto_ui_transform_rect(s32* x, s32 y, s32* w, s32 h)
{
    if (*w <= 0 || !prepass_may_apply() || tagged_packet())
        return 0;
    s32 anchor;
    if (too_big(*x, y, (s64)*x + *w, (s64)y + h, ws_disp_x(), ws_disp_w()) || !ws_auto_ui_anchor(&anchor))
        return 0;
    *x = ws_squash_around(*x, anchor);
    *w = ws_squash_width(*w);
    ws_auto_ui_transform_count++;
    return 1;
}

// ---- debug JSON ----

int psx_ws_ui_groups_json(char* buf, int size)
{
    JsonOut o{buf, size > 0 ? size : 0, 0};
    if (buf && size > 0)
        buf[0] = '\0';
    const int active = ws_xnum != ws_xden && !gpu_ws_present_native_43();
    const s32 disp_w = ws_disp_w() ? ws_disp_w() : 320;
    o.put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
          "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
          "\"stale\":%u},\"n\":%u,",
          active, ws_auto_ui_squash, ws_auto_ui_dense, ws_ui_prepass_rank == 0xFFFFu ? -1 : ws_ui_prepass_rank,
          ws_disp_x(), disp_w, 24, ws_ui_reject[0], ws_ui_reject[1], ws_ui_reject[2], ws_ui_reject[3],
          ws_ui_reject[4], ws_ui_reject[5], ws_ui_reject[6], ws_ui_prepass_count);
    o.put("\"rank_dropped\":[");
    const u32 drops = ws_ui_rankdrop_count < 8 ? ws_ui_rankdrop_count : 8;
    for (u32 i = 0; i < drops && o.len < size - 120; i++) {
        const WsUiRankDrop& d = ws_ui_rankdrop[i];
        o.put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "",
              static_cast<unsigned>(d.opcode), static_cast<unsigned>(d.rank), d.x, d.w, d.y2, d.h2);
    }
    o.put("],\"items\":[");
    const u32 items = ws_ui_prepass_count < k_ws_ui_items ? ws_ui_prepass_count : k_ws_ui_items;
    for (u32 i = 0; i < items && o.len < size - 220; i++) {
        const WsUiPrepassItem& it = ws_ui_prepass[i];
        const s32 cy = it.y + it.h / 2;
        const u32 band = cy < 0 ? 0u : static_cast<u32>(cy / 24) & 0x1Fu;
        o.put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
              "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
              i ? "," : "", i, static_cast<unsigned>(it.opcode), it.key, it.index, it.x, it.w, it.y, it.h, band,
              it.opcode < 0x60 ? 1u : 2u, it.anchor, it.packet);
    }
    o.put("]");
    return o.len;
}
