// The OpenGL renderer's batches: which state changes flush them and why, the
// passes a textured flush takes per semi-transparency mode and what they draw,
// and the mask bit kept in alpha and stencil. Vertices are built here the way
// the primitive slots lay them out.

#include <cstdlib>
#include <cstring>

#include "tests/gpu/gl_fixture.h"

namespace {

// 5-bit channels as the display widens them, so they pack back exactly.
float c5(int k) { return static_cast<float>(k << 3 | k >> 2) / 255.0f; }

// Two flat triangles over [x0, x1) x [y0, y1) in one colour.
void add_flat_rect(float x0, float y0, float x1, float y1, int r, int g, int b)
{
    const float a = s_mask_set ? 1.0f : 0.0f;
    const float cr = c5(r), cg = c5(g), cb = c5(b);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    float t[6][GL_FLAT_FLOATS] = {};
    for (int i = 0; i < 6; i++) {
        const float v[6] = {corners[i][0], corners[i][1], cr, cg, cb, a};
        std::memcpy(t[i], v, sizeof v);
    }
    gl_flat_batch_add(t[0]);
    gl_flat_batch_add(t[3]);
}

// One vertex of a 15-bit texture at page (0, 0), neutral modulation.
void tex_vertex(float* o, float x, float y, float u, float v)
{
    const float m = 128.0f / 255.0f;
    const float semi = s_semi_en ? static_cast<float>(s_semi_mode + 1) : 0.0f;
    const float vert[GL_TEX_FLOATS] = {x, y, u, v, m, m, m, 1, 0, 0, 0, 0, 2, 0, 0, 0, 255, 255, semi, 0};
    std::memcpy(o, vert, sizeof vert);
}

// Two textured triangles over [x0, x1) x [y0, y1) showing texels from (0, 0).
void add_tex_rect(float x0, float y0, float x1, float y1, int backdrop = 0)
{
    const float w = x1 - x0, h = y1 - y0;
    float t[2][3 * GL_TEX_FLOATS];
    tex_vertex(t[0], x0, y0, 0, 0);
    tex_vertex(t[0] + GL_TEX_FLOATS, x1, y0, w, 0);
    tex_vertex(t[0] + 2 * GL_TEX_FLOATS, x0, y1, 0, h);
    tex_vertex(t[1], x1, y0, w, 0);
    tex_vertex(t[1] + GL_TEX_FLOATS, x0, y1, 0, h);
    tex_vertex(t[1] + 2 * GL_TEX_FLOATS, x1, y1, w, h);
    gl_tex_batch_add(t[0], backdrop);
    gl_tex_batch_add(t[1], backdrop);
}

u16 bgr(int r, int g, int b) { return static_cast<u16>(b << 10 | g << 5 | r); }

// Texel (0, 0) has bit 15 (it blends), texel (1, 0) has not.
const u16 k_blending = 0x8000 | bgr(16, 8, 4), k_opaque = bgr(16, 8, 4);

void upload_texels()
{
    const u16 texels[2] = {k_blending, k_opaque};
    gr_vram_transfer_in(0, 0, 2, 1, texels);
    gl_renderer_flush_cpu_uploads(); // as a textured primitive does before it samples
}

void opaque(int backdrop = 0)
{
    glb_set_semi_transparency(0, 0);
    add_tex_rect(100, 100, 102, 101, backdrop);
}

void semi(int mode)
{
    glb_set_semi_transparency(1, mode);
    add_tex_rect(100, 100, 102, 101);
    glb_set_semi_transparency(0, 0);
}

using GlBatch = GlTest;

TEST_F(GlBatch, TexturedAdmission)
{
    start(1);
    const struct {
        const char* what;
        void (*run)();
        u64 flushes;
        u64 reasons[7];
        int queued;
    } cases[] = {
        {"equal opaque triangles share one draw", [] { opaque(), opaque(); }, 0, {}, 12},
        {"a filter change draws the batch (3)", [] { opaque(), glb_set_texture_filter(1), opaque(); }, 1,
         {0, 0, 0, 1}, 6},
        {"a backdrop-class change (4)", [] { opaque(0), opaque(1); }, 1, {0, 0, 0, 0, 1}, 6},
        {"a texture-window change (5)", [] { opaque(), glb_set_texture_window(0x21), opaque(); }, 1,
         {0, 0, 0, 0, 0, 1}, 6},
        // The opaque batch (0), then each semi-transparent triangle by itself.
        {"semi-transparent after opaque ones", [] { opaque(), opaque(), semi(1); }, 3, {1}, 0},
        {"an opaque one after them starts uncounted", [] { semi(1), opaque(); }, 2, {}, 6},
        {"a full batch is drawn first (6)",
         [] {
             for (int i = 0; i < GL_BATCH_VERTICES / 6; i++)
                 opaque();
             EXPECT_EQ(s_tb_n, GL_BATCH_VERTICES);
             opaque();
         },
         1, {0, 0, 0, 0, 0, 0, 1}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        flush_tex_batch();
        glb_set_texture_filter(0);
        glb_set_texture_window(0);
        u64 before[8], after[8];
        gl_renderer_batch_diag(before);
        c.run();
        gl_renderer_batch_diag(after);
        EXPECT_EQ(after[0] - before[0], c.flushes);
        for (int r = 0; r < 7; r++)
            EXPECT_EQ(after[1 + r] - before[1 + r], c.reasons[r]) << "cause " << r;
        EXPECT_EQ(s_tb_n, c.queued);
    }
    // Flat batches are keyed by semi mode and mask-set alone.
    flush_flat_batch();
    add_flat_rect(0, 0, 1, 1, 1, 1, 1);
    glb_set_texture_filter(1);
    add_flat_rect(0, 0, 1, 1, 1, 1, 1);
    EXPECT_EQ(s_fb_n, 12);
    glb_set_semi_transparency(1, 0);
    add_flat_rect(0, 0, 1, 1, 1, 1, 1);
    EXPECT_EQ(s_fb_n, 6);
}

TEST_F(GlBatch, SemiTransparencyPassesAndWhatTheyDraw)
{
    start(1);
    upload_texels();
    const struct {
        int mode; // -1 opaque
        int check;
        int draws, dual;
        int r, g, b; // the blending texel over background (10, 20, 30)
    } cases[] = {
        {-1, 0, 1, 0, 16, 8, 4}, {-1, 1, 2, 0, 16, 8, 4}, {0, 0, 1, 1, 13, 14, 17}, {1, 0, 1, 1, 26, 28, 31},
        {3, 0, 1, 1, 14, 22, 31}, {2, 0, 2, 0, 0, 12, 26},  {1, 1, 2, 0, 26, 28, 31},
    };
    int y = 100;
    for (const auto& c : cases) {
        gr_fill_rect(100, y, 16, 2, bgr(10, 20, 30));
        glb_set_mask_bits(0, c.check);
        glb_set_semi_transparency(c.mode >= 0, c.mode < 0 ? 0 : c.mode);
        add_tex_rect(100, static_cast<float>(y), 102, static_cast<float>(y + 1));
        flush_tex_batch();
        gl_mark_drawn(100, y, 101, y);
        EXPECT_EQ(s_tex_last_draws, c.draws) << "mode " << c.mode << " check " << c.check;
        EXPECT_EQ(s_tex_last_dual, c.dual) << "mode " << c.mode << " check " << c.check;
        y += 4;
    }
    glb_set_mask_bits(0, 0);
    glb_set_semi_transparency(0, 0);
    const std::vector<u16> v = synced_vram();
    y = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " check " << c.check);
        const u16 p = v[y * 1024 + 100];
        // Blending runs on 8-bit channels: one step of 5-bit slack.
        EXPECT_NEAR(p & 31, c.r, 1);
        EXPECT_NEAR((p >> 5) & 31, c.g, 1);
        EXPECT_NEAR((p >> 10) & 31, c.b, 1);
        EXPECT_EQ(p & 0x8000, 0x8000) << "the texel's bit 15 is kept";
        EXPECT_EQ(v[y * 1024 + 101], k_opaque) << "a texel without bit 15 never blends";
        EXPECT_EQ(v[y * 1024 + 102], bgr(10, 20, 30));
        y += 4;
    }
}

TEST_F(GlBatch, MaskTestKeepsMaskedPixelsAndTexelsSetTheStencil)
{
    start(2);
    upload_texels();
    const u16 masked[2] = {0x801F, 0x001F};
    gr_vram_transfer_in(200, 200, 2, 1, masked);
    glb_set_mask_bits(0, 1);
    add_flat_rect(200, 200, 202, 201, 0, 31, 0);
    flush_flat_batch();
    gl_mark_drawn(200, 200, 201, 200);
    glb_set_semi_transparency(0, 0);
    add_tex_rect(300, 300, 302, 301);
    flush_tex_batch();
    gl_mark_drawn(300, 300, 301, 300);
    const std::vector<u8> st = stencil();
    EXPECT_EQ(stencil_at(st, 300, 300), 1) << "texel with bit 15";
    EXPECT_EQ(stencil_at(st, 301, 300), 0);
    const std::vector<u16> v = synced_vram();
    EXPECT_EQ(v[200 * 1024 + 200], 0x801F) << "masked: kept";
    EXPECT_EQ(v[200 * 1024 + 201], bgr(0, 31, 0));
    EXPECT_EQ(v[300 * 1024 + 300], k_blending);
    EXPECT_EQ(v[300 * 1024 + 301], k_opaque);
}

// The opaque draw and the one-draw semi-transparent one both write bit 15
// to alpha without the stencil.
TEST_F(GlBatch, StencilIsRebuiltWhenTheMaskTestTurnsOn)
{
    start(1);
    upload_texels();
    for (int mode : {-1, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const float y = mode < 0 ? 400.0f : 404.0f;
        glb_set_mask_bits(0, 0);
        glb_set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
        add_tex_rect(400, y, 402, y + 1);
        flush_tex_batch();
        glb_set_semi_transparency(0, 0);
        EXPECT_EQ(s_stencil_valid, 0) << "bit 15 reached alpha without the stencil";
        EXPECT_EQ(stencil_at(stencil(), 400, static_cast<int>(y)), 0);
        glb_set_mask_bits(0, 1);
        EXPECT_EQ(s_stencil_valid, 1);
        const std::vector<u8> st = stencil();
        EXPECT_EQ(stencil_at(st, 400, static_cast<int>(y)), 1);
        EXPECT_EQ(stencil_at(st, 401, static_cast<int>(y)), 0);
    }
}

// Queued primitives are drawn with the mask flags they were submitted under.
TEST_F(GlBatch, MaskFlagChangesDrawBothBatchesFirst)
{
    start(1);
    upload_texels();
    const struct {
        int from_set, from_check, to_set, to_check;
        bool drawn;
    } cases[] = {
        {0, 0, 0, 1, true}, {0, 1, 0, 0, true}, {0, 0, 1, 0, true}, {1, 0, 0, 0, true}, {1, 1, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from_set << c.from_check << " -> " << c.to_set << c.to_check);
        glb_set_mask_bits(c.from_set, c.from_check);
        add_flat_rect(0, 500, 1, 501, 1, 1, 1);
        add_tex_rect(8, 500, 9, 501);
        glb_set_mask_bits(c.to_set, c.to_check);
        EXPECT_EQ(s_fb_n == 0, c.drawn);
        EXPECT_EQ(s_tb_n == 0, c.drawn);
        flush_flat_batch();
        flush_tex_batch();
    }
    // A rectangle queued before the test turns on covers a masked pixel as submitted.
    glb_set_mask_bits(0, 0);
    const u16 masked = 0x801F;
    gr_vram_transfer_in(210, 200, 1, 1, &masked);
    gl_renderer_flush_cpu_uploads();
    add_flat_rect(210, 200, 211, 201, 0, 31, 0);
    glb_set_mask_bits(0, 1);
    flush_flat_batch();
    gl_mark_drawn(210, 200, 210, 200);
    glb_set_mask_bits(0, 0);
    EXPECT_EQ(synced_vram()[200 * 1024 + 210], bgr(0, 31, 0));
}

} // namespace
