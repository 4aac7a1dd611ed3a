// CUE sheets: the FILE, TRACK and INDEX lines of a sheet, FILE names resolved
// inside the sheet's folder, and the questions callers ask before mounting.
// Every other line is ignored; a malformed sheet is never an error here, the
// caller judges the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuorvalinV4 {

struct CueFile {
    std::string name;                    // as written, quotes removed
    std::filesystem::path resolved_path; // empty when the name leaves the sheet's folder
    bool binary = false;                 // type word BINARY, any case
    bool exists = false;                 // resolved to an existing non-directory
};

struct CueTrack {
    int32_t number = 0;
    bool audio = false;
    uint64_t file_index = 0; // into CueSheet::files
    int32_t index01 = 0;     // frames within the file
    int32_t index00 = 0;     // 0 without an INDEX 00
    bool has_index00 = false;
};

struct CueSheet {
    bool ok = false; // the sheet could be read
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;

    // Readable, with files, every one BINARY and present.
    bool usable() const;
    // Some FILE has a type other than BINARY.
    bool has_non_binary_file() const;
    // file_index of the first data track naming a listed file; 0 when none.
    uint64_t data_file_index() const;
};

// Sheets larger than this are refused as unreadable; a CD has at most 99 tracks.
constexpr uintmax_t kCueMaxSheetBytes = 1u << 20;
constexpr size_t kCueMaxEntries = 99;

// Reads the sheet at a path; never throws on content, only on exhaustion.
CueSheet parse_cue_sheet(const std::filesystem::path& sheet);
// A FILE name inside base: backslashes as '/', exact name first, then a
// case-insensitive match of the last component. Absolute names and names
// with a ".." component are refused: the result is then empty.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& base, const std::string& name);
// The path's extension equals ext (with its dot) ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

} // namespace QuorvalinV4
