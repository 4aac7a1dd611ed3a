// Disc identity: what a selected disc image is before it boots or joins a
// session: how the selection resolved, whether it mounts, its track layout
// and fingerprint, its ISO9660 header and volume name, the boot serial and
// region, an optional CRC-32 and whether a netplay expectation is met.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "disc/disc_path.h"

namespace QuorvalinV4 {

// What a netplay session demands of the disc.
struct NetplayDiscExpect {
    bool require_full_cue = false; // mounted from a usable CUE sheet, no fallback
    int32_t tracks = 0;            // required track_count; below 1 means any
    bool has_leadout = false;      // leadout_lba must equal the next field
    uint32_t leadout_lba = 0;
    std::string fingerprint;       // required disc_fp; empty means any
};

struct DiscIdentity {
    bool opened = false;      // the data file (a CHD: the image) opened for inspection
    bool has_header = false;  // primary volume descriptor: type 1, "CD001", version 1
    std::string volume_id;    // trailing TAB and space bytes removed
    std::string serial;       // AAAA-DDDDD from the boot line, or empty
    std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_checked = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc = 0;
    bool crc_checked = false;
    bool crc_matches = false;
    bool from_cue = false;
    bool cue_fallback = false;
    bool cue_substituted = false;
    bool toc_ok = false;      // track_count, leadout_lba and disc_fp are valid
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string disc_fp;      // SHA-256 of the TOC record, 64 lower-case hex digits
    bool netplay_ok = true;
    std::string netplay_error;
    std::string detail;       // the last failure met, for the user; empty when none

    // The launcher's names for has_header and serial_matches (same values).
    bool iso9660 = false;
    bool expected_serial_found = false;
};

// Never fails by return value; expected_serial may be empty, expect may be null.
DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string& expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect* expect);
// Sets netplay_ok and netplay_error from the record and the expectation.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

} // namespace QuorvalinV4
