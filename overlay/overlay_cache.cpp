// Cache layout, module names, side files, markers and cache paths.

#include "overlay/overlay_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hex.h"
#include "common/plain_name.h"
#include "overlay/overlay_msg.h"
#include "runtime/psx_overlay_abi.h"
#include "overlay/overlay_posix.h"

// Builds the names of cache directories, module side files and marker files, and answers questions
// about cache paths. The functions that build a path or tag fill the caller's buffer and return 1
// when the whole text fitted, so a cut-off path can be told from a good one. The configuration tag
// links them: the module directory ends in it, and the mismatch hint searches for a different one
// beside it. Comparison works on bytes without asking the file system, so both paths must already
// be canonical. No state is kept between calls.
static const char kResidentMarker[] = "quorvalin bios resident shard v1";

const char* overlay_loader_arch_abi(void) { return "linux-x64"; }

// 1 when snprintf's result n fitted a buffer of size.
static int format_fits(std::size_t size, int n) { return n >= 0 && (std::size_t)n < size; }

int overlay_cache_tag(u32 config_hash, char* out, std::size_t size)
{
    // snprintf returns the length without the terminator, so a 27-character tag needs 28 bytes;
    // with size 27 the result equals size and counts as not fitting.
    return format_fits(size,
                       std::snprintf(out, size, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH,
                                     config_hash, OVERLAY_FLAVOUR));
}

int overlay_cache_module_dir(const char* root, const char* game_id, const char* compiler, u32 config_hash,
                             char* out, std::size_t size)
{
    char tag[64];
    overlay_cache_tag(config_hash, tag, sizeof tag);
    return format_fits(size,
                       std::snprintf(out, size, "%s/%s/%s/%s/%s", root, game_id, compiler, overlay_loader_arch_abi(), tag));
}

int overlay_cache_shard_dir(const char* root, const char* game_id, char* out, std::size_t size)
{
    return format_fits(size, std::snprintf(out, size, "%s/%s/datashards", root, game_id));
}

// Writes value once all eight digits have passed, so a failure leaves it as it was.
static bool hex8(const char* p, u32* value)
{
    u32 v = 0;
    for (int i = 0; i < 8; i++) {
        const int d = hex_digit_value(p[i]);
        if (d < 0)
            return false;
        // Earlier digits move up four bits each time, so "80010000" becomes 0x80010000 and eight
        // digits exactly fill the 32 bits.
        v = (v << 4) | (u32)d;
    }
    *value = v;
    return true;
}

int psx_overlay_cache_name_parse(const char* name, u32* base, u32* hash)
{
    if (!name)
        return 0;
    const std::size_t len = std::strlen(name);
    // 8 + 1 + 8 + 3 characters make 20, and another "_HASH8" makes 29. The length is tested first
    // so that the fixed offsets used here and below stay inside the string.
    if ((len != 20 && len != 29) || name[8] != '_' || std::strcmp(name + len - 3, ".so") != 0)
        return 0;
    u32 b, h, second;
    if (!hex8(name, &b) || !hex8(name + 9, &h))
        return 0;
    // The second hash is parsed just to reject bad digits.
    if (len == 29 && (name[17] != '_' || !hex8(name + 18, &second)))
        return 0;
    if (base)
        *base = b;
    if (hash)
        *hash = h;
    return 1;
}

int overlay_cache_side_path(const char* module_path, const char* suffix, char* out, std::size_t size)
{
    const std::size_t len = module_path ? std::strlen(module_path) : 0;
    // A null path counts as length 0 and is refused here, and the length test keeps the suffix
    // comparison from starting before the string.
    if (len < 3 || std::strcmp(module_path + len - 3, ".so") != 0)
        return 0;
    return format_fits(size, std::snprintf(out, size, "%.*s%s", (int)(len - 3), module_path, suffix));
}

int cache_path_is_bios_resident(const char* module_path)
{
    char path[1024];
    if (!overlay_cache_side_path(module_path, ".resident", path, sizeof path))
        return 0;
    FILE* f = regular_file_open_read(path); // a FIFO there would block the scan for good
    if (!f)
        return 0;
    char head[255];
    // The bytes read carry no terminator, so the search goes by length. The marker may lie
    // anywhere among them, and an empty file does not match.
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return memmem(head, n, kResidentMarker, sizeof kResidentMarker - 1) != nullptr;
}

int overlay_abi_marker_path(const char* dir, char* out, std::size_t size)
{
    return format_fits(size, std::snprintf(out, size, "%s/.abi_%08x.ok", dir, PSX_OVERLAY_ABI));
}

int overlay_abi_marker_present(const char* dir)
{
    char path[1024];
    struct stat st;
    return overlay_abi_marker_path(dir, path, sizeof path) && stat(path, &st) == 0;
}

int overlay_abi_marker_write(const char* dir)
{
    char path[1024];
    if (!overlay_abi_marker_path(dir, path, sizeof path))
        return 0;
    // The file's existence is the whole message, so nothing is written to it. O_NOFOLLOW makes the
    // open fail when the last component is a symbolic link, instead of emptying its target.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

static int copy_path(const char* resolved, char* out, std::size_t size)
{
    const std::size_t len = std::strlen(resolved);
    // The extra byte is the terminator; testing before the copy leaves out untouched on failure.
    if (len == 0 || len + 1 > size)
        return 0;
    std::memcpy(out, resolved, len + 1);
    return 1;
}

int overlay_path_canonicalize(const char* path, char* out, std::size_t size)
{
    char resolved[PATH_MAX];
    if (!path || !out || !realpath(path, resolved))
        return 0;
    return copy_path(resolved, out, size);
}

int overlay_path_canonicalize_handle(int fd, char* out, std::size_t size)
{
    if (fd < 0 || !out)
        return 0;
    char link[64], resolved[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t n = readlink(link, resolved, sizeof resolved - 1);
    if (n <= 0 || resolved[0] != '/')
        return 0; // a pipe, socket or unlinked file has no path
    resolved[n] = 0;
    return copy_path(resolved, out, size);
}

int cache_path_equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

int path_component_eq(const char* path, const char* name)
{
    if (!path || !name || !*name)
        return 0;
    const std::size_t want = std::strlen(name);
    for (const char* p = path; *p;) {
        const char* end = std::strchr(p, '/');
        const std::size_t len = end ? (std::size_t)(end - p) : std::strlen(p);
        // Doubled slashes give pieces of length 0, which cannot match because an empty name was
        // refused above.
        if (len == want && std::memcmp(p, name, len) == 0)
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

int cache_path_has_root(const char* path, const char* root)
{
    if (!path || !root)
        return 0;
    std::size_t len = std::strlen(root);
    while (len > 0 && root[len - 1] == '/')
        len--;
    // An equal prefix proves path has at least len characters, so path[len] can be read. Root
    // "/c/" shrinks to "/c"; "/c/x" passes, while "/cache/x" fails on the 'a' after the prefix.
    return std::strncmp(path, root, len) == 0 && path[len] == '/';
}

int warn_on_cgtag_mismatch(const char* root, const char* game_id, const char* compiler, u32 config_hash)
{
    char dir[1024], tag[64], found[256];
    if (std::snprintf(dir, sizeof dir, "%s/%s/%s/%s", root, game_id, compiler, overlay_loader_arch_abi()) >=
        (int)sizeof dir)
        return 0;
    overlay_cache_tag(config_hash, tag, sizeof tag);
    // With no other tag found there is nothing to hint at, and the log is left alone.
    if (!psx_overlay_posix_find_other_cache_tag(dir, tag, found, sizeof found))
        return 0;
    overlay_loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                       "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                       "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                       "to match THIS build's framework.",
                       compiler, tag, compiler, found);
    return 1;
}
