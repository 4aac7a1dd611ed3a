// The overlay cache on disk: where modules live, which file names count as
// modules, their side files and marker files, and how cache paths are made
// canonical and compared.
//
// Modules live in <root>/<game>/gcc/linux-x64/<tag> and the same under tcc,
// where <tag> is cg10_ea3d3259_gc<config hash>_f0: the code-generation
// version and hash of this build, the game configuration's overlay hash and
// the flavour. A module built for other values lands in another directory and
// is never seen. Paths are compared byte for byte with '/' as the only
// separator; canonical means resolved by the file system (realpath).
#pragma once

#include <cstddef>

#include "runtime/psx_runtime.h"

constexpr int OVERLAY_CODEGEN_VERSION = 10;
constexpr u32 OVERLAY_CODEGEN_HASH = 0xEA3D3259u;
constexpr u32 OVERLAY_FLAVOUR = 0;

// The architecture word of the cache directories: "linux-x64".
const char* overlay_loader_arch_abi(void);

// "cg10_ea3d3259_gc%08x_f0" for the configuration hash; 1 when it fits.
int overlay_cache_tag(u32 config_hash, char* out, std::size_t size);
// The module directory of a compiler ("gcc" or "tcc"); 1 when it fits.
int overlay_cache_module_dir(const char* root, const char* game_id, const char* compiler, u32 config_hash,
                             char* out, std::size_t size);
// The call memoisation shard directory, <root>/<game>/datashards; 1 when it fits.
int overlay_cache_shard_dir(const char* root, const char* game_id, char* out, std::size_t size);

// 1 when name is a module file name: BASE8_HASH8.so (20 characters) or
// BASE8_HASH8_HASH8.so (29), hex digits of either case, ".so" exactly. Writes
// the region base and the first hash only then; the second hash is ignored.
int psx_overlay_cache_name_parse(const char* name, u32* base, u32* hash);

// The side file of a module: its path with the final ".so" replaced by
// suffix (".ranges", ".resident"); 0 when the path does not end in ".so" or
// the result does not fit.
int overlay_cache_side_path(const char* module_path, const char* suffix, char* out, std::size_t size);
// 1 when the module's ".resident" file holds the BIOS-resident marker in its first 255 bytes.
int cache_path_is_bios_resident(const char* module_path);

// The ABI marker of a module directory, "<dir>/.abi_00000016.ok": written
// after every module there answered this runtime's ABI; while it exists the
// directory is not probed again.
int overlay_abi_marker_path(const char* dir, char* out, std::size_t size);
int overlay_abi_marker_present(const char* dir);
// Creates the empty marker (replacing one); 1 on success.
int overlay_abi_marker_write(const char* dir);

// The canonical path of an existing file or directory, or of an open
// descriptor; 1 when it fits out with its terminator.
int overlay_path_canonicalize(const char* path, char* out, std::size_t size);
int overlay_path_canonicalize_handle(int fd, char* out, std::size_t size);
// 1 when the two paths are the same bytes.
int cache_path_equal(const char* a, const char* b);
// 1 when a '/'-separated component of path is name.
int path_component_eq(const char* path, const char* name);
// 1 when path lies below root: root (without trailing '/') is a prefix and a
// '/' follows it; an empty root takes any path that begins with '/'.
int cache_path_has_root(const char* path, const char* root);

// The configuration-hash mismatch hint, for a scan that found no module:
// when the compiler's directory holds modules under another tag, says so in
// the loader's last message. 1 when it did.
int warn_on_cgtag_mismatch(const char* root, const char* game_id, const char* compiler, u32 config_hash);
