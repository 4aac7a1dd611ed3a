// The disc image reader: a CUE sheet's track files or a plain image mounted as
// one flat run of CD sectors addressed by LBA, with a track table, Q records
// synthesised from it and the ISO9660 lookups the launcher and the disc
// identification need. One thread per reader; reads keep no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PS1 {

struct CHDState;

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;
// Directory extents beyond this are read only this far: a disc cannot make us allocate more.
constexpr uint32_t kIsoMaxDirectoryBytes = 1u << 20;

struct TrackEntry {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;  // INDEX 01
    uint32_t pregap_lba = 0; // INDEX 00, or start_lba without one
};

// One backing file, open while the image is mounted.
struct BinSegment {
    std::string path;
    int fd = -1;
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;          // 2352-byte sectors
    uint32_t data_offset = 0;  // user data of a raw sector without a header: 16 (Mode 1) or 24 (Mode 2)
};

struct ISOFileEntry {
    std::string name; // identifier before ';'; "." and ".." for 0x00 and 0x01
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    // Mounts a .cue, a .chd or a plain image.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }

    bool ReadSector(uint32_t lba, uint8_t* out2048);
    bool ReadRawSector(uint32_t lba, uint8_t* out2352);
    // The 12-byte Q record for an LBA, from the track table alone.
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out12, bool* valid);
    const BinSegment* SegmentForLBA(uint32_t lba) const;
    uint32_t GetSectorCount() const;

    int32_t TrackCount() const { return int32_t(tracks.size()); }
    uint32_t TrackStartLBA(int32_t number) const;
    uint32_t TrackPregapLBA(int32_t number) const;
    bool TrackIsAudio(int32_t number) const;
    const std::vector<TrackEntry>& Tracks() const { return tracks; }

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    std::pair<uint32_t, uint32_t> GetRootDirectory() const { return {root_lba, root_size}; }
    // Reads LBA 16; false, changing nothing, without a primary volume descriptor.
    bool ParseVolumeDescriptor();

    // ISO9660 (iso9660.cpp). A record of avail bytes into entry; false when it
    // is shorter than 33 bytes, longer than avail or its name overruns it.
    static bool ParseDirectoryRecord(const uint8_t* record, size_t avail, ISOFileEntry& entry);
    static uint32_t Read733(const uint8_t* field);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t buffer_size);
    uint64_t GetFileSize(const std::string& path);

private:
    bool OpenChd(const std::string& path);
    bool OpenSegments(const std::vector<std::string>& files, const std::vector<bool>& audio_only,
                      const std::vector<uint32_t>& first_data);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<TrackEntry> tracks;
    std::vector<BinSegment> segments;
    std::unique_ptr<CHDState> chd; // set while a .chd is mounted (then no segments)
};

} // namespace PS1
