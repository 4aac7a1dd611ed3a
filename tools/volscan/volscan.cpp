// volscan: identifies one disc image, optionally extracts its boot executable
// into a folder, and prints exactly one JSON line on standard output.
//   volscan <image> [--crc] [--expect-serial S] [--expect-crc HEX] [--extract-exe DIR]
// Exit code 0 when the image opened, 2 when it did not, 1 without an image.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "disc/disc_identity.h"
#include "disc/iso_reader.h"

namespace fs = std::filesystem;

namespace {

// A boot executable is its 2048-byte header and at most 2 MiB of RAM image:
// a larger directory size is a broken or hostile disc, not a buffer to make.
constexpr uint64_t kMaxBootExeBytes = 2048 + (2u << 20);
constexpr size_t kBootNameMax = 64;

std::string json_escape(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    for (unsigned char c : in) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 32) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", unsigned(c));
            out += u;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

// The name after the first "cdrom:" (any case) of SYSTEM.CNF, last path component only.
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

struct BootInfo {
    std::string exe;
    uint64_t size = 0;
    std::string extracted;
    std::string error;
    int32_t track_count = 0;
    uint32_t sector_count = 0;
};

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

std::string region_of_prefix(const std::string& p)
{
    if (p == "SCUS" || p == "SLUS")
        return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED")
        return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM")
        return "NTSC-J";
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: volscan <image> [--crc] [--expect-serial S] [--expect-crc HEX] [--extract-exe DIR]\n",
                   stderr);
        return 1;
    }
    const std::string image = argv[1];
    bool compute_crc = false, has_expected_crc = false;
    uint32_t expected_crc = 0;
    std::string expected_serial, extract_dir;
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--crc") {
            compute_crc = true;
        } else if (a == "--expect-serial" && has_value) {
            expected_serial = argv[++i];
        } else if (a == "--expect-crc" && has_value) {
            expected_crc = uint32_t(std::strtoul(argv[++i], nullptr, 16));
            has_expected_crc = true;
            compute_crc = true;
        } else if (a == "--extract-exe" && has_value) {
            extract_dir = argv[++i];
        }
    }

    QuorvalinV4::DiscIdentity id =
        QuorvalinV4::identify_disc(image, expected_serial, expected_crc, has_expected_crc, compute_crc, nullptr);
    const BootInfo boot = inspect_boot(image, id.track_count, extract_dir);

    if (id.serial.empty() && !boot.exe.empty()) {
        std::string cand;
        for (char c : boot.exe)
            if (c != '.')
                cand.push_back((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
        const size_t us = cand.find('_');
        if (us != std::string::npos)
            cand[us] = '-';
        if (cand.size() == 10 && cand[4] == '-') {
            id.serial = cand;
            const std::string region = region_of_prefix(cand.substr(0, 4));
            if (!region.empty())
                id.region = region;
            if (!expected_serial.empty())
                id.serial_matches = expected_serial == cand;
        }
    }

    std::error_code ec;
    const uintmax_t size = fs::file_size(image, ec);
    const unsigned long long file_size = ec ? ~0ull : (unsigned long long)size;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(id.crc));
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::printf("{\"image\":\"%s\",\"opened\":%s,\"has_header\":%s,\"volume_id\":\"%s\",\"serial\":\"%s\","
                "\"region\":\"%s\",\"serial_matches\":%s,\"crc_computed\":%s,\"crc\":\"%s\",\"crc_matches\":%s,"
                "\"from_cue\":%s,\"cue_fallback\":%s,\"track_count\":%d,\"sector_count\":%u,\"leadout_lba\":%u,"
                "\"disc_fp\":\"%s\",\"boot_exe\":\"%s\",\"boot_exe_size\":%llu,\"extracted_exe\":\"%s\","
                "\"extract_error\":\"%s\",\"file_size\":%llu,\"detail\":\"%s\"}\n",
                json_escape(image).c_str(), b(id.opened), b(id.has_header), json_escape(id.volume_id).c_str(),
                json_escape(id.serial).c_str(), json_escape(id.region).c_str(), b(id.serial_matches),
                b(id.crc_computed), crc, b(id.crc_matches), b(id.from_cue), b(id.cue_fallback), int(boot.track_count),
                unsigned(boot.sector_count), unsigned(id.leadout_lba), json_escape(id.disc_fp).c_str(),
                json_escape(boot.exe).c_str(), (unsigned long long)boot.size, json_escape(boot.extracted).c_str(),
                json_escape(boot.error).c_str(), file_size, json_escape(id.detail).c_str());
    return id.opened ? 0 : 2;
}
