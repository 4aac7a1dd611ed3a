// The guest text image guard. Compiled game functions may run only while the
// RAM bytes they were compiled from are unchanged; the runtime compares
// against the executable's text image, which start-up hands it once here:
// from the game's executable file when it can be read, else from the boot
// executable on the mounted disc. Nothing here is fatal: each failure falls
// through to the next source and finally to a warning, and native text
// dispatch stays conservative.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "host/launcher.h"
#include "runtime/code_validity.h"

static constexpr size_t kExeHeaderBytes = 2048;
// A PS-X EXE never loads more than RAM holds: larger files are not read whole.
static constexpr uint64_t kExeMaxBytes = kExeHeaderBytes + 2 * 1024 * 1024;

static std::string after_last_separator(const std::string& text)
{
    const size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The text of a local executable file (everything after its header), or empty.
static std::vector<u8> local_exe_text(const std::string& exe)
{
    // A FIFO or a device named as the executable would hold the open (or never end).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(exe, ec))
        return {};
    std::ifstream in(exe, std::ios::binary | std::ios::ate);
    if (!in.good())
        return {};
    const std::streamoff size = in.tellg();
    if (size <= std::streamoff(kExeHeaderBytes) || uint64_t(size) > kExeMaxBytes)
        return {};
    std::vector<u8> text(size_t(size) - kExeHeaderBytes);
    in.seekg(std::streamoff(kExeHeaderBytes));
    if (!in.read(reinterpret_cast<char*>(text.data()), std::streamsize(text.size())))
        return {};
    return text;
}

// The boot file named after "cdrom:" in SYSTEM.CNF (letters of "cdrom:" in
// any case, then any separators, the name up to a blank, ';' or 65 characters),
// without its folders; empty when the disc has none or no such file.
static std::string system_cnf_boot_name(PS1::ISOReader& disc)
{
    char cnf[2048] = {};
    if (disc.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1) == 0)
        return {};
    const char* p = nullptr;
    for (const char* s = cnf; *s; s++) {
        if (strncasecmp(s, "cdrom:", 6) == 0) {
            p = s + 6;
            break;
        }
    }
    if (!p)
        return {};
    while (*p == '\\' || *p == '/')
        p++;
    std::string taken;
    while (*p && taken.size() < 65 && !std::strchr("\t\n\r ;", *p))
        taken.push_back(*p++);
    const std::string name = after_last_separator(taken);
    PS1::ISOFileEntry entry;
    return !name.empty() && disc.FindFile(name, entry) ? name : std::string();
}

// The text of the disc's boot executable and its name, or empty.
static std::vector<u8> disc_exe_text(const std::string& exe, const std::string& disc_path, std::string& name)
{
    PS1::ISOReader disc;
    if (disc_path.empty() || !disc.Open(disc_path))
        return {};
    name = after_last_separator(exe);
    PS1::ISOFileEntry entry;
    if (name.empty() || !disc.FindFile(name, entry)) {
        const std::string from_cnf = system_cnf_boot_name(disc);
        if (!from_cnf.empty())
            name = from_cnf;
    }
    if (name.empty() || !disc.FindFile(name, entry) || entry.size <= kExeHeaderBytes || entry.size > kExeMaxBytes)
        return {};
    std::vector<u8> file(entry.size);
    const uint64_t n = disc.ReadFile(name, file.data(), file.size());
    if (n <= kExeHeaderBytes)
        return {};
    return std::vector<u8>(file.begin() + kExeHeaderBytes, file.begin() + std::ptrdiff_t(n));
}

void arm_text_image_guard(const std::string& exe, u32 load_address, const std::string& disc)
{
    const u32 base = load_address & 0x1FFFFFFFu;
    if (!exe.empty()) {
        const std::vector<u8> text = local_exe_text(exe);
        if (!text.empty() && dirty_ram_register_text_image(base, text.data(), u32(text.size()))) {
            std::printf("quorvalin: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                        u32(load_address + text.size()));
            return;
        }
    }
    std::string name;
    const std::vector<u8> text = disc_exe_text(exe, disc, name);
    if (!text.empty() && dirty_ram_register_text_image(base, text.data(), u32(text.size()))) {
        std::printf("quorvalin: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                    u32(load_address + text.size()), name.c_str());
        return;
    }
    std::printf("quorvalin: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 native text "
                "dispatch will be conservative\n");
}
