// The overlay code-generation configuration hash. Overlay modules are built
// from captured code under the values of game.toml that change the generated
// code; a module built under one set must not run under another, so those
// values (and only those) are condensed into one FNV-1a word that keys the
// module cache. Lists are hashed sorted, so the order in which game.toml
// writes them does not matter.

#include <algorithm>
#include <tuple>

#include "config/game_config.h"

namespace QuorvalinV4 {

namespace {

struct ConfigHash {
    std::uint32_t state = 0x811C9DC5u;

    void byte(std::uint8_t b) { state = (state ^ b) * 16777619u; }
    void name(const char* text)
    {
        for (const char* p = text; *p; p++)
            byte(static_cast<std::uint8_t>(*p));
        byte(0);
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void flag(bool b) { u32(b ? 1u : 0u); }
    void count(std::size_t n) { u32(static_cast<std::uint32_t>(n)); }

    // A word list as a set: sorted, repeats dropped, counted after the drop.
    void words(const char* list_name, std::vector<std::uint32_t> list)
    {
        name(list_name);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        count(list.size());
        for (std::uint32_t v : list)
            u32(v);
    }
};

template <typename T, typename Key>
std::vector<T> sorted_by(std::vector<T> list, Key key)
{
    std::sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return list;
}

} // namespace

std::uint32_t overlay_codegen_config_hash(const GameConfig& c)
{
    ConfigHash h;
    h.name("quorvalin-overlay-config-v1");
    const std::pair<const char*, const std::vector<std::uint32_t>*> lists[] = {
        {"sprite_tag_funcs", &c.sprite_tag_funcs},
        {"mod_function_entry_funcs", &c.mod_function_entry_funcs},
        {"cull_bias", &c.cull_bias_sites},
        {"cull_range", &c.cull_range_sites},
        {"cull_a1", &c.cull_a1_sites},
        {"cull_screen_x", &c.cull_screen_x_sites},
        {"cull_slti", &c.cull_slti_sites},
        {"cull_slti_lower", &c.cull_slti_lower_sites},
        {"cull_bltz", &c.cull_bltz_sites},
        {"cull_negsub", &c.cull_negsub_sites},
        {"cull_vxrange", &c.cull_vxrange_sites},
        {"cull_depth", &c.cull_depth_sites},
        {"cull_plane_nx", &c.cull_plane_nx_sites},
        {"cull_xclip_load", &c.cull_xclip_load_sites},
        {"cull_nclip_keep", &c.cull_nclip_keep_sites},
        {"cull_nclip_exact", &c.cull_nclip_exact_sites},
        {"cull_branch_keep", &c.cull_branch_keep_sites},
        {"cull_w_imms", &c.cull_screen_w_imms},
        {"cull_h_imms", &c.cull_screen_h_imms},
        {"backdrop_x", &c.backdrop_x_sites},
        {"backdrop_unsquash", &c.backdrop_unsquash_funcs},
    };
    for (const auto& [list_name, list] : lists)
        h.words(list_name, *list);

    h.name("flags");
    h.flag(c.cull_auto_screen_x);
    h.flag(c.cull_auto_backdrop);
    h.u32(c.bg2d_init_func);
    h.u32(static_cast<std::uint32_t>(c.cull_guard_pixels));
    h.u32(static_cast<std::uint32_t>(c.cull_activation_guard_pixels));

    h.name("signed_x_bounds");
    h.count(c.signed_x_bounds.size());
    for (const auto& s : sorted_by(c.signed_x_bounds, [](const auto& s) { return std::tie(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    h.name("cull_keep");
    h.count(c.cull_keep.size());
    for (const auto& s : sorted_by(c.cull_keep, [](const auto& s) {
             return std::make_tuple(s.address, s.expected, static_cast<std::uint32_t>(s.result));
         })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(static_cast<std::uint32_t>(s.result));
    }

    h.name("cull_angle");
    h.count(c.cull_angle.size());
    for (const auto& s : sorted_by(c.cull_angle, [](const auto& s) { return std::tie(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    h.name("aspect_cone");
    h.count(c.aspect_cone_sites.size());
    for (const auto& s :
         sorted_by(c.aspect_cone_sites, [](const auto& s) { return std::tie(s.address, s.expected); })) {
        for (std::uint32_t v : {s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg})
            h.u32(v);
        h.flag(s.queue_guard);
    }
    // The cone's scalars follow with no name and no count, present or not.
    h.u32(c.aspect_cone_forward_addr);
    for (std::int32_t v : {c.aspect_cone_object_type_offset, c.aspect_cone_object_reg, c.aspect_cone_x_reg,
                           c.aspect_cone_z_reg, c.aspect_cone_y_reg, c.aspect_cone_hysteresis_pixels,
                           c.aspect_cone_queue_reserve})
        h.u32(static_cast<std::uint32_t>(v));
    for (std::uint32_t v : c.aspect_cone_queue_count_addrs)
        h.u32(v);
    for (std::int32_t v : c.aspect_cone_queue_capacities)
        h.u32(static_cast<std::uint32_t>(v));
    for (std::uint32_t v : c.aspect_cone_queue_type_masks)
        h.u32(v);

    // Patch ids, notes and segment bits do not change the generated code.
    h.name("instruction_patches");
    h.count(c.patches.size());
    for (const auto& p : sorted_by(c.patches, [](const RecompilerPatch& p) {
             return std::make_tuple(p.address & 0x1FFFFFFFu, p.expected, p.replacement);
         })) {
        h.u32(p.address & 0x1FFFFFFFu);
        h.u32(p.expected);
        h.u32(p.replacement);
    }

    // Every entry counts here, repeats included: each is a batch charge site.
    h.name("load_charge_batch");
    h.flag(c.load_charge_batch);
    h.count(c.load_charge_batch_funcs.size());
    std::vector<std::uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    for (std::uint32_t v : batch)
        h.u32(v);
    return h.state;
}

} // namespace QuorvalinV4
