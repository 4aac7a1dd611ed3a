// Automatic UI grouping: the 2D pieces of one HUD element (the digits of a
// score, a gauge and its frame) must squash around one anchor, or they would
// drift apart. Neighbouring boxes join a group by union-find; each group is
// anchored to the left edge, the centre or the right edge by the third of the
// screen its centre falls in.

#include <cstdint>
#include <cstdlib>

#include "gpu/ws_state.h"

WsBox ws_bounds(const s32* xs, const s32* ys, int n)
{
    WsBox b = {xs[0], ys[0], xs[0], ys[0]};
    for (int i = 1; i < n; i++) {
        b.x0 = xs[i] < b.x0 ? xs[i] : b.x0;
        b.x1 = xs[i] > b.x1 ? xs[i] : b.x1;
        b.y0 = ys[i] < b.y0 ? ys[i] : b.y0;
        b.y1 = ys[i] > b.y1 ? ys[i] : b.y1;
    }
    return b;
}

int ws_axis_aligned_quad(const s32* xs, const s32* ys)
{
    const WsBox box = ws_bounds(xs, ys, 4);
    const s32 x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
    int corners = 0; // one bit per corner of the box; a flat box has only min-side corners
    for (int i = 0; i < 4; i++) {
        const bool l = xs[i] == x0, r = xs[i] == x1, t = ys[i] == y0, b = ys[i] == y1;
        if (!((l || r) && (t || b)))
            return 0;
        corners |= 1 << ((l ? 0 : 1) | (t ? 0 : 2));
    }
    return corners == 15;
}

// s is six times the centre: 3 (2x + w), or 3 (L + R) for a group.
static s32 anchor_by_thirds(s64 s, s32 disp_w)
{
    return s < 2 * (s64)disp_w ? 0 : s > 4 * (s64)disp_w ? disp_w : disp_w / 2;
}

s32 ws_ui_anchor_for_bounds(s32 x, s32 w, s32 disp_w) { return anchor_by_thirds(3 * (2 * (s64)x + w), disp_w); }

// Distance between [a, a + aw) and [b, b + bw); 0 when they overlap.
static s64 gap(s32 a, s32 aw, s32 b, s32 bw)
{
    const s64 ae = (s64)a + aw, be = (s64)b + bw;
    if (a < be && b < ae)
        return 0;
    return a >= be ? a - be : b - ae;
}

static bool overlap(s32 a, s32 aw, s32 b, s32 bw) { return a < (s64)b + bw && b < (s64)a + aw; }

static u64 find(u64* parent, u64 i)
{
    u64 root = i;
    while (parent[root] != root)
        root = parent[root];
    while (parent[i] != root) { // path compression
        const u64 next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

// Pieces join when stacked in one column (same key, or within 4 lines), when
// side by side within 24 pixels with the same key, or when submitted one
// right after the other within 24 pixels on one line.
static bool joins(const WsUiGroupRecord& a, const WsUiGroupRecord& b, bool adjacent)
{
    const s64 vgap = gap(a.y, a.h, b.y, b.h);
    if (overlap(a.x, a.w, b.x, b.w))
        return a.key == b.key || vgap <= 4;
    const s64 hgap = gap(a.x, a.w, b.x, b.w);
    return hgap <= 24 && (a.key == b.key || (adjacent && vgap <= 4));
}

void ws_ui_group_assign(WsUiGroupRecord* records, u64 n, s32 disp_w, s32 dense)
{
    if (n == 0 || disp_w <= 0 || !records)
        return;
    if (dense) {
        for (u64 i = 0; i < n; i++) {
            records[i].anchor = disp_w >> 1;
            records[i].group = static_cast<s32>(i);
        }
        return;
    }
    static u64 s_parent[k_ws_ui_items];
    u64* parent = n <= k_ws_ui_items ? s_parent : static_cast<u64*>(std::malloc(n * sizeof(u64)));
    if (!parent) {
        for (u64 i = 0; i < n; i++) {
            records[i].anchor = ws_ui_anchor_for_bounds(records[i].x, records[i].w, disp_w);
            records[i].group = static_cast<s32>(i);
        }
        return;
    }
    for (u64 i = 0; i < n; i++)
        parent[i] = i;
    for (u64 i = 0; i < n; i++)
        for (u64 j = i + 1; j < n; j++)
            if (joins(records[i], records[j], j == i + 1)) {
                const u64 ri = find(parent, i), rj = find(parent, j);
                if (ri != rj)
                    parent[rj] = ri; // the later record's root under the earlier's
            }
    // Each set's horizontal extent, gathered at its root.
    static s64 s_left[k_ws_ui_items], s_right[k_ws_ui_items];
    s64* left = n <= k_ws_ui_items ? s_left : static_cast<s64*>(std::malloc(n * sizeof(s64)));
    s64* right = n <= k_ws_ui_items ? s_right : static_cast<s64*>(std::malloc(n * sizeof(s64)));
    if (left && right) {
        for (u64 i = 0; i < n; i++) {
            left[i] = INT64_MAX;
            right[i] = INT64_MIN;
        }
        for (u64 i = 0; i < n; i++) {
            const u64 r = find(parent, i);
            const s64 l = records[i].x, e = (s64)records[i].x + records[i].w;
            left[r] = l < left[r] ? l : left[r];
            right[r] = e > right[r] ? e : right[r];
        }
        for (u64 i = 0; i < n; i++) {
            const u64 r = find(parent, i);
            records[i].group = static_cast<s32>(r);
            records[i].anchor = anchor_by_thirds(3 * (left[r] + right[r]), disp_w);
        }
    } else { // no room for the extents: each record by itself, as without the parent array
        for (u64 i = 0; i < n; i++) {
            records[i].anchor = ws_ui_anchor_for_bounds(records[i].x, records[i].w, disp_w);
            records[i].group = static_cast<s32>(i);
        }
    }
    if (n > k_ws_ui_items) {
        std::free(parent);
        std::free(left);
        std::free(right);
    }
}
