// Placeholder until the disc reader exists: opened = the file can be opened, the rest empty/false.

#include "disc/disc_identity.h"

#include <fstream>

namespace QuorvalinV4 {

DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string&, u32, bool, bool,
                           const NetplayDiscExpect*)
{
    DiscIdentity id;
    std::error_code ec;
    id.opened = std::filesystem::is_regular_file(disc, ec) && std::ifstream(disc, std::ios::binary).good();
    return id;
}

} // namespace QuorvalinV4

namespace QuorvalinV4 {

// Placeholder until path resolution exists: every path mounts as it is.
DiscPathResolution resolve_disc_path(const std::filesystem::path& disc) { return {disc, disc, {}}; }

} // namespace QuorvalinV4
