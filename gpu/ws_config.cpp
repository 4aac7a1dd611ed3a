// Widescreen configuration: the mode and squash ratio the host chooses, the
// switches and guest code site lists that start-up hands over from game.toml,
// and the site predicates the interpreter asks at candidate instructions.
// Setters never fail: they clamp counts to their tables and store, since the
// game.toml loader has already said what is wrong with a file. Every address
// is kept masked to 29 bits, so that the KUSEG, KSEG0 and KSEG1 forms of one
// instruction are one site.

#include <cstring>
#include <initializer_list>

#include "gpu/gpu.h"
#include "gpu/ws_state.h"

extern "C" {
// Nonzero while some site, cone or automatic hook is configured. It is derived state:
// ws_update_hooks_active computes it from the counts and flags, so a setter that changes one of
// those must call that function or the flag goes stale.
int g_ws_hooks_active;
}

// ws_xnum / ws_xden is the horizontal squash. 1/1 means no squash, and other code tests for that
// by comparing the two for equality. The configured aspect stays in ws_cfg_num / ws_cfg_den in
// every mode.
s32 ws_mode, ws_cfg_num = 4, ws_cfg_den = 3, ws_xnum = 1, ws_xden = 1, ws_hud_sprt;
u32 ws_anchor_addr;

s32 ws_full_2d, ws_auto_ui_squash, ws_clear_reveal, ws_gte_game_mode_cfg, ws_precise_nclip_cfg;
s32 ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop,
    ws_nw_textured_edges, g_ws_tex_edge_pct;
u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
// -1 means no margin override. 0 is a real override, which ws_margin returns as a margin of zero.
s32 ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg, ws_cull_guard_pixels, ws_activation_guard_pixels,
    ws_margin_override = -1, ws_census_on = 1;
// The gate counts as configured when both the address and the value count are nonzero, so clearing
// either one turns it off.
u32 ws_gameplay_state_addr;
s32 ws_gameplay_state_values[16], ws_gameplay_state_value_count;
// Compare immediates taken as screen widths and heights. Entries past the count are ignored.
s32 ws_cull_w_imms[8] = {320, 321}, ws_cull_w_n = 2, ws_cull_h_imms[8] = {224, 241}, ws_cull_h_n = 2;

WsSiteList ws_explicit_bias_sites, ws_explicit_slti_sites, ws_explicit_range_sites, ws_explicit_slti_lower_sites,
    ws_explicit_negsub_sites, ws_explicit_vxrange_sites, ws_explicit_depth_sites, ws_explicit_plane_nx_sites,
    ws_explicit_xclip_load_sites, ws_backdrop_sites;
// A table of full records paired with an index of their addresses. The index settles most lookups
// by address, then the table is scanned for the expected instruction word, so both must be filled
// together.
WsCullKeepSite ws_cull_keep_sites[64];
s32 ws_cull_keep_n;
WsSiteList ws_cull_keep_index;
WsAngleSite ws_angle_sites[64];
s32 ws_angle_n;
WsSiteList ws_angle_index;
// Parallel arrays: entry i of one belongs to entry i of the other, and ws_signed_bound_index holds
// the same addresses for the quick test.
u32 ws_signed_bound_addr[64], ws_signed_bound_expected[64];
s32 ws_signed_bound_count;
WsSiteList ws_signed_bound_index;

// gpu_ws_reset_for_tests repeats these defaults as literals, so a change here has to be made there
// too.
u32 g_bg2d_layer_base = 0x800971F8u, g_bg2d_ring_base = 0x800A21B8u, g_bg2d_map_size_addr = 0x800CD338u,
    g_bg2d_layer_stride_addr = 0x8008EC10u;
s32 g_bg2d_ring_cols = 64, g_bg2d_layer_count = 3, g_bg2d_layer_struct_stride = 84, g_bg2d_packet_cap = 1000;

static s32 clamp_count(s32 n, s32 capacity) { return n < 0 ? 0 : n > capacity ? capacity : n; }
static s32 clamp_pixels(s32 px) { return px < 0 ? 0 : px > 256 ? 256 : px; }
static s32 flag(s32 on) { return on != 0; }

// ---- site lists ----

static u32 slot_of(u32 masked) { return (masked * 0x9E3779B1u) >> 25; }

void ws_site_list_set(WsSiteList* list, const u32* addrs, s32 n, s32 capacity)
{
    // A null array empties the list whatever n says. A negative n counts as 0, and entries past
    // the capacity are dropped from the end.
    list->n = addrs ? clamp_count(n, capacity) : 0;
    // Filling with 0xFF bytes marks each slot free, which relies on k_ws_no_site having all bits
    // set. A masked address can never equal that value.
    std::memset(list->slot, 0xFF, sizeof list->slot);
    for (s32 i = 0; i < list->n; i++) {
        const u32 a = addrs[i] & k_ws_site_mask;
        list->addr[i] = a;
        // The top 7 bits of the hash product pick the first slot, 0 to 127, and collisions move on
        // to the next slot with wrap-around.
        u32 s = slot_of(a);
        // Stopping at an equal address makes duplicates share one slot, though addr and n still
        // hold both copies.
        while (list->slot[s] != k_ws_no_site && list->slot[s] != a)
            s = (s + 1) & 127u; // 64 entries at most in 128 slots: a free one is always found
        list->slot[s] = a;
    }
}

int ws_site_list_has(const WsSiteList* list, u32 pc)
{
    // This test is needed for more than speed. A list that was never set has slots of zero, not
    // k_ws_no_site, so probing it for a nonzero address would never end.
    if (list->n == 0)
        return 0;
    const u32 a = pc & k_ws_site_mask;
    // Follows the probe order used by ws_site_list_set. A free slot proves the address absent,
    // because insertion would have used that slot.
    for (u32 s = slot_of(a);; s = (s + 1) & 127u) {
        const u32 v = list->slot[s];
        if (v == a)
            return 1;
        if (v == k_ws_no_site)
            return 0;
    }
}

void ws_update_hooks_active(void)
{
    // The counts are clamped to zero or more, so the OR is zero exactly when all of them are zero.
    const s32 sites = ws_explicit_bias_sites.n | ws_explicit_slti_sites.n | ws_explicit_range_sites.n |
                      ws_explicit_slti_lower_sites.n | ws_explicit_negsub_sites.n | ws_explicit_vxrange_sites.n |
                      ws_explicit_depth_sites.n | ws_explicit_plane_nx_sites.n | ws_explicit_xclip_load_sites.n |
                      ws_backdrop_sites.n | ws_cull_keep_n | ws_angle_n | ws_signed_bound_count;
    // ws_aspect_cone_n is not set by the setters here, so code that changes it must call this
    // function for the flag to follow.
    g_ws_hooks_active = sites != 0 || ws_aspect_cone_n != 0 || ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg;
}

// ---- mode and aspect ----

static s64 gcd64(s64 a, s64 b)
{
    // Euclid's algorithm. The caller passes positive values, so the result is at least 1 and can
    // be divided by.
    while (b != 0) {
        const s64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void gpu_ws_configure(s32 num, s32 den, u32 anchor_addr, s32 hud_sprt, s32 mode)
{
    ws_mode = mode;
    // Aspects are small ratios; the bound keeps every product of the ratio in 64 bits.
    ws_cfg_num = num < 1 ? 4 : num > 0xFFFF ? 0xFFFF : num;
    ws_cfg_den = den < 1 ? 3 : den > 0xFFFF ? 0xFFFF : den;
    // Set first, so that modes other than 1 end with no squash even after an earlier call chose
    // one.
    ws_xnum = ws_xden = 1;
    if (mode == 1) {
        // The squash is 4:3 divided by the configured aspect, in lowest terms. For 16:9, a = 48, b
        // = 36 and g = 12, giving 3/4; for 4:3, both are 12, giving 1/1. Reducing is what lets a
        // test of ws_xnum against ws_xden detect the 4:3 case.
        const s64 a = 3 * (s64)ws_cfg_num, b = 4 * (s64)ws_cfg_den, g = gcd64(a, b);
        ws_xnum = (s32)(b / g);
        ws_xden = (s32)(a / g);
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    // Runs after the stores, so whatever it reads of the mode and aspect is the new setting.
    ws_nw_sync_target();
}

// ---- start-up setters, in the order start-up calls them ----

void gpu_ws_set_auto_ui_squash(s32 on)
{
    ws_auto_ui_squash = flag(on);
    // Drops what was collected under the old setting. With the squash off, the next prepass
    // returns before collecting.
    ws_ui_prepass_drop();
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void gpu_ws_set_full_2d(s32 on) { ws_full_2d = flag(on); }

void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, s32 ring_cols,
                           s32 layer_count, s32 layer_struct_stride, s32 packet_cap)
{
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    // A layout past these bounds (the address arithmetic is in int) is no
    // streaming layout: off, rather than a ring of 2^28 columns whose
    // 16-pixel width wraps to 0 and divides by it.
    const bool bounded = ring_cols >= 0 && ring_cols <= 4096 && layer_count >= 0 && layer_count <= 64 &&
                         layer_struct_stride >= 0 && layer_struct_stride <= 65535;
    // Zero columns and zero layers are the off state. One bad value clears both: a stride of 70000
    // turns off a layout whose 64 columns and 3 layers are in range.
    g_bg2d_ring_cols = bounded ? ring_cols : 0;
    g_bg2d_layer_count = bounded ? layer_count : 0;
    // Kept as given even when out of bounds, so the stride alone does not tell whether the layout
    // is on.
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

void gpu_ws_set_gte_game_mode(s32 on) { ws_gte_game_mode_cfg = flag(on); }

void gpu_ws_set_precise_nclip(s32 on)
{
    ws_precise_nclip_cfg = flag(on);
    // Called after the store, so anything derived from the flag uses its new value.
    gpu_pgxp_rederive_enable();
}

void gpu_ws_set_gameplay_state_gate(u32 addr, const s32* values, s32 count)
{
    ws_gameplay_state_addr = addr;
    // Of 20 values the first 16 are kept. A null array gives a count of 0, which switches the gate
    // off.
    ws_gameplay_state_value_count = values ? clamp_count(count, 16) : 0;
    for (s32 i = 0; i < ws_gameplay_state_value_count; i++)
        ws_gameplay_state_values[i] = values[i];
}

void gpu_ws_set_nw_hud_corners(s32 on) { ws_nw_hud_corners = flag(on); }

void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi)
{
    // Masked like the site addresses, so a packet address must be masked before it is compared
    // with these bounds. The two ends are not put in order here.
    ws_nw_left_hud_packet_lo = lo & k_ws_site_mask;
    ws_nw_left_hud_packet_hi = hi & k_ws_site_mask;
}

void gpu_ws_set_nw_backdrop(s32 on) { ws_nw_backdrop = flag(on); }
void gpu_ws_set_nw_flat_backdrop(s32 on) { ws_nw_flat_backdrop = flag(on); }
void gpu_ws_set_nw_phase_backdrop(s32 on) { ws_nw_phase_backdrop = flag(on); }

void gpu_ws_set_nw_textured_edges(s32 on, s32 pct)
{
    ws_nw_textured_edges = flag(on);
    // The percentage is stored as given, with no range applied.
    g_ws_tex_edge_pct = pct;
}

void gpu_ws_set_signed_x_bound_sites(const u32* addrs, const u32* expected, s32 n)
{
    // Both arrays are required, since an address without its expected word could not be checked.
    // If either is null, the table is cleared.
    ws_signed_bound_count = addrs && expected ? clamp_count(n, 64) : 0;
    for (s32 i = 0; i < ws_signed_bound_count; i++) {
        ws_signed_bound_addr[i] = addrs[i] & k_ws_site_mask;
        ws_signed_bound_expected[i] = expected[i];
    }
    // Built after the loop from the table itself, so index and table hold the same addresses.
    ws_site_list_set(&ws_signed_bound_index, ws_signed_bound_addr, ws_signed_bound_count, 64);
    ws_update_hooks_active();
}

void gpu_ws_set_clear_reveal(s32 on) { ws_clear_reveal = flag(on); }
// Limited to 0 to 256 pixels: -5 becomes 0 and 300 becomes 256.
void gpu_ws_set_cull_guard_pixels(s32 px) { ws_cull_guard_pixels = clamp_pixels(px); }
void gpu_ws_set_activation_guard_pixels(s32 px) { ws_activation_guard_pixels = clamp_pixels(px); }

void gpu_ws_set_explicit_cull_sites(const u32* bias, s32 bias_n, const u32* slti, s32 slti_n, const u32* range,
                                    s32 range_n)
{
    // Each call replaces all three lists, so a null array empties its list and does not keep the
    // old one. The hooks flag is refreshed once, after the last.
    ws_site_list_set(&ws_explicit_bias_sites, bias, bias_n, 64);
    ws_site_list_set(&ws_explicit_slti_sites, slti, slti_n, 64);
    ws_site_list_set(&ws_explicit_range_sites, range, range_n, 64);
    ws_update_hooks_active();
}

static void set_list(WsSiteList* list, const u32* addrs, s32 n)
{
    ws_site_list_set(list, addrs, n, 64);
    ws_update_hooks_active();
}

void gpu_ws_set_slti_lower_cull_sites(const u32* addrs, s32 n) { set_list(&ws_explicit_slti_lower_sites, addrs, n); }
void gpu_ws_set_negsub_cull_sites(const u32* addrs, s32 n) { set_list(&ws_explicit_negsub_sites, addrs, n); }
void gpu_ws_set_vxrange_cull_sites(const u32* addrs, s32 n) { set_list(&ws_explicit_vxrange_sites, addrs, n); }
void gpu_ws_set_depth_cull_sites(const u32* addrs, s32 n) { set_list(&ws_explicit_depth_sites, addrs, n); }
void gpu_ws_set_plane_nx_sites(const u32* addrs, s32 n) { set_list(&ws_explicit_plane_nx_sites, addrs, n); }
void gpu_ws_set_xclip_load_sites(const u32* addrs, s32 n) { set_list(&ws_explicit_xclip_load_sites, addrs, n); }

void gpu_ws_set_cull_keep_sites(const u32* addrs, const u32* expected, const s32* results, s32 n)
{
    ws_cull_keep_n = addrs && expected && results ? clamp_count(n, 64) : 0;
    // ws_site_list_set needs plain consecutive addresses, while the table keeps them inside
    // records, so they are copied out here.
    u32 masked[64] = {};
    for (s32 i = 0; i < ws_cull_keep_n; i++) {
        // The forced result is reduced to 0 or 1, the values a guest compare instruction produces.
        ws_cull_keep_sites[i] = WsCullKeepSite{addrs[i] & k_ws_site_mask, expected[i], results[i] != 0};
        masked[i] = ws_cull_keep_sites[i].address;
    }
    ws_site_list_set(&ws_cull_keep_index, masked, ws_cull_keep_n, 64);
    ws_update_hooks_active();
}

void gpu_ws_set_angle_sites(const u32* addrs, const u32* expected, s32 n)
{
    ws_angle_n = addrs && expected ? clamp_count(n, 64) : 0;
    u32 masked[64] = {};
    for (s32 i = 0; i < ws_angle_n; i++) {
        ws_angle_sites[i] = WsAngleSite{addrs[i] & k_ws_site_mask, expected[i]};
        masked[i] = ws_angle_sites[i].address;
    }
    ws_site_list_set(&ws_angle_index, masked, ws_angle_n, 64);
    // The statistics restart with the new sites, so they do not mix calls counted for the old
    // ones.
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
    ws_update_hooks_active();
}

void gpu_ws_set_auto_hooks(s32 screen_x, s32 backdrop)
{
    ws_auto_cull_on_cfg = flag(screen_x);
    ws_auto_backdrop_on_cfg = flag(backdrop);
    ws_update_hooks_active();
}

static void set_imms(s32* list, s32* count, const s32* values, s32 n)
{
    // Unlike the site lists, a null or empty list keeps the current values. Passing one width of
    // 368 and no heights leaves 368 as the sole width, with 320 and 321 gone, and the heights
    // unchanged.
    if (!values || n <= 0)
        return;
    *count = n > 8 ? 8 : n;
    for (s32 i = 0; i < *count; i++)
        list[i] = values[i];
}

void gpu_ws_set_cull_imms(const s32* w, s32 wn, const s32* h, s32 hn)
{
    set_imms(ws_cull_w_imms, &ws_cull_w_n, w, wn);
    set_imms(ws_cull_h_imms, &ws_cull_h_n, h, hn);
}

void psx_ws_set_backdrop_sites(const u32* addrs, s32 n)
{
    // Holds 16 sites where the other lists hold 64; further addresses are dropped.
    ws_site_list_set(&ws_backdrop_sites, addrs, n, 16);
    ws_update_hooks_active();
}

// ---- set outside start-up ----

void gpu_ws_set_margin_override(s32 px) { ws_margin_override = px < 0 ? -1 : px; }
void gpu_ws_set_nw_hud_tag_rects(s32 on) { ws_nw_hud_tag_rects = flag(on); }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }

// ---- predicates ----

int psx_ws_is_cull_bias_site(u32 pc) { return ws_site_list_has(&ws_explicit_bias_sites, pc); }
// Like its neighbours, this asks about the address alone. psx_ws_is_signed_x_bound_site also
// compares the instruction word.
int psx_ws_is_cull_slti_site(u32 pc) { return ws_site_list_has(&ws_explicit_slti_sites, pc); }
int psx_ws_is_cull_range_site(u32 pc) { return ws_site_list_has(&ws_explicit_range_sites, pc); }
int psx_ws_is_cull_slti_lower_site(u32 pc) { return ws_site_list_has(&ws_explicit_slti_lower_sites, pc); }
int psx_ws_is_cull_negsub_site(u32 pc) { return ws_site_list_has(&ws_explicit_negsub_sites, pc); }
int psx_ws_is_cull_vxrange_site(u32 pc) { return ws_site_list_has(&ws_explicit_vxrange_sites, pc); }
int psx_ws_is_cull_depth_site(u32 pc) { return ws_site_list_has(&ws_explicit_depth_sites, pc); }
int psx_ws_is_cull_plane_nx_site(u32 pc) { return ws_site_list_has(&ws_explicit_plane_nx_sites, pc); }
int psx_ws_is_cull_xclip_load_site(u32 pc) { return ws_site_list_has(&ws_explicit_xclip_load_sites, pc); }
int psx_ws_is_backdrop_site(u32 pc) { return ws_site_list_has(&ws_backdrop_sites, pc); }

int psx_ws_is_signed_x_bound_site(u32 pc, u32 insn)
{
    if (!ws_site_list_has(&ws_signed_bound_index, pc))
        return 0;
    const u32 a = pc & k_ws_site_mask;
    // The scan goes on past an address whose word differs, so one address may be listed several
    // times with different expected words, and a match with any of them counts.
    for (s32 i = 0; i < ws_signed_bound_count; i++)
        if (ws_signed_bound_addr[i] == a && ws_signed_bound_expected[i] == insn)
            return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(u32 v)
{
    // Stored values are compared as 32-bit patterns, so a negative entry does not match a 16-bit
    // immediate that was zero-extended, as the callers in the cull hooks pass it.
    for (s32 i = 0; i < ws_cull_w_n; i++)
        if ((u32)ws_cull_w_imms[i] == v)
            return 1;
    return 0;
}

int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

void gpu_ws_reset_for_tests(void)
{
    gpu_ws_configure(4, 3, 0, 0, 0);
    ws_full_2d = ws_auto_ui_squash = ws_clear_reveal = ws_gte_game_mode_cfg = 0;
    gpu_ws_set_precise_nclip(0);
    ws_nw_hud_corners = ws_nw_hud_tag_rects = ws_nw_backdrop = ws_nw_flat_backdrop = ws_nw_phase_backdrop = 0;
    ws_nw_textured_edges = g_ws_tex_edge_pct = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
    ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = ws_cull_guard_pixels = ws_activation_guard_pixels = 0;
    ws_margin_override = -1;
    ws_census_on = 1;
    ws_census_reset();
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    static const s32 k_w[2] = {320, 321}, k_h[2] = {224, 241};
    // Real values are passed because set_imms would ignore null lists and leave a test's own
    // values in force.
    gpu_ws_set_cull_imms(k_w, 2, k_h, 2);
    ws_cull_w_n = ws_cull_h_n = 2;
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    // These lists are written directly, without refreshing the hooks flag; the call at the end
    // does that for all of them.
    for (WsSiteList* l : {&ws_explicit_slti_lower_sites, &ws_explicit_negsub_sites, &ws_explicit_vxrange_sites,
                          &ws_explicit_depth_sites, &ws_explicit_plane_nx_sites, &ws_explicit_xclip_load_sites,
                          &ws_backdrop_sites})
        ws_site_list_set(l, nullptr, 0, 64);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    // Clears the flag a second time, but also drops the collected prepass and zeroes the candidate
    // and transform counts, which the plain assignment above does not.
    gpu_ws_set_auto_ui_squash(0);
    for (u32& r : ws_ui_reject)
        r = 0;
    ws_ui_rankdrop_count = 0;
    ws_tags_reset();
    ws_backdrop_reset();
    ws_bg2d_reset();
    ws_native_wide_reset();
    ws_gate_reset();
    ws_aspect_cone_reset();
    // Comes after the cone reset because the cone count feeds the flag.
    ws_update_hooks_active();
}
