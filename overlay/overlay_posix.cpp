// Directory listings and the system loader for overlay modules. Listings are
// sorted by name: the order of modules found decides between equals, and the
// file system lists in no order of its own.

#include "overlay/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "overlay/overlay_cache.h"

// Reads folders into sorted name lists, picks out module files, and wraps the system loader's
// open, lookup and close. The tag search scans each candidate folder through the same listing
// code, and the entry lookup turns a guest address into an export name before asking the loader.
// Handles belong to the caller, who closes them here.
static std::vector<std::string> list_names(const char* dir)
{
    std::vector<std::string> names;
    DIR* d = dir ? opendir(dir) : nullptr;
    if (!d)
        return names;
    while (const dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int psx_overlay_posix_scan_cache_dir(const char* dir, std::vector<OverlayCacheFile>* out)
{
    out->clear();
    for (const std::string& name : list_names(dir)) {
        OverlayCacheFile f;
        if (psx_overlay_cache_name_parse(name.c_str(), &f.base, &f.hash)) {
            f.name = name;
            out->push_back(std::move(f));
        }
    }
    return (int)out->size();
}

int psx_overlay_posix_find_other_cache_tag(const char* compiler_dir, const char* own_tag, char* out,
                                           std::size_t size)
{
    int found = 0;
    for (const std::string& name : list_names(compiler_dir)) {
        // A name that would not fit with its terminator is skipped, not cut short.
        if (name.compare(0, 2, "cg") != 0 || name == own_tag || name.size() + 1 > size)
            continue;
        const std::string sub = std::string(compiler_dir) + "/" + name;
        std::vector<OverlayCacheFile> modules;
        // A plain file named "cg..." cannot be listed, so it counts as empty here.
        if (psx_overlay_posix_scan_cache_dir(sub.c_str(), &modules) == 0)
            continue;
        // The loop goes on, so a later match overwrites this one; without a match out stays
        // untouched.
        std::memcpy(out, name.c_str(), name.size() + 1);
        found = 1;
    }
    return found;
}

void* psx_overlay_posix_library_open(const char* path, char* error, std::size_t error_size)
{
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here instead of at a first call; RTLD_LOCAL keeps
    // equal func_ names of different modules apart.
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib && error && error_size) {
        // Reading the error also clears it, so it is fetched once and kept.
        const char* why = dlerror();
        std::snprintf(error, error_size, "%s", why ? why : "unknown error");
    }
    return lib;
}

void* psx_overlay_posix_library_symbol(void* library, const char* name)
{
    return library && name ? dlsym(library, name) : nullptr;
}

void overlay_func_export_name(u32 guest_entry, char out[16])
{
    // Segment bits are replaced: 0x00010000, 0x80010000 and 0xA0010000 all give func_80010000.
    std::snprintf(out, 16, "func_%08X", (guest_entry & 0x1FFFFFFFu) | 0x80000000u);
}

PsxOverlayFuncFn psx_overlay_posix_library_entry(void* library, u32 guest_entry)
{
    char name[16];
    overlay_func_export_name(guest_entry, name);
    return reinterpret_cast<PsxOverlayFuncFn>(psx_overlay_posix_library_symbol(library, name));
}

void psx_overlay_posix_library_close(void* library)
{
    if (library)
        dlclose(library);
}
