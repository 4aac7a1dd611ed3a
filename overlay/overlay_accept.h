// The acceptance checks an overlay module must pass before it receives the
// services table, in the loader's order:
//   1 overlay_abi answers this runtime's ABI, 2 the pair identity matches the
//   manifest's "P" line (or both have none), 3 overlay_init exists, 4 every
//   manifest function has its func_XXXXXXXX export, 5 overlay_flush_cycles
//   exists; 6 the loader's own checks; 7 the file has a dynamic symbol table.
// Only then does overlay_init run. Each refusal leaves its line in the
// loader's last message; releasing the module is the caller's.
#pragma once

#include "overlay/overlay_elf.h"
#include "overlay/overlay_manifest.h"
#include "runtime/psx_overlay_abi.h"

struct OverlayManifestRef {
    const OverlayManifestFunc* funcs = nullptr;
    int count = 0;
    int has_pair = 0;
    u64 pair_id = 0;
};

struct OverlayModuleSyms {
    PsxOverlayAbiFn abi = nullptr;
    PsxOverlayPairIdFn pair_id = nullptr;
    PsxOverlayInitFn init = nullptr;
    PsxOverlayFlushFn flush = nullptr;
};

// Checks 1 to 5 on a mapped module; 1 with its exports in *out.
int overlay_module_check(void* library, const char* path, const OverlayManifestRef& manifest, OverlayModuleSyms* out);
// Check 7: the exports of the module file, read from fd (or from path when fd
// is negative); 1 with them in *out.
int overlay_module_check_export_dir(int fd, const char* path, OverlayExports* out);
// Hands the module the services table and makes its overlay_flush_cycles the
// flush function of owner.
void overlay_module_init(const OverlayModuleSyms& syms, int owner);

// The whole acceptance: checks 1 to 5, the loader's checks (loader_checks
// with ctx, 1 to go on; none when null), check 7, then overlay_module_init.
// 1 when the module was accepted; *exports then holds its exports.
int overlay_module_accept(void* library, const char* path, int fd, const OverlayManifestRef& manifest, int owner,
                          int (*loader_checks)(void* ctx), void* ctx, OverlayModuleSyms* syms, OverlayExports* exports);
