/*
 * Builds the identity record of a disc image: its track table and a fingerprint of it, volume
 * label, boot serial, region, and optionally a CRC and a netplay verdict. identify_disc resolves
 * the path, reads the TOC from the mount path, then hands over to a CHD branch that reads through
 * the image reader or a file branch that reads the data file directly. Both look for the volume
 * descriptor first, then scan at most 16 MiB for the serial, then run the CRC. All steps fill one
 * DiscIdentity: failures leave text in detail and the fields gathered so far stay. The netplay
 * check comes after them because it compares what the TOC step stored.
 */
#include "disc/disc_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "disc/cue_sheet.h"
#include "disc/disc_file.h"
#include "disc/iso_reader.h"
#include "runtime/hash.h"

namespace fs = std::filesystem;

namespace QuorvalinV4 {

namespace {

// The serial scan never reads more than this (8192 user sectors).
constexpr uint64_t kScanBytes = 16u << 20;
constexpr uint32_t kScanSectors = kScanBytes / PS1::kUserSectorBytes;
// Read size of the CRC pass over a file. The CRC is carried from chunk to chunk, so changing this
// does not change the result.
constexpr size_t kCrcChunk = 1u << 20;

// These ASCII helpers take any char value, including the negative ones that disc bytes can give
// where char is signed, and ignore the locale; the <cctype> functions promise neither.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper_ascii(std::string s)
{
    for (char& c : s)
        c = upper(c);
    return s;
}

bool is_volume_descriptor(const uint8_t* b)
{
    // Type 1 (primary), the ISO9660 identifier and version 1 must all be there. The caller
    // provides at least 7 readable bytes.
    return b[0] == 1 && std::memcmp(b + 1, "CD001", 5) == 0 && b[6] == 1;
}

std::string volume_id_of(const uint8_t* pvd)
{
    // The volume identifier is a fixed field of 32 bytes at offset 40, padded with spaces, so the
    // padding is cut from the end and inner spaces stay.
    std::string id(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
        id.pop_back();
    return id;
}

// Finds the boot file name after a "cdrom:" of any case and turns it into a serial. For
// "cdrom:\SLUS_012.34;1" the backslash is skipped, the name ends at ';', dropping '_' and '.'
// leaves SLUS01234, and the result is "SLUS-01234". A hit whose name does not have that shape is
// passed over and the search goes on; without a good one the result is empty.
std::string scan_boot_serial(std::string_view buf)
{
    const size_t z = buf.size();
    if (z <= 6)
        return {};
    static const char kPrefix[] = "cdrom:";
    // Seven bytes must remain: the six of the prefix and at least one of a name.
    for (size_t p = 0; p + 7 <= z; p++) {
        bool hit = true;
        for (size_t i = 0; i < 6 && hit; i++)
            hit = lower(buf[p + i]) == kPrefix[i];
        if (!hit)
            continue;
        size_t q = p + 6;
        while (q < z && (buf[q] == '\\' || buf[q] == '/'))
            q++;
        std::string name;
        // Disc data need not hold a terminator, so a name is cut off after 33 characters.
        while (q < z && name.size() < 33) {
            const char c = buf[q];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
                break;
            name.push_back(c);
            q++;
        }
        // The serial is in the last path component; letters of a folder name in front of it would
        // spoil the four-letter, five-digit test.
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
        std::string kept;
        for (char c : name)
            if (is_letter(c) || is_digit(c))
                kept.push_back(upper(c));
        // Nine characters are tested and used; whatever follows them is ignored.
        if (kept.size() >= 9 && std::all_of(kept.begin(), kept.begin() + 4, is_letter) &&
            std::all_of(kept.begin() + 4, kept.begin() + 9, is_digit))
            return kept.substr(0, 4) + "-" + kept.substr(4, 5);
    }
    return {};
}

std::string region_from_serial(const std::string& serial)
{
    // Four characters are needed for the prefix; a shorter or empty serial has no region.
    if (serial.size() <= 3)
        return {};
    const std::string p = upper_ascii(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9")
        return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED")
        return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM")
        return "NTSC-J";
    return {};
}

// True when the expected serial occurs anywhere in the scanned bytes, in its dashed or its file
// name form, or equals the serial found by the scan. An empty expected string would be found at
// once in any buffer, so scan_buffer calls this only when serial_checked is set.
bool decide_serial_match(const std::string& expected, std::string_view buf, const std::string& serial)
{
    const std::string u = upper_ascii(expected);
    std::string a = u;
    // The spelling of the boot file: "SLUS-01234" becomes "SLUS_012.34". An expected serial of
    // another shape is searched for just as it is.
    if (u.size() == 10 && u[4] == '-')
        a = u.substr(0, 4) + "_" + u.substr(5, 3) + "." + u.substr(8, 2);
    return buf.find(u) != std::string_view::npos || buf.find(a) != std::string_view::npos ||
           (!serial.empty() && serial == u);
}

std::string hex_of(const uint8_t* d, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s.push_back(kHex[d[i] >> 4]);
        s.push_back(kHex[d[i] & 15]);
    }
    return s;
}

void read_toc(DiscIdentity& id, const fs::path& mount)
{
    PS1::ISOReader toc;
    if (!toc.Open(mount.string())) {
        id.detail = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    id.toc_ok = true;
    // At least one track is recorded, so the fingerprint text has a track line even if the reader
    // counts none.
    id.track_count = std::max<int32_t>(1, toc.TrackCount());
    id.leadout_lba = toc.GetSectorCount();
    // This text is what gets hashed, so a change to its wording, field order or line ends changes
    // the fingerprint of every disc and breaks the comparison with an expected one.
    std::string rec = "quorvalin-toc-v1\ntracks=" + std::to_string(id.track_count) +
                      "\nleadout=" + std::to_string(id.leadout_lba) + "\n";
    for (int32_t t = 1; t <= id.track_count; t++)
        rec += "t=" + std::to_string(t) + ",a=" + (toc.TrackIsAudio(t) ? "1" : "0") +
               ",start=" + std::to_string(toc.TrackStartLBA(t)) + ",pregap=" + std::to_string(toc.TrackPregapLBA(t)) +
               "\n";
    uint8_t digest[32];
    psx_sha256_compute(rec.data(), rec.size(), digest);
    id.disc_fp = hex_of(digest, sizeof digest);
}

void scan_buffer(DiscIdentity& id, std::string_view buf, const std::string& expected)
{
    id.serial = scan_boot_serial(buf);
    if (id.serial_checked)
        id.serial_matches = decide_serial_match(expected, buf, id.serial);
}

void finish_crc(DiscIdentity& id, uint32_t k, uint32_t expected_crc)
{
    // Completes a CRC-32 that was started at 0xFFFFFFFF: the running value is inverted once, after
    // the last byte. Callers come here only after a complete pass, so a partial CRC is not
    // reported.
    id.crc = ~k;
    id.crc_computed = true;
    if (id.crc_checked)
        id.crc_matches = id.crc == expected_crc;
}

void inspect_chd(DiscIdentity& id, const fs::path& mount, const std::string& expected, uint32_t expected_crc,
                 bool compute_crc)
{
    PS1::ISOReader r;
    if (!r.Open(mount.string())) {
        id.detail = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    uint8_t pvd[PS1::kUserSectorBytes];
    // LBA 16 is where ISO9660 puts the first volume descriptor. Without one there is neither scan
    // nor CRC, and the region can come only from the expected serial.
    if (!r.ReadSector(16, pvd) || !is_volume_descriptor(pvd)) {
        id.detail = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected);
        return;
    }
    id.has_header = true;
    id.volume_id = volume_id_of(pvd);
    const uint32_t sectors = r.GetSectorCount();
    const uint32_t n = std::min(sectors, kScanSectors);
    // User data is laid end to end without sector headers, so a boot path that crosses a sector
    // boundary is still found.
    std::vector<uint8_t> buf(size_t(n) * PS1::kUserSectorBytes);
    // One unreadable sector ends the scan, and the part already read is not searched.
    bool scanned = true;
    for (uint32_t lba = 0; lba < n && scanned; lba++)
        scanned = r.ReadSector(lba, &buf[size_t(lba) * PS1::kUserSectorBytes]);
    if (scanned)
        scan_buffer(id, std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), expected);
    else
        id.detail = "The CHD header is present, but its data track could not be scanned.";
    // Swapping with an empty vector gives back up to 16 MiB before the long CRC pass; clear()
    // would keep the capacity.
    std::vector<uint8_t>().swap(buf);
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
    if (!compute_crc)
        return;
    // The CRC here covers the raw sectors of every LBA up to the lead-out, while inspect_file
    // covers the bytes of the one file at data_path.
    uint32_t k = 0xFFFFFFFFu;
    uint8_t raw[PS1::kRawSectorBytes];
    for (uint32_t lba = 0; lba < sectors; lba++) {
        if (!r.ReadRawSector(lba, raw)) {
            id.detail = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        k = crc32_update(k, raw, sizeof raw);
    }
    finish_crc(id, k, expected_crc);
}

// The data file of a disc, opened as the image reader opens it (a FIFO or a
// device is refused at once) and closed on every path.
struct DataFile {
    int fd;
    explicit DataFile(const fs::path& p) : fd(PS1::open_disc_file(p.c_str())) {}
    ~DataFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // reused.
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
};

// The primary volume descriptor at LBA 16: of a raw image where the sector's
// own header puts its user data (Mode 1 at 16, Mode 2 at 24); without a
// header there, at the Mode 2 place; else of a 2048-byte image.
bool find_volume_descriptor(int fd, uint64_t size, uint8_t* pvd)
{
    constexpr uint64_t raw_at = 16 * uint64_t(PS1::kRawSectorBytes);
    uint8_t raw[PS1::kRawSectorBytes];
    if (size >= raw_at + sizeof raw && PS1::read_disc_file(fd, raw, sizeof raw, raw_at)) {
        // Fallback 0 cannot be a real offset, so it marks a sector without a usable header and
        // leaves the decision to the fixed positions below.
        const uint32_t at = PS1::raw_user_data_offset(raw, 0);
        if (at) {
            std::memcpy(pvd, raw + at, PS1::kUserSectorBytes);
            if (is_volume_descriptor(pvd))
                return true;
        }
    }
    // 37656 is 16 * 2352 + 24, and 39704 is the end of the 2048 bytes read there.
    if (size >= 39704 && PS1::read_disc_file(fd, pvd, PS1::kUserSectorBytes, 37656) && is_volume_descriptor(pvd))
        return true;
    // In an image of 2048-byte sectors, LBA 16 starts at 16 * 2048 = 32768 and ends at 34816.
    return size >= 34816 && PS1::read_disc_file(fd, pvd, PS1::kUserSectorBytes, 32768) && is_volume_descriptor(pvd);
}

void inspect_file(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected,
                  uint32_t expected_crc, bool compute_crc)
{
    std::error_code ec;
    // A sheet that resolved to no data file is not itself a disc image.
    const bool candidate = !fs::is_directory(res.data_path, ec) && !path_has_extension_ci(res.data_path, ".cue");
    // open_disc_file answers an empty path with -1, so a rejected candidate takes the same error
    // path as a file that cannot be opened.
    DataFile f(candidate ? res.data_path : fs::path());
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        // A note from path resolution tells more about the cause than the general message, so it
        // goes first.
        id.detail = !res.note.empty() ? res.note : "Could not open the disc image or its CUE-referenced BIN file.";
        return;
    }
    const uint64_t size = uint64_t(st.st_size);
    id.opened = true;
    uint8_t pvd[PS1::kUserSectorBytes];
    if (!find_volume_descriptor(f.fd, size, pvd)) {
        id.detail = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected);
        return;
    }
    id.has_header = true;
    id.volume_id = volume_id_of(pvd);
    {
        // The buffer is as large as the file when that is under 16 MiB, since read_disc_file fails
        // unless it gets every byte asked for. The block frees it before the CRC chunk is
        // allocated.
        std::vector<uint8_t> buf(size_t(std::min(size, kScanBytes)));
        if (PS1::read_disc_file(f.fd, buf.data(), buf.size(), 0))
            scan_buffer(id, std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), expected);
        else
            id.detail = "The ISO header is present, but the image could not be scanned.";
    }
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
    if (!compute_crc)
        return;
    std::vector<uint8_t> chunk(kCrcChunk);
    uint32_t k = 0xFFFFFFFFu;
    uint64_t total = 0;
    for (;;) {
        // Short reads are fine: the next read starts at total, which counts the bytes already in
        // the CRC.
        const ssize_t got = ::pread(f.fd, chunk.data(), chunk.size(), off_t(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        k = crc32_update(k, chunk.data(), size_t(got));
        total += uint64_t(got);
    }
    // A file that shrinks or fails while it is read has no CRC to report.
    if (total != size) {
        id.detail = "The image could not be read to its end for the CRC.";
        return;
    }
    finish_crc(id, k, expected_crc);
}

} // namespace

// Tests run in a fixed order and the first failure gives the message. A track count below 1,
// has_leadout unset or an empty fingerprint means that the expectation makes no demand there.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& e)
{
    id.netplay_ok = true;
    id.netplay_error.clear();
    char msg[160];
    // Without a TOC the track count, lead-out and fingerprint were not filled in, so comparing
    // them would give a misleading message.
    if (!id.toc_ok) {
        id.netplay_error = "Disc TOC could not be opened for netplay.";
    } else if (e.require_full_cue && !(id.from_cue && !id.cue_fallback)) {
        id.netplay_error = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (e.tracks >= 1 && id.track_count != e.tracks) {
        std::snprintf(msg, sizeof msg,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(e.tracks));
        id.netplay_error = msg;
    } else if (e.has_leadout && id.leadout_lba != e.leadout_lba) {
        std::snprintf(msg, sizeof msg, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                      unsigned(e.leadout_lba));
        id.netplay_error = msg;
    } else if (!e.fingerprint.empty() && e.fingerprint != id.disc_fp) {
        id.netplay_error = "Disc TOC fingerprint does not match this build's required dump.";
    }
    id.netplay_ok = id.netplay_error.empty();
}

DiscIdentity identify_disc(const fs::path& disc, const std::string& expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect)
{
    DiscIdentity id;
    // The checked flags must be set before the inspection, because scan_buffer and finish_crc read
    // them to decide whether to compare.
    id.serial_checked = !expected_serial.empty();
    id.crc_checked = has_expected_crc;
    const DiscPathResolution res = resolve_disc_path(disc);
    id.from_cue = res.from_cue;
    id.cue_fallback = res.cue_fallback;
    id.cue_substituted = res.cue_substituted;

    // A failed TOC does not stop the inspection. If that fails too, its text replaces the TOC
    // message in detail.
    read_toc(id, res.mount_path);
    if (upper_ascii(res.mount_path.extension().string()) == ".CHD")
        inspect_chd(id, res.mount_path, expected_serial, expected_crc, compute_crc);
    else
        inspect_file(id, res, expected_serial, expected_crc, compute_crc);

    // CHD images are held to the expectation like file images.
    if (expect)
        apply_netplay_disc_expect(id, *expect);
    else if (!id.opened && !id.toc_ok)
        id.netplay_ok = false;
    // These two repeat has_header and serial_matches, so they are copied once the inspection has
    // settled both.
    id.iso9660 = id.has_header;
    id.expected_serial_found = id.serial_matches;
    return id;
}

} // namespace QuorvalinV4
