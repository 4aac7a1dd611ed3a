// volscan: identifies one disc image, optionally extracts its boot executable
// into a folder, and prints exactly one JSON line on standard output.
//   volscan <image> [--crc] [--expect-serial S] [--expect-crc HEX] [--extract-exe DIR]
// Exit code 0 when the image opened, 2 when it did not, 1 without an image.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/hex.h"
#include "disc/disc_identity.h"
#include "tools/volscan/boot_exe.h"

namespace fs = std::filesystem;

namespace {

// Works on unsigned bytes, so values from 0x80 up fail the c < 32 test and are copied unchanged,
// which keeps multi-byte UTF-8 text whole. With a signed char they would be negative and be taken
// for control characters.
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

// An unlisted prefix gives an empty string, which main takes as "keep the region already there".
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
        // An option that needs a value but comes last matches no branch and is passed over without
        // a message, as an unknown option is.
        const bool has_value = i + 1 < argc;
        if (a == "--crc") {
            compute_crc = true;
        } else if (a == "--expect-serial" && has_value) {
            expected_serial = argv[++i];
        } else if (a == "--expect-crc" && has_value) {
            expected_crc = hex_strtoul32(argv[++i]);
            has_expected_crc = true;
            // An expected CRC turns the computation on by itself, so --crc is not needed beside
            // it.
            compute_crc = true;
        } else if (a == "--extract-exe" && has_value) {
            extract_dir = argv[++i];
        }
    }

    QuorvalinV4::DiscIdentity id =
        QuorvalinV4::identify_disc(image, expected_serial, expected_crc, has_expected_crc, compute_crc, nullptr);
    // Must follow identify_disc, whose track count it passes through into the result.
    const volscan::BootInfo boot = volscan::inspect_boot(image, id.track_count, extract_dir);

    // Fallback for a disc identified without a serial: it is derived from the boot file's name.
    // Dots are dropped, letters upper-cased and the first underscore turned into a dash, so
    // "slus_123.45" becomes "SLUS-12345".
    if (id.serial.empty() && !boot.exe.empty()) {
        std::string cand;
        for (char c : boot.exe)
            if (c != '.')
                cand.push_back((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
        const size_t us = cand.find('_');
        if (us != std::string::npos)
            cand[us] = '-';
        // Four characters, a dash and five more make a serial; a name such as "PSX.EXE" shrinks to
        // "PSXEXE" and leaves the serial empty.
        if (cand.size() == 10 && cand[4] == '-') {
            id.serial = cand;
            const std::string region = region_of_prefix(cand.substr(0, 4));
            if (!region.empty())
                id.region = region;
            // The comparison is exact, and cand is upper case with a dash, so the expected serial
            // has to be given in that form.
            if (!expected_serial.empty())
                id.serial_matches = expected_serial == cand;
        }
    }

    std::error_code ec;
    const uintmax_t size = fs::file_size(image, ec);
    // The error_code overload reports failure without throwing; the all-ones value then stands for
    // an unknown size, distinct from a real 0.
    const unsigned long long file_size = ec ? ~0ull : (unsigned long long)size;
    char crc[16];
    // Padded to eight digits, so 0x1a2b prints as 00001a2b; crc_computed tells whether the value
    // counts.
    std::snprintf(crc, sizeof crc, "%08x", unsigned(id.crc));
    auto b = [](bool v) { return v ? "true" : "false"; };
    // Printed even when the image did not open. The casts match the format's specifiers, and the
    // strings json_escape returns live until the call ends, which keeps their c_str() pointers
    // valid.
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
    // A caller reads the one line: without it the answer is a failure, whatever it said.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "volscan: cannot write the result\n");
        return 1;
    }
    return id.opened ? 0 : 2;
}
