// No Vulkan renderer in this build: the stubs answer as an unavailable one.

#include "gpu/gpu_vk_renderer.h"

#include <cstring>

// Each entry point answers null, zero or nothing, so callers find no backend; only vk_perf_json
// writes anything, an empty JSON object.
const GrBackend* vk_backend_get(void) { return nullptr; }
int vk_renderer_init_context(SDL_Window*) { return 0; }
int vk_renderer_present_vram(int, int, int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_shutdown(void) {}
void vk_renderer_present_cpu(const u32*, int, int, int, int) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}

int vk_perf_json(char* buffer, size_t size)
{
    if (!buffer || size <= 2)
        return 0;
    // Three bytes: both braces and the terminating zero, which the returned length leaves out.
    std::memcpy(buffer, "{}", 3);
    return 2;
}
