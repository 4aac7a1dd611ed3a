// Module files are mapped by descriptor, so what was checked is what runs.
// The system loader knows a module by every name it was opened under and
// answers a later open of any of those names with that module, without
// looking at the file; and it adds the new name to a module it finds mapped
// already from the same file. "/proc/self/fd/N" names one file only while N
// stays open, so each file (by device and inode) is opened through the
// system loader once, under its own descriptor's name, and that descriptor
// stays open while the module is mapped; a second mapping of the same file
// takes a reference instead.

#include "overlay/overlay_module_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/overlay_cache.h"
#include "overlay/overlay_msg.h"
#include "overlay/overlay_posix.h"

namespace {

// The reason first: a long path may not fit the last-message buffer.
void refuse(const char* path, const char* why) { overlay_loader_log("unsafe overlay module, %s: %s", why, path); }

// A folder by its place below the cache root.
std::string folder_name(const std::string& rel) { return rel.empty() ? "cache root" : "folder " + rel; }

// Owned by the running user or root and writable by nobody else.
bool trusted(const struct stat& st, const std::string& what, const char* path)
{
    char why[320];
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        std::snprintf(why, sizeof why, "%s owned by uid %u", what.c_str(), (unsigned)st.st_uid);
        refuse(path, why);
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        std::snprintf(why, sizeof why, "%s writable by group or others", what.c_str());
        refuse(path, why);
        return false;
    }
    return true;
}

void proc_fd_name(int fd, char out[32]) { std::snprintf(out, 32, "/proc/self/fd/%d", fd); }

struct Mapping {
    dev_t dev;
    ino_t ino;
    void* handle;
    int fd; // the descriptor whose name the system loader knows the module by
    int refs;
};
std::mutex s_map_lock;
std::vector<Mapping> s_maps;

// 1 when the system loader still knows a module by the name of fd.
bool fd_still_named(int fd)
{
    char name[32];
    proc_fd_name(fd, name);
    void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

} // namespace

int overlay_module_file_open(const char* root, const char* path, int* fd)
{
    *fd = -1;
    if (!root || !path || !cache_path_has_root(path, root)) {
        overlay_loader_log("overlay module outside the cache %s, not mapped: %s", root ? root : "(none)",
                           path ? path : "");
        return 0;
    }
    int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dir < 0 || fstat(dir, &st) != 0) {
        refuse(path, (std::string("cannot open the cache root: ") + std::strerror(errno)).c_str());
        if (dir >= 0)
            close(dir);
        return 0;
    }
    if (!trusted(st, folder_name(""), path)) {
        close(dir);
        return 0;
    }
    std::size_t root_len = std::strlen(root);
    while (root_len > 0 && root[root_len - 1] == '/')
        root_len--;
    std::string rest = path + root_len + 1, walked;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const bool last = slash == std::string::npos;
        const std::string part = rest.substr(0, slash);
        if (!last && part.empty()) { // "a//b"
            rest.erase(0, 1);
            continue;
        }
        if (part.empty() || part == "." || part == "..") {
            refuse(path, "a path with an empty, \".\" or \"..\" part");
            close(dir);
            return 0;
        }
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
        const int next = openat(dir, part.c_str(), flags);
        const int err = errno;
        close(dir);
        const std::string what = last ? "file" : folder_name(walked.empty() ? part : walked + "/" + part);
        if (next < 0) {
            if (err == ELOOP || (err == ENOTDIR && !last))
                refuse(path, (last ? std::string("a symbolic link") : what + " is a symbolic link or no folder").c_str());
            else
                refuse(path, ("cannot open " + what + ": " + std::strerror(err)).c_str());
            return 0;
        }
        if (fstat(next, &st) != 0 || (last && !S_ISREG(st.st_mode))) {
            refuse(path, "not a regular file");
            close(next);
            return 0;
        }
        if (!trusted(st, what, path)) {
            close(next);
            return 0;
        }
        if (last) {
            // Reads from here on block as usual; the file was no FIFO.
            fcntl(next, F_SETFL, fcntl(next, F_GETFL) & ~O_NONBLOCK);
            *fd = next;
            return 1;
        }
        walked += walked.empty() ? part : "/" + part;
        dir = next;
        rest.erase(0, slash + 1);
    }
}

int overlay_module_file_check_exports(int fd, const char* path, const OverlayManifestRef* manifest)
{
    OverlayExports exports;
    if (!overlay_module_check_export_dir(fd, path, &exports))
        return 0;
    if (!exports.has("overlay_abi")) {
        overlay_loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
                           path, 0u, PSX_OVERLAY_ABI);
        return 0;
    }
    if (!exports.has("overlay_init")) {
        overlay_loader_log("no overlay_init in %s", path);
        return 0;
    }
    for (int i = 0; manifest && i < manifest->count; i++) {
        char name[16];
        overlay_func_export_name(manifest->funcs[i].entry, name);
        if (!exports.has(name)) {
            overlay_loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return 0;
        }
    }
    if (!exports.has("overlay_flush_cycles")) {
        overlay_loader_log("no ABI-v11 cycle flush export in %s", path);
        return 0;
    }
    return 1;
}

int overlay_module_file_map(int fd, const char* path, OverlayModuleFile* out)
{
    *out = OverlayModuleFile{};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        overlay_loader_log("LoadLibrary(%s) failed: %s", path, std::strerror(errno));
        close(fd);
        return 0;
    }
    std::lock_guard<std::mutex> hold(s_map_lock);
    for (Mapping& m : s_maps) {
        if (m.dev == st.st_dev && m.ino == st.st_ino) {
            m.refs++;
            close(fd);
            *out = OverlayModuleFile{m.handle, m.fd};
            return 1;
        }
    }
    char name[32], error[256];
    proc_fd_name(fd, name);
    void* handle = psx_overlay_posix_library_open(name, error, sizeof error);
    if (!handle) {
        overlay_loader_log("LoadLibrary(%s) failed: %s", path, error);
        close(fd);
        return 0;
    }
    s_maps.push_back({st.st_dev, st.st_ino, handle, fd, 1});
    *out = OverlayModuleFile{handle, fd};
    return 1;
}

int overlay_module_file_load(const char* root, const char* path, const OverlayManifestRef* manifest,
                             OverlayModuleFile* out)
{
    *out = OverlayModuleFile{};
    int fd;
    if (!overlay_module_file_open(root, path, &fd))
        return 0;
    if (!overlay_module_file_check_exports(fd, path, manifest)) {
        close(fd);
        return 0;
    }
    return overlay_module_file_map(fd, path, out);
}

void overlay_module_file_release(OverlayModuleFile* module)
{
    if (!module || !module->handle)
        return;
    std::lock_guard<std::mutex> hold(s_map_lock);
    for (std::size_t i = 0; i < s_maps.size(); i++) {
        Mapping& m = s_maps[i];
        if (m.handle != module->handle || --m.refs > 0)
            continue;
        psx_overlay_posix_library_close(m.handle);
        // Held elsewhere too, the module keeps the name: so does the descriptor.
        if (!fd_still_named(m.fd))
            close(m.fd);
        s_maps.erase(s_maps.begin() + (std::ptrdiff_t)i);
        break;
    }
    *module = OverlayModuleFile{};
}
