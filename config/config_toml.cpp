// Small TOML accessors that every strict loader uses the same way.

#include "config/config_toml.h"

#include <fmt/format.h>

#include "config/config_helpers.h"

namespace QuorvalinV4 {

const toml::value* toml_find(const toml::value& table, const char* key)
{
    const toml::table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

toml::value toml_parse_config(const std::filesystem::path& absolute_path)
{
    try {
        return toml::parse(absolute_path);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", absolute_path.string(), e.what()));
    }
}

const toml::value& toml_require(const toml::value& table, const char* key)
{
    return toml::find(table, key);
}

const toml::value* toml_section(const toml::value& table, const char* key)
{
    const toml::value* v = toml_find(table, key);
    if (v)
        (void)v->as_table();
    return v;
}

void toml_hex_list(const toml::value& table, const char* key, const std::string& field,
                   std::vector<std::uint32_t>& out)
{
    if (const toml::value* v = toml_find(table, key))
        for (const toml::value& item : v->as_array())
            out.push_back(toml_hex(item, field));
}

std::uint32_t toml_hex(const toml::value& value, const std::string& field)
{
    return parse_hex(value.as_string().str, field);
}

} // namespace QuorvalinV4
