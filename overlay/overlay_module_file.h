// Opening an overlay module file before anything of it runs. The system
// loader runs a file's constructors as it maps it, so a file is checked on
// one open descriptor first and then that same file is mapped through
// "/proc/self/fd/N": opened without following a link, a regular file owned by
// the running user (or root) and not writable by group or others, in folders
// of the same kind from the cache root down, and exporting what acceptance
// will ask for. Every refusal leaves its line in the loader's last message.
// Safe on any thread.
#pragma once

#include "overlay/overlay_accept.h"

// A mapped module: one reference to the mapping of its file.
struct OverlayModuleFile {
    void* handle = nullptr;
    int fd = -1; // the file, open while it is mapped (for reading, not to close)
};

// Opens path, which must lie below root (lexically, with no "." or ".."
// component), walking from root one folder at a time. 1 with the descriptor.
int overlay_module_file_open(const char* root, const char* path, int* fd);
// The exports of the open file must hold overlay_abi, overlay_init, the
// "func_XXXXXXXX" export of every manifest function (manifest may be null)
// and overlay_flush_cycles, checked in that order with acceptance's texts.
int overlay_module_file_check_exports(int fd, const char* path, const OverlayManifestRef* manifest);
// Maps the open file, or takes a reference to its mapping when the same file
// is mapped already; on failure "LoadLibrary(<path>) failed: <dlerror>".
// Takes fd over either way.
int overlay_module_file_map(int fd, const char* path, OverlayModuleFile* out);
// The three above in order.
int overlay_module_file_load(const char* root, const char* path, const OverlayManifestRef* manifest,
                             OverlayModuleFile* out);
// Drops the reference; the last one unmaps the module and closes its file.
void overlay_module_file_release(OverlayModuleFile* module);
