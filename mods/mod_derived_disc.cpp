// Derived disc images. A package may ship a VCDIFF patch that turns the
// stock raw image into another; the trusted xdelta3 decoder (an outside
// program) decodes it into mods/cache/<plan fingerprint>.bin, which is then
// mounted in place of the stock disc. The decoder runs as a child process
// with an argument vector (no shell, no PATH search) and standard input from
// /dev/null; only its exit code is read. A cached image is made only by
// renaming a finished output whose size and SHA-256 matched, and it is
// hashed again before reuse, so a damaged cache is rebuilt, never mounted.
// A CHD is no raw image the decoder can read: its sectors are decoded into
// a temporary source file in the cache folder first, removed afterwards.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime_state.h"

extern char** environ;

namespace fs = std::filesystem;

namespace QuorvalinV4 {

namespace {

fs::path fail(ModRuntimeState& s, const std::string& text)
{
    s.last_error = text;
    return {};
}

void remove_quietly(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

bool regular_file_of_size(const fs::path& file, std::uint64_t size)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return false;
    const std::uintmax_t actual = fs::file_size(file, ec);
    return !ec && actual == size;
}

// QUORVALIN_XDELTA3 when set and not empty, else xdelta3 in the program's
// folder (the mods folder's parent), else the system's.
fs::path decoder_path(const fs::path& mods_root)
{
    if (const char* env = std::getenv("QUORVALIN_XDELTA3"); env && *env)
        return env;
    const fs::path beside = (mods_root / "..").lexically_normal() / "xdelta3";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec))
        return beside;
    return "/usr/bin/xdelta3";
}

// The decoder's exit code (an abnormal end counts as 1), or -1 with errno
// when it could not be started.
int run_decoder(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child starts with no signal blocked and SIGPIPE at its default,
    // whatever the runtime set for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (started != 0) {
        errno = started;
        return -1;
    }
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

// Writes the CHD's raw sectors into source; false with the reason in s.last_error.
bool decode_chd_source(ModRuntimeState& s, const fs::path& chd, const fs::path& source)
{
    PS1::ISOReader reader;
    if (!reader.Open(chd.string())) {
        s.last_error = "cannot decode stock CHD for the derived disc: " + chd.string();
        return false;
    }
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::vector<char> sector(PS1::kRawSectorBytes);
    const std::uint32_t count = reader.GetSectorCount();
    for (std::uint32_t lba = 0; out && lba < count; lba++) {
        if (!reader.ReadRawSector(lba, reinterpret_cast<std::uint8_t*>(sector.data()))) {
            s.last_error = "cannot decode stock CHD for the derived disc: " + chd.string();
            return false;
        }
        out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    }
    out.close();
    if (!out) {
        s.last_error = "cannot write derived-disc source: " + source.string();
        return false;
    }
    return true;
}

// Runs the decoder from source into temporary; false with the reason in s.last_error.
bool decode(ModRuntimeState& s, const fs::path& decoder, const fs::path& source, const fs::path& patch,
            const fs::path& temporary)
{
    const int code = run_decoder({decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                  temporary.string()});
    if (code < 0) {
        const int saved = errno;
        s.last_error = "cannot start trusted xdelta3 decoder (errno " + std::to_string(saved) + ": " +
                       std::strerror(saved) + ")";
        return false;
    }
    if (code != 0) {
        remove_quietly(temporary);
        s.last_error = "trusted xdelta3 decoder failed with exit code " + std::to_string(code);
        return false;
    }
    return true;
}

} // namespace

fs::path mod_prepare_derived_disc(ModRuntimeState& s, const ModResolution& plan)
{
    const ModResolution::DerivedDisc& disc = plan.derived_discs.front();
    std::string hash;
    if (!sha256_file_bytes(disc.patch, hash, nullptr) || hash != disc.patch_sha256)
        return fail(s, disc.package + ": derived-disc patch checksum failed");

    // The stock disc is checked before the cache is: a sheet whose other
    // tracks the derived image would lose is refused whether or not a cache exists.
    if (s.hashed_disc_path.empty())
        return fail(s, disc.package + ": derived disc needs the stock disc image, but none is selected");
    const fs::path cache = s.manager.root / "cache";
    const std::string pid = std::to_string(::getpid());
    const bool from_chd = path_has_extension_ci(s.hashed_disc_path, ".chd");
    const fs::path source = from_chd ? cache / (plan.fingerprint + ".source." + pid)
                                     : single_raw_image_path(s.hashed_disc_path, &s.last_error);
    if (source.empty())
        return {};

    const fs::path cached = cache / (plan.fingerprint + ".bin");
    if (regular_file_of_size(cached, disc.output_size) && sha256_file_bytes(cached, hash, nullptr) &&
        hash == disc.output_sha256)
        return cached;

    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec)
        return fail(s, "cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = decoder_path(s.manager.root);
    if (!fs::is_regular_file(decoder, ec))
        return fail(s, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());

    const fs::path temporary = cache / (plan.fingerprint + ".tmp." + pid);
    remove_quietly(temporary);
    std::printf("quorvalin: building derived disc for %s...\n", disc.package.c_str());
    std::fflush(stdout);
    bool decoded = false;
    if (from_chd) {
        decoded = decode_chd_source(s, s.hashed_disc_path, source) && decode(s, decoder, source, disc.patch, temporary);
        remove_quietly(source);
    } else {
        decoded = decode(s, decoder, source, disc.patch, temporary);
    }
    if (!decoded) {
        remove_quietly(temporary);
        return {};
    }

    if (!regular_file_of_size(temporary, disc.output_size)) {
        remove_quietly(temporary);
        return fail(s, disc.package + ": derived disc has the wrong output size");
    }
    if (!sha256_file_bytes(temporary, hash, nullptr) || hash != disc.output_sha256) {
        remove_quietly(temporary);
        return fail(s, disc.package + ": derived disc checksum failed");
    }
    fs::rename(temporary, cached, ec);
    if (ec) {
        remove_quietly(cached);
        ec.clear();
        fs::rename(temporary, cached, ec);
    }
    if (ec) {
        remove_quietly(temporary);
        return fail(s, "cannot publish derived-disc cache: " + ec.message());
    }
    std::printf("quorvalin: cached derived disc %s\n", cached.c_str());
    return cached;
}

} // namespace QuorvalinV4
