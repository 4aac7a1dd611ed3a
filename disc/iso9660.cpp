// ISO9660 lookups over the reader's user-data sectors: the root directory
// and one level below it, names compared after ASCII upper-casing, version
// suffixes dropped. Directory sizes come from the disc, so a listing reads at
// most kIsoMaxDirectoryBytes and every record is checked against what was
// read before a byte of it is decoded.

#include "disc/iso_reader.h"

#include <algorithm>
#include <cstring>

namespace PS1 {

static std::string iso_upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Takes the little-endian half of a field stored in both byte orders; the big-endian copy in the
// next four bytes is ignored. Bytes 10 08 00 00 (hex) give 0x0810.
uint32_t ISOReader::Read733(const uint8_t* f)
{
    return uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
}

// The caller guarantees avail readable bytes at rec. The fixed part takes 33 bytes and the name
// follows it, so both lengths are checked before the name is touched, and e is written only once
// they pass.
bool ISOReader::ParseDirectoryRecord(const uint8_t* rec, size_t avail, ISOFileEntry& e)
{
    if (avail < 33 || rec[0] < 33 || rec[0] > avail)
        return false;
    const size_t len = rec[0];
    const size_t name_len = rec[32];
    if (name_len == 0 || 33 + name_len > len)
        return false;
    e.lba = Read733(rec + 2);
    e.size = Read733(rec + 10);
    e.is_directory = (rec[25] & 0x02) != 0;
    if (name_len == 1 && rec[33] == 0x00)
        e.name = ".";
    else if (name_len == 1 && rec[33] == 0x01)
        e.name = "..";
    else {
        const char* id = reinterpret_cast<const char*>(rec + 33);
        // SYSTEM.CNF;1 becomes SYSTEM.CNF; a name without a semicolon is kept whole.
        e.name.assign(id, std::find(id, id + name_len, ';'));
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size)
{
    std::vector<ISOFileEntry> out;
    if (!is_open || lba == 0 || size == 0)
        return out;
    // The cap must come before the buffer is sized from this value.
    size = std::min(size, kIsoMaxDirectoryBytes);
    const size_t sectors = (size + kUserSectorBytes - 1) / kUserSectorBytes;
    std::vector<uint8_t> buf(sectors * kUserSectorBytes, 0);
    // One failed read drops the whole listing, so callers don't get part of a directory.
    for (size_t i = 0; i < sectors; i++)
        if (uint64_t(lba) + i > UINT32_MAX || !ReadSector(uint32_t(lba + i), buf.data() + i * kUserSectorBytes))
            return out;

    size_t p = 0;
    do {
        size_t n = buf[p];
        if (n == 0) {
            // Records never straddle a sector: a zero length ends this sector's records.
            if (p % kUserSectorBytes == 0)
                break;
            // From p = 2000 this moves to 2048, the first record of the next sector; a zero length
            // there ends the listing.
            p = (p / kUserSectorBytes + 1) * kUserSectorBytes;
            if (p >= size)
                break;
            n = buf[p];
            if (n == 0)
                break;
        }
        if (p + n > buf.size())
            break;
        ISOFileEntry e;
        if (n > 32 && ParseDirectoryRecord(buf.data() + p, n, e) && e.name != "." && e.name != "..")
            out.push_back(std::move(e));
        // Lengths of 32 or less are stepped over unparsed. n is not zero here, so the loop always
        // moves forward.
        p += n;
    } while (p < size);
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory)
{
    if (!is_open)
        return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    if (directory.empty())
        return root;
    const std::string want = iso_upper(directory);
    // A directory recorded with size 0 is read as one sector, because ListFilesByLBA returns
    // nothing for size 0.
    for (const ISOFileEntry& e : root)
        if (e.is_directory && iso_upper(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kUserSectorBytes);
    return {};
}

// Splits at the first slash, or at the first backslash if there is no slash. A leading separator
// leaves an empty directory name, which ListFiles takes as the root. Listed names carry no
// version, so pass the path without ;1.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry)
{
    if (!is_open)
        return false;
    size_t k = path.find('/');
    if (k == std::string::npos)
        k = path.find('\\');
    std::vector<ISOFileEntry> dir;
    std::string leaf;
    if (k == std::string::npos) {
        dir = ListFilesByLBA(root_lba, root_size);
        leaf = path;
    } else {
        dir = ListFiles(path.substr(0, k));
        leaf = path.substr(k + 1);
    }
    const std::string want = iso_upper(leaf);
    for (const ISOFileEntry& e : dir) {
        if (iso_upper(e.name) == want) {
            entry = e;
            return true;
        }
    }
    return false;
}

// Returns the bytes copied: fewer than the file holds if the buffer is smaller or a sector read
// fails, and 0 if the file is not found. The one-sector buffer keeps the tail from overrunning the
// caller's: 3000 bytes are copied as 2048, then 952.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t buffer_size)
{
    ISOFileEntry e;
    if (!buffer || !FindFile(path, e))
        return 0;
    const uint64_t n = std::min<uint64_t>(buffer_size, e.size);
    uint8_t sector[kUserSectorBytes];
    uint64_t copied = 0;
    for (uint64_t i = 0; copied < n && is_open; i++) {
        if (uint64_t(e.lba) + i > UINT32_MAX || !ReadSector(uint32_t(e.lba + i), sector))
            break;
        const uint64_t take = std::min<uint64_t>(kUserSectorBytes, n - copied);
        std::memcpy(buffer + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

// 0 means either an empty file or none found; FindFile tells them apart.
uint64_t ISOReader::GetFileSize(const std::string& path)
{
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

} // namespace PS1
