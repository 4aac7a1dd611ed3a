// volscan's boot file: the name SYSTEM.CNF gives after "cdrom:", whether the
// disc's file system holds it, and its extraction into a folder. Disc images
// are outside input: the name and the size are bounded before anything is
// read or written.
#pragma once

#include <cstdint>
#include <string>

namespace volscan {

struct BootInfo {
    std::string exe;       // the boot file's name, without folders; empty when SYSTEM.CNF names none
    uint64_t size = 0;     // its size in the file system, 0 when it is not there
    std::string extracted; // the path written, when extracted
    std::string error;     // why it was not extracted
    int32_t track_count = 0;
    uint32_t sector_count = 0;
};

// The name after the first "cdrom:" (any case) of SYSTEM.CNF, last path component only.
std::string boot_exe_from_cnf(const std::string& text);
// Opens the image, reads its SYSTEM.CNF and looks the boot file up; with an
// extract folder, also copies the file there. identity_tracks is reported as is.
BootInfo inspect_boot(const std::string& image, int32_t identity_tracks, const std::string& extract_dir);

} // namespace volscan
