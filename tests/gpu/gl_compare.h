// The OpenGL renderer held to the software renderer: a fixture (or a scene of
// renderer calls) drawn by software with a trace of what each command drew,
// and a GL picture compared with it, exact or within the tolerances GL is
// allowed.
#pragma once

#include <string>
#include <vector>

#include "runtime/psx_runtime.h"

struct SwReference {
    int width = 1024, height = 512;
    std::vector<u16> vram; // the picture (VRAM, or a native-wide surface)
    std::vector<u8> edge;     // 1 within one pixel of where a command's drawing ends
    std::vector<u8> textured; // 1 where a textured triangle drew
    std::vector<u8> opcode;   // the GP0 command that last drew each pixel (0 none)
};

// A scene of renderer calls; after(opcode) follows each drawing call, with the
// GP0 command it stands for.
using GlScene = void (*)(void (*after)(u32 opcode));

// A fixture of tests/gpu/goldens, or a scene, drawn by the software renderer
// at scale 1 after gpu_init.
SwReference sw_reference(const char* fixture);
SwReference sw_reference(GlScene scene);
// The software renderer's picture at scale (1024 * scale wide) after the
// fixture or scene: 5-bit channels, bit 15 clear (the display output drops it).
std::vector<u16> sw_hires(const char* fixture, int scale);
std::vector<u16> sw_hires(GlScene scene, int scale);
// The GL hi-res target the same way.
std::vector<u16> gl_hires();
// The software renderer's native-wide surface for base after a scene at
// scale 1, traced like VRAM (5-bit channels, bit 15 clear).
SwReference sw_wide_reference(GlScene scene, int base);
// A dump of a native-wide surface as 5-bit channels; empty when there is none.
std::vector<u16> wide_dump(int base, int* width);

struct GlComparison {
    int exact = 0;     // pixels equal
    int edge = 0;      // different next to a coverage edge
    int one_step = 0;  // different by at most one 5-bit step a channel, elsewhere
    int neighbour = 0; // a textured triangle's pixel off by a step or holding a neighbouring pixel's texel
    int textured = 0;  // pixels textured triangles drew
    int wrong = 0;     // different in any other way
    std::string first_wrong;
};

// Sorts every pixel of got (a picture at scale, ref.width * scale wide)
// against want, with the edges and textured pixels of the 1x reference.
GlComparison compare_within_tolerance(const SwReference& ref, const std::vector<u16>& want,
                                      const std::vector<u16>& got, int scale = 1);
// "" when equal halfword for halfword, else how many differ and where the first does.
std::string first_difference(const std::vector<u16>& want, const std::vector<u16>& got);
