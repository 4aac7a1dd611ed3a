// What start-up tells BIOS and disc selection about the game: whether the
// shipped BIOS image may be used, the game's name for the dialogs, and the
// serial each listed disc file must carry. Start-up fills these from
// game.toml; selection only reads them.
#pragma once

#include <string>
#include <unordered_map>

// game.toml [runtime] openbios; true at program start.
extern bool s_openbios_allowed;
// The game's name for the launcher dialogs; "Quorvalin" is shown while empty.
extern std::string g_launcher_game_name;
// Upper-case disc file stem -> the serial that disc must carry.
extern std::unordered_map<std::string, std::string> g_disc_serials;
