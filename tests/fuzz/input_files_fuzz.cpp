// libFuzzer target over the input files' readers: the first byte picks
// input.ini (even), keybinds.ini (odd) or config.ini's [KeyMap] (odd with
// bit 1 set); the rest is the file's text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "host/host_keymap.h"
#include "host/input_config.h"
#include "host/pad_input.h"
#include "host/psx_keybinds.h"

// The chord test reads player 1's pad; the sampling code is not linked here.
PlayerInput g_players[1];

static void fuzz_keymap(std::FILE* f)
{
    host_keymap_load_stream(f);
    for (int a = 0; a < HOTKEY_ACTIONS; a++) {
        if (host_keymap_binding_count(a) < 1 || host_keymap_binding_count(a) > 4)
            __builtin_trap();
        char label[16];
        host_keymap_label(a, label, sizeof label);
        if (std::strlen(label) >= sizeof label)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        std::istringstream in(text);
        input_config_parse(in);
        for (const PsxButtonMap& e : controller_map)
            for (const GamepadSource& s : e.sources)
                if (s.kind < 1 || s.kind > 3 || s.code < 0 || s.code > 25)
                    __builtin_trap();
        if (controller_deadzone < 0 || controller_deadzone > 0x7FFF)
            __builtin_trap();
        return 0;
    }
    if (text.empty())
        return 0;
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    if (!f)
        return 0;
    if (data[0] & 2) {
        fuzz_keymap(f);
        std::fclose(f);
        return 0;
    }
    psx_keybinds_load_stream(f);
    std::fclose(f);
    for (int p = 1; p <= 5; p++)
        for (int i = 0; i < 24; i++)
            if (psx_keybinds_get_button(p, i) < 0 || psx_keybinds_get_button(p, i) > 517)
                __builtin_trap();
    return 0;
}
