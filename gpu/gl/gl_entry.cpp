// The later OpenGL entry points, looked up through SDL (or a test's lookup).

#include "gpu/gl/gl_entry.h"

#include <SDL.h>

#define QV_GL_DEFINE(type, name) type p_##name;
QV_GL_REQUIRED(QV_GL_DEFINE)
QV_GL_OPTIONAL(QV_GL_DEFINE)
#undef QV_GL_DEFINE

static void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

static GlProcLookup s_lookup = sdl_lookup;
static int s_queries_found;

void gl_set_proc_lookup(GlProcLookup lookup) { s_lookup = lookup ? lookup : sdl_lookup; }

int gl_load_entry_points(void)
{
    int missing = 0;
#define QV_GL_LOAD(type, name)                                                                                   \
    p_##name = reinterpret_cast<type>(s_lookup(#name));                                                          \
    missing += p_##name == nullptr;
    QV_GL_REQUIRED(QV_GL_LOAD)
    const int required_missing = missing;
    missing = 0;
    QV_GL_OPTIONAL(QV_GL_LOAD)
#undef QV_GL_LOAD
    // Without glQueryCounter only the timestamp pairs stay off.
    s_queries_found = missing - (p_glQueryCounter == nullptr) == 0;
    return required_missing == 0;
}

int gl_timer_queries_found(void) { return s_queries_found; }
