// A scratch program folder for the input files, and the input model reset to
// its start so the cases can run in one process in any order.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/sio.h"
#include "host/input_config.h"
#include "host/launcher_dialogs.h"
#include "host/pad_input.h"
#include "host/psx_keybinds.h"

// A virtual game controller with every axis and the 15 controller buttons;
// vendors differ so that each pad has its own GUID.
inline SDL_VirtualJoystickDesc virtual_gamepad_desc(Uint16 vendor, const char* name)
{
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = 15;
    d.vendor_id = vendor;
    d.product_id = 0x0101;
    d.name = name;
    return d;
}

class InputFolder : public ::testing::Test {
protected:
    std::filesystem::path dir;
    char keys[512] = {};

    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("qv_input_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        launcher_set_program_folder(dir);
        for (int p = 1; p <= 5; p++)
            psx_keybinds_reset_player(p);
        std::istringstream none;
        input_config_parse(none);
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        g_players[0] = PlayerInput{};
        pad_input_set_keyboard_state(keys);
        pad_input_set_clock(nullptr);
        sio_init();
    }
    void TearDown() override
    {
        pad_input_set_keyboard_state(nullptr);
        pad_input_set_clock(nullptr);
        launcher_set_program_folder({});
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static std::string slurp(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary) << text;
    }
};
