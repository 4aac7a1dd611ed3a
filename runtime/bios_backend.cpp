// The registry of generated BIOS backends and the active one.

#include "runtime/bios_backend.h"

#include <cstring>

#include "runtime/bios_hle.h"

extern "C" {
const PsxBiosBackend* psx_bios_active;
PsxBiosImage psx_bios_image;
const PsxBiosKernelBody* psx_bios_kernel_bodies;
u32 psx_bios_kernel_body_count;
}

const PsxBiosBackend* psx_bios_find(const char* name)
{
    if (!name)
        return nullptr;
    for (u32 i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage* image = psx_bios_registry[i]->image;
        if (image && image->name && std::strcmp(image->name, name) == 0)
            return psx_bios_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void)
{
    for (u32 i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i]->image && psx_bios_registry[i]->image->shipped)
            return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable(void)
{
    for (u32 i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i]->image && !psx_bios_registry[i]->image->shipped)
            return 1;
    return 0;
}

const PsxBiosBackend* psx_bios_match_rom(u32 size, u32 crc32)
{
    for (u32 i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage* image = psx_bios_registry[i]->image;
        if (image && image->rom_size == size && image->rom_crc32 == crc32)
            return psx_bios_registry[i];
    }
    return nullptr;
}

int psx_bios_activate(const PsxBiosBackend* backend)
{
    if (!backend || !backend->image)
        return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}
