// Widescreen configuration: the squash ratio gpu_ws_configure derives, the
// clamping of every site list and setting, the address aliases of one site,
// the screen immediates, and the switch that keeps the interpreter's hooks off
// until something is configured.

#include <gtest/gtest.h>

#include <vector>

#include "tests/gpu/ws_fixture.h"

namespace {

using WsConfig = WsTest;

// The ratio is 4:3 divided by the wanted aspect, (4 * den) / (3 * num), in lowest terms: 16:9
// gives 36 / 48 = 3 / 4. Modes 0 and 2 report 1 / 1 whatever the aspect.
TEST_F(WsConfig, ConfigureDerivesTheSquashRatio)
{
    struct Case {
        s32 num, den, mode;
        s32 xnum, xden;
    };
    const Case cases[] = {
        {16, 9, 1, 3, 4},  // 36 / 48
        {21, 9, 1, 4, 7},  // 36 / 63
        {4, 3, 1, 1, 1},   // mode 1 at 4:3 squashes nothing
        {16, 9, 2, 1, 1},  // native-wide never squashes
        {16, 9, 0, 1, 1},  //
        {0, 9, 1, 3, 1},   // num < 1 stands for 4: 36 / 12
        {16, 0, 1, 1, 4},  // den < 1 stands for 3: 12 / 48
        {-7, -2, 1, 1, 1}, // both: 4:3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << ":" << c.den << " mode " << c.mode);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        const GpuWsDebug d = debug();
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.xnum, c.xnum);
        EXPECT_EQ(d.xden, c.xden);
        // The flag means that the squash changes something, so native-wide reports 0 here even at
        // 16:9.
        EXPECT_EQ(d.configured, c.xnum != c.xden);
    }
    // (0, 0) in native-wide mode is 4:3: no wider than the picture, so no margin.
    gpu_ws_configure(0, 0, 0, 0, 2);
    // A guard of 8 is set so that the margin of 0 below shows the guard is not added when the
    // picture is not widened.
    gpu_ws_set_cull_guard_pixels(8);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(ws_nw_offset(), 0);
}

TEST_F(WsConfig, SiteListsKeepTheirFirst64AndMaskAliases)
{
    // Six more than a list holds, so the cut after 64 entries can be seen.
    std::vector<u32> sites;
    for (u32 i = 0; i < 70; i++)
        sites.push_back(0x80040000u + 4 * i);
    using Setter = void (*)(const u32*, s32);
    using Predicate = int (*)(u32);
    // These setters and predicates share one signature, which lets a single loop put every list
    // through the same checks.
    struct List {
        const char* name;
        Setter set;
        Predicate has;
    };
    const List lists[] = {
        {"slti_lower", gpu_ws_set_slti_lower_cull_sites, psx_ws_is_cull_slti_lower_site},
        {"negsub", gpu_ws_set_negsub_cull_sites, psx_ws_is_cull_negsub_site},
        {"vxrange", gpu_ws_set_vxrange_cull_sites, psx_ws_is_cull_vxrange_site},
        {"depth", gpu_ws_set_depth_cull_sites, psx_ws_is_cull_depth_site},
        {"plane_nx", gpu_ws_set_plane_nx_sites, psx_ws_is_cull_plane_nx_site},
        {"xclip_load", gpu_ws_set_xclip_load_sites, psx_ws_is_cull_xclip_load_site},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        l.set(sites.data(), 70);
        // Index 63 is the last entry kept and 64 the first one dropped.
        EXPECT_EQ(l.has(0x80040000u + 4 * 63), 1);
        EXPECT_EQ(l.has(0x80040000u + 4 * 64), 0);
        // The segment bits are ignored, so 0x00040000, 0x80040000 and 0xA0040000 name one site.
        // The low bits do count: two bytes further on is no match.
        EXPECT_EQ(l.has(0x00040000u), 1) << "KUSEG alias";
        EXPECT_EQ(l.has(0xA0040000u), 1) << "KSEG1 alias";
        EXPECT_EQ(l.has(0x80040002u), 0);
        l.set(sites.data(), -3);
        EXPECT_EQ(l.has(0x80040000u), 0) << "a negative count empties the list";
    }

    // The three explicit lists are set together, each with its own count.
    const u32 one = 0x0004A000u, two = 0x8004B000u;
    // The first address is given in its KUSEG form and looked up in KSEG0, the second the other
    // way round, so the masking has to happen both on storing and on lookup. The bias list must
    // not answer for the second address, which belongs to the SLTI list.
    gpu_ws_set_explicit_cull_sites(&one, 1, &two, 1, sites.data(), 70);
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x8004A000u), 1);
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x8004B000u), 0);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x0004B000u), 1);
    EXPECT_EQ(psx_ws_is_cull_range_site(0x80040000u + 4 * 63), 1);
    EXPECT_EQ(psx_ws_is_cull_range_site(0x80040000u + 4 * 64), 0);

    // This list is shorter than the others: it keeps 16 entries, indexes 0 to 15.
    psx_ws_set_backdrop_sites(sites.data(), 20);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80040000u + 4 * 15), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80040000u + 4 * 16), 0);
    // A null pointer empties the list even though the count is 5.
    psx_ws_set_backdrop_sites(nullptr, 5);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80040000u), 0);
}

TEST_F(WsConfig, SignedBoundSitesMatchAddressAndWord)
{
    const u32 addrs[2] = {0x80050001u, 0x80050010u}, words[2] = {0x3C0100A0u, 0x3C0200A0u};
    // Addresses and words are paired by index, and a site matches only if both come from the same
    // pair. The first address is odd to show that it is compared without rounding to a word.
    gpu_ws_set_signed_x_bound_sites(addrs, words, 2);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x00050001u, 0x3C0100A0u), 1) << "no alignment, any segment";
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80050001u, 0x3C0200A0u), 0) << "the other entry's word";
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0xA0050010u, 0x3C0200A0u), 1);
}

TEST_F(WsConfig, ScreenImmediatesAreReplacedOnlyByAGivenList)
{
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(322), 0);
    // The height list shows through the screen-cull scan: a width and a height compare.
    const auto has_cull = [](u32 height_imm) {
        // Both words are MIPS compares with the immediate in the low 16 bits. The scan needs a
        // listed width and a listed height together, so with 320 in the width list the result
        // depends on the height alone.
        const u32 words[2] = {0x28410000u | 320u, 0x2C420000u | height_imm}; // SLTI 320, SLTIU height
        return psx_ws_func_has_screen_cull(words, 2);
    };
    EXPECT_EQ(has_cull(224), 1);
    EXPECT_EQ(has_cull(241), 1);

    const s32 h[3] = {200, 208, 216};
    // The null width list leaves 320 and 321 in place despite its count of 5, while the three
    // heights replace the defaults, so 224 no longer matches.
    gpu_ws_set_cull_imms(nullptr, 5, h, 3);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
    EXPECT_EQ(has_cull(224), 0);
    EXPECT_EQ(has_cull(216), 1);

    const s32 w[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    gpu_ws_set_cull_imms(w, 10, h, 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(8), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(9), 0) << "eight kept";
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
    EXPECT_EQ(has_cull(208), 0) << "the width list no longer holds 320";
}

TEST_F(WsConfig, GuardPixelsAreClampedTo256)
{
    squash_16_9_gameplay(); // 53 pixels of margin before the guard
    struct Case {
        s32 set, margin;
    };
    // The margin is 53 plus the guard held within 0..256: -5 adds nothing, and 300 adds 256 for
    // 309.
    for (const Case& c : {Case{-5, 53}, Case{0, 53}, Case{8, 61}, Case{256, 309}, Case{300, 309}}) {
        gpu_ws_set_cull_guard_pixels(c.set);
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.set;
    }
    // Back to 0 so that the activation margins below contain only their own guard.
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(300);
    EXPECT_EQ(psx_ws_activation_margin(), 53 + 256);
    gpu_ws_set_activation_guard_pixels(-1);
    EXPECT_EQ(psx_ws_activation_margin(), 53);
    // A guard other than 0 stays set for the next step; if it were added to a native frame, the
    // activation margin would be 20 and not 0.
    gpu_ws_set_activation_guard_pixels(20);
    gpu_ws_set_full_2d(0); // a native frame: no margin, so no activation margin either
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_activation_margin(), 0);
}

TEST_F(WsConfig, HooksAreActiveExactlyWhileSomethingIsConfigured)
{
    EXPECT_EQ(g_ws_hooks_active, 0);
    const s32 w[1] = {256};
    // Immediates, a margin override and the squash ratio only tune hooks that run at some site, so
    // none of them sets the flag by itself.
    gpu_ws_set_cull_imms(w, 1, w, 1);
    gpu_ws_set_margin_override(53);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(g_ws_hooks_active, 0) << "no site and no automatic hook";

    const u32 site = 0x80010000u, word = 0x24020200u;
    const s32 one = 1;
    struct Step {
        const char* name;
        // The arguments come in as pointers because these are plain function pointers: a lambda
        // that captured the locals above could not convert to one.
        void (*on)(const u32*, const u32*, const s32*);
        void (*off)();
    };
    // Each step switches on one source and passes null or 0 for the others that share its setter,
    // as bias and range do, so the flag can only come from the source named.
    const Step steps[] = {
        {"bias",
         [](const u32* a, const u32*, const s32*) { gpu_ws_set_explicit_cull_sites(a, 1, nullptr, 0, nullptr, 0); },
         [] { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"range",
         [](const u32* a, const u32*, const s32*) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, a, 1); },
         [] { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"xclip", [](const u32* a, const u32*, const s32*) { gpu_ws_set_xclip_load_sites(a, 1); },
         [] { gpu_ws_set_xclip_load_sites(nullptr, 0); }},
        {"keep", [](const u32* a, const u32* e, const s32* r) { gpu_ws_set_cull_keep_sites(a, e, r, 1); },
         [] { gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0); }},
        {"angle", [](const u32* a, const u32* e, const s32*) { gpu_ws_set_angle_sites(a, e, 1); },
         [] { gpu_ws_set_angle_sites(nullptr, nullptr, 0); }},
        {"signed bound", [](const u32* a, const u32* e, const s32*) { gpu_ws_set_signed_x_bound_sites(a, e, 1); },
         [] { gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0); }},
        {"backdrop", [](const u32* a, const u32*, const s32*) { psx_ws_set_backdrop_sites(a, 1); },
         [] { psx_ws_set_backdrop_sites(nullptr, 0); }},
        {"cone",
         [](const u32* a, const u32* e, const s32*) {
             // One entry with an address and a word is enough; the remaining arrays may be null
             // and the other numbers 0.
             gpu_ws_set_aspect_cone(a, e, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 0, 0, nullptr,
                                    nullptr, nullptr);
         },
         [] {
             gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                    0, nullptr, nullptr, nullptr);
         }},
        {"auto screen x", [](const u32*, const u32*, const s32*) { gpu_ws_set_auto_hooks(1, 0); },
         [] { gpu_ws_set_auto_hooks(0, 0); }},
        {"auto backdrop", [](const u32*, const u32*, const s32*) { gpu_ws_set_auto_hooks(0, 1); },
         [] { gpu_ws_set_auto_hooks(0, 0); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.on(&site, &word, &one);
        EXPECT_EQ(g_ws_hooks_active, 1);
        s.off();
        // Checked after every step, since a flag left at 1 would let the next step pass without
        // its own source being noticed.
        EXPECT_EQ(g_ws_hooks_active, 0);
    }
}

} // namespace
