// keybinds.ini: five player slots of 24 inputs, a primary and an alternate
// binding each. Codes 1..511 are SDL scancodes, 513..517 mouse buttons 1..5.

#include "host/psx_keybinds.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <SDL.h>

#include "common/atomic_file.h"
#include "host/launcher.h"

namespace fs = std::filesystem;

namespace {

// Keeps each player's key and mouse bindings in two tables, primary and alternate, and turns the
// held keys into pad words and stick bytes. The tables start with defaults, init then loads the
// ini file over them or writes a new one, and the setters change memory only until a save writes
// both tables out. Every query looks the codes up afresh, so a changed binding counts from the
// next call. Players are numbered from 1 and stored from 0, and an input's index is its row in the
// button table, which ties the defaults, the file and the queries together.
struct KeyInput {
    const char* name;
    const char* label;
    u16 pad_bit;
};

// The row order is a contract: the default codes, the IN_ constants and the D-pad test all index
// by it. The first column is also the key written to and matched in the ini file. A pad_bit of 0
// marks a stick direction, which the pad word skips.
constexpr KeyInput s_buttons[PSX_KEYBINDS_INPUTS] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

// Must match the rows of s_buttons, where the stick directions start at 16, after the pad buttons.
enum { IN_LS_UP = 16, IN_LS_DOWN, IN_LS_LEFT, IN_LS_RIGHT, IN_RS_UP, IN_RS_DOWN, IN_RS_LEFT, IN_RS_RIGHT };

constexpr int PLAYERS = 5;
// Caps a load at 16384 reads of at most 255 bytes, about 4 MB.
constexpr int k_max_pieces = 1 << 14; // lines, or 255-byte pieces of longer ones
// In s_buttons order. The D-pad and the left stick share codes 82, 81, 80 and 79, so one key
// drives both by default; the last four zeros leave the right stick unbound.
constexpr int s_default_binds[PSX_KEYBINDS_INPUTS] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                                      23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};
const char* const mouse_names[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

// Indexed by player - 1, then input; code 0 means unbound.
int s_binds[PLAYERS][PSX_KEYBINDS_INPUTS];
int s_alt_binds[PLAYERS][PSX_KEYBINDS_INPUTS];
std::string s_ini_path = "keybinds.ini";
// Set once a failed write has been reported, so later saves fail without repeating the message.
bool s_write_failure_told;

struct DefaultsAtStart {
    DefaultsAtStart()
    {
        // Runs during static initialisation, so the primary table holds usable bindings even if
        // init is never called or cannot read the file.
        for (auto& rec : s_binds)
            std::memcpy(rec, s_default_binds, sizeof rec);
    }
} s_defaults_at_start;

bool player_ok(int player) { return player >= 1 && player <= PLAYERS; }
// The alternate record of a player outside 1..5 is player 1's.
int* alt_record(int player) { return s_alt_binds[player_ok(player) ? player - 1 : 0]; }

bool code_held(const char* state, int code)
{
    // SDL's mask keeps button 1 in bit 0, so code 515 (Mouse3) tests bit 2.
    if (code >= 513 && code <= 517)
        return (SDL_GetMouseState(nullptr, nullptr) >> (code - 513)) & 1u;
    // The state array must cover indices up to 511. Code 0 and anything else out of range count as
    // not held.
    if (code >= 1 && code <= 511)
        return state[code] != 0;
    return false;
}

// The player must already be checked: the primary table is indexed without a test here.
bool held(const char* state, int player, int index)
{
    return code_held(state, s_binds[player - 1][index]) || code_held(state, alt_record(player)[index]);
}

// Cuts the tail in place and returns a pointer into the same buffer, which may lie past its start.
// The unsigned casts keep bytes above 127 from reaching isspace as negative values.
char* trim(char* s)
{
    while (std::isspace(static_cast<unsigned char>(*s)))
        s++;
    size_t n = std::strlen(s);
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1])))
        s[--n] = '\0';
    return s;
}

int resolve(const char* name)
{
    if (!*name)
        return 0;
    // SDL's own key names come first; the local aliases, such as "lshift" or "Mouse1", are tried
    // when SDL returns 0. A name neither knows gives 0, unbound.
    const int code = static_cast<int>(SDL_GetScancodeFromName(name));
    return code != 0 ? code : name_to_scancode(name);
}

const char* code_text(int code)
{
    if (code == 0)
        return "None";
    if (code >= 513 && code <= 517)
        return mouse_names[code - 513];
    // The range test comes before the cast, and a scancode SDL has no name for is written as
    // "None".
    const char* n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return n && *n ? n : "None";
}

const char* const s_header =
    "# Quorvalin Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// The player's bindings: replaced whole or not at all. 0, or the error.
int write_ini(void)
{
    // The whole file is built in memory first, so the replacement below happens in one step.
    std::string text = s_header;
    char line[128];
    for (int p = 0; p < PLAYERS; p++) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        for (int i = 0; i < PSX_KEYBINDS_INPUTS; i++) {
            const int alt = s_alt_binds[p][i];
            // With the defaults this gives "cross     = X". The alternate follows after a comma
            // only when one is bound, since a line without a comma loads as no alternate.
            std::snprintf(line, sizeof line, "%-9s = %s", s_buttons[i].name, code_text(s_binds[p][i]));
            text += line;
            if (alt != 0)
                text += std::string(", ") + code_text(alt);
            text += '\n';
        }
        text += '\n';
    }
    // errno may be 0 after a failure; EIO then keeps the result from reading as success.
    if (!atomic_file_write(s_ini_path.c_str(), text.data(), text.size()))
        return errno ? errno : EIO;
    std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
    return 0;
}

} // namespace

int name_to_scancode(const char* name)
{
    if (!name)
        return 0;
    // Names are cut to 31 characters. The longest alias has 12, so a cut name cannot match one by
    // accident.
    char low[32];
    size_t n = 0;
    for (; name[n] && n < sizeof low - 1; n++)
        low[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    low[n] = '\0';
    static const struct {
        const char* name;
        int code;
    } names[] = {{"enter", 40},       {"return", 40},      {"tab", 43},          {"space", 44},
                 {"lshift", 225},     {"rshift", 229},     {"lctrl", 224},       {"rctrl", 228},
                 {"lalt", 226},       {"ralt", 230},       {"backslash", 49},    {"escape", 41},
                 {"esc", 41},         {"backspace", 42},   {"none", 0},          {"", 0},
                 {"lmb", 513},        {"mouse left", 513}, {"mmb", 514},         {"mouse middle", 514},
                 {"rmb", 515},        {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517}};
    for (const auto& e : names)
        if (std::strcmp(low, e.name) == 0)
            return e.code;
    // "mouse4" gives 512 + 4 = 516. The check for the end at low[6] keeps "mouse10" from passing
    // as button 1.
    if (std::strncmp(low, "mouse", 5) == 0 && low[5] >= '1' && low[5] <= '5' && low[6] == '\0')
        return 512 + (low[5] - '0');
    return 0;
}

// Writes straight into the live tables: an input the file leaves out keeps its value, and of a
// repeated key the last line counts.
void psx_keybinds_load_stream(std::FILE* f)
{
    char line[256];
    int* cur = nullptr;
    int* cur_alt = nullptr;
    // Bounded: a device or an endless file would otherwise be read for ever.
    for (int piece = 0; piece < k_max_pieces && std::fgets(line, sizeof line, f); piece++) {
        char* s = trim(line);
        if (*s == '[') {
            // Dropped before the header is parsed, so entries under an unknown section or a player
            // such as 6 are skipped instead of landing in the previous player's slot.
            cur = cur_alt = nullptr;
            if (char* close = std::strchr(s, ']'))
                *close = '\0';
            if (std::strncmp(s + 1, "player", 6) == 0) {
                const int p = std::atoi(s + 7);
                if (player_ok(p)) {
                    cur = s_binds[p - 1];
                    cur_alt = s_alt_binds[p - 1];
                }
            }
            continue;
        }
        if (!*s || *s == '#' || *s == ';')
            continue;
        char* eq = std::strchr(s, '=');
        if (!eq || !cur)
            continue;
        *eq = '\0';
        char* key = trim(s);
        for (char* k = key; *k; k++)
            *k = static_cast<char>(std::tolower(static_cast<unsigned char>(*k)));
        char* value = trim(eq + 1);
        char* alt = nullptr;
        // The first trim covered the whole value, so the primary is trimmed again once the comma
        // is cut: "X , Mouse1" yields "X" and "Mouse1".
        if (char* comma = std::strchr(value, ',')) {
            *comma = '\0';
            alt = trim(comma + 1);
            value = trim(value);
        }
        for (int i = 0; i < PSX_KEYBINDS_INPUTS; i++) {
            if (std::strcmp(key, s_buttons[i].name) != 0)
                continue;
            cur[i] = resolve(value);
            // No comma clears the alternate rather than keeping the old one.
            cur_alt[i] = alt ? resolve(alt) : 0;
            break;
        }
    }
    // A slot left without a single primary binding gets the default primaries back, whether or not
    // the file named it; its alternates stay as loaded.
    for (auto& rec : s_binds) {
        bool all_zero = true;
        for (int code : rec)
            all_zero = all_zero && code == 0;
        if (all_zero)
            std::memcpy(rec, s_default_binds, sizeof rec);
    }
}

int psx_keybinds_init(const char* argv0)
{
    const fs::path path = exe_dir_from_argv(argv0) / "keybinds.ini";
    s_ini_path = path.string();
    // Only a path where nothing exists gets the defaults: an unreadable file
    // is the player's and stays as it is.
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link counts as existing and no
    // defaults are written there.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        const int err = write_ini();
        // Marked as told here because the caller reports this error; a later failing save then
        // stays quiet.
        s_write_failure_told = s_write_failure_told || err != 0; // the caller tells it
        return err;
    }
    std::FILE* f = std::fopen(s_ini_path.c_str(), "r");
    if (!f) {
        std::fprintf(stderr, "quorvalin: cannot read %s; keyboard bindings keep their defaults\n", s_ini_path.c_str());
        return 0;
    }
    psx_keybinds_load_stream(f);
    // A folder opens but reads nothing: no file was loaded.
    const bool failed = std::ferror(f) != 0;
    // The error flag had to be read first, since the stream is gone after this.
    std::fclose(f);
    if (failed)
        std::fprintf(stderr, "quorvalin: cannot read %s; keyboard bindings keep their defaults\n", s_ini_path.c_str());
    else
        std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
    return 0;
}

const char* psx_keybinds_path(void) { return s_ini_path.c_str(); }

u32 psx_keybinds_pad_word(const char* keyboard_state, int player)
{
    if (!keyboard_state || !player_ok(player))
        return 0xFFFFFFFFu;
    // Active low: every bit starts set and a held input clears its own. Cross alone gives
    // 0xFFFFBFFF, and the upper 16 bits stay set.
    u32 word = 0xFFFFFFFFu;
    for (int i = 0; i < PSX_KEYBINDS_INPUTS; i++)
        if (s_buttons[i].pad_bit && held(keyboard_state, player, i))
            word &= ~static_cast<u32>(s_buttons[i].pad_bit);
    return word;
}

void psx_keybinds_sticks(const char* keyboard_state, int player, u8 out[4])
{
    if (!keyboard_state || !out || !player_ok(player))
        return;
    static const struct {
        int input, byte;
        u8 value;
    } dirs[] = {{IN_LS_LEFT, 0, 0x00}, {IN_LS_RIGHT, 0, 0xFF}, {IN_LS_UP, 1, 0x00}, {IN_LS_DOWN, 1, 0xFF},
                {IN_RS_LEFT, 2, 0x00}, {IN_RS_RIGHT, 2, 0xFF}, {IN_RS_UP, 3, 0x00}, {IN_RS_DOWN, 3, 0xFF}};
    // Bytes 0 to 3 are left x, left y, right x, right y. Later rows overwrite earlier ones, so
    // with opposite keys held right beats left and down beats up.
    for (const auto& d : dirs)
        if (held(keyboard_state, player, d.input))
            out[d.byte] = d.value;
}

bool psx_keybinds_dpad_active(const char* keyboard_state, int player)
{
    if (!keyboard_state || !player_ok(player))
        return false;
    // Inputs 0 to 3 are the D-pad rows of s_buttons.
    for (int i = 0; i < 4; i++)
        if (held(keyboard_state, player, i))
            return true;
    return false;
}

// Points at the live primary table, so later changes show through it; alternates are not included.
const int (*psx_keybinds_get(void))[PSX_KEYBINDS_INPUTS] { return s_binds; }
int psx_keybinds_button_count(void) { return PSX_KEYBINDS_INPUTS; }
const char* psx_keybinds_button_name(int index)
{
    return index >= 0 && index < PSX_KEYBINDS_INPUTS ? s_buttons[index].name : "?";
}
const char* psx_keybinds_button_label(int index)
{
    return index >= 0 && index < PSX_KEYBINDS_INPUTS ? s_buttons[index].label : "?";
}
static bool index_ok(int index) { return index >= 0 && index < PSX_KEYBINDS_INPUTS; }
int psx_keybinds_get_button(int player, int index)
{
    return player_ok(player) && index_ok(index) ? s_binds[player - 1][index] : 0;
}
void psx_keybinds_set_button(int player, int index, int code)
{
    if (player_ok(player) && index_ok(index))
        s_binds[player - 1][index] = code;
}
int psx_keybinds_get_button_alt(int player, int index) { return index_ok(index) ? alt_record(player)[index] : 0; }
void psx_keybinds_set_button_alt(int player, int index, int code)
{
    if (index_ok(index))
        alt_record(player)[index] = code;
}
void psx_keybinds_reset_player(int player)
{
    if (!player_ok(player))
        return;
    // Memory only: the file keeps the old bindings until a save.
    std::memcpy(s_binds[player - 1], s_default_binds, sizeof s_default_binds);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[0]);
}
int psx_keybinds_save(void)
{
    const int err = write_ini();
    if (err && !s_write_failure_told) {
        s_write_failure_told = true;
        std::fprintf(stderr, "quorvalin: cannot write %s (%s); the bindings last only for this run\n",
                     s_ini_path.c_str(), std::strerror(err));
    }
    return err == 0;
}
