// Writing the selections to state.toml by hand, in one fixed layout: the
// format line, every [[package]] table in id order, then every [[feature]]
// table in package and feature order. The file is replaced atomically, so a
// full disk or a crash leaves the old one whole.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "mods/mod_archive.h"
#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace QuorvalinV4 {

namespace {

bool bare_key(const std::string& key)
{
    if (key.empty())
        return false;
    for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Keys that are not bare (an id with a '.', say) are quoted so they read back as one key.
void append_entries(std::string& out, const char* header, const std::map<std::string, std::string>& entries)
{
    if (entries.empty())
        return;
    out += header;
    for (const auto& [key, value] : entries)
        out += (bare_key(key) ? key : quote_toml(key)) + " = " + quote_toml(value) + "\n";
}

std::string state_text(const ModCatalog& catalog, const ModSelections& selections)
{
    std::string out = "format_version = 2\n";
    for (const auto& [id, selection] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty())
            out += "version = " + quote_toml(selection.version) + "\n";
        // The package switch and its values mean something only for a legacy package.
        const ModPackage* package = find_selected(catalog, id, selection);
        if (package && is_legacy_package(*package)) {
            out += selection.enabled ? "enabled = true\n" : "enabled = false\n";
            append_entries(out, "[package.values]\n", selection.values);
        }
    }
    for (const auto& [id, selection] : selections) {
        const ModPackage* package = find_selected(catalog, id, selection);
        for (const auto& [feature_id, feature] : selection.features) {
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            // An entry that only holds values is written with the state it follows.
            bool enabled = feature.enabled;
            if (!feature.enabled_explicit && package)
                if (const ModFeature* declared = find_feature(*package, feature_id))
                    enabled = declared->default_enabled;
            out += enabled ? "enabled = true\n" : "enabled = false\n";
            append_entries(out, "[feature.values]\n", feature.values);
            append_entries(out, "[feature.resources]\n", feature.resources);
        }
    }
    return out;
}

bool save_failed(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

std::string quote_toml(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            // TOML allows no other control character in a basic string.
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool ModPackageManager::save_state(std::string* error) const
{
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec)
        return save_failed(error, "cannot create mods directory: " + ec.message());
    const std::string text = state_text(catalog, selections);
    const std::filesystem::path path = root / "state.toml";

    // The last load stopped at a fault, so selections lack what came after it:
    // keep the file the user wrote before it is replaced.
    if (state_unread_) {
        std::filesystem::path kept = path;
        kept += ".bad";
        std::vector<std::uint8_t> unread;
        const bool present = std::filesystem::exists(path, ec);
        if (ec || (present && (!read_file(path, unread, nullptr) ||
                               !atomic_file_write(kept.c_str(), unread.data(), unread.size()))))
            return save_failed(error, "cannot keep " + kept.string());
        state_unread_ = false;
    }

    errno = 0;
    if (!atomic_file_write(path.c_str(), text.data(), text.size())) {
        const int saved = errno;
        const std::string reason = saved ? ": " + std::string(std::strerror(saved)) : "";
        return save_failed(error, "cannot write " + path.string() + reason);
    }
    return true;
}

} // namespace QuorvalinV4
