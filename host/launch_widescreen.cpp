// game.toml's [widescreen] tables handed to the widescreen layer at start-up,
// setter by setter in the order the layer expects; lists of records go over
// as parallel arrays of their fields with one count.

#include <vector>

#include "gpu/gl/gl_renderer.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "host/launch_settings.h"

namespace {

// Converts element by element into a new vector. The bit pattern is kept, so a value above
// 0x7FFFFFFF turns negative: 0xFFFFFFFF becomes -1.
std::vector<s32> as_s32(const std::vector<u32>& v) { return std::vector<s32>(v.begin(), v.end()); }

// The signed count that goes beside a list's data pointer. An empty list gives 0, and its pointer
// may then be null, so the count alone says whether there is anything to read.
s32 list_n(const std::vector<u32>& v) { return static_cast<s32>(v.size()); }

// A site's own register, or the cone's when the site holds the all-ones value.
s32 site_or_cone(u32 site_value, s32 cone_value)
{
    // The test runs on the unsigned value, before the cast. With a cone register of 16, a site
    // holding 5 yields 5 and one holding 0xFFFFFFFF yields 16; a site holding 0 keeps 0, since
    // zero counts as a choice.
    return site_value == 0xFFFFFFFFu ? cone_value : static_cast<s32>(site_value);
}

void apply_aspect_cone(const QuorvalinV4::GameConfig& c)
{
    // Index i in all eight arrays describes the same site. Only one count goes over with them, so
    // each pass of the loop must push exactly once to every array; a skipped push would shift the
    // later sites' fields.
    std::vector<u32> addrs, expected;
    std::vector<s32> cosine, object_reg, x_reg, z_reg, y_reg, queue_guard;
    for (const auto& s : c.aspect_cone_sites) {
        addrs.push_back(s.address);
        expected.push_back(s.expected);
        cosine.push_back(static_cast<s32>(s.cosine_threshold));
        object_reg.push_back(site_or_cone(s.object_reg, c.aspect_cone_object_reg));
        x_reg.push_back(site_or_cone(s.x_reg, c.aspect_cone_x_reg));
        z_reg.push_back(site_or_cone(s.z_reg, c.aspect_cone_z_reg));
        y_reg.push_back(site_or_cone(s.y_reg, c.aspect_cone_y_reg));
        queue_guard.push_back(s.queue_guard ? 1 : 0);
    }
    // Entry k of the three arrays belongs to the same queue. Like the vectors above, they are
    // locals, so their pointers are valid only until this function returns.
    s32 count_addrs[3], capacities[3], masks[3];
    for (int k = 0; k < 3; k++) {
        count_addrs[k] = static_cast<s32>(c.aspect_cone_queue_count_addrs[k]);
        capacities[k] = c.aspect_cone_queue_capacities[k];
        masks[k] = static_cast<s32>(c.aspect_cone_queue_type_masks[k]);
    }
    // Called even with no sites: the count is then 0, but the cone-wide values and the queue
    // arrays still go over. Six signed arrays follow one another, with z_reg before y_reg, so a
    // swapped pair would still compile.
    gpu_ws_set_aspect_cone(addrs.data(), expected.data(), cosine.data(), object_reg.data(), x_reg.data(),
                           z_reg.data(), y_reg.data(), queue_guard.data(), static_cast<s32>(addrs.size()),
                           c.aspect_cone_forward_addr, c.aspect_cone_object_type_offset,
                           c.aspect_cone_hysteresis_pixels, c.aspect_cone_queue_reserve, count_addrs, capacities,
                           masks);
}

} // namespace

// Assignments and most setter calls are unconditional, so a config value replaces what was there
// even when it equals the default. Only the last two blocks leave the layer untouched when their
// lists are empty.
void apply_widescreen_config(const QuorvalinV4::GameConfig& c)
{
    g_ws_anchor_addr = c.sprite_anchor_addr;
    g_ws_hud_sprt = c.hud_sprt_squash;
    g_ws_native_wide = c.native_wide;

    gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_bg2d_configure(c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr,
                          static_cast<s32>(c.bg2d_ring_cols), static_cast<s32>(c.bg2d_layer_count),
                          static_cast<s32>(c.bg2d_layer_struct_stride), static_cast<s32>(c.bg2d_packet_cap));
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_precise_nclip(c.precise_nclip);
    // Named rather than built inside the call, because both the pointer and the count must come
    // from the same converted vector.
    const std::vector<s32> gate_values = as_s32(c.gameplay_state_values);
    gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, gate_values.data(), static_cast<s32>(gate_values.size()));
    gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    // The sense flips here: nw_full_mirror set to true passes false.
    gl_renderer_set_wide_fast(!c.nw_full_mirror);

    std::vector<u32> bound_addrs, bound_expected;
    for (const auto& s : c.signed_x_bounds) {
        bound_addrs.push_back(s.address);
        bound_expected.push_back(s.expected);
    }
    gpu_ws_set_signed_x_bound_sites(bound_addrs.data(), bound_expected.data(), static_cast<s32>(bound_addrs.size()));
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_cull_guard_pixels(c.cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.cull_activation_guard_pixels);
    // These three lists are independent, not parallel, so each carries its own count and their
    // lengths may differ.
    gpu_ws_set_explicit_cull_sites(c.cull_bias_sites.data(), list_n(c.cull_bias_sites), c.cull_slti_sites.data(),
                                   list_n(c.cull_slti_sites), c.cull_range_sites.data(), list_n(c.cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower_sites.data(), list_n(c.cull_slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub_sites.data(), list_n(c.cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange_sites.data(), list_n(c.cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(c.cull_depth_sites.data(), list_n(c.cull_depth_sites));
    gpu_ws_set_plane_nx_sites(c.cull_plane_nx_sites.data(), list_n(c.cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(c.cull_xclip_load_sites.data(), list_n(c.cull_xclip_load_sites));

    // Three fields per record here, pushed together so that one count, taken from the addresses,
    // fits all of them.
    std::vector<u32> keep_addrs, keep_expected;
    std::vector<s32> keep_results;
    for (const auto& s : c.cull_keep) {
        keep_addrs.push_back(s.address);
        keep_expected.push_back(s.expected);
        keep_results.push_back(s.result);
    }
    gpu_ws_set_cull_keep_sites(keep_addrs.data(), keep_expected.data(), keep_results.data(),
                               static_cast<s32>(keep_addrs.size()));
    std::vector<u32> angle_addrs, angle_expected;
    for (const auto& s : c.cull_angle) {
        angle_addrs.push_back(s.address);
        angle_expected.push_back(s.expected);
    }
    gpu_ws_set_angle_sites(angle_addrs.data(), angle_expected.data(), static_cast<s32>(angle_addrs.size()));
    apply_aspect_cone(c);
    gte_ws_configure_dome_sites(c.dome_call_sites.data(), list_n(c.dome_call_sites));
    gpu_ws_set_auto_hooks(c.cull_auto_screen_x, c.cull_auto_backdrop);
    // One filled list is enough for the call: two widths and no heights pass counts of 2 and 0.
    // With both empty there is no call, so nothing set earlier is cleared.
    if (!c.cull_screen_w_imms.empty() || !c.cull_screen_h_imms.empty()) {
        const std::vector<s32> w = as_s32(c.cull_screen_w_imms), h = as_s32(c.cull_screen_h_imms);
        gpu_ws_set_cull_imms(w.data(), static_cast<s32>(w.size()), h.data(), static_cast<s32>(h.size()));
    }
    // An empty list skips the call instead of sending a count of 0, unlike the site lists above.
    if (!c.backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(c.backdrop_x_sites.data(), list_n(c.backdrop_x_sites));
}
