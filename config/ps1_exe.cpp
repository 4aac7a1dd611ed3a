// PS-X EXE parser. The loader fills missing load values of game.toml from
// here, so the checks are strict and the messages exact: a wrong header must
// never turn into a silently wrong load address.

#include "config/ps1_exe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Quorvalin {

// Turns the bytes of a PS-X EXE into a header and payload, and can later cut its text to a
// configured size. A file is size-checked and read whole, then follows the same path as a memory
// buffer: copy the header, normalise addresses, test the magic and the header fields, match the
// total size, and finally apply the payload and BSS rules. Failures put a message in the caller's
// string and return false or an empty optional. That string can also hold a warning after a
// success, so callers must go by the return value.
static constexpr std::uint32_t HEADER_SIZE = 2048;
// The header plus one 4-byte word.
static constexpr std::uint32_t MIN_FILE_SIZE = 2052;
// Exclusive end of the 2 MB of RAM seen through KSEG0: 0x80000000 + 0x200000.
static constexpr std::uint32_t RAM_END = 0x80200000u;
static constexpr std::uint32_t MAX_TEXT = 0x200000u;

std::uint32_t PS1ExeHeader::word(std::uint32_t offset) const
{
    // Little-endian whatever the host order: bytes 00 00 01 80 give 0x80010000. The offset is not
    // checked, so it must be at most 2044.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void PS1ExeHeader::set_word(std::uint32_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A bare RAM address becomes its KSEG0 address before any check.
static void normalise_addresses(PS1ExeHeader& header)
{
    static const std::uint32_t offsets[] = {0x10, 0x14, 0x18, 0x28, 0x30, 0x34, 0x38};
    for (std::uint32_t off : offsets) {
        std::uint32_t v = header.word(off);
        // Zero stays zero, and values that already carry a segment are left alone. 0x00010000
        // becomes 0x80010000.
        if (v >= 1 && v <= 0x1FFFFFu)
            header.set_word(off, v | 0x80000000u);
    }
}

static bool magic_ok(const PS1ExeHeader& header, std::string& error)
{
    if (std::memcmp(header.bytes.data(), "PS-X EXE", 8) == 0)
        return true;
    // The field has no terminator in the header, so exactly eight bytes are copied. A NUL among
    // them ends the printed text early.
    std::string got(reinterpret_cast<const char*>(header.bytes.data()), 8);
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", got.c_str());
    return false;
}

static bool in_kseg0(std::uint32_t a)
{
    return a >= 0x80000000u && a <= 0x9FFFFFFFu;
}

static bool header_checks(const PS1ExeHeader& h, std::string& error)
{
    const std::uint32_t t_addr = h.t_addr(), t_size = h.t_size(), pc0 = h.pc0();
    if (!in_kseg0(t_addr)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", t_addr);
        return false;
    }
    if (t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (t_size > MAX_TEXT) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", t_size);
        return false;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(t_addr) + t_size;
    // An image may end exactly at RAM_END: 0x801FF000 with size 0x1000 passes, with size 0x1001 it
    // fails.
    if (end > RAM_END) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", t_addr,
                            static_cast<std::uint32_t>(end));
        return false;
    }
    if (!in_kseg0(pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", pc0);
        return false;
    }
    // A warning, not a failure: the text goes into error but the result stays true. The end is
    // exclusive, so an entry point equal to it counts as outside.
    if (pc0 < t_addr || pc0 >= end)
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                            "This may indicate overlay-based loading.",
                            pc0, t_addr, static_cast<std::uint32_t>(end));
    return true;
}

// Checks the header as given. Bare addresses are not normalised here, so a load address of
// 0x00010000 is refused although parse_buffer would accept it.
bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error)
{
    return magic_ok(header, error) && header_checks(header, error);
}

bool PS1Executable::validate(std::string& error) const
{
    const PS1ExeHeader& h = exe_header;
    if (!magic_ok(h, error) || !header_checks(h, error))
        return false;
    const std::uint32_t t_addr = h.t_addr(), t_size = h.t_size();
    if (payload.size() != t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", t_size, payload.size());
        return false;
    }
    const std::uint32_t b_addr = h.b_addr(), b_size = h.b_size();
    const std::uint32_t text_end = t_addr + t_size;
    // A BSS that is empty, or that starts at or after the end of the text, cannot overlap the
    // image.
    if (b_size == 0 || b_addr >= text_end)
        return true;
    const std::uint32_t b_end = b_addr + b_size;
    // Must precede the zero scan: b_addr - t_addr is unsigned and would wrap to a huge payload
    // offset.
    if (b_addr < t_addr) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", b_addr,
                            b_end, t_addr, text_end);
        return false;
    }
    // A BSS inside the image is only believable when the rest of the image is zero fill.
    const bool all_zero =
        std::all_of(payload.begin() + (b_addr - t_addr), payload.end(), [](std::uint8_t b) { return b == 0; });
    if (!all_zero) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            b_addr, b_end, t_addr, text_end);
        return false;
    }
    return true;
}

std::uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, std::uint32_t payload_size)
{
    if (std::memcmp(header.bytes.data() + 0x7E0, "QVLNGRD1", 8) != 0)
        return 0;
    const std::uint32_t n = header.word(0x7E8);
    // Accepts multiples of 4 from 4 to 4096. Anything else counts as no guard, not as an error.
    if (n < 1 || n > 4096 || n % 4 != 0)
        return 0;
    // At least one word must remain beside the guard: a count of 16 needs a payload of 20 bytes or
    // more.
    if (static_cast<std::uint64_t>(payload_size) < static_cast<std::uint64_t>(n) + 4)
        return 0;
    return n;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    if (bytes.size() < MIN_FILE_SIZE) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(exe.exe_header.bytes.data(), bytes.data(), HEADER_SIZE);
    // Must run before header_checks, whose KSEG0 tests would refuse bare addresses. The stored
    // header can therefore differ from the file's bytes.
    normalise_addresses(exe.exe_header);
    if (!magic_ok(exe.exe_header, error))
        return std::nullopt;
    if (!header_checks(exe.exe_header, error))
        return std::nullopt;
    const std::uint32_t t_size = exe.exe_header.t_size();
    const std::uint64_t want = static_cast<std::uint64_t>(HEADER_SIZE) + t_size;
    // The match is exact, so trailing bytes are refused as well as missing ones.
    if (bytes.size() != want) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", want, t_size,
                            bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + HEADER_SIZE, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.exe_header, t_size);
    if (!exe.validate(error))
        return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error)
{
    // A FIFO or a device would hold the open or never end.
    std::error_code ec;
    // A missing path passes this test and is reported by the failed open below.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = fmt::format("Not a regular file: {}", path.string());
        return std::nullopt;
    }
    // Opening at the end lets tellg give the size; the seek back to the start must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    in.seekg(0);
    // A failed tellg returns -1 and is also caught here, before the size is used as unsigned.
    if (size < static_cast<std::streamoff>(MIN_FILE_SIZE)) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // A disc image named as the executable must not be read into memory whole.
    if (static_cast<std::uintmax_t>(size) > PS1_EXE_MAX_FILE_SIZE) {
        error = fmt::format("File too large: {} bytes (maximum {} bytes)", size, PS1_EXE_MAX_FILE_SIZE);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

// Equal sizes and the page-rounded reservation succeed without changing anything, so t_size can
// stay below text_size. A smaller size cuts the header and payload. Every test comes before the
// first write, so a failure leaves exe as it was.
bool apply_static_analysis_bound(PS1Executable& exe, std::uint32_t text_size, std::string& error)
{
    PS1ExeHeader& h = exe.exe_header;
    const std::uint32_t t_addr = h.t_addr(), t_size = h.t_size(), pc0 = h.pc0();
    if (text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    // The sum needs 64 bits: 0x80010000 + 0xFFFFFFFC would wrap to 0x8000FFFC and pass.
    if (static_cast<std::uint64_t>(t_addr) + text_size > RAM_END) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    // The smaller size counts, so the entry point must lie in bytes the file really holds. An
    // entry that merely drew a warning in header_checks is refused here.
    if (pc0 < t_addr || static_cast<std::uint64_t>(pc0) >= static_cast<std::uint64_t>(t_addr) + std::min(text_size, t_size)) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, pc0);
        return false;
    }
    if (text_size > t_size) {
        // A t_size of 0x1800 rounds up to 0x2000, the one larger value accepted; 0x3000 is
        // refused.
        const std::uint64_t page_rounded = (static_cast<std::uint64_t>(t_size) + 0xFFF) & ~0xFFFull;
        if (text_size == page_rounded)
            return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            text_size, t_size);
        return false;
    }
    if (text_size == t_size)
        return true;
    if (text_size % 0x1000 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    // Without this, resize could pad a short payload with zeros instead of cutting it.
    if (exe.payload.size() != t_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                            t_size);
        return false;
    }
    // Header and payload change together, or validate would report a size mismatch. The guard
    // count was accepted for the old payload, so it is dropped.
    h.set_word(0x1C, text_size);
    exe.payload.resize(text_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

} // namespace Quorvalin
