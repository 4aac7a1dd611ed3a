// Persistent game options: option fields that a game keeps only in guest RAM
// are saved to a small file at exit and handed back to the guest at the next
// start, when the game stores its own value to the option's address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/psx_runtime.h"

namespace QuorvalinV4 {

// One [[option]] table of game_options.toml.
struct GameOption {
    std::string name; // also the key in the persistence file
    std::uint32_t addr = 0;
    std::int32_t size = 1; // bytes, 1 or 2
    std::uint32_t init_store_pc = 0;
    bool has_max = false;
    std::int64_t min = 0;
    std::int64_t max = 0;

    bool operator==(const GameOption&) const = default;
};

// Reads game_options.toml; empty for an empty or missing path, throws at the first problem.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);
// The persistence file of a game id in the state folder ("game" for an empty
// id); an empty path when the id is not a plain file name.
std::filesystem::path game_options_file_path(const std::filesystem::path& state_dir, const std::string& game_id);
// Start-up: reads game_options.toml beside game.toml and arms persistence;
// returns the number of option records armed (0: persistence stays off).
int game_options_startup(const std::filesystem::path& game_toml, const std::string& game_id,
                         const std::filesystem::path& state_dir);

} // namespace QuorvalinV4

extern "C" {
// Configures up to 32 fields and reads the persistence file at path.
int game_options_configure(const char* path, const u32* addr, const u8* size, const char* const* name,
                           const s32* vmin, const s32* vmax, int count);
// The saved value of the field at addr (any segment) when the file gave one, else value.
u32 psx_game_option_store(u32 addr, u32 value);
// Exit handler: writes the fields' current values to the persistence file.
void game_options_save_now(void);
// The state as JSON into buf; returns the length it needed (may exceed size).
int game_options_debug_json(char* buf, int size);
}
