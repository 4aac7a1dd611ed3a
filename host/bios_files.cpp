// BIOS file-name helpers. Folder listings come in no fixed order on Linux, so
// the search sorts its matches by name to give the same answer everywhere.

#include "host/bios_files.h"

#include <algorithm>
#include <vector>

namespace QuorvalinV4 {

namespace fs = std::filesystem;

// Replaces a missing configured image with one that has the same token: resolve_bios_rom derives
// the token and hands it to bios_find_in_folder, which compares it with each candidate's.
// Filesystem queries report through error_code objects, so an unreadable folder yields no match
// instead of an exception.
static std::string ascii_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string bios_model_token(const fs::path& file)
{
    const std::string stem = file.stem().string();
    const std::size_t dash = stem.rfind('-');
    return ascii_upper(dash == std::string::npos ? stem : stem.substr(dash + 1));
}

fs::path bios_find_in_folder(const std::string& token, const fs::path& dir)
{
    std::error_code ec;
    // An empty token is refused because a name such as "scph-.bin" has one too, and the two would
    // match.
    if (token.empty() || dir.empty() || !fs::is_directory(dir, ec))
        return {};
    std::vector<fs::path> matches;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        const std::string ext = ascii_upper(it->path().extension().string());
        if ((ext == ".BIN" || ext == ".ROM") && bios_model_token(it->path()) == token)
            matches.push_back(it->path());
    }
    if (matches.empty())
        return {};
    return *std::min_element(matches.begin(), matches.end());
}

fs::path resolve_bios_rom(const fs::path& rom)
{
    std::error_code ec;
    if (rom.empty() || (fs::exists(rom, ec) && !fs::is_directory(rom, ec)))
        return rom;
    const std::string token = bios_model_token(rom);
    // A bare file name has an empty parent: the first search then returns at once, and the second
    // looks in "bios" under the working directory.
    for (const fs::path& dir : {rom.parent_path(), rom.parent_path() / "bios"}) {
        fs::path found = bios_find_in_folder(token, dir);
        if (!found.empty())
            return found;
    }
    return rom;
}

} // namespace QuorvalinV4
