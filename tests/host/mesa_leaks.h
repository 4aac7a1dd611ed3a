// Tests that open a window on Mesa's software GL (under X or SDL's offscreen
// driver, which reaches Mesa through EGL): the X11 and Mesa libraries
// keep a few allocations until exit, and SDL unloads the driver before the
// leak check runs, so its allocations would come from an unknown module.
// Include this in one file of a test program only.
#pragma once

#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
           "leak:libX11.so\nleak:libEGL_mesa.so\n";
}

// Keeps the GL driver mapped after SDL unloads it, so its allocations stay attributable.
inline void pin_gl_driver()
{
    for (const char* lib : {"libGLX_mesa.so.0", "libEGL_mesa.so.0", "swrast_dri.so",
                            "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
