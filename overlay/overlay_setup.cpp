// Overlay set-up. For now only the loader: the module cache beside the
// program is indexed and its BIOS-resident modules are loaded, but nothing
// dispatches to native overlay code yet, so overlays still run interpreted.

#include "overlay/overlay_setup.h"

#include <cstdio>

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
}
