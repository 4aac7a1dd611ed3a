// Test helpers: a writer of small uncompressed CHD v5 images (header, block
// map, metadata chain, hunks) and the chdman-made fixtures' folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChdTestMeta {
    uint32_t tag;
    std::string text;  // written with its NUL, as chdman does
};

// An uncompressed image of `hunks` hunks; hunk i holds data[i] when that is
// not empty (padded to hunkbytes), else it is left unwritten (reads as zeros).
std::vector<uint8_t> chd_test_image(uint32_t hunkbytes, uint32_t hunks, const std::vector<std::vector<uint8_t>>& data,
                                    const std::vector<ChdTestMeta>& meta);
// A compressed-map image of `hunks` hunks (at least 3): hunk 0 stored as is
// (first, padded to hunkbytes), hunk 1 a copy of hunk first_copy and every
// later hunk a copy of the hunk after the one its predecessor copies, the
// chain written with run-length codes as a crafted file would. first_copy 0
// makes each hunk a copy of the one before it. The metadata follows the hunk.
std::vector<uint8_t> chd_test_copy_chain(uint32_t hunkbytes, uint32_t hunks, const std::vector<uint8_t>& first,
                                         const std::vector<ChdTestMeta>& meta, uint32_t first_copy = 0);
// CHT2 text of one track.
std::string chd_test_cht2(int track, const char* type, int frames, int pregap = 0, const char* pgtype = "MODE1");
void chd_test_write(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> chd_test_read(const std::string& path);
// A fresh file path in the test temp folder.
std::string chd_test_temp(const std::string& name);
// The folder of the chdman fixtures; empty when chdman was not available.
std::string chd_fixture_dir();
