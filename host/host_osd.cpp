// The host OSD. Notices and the status line are only remembered (the debug
// server and tests read them); the overlay images come from the savestate
// subsystem and are drawn through one streaming texture each, re-created
// only when an image changes size.

#include "host/host_osd.h"

#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "savestate/savestate_hooks.h"

static char s_last_text[96];
static int s_last_ms;
static char s_status[96];

// A texture and the image size it was made for.
struct OsdTexture {
    SDL_Texture* tex;
    int w, h;
};
static OsdTexture s_sdl_rw; // the rewind panel
static OsdTexture s_sdl_ssm; // the save-state menu

void host_osd_push(const char* text, int ms)
{
    std::snprintf(s_last_text, sizeof s_last_text, "%s", text ? text : "");
    s_last_ms = ms;
}

void host_osd_set_status(const char* text) { std::snprintf(s_status, sizeof s_status, "%s", text ? text : ""); }
void host_osd_show_volume(void) {}
void host_osd_present_done(void) {}

static int no_image(void** pixels, int* w, int* h)
{
    if (pixels)
        *pixels = nullptr;
    if (w)
        *w = 0;
    if (h)
        *h = 0;
    return 0;
}
int host_osd_image(void** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int host_osd_volume_image(void** pixels, int* w, int* h) { return no_image(pixels, w, h); }

int host_osd_needs_present(void) { return psx_rewind_needs_present() || psx_savestate_menu_needs_present(); }

// Uploads a w x h ARGB image and draws it at (0, y), dw x dh (below 1: the image's own).
static void sdl_blit_argb(SDL_Renderer* r, OsdTexture& cache, const u32* pixels, int w, int h, float y, float dw,
                          float dh)
{
    if (!cache.tex || cache.w != w || cache.h != h) {
        if (cache.tex)
            SDL_DestroyTexture(cache.tex);
        cache.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        cache.w = cache.tex ? w : 0;
        cache.h = cache.tex ? h : 0;
        if (!cache.tex)
            return;
        SDL_SetTextureBlendMode(cache.tex, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(cache.tex, nullptr, &dst, &pitch) != 0)
        return;
    for (int row = 0; row < h; row++)
        std::memcpy(static_cast<u8*>(dst) + (size_t)row * pitch, pixels + (size_t)row * w, (size_t)w * 4);
    SDL_UnlockTexture(cache.tex);
    const SDL_FRect to{0.0f, y, dw >= 1 ? dw : (float)w, dh >= 1 ? dh : (float)h};
    SDL_RenderCopyF(r, cache.tex, nullptr, &to);
}

// An overlay image and the output rectangle (0, y, dw, dh) it is stretched over.
struct OsdPlacement {
    const u32* px;
    int w, h;
    float y, dw, dh;
    OsdTexture* cache;
};

// What an out_w x out_h output shows, bottom layer first: the rewind panel
// (keeping its share of a 480-line picture, sliding up from the bottom edge)
// and the save-state menu over the whole output.
static int osd_placements(int out_w, int out_h, OsdPlacement out[2])
{
    int n = 0;
    void* px = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_overlay_image(&px, &w, &h) && px && w > 0 && h > 0) {
        const long long scaled = (long long)h * out_h;
        const int panel_h = scaled < 3840 ? h : (int)(scaled / 480);
        const int shown = (int)(panel_h * psx_rewind_slide() + 0.5f);
        out[n++] = {static_cast<const u32*>(px), w, h, (float)(out_h - shown), (float)out_w, (float)panel_h, &s_sdl_rw};
    }
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && px && w > 0 && h > 0)
        out[n++] = {static_cast<const u32*>(px), w, h, 0.0f, (float)out_w, (float)out_h, &s_sdl_ssm};
    return n;
}

void host_osd_draw_sdl(SDL_Renderer* renderer)
{
    if (!renderer)
        return;
    int out_w = 0, out_h = 0;
    SDL_RenderGetLogicalSize(renderer, &out_w, &out_h);
    if (out_w < 1 || out_h < 1) {
        if (SDL_GetRendererOutputSize(renderer, &out_w, &out_h) != 0)
            out_w = out_h = 0;
        out_w = out_w < 1 ? 640 : out_w;
        out_h = out_h < 1 ? 480 : out_h;
    }
    OsdPlacement layers[2];
    const int n = osd_placements(out_w, out_h, layers);
    for (int i = 0; i < n; i++) {
        const OsdPlacement& l = layers[i];
        sdl_blit_argb(renderer, *l.cache, l.px, l.w, l.h, l.y, l.dw, l.dh);
    }
}

// src over dst by src's alpha, as SDL's blend mode mixes them; opaque result.
static u32 blend_over(u32 dst, u32 src)
{
    const u32 a = src >> 24;
    if (a == 0xFF)
        return src;
    u32 out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const u32 s = src >> shift & 0xFF, d = dst >> shift & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

void host_osd_compose(u32* picture, int w, int h)
{
    if (!picture || w < 1 || h < 1)
        return;
    OsdPlacement layers[2];
    const int n = osd_placements(w, h, layers);
    for (int i = 0; i < n; i++) {
        const OsdPlacement& l = layers[i];
        const int top = (int)l.y, dw = (int)l.dw, dh = (int)l.dh;
        for (int row = 0; row < dh; row++) {
            const int y = top + row;
            if (y < 0 || y >= h)
                continue;
            const u32* src = l.px + (size_t)(row * l.h / dh) * (size_t)l.w;
            u32* dst = picture + (size_t)y * (size_t)w;
            for (int x = 0; x < dw && x < w; x++)
                if (const u32 p = src[x * l.w / dw]; p >> 24)
                    dst[x] = blend_over(dst[x], p);
        }
    }
}

void host_osd_release_textures(void)
{
    OsdTexture* const caches[] = {&s_sdl_rw, &s_sdl_ssm};
    for (OsdTexture* c : caches) {
        if (c->tex)
            SDL_DestroyTexture(c->tex);
        *c = OsdTexture{};
    }
}

const char* host_osd_last_text(void) { return s_last_text; }
int host_osd_last_ms(void) { return s_last_ms; }
const char* host_osd_status(void) { return s_status; }
