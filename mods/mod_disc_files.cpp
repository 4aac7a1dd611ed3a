// File services of the mod runtime. A plan names discs by the SHA-256 of
// their data, so every form of one disc must hash alike: a CHD hashes as its
// decoded raw sectors, a CUE sheet as its data file, never as the sheet's
// text or the compressed file. Images are streamed (1 MiB at a time, or a
// sector at a time from a CHD) and never held whole. Disc files are opened
// through the disc reader's opener, which refuses FIFOs and devices.

#include "mods/mod_disc_files.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/disc_file.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "mods/mod_plan.h"
#include "runtime/hash.h"

namespace fs = std::filesystem;

namespace QuorvalinV4 {

namespace {

constexpr std::size_t kHashChunk = 1u << 20;
constexpr std::uint64_t kRaw = PS1::kRawSectorBytes;
constexpr std::uint64_t kUser = PS1::kUserSectorBytes;

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

std::string digest_text(PsxSha256& ctx)
{
    std::vector<std::uint8_t> digest(32);
    psx_sha256_final(&ctx, digest.data());
    return hex_bytes(digest);
}

// Closes the descriptor on every path out.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool hash_chd(const fs::path& chd, std::string& hash, std::string* error)
{
    PS1::ISOReader reader;
    if (!reader.Open(chd.string()))
        return fail(error, "cannot decode image fingerprint: " + chd.string());
    PsxSha256 ctx;
    psx_sha256_init(&ctx);
    std::uint8_t sector[kRaw];
    const std::uint32_t count = reader.GetSectorCount();
    for (std::uint32_t lba = 0; lba < count; lba++) {
        if (!reader.ReadRawSector(lba, sector))
            return fail(error, "cannot finish decoding image fingerprint: " + chd.string());
        psx_sha256_update(&ctx, sector, kRaw);
    }
    hash = digest_text(ctx);
    return true;
}

bool hash_plain(const fs::path& file, std::string& hash, std::string* error)
{
    const FdCloser in{PS1::open_disc_file(file.c_str())};
    if (in.fd < 0)
        return fail(error, "cannot fingerprint image: " + file.string());
    PsxSha256 ctx;
    psx_sha256_init(&ctx);
    std::vector<std::uint8_t> chunk(kHashChunk);
    for (;;) {
        const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, "cannot finish fingerprinting image: " + file.string());
        if (n == 0)
            break;
        psx_sha256_update(&ctx, chunk.data(), static_cast<u64>(n));
    }
    hash = digest_text(ctx);
    return true;
}

// Feeds [offset, offset + length) of the disc's target space as the disc
// reader delivers it, a sector at a time: a CHD's either space, any image's
// user space (whether a file is raw is the reader's rule, not its size alone).
bool hash_reader_range(const fs::path& disc, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       PsxSha256& ctx, std::string* error)
{
    const bool chd = path_has_extension_ci(disc, ".chd");
    const std::string kind = chd ? "CHD" : "image";
    // What the drive mounts: an unmountable sheet's data file, for one.
    PS1::ISOReader reader;
    if (!reader.Open(resolve_disc_path(disc).mount_path.string()))
        return fail(error, "cannot open stock " + kind + " range: " + disc.string());
    const bool raw = target == ModPatchTarget::disc_raw;
    const std::uint64_t size = raw ? kRaw : kUser;
    std::uint8_t sector[kRaw];
    while (length > 0) {
        const std::uint64_t lba = offset / size, at = offset % size;
        if (lba >= reader.GetSectorCount())
            return fail(error, "overlay expected range exceeds stock " + kind);
        const bool read = raw ? reader.ReadRawSector(static_cast<std::uint32_t>(lba), sector)
                              : reader.ReadSector(static_cast<std::uint32_t>(lba), sector);
        if (!read)
            return fail(error, chd ? "cannot decode stock CHD overlay range" : "cannot read stock image overlay range");
        const std::uint64_t chunk = std::min(length, size - at);
        psx_sha256_update(&ctx, sector + at, chunk);
        offset += chunk;
        length -= chunk;
    }
    return true;
}

// A plain image's raw space: its data file's bytes at their positions.
bool hash_file_range(const fs::path& disc, std::uint64_t offset, std::uint64_t length, PsxSha256& ctx,
                     std::string* error)
{
    const fs::path image = raw_image_path(disc, error);
    if (image.empty())
        return false;
    const FdCloser in{PS1::open_disc_file(image.c_str())};
    if (in.fd < 0)
        return fail(error, "cannot open stock image range: " + image.string());
    const off_t end = ::lseek(in.fd, 0, SEEK_END);
    if (end < 0)
        return fail(error, "cannot size stock image: " + image.string());
    const std::uint64_t size = static_cast<std::uint64_t>(end);
    if (length == 0)
        return true;
    std::uint8_t chunk[kUser];
    while (length > 0) {
        const std::uint64_t position = offset, step = std::min<std::uint64_t>(length, kUser);
        if (size == 0 || position > size || step > size - position)
            return fail(error, "overlay expected range exceeds stock image");
        if (!PS1::read_disc_file(in.fd, chunk, step, position))
            return fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, chunk, step);
        offset += step;
        length -= step;
    }
    return true;
}

fs::path cue_image(const fs::path& disc, bool single, std::string* error)
{
    if (!path_has_extension_ci(disc, ".cue"))
        return disc;
    const CueSheet sheet = parse_cue_sheet(disc);
    if (!sheet.ok) {
        fail(error, "cannot open disc CUE: " + disc.string());
        return {};
    }
    if (sheet.files.empty()) {
        fail(error, "disc CUE has no source file: " + disc.string());
        return {};
    }
    if (single && sheet.files.size() > 1) {
        fail(error, "disc CUE has more than one source file: " + disc.string());
        return {};
    }
    // The parser resolves names only inside the sheet's folder.
    if (sheet.files.front().resolved_path.empty()) {
        fail(error, "disc CUE source file is outside its folder: " + disc.string());
        return {};
    }
    return sheet.files.front().resolved_path.lexically_normal();
}

} // namespace

bool sha256_file(const fs::path& image, std::string& hash, std::string* error)
{
    hash.clear();
    if (image.empty())
        return true;
    const DiscPathResolution where = resolve_disc_path(image);
    if (path_has_extension_ci(where.mount_path, ".chd"))
        return hash_chd(where.mount_path, hash, error);
    return hash_plain(where.data_path, hash, error);
}

bool sha256_disc_range(const fs::path& disc, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       std::string& hash, std::string* error)
{
    PsxSha256 ctx;
    psx_sha256_init(&ctx);
    const bool by_reader = path_has_extension_ci(disc, ".chd") || target == ModPatchTarget::disc_user;
    const bool fed = by_reader ? hash_reader_range(disc, target, offset, length, ctx, error)
                               : hash_file_range(disc, offset, length, ctx, error);
    if (!fed)
        return false;
    hash = digest_text(ctx);
    return true;
}

bool sha256_file_bytes(const fs::path& file, std::string& hash, std::string* error)
{
    hash.clear();
    return hash_plain(file, hash, error);
}

fs::path raw_image_path(const fs::path& disc, std::string* error)
{
    return cue_image(disc, false, error);
}

fs::path single_raw_image_path(const fs::path& disc, std::string* error)
{
    return cue_image(disc, true, error);
}

std::wstring quote_windows_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the quote escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

} // namespace QuorvalinV4
