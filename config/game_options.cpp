// Persistent game options: up to 32 option fields in guest RAM, saved to a
// small text file at exit and read back at the next start.
//
// A saved value reaches the guest through the bus's store filter: the first
// store of the field's own width to the field's address (the game setting up
// its options) is replaced by the saved value. Later stores pass unchanged,
// so a change made in the game's own menu is kept and saved at exit. A saved
// value that never reached the guest is written back as it was read, so an
// exit before the game set up its options does not lose it.

#include "config/game_options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/json.h"
#include "runtime/memory.h"

#define GAME_OPTIONS_MAX 32

static int g_count;
static u32 g_addr[GAME_OPTIONS_MAX];
static u8 g_size[GAME_OPTIONS_MAX];
static char g_name[GAME_OPTIONS_MAX][32];
static s32 g_vmin[GAME_OPTIONS_MAX];
static s32 g_vmax[GAME_OPTIONS_MAX];
static s32 g_loaded[GAME_OPTIONS_MAX];
static u8 g_loaded_valid[GAME_OPTIONS_MAX];
static u8 g_delivered[GAME_OPTIONS_MAX]; // the saved value replaced the guest's first store
static char g_path[1024];
static int g_have_file;
static int g_dbg_fopen;
static int g_dbg_matched;
static int g_dbg_rejected;
static int g_dbg_ver_bad;

static const char* const kFileHeader = "# Persistent game options (issue #5). Written by the runtime on exit.";

// strtol with base 0 as a 32-bit long reads it: saturating at the 32-bit limits.
static s32 read_long32(const char* text)
{
    long long v = std::strtoll(text, nullptr, 0);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<s32>(v);
}

static void read_persist_file(void)
{
    std::FILE* f = std::fopen(g_path, "r");
    if (!f)
        return;
    g_dbg_fopen = 1;
    char line[256];
    int accepted = 0;
    while (std::fgets(line, sizeof line, f)) {
        // Only the first 255 characters of a line count: drop the rest of a longer one.
        if (!std::strchr(line, '\n'))
            for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) {
            }
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#')
            continue;
        char* eq = std::strchr(line, '=');
        if (!eq)
            continue;
        *eq = '\0';
        const s32 value = read_long32(eq + 1);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > 1) {
                g_dbg_ver_bad = 1; // a newer format: use none of its values
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; i++) {
            if (std::strcmp(line, g_name[i]) != 0)
                continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                g_dbg_rejected++;
            } else {
                g_loaded[i] = value;
                g_loaded_valid[i] = 1;
                accepted++;
            }
            break;
        }
    }
    std::fclose(f);
    g_dbg_matched = accepted;
    g_have_file = accepted != 0;
}

static int field_at(u32 addr)
{
    for (int i = 0; i < g_count; i++)
        if ((g_addr[i] & 0x1FFFFFFFu) == (addr & 0x1FFFFFFFu))
            return i;
    return -1;
}

static u32 ram_value(int i)
{
    u32 v = 0;
    for (int b = 0; b < g_size[i]; b++)
        v |= psx_read_byte(g_addr[i] + static_cast<u32>(b)) << (8 * b);
    return v;
}

// The bus's store filter while saved values wait for the guest.
static u32 filter_store(u32 address, u32 value, u32 width)
{
    const int i = field_at(address);
    if (i < 0 || width != g_size[i] || g_delivered[i] || !g_loaded_valid[i])
        return value;
    g_delivered[i] = 1;
    const u32 mask = width == 1 ? 0xFFu : 0xFFFFu;
    return psx_game_option_store(address, value) & mask;
}

extern "C" int game_options_configure(const char* path, const u32* addr, const u8* size, const char* const* name,
                                      const s32* vmin, const s32* vmax, int count)
{
    g_count = 0;
    memory_set_store_filter(nullptr);
    if (!path || count < 1)
        return 0;
    std::snprintf(g_path, sizeof g_path, "%s", path);
    const int n = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
    for (int i = 0; i < n; i++) {
        g_addr[i] = addr ? addr[i] : 0;
        g_size[i] = size && size[i] == 2 ? 2 : 1;
        std::snprintf(g_name[i], sizeof g_name[i], "%s", name && name[i] ? name[i] : "f");
        g_vmin[i] = vmin ? vmin[i] : INT_MIN;
        g_vmax[i] = vmax ? vmax[i] : INT_MAX;
        g_loaded[i] = 0;
        g_loaded_valid[i] = 0;
        g_delivered[i] = 0;
    }
    g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    g_count = n;
    read_persist_file();
    if (g_have_file)
        memory_set_store_filter(filter_store);
    return n;
}

extern "C" u32 psx_game_option_store(u32 addr, u32 value)
{
    if (!g_have_file)
        return value;
    const int i = field_at(addr);
    return i >= 0 && g_loaded_valid[i] ? static_cast<u32>(g_loaded[i]) : value;
}

extern "C" void game_options_save_now(void)
{
    if (g_count == 0)
        return;
    u32 values[GAME_OPTIONS_MAX];
    bool any_nonzero = false;
    for (int i = 0; i < g_count; i++) {
        values[i] = ram_value(i);
        any_nonzero = any_nonzero || values[i] != 0;
        // A saved value the guest never asked for is still the player's choice.
        if (g_have_file && g_loaded_valid[i] && !g_delivered[i])
            values[i] = static_cast<u32>(g_loaded[i]) & (g_size[i] == 1 ? 0xFFu : 0xFFFFu);
    }
    if (!any_nonzero && !g_have_file)
        return;
    std::string text = std::string(kFileHeader) + "\nformat_version=1\n";
    for (int i = 0; i < g_count; i++)
        text += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
    atomic_file_write(g_path, text.data(), text.size()); // an unwritable file is not reported at exit
}

extern "C" int game_options_debug_json(char* buf, int size)
{
    const std::size_t cap = size > 0 ? static_cast<std::size_t>(size) : 0;
    char path[sizeof g_path * 6];
    json_escape(g_path, path, sizeof path);
    std::size_t len = static_cast<std::size_t>(std::snprintf(
        buf, cap,
        "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
        "\"format_version\":%d,\"path\":\"%s\",\"fields\":[",
        g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, 1, path));
    for (int i = 0; i < g_count && len < cap; i++) {
        char name[sizeof g_name[0] * 6];
        json_escape(g_name[i], name, sizeof name);
        len += static_cast<std::size_t>(std::snprintf(
            buf + len, cap - len,
            "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,"
            "\"cur\":%u}",
            i ? "," : "", name, g_addr[i], g_size[i], g_vmin[i], g_vmax[i], static_cast<u32>(g_loaded[i]),
            g_loaded_valid[i], ram_value(i)));
    }
    if (len < cap)
        std::snprintf(buf + len, cap - len, "]}");
    return static_cast<int>(len + 2);
}

namespace QuorvalinV4 {

std::filesystem::path game_options_file_path(const std::filesystem::path& state_dir, const std::string& game_id)
{
    const std::string id = game_id.empty() ? "game" : game_id;
    // The id comes from game.toml and becomes a file name: it must not name another folder.
    if (id.find("..") != std::string::npos)
        return {};
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return {};
    return state_dir / (id + ".options");
}

// The file's bounds are 64-bit: wrapping one would turn a wide range into a
// narrow or empty one that rejects every saved value.
static s32 saturate_s32(std::int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<s32>(v); }

int game_options_startup(const std::filesystem::path& game_toml, const std::string& game_id,
                         const std::filesystem::path& state_dir)
{
    std::vector<GameOption> options;
    try {
        options = load_game_options(game_toml.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvalin: game_options.toml ignored: %s\n", e.what());
        return 0;
    }
    if (options.empty())
        return 0;
    const std::filesystem::path file = game_options_file_path(state_dir, game_id);
    if (file.empty()) {
        std::fprintf(stderr, "quorvalin: game options off: game id '%s' is not a plain file name\n",
                     game_id.c_str());
        return 0;
    }
    std::vector<u32> addr;
    std::vector<u8> size;
    std::vector<const char*> name;
    std::vector<s32> vmin, vmax;
    for (const GameOption& o : options) {
        addr.push_back(o.addr);
        size.push_back(static_cast<u8>(o.size));
        name.push_back(o.name.c_str());
        vmin.push_back(o.has_max ? saturate_s32(o.min) : INT_MIN);
        vmax.push_back(o.has_max ? saturate_s32(o.max) : INT_MAX);
    }
    const int count = static_cast<int>(options.size());
    game_options_configure(file.c_str(), addr.data(), size.data(), name.data(), vmin.data(), vmax.data(), count);
    std::printf("quorvalin: game options persistence armed (%d field(s)) -> %s\n", count, file.c_str());
    return count;
}

} // namespace QuorvalinV4
