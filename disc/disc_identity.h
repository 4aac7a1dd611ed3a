// Disc identity: what a disc image is (whether it opens, its ISO 9660 header,
// serial and region, and whether it carries an expected serial).
#pragma once

#include <filesystem>
#include <string>

#include "runtime/psx_runtime.h"

struct NetplayDiscExpect;

namespace QuorvalinV4 {

struct DiscIdentity {
    bool opened = false;                // the image could be opened
    bool iso9660 = false;               // an ISO 9660 header was found
    bool expected_serial_found = false; // set only when an expected serial was given
    std::string detail;                 // text for the player; may be empty
    std::string region;                 // "PAL", "NTSC-J", "NTSC-U" or empty
    std::string serial;
};

// Identifies the image; expected_serial may be empty (then it is not looked for).
DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string& expected_serial, u32 expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect);

} // namespace QuorvalinV4

namespace QuorvalinV4 {

// What a disc path mounts as, with a note for the player (may be empty).
struct DiscPathResolution {
    std::filesystem::path input;
    std::filesystem::path mount;
    std::string note;
};
DiscPathResolution resolve_disc_path(const std::filesystem::path& disc);

} // namespace QuorvalinV4
