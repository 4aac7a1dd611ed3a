// Interim least forms (see launch_interim.h); the lead deletes this pair when
// the owners' versions are merged.

#include "host/launch_interim.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "debug/diagnostics.h"
#include "host/launcher.h"
#include "runtime/bios_backend.h"
#include "runtime/hash.h"

namespace fs = std::filesystem;

// interim (host19): the launcher's globals.
int g_headless;
const char* g_active_config_path;

// interim (host19): only --headless and the options that take one value.
void parse_command_line(StartupContext& ctx, int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(a, "--headless") == 0) {
            g_headless = 1;
            continue;
        }
        if (!v) {
            std::fprintf(stderr, "quorvalin: ignoring argument %s\n", a);
            continue;
        }
        if (std::strcmp(a, "--bios") == 0) {
            ctx.bios_arg = v;
            ctx.bios_explicit = true;
        } else if (std::strcmp(a, "--game") == 0) {
            ctx.game_path = v;
        } else if (std::strcmp(a, "--disc") == 0) {
            ctx.disc_arg = v;
        } else if (std::strcmp(a, "--memcard-dir") == 0) {
            ctx.memcard_dir_arg = v;
        } else if (std::strcmp(a, "--window-title") == 0) {
            ctx.window_title_arg = v;
        } else if (std::strcmp(a, "--debug-port") == 0) {
            ctx.debug_port_arg = std::atoi(v);
        } else if (std::strcmp(a, "--renderer") == 0) {
            ctx.renderer_arg = std::strcmp(v, "software") == 0 ? 0 : std::strcmp(v, "vulkan") == 0 ? 2 : 1;
        } else {
            std::fprintf(stderr, "quorvalin: ignoring argument %s\n", a);
            continue;
        }
        i++;
    }
}

// interim (host19)
fs::path exe_dir_from_argv(const char* argv0)
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return fs::path(buf).parent_path();
    }
    std::error_code ec;
    if (const char* app = std::getenv("APPIMAGE"); app && *app)
        return fs::absolute(app, ec).parent_path();
    if (argv0 && *argv0)
        return fs::absolute(argv0, ec).parent_path();
    return ".";
}

// interim (host19): no message box yet.
void launcher_warning(const char* caption, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
}

// interim (host19)
std::string trim_copy(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b]))
        b++;
    while (e > b && std::isspace((unsigned char)text[e - 1]))
        e--;
    return text.substr(b, e - b);
}
std::string uppercase_ascii(std::string text)
{
    for (char& c : text)
        c = (char)std::toupper((unsigned char)c);
    return text;
}
std::string lower_copy(std::string text)
{
    for (char& c : text)
        c = (char)std::tolower((unsigned char)c);
    return text;
}

static bool is_file(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// interim (host19): the working directory, then the program's folder.
fs::path resolve_existing_runtime_path(const char* text, const char* argv0)
{
    if (!text || !*text)
        return {};
    const fs::path p(text);
    if (is_file(p))
        return p;
    if (p.is_relative() && is_file(exe_dir_from_argv(argv0) / p))
        return exe_dir_from_argv(argv0) / p;
    return {};
}

// interim (host19): an explicit file as found, else the shipped image.
fs::path resolve_bios_for_runtime(const char* cli_path, const char* argv0, bool cli_explicit)
{
    if (cli_explicit)
        return resolve_existing_runtime_path(cli_path, argv0);
    const fs::path shipped = exe_dir_from_argv(argv0) / "bios/openbios.bin";
    return is_file(shipped) ? shipped : fs::path();
}

// interim (host19): a ROM whose size and CRC-32 a compiled backend was built from.
bool validate_bios_for_launch(const fs::path& bios)
{
    std::ifstream in(bios, std::ios::binary);
    std::vector<char> rom(0x80001);
    in.read(rom.data(), (std::streamsize)rom.size());
    const size_t n = (size_t)in.gcount();
    const PsxBiosBackend* backend = psx_bios_match_rom((u32)n, crc32_compute(rom.data(), n));
    if (!backend) {
        std::fprintf(stderr, "quorvalin: %s is not a BIOS image this build has code for\n", bios.c_str());
        return false;
    }
    return psx_bios_activate(backend) == 1;
}

// interim (host19): the command line's disc, else the configured one, when it exists.
fs::path resolve_disc_for_runtime(const fs::path& configured, const char* cli_disc, const std::string&, const char*)
{
    const fs::path p = cli_disc ? fs::path(cli_disc) : configured;
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec) ? p : fs::path();
}
fs::path normalize_disc_path_for_launch(const fs::path& disc) { return disc.lexically_normal(); }
std::string expected_serial_for_disc(const fs::path&, const std::string& game_serial) { return game_serial; }
void arm_text_image_guard(const std::string&, u32, const std::string&) {}

namespace QuorvalinV4 {
// interim (host19): nothing is read from the image.
DiscIdentity identify_disc(const fs::path& disc, const std::string&, u32, bool, bool, const void*)
{
    DiscIdentity id;
    id.opened = is_file(disc);
    return id;
}
DiscPathResolution resolve_disc_path(const fs::path& disc) { return {disc, disc, {}}; }
} // namespace QuorvalinV4

// interim (dbg18): no server is started.
int debug_server_init(int) { return 0; }
void debug_server_shutdown(void) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void starvation_ring_reset(void) {}

// interim (gpu21): the renderer choice and scale are only remembered.
static int s_backend, s_scale = 1;
void gpu_init(void) {}
void gpu_set_vblank_callback(void (*)(void)) {}
void gr_set_backend(int backend) { s_backend = backend; }
void gr_set_scale(int scale) { s_scale = scale; }
int gr_scale(void) { return s_scale; }
void gr_set_texture_filter(int) {}
void gpu_texture_correction_set(int) {}
void gpu_set_screen_kind(int) {}
