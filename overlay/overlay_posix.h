// What stands in for the Windows calls of the overlay loader: listing a cache
// directory, finding another cache tag, and the system loader (dlopen with
// RTLD_NOW | RTLD_LOCAL, dlsym, dlclose).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/psx_overlay_abi.h"

struct OverlayCacheFile {
    std::string name; // file name inside the directory
    u32 base = 0;     // region base from the name
    u32 hash = 0;     // first name hash
};

// The module files of a directory (names that psx_overlay_cache_name_parse
// accepts), sorted by name; nothing when it cannot be listed. Returns the count.
int psx_overlay_posix_scan_cache_dir(const char* dir, std::vector<OverlayCacheFile>* out);
// The last entry of a compiler directory (sorted by name) that begins with
// "cg", is not own_tag and holds at least one module file; 1 with its name in
// out. The hint names each such folder in turn, so the last one is what stays.
int psx_overlay_posix_find_other_cache_tag(const char* compiler_dir, const char* own_tag, char* out,
                                           std::size_t size);

// Maps a module; null on failure with the loader's reason in error (when given).
void* psx_overlay_posix_library_open(const char* path, char* error, std::size_t error_size);
void* psx_overlay_posix_library_symbol(void* library, const char* name);
// The module function of a guest function: export "func_%08X" of its KSEG0 address.
PsxOverlayFuncFn psx_overlay_posix_library_entry(void* library, u32 guest_entry);
void psx_overlay_posix_library_close(void* library);

// "func_%08X" of the KSEG0 form of a guest address (out holds 14 characters and the terminator).
void overlay_func_export_name(u32 guest_entry, char out[16]);
