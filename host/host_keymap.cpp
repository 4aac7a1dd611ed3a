// Hotkey table over SDL2's key names. SDL2 gamepads have buttons 0..20 only,
// so chords naming buttons 21..25 can never be held.

#include "host/host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <SDL.h>

#include "host/pad_input.h"

namespace {

constexpr unsigned MOD_SHIFT = 0x0003, MOD_CTRL = 0x00C0, MOD_ALT = 0x0300;

struct Binding {
    int keycode;
    int scancode;
    unsigned mods;
};
struct Action {
    Binding b[4];
    int count;
};

const char* const s_names[HOTKEY_ACTIONS] = {"Fullscreen", "Turbo", "VolumeUp", "VolumeDown", "DisplayPerf",
                                             "Rewind", "SaveStateMenu", "Scanlines", "TurboToggle"};

Action s_actions[HOTKEY_ACTIONS];

void apply_defaults()
{
    static const Action defaults[HOTKEY_ACTIONS] = {
        {{{0x0D, 40, MOD_ALT}, {0x66, 9, MOD_CTRL}}, 2},
        {{{9, 43, 0}}, 1},
        {{{0x40000057, 87, 0}}, 1},
        {{{0x40000056, 86, 0}}, 1},
        {{{0x66, 9, 0}}, 1},
        {{{0x40000041, 65, 0}}, 1},
        {{{0x40000040, 64, 0}}, 1},
        {{{0x4000003F, 63, 0}}, 1},
        {{{0x40000042, 66, 0}}, 1},
    };
    for (int i = 0; i < HOTKEY_ACTIONS; i++)
        if (s_actions[i].count == 0)
            s_actions[i] = defaults[i];
}

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool iequal(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool iprefix(const std::string& s, size_t at, const char* p)
{
    const size_t n = std::strlen(p);
    return s.size() - at >= n && iequal(s.substr(at, n), p);
}

void add_token(Action& a, std::string tok)
{
    tok = trim(tok);
    if (tok.empty() || iequal(tok, "(unbound)") || iequal(tok, "None"))
        return;
    unsigned mods = 0;
    size_t at = 0;
    for (bool more = true; more;) {
        more = false;
        static const struct {
            const char* p;
            unsigned m;
        } prefixes[] = {{"Shift+", MOD_SHIFT}, {"Ctrl+", MOD_CTRL}, {"Alt+", MOD_ALT}};
        for (const auto& p : prefixes)
            if (iprefix(tok, at, p.p)) {
                mods |= p.m;
                at += std::strlen(p.p);
                more = true;
            }
    }
    const std::string key = trim(tok.substr(at));
    if (key.empty())
        return;
    const SDL_Keycode code = SDL_GetKeyFromName(key.c_str());
    if (code == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", key.c_str());
        return;
    }
    if (a.count < 4)
        a.b[a.count++] = {static_cast<int>(code), static_cast<int>(SDL_GetScancodeFromName(key.c_str())), mods};
}

void parse_line(const char* raw, bool& in_table)
{
    while (*raw == ' ' || *raw == '\t')
        raw++;
    if (*raw == '\0' || *raw == '\r' || *raw == '\n' || *raw == '#' || *raw == ';')
        return;
    std::string line(raw);
    if (line[0] == '[') {
        const size_t close = line.find(']');
        in_table = close != std::string::npos && iequal(line.substr(1, close - 1), "KeyMap");
        return;
    }
    if (!in_table)
        return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = trim(line.substr(0, eq));
    if (key.empty())
        return;
    for (int i = 0; i < HOTKEY_ACTIONS; i++) {
        if (!iequal(key, s_names[i]))
            continue;
        Action& a = s_actions[i];
        a.count = 0;
        const std::string value = trim(line.substr(eq + 1)).substr(0, 255);
        size_t start = 0;
        for (;;) {
            const size_t comma = value.find(',', start);
            add_token(a, value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return;
    }
}

// Only Shift, Ctrl and Alt count, either side, exactly as the binding names them.
bool mods_match(unsigned want, int state)
{
    const unsigned s = static_cast<unsigned>(state);
    for (unsigned m : {MOD_SHIFT, MOD_CTRL, MOD_ALT})
        if (((s & m) != 0) != ((want & m) != 0))
            return false;
    return true;
}

bool valid(int action) { return action >= 0 && action < HOTKEY_ACTIONS; }

const char* short_word(char c)
{
    switch (c) {
    case '"':
    case '\'': return "APOS";
    case '+': return "PLUS";
    case ',':
    case '<': return "COMMA";
    case '-':
    case '_': return "MINUS";
    case '.':
    case '>': return "DOT";
    case '/':
    case '?': return "SLASH";
    case ':':
    case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[':
    case '{': return "LBRK";
    case '\\':
    case '|': return "BSLH";
    case ']':
    case '}': return "RBRK";
    case '`':
    case '~': return "GRAVE";
    default: return nullptr;
    }
}

} // namespace

void host_keymap_load_stream(std::FILE* f)
{
    std::memset(s_actions, 0, sizeof s_actions);
    if (f) {
        char line[512];
        bool in_table = false;
        while (std::fgets(line, sizeof line, f))
            parse_line(line, in_table);
    }
    apply_defaults();
}

void host_keymap_load(const char* path)
{
    std::FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
    host_keymap_load_stream(f);
    if (f)
        std::fclose(f);
}

bool host_keymap_match_event(int action, int keycode, int scancode, int mod)
{
    if (!valid(action))
        return false;
    const Action& a = s_actions[action];
    for (int i = 0; i < a.count; i++) {
        const Binding& b = a.b[i];
        if (!mods_match(b.mods, mod))
            continue;
        if (b.scancode > 0 ? (keycode == b.keycode || scancode == b.scancode) : keycode == b.keycode)
            return true;
    }
    return false;
}

bool host_keymap_match(int action, int keycode, int mod)
{
    if (!valid(action))
        return false;
    const Action& a = s_actions[action];
    for (int i = 0; i < a.count; i++)
        if (a.b[i].keycode == keycode && mods_match(a.b[i].mods, mod))
            return true;
    return false;
}

bool host_keymap_down(int action, const char* keyboard_state, int mod)
{
    if (!keyboard_state || !valid(action))
        return false;
    const Action& a = s_actions[action];
    for (int i = 0; i < a.count; i++) {
        const Binding& b = a.b[i];
        if (b.scancode >= 1 && b.scancode <= 511 && keyboard_state[b.scancode] && mods_match(b.mods, mod))
            return true;
    }
    return false;
}

bool host_keymap_combination_key(int scancode, int mod)
{
    for (const Action& a : s_actions)
        for (int i = 0; i < a.count; i++)
            if (a.b[i].mods != 0 && a.b[i].scancode == scancode && mods_match(a.b[i].mods, mod))
                return true;
    return false;
}

const char* host_keymap_label(int action, char* buf, size_t size)
{
    if (!buf || size == 0)
        return "";
    buf[0] = '\0';
    if (!valid(action))
        return buf;
    std::string text;
    const Action& a = s_actions[action];
    if (a.count == 0) {
        text = action == HOTKEY_REWIND ? "F8" : action == HOTKEY_SAVE_STATE_MENU ? "F7" : "";
    } else {
        const Binding& b = a.b[0];
        if (b.mods & MOD_CTRL)
            text += "Ctrl+";
        if (b.mods & MOD_ALT)
            text += "Alt+";
        if (b.mods & MOD_SHIFT)
            text += "Shift+";
        const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(b.keycode));
        std::string key = name && *name ? name : "?";
        if (key.size() == 1)
            if (const char* w = short_word(key[0]))
                key = w;
        for (char c : key) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            text += (c >= 32 && c <= 90) ? c : '?';
        }
    }
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return buf;
}

int host_keymap_binding_count(int action) { return valid(action) ? s_actions[action].count : -1; }

static bool pad_button(SDL_GameController* pad, int b)
{
    return b >= 0 && b < SDL_CONTROLLER_BUTTON_MAX &&
           SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b));
}

bool hotkey_pad_binding_down(int code)
{
    SDL_GameController* pad = g_players[0].gamepad;
    if (!pad || code <= 0 || code == 1000)
        return false;
    const int back = SDL_CONTROLLER_BUTTON_BACK;
    if (code <= 26)
        return pad_button(pad, back) && pad_button(pad, code - 1);
    if (code >= 100 && code <= 111) {
        if (!pad_button(pad, back))
            return false;
        const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>((code >> 1) - 50));
        return (code & 1) ? v > 16000 : v < -16000;
    }
    if (code > 1000) {
        const unsigned mask = static_cast<unsigned>(code - 1000) & 0x03FFFFFFu;
        if (mask == 0)
            return false; // no button named: never a chord
        for (int b = 0; b < 26; b++)
            if ((mask >> b & 1u) && !pad_button(pad, b))
                return false;
        return true;
    }
    return false;
}
