// Tests that open a window on Mesa's software GL (under X, or SDL's offscreen
// driver, which reaches Mesa through EGL): the X11 and Mesa libraries
// keep a few allocations until exit. SDL and Mesa load them at run time and
// unload some before the leak check runs; an allocation from an unloaded
// library comes from "(<unknown module>)", which no suppression can name.
// So the test loads them first and keeps them: SDL's own loads then find them
// mapped, and whatever frame the unwinder records names its library.
// Include this in one file of a test program only.
#pragma once

#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:libGLX.so\nleak:libGL.so\nleak:libGLdispatch.so\n"
           "leak:libglapi.so\nleak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libX11.so\n"
           "leak:libX11-xcb.so\nleak:libxcb\nleak:libxkbcommon.so\nleak:libdrm.so\nleak:libEGL_mesa.so\nleak:libEGL.so\n";
}

// Call before SDL's video starts: loads the window's libraries for good.
// A library missing here is simply not loaded (SDL will not find it either).
inline void pin_gl_driver()
{
    static const char* const libs[] = {
        // What SDL's X11 driver opens and closes again at quit.
        "libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1", "libXext.so.6", "libXcursor.so.1", "libXi.so.6",
        "libXfixes.so.3", "libXrandr.so.2", "libXss.so.1", "libxkbcommon.so.0", "libdbus-1.so.3",
        // The GL dispatch, Mesa's GLX and its software driver (with LLVM, through its own dependencies).
        "libGL.so.1", "libGLX.so.0", "libEGL.so.1", "libEGL_mesa.so.0", "libGLdispatch.so.0", "libGLX_mesa.so.0", "libglapi.so.0",
        "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"};
    for (const char* lib : libs)
        dlopen(lib, RTLD_NOW | RTLD_NODELETE);
}
