// Disc path resolution: which image stands for the disc a user selected, which
// file holds its data track, and what was substituted on the way (a plain
// image replaced by the CUE sheet that owns it, or an unmountable sheet by a
// plain image of its data). Only reads the file system.
#pragma once

#include <filesystem>
#include <string>

namespace QuorvalinV4 {

struct DiscPathResolution {
    std::filesystem::path input_path; // the selection made absolute; empty for an empty selection
    std::filesystem::path mount_path; // the image to open with the disc image reader
    std::filesystem::path data_path;  // the file holding the data track
    bool from_cue = false;            // mount_path is a usable CUE sheet
    bool cue_substituted = false;     // a selected plain image was replaced by its owning sheet
    bool cue_fallback = false;        // an unmountable selected sheet was replaced by a plain image
    std::string note;                 // for the user (UTF-8); empty when nothing needs saying
};

// Plain-image extensions in the order sibling images are tried.
inline constexpr const char* kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

// Never throws for missing, unreadable or malformed files.
DiscPathResolution resolve_disc_path(const std::filesystem::path& selection);

} // namespace QuorvalinV4
