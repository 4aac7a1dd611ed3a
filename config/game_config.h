// game.toml: the game's identity and boot executable, its load values, discs,
// netplay expectations, the recompiler settings with instruction patches, the
// vsync-query sites, the widescreen tables and the run-time block, as one
// value record.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"

namespace QuorvalinV4 {

// One [[recompiler.patch]]: an instruction word replaced at build time.
struct RecompilerPatch {
    std::string id;
    std::uint32_t address = 0; // as written, any segment
    std::uint32_t expected = 0;
    std::uint32_t replacement = 0;
    std::string note;

    // Equality covers id and note too: two patches that write the same word at the same address
    // still differ when only their notes do.
    bool operator==(const RecompilerPatch&) const = default;
};

// [[widescreen.signed_x_bound]]: a LUI whose signed x bound is widened.
struct WidescreenSignedBoundSite {
    std::uint32_t address = 0;
    // LUI fills the upper 16 bits and clears the lower ones, so a bound it loads moves in steps of
    // 0x10000: immediate 0x0140 gives 0x01400000.
    std::uint32_t expected = 0;

    bool operator==(const WidescreenSignedBoundSite&) const = default;
};

// [[widescreen.cull.keep]]: a compare whose result is forced.
struct WidescreenCullKeepSite {
    std::uint32_t address = 0;
    // The register forms SLT and SLTU name their destination in bits 11-15, the immediate forms
    // SLTI and SLTIU in bits 16-20, so code that replaces the compare must tell them apart to set
    // the right register.
    std::uint32_t expected = 0; // SLT, SLTU, SLTI or SLTIU
    std::int32_t result = 0;    // 0 or 1

    bool operator==(const WidescreenCullKeepSite&) const = default;
};

// [[widescreen.cull.angle]]: a small angle constant that is widened.
struct WidescreenAngleSite {
    std::uint32_t address = 0;
    // The constant is the low 16 bits, sign-extended, and rt is bits 16-20: 0x24040200 is ADDIU
    // with rt 4 and the value 0x200.
    std::uint32_t expected = 0; // ADDI/ADDIU rt, zero, imm

    bool operator==(const WidescreenAngleSite&) const = default;
};

// [[widescreen.cull.aspect_cone.sites]]: a view-cone compare evaluated for the wide aspect.
struct WidescreenAspectConeSite {
    std::uint32_t address = 0;
    std::uint32_t expected = 0; // signed SLT or SLTI
    std::uint32_t cosine_threshold = 0;
    std::uint32_t object_reg = 0;
    std::uint32_t x_reg = 0;
    std::uint32_t z_reg = 0;
    std::uint32_t y_reg = 0;
    // Starts on, unlike the zeroed members above: a site built without naming it has the guard.
    bool queue_guard = true;

    bool operator==(const WidescreenAspectConeSite&) const = default;
};

// An aggregate, so member order fixes positional initialisation as well as the order of
// comparison. A new field joins operator== by itself, but overlay_codegen_config_hash is a
// separate function and has to be considered when the field affects generated overlay code.
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    std::int32_t players = 1;
    std::filesystem::path exe_path;
    std::uint32_t load_address = 0;
    std::uint32_t entry_pc = 0;
    std::uint32_t text_size = 0;
    std::uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    // Zero is a possible checksum, so this flag, not disc_crc itself, tells whether a value was
    // given.
    bool has_disc_crc = false;
    std::uint32_t disc_crc = 0;
    std::string disc_sha1;
    bool netplay_require_cue = false;
    std::int32_t netplay_required_tracks = 0;
    bool netplay_has_required_leadout_lba = false;
    std::int32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string netplay_local_viewport;
    std::string netplay_local_viewport_aspect;
    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path bios_config_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;
    // RuntimeConfig needs a usable operator== of its own; without one the defaulted comparison
    // below becomes deleted and code that compares two records stops compiling.
    RuntimeConfig runtime;
    std::vector<std::uint32_t> sprite_tag_funcs;
    std::uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    std::vector<std::uint32_t> data_shard_funcs;
    std::vector<std::uint32_t> mod_function_entry_funcs;
    std::vector<std::uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<std::uint32_t> load_charge_batch_funcs;
    std::uint32_t vsync_query_func = 0;
    std::uint32_t vsync_query_counter_addr = 0;
    std::uint32_t vsync_query_gpustat_ptr_addr = 0;
    std::uint32_t vsync_query_timer1_ptr_addr = 0;
    std::uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<std::uint32_t> vsync_query_event_horizon_sites;
    std::vector<std::uint32_t> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;
    std::vector<std::uint32_t> cull_bias_sites;
    std::vector<std::uint32_t> cull_range_sites;
    std::vector<std::uint32_t> cull_a1_sites;
    std::vector<std::uint32_t> cull_screen_x_sites;
    std::vector<std::uint32_t> cull_slti_sites;
    std::vector<std::uint32_t> cull_slti_lower_sites;
    std::vector<std::uint32_t> cull_bltz_sites;
    std::vector<std::uint32_t> cull_negsub_sites;
    std::vector<std::uint32_t> cull_vxrange_sites;
    std::vector<std::uint32_t> cull_depth_sites;
    std::vector<std::uint32_t> cull_plane_nx_sites;
    std::vector<std::uint32_t> cull_xclip_load_sites;
    std::vector<std::uint32_t> cull_nclip_keep_sites;
    std::vector<std::uint32_t> cull_nclip_exact_sites;
    std::vector<std::uint32_t> cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> cull_keep;
    std::vector<WidescreenAngleSite> cull_angle;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    std::uint32_t aspect_cone_forward_addr = 0;
    std::int32_t aspect_cone_object_type_offset = 0;
    std::int32_t aspect_cone_object_reg = 0;
    std::int32_t aspect_cone_x_reg = 0;
    std::int32_t aspect_cone_z_reg = 0;
    std::int32_t aspect_cone_y_reg = 0;
    std::int32_t aspect_cone_hysteresis_pixels = 0;
    std::int32_t aspect_cone_queue_reserve = 0;
    // The empty braces zero all three elements; without them a default-initialised GameConfig
    // would hold indeterminate values here. The same goes for the two arrays below.
    std::array<std::uint32_t, 3> aspect_cone_queue_count_addrs{};
    std::array<std::int32_t, 3> aspect_cone_queue_capacities{};
    std::array<std::uint32_t, 3> aspect_cone_queue_type_masks{};
    std::int32_t cull_guard_pixels = 0;
    std::int32_t cull_activation_guard_pixels = 0;
    // Braces make a list of the two values 320 and 321; a parenthesised constructor call would
    // mean 320 copies of 321. The list is not empty at the start, so code that means to replace it
    // has to assign it or clear it first: a push_back adds a third value. cull_screen_h_imms
    // behaves the same way.
    std::vector<std::uint32_t> cull_screen_w_imms{320, 321};
    std::vector<std::uint32_t> cull_screen_h_imms{224, 241};
    std::vector<std::uint32_t> backdrop_x_sites;
    std::vector<std::uint32_t> backdrop_unsquash_funcs;
    std::vector<std::uint32_t> dome_call_sites;
    bool cull_auto_screen_x = false;
    bool cull_auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    std::uint32_t gameplay_state_addr = 0;
    std::vector<std::uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    std::uint32_t nw_left_hud_packet_lo = 0;
    std::uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    std::int32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bounds;
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    std::uint32_t bg2d_count_site = 0;
    std::uint32_t bg2d_startcol_site = 0;
    std::uint32_t bg2d_startx_site = 0;
    std::uint32_t bg2d_stream_left_site = 0;
    std::uint32_t bg2d_stream_right_site = 0;
    std::uint32_t bg2d_bufbase_site = 0;
    std::uint32_t bg2d_cap_site = 0;
    // This and the three addresses below lie in the cached KSEG0 segment: masking this one with
    // 0x1FFFFFFF gives the physical 0x000971F8. They are preset while the bg2d site members above
    // start at zero, so a nonzero base does not show that the configuration supplied one.
    std::uint32_t bg2d_layer_base = 0x800971F8u;
    std::uint32_t bg2d_ring_base = 0x800A21B8u;
    std::uint32_t bg2d_map_size_addr = 0x800CD338u;
    std::uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
    std::uint32_t bg2d_ring_cols = 64;
    std::uint32_t bg2d_layer_count = 3;
    // A number in itself, unlike bg2d_layer_stride_addr above, whose default is a guest address.
    std::uint32_t bg2d_layer_struct_stride = 84;
    std::uint32_t bg2d_init_func = 0;
    std::uint32_t bg2d_packet_cap = 1000;

    // Lists compare element by element in order, so the same sites written in another order make
    // two unequal records, even though the overlay hash ignores that order. Paths compare as
    // written, without touching the disk: a/b and a/./b differ.
    bool operator==(const GameConfig&) const = default;
};

// Reads and validates game.toml; throws std::runtime_error (or the TOML
// library's error) at the first problem and never returns a partial record.
GameConfig load_game_config(const std::filesystem::path& path);

// FNV-1a over the values that change generated overlay code, independent of
// the order in which list entries are written.
std::uint32_t overlay_codegen_config_hash(const GameConfig& config);

} // namespace QuorvalinV4
