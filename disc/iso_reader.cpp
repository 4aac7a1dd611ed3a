// Mounting and sector reads. Segments tile the LBA space from 0 in sheet
// order; each keeps its file open and reads with pread, so a read is one
// system call with no stream state to poison later reads. Whether a file
// holds raw 2352-byte sectors is decided from the sync pattern of its first
// data sector, not from the file size alone: a 2048-byte image can have a
// size that divides by 2352. Each raw sector's user data is taken where its
// own mode puts it (16 in Mode 1, 24 in Mode 2); the first data sector's mode
// stands in for sectors without a header.

#include "disc/iso_reader.h"

#include "disc/chd_tracks.h"
#include "disc/cue_sheet.h"
#include "disc/disc_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace PS1 {

// Matched against the first 12 bytes of a sector; in a raw data sector the three address bytes and
// the mode byte (offset 15) follow.
static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A .chd mounts through the CHD reader: its track table comes from the
// image's track metadata and every read goes through its hunk cache.
bool ISOReader::OpenChd(const std::string& path)
{
    std::vector<CHDTrack> chd_tracks;
    chd = chd_tracks_mount(path, chd_tracks);
    if (!chd)
        return false;
    for (const CHDTrack& t : chd_tracks)
        tracks.push_back({t.number, t.audio, t.start_lba, t.pregap_lba});
    if (tracks.empty())
        tracks.push_back({1, false, 0, 0});
    bin_path = path;
    // Must be set before the descriptor is parsed, since ReadSector refuses to work on a closed
    // reader. The parse result is ignored: an image without an ISO9660 header still mounts, with
    // root_lba at 0 and so with empty listings.
    is_open = true;
    ParseVolumeDescriptor();
    return true;
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader()
{
    Close();
}

// Returns the reader to its unmounted state, and may be called repeatedly or after a partly failed
// mount. Clearing root_lba and volume_id keeps one disc's values from showing up on the next.
void ISOReader::Close()
{
    for (BinSegment& s : segments)
        if (s.fd >= 0)
            ::close(s.fd);
    segments.clear();
    chd.reset();
    tracks.clear();
    volume_id.clear();
    bin_path.clear();
    root_lba = root_size = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path)
{
    // The previous disc is dropped first, so a failed Open leaves the reader closed, not on the
    // old image.
    Close();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    if (QuorvalinV4::path_has_extension_ci(path, ".chd"))
        return OpenChd(path);

    std::vector<std::string> files;
    std::vector<bool> audio_only;
    std::vector<uint32_t> first_data;
    QuorvalinV4::CueSheet sheet;
    if (QuorvalinV4::path_has_extension_ci(path, ".cue")) {
        sheet = QuorvalinV4::parse_cue_sheet(path);
        // Missing files are not tested for here; OpenSegments fails when it cannot open one.
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file())
            return false;
        for (size_t i = 0; i < sheet.files.size(); i++) {
            bool any = false, all_audio = true;
            uint32_t data_at = 0;
            for (const QuorvalinV4::CueTrack& t : sheet.tracks) {
                if (t.file_index != i)
                    continue;
                // all_audio is still true only while no data track of this file has been seen, so
                // this test has to run before the update below it.
                if (!t.audio && all_audio)
                    data_at = t.index01 > 0 ? uint32_t(t.index01) : 0; // the file's first data track
                all_audio = all_audio && t.audio;
                any = true;
            }
            files.push_back(sheet.files[i].resolved_path.string());
            // A file that no track refers to is not taken for audio; it is probed like a plain
            // image.
            audio_only.push_back(any && all_audio);
            first_data.push_back(data_at);
        }
    } else {
        files.push_back(path);
        audio_only.push_back(false);
        first_data.push_back(0);
    }
    if (!OpenSegments(files, audio_only, first_data)) {
        Close();
        return false;
    }

    // Sheet indexes count from the start of their own file, so the segment's base turns them into
    // disc LBAs. If a file starts at LBA 1000 and its track has INDEX 00 at 0 and INDEX 01 at 150,
    // pregap_lba is 1000 and start_lba 1150. Without INDEX 00 the two are equal.
    for (const QuorvalinV4::CueTrack& t : sheet.tracks) {
        if (t.file_index >= segments.size())
            continue;
        const uint32_t base = segments[t.file_index].start_lba;
        TrackEntry e;
        e.number = t.number;
        e.audio = t.audio;
        e.start_lba = base + uint32_t(t.index01);
        e.pregap_lba = t.has_index00 ? base + uint32_t(t.index00) : e.start_lba;
        tracks.push_back(e);
    }
    if (tracks.empty())
        tracks.push_back({1, false, 0, 0});
    bin_path = segments.front().path;
    is_open = true;
    ParseVolumeDescriptor();
    return true;
}

// Each file is laid directly after the one before it. On failure the current descriptor is closed
// here, while those already in segments are left for the caller to release through Close.
bool ISOReader::OpenSegments(const std::vector<std::string>& files, const std::vector<bool>& audio_only,
                             const std::vector<uint32_t>& first_data)
{
    uint64_t next_lba = 0;
    for (size_t i = 0; i < files.size(); i++) {
        BinSegment seg;
        seg.path = files[i];
        seg.fd = open_disc_file(files[i].c_str());
        if (seg.fd < 0)
            return false;
        struct stat st;
        if (fstat(seg.fd, &st) != 0 || st.st_size < 1) {
            ::close(seg.fd);
            return false;
        }
        const uint64_t size = uint64_t(st.st_size);

        uint8_t head[16];
        // The probe goes to the first data track, because a file may begin with audio, which has
        // no sync pattern. A whole raw sector must fit at that point.
        const uint64_t probe = uint64_t(first_data[i]) * kRawSectorBytes;
        const bool sync = probe + kRawSectorBytes <= size && read_disc_file(seg.fd, head, sizeof head, probe) &&
                          std::memcmp(head, kSync, sizeof kSync) == 0;
        if (audio_only[i]) {
            // Set without probing, so an audio file whose size happens to divide by 2048 is not
            // taken for user-data sectors.
            seg.raw = true;
            seg.data_offset = 24;
        } else if (sync) {
            seg.raw = true;
            seg.data_offset = head[15] == 1 ? 16 : 24;
        } else {
            // No sync to go by: a size that only 2352 divides is still raw.
            seg.raw = size % kRawSectorBytes == 0 && size % kUserSectorBytes != 0;
            // A size that both divide, such as 301056 bytes (128 raw or 147 user-data sectors),
            // counts as 2048-byte sectors when there is no sync.
            seg.data_offset = 24;
        }
        // The division drops a trailing partial sector; a file shorter than one sector gets a
        // count of 0 and matches no LBA.
        const uint64_t count = size / (seg.raw ? kRawSectorBytes : kUserSectorBytes);
        // next_lba is 64 bits wide so that this sum can't wrap before it is compared.
        if (next_lba + count > UINT32_MAX) {
            ::close(seg.fd);
            return false;
        }
        seg.start_lba = uint32_t(next_lba);
        seg.sector_count = uint32_t(count);
        next_lba += count;
        segments.push_back(std::move(seg));
    }
    return !segments.empty();
}

// Subtracting the start, once lba is known to reach it, avoids computing an end that might
// overflow. Returns null beyond the last segment.
const BinSegment* ISOReader::SegmentForLBA(uint32_t lba) const
{
    for (const BinSegment& s : segments)
        if (lba >= s.start_lba && lba - s.start_lba < s.sector_count)
            return &s;
    return nullptr;
}

uint32_t ISOReader::GetSectorCount() const
{
    if (is_open && chd)
        return chd->total_frames;
    if (!is_open || segments.empty())
        return 0;
    // Segments are contiguous from 0, so the end of the last one is the total.
    return segments.back().start_lba + segments.back().sector_count;
}

// Fills kUserSectorBytes at out, which the caller must provide. A raw sector is read whole because
// its own header decides where the user data starts.
bool ISOReader::ReadSector(uint32_t lba, uint8_t* out)
{
    if (!is_open || !out)
        return false;
    if (chd)
        return chd_tracks_read_sector(*chd, lba, out);
    const BinSegment* s = SegmentForLBA(lba);
    if (!s)
        return false;
    const uint64_t d = lba - s->start_lba;
    if (!s->raw)
        return read_disc_file(s->fd, out, kUserSectorBytes, d * kUserSectorBytes);
    uint8_t raw[kRawSectorBytes];
    if (!read_disc_file(s->fd, raw, sizeof raw, d * kRawSectorBytes))
        return false;
    std::memcpy(out, raw + raw_user_data_offset(raw, s->data_offset), kUserSectorBytes);
    return true;
}

// Needs room for kRawSectorBytes at out. A segment of 2048-byte sectors has no raw form, so the
// read fails there instead of making one up.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out)
{
    if (!is_open || !out)
        return false;
    if (chd)
        return chd_tracks_read_raw(*chd, lba, out, nullptr);
    const BinSegment* s = SegmentForLBA(lba);
    if (!s || !s->raw)
        return false;
    return read_disc_file(s->fd, out, kRawSectorBytes, uint64_t(lba - s->start_lba) * kRawSectorBytes);
}

static const TrackEntry* iso_track(const std::vector<TrackEntry>& tracks, int32_t number)
{
    for (const TrackEntry& t : tracks)
        if (t.number == number)
            return &t;
    return nullptr;
}

// An unknown track number gives 0, which is also a valid start, so the result alone doesn't prove
// that the track exists.
uint32_t ISOReader::TrackStartLBA(int32_t number) const
{
    const TrackEntry* t = iso_track(tracks, number);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t number) const
{
    const TrackEntry* t = iso_track(tracks, number);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int32_t number) const
{
    const TrackEntry* t = iso_track(tracks, number);
    return t && t->audio;
}

// Holds for 0 to 99: 42 becomes 0x42.
static uint8_t iso_bcd(uint32_t v)
{
    return uint8_t((v / 10) * 16 + v % 10);
}

// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first.
static uint16_t iso_crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// There are 75 frames to a second and 4500 to a minute: 4650 frames are written as 01 02 00.
static void iso_put_msf(uint8_t* out, uint32_t frames)
{
    out[0] = iso_bcd(frames / 4500);
    out[1] = iso_bcd((frames / 75) % 60);
    out[2] = iso_bcd(frames % 75);
}

// The answer is built from the track table; no subchannel data is read from the image.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid)
{
    if (!out || !valid || !is_open)
        return false;
    int32_t current = 1;
    // Relies on tracks being in ascending start order: the last one starting at or before lba
    // wins, and track 1 stands in when none does.
    for (const TrackEntry& t : tracks) {
        if (t.start_lba > lba)
            break;
        current = t.number;
    }
    const TrackEntry* t = iso_track(tracks, current);
    uint8_t q[12] = {};
    // The high four bits are the control field, where 4 marks a data track; the low four, 1, say
    // that the block carries a position.
    q[0] = (t && t->audio) ? 0x01 : 0x41;
    q[1] = iso_bcd(uint32_t(current));
    q[2] = 0x01;
    // Time within the track. It stays at zero for an lba before the track's start, where the
    // subtraction would wrap.
    if (!t)
        iso_put_msf(q + 3, lba);
    else if (lba >= t->start_lba)
        iso_put_msf(q + 3, lba - t->start_lba);
    // Absolute disc time runs 150 frames (two seconds) ahead of the LBA, so LBA 16 reads 00:02:16.
    iso_put_msf(q + 6, lba + 150);
    const uint16_t crc = uint16_t(~iso_crc16(q, 10));
    q[10] = uint8_t(crc);
    q[11] = uint8_t(crc >> 8);
    std::memcpy(out, q, sizeof q);
    *valid = true;
    return true;
}

bool ISOReader::ParseVolumeDescriptor()
{
    uint8_t pvd[kUserSectorBytes];
    // The primary volume descriptor is expected at sector 16. On failure the root fields keep the
    // zeros set by Close.
    if (!ReadSector(16, pvd))
        return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    volume_id.clear();
    for (int i = 40; i < 72; i++)
        if (pvd[i] != 0x00 && pvd[i] != 0x20)
            volume_id.push_back(char(pvd[i]));
    // The root's directory record is embedded at offset 156, and ParseDirectoryRecord's field
    // offsets apply to it: 156 + 2 for the LBA, 156 + 10 for the size.
    root_lba = Read733(pvd + 158);
    root_size = Read733(pvd + 166);
    return true;
}

} // namespace PS1
