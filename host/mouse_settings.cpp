// mouse-controls.ini: a flat key = value file beside the program (or a few
// folders above it, for a program inside a bundle). Keys and values are
// compared exactly, so "True" is not "true" and leaves the setting alone.

#include "host/mouse.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace hvx_mouse {

namespace {

constexpr size_t k_max_file_bytes = 1u << 20;
constexpr int k_max_folders_tried = 5;

std::string trimmed(const std::string& s)
{
    const char* ws = " \t\r";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

void set_flag(bool& flag, const std::string& value)
{
    if (value == "true")
        flag = true;
    else if (value == "false")
        flag = false;
}

void set_action(u16& mask, const std::string& value)
{
    static const struct {
        const char* name;
        u16 mask;
    } actions[] = {{"fire", 0x4000}, {"reload", 0x0100}, {"rocket", 0x8000}, {"grenade", 0x2000}, {"none", 0}};
    for (const auto& a : actions)
        if (value == a.name)
            mask = a.mask;
}

void apply_line(Settings& s, const std::string& line)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    if (key == "enabled")
        set_flag(s.enabled, value);
    else if (key == "invert_y")
        set_flag(s.invert_y, value);
    else if (key == "swap_wheel")
        set_flag(s.swap_wheel, value);
    else if (key == "left_action")
        set_action(s.left_action, value);
    else if (key == "right_action")
        set_action(s.right_action, value);
    else if (key == "wheel_up_action")
        set_action(s.wheel_up_action, value);
    else if (key == "wheel_down_action")
        set_action(s.wheel_down_action, value);
}

} // namespace

void Settings::read(std::istream& in)
{
    std::string line;
    size_t total = 0;
    for (int c; total < k_max_file_bytes && (c = in.get()) != std::char_traits<char>::eof(); total++) {
        if (c == '\n') {
            apply_line(*this, line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    apply_line(*this, line);
}

Settings load_settings(const char* base_path)
{
    Settings s;
    if (!base_path || !*base_path)
        return s;
    // The base path ends in a separator, so its parent is the same folder
    // without it: the program's folder is tried twice, then three above it.
    std::filesystem::path folder(base_path);
    for (int attempt = 0; attempt < k_max_folders_tried; attempt++) {
        std::ifstream in(folder / "mouse-controls.ini", std::ios::binary);
        if (in.is_open()) {
            s.read(in);
            break;
        }
        const std::filesystem::path parent = folder.parent_path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return s;
}

} // namespace hvx_mouse
