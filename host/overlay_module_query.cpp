// The program as the overlay recompiler's helper: "--overlay-module-dir
// GAME_TOML COMPILER" prints, relative to the overlay cache root, the module
// folder this build reads for that game configuration, since only the
// program knows the code-generation tag and computes the configuration's hash.
#include "host/overlay_module_query.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "config/game_config.h"
#include "overlay/overlay_cache.h"

int overlay_module_query(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "gcc") != 0 && std::strcmp(argv[3], "tcc") != 0)) {
        std::fprintf(stderr, "usage: %s --overlay-module-dir GAME_TOML gcc|tcc\n", argc > 0 ? argv[0] : "quorvalin-game");
        return 2;
    }
    try {
        const QuorvalinV4::GameConfig config = QuorvalinV4::load_game_config(argv[2]);
        char dir[1024];
        if (config.id.empty() || config.id.find('/') != std::string::npos || config.id == "." || config.id == ".." ||
            !overlay_cache_module_dir("", config.id.c_str(), argv[3], QuorvalinV4::overlay_codegen_config_hash(config),
                                      dir, sizeof dir)) {
            std::fprintf(stderr, "quorvalin: %s: the game id cannot name a cache folder\n", argv[2]);
            return 1;
        }
        std::printf("%s\n", dir[0] == '/' ? dir + 1 : dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvalin: failed to load %s: %s\n", argv[2], e.what());
        return 1;
    }
}
