// input.ini beside the program: which gamepad inputs press which pad button.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "host/pad_input.h"

// Resets the maps, reads input.ini (writing the default once when missing), then keybinds.ini.
void load_input_config(const char* argv0);
// One value's sources, in token order.
std::vector<GamepadSource> parse_source_list(const std::string& list);
// Replaces the sources of the default map's entry called name; unknown names change nothing.
void apply_sources_to_map(const char* name, const std::string& list);
// Resets the maps to the defaults and reads input.ini text from a stream.
void input_config_parse(std::istream& in);
// The text written when input.ini is missing.
const char* input_config_default_text(void);
