// The bounded file reader and the ZIP central-directory reader. Archives are
// outside input: every field is read only after the bytes under it were
// bounds-checked, sizes are capped before anything is allocated, and names
// must stay inside the folder they are extracted to. ZIP64, multi-disk
// archives and encryption are not supported; their 0xFFFF markers fail the
// limits below.

#include "mods/mod_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace QuorvalinV4 {

static bool fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

bool read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string* error)
{
    // Non-blocking so that a FIFO cannot stall the open; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return fail(error, "cannot open " + path.string());
    }
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0 || static_cast<std::uint64_t>(length) > MOD_ARCHIVE_MAX_BYTES) {
        ::close(fd);
        return fail(error, "archive is too large");
    }
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) { // callers promise not to throw
        ::close(fd);
        bytes = {};
        return fail(error, "cannot read " + path.string());
    }
    std::size_t done = 0;
    if (length > 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (done != bytes.size())
        return fail(error, "cannot read " + path.string());
    return true;
}

static std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

static std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kCentralRecordSignature = 0x02014B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kMaxComment = 65535;

bool parse_zip(std::span<const std::uint8_t> archive, std::vector<ZipEntry>& entries, std::string* error)
{
    const std::size_t length = archive.size();
    const std::uint8_t* const bytes = archive.data();
    if (length < kEndRecordSize)
        return fail(error, "not a ZIP archive");

    // The end record is searched from the back: the nearest one wins, and it
    // may be followed by a comment of at most 65535 bytes.
    const std::size_t lowest = length > kEndRecordSize + kMaxComment ? length - kEndRecordSize - kMaxComment : 0;
    std::size_t end_record = length - kEndRecordSize;
    while (le32(bytes + end_record) != kEndRecordSignature) {
        if (end_record == lowest)
            return fail(error, "ZIP end record is missing");
        end_record--;
    }
    const std::uint32_t total = le16(bytes + end_record + 10);
    const std::uint64_t directory_size = le32(bytes + end_record + 12);
    const std::uint64_t directory_offset = le32(bytes + end_record + 16);
    if (total > MOD_ZIP_MAX_ENTRIES || directory_offset + directory_size > length)
        return fail(error, "ZIP central directory is invalid");

    // Records are bounded by the archive's end only, not by the declared directory size.
    std::uint64_t at = directory_offset;
    std::uint64_t expanded = 0;
    for (std::uint32_t i = 0; i < total; i++) {
        if (length - at < kCentralRecordSize || le32(bytes + at) != kCentralRecordSignature)
            return fail(error, "ZIP entry record is invalid");
        const std::uint8_t* record = bytes + at;
        const std::uint16_t flags = le16(record + 8);
        const std::uint16_t method = le16(record + 10);
        if (flags & 1)
            return fail(error, "encrypted ZIP entries are not supported");
        if (method != 0 && method != 8)
            return fail(error, "ZIP compression method is not supported");
        const std::uint64_t name_length = le16(record + 28);
        const std::uint64_t record_length = kCentralRecordSize + name_length + le16(record + 30) + le16(record + 32);
        if (length - at < record_length)
            return fail(error, "ZIP entry name is truncated");

        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(record + kCentralRecordSize), name_length);
        for (char& c : entry.name)
            if (c == '\\')
                c = '/';
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string tested = entry.is_directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        if (!safe_archive_name(tested))
            return fail(error, "unsafe ZIP path: " + entry.name);
        entry.method = method;
        entry.crc32 = le32(record + 16);
        entry.compressed_size = le32(record + 20);
        entry.uncompressed_size = le32(record + 24);
        entry.local_header_offset = le32(record + 42);
        expanded += entry.uncompressed_size;
        if (expanded > MOD_ARCHIVE_MAX_BYTES)
            return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at += record_length;
    }
    return true;
}

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The lexical normalisation, run on the parts between separators: "." parts
// drop out, a ".." takes the part before it with it. The name is refused when
// a ".." finds nothing to take, or when what is left names the folder itself
// or ends in a separator (a trailing "." or "..", or a trailing separator).
bool safe_archive_name(const std::string& name)
{
    if (name.empty() || name.size() > 512 || is_separator(name[0]))
        return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (name.size() >= 2 && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z') && name[1] == ':')
        return false;
    if (is_separator(name.back()))
        return false;
    std::size_t depth = 0;
    std::size_t at = 0;
    bool last_kept = false; // whether the final part is a kept name
    while (at < name.size()) {
        std::size_t end = at;
        while (end < name.size() && !is_separator(name[end]))
            end++;
        const std::string_view part(name.data() + at, end - at);
        if (part == "..") {
            if (depth == 0)
                return false;
            depth--;
            last_kept = false;
        } else if (part == ".") {
            last_kept = false;
        } else {
            depth++;
            last_kept = true;
        }
        at = end;
        while (at < name.size() && is_separator(name[at]))
            at++;
    }
    return last_kept;
}

} // namespace QuorvalinV4
