// The overlay code-generation configuration hash: the exact encoding for a
// default record, and which changes move it and which do not.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/game_config.h"

using namespace QuorvalinV4;

namespace {

// Checks that the overlay configuration hash moves when a value that matters to code generation
// changes, and stays put when the same values are merely ordered or spelled differently.
// populated() supplies a record with entries in many of the lists, and the tests copy it, edit the
// copy and compare its hash with that of the untouched base. The last test also gathers the hashes
// of many single edits and requires them to differ from one another, so that two fields cannot be
// mistaken for each other.
std::uint32_t hash(const GameConfig& c)
{
    return overlay_codegen_config_hash(c);
}

// The lists that a test reverses hold at least two different entries, so reversing them really
// changes the record. load_charge_batch starts as true so that clearing it counts as a change.
GameConfig populated()
{
    GameConfig c;
    c.sprite_tag_funcs = {0x80015000, 0x80014000};
    c.cull_bias_sites = {0x80017008, 0x80017000, 0x80017004};
    c.cull_range_sites = {0x80017100};
    c.cull_keep = {{0x80018004, 0x2A010140, 1}, {0x80018000, 0x0000002B, 0}};
    c.cull_angle = {{0x80018104, 0x24020200}, {0x80018100, 0x24020100}};
    c.signed_x_bounds = {{0x80016004, 0x3C010140}, {0x80016000, 0x3C010000}};
    c.aspect_cone_sites = {{0x80019004, 0x0043102A, 700, 1, 2, 3, 4, false}, {0x80019000, 0x28420300, 768, 1, 2, 3, 4, true}};
    c.patches = {{"b", 0x80010200, 1, 2, "n"}, {"a", 0x80010100, 3, 4, ""}};
    // The capacities differ from one another because a test swaps the first two, which would
    // change nothing if they were equal.
    c.aspect_cone_queue_capacities = {64, 32, 16};
    c.load_charge_batch = true;
    c.load_charge_batch_funcs = {0x80012100, 0x80012000};
    return c;
}

// Argument-dependent lookup also finds std::reverse for a std::vector, but that one needs an
// iterator pair, so a call with a single vector picks this helper.
template <typename T>
void reverse(std::vector<T>& v)
{
    std::reverse(v.begin(), v.end());
}

// Pins the encoding itself. The other tests compare hashes with one another and could still pass
// if the whole encoding shifted, but this constant would no longer match.
TEST(OverlayHash, DefaultRecordEncoding)
{
    // FNV-1a over the canonical bytes of a default record, worked out apart from the code.
    EXPECT_EQ(hash(GameConfig{}), 0x8C486A90u);
}

TEST(OverlayHash, OrderAliasesAndPatchTextDoNotCount)
{
    const GameConfig base = populated();
    const std::uint32_t h = hash(base);
    EXPECT_EQ(hash(base), h);

    GameConfig c = base;
    reverse(c.sprite_tag_funcs);
    reverse(c.cull_bias_sites);
    reverse(c.cull_keep);
    reverse(c.cull_angle);
    reverse(c.signed_x_bounds);
    reverse(c.aspect_cone_sites);
    reverse(c.patches);
    reverse(c.load_charge_batch_funcs);
    // load_charge_batch_funcs is among the reversed lists: its order is ignored, although a
    // repeated entry in it does count, as the next test shows. aspect_cone_queue_capacities is
    // left out because its order matters.
    EXPECT_EQ(hash(c), h);

    // Starting again from base keeps the earlier edits from hiding or causing a difference here.
    c = base;
    c.cull_bias_sites.push_back(0x80017000); // a repeat in a word list
    EXPECT_EQ(hash(c), h);

    c = base;
    c.patches[0].address = 0x00010200; // the KUSEG alias of the same site
    c.patches[1].address = 0xA0010100; // and the KSEG1 one
    c.patches[0].id = "renamed";
    c.patches[1].note = "a new note";
    EXPECT_EQ(hash(c), h);

    // Nothing outside the listed values enters the hash.
    c = base;
    c.name = "other";
    c.hot_funcs = {1, 2, 3};
    c.data_shard_funcs = {4};
    c.runtime.overlay_cache = true;
    c.dome_call_sites = {5};
    c.full_2d = true;
    EXPECT_EQ(hash(c), h);
}

TEST(OverlayHash, CodeChangingValuesCount)
{
    const GameConfig base = populated();
    const std::uint32_t h = hash(base);
    // Each entry must alter the populated record, or the inequality below fails. Emptying
    // cull_screen_w_imms relies on its default being non-empty, since populated() does not set it.
    std::vector<std::function<void(GameConfig&)>> changes = {
        [](GameConfig& c) { // a value moved from one list to another
            // Takes 0x80017004 off the end of the bias list and adds it to the range list. The
            // words taken together stay the same, so the hash has to tie a word to its list.
            c.cull_bias_sites.pop_back();
            c.cull_range_sites.push_back(0x80017004);
        },
        [](GameConfig& c) { c.cull_auto_screen_x = true; },
        [](GameConfig& c) { c.cull_auto_backdrop = true; },
        [](GameConfig& c) { c.cull_guard_pixels = 1; },
        [](GameConfig& c) { c.bg2d_init_func = 0x80010000; },
        [](GameConfig& c) { c.aspect_cone_queue_reserve = 1; },
        [](GameConfig& c) { std::swap(c.aspect_cone_queue_capacities[0], c.aspect_cone_queue_capacities[1]); },
        [](GameConfig& c) { c.aspect_cone_queue_capacities[0] = 5; },
        [](GameConfig& c) { c.patches[0].expected ^= 1; },
        [](GameConfig& c) { c.patches[0].replacement ^= 1; },
        [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x80012000); }, // repeats count here
        [](GameConfig& c) { c.load_charge_batch = false; },
        [](GameConfig& c) { c.cull_keep[0].result = 0; },
        [](GameConfig& c) { c.aspect_cone_sites[0].queue_guard = true; },
        [](GameConfig& c) { c.cull_screen_w_imms = {}; },
        [](GameConfig& c) { c.backdrop_unsquash_funcs = {1}; },
    };
    for (std::size_t i = 0; i < changes.size(); i++) {
        GameConfig c = base;
        changes[i](c);
        EXPECT_NE(hash(c), h) << "change " << i;
    }
    // Empty cone scalars are hashed too: a change shows even without cone sites.
    GameConfig empty;
    empty.aspect_cone_forward_addr = 2;
    EXPECT_NE(hash(empty), hash(GameConfig{}));

    // Every list and every scalar is read under its own name or place: the same
    // change made to any one of them gives a hash of its own.
    std::vector<std::vector<std::uint32_t>* (*)(GameConfig&)> lists = {
        [](GameConfig& c) { return &c.sprite_tag_funcs; },         [](GameConfig& c) { return &c.mod_function_entry_funcs; },
        [](GameConfig& c) { return &c.cull_bias_sites; },          [](GameConfig& c) { return &c.cull_range_sites; },
        [](GameConfig& c) { return &c.cull_a1_sites; },            [](GameConfig& c) { return &c.cull_screen_x_sites; },
        [](GameConfig& c) { return &c.cull_slti_sites; },          [](GameConfig& c) { return &c.cull_slti_lower_sites; },
        [](GameConfig& c) { return &c.cull_bltz_sites; },          [](GameConfig& c) { return &c.cull_negsub_sites; },
        [](GameConfig& c) { return &c.cull_vxrange_sites; },       [](GameConfig& c) { return &c.cull_depth_sites; },
        [](GameConfig& c) { return &c.cull_plane_nx_sites; },      [](GameConfig& c) { return &c.cull_xclip_load_sites; },
        [](GameConfig& c) { return &c.cull_nclip_keep_sites; },    [](GameConfig& c) { return &c.cull_nclip_exact_sites; },
        [](GameConfig& c) { return &c.cull_branch_keep_sites; },   [](GameConfig& c) { return &c.cull_screen_w_imms; },
        [](GameConfig& c) { return &c.cull_screen_h_imms; },       [](GameConfig& c) { return &c.backdrop_x_sites; },
        [](GameConfig& c) { return &c.backdrop_unsquash_funcs; },
    };
    // Setting several fields to the same value 1 shows whether the hash tells their places apart.
    // XOR with a nonzero constant changes a field whatever populated() stored in it.
    std::vector<std::function<void(GameConfig&)>> scalars = {
        [](GameConfig& c) { c.cull_activation_guard_pixels = 1; },
        [](GameConfig& c) { c.aspect_cone_object_type_offset = 1; },
        [](GameConfig& c) { c.aspect_cone_object_reg = 1; },
        [](GameConfig& c) { c.aspect_cone_x_reg = 1; },
        [](GameConfig& c) { c.aspect_cone_z_reg = 1; },
        [](GameConfig& c) { c.aspect_cone_y_reg = 1; },
        [](GameConfig& c) { c.aspect_cone_hysteresis_pixels = 1; },
        [](GameConfig& c) { c.aspect_cone_queue_count_addrs[2] = 1; },
        [](GameConfig& c) { c.aspect_cone_queue_type_masks[1] = 1; },
        [](GameConfig& c) { c.aspect_cone_sites[0].cosine_threshold ^= 1; },
        [](GameConfig& c) { c.aspect_cone_sites[0].object_reg ^= 8; },
        [](GameConfig& c) { c.aspect_cone_sites[0].x_reg ^= 8; },
        [](GameConfig& c) { c.aspect_cone_sites[0].z_reg ^= 8; },
        [](GameConfig& c) { c.aspect_cone_sites[0].y_reg ^= 8; },
        [](GameConfig& c) { c.aspect_cone_sites[0].expected ^= 1; },
        [](GameConfig& c) { c.signed_x_bounds[0].expected ^= 1; },
        [](GameConfig& c) { c.cull_angle[0].expected ^= 1; },
        [](GameConfig& c) { c.cull_keep[0].expected ^= 1; },
    };
    // The base hash sits at index 0, so the distinctness check also covers edits that leave the
    // hash unmoved.
    std::vector<std::uint32_t> seen = {h};
    for (std::size_t i = 0; i < lists.size(); i++) {
        GameConfig c = base;
        // The pointer leads into the local copy c and is valid only while c lives. The pushed word
        // is new to the word lists populated() fills; a repeat could be ignored by the hash.
        lists[i](c)->push_back(0x80017F00u);
        seen.push_back(hash(c));
    }
    for (const auto& change : scalars) {
        GameConfig c = base;
        change(c);
        seen.push_back(hash(c));
    }
    // Sorting destroys the link between index and edit, which the loop below still needs, so a
    // copy is sorted.
    std::vector<std::uint32_t> distinct = seen;
    std::sort(distinct.begin(), distinct.end());
    // std::unique drops only neighbouring equal values, hence the sort first. The distance to the
    // returned end is the number of different hashes.
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), (std::ptrdiff_t)seen.size());
    // Index 0 is the base hash, so the edits start at 1. With 21 lists, index 21 reports list 20
    // and index 22 reports scalar 22 - 1 - 21 = 0.
    for (std::size_t i = 1; i < seen.size(); i++)
        EXPECT_NE(seen[i], h) << (i <= lists.size() ? "list " : "scalar ")
                              << (i <= lists.size() ? i - 1 : i - 1 - lists.size());

    // The hash reads the record and leaves it as it was.
    GameConfig copy = base;
    hash(copy);
    EXPECT_TRUE(copy == base);
}

} // namespace
