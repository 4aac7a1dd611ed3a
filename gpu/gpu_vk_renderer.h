// The Vulkan renderer's entry points: this build has no Vulkan renderer, so
// each is an inert stub and selecting it falls back to software.
#pragma once

#include <stddef.h>

#include "gpu/gpu_render.h"

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

const GrBackend* vk_backend_get(void); // null: no Vulkan table
int vk_renderer_init_context(struct SDL_Window* window);
int vk_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
int vk_renderer_present_wide(int x, int y, int h, int smooth);
void vk_renderer_shutdown(void);
void vk_renderer_present_cpu(const u32* argb, int w, int h, int smooth, int force_4_3);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int mode);
// Writes "{}" when size > 2 and returns its length, else 0.
int vk_perf_json(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
