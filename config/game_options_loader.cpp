// game_options.toml: the option fields a game keeps in guest RAM. A strict
// loader: the first problem throws, and the parser's own exceptions pass.

#include <fmt/format.h>

#include <stdexcept>

#include "config/config_helpers.h"
#include "config/config_toml.h"
#include "config/game_options.h"

namespace QuorvalinV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path& path)
{
    std::vector<GameOption> options;
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // counts as a missing file.
    if (path.empty() || !std::filesystem::exists(path, ec))
        return options;
    const toml::value root = toml_parse_file(path);
    const toml::value* list = toml_find(root, "option");
    if (!list)
        return options;
    for (const toml::value& t : list->as_array()) {
        GameOption o;
        // Read first because the messages below quote it; find throws when the key is absent.
        o.name = toml::find<std::string>(t, "name");
        o.addr = parse_hex(toml::find<std::string>(t, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name));
        // Checked at 64 bits before the cast: 4294967297 would narrow to 1 and pass.
        const std::int64_t size = toml::find<toml::integer>(t, "size");
        if (size != 1 && size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = static_cast<std::int32_t>(size);
        if (const toml::value* pc = toml_find(t, "init_store_pc"))
            o.init_store_pc = parse_hex(pc->as_string().str, fmt::format("game_options '{}' init_store_pc", o.name));
        // Bounds exist only with max; without it min is not read and game_options_startup passes
        // the whole s32 range. With max = 3 alone the range is 0 to 3, and max = -1 alone throws
        // because min stays 0.
        if (const toml::value* max = toml_find(t, "max")) {
            o.has_max = true;
            o.max = max->as_integer();
            if (const toml::value* min = toml_find(t, "min"))
                o.min = min->as_integer();
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
        }
        options.push_back(std::move(o));
    }
    return options;
}

} // namespace QuorvalinV4
