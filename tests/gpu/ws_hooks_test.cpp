// The guest-code cull and bound hooks at the 16:9 margin of 53 pixels and
// with no margin (where each must give the guest instruction's own result),
// the keep sites, wrapping under a huge debug override, and the automatic
// screen-x detection over instruction words.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/gpu/ws_fixture.h"

namespace {

class WsHooks : public WsTest {
protected:
    // 16:9 projection squash: a gameplay frame gives M = 53, a native one none.
    static void margin_53(bool on)
    {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(on ? 1 : 0);
        ASSERT_EQ(psx_ws_x_margin(), on ? 53 : 0);
    }
};

TEST_F(WsHooks, CompareHooksWithAndWithoutMargin)
{
    struct Case {
        const char* what;
        int (*hook)();
        int wide, plain; // at M = 53, and with no margin
    };
    const Case cases[] = {
        {"slti(372, 320)", [] { return psx_ws_cull_slti(372, 320); }, 1, 0},
        {"slti(373, 320)", [] { return psx_ws_cull_slti(373, 320); }, 0, 0},
        {"slti(-1, 0xFFFF)", [] { return psx_ws_cull_slti(-1, 0xFFFFu); }, 1, 0}, // imm -1: -1 < 52
        {"slti_lower(-54, 0)", [] { return psx_ws_cull_slti_lower(-54, 0x28A20000u); }, 1, 1},
        {"slti_lower(-53, 0)", [] { return psx_ws_cull_slti_lower(-53, 0x28A20000u); }, 0, 1},
        {"slti_lower(-1, 0)", [] { return psx_ws_cull_slti_lower(-1, 0x28A20000u); }, 0, 1},
        {"bltz(-53)", [] { return psx_ws_cull_bltz(-53); }, 0, 1},
        {"bltz(-54)", [] { return psx_ws_cull_bltz(-54); }, 1, 1},
        {"bltz(0)", [] { return psx_ws_cull_bltz(0); }, 0, 0},
        {"sltiu(-20, 320)", [] { return psx_ws_cull_sltiu((u32)-20, 320); }, 1, 0}, // 33 < 426
        {"sltiu(372, 320)", [] { return psx_ws_cull_sltiu(372, 320); }, 1, 0},      // 425 < 426
        {"sltiu(373, 320)", [] { return psx_ws_cull_sltiu(373, 320); }, 0, 0},
        {"sltiu(-54, 320)", [] { return psx_ws_cull_sltiu((u32)-54, 320); }, 0, 0},
        // The plain compare sees the whole register; the widened one its low 16 bits.
        {"sltiu(0x10005, 320)", [] { return psx_ws_cull_sltiu(0x10005u, 320); }, 1, 0},
        {"vxrange(65500, 300)", [] { return psx_ws_cull_vxrange(65500, 300); }, 1, 0}, // 17 < 406
        {"vxrange(353, 300)", [] { return psx_ws_cull_vxrange(353, 300); }, 0, 0},     // 406 < 406
        {"vxrange(299, 300)", [] { return psx_ws_cull_vxrange(299, 300); }, 1, 1},
        {"keep_result(0, 1)", [] { return psx_ws_cull_keep_result(0, 1); }, 1, 0},
        {"keep_result(1, 0)", [] { return psx_ws_cull_keep_result(1, 0); }, 0, 1},
        {"keep_result(0, 5)", [] { return psx_ws_cull_keep_result(0, 5); }, 1, 0},
    };
    for (bool wide : {true, false}) {
        margin_53(wide);
        for (const Case& c : cases)
            EXPECT_EQ(c.hook(), wide ? c.wide : c.plain) << c.what << (wide ? " at M 53" : " without margin");
    }
}

TEST_F(WsHooks, BoundHooksWithAndWithoutMargin)
{
    struct Case {
        const char* what;
        int (*hook)(int);
        int in, wide; // with no margin every hook gives in back
    };
    const Case cases[] = {
        {"player bound", psx_ws_player_x_bound, 0x00A00000, 0x00D50000}, // * 426 / 320
        {"player bound", psx_ws_player_x_bound, -320, -426},
        {"player bound", psx_ws_player_x_bound, 100, 133},   // 133.1 truncated
        {"player bound", psx_ws_player_x_bound, -100, -133}, // towards zero
        {"depth", psx_ws_depth_bound, 1000, 1333},       // (48000 + 18) / 36
        {"depth", psx_ws_depth_bound, -1000, -1333},     // -((18 + 48000) / 36)
        {"depth", psx_ws_depth_bound, 3, 4},             // 4.0
        {"depth", psx_ws_depth_bound, 9, 12},
        {"depth", psx_ws_depth_bound, 1, 1}, // 1.33
        {"plane nx", psx_ws_plane_nx, 4096, 3072}, // (147456 + 24) / 48
        {"plane nx", psx_ws_plane_nx, -4096, -3072},
        {"plane nx", psx_ws_plane_nx, 2, 2},  // 1.5 rounds away from zero
        {"plane nx", psx_ws_plane_nx, -2, -2},
        {"xclip", psx_ws_xclip_bound, 100, 0x7FFFFFFF},
        {"xclip", psx_ws_xclip_bound, -100, 0x7FFFFFFF},
        {"xclip", psx_ws_xclip_bound, INT_MIN, 0x7FFFFFFF},
    };
    for (bool wide : {true, false}) {
        margin_53(wide);
        for (const Case& c : cases)
            EXPECT_EQ(c.hook(c.in), wide ? c.wide : c.in) << c.what << "(" << c.in << ")" << (wide ? " at M 53" : "");
    }
}

TEST_F(WsHooks, KeepSitesMatchAddressAndWord)
{
    const u32 addrs[2] = {0x80030000u, 0x80030008u};
    const u32 words[2] = {0x0085102Au, 0x2C820140u}; // SLT v0, a0, a1; SLTIU v0, a0, 320
    const s32 results[2] = {1, 7};                   // any non-zero forces 1
    gpu_ws_set_cull_keep_sites(addrs, words, results, 2);
    margin_53(true);
    u32 out = 99;
    EXPECT_EQ(psx_ws_cull_keep_site(0x00030000u, 0x0085102Au, 0, &out), 1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(psx_ws_cull_keep_site(0xA0030008u, 0x2C820140u, 1, &out), 1);
    EXPECT_EQ(out, 1u);
    out = 99;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030000u, 0x0086102Au, 0, &out), 0) << "another word falls through";
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030004u, 0x0085102Au, 0, &out), 0);
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030000u, 0x0085102Au, 0, nullptr), 1);
    margin_53(false);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030000u, 0x0085102Au, 0, &out), 1);
    EXPECT_EQ(out, 0u) << "no margin: the instruction's own result";
    gpu_ws_set_margin_override(1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030000u, 0x0085102Au, 0, &out), 1);
    EXPECT_EQ(out, 1u) << "a margin of one pixel";
}

// The margin override is a debug value of any size: the hooks wrap as the
// guest's 32-bit arithmetic would (this runs under UBSan in the sanitized suite).
TEST_F(WsHooks, AHugeOverrideWraps)
{
    gpu_ws_set_margin_override(INT_MAX);
    ASSERT_EQ(psx_ws_x_margin(), INT_MAX);
    gpu_ws_set_activation_guard_pixels(256);
    EXPECT_EQ(psx_ws_cull_slti(0, 320), 0);                 // 320 + M wraps negative
    EXPECT_EQ(psx_ws_cull_slti_lower(INT_MIN, 0), 1);       // 0 - M = INT_MIN + 1
    EXPECT_EQ(psx_ws_cull_bltz(INT_MIN), 1);                // -M = INT_MIN + 1
    EXPECT_EQ(psx_ws_cull_sltiu(0, 320), 0);                // 0x7FFFFFFF < 320 - 2
    EXPECT_EQ(psx_ws_cull_vxrange(0, 320), 0);              // 0xFFFF < 318
    EXPECT_EQ(psx_ws_player_x_bound(320), 318);             // 2M + 320 wraps to 318
    EXPECT_EQ(psx_ws_activation_margin(), INT_MIN + 255);   // M + 256 wraps
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_depth_bound(INT_MAX), -1431655767); // 2863311529 (4/3 of it) in 32 bits
}

TEST_F(WsHooks, ScreenCullScanNeedsAWidthAndAHeightCompare)
{
    const u32 slti_w = 0x28820140u, sltiu_h = 0x2C8200E0u, addiu_h = 0x248200E0u, slti_h241 = 0x288200F1u;
    struct Case {
        std::vector<u32> words;
        int found;
    };
    const Case cases[] = {
        {{slti_w, sltiu_h}, 1},
        {{sltiu_h, 0, 0, slti_w}, 1},
        {{slti_w, slti_h241}, 1},
        {{slti_w, slti_w}, 0},
        {{sltiu_h}, 0},
        {{slti_w, addiu_h}, 0}, // an ADDIU of 224 is no compare
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_func_has_screen_cull(c.words.data(), (int)c.words.size()), c.found) << c.words.size();
    EXPECT_EQ(psx_ws_func_has_screen_cull(nullptr, 2), 0);
    const u32 both[2] = {slti_w, sltiu_h};
    EXPECT_EQ(psx_ws_func_has_screen_cull(both, -1), 0);
    // A width immediate that is also a height one counts as a width only.
    const s32 w[1] = {320}, h[1] = {320};
    gpu_ws_set_cull_imms(w, 1, h, 1);
    const u32 two_widths[2] = {slti_w, slti_w};
    EXPECT_EQ(psx_ws_func_has_screen_cull(two_widths, 2), 0);
}

TEST_F(WsHooks, BltzGuardsAScreenCull)
{
    const u32 bltz_v0 = 0x04400003u, bgez_v0 = 0x04410003u, slti_w = 0x28820140u, slti_other = 0x28820100u;
    const u32 addu_v0 = 0x00851021u;  // ADDU v0, a0, a1
    const u32 addu_v1 = 0x00851821u;  // ADDU v1, a0, a1
    const u32 subu_same = 0x00851823u; // SUBU v1, a0, a1
    const u32 subu_other = 0x00A41823u; // SUBU v1, a1, a0
    struct Case {
        const char* what;
        std::vector<u32> words;
        int index, found;
    };
    const Case cases[] = {
        {"width compare in the delay slot", {bltz_v0, slti_w}, 0, 1},
        {"another compare in the delay slot", {bltz_v0, slti_other}, 0, 0},
        {"not a BLTZ", {bgez_v0, slti_w}, 0, 0},
        {"ADDU then SUBU then compare", {addu_v0, bltz_v0, 0, subu_same, slti_w}, 1, 1},
        {"compare two after the SUBU", {addu_v0, bltz_v0, subu_same, 0, slti_w}, 1, 1},
        {"compare three after the SUBU", {addu_v0, bltz_v0, subu_same, 0, 0, slti_w}, 1, 0},
        {"SUBU five words on", {addu_v0, bltz_v0, 0, 0, 0, 0, subu_same, slti_w}, 1, 0},
        {"SUBU four words on", {addu_v0, bltz_v0, 0, 0, 0, subu_same, slti_w}, 1, 1},
        {"the sum is not what BLTZ tests", {addu_v1, bltz_v0, subu_same, slti_w}, 1, 0},
        {"the SUBU of other registers", {addu_v0, bltz_v0, subu_other, slti_w}, 1, 0},
        {"the compare past the end", {addu_v0, bltz_v0, subu_same}, 1, 0},
        {"BLTZ first, no delay-slot compare", {bltz_v0, subu_same, slti_w}, 0, 0},
        {"index out of range", {bltz_v0, slti_w}, 2, 0},
        {"negative index", {bltz_v0, slti_w}, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), (int)c.words.size(), c.index), c.found) << c.what;
}

} // namespace
