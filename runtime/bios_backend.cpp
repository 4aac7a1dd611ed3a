// BIOS backends. Not built yet: only the active image copies exist, empty.

#include "runtime/bios_backend.h"

extern "C" {
PsxBiosImage psx_bios_image;
const PsxBiosKernelBody* psx_bios_kernel_bodies;
u32 psx_bios_kernel_body_count;
}
