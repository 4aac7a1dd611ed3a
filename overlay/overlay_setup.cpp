// Overlay set-up at start-up. Two things here decide what code runs or where
// evidence goes from files on disk, so both are only taken from files that
// nobody but the user (or root) can change: the ".env" files that steer the
// capture path and the toolchain folder whose interpreter is run.

#include "overlay/overlay_setup.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "runtime/psx_runtime.h"

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so setting one to "" in the shell has the same effect as
// leaving it out.
const char* env_set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    // Text that is all blanks has no first character to start from and comes back empty. Otherwise
    // the length runs to the last non-blank: for "  ab " the first is at 2 and the last at 3, so 3
    // - 2 + 1 = 2 characters are kept.
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Why a file or folder may not be trusted, or null: owned by someone else
// than the user or root, or writable by group or others.
const char* untrusted(const struct stat& st)
{
    if (st.st_uid != ::getuid() && st.st_uid != 0)
        return "owned by another user";
    // One write bit for group or others is enough: mode 0644 passes, 0664 does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by group or others";
    return nullptr;
}

// The two settings a file or the environment can give, and the folder that relative values in them
// start from.
struct EnvValues {
    std::string captures, root;
    fs::path base;
};

// Reads one environment file; false when it was skipped.
bool read_env_file(const fs::path& file, EnvValues* out)
{
    // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer before the file type
    // could be looked at. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st{};
    // The check is made on the open descriptor, not on the path, so the file examined is the very
    // one that is read below even if the name is replaced in between.
    const char* why = ::fstat(fd, &st) != 0 ? "cannot be examined"
                      : !S_ISREG(st.st_mode) ? "not a regular file"
                                             : untrusted(st);
    if (why) {
        std::fprintf(stderr, "quorvalin: ignoring %s: %s\n", file.c_str(), why);
        ::close(fd);
        return false;
    }
    // From here the stream owns the descriptor and fclose closes both; when fdopen fails the
    // descriptor still has to be closed by hand.
    FILE* f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::string line;
    int c;
    // Handles one collected line and empties it for the next. Blank lines, lines beginning with #
    // and lines without = are passed over. The split is at the first =, so further ones stay in
    // the value.
    auto take = [&] {
        const std::string t = trim(line);
        line.clear();
        if (t.empty() || t[0] == '#')
            return;
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            return;
        const std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // One matching pair of quotes is removed, after trimming. The length test keeps a lone
        // quote character from being taken for both ends of a pair.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        // A relative path in a file is meant from that file's folder, so base moves along with the
        // value. Other keys are ignored.
        if (key == "PSX_OVERLAY_CAPTURES") {
            out->captures = value;
            out->base = file.parent_path();
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            out->root = value;
            out->base = file.parent_path();
        }
    };
    // Bounded: an environment file is a few lines.
    std::size_t total = 0;
    // Reading stops after 1048576 characters or at the end of the file, whichever comes first.
    while ((c = std::fgetc(f)) != EOF && ++total <= (1u << 20)) {
        if (c == '\n')
            take();
        else
            line.push_back((char)c);
    }
    // The last line may lack its newline and would otherwise be lost; when nothing is pending this
    // call sees an empty line and does nothing.
    take();
    std::fclose(f);
    // True means the file was read, not that it held either key, so the caller looks at the values
    // too.
    return true;
}

// A path with a root is taken as it is; any other is put under base, so "caps/x.json" with base
// "/home/g" gives "/home/g/caps/x.json".
fs::path absolute_from(const std::string& value, const fs::path& base)
{
    const fs::path p(value);
    return p.has_root_name() || p.has_root_directory() ? p : base / p;
}

// The process environment comes first, and when it gives either value no file is opened. Otherwise
// the first file that gives one ends the search. A capture file wins over a capture root, and with
// neither the store lies beside the program.
fs::path choose_capture_path(const OverlaySetupArgs& a, const fs::path& exe_dir)
{
    EnvValues v;
    if (const char* c = env_set("PSX_OVERLAY_CAPTURES"))
        v.captures = c;
    if (const char* r = env_set("PSX_OVERLAY_CAPTURE_ROOT"))
        v.root = r;
    // Values from the environment are relative to the project root; read_env_file replaces this
    // base when a file supplies the value.
    v.base = a.project_root;
    if (v.captures.empty() && v.root.empty()) {
        std::vector<fs::path> candidates = {a.project_root / ".quorvalin.env", a.project_root / ".env"};
        fs::path dir = exe_dir;
        // Climbs from the program's folder through at most 8 levels and ends early at the root,
        // whose parent is itself: "/opt/g" yields "/opt/g", "/opt" and "/". The project root's
        // files stand before these and so take precedence.
        for (int i = 0; i < 8; i++) {
            candidates.push_back(dir / ".quorvalin.env");
            if (dir.parent_path() == dir)
                break;
            dir = dir.parent_path();
        }
        for (const fs::path& file : candidates)
            if (read_env_file(file, &v) && (!v.captures.empty() || !v.root.empty()))
                break;
    }
    if (!v.captures.empty())
        return absolute_from(v.captures, v.base);
    // A root is shared between games, so the game id becomes a folder below it: root "/caps" and
    // id "X" give "/caps/X/overlay_captures.json".
    if (!v.root.empty())
        return absolute_from(v.root, v.base) / a.game_id / "overlay_captures.json";
    return exe_dir / "overlay_captures.json";
}

// The toolchain folder is used only when it, its script and the interpreter
// it resolves to cannot be changed by others; a probe error counts as absent.
bool toolchain_present(const fs::path& t)
{
    const fs::path interp = t / "python" / "python";
    std::error_code ec;
    const fs::file_status st = fs::status(interp, ec);
    // A missing interpreter may also be reported through ec, and that is the ordinary case of no
    // toolchain; other errors are printed before the folder is treated as absent.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        std::printf("quorvalin: overlay toolchain probe failed at %s: %s; treating it as absent\n", interp.c_str(),
                    ec.message().c_str());
        return false;
    }
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none)
        return false;
    // The interpreter may be a symbolic link, so the file it finally leads to is the one examined;
    // if it cannot be resolved, the link's own path is used. The first entry that fails ends the
    // check.
    const fs::path resolved = fs::canonical(interp, ec);
    for (const fs::path& p : {t, t / "compile_overlays.py", ec ? interp : resolved}) {
        struct stat s{};
        const char* why = ::stat(p.c_str(), &s) != 0 ? "cannot be examined" : untrusted(s);
        if (why) {
            // Recorded as a degraded state as well as printed, because a toolchain that exists but
            // is refused differs from one that is not there.
            autocompile_set_degraded("overlay toolchain not trusted: %s is %s", p.c_str(), why);
            std::printf("quorvalin: overlay toolchain at %s not used: %s is %s\n", t.c_str(), p.c_str(), why);
            return false;
        }
    }
    return true;
}

} // namespace

std::string quote_arg(const std::string& text) { return "\"" + text + "\""; }

// Each word is put in quotes whether it needs them or not, so spaces stay inside it and an empty
// word survives as "". A quote or backslash gets a backslash in front: a"b becomes "a\"b".
std::string join_command_words(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty())
            out += ' ';
        out += '"';
        for (char c : w) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

// Paths of the tools are all derived from the overlay_toolchain folder, which is also passed as
// the project root; the output folder is the same cache that run_overlay_setup gives to the
// loader.
std::vector<std::string> build_recompiler_command(const fs::path& exe_dir, const fs::path& captures,
                                                  const std::string& game_toml, const char* compiler)
{
    const fs::path t = exe_dir / "overlay_toolchain";
    std::vector<std::string> w = {(t / "python" / "python").string(),
                                  (t / "compile_overlays.py").string(),
                                  "--captures",
                                  captures.string(),
                                  "--game-toml",
                                  game_toml.empty() ? std::string("game.toml") : game_toml,
                                  "--recompiler",
                                  (t / "quorvalin-game").string(),
                                  "--runtime-include",
                                  (t / "include").string(),
                                  "--project-root",
                                  t.string(),
                                  "--out-dir",
                                  (exe_dir / "cache").string()};
    if (g_psx_cps_mode)
        w.push_back("--cps");
    w.push_back("--compiler");
    w.push_back(compiler);
    // Compared as a string, since comparing the pointers would not compare the text. Only the tcc
    // tier needs the path of its bundled compiler; gcc is looked up by the script.
    if (std::string(compiler) == "tcc") {
        w.push_back("--tcc");
        w.push_back((t / "tcc" / "tcc").string());
    }
    return w;
}

// The order matters: the capture path is settled first because the recompiler command and the
// autocompile cache paths are built from its final value, then the loader is started, then a
// backend is resolved and a command chosen for it. The code provider comes last, with or without a
// command.
void run_overlay_setup(const OverlaySetupArgs& a)
{
    const fs::path exe_dir = a.exe_dir;
    const std::string cache = (exe_dir / "cache").string();

    fs::path p = choose_capture_path(a, exe_dir);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) {
        std::fprintf(stderr, "quorvalin: cannot create overlay capture store %s: %s\n", p.parent_path().c_str(),
                     ec.message().c_str());
        // A folder that cannot be made is not fatal: captures fall back to the program's folder.
        p = exe_dir / "overlay_captures.json";
    } else {
        p = p.lexically_normal();
    }
    if (!overlay_capture_set_path(p.c_str())) {
        // The capture module can refuse a path, and the message below gives length as the cause.
        // The shorter default is tried once before giving up.
        p = exe_dir / "overlay_captures.json";
        if (!overlay_capture_set_path(p.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("quorvalin: additive overlay capture store = %s (+ .d history)\n", p.c_str());

    std::string history;
    if (a.capture_history && !a.capture_persist_dir.empty()) {
        // An absolute persist folder replaces the project root here, as path joining does; a
        // relative one goes under it. If it cannot be created, history stays empty and is passed
        // on as null.
        const fs::path h = a.project_root / a.capture_persist_dir;
        fs::create_directories(h, ec);
        if (ec)
            std::fprintf(stderr, "quorvalin: cannot create overlay capture history %s: %s\n", h.c_str(),
                         ec.message().c_str());
        else
            history = h.string();
    }
    overlay_capture_configure_history(a.capture_history, history.empty() ? nullptr : history.c_str(),
                                      a.game_id.c_str());

    overlay_loader_init(cache.c_str(), a.game_id.c_str(), a.config_hash);
    std::printf("quorvalin: overlay cache = %s (%d module file(s) indexed, %d loaded)\n", cache.c_str(), s_cache_n,
                overlay_loader_loaded_count());
    for (const std::uint32_t address : a.native_block)
        overlay_loader_native_block_add(address);
    if (!a.native_block.empty())
        std::printf("quorvalin: overlay native blocklist seeded with %zu entr%s\n", a.native_block.size(),
                    a.native_block.size() == 1 ? "y" : "ies");

    // Periodic capture starts switched off and is turned on further down once a command has been
    // configured.
    overlay_autocapture_set_enabled(0);

    const fs::path t = exe_dir / "overlay_toolchain";
    const bool have_toolchain = toolchain_present(t);
    const bool gcc_cmd = a.autocompile_cmd && !a.autocompile_cmd->empty();
    const bool tcc_cmd = a.autocompile_cmd_tcc && !a.autocompile_cmd_tcc->empty();
    // The compiler is probed only when something could use it, a configured gcc command or the
    // bundled toolchain; otherwise gcc counts as unavailable when the backend is resolved.
    const int gcc_flag = gcc_cmd || have_toolchain ? autocompile_toolchain_available() : 0;
    const char* backend = a.backend.empty() ? nullptr : a.backend.c_str();
    const int effective = overlay_backend_resolve(backend, gcc_flag);

    std::optional<std::string> command;
    const std::string game_toml = a.game_path.string();
    // Each tier has its own configured command, which goes before the toolchain. In the tcc tier a
    // configured gcc command is not used, and with neither source command stays empty and
    // autocompile is not set up.
    if (effective == OVERLAY_BACKEND_TCC) {
        if (tcc_cmd) {
            command = *a.autocompile_cmd_tcc;
        } else if (have_toolchain) {
            command = join_command_words(build_recompiler_command(exe_dir, p, game_toml, "tcc"));
            std::printf("quorvalin: tcc tier using bundled toolchain (%s)\n", t.c_str());
        } else {
            std::printf("quorvalin: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        t.c_str());
        }
    } else if (gcc_cmd) {
        command = *a.autocompile_cmd;
    } else if (have_toolchain) {
        command = join_command_words(build_recompiler_command(exe_dir, p, game_toml, "gcc"));
        std::printf("quorvalin: gcc tier using bundled toolchain (%s) with gcc from PATH\n", t.c_str());
    }

    bool off = false;
    // Replaces whatever was chosen above, and supplies a command even where none was.
    if (const char* env = env_set("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
        command = env;
        std::printf("quorvalin: overlay autocompile command overridden by environment\n");
    }
    // Any value that does not begin with 0 switches autocompile off, and this also beats the
    // command override.
    if (const char* env = env_set("PSX_OVERLAY_AUTOCOMPILE_OFF"); env && env[0] != '0') {
        std::printf("quorvalin: overlay autocompile disabled by environment\n");
        off = true;
    }
    if (!off && command) {
        autocompile_set_cache_paths(cache.c_str(), p.c_str());
        std::string cwd = a.project_root.string();
        if (const char* env = env_set("PSX_OVERLAY_AUTOCOMPILE_CWD"))
            cwd = env;
        autocompile_configure(command->c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("quorvalin: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(effective), cache.c_str(), p.c_str());
    }
    // Given the same backend text and gcc flag as overlay_backend_resolve above, so both decide
    // from the same input.
    code_provider_init(backend, gcc_flag);
}

void overlay_setup_run(const OverlaySetupArgs& args, std::exception_ptr* error)
{
    // An exception that left the thread's body would end the whole program, so it is carried over
    // in *error for another thread to look at. With a null error it is dropped.
    try {
        run_overlay_setup(args);
    } catch (...) {
        if (error)
            *error = std::current_exception();
    }
}
