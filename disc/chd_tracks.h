// The CHD side of the disc image reader: the track table and LBA spans built
// from a CHD's CD track metadata, and sector reads over them through a
// one-hunk cache. The image reader owns one CHDState per mounted .chd.
#pragma once

#include "disc/chd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {

// The track type word of the CHD metadata, as a number.
enum class CHDTrackMode : uint8_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

// A run of LBAs and the CHD frames that hold them; no data = zero-filled pregap.
struct CHDTrackSpan {
    uint32_t start_lba = 0;
    uint32_t frame_count = 0;
    uint64_t chd_frame_offset = 0;
    CHDTrackMode mode = CHDTrackMode::MODE1;
    bool has_data = false;
};

// One track of the table, as the image reader keeps it.
struct CHDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the pregap begins; start_lba when none
};

struct CHDState {
    chd_file* handle = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_cache;
    std::vector<CHDTrackSpan> spans;

    CHDState() = default;
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;
    ~CHDState() { chd_close(handle); }
};

constexpr uint32_t kCHDFrameBytes = 2448;

// The mode of a metadata type word ("MODE1" ... "AUDIO"); false for any other word.
bool chd_track_mode_from_name(const char* word, CHDTrackMode* mode);
// Builds spans, total and tracks of an open image from its CHT2/CHTR entries;
// false on malformed, out-of-order or missing track metadata.
bool chd_tracks_build(chd_file* chd, std::vector<CHDTrackSpan>& spans, std::vector<CHDTrack>& tracks,
                      uint32_t* total_frames);
// Mounts a .chd (open, hunk size check, track walk); null on any failure, tracks then untouched.
std::unique_ptr<CHDState> chd_tracks_mount(const std::string& path, std::vector<CHDTrack>& tracks);
// The 2352 bytes of the sector at an LBA: a raw or audio frame as stored (audio
// byte-swapped to little-endian), a cooked frame inside the sync and header made
// for it; *mode gets the span's mode when mode is not null. A failed hunk read
// forgets the cache.
bool chd_tracks_read_raw(CHDState& st, uint32_t lba, uint8_t* out2352, CHDTrackMode* mode);
// The 2048 user-data bytes of the LBA, where that sector's header puts them;
// a frame without one: offset 16 for Mode 1 types, else 24.
bool chd_tracks_read_sector(CHDState& st, uint32_t lba, uint8_t* out2048);

}  // namespace PS1
