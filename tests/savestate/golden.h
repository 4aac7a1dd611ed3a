// Images compared with PNG goldens committed beside the tests. A mismatch
// names the first differing pixel and writes the image as <name>.actual.png
// into the working folder; QV_UPDATE_GOLDENS=1 writes the golden instead.
#pragma once

#include <string>

#include "runtime/psx_runtime.h"

// argb: w x h pixels 0xAARRGGBB. With alpha set the golden keeps the alpha
// channel, otherwise only the colour is compared.
void expect_matches_golden(const u32* argb, int w, int h, const std::string& name, bool alpha);
