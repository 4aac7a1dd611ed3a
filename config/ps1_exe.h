// PS-X EXE files: the 2048-byte header, its checks and the payload that
// follows it. Errors are reported through a caller's string, never thrown.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Quorvalin {

// The first 2048 bytes of the file, byte for byte, after address normalisation.
struct PS1ExeHeader {
    std::array<std::uint8_t, 2048> bytes{};

    std::uint32_t word(std::uint32_t offset) const;
    void set_word(std::uint32_t offset, std::uint32_t value);
    std::uint32_t pc0() const { return word(0x10); }
    std::uint32_t gp0() const { return word(0x14); }
    std::uint32_t t_addr() const { return word(0x18); }
    std::uint32_t t_size() const { return word(0x1C); }
    std::uint32_t b_addr() const { return word(0x28); }
    std::uint32_t b_size() const { return word(0x2C); }
    std::uint32_t s_addr() const { return word(0x30); }
    std::uint32_t s_size() const { return word(0x34); }
    std::uint32_t stack_word() const { return word(0x38); } // first reserved word, read as the stack
};

struct PS1Executable {
    PS1ExeHeader exe_header;
    std::vector<std::uint8_t> payload;     // the t_size bytes after the header
    std::uint32_t analysis_guard_bytes = 0; // 0 when the header carries no guard

    // The magic, the header checks, the payload size and the BSS rules.
    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    // Reads and parses a whole file; refuses files that cannot be an executable by size.
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    // Parses a whole file held in memory.
    static std::optional<PS1Executable> parse_buffer(const std::vector<std::uint8_t>& bytes, std::string& error);
    // The magic test and the header checks alone.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Largest file parse_file reads: the header and a payload as large as RAM.
constexpr std::uintmax_t PS1_EXE_MAX_FILE_SIZE = 2048 + 0x200000;

// The guard byte count stored in the header padding, or 0 when absent or unusable.
std::uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, std::uint32_t payload_size);
// Bounds the text to the configured text size (truncation or the page-rounded reservation).
bool apply_static_analysis_bound(PS1Executable& exe, std::uint32_t text_size, std::string& error);

} // namespace Quorvalin
