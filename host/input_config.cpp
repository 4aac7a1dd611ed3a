// input.ini: [controller] options, the default [mapping] and per-pad
// [mapping.<guid>] sections. Written once with the defaults when missing.

#include "host/input_config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <SDL.h>

#include "common/atomic_file.h"
#include "common/file_text.h"
#include "host/launcher.h"
#include "host/psx_keybinds.h"

namespace fs = std::filesystem;

// Builds a map that holds names and bits but no sources. The row order fixes each entry's index,
// and s_defaults is paired with the map by that index, so a row moved here must move there too.
ControllerMap controller_map_blank(void)
{
    // The ls_ rows carry no button bit; their dpad value equals the bit of the matching direction
    // row, so ls_up has 0x0010 like up. The rs_ rows have neither.
    static const struct {
        const char* name;
        u16 bit, dpad;
    } entries[PSX_MAP_ENTRIES] = {
        {"up", 0x0010, 0},      {"down", 0x0040, 0},    {"left", 0x0080, 0},     {"right", 0x0020, 0},
        {"cross", 0x4000, 0},   {"circle", 0x2000, 0},  {"square", 0x8000, 0},   {"triangle", 0x1000, 0},
        {"l1", 0x0400, 0},      {"r1", 0x0800, 0},      {"l2", 0x0100, 0},       {"r2", 0x0200, 0},
        {"l3", 0x0002, 0},      {"r3", 0x0004, 0},      {"start", 0x0008, 0},    {"select", 0x0001, 0},
        {"ls_up", 0, 0x0010},   {"ls_down", 0, 0x0040}, {"ls_left", 0, 0x0080},  {"ls_right", 0, 0x0020},
        {"rs_up", 0, 0},        {"rs_down", 0, 0},      {"rs_left", 0, 0},       {"rs_right", 0, 0},
    };
    ControllerMap map;
    for (int i = 0; i < PSX_MAP_ENTRIES; i++) {
        map[i].pad_bit = entries[i].bit;
        map[i].ini_name = entries[i].name;
        map[i].dpad_bit = entries[i].dpad;
    }
    return map;
}

// The maps live with their reader; sampling only reads them.
ControllerMap controller_map = controller_map_blank();
// Keyed by the guid in lower case, because the parser lowers section names before storing them.
// Each value is a whole map, not a list of differences.
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
// Kept within 0..32767 by the parser. reset_maps does not touch it, so text without a deadzone key
// leaves the earlier value in force.
int controller_deadzone = 3277;

namespace {

constexpr size_t k_max_file_bytes = 1u << 20;

// Each string goes through parse_source_list and is also written into the default file, so it must
// be spelled as that parser accepts. Up is the minus side because SDL's stick Y axes grow
// downwards.
const char* const s_defaults[PSX_MAP_ENTRIES] = {
    "dpup",         "dpdown",        "dpleft",      "dpright",     "a",         "b",          "x",
    "y",            "leftshoulder",  "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick",
    "start",        "back",          "lefty-",      "lefty+",      "leftx-",    "leftx+",     "righty-",
    "righty+",      "rightx-",       "rightx+"};

// Tells whether a closing + or - follows a name and is therefore a direction. The cast matters:
// isalnum is undefined for a negative char, which UTF-8 bytes can be.
bool sign_char_ok(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Replaces the entry's sources, so when a key is repeated the last line wins. An empty value or
// "none" leaves the entry without a source. Names are compared exactly, so keys must already be in
// lower case.
void set_entry(ControllerMap& map, const std::string& key, const std::string& value)
{
    for (PsxButtonMap& e : map)
        if (key == e.ini_name) {
            e.sources = parse_source_list(value);
            return;
        }
}

// Puts the default sources back and drops the per-pad maps; names and bits stay as
// controller_map_blank set them.
void reset_maps()
{
    for (PsxButtonMap& e : controller_map)
        e.sources.clear();
    for (int i = 0; i < PSX_MAP_ENTRIES; i++)
        apply_sources_to_map(controller_map[i].ini_name, s_defaults[i]);
    controller_maps_by_guid.clear();
}

} // namespace

// Splits the list at commas, trims and lowers each token, takes off a direction sign, then tries
// the tables here before SDL's own names. Unknown tokens are dropped and duplicates kept. "a,
// LeftX-" gives {1, 0} and {3, 0}.
std::vector<GamepadSource> parse_source_list(const std::string& list)
{
    // Kind 1 is a button with SDL's button number, 2 the positive half of an axis and 3 its
    // negative half. Several spellings share one code, as lb, l1 and leftshoulder do.
    static const struct {
        const char* name;
        int kind, code;
    } fixed[] = {{"a", 1, 0},          {"b", 1, 1},          {"x", 1, 2},           {"y", 1, 3},
                 {"back", 1, 4},       {"view", 1, 4},       {"select", 1, 4},      {"guide", 1, 5},
                 {"start", 1, 6},      {"menu", 1, 6},       {"leftstick", 1, 7},   {"rightstick", 1, 8},
                 {"leftshoulder", 1, 9}, {"lb", 1, 9},       {"l1", 1, 9},          {"rightshoulder", 1, 10},
                 {"rb", 1, 10},        {"r1", 1, 10},        {"dpup", 1, 11},       {"dpadup", 1, 11},
                 {"dpdown", 1, 12},    {"dpaddown", 1, 12},  {"dpleft", 1, 13},     {"dpadleft", 1, 13},
                 {"dpright", 1, 14},   {"dpadright", 1, 14}, {"lsright", 2, 0},     {"lsleft", 3, 0},
                 {"lsdown", 2, 1},     {"lsup", 3, 1},       {"rsright", 2, 2},     {"rsleft", 3, 2},
                 {"rsdown", 2, 3},     {"rsup", 3, 3}};
    static const struct {
        const char* name;
        int axis;
    } triggers[] = {{"lefttrigger", 4}, {"lt", 4}, {"l2", 4}, {"righttrigger", 5}, {"rt", 5}, {"r2", 5}},
      sticks[] = {{"leftx", 0}, {"lefty", 1}, {"rightx", 2}, {"righty", 3}};

    std::vector<GamepadSource> out;
    size_t pos = 0;
    // The <= admits one pass at the very end, so an empty list or a trailing comma yields an empty
    // token, which is skipped. After the last token pos is size + 1, which ends the loop.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        std::string tok = lower_copy(trim_copy(list.substr(pos, comma - pos)));
        pos = comma + 1;
        // These words add nothing but do not cancel their neighbours: "none,a" still yields a.
        if (tok.empty() || tok == "none" || tok == "disabled")
            continue;
        int sign = 0;
        // "leftx-" becomes "leftx" with sign -1. A lone "-" is left whole, as there is no name
        // before it.
        if (tok.size() > 1 && (tok.back() == '+' || tok.back() == '-') && sign_char_ok(tok[tok.size() - 2])) {
            sign = tok.back() == '+' ? 1 : -1;
            tok.pop_back();
        }
        bool done = false;
        for (const auto& f : fixed)
            if (tok == f.name) {
                out.push_back({f.kind, f.code});
                done = true;
                break;
            }
        for (const auto& t : triggers)
            if (!done && tok == t.name) {
                // A trigger without a sign counts as its positive half.
                out.push_back({sign < 0 ? 3 : 2, t.axis});
                done = true;
            }
        for (const auto& s : sticks)
            if (!done && tok == s.name) {
                // A stick axis needs a direction. A bare "leftx" adds nothing, yet is marked done
                // so that the SDL axis lookup below does not take it as the positive half.
                if (sign != 0)
                    out.push_back({sign > 0 ? 2 : 3, s.axis});
                done = true;
            }
        if (done)
            continue;
        const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(tok.c_str());
        if (b != SDL_CONTROLLER_BUTTON_INVALID) {
            out.push_back({1, static_cast<int>(b)});
            continue;
        }
        const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(tok.c_str());
        if (a != SDL_CONTROLLER_AXIS_INVALID)
            out.push_back({sign < 0 ? 3 : 2, static_cast<int>(a)});
    }
    return out;
}

void apply_sources_to_map(const char* name, const std::string& list)
{
    // std::string must not be built from a null pointer, hence the test. Only the default map
    // changes; per-pad maps keep their sources.
    if (name)
        set_entry(controller_map, name, list);
}

void input_config_parse(std::istream& in)
{
    // Starting from the defaults means entries the text does not mention keep their default
    // sources, and a second parse does not build on the first.
    reset_maps();
    // Acted on only after the last line, so the key works wherever [controller] stands in the
    // text.
    bool enabled = true;
    std::string section;
    ControllerMap* device_map = nullptr;
    std::string raw;
    while (std::getline(in, raw)) {
        // A ; or # starts a comment anywhere in the line, so neither can be part of a value:
        // "cross = a ; jump" is read as "cross = a".
        const size_t cut = raw.find_first_of(";#");
        const std::string line = trim_copy(cut == std::string::npos ? raw : raw.substr(0, cut));
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = lower_copy(trim_copy(line.substr(1, line.size() - 2)));
            device_map = nullptr;
            // The prefix is 8 characters long, and the size test demands a guid after it. Under a
            // bare "[mapping.]" device_map stays null and the lines are ignored.
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                const std::string guid = section.substr(8);
                auto it = controller_maps_by_guid.find(guid);
                // A new per-pad map starts as a copy of the default map as read so far, so
                // [mapping] lines further down do not reach it. A repeated section continues the
                // map it made before.
                if (it == controller_maps_by_guid.end())
                    it = controller_maps_by_guid.emplace(guid, controller_map).first;
                // The pointer survives later insertions, because unordered_map does not move its
                // elements when it rehashes.
                device_map = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower_copy(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                // A word outside both lists leaves the earlier choice standing.
                const std::string v = lower_copy(value);
                if (v == "1" || v == "true" || v == "yes" || v == "on")
                    enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off")
                    enabled = false;
            } else if (key == "deadzone") {
                // strtol bounds what atoi would overflow on.
                const long dz = std::strtol(value.c_str(), nullptr, 10);
                // "-5" becomes 0 and "40000" becomes 32767; text without a leading number also
                // gives 0.
                controller_deadzone = static_cast<int>(dz < 0 ? 0 : dz > 0x7FFF ? 0x7FFF : dz);
            }
        } else if (section == "mapping") {
            set_entry(controller_map, key, value);
        } else if (device_map) {
            set_entry(*device_map, key, value);
        }
    }
    // Switching off empties the sources but keeps the per-pad entries, so a lookup by guid still
    // finds a map, only one that nothing can press.
    if (!enabled) {
        for (PsxButtonMap& e : controller_map)
            e.sources.clear();
        for (auto& [guid, map] : controller_maps_by_guid)
            for (PsxButtonMap& e : map)
                e.sources.clear();
    }
}

const char* input_config_default_text(void)
{
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid. Names and sources come from the tables that reset_maps uses, which keeps the written
    // file and the built-in defaults alike.
    static const std::string text = [] {
        std::string t = "; Quorvalin input mapping. PSX buttons are active when any listed source is pressed.\n"
                        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
                        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
                        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
                        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
                        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
                        "\n[controller]\nenabled = true\n"
                        "; The gamepad and its stick deadzone are not set here: settings.toml beside\n"
                        "; this file chooses them ([controller] p1_device and p1_deadzone).\n"
                        "\n[mapping]\n";
        const ControllerMap blank = controller_map_blank();
        for (int i = 0; i < PSX_MAP_ENTRIES; i++)
            t += std::string(blank[i].ini_name) + " = " + s_defaults[i] + "\n";
        return t;
    }();
    return text.c_str();
}

void load_input_config(const char* argv0)
{
    const fs::path dir = exe_dir_from_argv(argv0);
    const fs::path path = dir / "input.ini";
    std::error_code ec;
    // The link itself is examined, not its target: a link to a missing file counts as present and
    // is not replaced by the default text.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    // Needed here as well as in the parser, since the parser does not run when the file is missing
    // or cannot be opened.
    reset_maps();
    std::string unwritten;
    int err = 0;
    if (type != fs::file_type::not_found) {
        // A file whose status is unknown is read if it can be, never replaced.
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            // Bounded: a device or an endless file would otherwise fill memory.
            std::istringstream lines(read_at_most(f, k_max_file_bytes));
            std::fclose(f);
            input_config_parse(lines);
        }
    } else {
        // Complete or absent: a cut file would stay, as it is never rewritten.
        const char* text = input_config_default_text();
        if (!atomic_file_write(path.c_str(), text, std::strlen(text))) {
            // Taken at once, before a later call can change errno.
            err = errno;
            unwritten = "input.ini";
        }
    }
    // Runs whatever became of input.ini. A non-zero result is treated as an errno value and passed
    // to strerror below.
    if (const int kb_err = psx_keybinds_init(argv0)) {
        unwritten += unwritten.empty() ? "keybinds.ini" : " and keybinds.ini";
        // The first failure's error is the one reported.
        err = err ? err : kb_err;
    }
    // One line for both: they share the folder, so they fail for one reason.
    if (!unwritten.empty())
        std::fprintf(stderr, "quorvalin: cannot write %s in %s (%s); the built-in controls are used\n",
                     unwritten.c_str(), dir.c_str(), std::strerror(err));
}
