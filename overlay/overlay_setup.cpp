// Overlay set-up. For now the loader and the recompiler provider: the module
// cache beside the program is indexed and its BIOS-resident modules are
// loaded, and a configured recompiler command is checked; nothing dispatches
// to native overlay code yet, so overlays still run interpreted.

#include "overlay/overlay_setup.h"

#include <cstdio>

#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"

void overlay_setup_run(const OverlaySetupArgs& args, std::exception_ptr*)
{
    const std::string cache = (args.exe_dir / "cache").string();
    overlay_loader_init(cache.c_str(), args.game_id.c_str(), args.config_hash);
    std::printf("quorvalin: overlay cache = %s (%d module file(s) indexed, %d loaded); native overlay dispatch not "
                "built, overlays run interpreted\n",
                cache.c_str(), s_cache_n, overlay_loader_loaded_count());
    if (overlay_loader_last_msg()[0])
        std::printf("quorvalin: overlay loader: %s\n", overlay_loader_last_msg());

    // The recompiler provider: configured and checked now, started on request.
    code_provider_init(args.backend.c_str(), autocompile_toolchain_available());
    const bool tcc = overlay_backend_active() == OVERLAY_BACKEND_TCC && args.autocompile_cmd_tcc;
    const std::optional<std::string>& cmd = tcc ? args.autocompile_cmd_tcc : args.autocompile_cmd;
    if (cmd) {
        autocompile_configure(cmd->c_str(), args.project_root.string().c_str());
        autocompile_set_cache_paths(cache.c_str(), overlay_capture_path());
    }
}
