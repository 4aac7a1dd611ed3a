// The [widescreen] tables of game.toml. Most keys name guest code sites; where
// a site names the instruction word that must stand there, its form is checked
// so that a site of the wrong kind is refused when the file loads rather than
// patched wrongly at run time. Each site-record list rejects a repeated
// physical address (segment aliases are one site).

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "config/config_helpers.h"
#include "config/config_toml.h"

namespace QuorvalinV4 {

namespace {

// Instruction forms, on the 32-bit MIPS word.
std::uint32_t opcode(std::uint32_t w) { return w >> 26; }
std::uint32_t rs_field(std::uint32_t w) { return (w >> 21) & 31; }
std::uint32_t funct(std::uint32_t w) { return w & 0x3F; }
std::uint32_t imm16(std::uint32_t w) { return w & 0xFFFF; }

bool is_lui(std::uint32_t w) { return opcode(w) == 0x0F; }
// Accepts the signed and the unsigned compare, each with an immediate (opcodes 0x0A, 0x0B) or a
// register (opcode 0 with funct 0x2A, 0x2B). 0x28620140, slti v0,v1,320, has opcode 0x0A and
// passes.
bool is_set_less_than(std::uint32_t w)
{
    return opcode(w) == 0x0A || opcode(w) == 0x0B || (opcode(w) == 0 && (funct(w) == 0x2A || funct(w) == 0x2B));
}
// ADDI or ADDIU from the zero register, a usual way for MIPS code to load a small constant.
// 0x24020155 has opcode 0x09, rs 0 and immediate 341, so it passes; with another rs it would add
// to a variable, and fails.
bool is_small_constant_load(std::uint32_t w)
{
    return (opcode(w) == 0x08 || opcode(w) == 0x09) && rs_field(w) == 0 && imm16(w) >= 1 && imm16(w) <= 1023;
}
// Keeps the opcode, shift-amount and funct bits and ignores the three register fields. 0x0085102A,
// slt v0,a0,a1, masks to 0x2A. Stricter than the register test in is_set_less_than, which also
// lets SLTU and a nonzero shift field through.
bool is_signed_slt(std::uint32_t w) { return (w & 0xFC0007FFu) == 0x0000002Au; }
bool is_signed_slti(std::uint32_t w) { return opcode(w) == 0x0A; }

// Fills cfg from one [widescreen] table and throws at the first value it refuses. Values are
// stored as the reading goes on, so after an exception cfg can hold part of the tables and is not
// a complete configuration. Both members are references, and what they refer to must outlive the
// reader.
struct WidescreenReader {
    const std::string& path;
    GameConfig& cfg;

    [[noreturn]] void fail(const std::string& message) const { throw std::runtime_error(message); }
    // Messages that open with the path of game.toml.
    template <typename... Args>
    [[noreturn]] void fail_at(fmt::format_string<Args...> format, Args&&... args) const
    {
        // The path is joined on after formatting, so braces in it are not taken for placeholders.
        // Braces in the message itself are, even when there are no arguments.
        fail(path + ": " + fmt::format(format, std::forward<Args>(args)...));
    }

    static void read_bool(const toml::value& t, const char* key, bool& out) { toml_read_bool(t, key, out); }

    void read_top(const toml::value& ws);
    void read_signed_bounds(const toml::value& list);
    void read_cull(const toml::value& cull);
    void read_keep(const toml::value& list);
    void read_angle(const toml::value& list);
    void read_aspect_cone(const toml::value& cone);
    void read_bg2d(const toml::value& bg);
};

void WidescreenReader::read_top(const toml::value& ws)
{
    toml_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.sprite_tag_funcs);
    if (const toml::value* v = toml_find(ws, "sprite_anchor_addr"))
        cfg.sprite_anchor_addr = toml_hex(*v, "widescreen.sprite_anchor_addr");
    // An address of 0 counts as not given. The rule runs one way: an anchor without functions is
    // accepted.
    if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
        fail_at("[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
    read_bool(ws, "hud_sprt_squash", cfg.hud_sprt_squash);
    read_bool(ws, "auto_ui_squash", cfg.auto_ui_squash);
    read_bool(ws, "full_2d", cfg.full_2d);
    read_bool(ws, "gte_game_mode", cfg.gte_game_mode);
    read_bool(ws, "precise_nclip", cfg.precise_nclip);

    const toml::value* state_addr = toml_find(ws, "gameplay_state_addr");
    const toml::value* state_values = toml_find(ws, "gameplay_state_values");
    // The negations turn the pointers into booleans, so the test is true when exactly one of the
    // keys is present. Past it, state_addr alone tells whether both are there.
    if (!state_addr != !state_values)
        fail_at("[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
    if (state_addr) {
        cfg.gameplay_state_addr = toml_hex(*state_addr, "widescreen.gameplay_state_addr");
        toml_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values", cfg.gameplay_state_values);
        if (cfg.gameplay_state_values.empty())
            fail_at("[widescreen] gameplay_state_values must not be empty");
    }
    read_bool(ws, "native_wide", cfg.native_wide);
    read_bool(ws, "nw_hud_corners", cfg.nw_hud_corners);

    const toml::value* lo = toml_find(ws, "nw_left_hud_packet_lo");
    const toml::value* hi = toml_find(ws, "nw_left_hud_packet_hi");
    if (!lo != !hi)
        fail_at("[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    if (lo) {
        cfg.nw_left_hud_packet_lo = toml_hex(*lo, "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = toml_hex(*hi, "widescreen.nw_left_hud_packet_hi");
        // Compared as written, segment bits included, so both ends should use the same segment.
        // Equal ends are refused as an empty range.
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            fail_at("[widescreen] nw_left_hud_packet range is empty or reversed");
    }
    read_bool(ws, "nw_backdrop", cfg.nw_backdrop);
    read_bool(ws, "clear_reveal", cfg.clear_reveal);
    read_bool(ws, "nw_flat_backdrop", cfg.nw_flat_backdrop);
    read_bool(ws, "nw_phase_backdrop", cfg.nw_phase_backdrop);
    read_bool(ws, "nw_textured_edges", cfg.nw_textured_edges);
    if (const toml::value* v = toml_find(ws, "nw_textured_edge_scale")) {
        // The range is tested on the 64-bit value before the cast narrows it: 4294967396 would
        // otherwise turn into 100 and pass. 0 is allowed beside 100..400, so 99 is refused but 0
        // is not.
        const std::int64_t scale = v->as_integer();
        if (scale != 0 && out_of_range(scale, 100, 400))
            fail_at("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
        cfg.nw_textured_edge_scale = static_cast<std::int32_t>(scale);
    }
    read_bool(ws, "nw_full_mirror", cfg.nw_full_mirror);
    if (const toml::value* list = toml_find(ws, "signed_x_bound"))
        read_signed_bounds(*list);
    read_bool(ws, "offer", cfg.widescreen_offer);
    read_bool(ws, "offer_ultrawide", cfg.offer_ultrawide);
    read_bool(ws, "adaptive_view", cfg.adaptive_view);
}

void WidescreenReader::read_signed_bounds(const toml::value& list)
{
    // Local to this call, so an address is unique within this list but may also stand in another
    // one.
    std::set<std::uint32_t> seen;
    for (const toml::value& t : list.as_array()) {
        WidescreenSignedBoundSite site;
        site.address = toml_hex(toml_require(t, "address"), "widescreen.signed_x_bound.address");
        site.expected = toml_hex(toml_require(t, "expected"), "widescreen.signed_x_bound.expected");
        if (!is_lui(site.expected))
            fail_at("[[widescreen.signed_x_bound]] expected must be LUI");
        // The mask drops the three segment bits: 0x80012340 and 0xA0012340 both give 0x00012340,
        // so the second is refused. The message shows the address as written.
        if (!seen.insert(site.address & 0x1FFFFFFFu).second)
            fail_at("duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", site.address);
        cfg.signed_x_bounds.push_back(site);
    }
}

void WidescreenReader::read_keep(const toml::value& list)
{
    std::set<std::uint32_t> seen;
    for (const toml::value& t : list.as_array()) {
        WidescreenCullKeepSite site;
        site.address = toml_hex(toml_require(t, "address"), "widescreen.cull.keep.address");
        site.expected = toml_hex(toml_require(t, "expected"), "widescreen.cull.keep.expected");
        if (!is_set_less_than(site.expected))
            fail_at("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
        // A set-less-than instruction can only produce 0 or 1, so no other result makes sense for
        // such a site.
        const std::int64_t result = toml_require(t, "result").as_integer();
        if (result != 0 && result != 1)
            fail_at("[[widescreen.cull.keep]] result must be 0 or 1");
        site.result = static_cast<std::int32_t>(result);
        if (!seen.insert(site.address & 0x1FFFFFFFu).second)
            fail_at("duplicate [[widescreen.cull.keep]] address 0x{:08X}", site.address);
        cfg.cull_keep.push_back(site);
    }
}

void WidescreenReader::read_angle(const toml::value& list)
{
    std::set<std::uint32_t> seen;
    for (const toml::value& t : list.as_array()) {
        WidescreenAngleSite site;
        site.address = toml_hex(toml_require(t, "address"), "widescreen.cull.angle.address");
        site.expected = toml_hex(toml_require(t, "expected"), "widescreen.cull.angle.expected");
        if (!is_small_constant_load(site.expected))
            fail_at("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
        // MIPS instructions are four bytes long and start at multiples of four, so 0x80012342
        // cannot name one. Testing the address as written is enough, as the segment bits do not
        // touch the low two.
        if (site.address % 4 != 0)
            fail_at("cull-angle address 0x{:08X} is not instruction-aligned", site.address);
        if (!seen.insert(site.address & 0x1FFFFFFFu).second)
            fail_at("duplicate cull-angle address 0x{:08X}", site.address);
        cfg.cull_angle.push_back(site);
    }
}

// Works in three steps: reads the values that hold for the whole cone into locals and checks them,
// copies them into cfg, then reads the sites, which take the cone's registers as defaults. A
// refusal in the first step leaves the aspect_cone fields of cfg unchanged; one among the sites
// leaves the earlier sites in the list.
void WidescreenReader::read_aspect_cone(const toml::value& cone)
{
    static const std::string ctx = "widescreen.cull.aspect_cone.";
    const std::uint32_t forward = toml_hex(toml_require(cone, "forward_addr"), ctx + "forward_addr");
    const std::int64_t type_offset = toml_require(cone, "object_type_offset").as_integer();
    // The order object, x, z, y, with z before y, is shared by regs, the copies into cfg and
    // site_regs below. Changing it in one place alone would swap registers without any error.
    const char* const reg_keys[4] = {"object_reg", "x_reg", "z_reg", "y_reg"};
    std::int64_t regs[4];
    for (int i = 0; i < 4; i++)
        regs[i] = toml_require(cone, reg_keys[i]).as_integer();
    // These two are optional, and a value of another type counts as absent.
    auto optional_int = [&](const char* key) -> std::int64_t {
        const toml::value* v = toml_find(cone, key);
        return v && v->is_integer() ? v->as_integer() : 0;
    };
    const std::int64_t hysteresis = optional_int("hysteresis_pixels");
    const std::int64_t reserve = optional_int("queue_reserve");

    if (out_of_range(type_offset, 0, 65535))
        fail_at("[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    for (std::int64_t r : regs)
        if (out_of_range(r, 0, 31))
            fail_at("[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    if (out_of_range(hysteresis, 0, 256) || out_of_range(reserve, 0, 256))
        fail_at("[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (forward % 2 != 0)
        fail_at("[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");

    // Reads one value for each of the three queues. Index q means the same queue in the counts,
    // capacities and masks, so the file must list them in the same order.
    auto triple = [&](const char* key) {
        const toml::array& list = toml_require(cone, key).as_array();
        if (list.size() != 3)
            fail_at("[widescreen.cull.aspect_cone] {} must contain exactly three values", key);
        std::array<std::uint32_t, 3> out{};
        for (int i = 0; i < 3; i++)
            out[i] = toml_hex(list[i], ctx + key);
        return out;
    };
    const std::array<std::uint32_t, 3> counts = triple("queue_count_addrs");
    const toml::array& caps_list = toml_require(cone, "queue_capacities").as_array();
    if (caps_list.size() != 3)
        fail_at("[widescreen.cull.aspect_cone] {} must contain exactly three values", "queue_capacities");
    std::array<std::int64_t, 3> caps{};
    for (int i = 0; i < 3; i++) {
        caps[i] = caps_list[i].as_integer();
        if (caps[i] < 0)
            fail_at("[widescreen.cull.aspect_cone] {} values must be non-negative", "queue_capacities");
    }
    const std::array<std::uint32_t, 3> masks = triple("queue_type_masks");
    // The union of the masks seen so far, so that each is tested against all before it and not
    // just its neighbour. With 0x3, 0x4 and 0x6 the second passes, the union becomes 0x7, and the
    // third is refused for sharing 0x6.
    std::uint32_t masks_before = 0;
    for (int q = 0; q < 3; q++) {
        if (counts[q] % 2 != 0)
            fail_at("[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
        if (caps[q] < 1 || caps[q] > 32767)
            fail_at("[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
        // Leaves at least one place in each queue after the reserve. With capacities 64, 32 and
        // 16, a reserve of 16 fails at the third queue and 15 passes.
        if (reserve >= caps[q])
            fail_at("[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
        if (q > 0 && (masks[q] & masks_before) != 0)
            fail_at("[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
        masks_before |= masks[q];
    }

    // From here the whole-cone values have passed their tests, so the casts to 32 bits lose
    // nothing.
    cfg.aspect_cone_forward_addr = forward;
    cfg.aspect_cone_object_type_offset = static_cast<std::int32_t>(type_offset);
    cfg.aspect_cone_object_reg = static_cast<std::int32_t>(regs[0]);
    cfg.aspect_cone_x_reg = static_cast<std::int32_t>(regs[1]);
    cfg.aspect_cone_z_reg = static_cast<std::int32_t>(regs[2]);
    cfg.aspect_cone_y_reg = static_cast<std::int32_t>(regs[3]);
    cfg.aspect_cone_hysteresis_pixels = static_cast<std::int32_t>(hysteresis);
    cfg.aspect_cone_queue_reserve = static_cast<std::int32_t>(reserve);
    for (int q = 0; q < 3; q++) {
        cfg.aspect_cone_queue_count_addrs[q] = counts[q];
        cfg.aspect_cone_queue_capacities[q] = static_cast<std::int32_t>(caps[q]);
        cfg.aspect_cone_queue_type_masks[q] = masks[q];
    }

    const toml::value* sites = toml_find(cone, "sites");
    if (!sites)
        fail_at("[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    std::set<std::uint32_t> seen;
    for (const toml::value& t : sites->as_array()) {
        WidescreenAspectConeSite site;
        site.address = toml_hex(toml_require(t, "address"), ctx + "sites.address");
        site.expected = toml_hex(toml_require(t, "expected"), ctx + "sites.expected");
        std::uint32_t threshold_default = 0;
        if (is_signed_slt(site.expected))
            threshold_default = 0xFFFFFFFFu; // no valid threshold: SLT sites must name one
        else if (is_signed_slti(site.expected))
            threshold_default = imm16(site.expected);
        else
            fail_at("[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
        // A threshold in the file beats the one in the instruction. Without it, 0x28620155 gives
        // its own immediate, 341, while an SLT keeps 4294967295, which the range test refuses. A
        // value that is not an integer counts as absent.
        const toml::value* cos = toml_find(t, "cosine_threshold");
        const std::int64_t threshold = cos && cos->is_integer() ? cos->as_integer() : threshold_default;
        if (out_of_range(threshold, 1, 1023))
            fail_at("[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required "
                    "for SLT)");
        site.cosine_threshold = static_cast<std::uint32_t>(threshold);
        // Same order as reg_keys, so index i pairs each field with its key and with the cone-wide
        // default in regs.
        std::uint32_t* const site_regs[4] = {&site.object_reg, &site.x_reg, &site.z_reg, &site.y_reg};
        for (int i = 0; i < 4; i++) {
            *site_regs[i] = static_cast<std::uint32_t>(regs[i]);
            if (const toml::value* v = toml_find(t, reg_keys[i])) {
                // The cast makes a negative index huge, -1 becoming 4294967295, so one comparison
                // refuses it along with 32 and up.
                const std::uint32_t reg = static_cast<std::uint32_t>(v->as_integer());
                if (reg > 31)
                    fail_at("[[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", reg_keys[i]);
                *site_regs[i] = reg;
            }
        }
        const toml::value* guard = toml_find(t, "queue_guard");
        // The guard is on unless the site turns it off with a boolean false.
        site.queue_guard = guard && guard->is_boolean() ? guard->as_boolean() : true;
        if (site.address % 4 != 0)
            fail_at("aspect-cone address 0x{:08X} is not instruction-aligned", site.address);
        if (!seen.insert(site.address & 0x1FFFFFFFu).second)
            fail_at("duplicate aspect-cone address 0x{:08X}", site.address);
        cfg.aspect_cone_sites.push_back(site);
    }
}

void WidescreenReader::read_cull(const toml::value& cull)
{
    // Each row ties a key to its vector in cfg, and the loop builds the key's full name from the
    // same string. A further plain address list needs only a row here and a field in GameConfig.
    const std::pair<const char*, std::vector<std::uint32_t>*> lists[] = {
        {"bias_sites", &cfg.cull_bias_sites},
        {"range_sites", &cfg.cull_range_sites},
        {"a1_sites", &cfg.cull_a1_sites},
        {"screen_x_sites", &cfg.cull_screen_x_sites},
        {"slti_sites", &cfg.cull_slti_sites},
        {"slti_lower_sites", &cfg.cull_slti_lower_sites},
        {"bltz_sites", &cfg.cull_bltz_sites},
        {"negsub_sites", &cfg.cull_negsub_sites},
        {"vxrange_sites", &cfg.cull_vxrange_sites},
        {"depth_sites", &cfg.cull_depth_sites},
        {"plane_nx_sites", &cfg.cull_plane_nx_sites},
        {"xclip_load_sites", &cfg.cull_xclip_load_sites},
        {"nclip_keep_sites", &cfg.cull_nclip_keep_sites},
        {"nclip_exact_sites", &cfg.cull_nclip_exact_sites},
        {"branch_keep_sites", &cfg.cull_branch_keep_sites},
    };
    for (const auto& [key, list] : lists)
        toml_hex_list(cull, key, fmt::format("widescreen.cull.{}", key), *list);
    if (const toml::value* keep = toml_find(cull, "keep"))
        read_keep(*keep);
    if (const toml::value* angle = toml_find(cull, "angle"))
        read_angle(*angle);
    if (const toml::value* cone = toml_section(cull, "aspect_cone"))
        read_aspect_cone(*cone);
    // An absent key leaves the value cfg came with. The two guards are separate settings: neither
    // falls back to the other here.
    if (const toml::value* v = toml_find(cull, "guard_pixels")) {
        const std::int64_t n = v->as_integer();
        if (out_of_range(n, 0, 256))
            fail_at("[widescreen.cull] guard_pixels must be in [0, 256]");
        cfg.cull_guard_pixels = static_cast<std::int32_t>(n);
    }
    if (const toml::value* v = toml_find(cull, "activation_guard_pixels")) {
        const std::int64_t n = v->as_integer();
        if (out_of_range(n, 0, 256))
            fail_at("[widescreen.cull] activation_guard_pixels must be in [0, 256]");
        cfg.cull_activation_guard_pixels = static_cast<std::int32_t>(n);
    }
    // Cleared only when the key is present: a list in the file replaces the one already in cfg,
    // and without the key that one stays. The heights below follow the same rule.
    if (toml_find(cull, "screen_w_imms")) {
        cfg.cull_screen_w_imms.clear();
        toml_hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms", cfg.cull_screen_w_imms);
    }
    if (toml_find(cull, "screen_h_imms")) {
        cfg.cull_screen_h_imms.clear();
        toml_hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms", cfg.cull_screen_h_imms);
    }
    read_bool(cull, "auto_screen_x", cfg.cull_auto_screen_x);
    read_bool(cull, "auto_backdrop", cfg.cull_auto_backdrop);
}

void WidescreenReader::read_bg2d(const toml::value& bg)
{
    auto address = [&](const char* key, std::uint32_t& out) {
        if (const toml::value* v = toml_find(bg, key))
            out = toml_hex(*v, fmt::format("widescreen.bg2d.{}", key));
    };
    // Refuses 0 and what does not fit 32 bits, on the 64-bit value before the cast: 4294967296
    // would otherwise be stored as 0. It calls fail directly, so this message carries no path.
    auto count = [&](const char* key, std::uint32_t& out) {
        if (const toml::value* v = toml_find(bg, key)) {
            const std::int64_t n = v->as_integer();
            if (out_of_range(n, 1, 0xFFFFFFFFu))
                fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
            out = static_cast<std::uint32_t>(n);
        }
    };
    address("count_site", cfg.bg2d_count_site);
    address("startcol_site", cfg.bg2d_startcol_site);
    address("startx_site", cfg.bg2d_startx_site);
    address("stream_left_site", cfg.bg2d_stream_left_site);
    address("stream_right_site", cfg.bg2d_stream_right_site);
    address("bufbase_site", cfg.bg2d_bufbase_site);
    address("cap_site", cfg.bg2d_cap_site);
    address("layer_base", cfg.bg2d_layer_base);
    address("ring_base", cfg.bg2d_ring_base);
    address("map_size_addr", cfg.bg2d_map_size_addr);
    address("layer_stride_addr", cfg.bg2d_layer_stride_addr);
    count("ring_cols", cfg.bg2d_ring_cols);
    count("layer_count", cfg.bg2d_layer_count);
    count("layer_struct_stride", cfg.bg2d_layer_struct_stride);
    count("packet_cap", cfg.bg2d_packet_cap);
    // Subtracting 1 flips the lowest set bit and those under it, so the AND is 0 only when at most
    // one bit was set: 64 & 63 is 0, but 48 & 47 is 32. The test also runs without the key, on the
    // value cfg already holds; 0 would pass, but count never stores it.
    if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0)
        fail("widescreen.bg2d.ring_cols must be a power of two");
    address("init_func", cfg.bg2d_init_func);
}

} // namespace

// Entry point for the [widescreen] tables; without that table config is left as it is. The
// subtables are independent of each other and of the top level: no check here compares values
// across them, so their order only decides which error is reported first.
void read_widescreen_tables(const toml::value& root, const std::string& path_text, GameConfig& config)
{
    const toml::value* ws = toml_section(root, "widescreen");
    if (!ws)
        return;
    WidescreenReader rd{path_text, config};
    rd.read_top(*ws);
    if (const toml::value* cull = toml_section(*ws, "cull"))
        rd.read_cull(*cull);
    if (const toml::value* bg = toml_section(*ws, "bg2d"))
        rd.read_bg2d(*bg);
    // Plain address lists with no rules of their own here, so backdrop and dome need no reader
    // method.
    if (const toml::value* backdrop = toml_section(*ws, "backdrop")) {
        toml_hex_list(*backdrop, "x_sites", "widescreen.backdrop.x_sites", config.backdrop_x_sites);
        toml_hex_list(*backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                      config.backdrop_unsquash_funcs);
    }
    if (const toml::value* dome = toml_section(*ws, "dome"))
        toml_hex_list(*dome, "call_sites", "widescreen.dome.call_sites", config.dome_call_sites);
}

} // namespace QuorvalinV4
