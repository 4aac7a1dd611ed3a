// Acceptance checks of an overlay module. A refused module is never given
// the services table, so none of its functions can have run; a module file
// stays on disk whatever the refusal, since a publication may still be
// writing it.

#include "overlay/overlay_accept.h"

#include <fcntl.h>
#include <unistd.h>

#include "overlay/overlay_msg.h"
#include "overlay/overlay_posix.h"
#include "overlay/overlay_services.h"

// Vets a loaded module in steps and initialises it only after they all pass. The symbol checks
// resolve exports and compare them with the manifest, stopping at the first mismatch with a log
// line. overlay_module_accept runs them first, then the caller's callback, then the read of the
// export table, and ends in overlay_module_init. Results travel through the syms and exports
// outputs.
int overlay_module_check(void* library, const char* path, const OverlayManifestRef& manifest, OverlayModuleSyms* out)
{
    // Filled locally and copied to *out after the last check, so a refusal leaves the caller's
    // struct untouched.
    OverlayModuleSyms s;
    s.abi = reinterpret_cast<PsxOverlayAbiFn>(psx_overlay_posix_library_symbol(library, "overlay_abi"));
    // A missing export counts as ABI 0 and goes through the same comparison as a wrong number.
    const u32 abi = s.abi ? s.abi() : 0;
    if (abi != PSX_OVERLAY_ABI) {
        overlay_loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
                           path, abi, PSX_OVERLAY_ABI);
        return 0;
    }
    s.pair_id = reinterpret_cast<PsxOverlayPairIdFn>(psx_overlay_posix_library_symbol(library, "overlay_pair_id"));
    // Presence must agree on both sides: a module with a pair id is refused when the manifest has
    // none, and the reverse.
    const bool pair_ok = s.pair_id ? manifest.has_pair && s.pair_id() == manifest.pair_id : !manifest.has_pair;
    if (!pair_ok) {
        overlay_loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                           path);
        return 0;
    }
    s.init = reinterpret_cast<PsxOverlayInitFn>(psx_overlay_posix_library_symbol(library, "overlay_init"));
    if (!s.init) {
        overlay_loader_log("no overlay_init in %s", path);
        return 0;
    }
    for (int i = 0; i < manifest.count; i++) {
        char name[16];
        // func_ plus eight digits and the terminator take 14 of the 16 bytes.
        overlay_func_export_name(manifest.funcs[i].entry, name);
        if (!psx_overlay_posix_library_symbol(library, name)) {
            overlay_loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return 0;
        }
    }
    s.flush = reinterpret_cast<PsxOverlayFlushFn>(psx_overlay_posix_library_symbol(library, "overlay_flush_cycles"));
    if (!s.flush) {
        overlay_loader_log("no ABI-v11 cycle flush export in %s", path);
        return 0;
    }
    *out = s;
    return 1;
}

int overlay_module_check_export_dir(int fd, const char* path, OverlayExports* out)
{
    int ok;
    if (fd >= 0) {
        ok = overlay_elf_exports_fd(fd, out);
    } else {
        // A descriptor opened here is closed here; one passed in stays open for its owner.
        const int own = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
        ok = overlay_elf_exports_fd(own, out);
        if (own >= 0)
            close(own);
    }
    if (!ok)
        overlay_loader_log("no export dir in %s", path);
    return ok;
}

void overlay_module_init(const OverlayModuleSyms& syms, int owner)
{
    // The table must be filled before init receives it.
    overlay_services_fill();
    syms.init(overlay_services());
    overlay_owner_set_flush(owner, syms.flush);
}

int overlay_module_accept(void* library, const char* path, int fd, const OverlayManifestRef& manifest, int owner,
                          int (*loader_checks)(void* ctx), void* ctx, OverlayModuleSyms* syms, OverlayExports* exports)
{
    if (!overlay_module_check(library, path, manifest, syms))
        return 0;
    // *syms is already filled at this point, so only the return value tells whether the module was
    // accepted.
    if (loader_checks && !loader_checks(ctx))
        return 0;
    if (!overlay_module_check_export_dir(fd, path, exports))
        return 0;
    overlay_module_init(*syms, owner);
    return 1;
}
