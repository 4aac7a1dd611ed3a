// volscan's boot file, read through the disc image reader.

#include "tools/volscan/boot_exe.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "disc/iso_reader.h"

namespace fs = std::filesystem;

namespace volscan {

namespace {

// A boot executable is its 2048-byte header and at most 2 MiB of RAM image:
// a larger directory size is a broken or hostile disc, not a buffer to make.
constexpr uint64_t kMaxBootExeBytes = 2048 + (2u << 20);
constexpr size_t kBootNameMax = 64;

// The written file is named after the boot name: never a folder step or a control byte.
bool safe_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || c == '/' || c == '\\')
            return false;
    return true;
}

void extract_boot_exe(PS1::ISOReader& reader, BootInfo& boot, bool found, const PS1::ISOFileEntry& entry,
                      const std::string& folder)
{
    if (!found) {
        boot.error = "boot executable not found in filesystem";
        boot.size = 0;
        return;
    }
    if (!safe_file_name(boot.exe)) {
        boot.error = "unsafe boot executable name";
        return;
    }
    if (entry.size > kMaxBootExeBytes) {
        boot.error = "boot executable too large";
        return;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::vector<uint8_t> data(entry.size);
    if (reader.ReadFile(boot.exe, data.data(), data.size()) < data.size()) {
        boot.error = "short read of boot executable";
        return;
    }
    const fs::path out = fs::path(folder) / boot.exe;
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    f.close();
    if (!f) {
        boot.error = "write failed";
        return;
    }
    boot.extracted = out.string();
}

} // namespace

std::string boot_exe_from_cnf(const std::string& text)
{
    std::string low = text;
    for (char& c : low)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    size_t p = low.find("cdrom:");
    if (p == std::string::npos)
        return {};
    p += 6;
    while (p < text.size() && (text[p] == '\\' || text[p] == '/'))
        p++;
    std::string name;
    for (; p < text.size() && name.size() <= kBootNameMax; p++) {
        const char c = text[p];
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
            break;
        name.push_back(c);
    }
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

BootInfo inspect_boot(const std::string& image, int32_t identity_tracks, const std::string& extract_dir)
{
    BootInfo boot;
    PS1::ISOReader reader;
    if (!reader.Open(image))
        return boot;
    boot.sector_count = reader.GetSectorCount();
    boot.track_count = identity_tracks;
    std::vector<uint8_t> cnf(2049, 0);
    const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), 2048);
    if (got > 0)
        boot.exe = boot_exe_from_cnf(std::string(reinterpret_cast<const char*>(cnf.data()), size_t(got)));
    PS1::ISOFileEntry entry;
    // A folder of that name is no boot file.
    const bool found = !boot.exe.empty() && reader.FindFile(boot.exe, entry) && !entry.is_directory;
    if (found)
        boot.size = entry.size;
    if (!extract_dir.empty())
        extract_boot_exe(reader, boot, found, entry, extract_dir);
    return boot;
}

} // namespace volscan
