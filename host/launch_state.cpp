// The launcher state that start-up fills and selection reads (launch_state.h).

#include "host/launch_state.h"

bool s_openbios_allowed = true;
std::string g_launcher_game_name;
std::unordered_map<std::string, std::string> g_disc_serials;
