// Runtime file search and cached launch paths: finding files named by
// relative paths, the one-line caches bios.cfg and disc.cfg beside the
// program, and the open-file picker. All of it runs once at start-up on the
// main thread, before SDL is up, and keeps no state between calls.
//
// The picker is zenity: SDL2 has no file dialog. It runs as a child with an
// argument vector (never through a shell) and only with a display present;
// otherwise the picker behaves as in headless mode and asks for the option.

#include "host/launcher.h"

#include "common/atomic_file.h"
#include "host/launch_fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

bool launch_entry_exists(const fs::path& p)
{
    std::error_code ec;
    const fs::file_type t = fs::status(p, ec).type();
    return t != fs::file_type::not_found && t != fs::file_type::none;
}

fs::path launch_absolute(const fs::path& p)
{
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

fs::path find_upward(fs::path start, const fs::path& name)
{
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) {
        dir = fs::current_path(ec);
        if (ec)
            return {};
    }
    if (!fs::is_directory(dir, ec))
        dir = dir.parent_path();
    for (;;) {
        if (launch_entry_exists(dir / name))
            return dir;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir)
            return {};
        dir = parent;
    }
}

fs::path resolve_existing_runtime_path(const char* text, const char* argv0)
{
    if (!text || !*text)
        return {};
    const fs::path p(text);
    if (launch_entry_exists(p))
        return launch_absolute(p);
    // A fully qualified path is never looked for elsewhere.
    if (p.is_absolute())
        return {};
    const fs::path d = exe_dir_from_argv(argv0);
    if (launch_entry_exists(d / p))
        return launch_absolute(d / p);
    const fs::path u = find_upward(d, p);
    return u.empty() ? fs::path() : launch_absolute(u / p);
}

fs::path resolve_game_config_path(const char* game_arg, const char* argv0)
{
    const fs::path d = exe_dir_from_argv(argv0);
    if (!game_arg || !*game_arg) {
        std::error_code ec;
        const fs::path beside = d / "game.toml";
        return fs::is_regular_file(beside, ec) ? launch_absolute(beside) : fs::path();
    }
    const fs::path p(game_arg);
    if (p.is_absolute())
        return p;
    if (launch_entry_exists(p))
        return launch_absolute(p);
    if (launch_entry_exists(d / p))
        return launch_absolute(d / p);
    return {};
}

fs::path read_cached_path(const char* argv0, const char* name)
{
    // A FIFO in the cache's place would hold the open until a writer came.
    const fs::path file = exe_dir_from_argv(argv0) / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return {};
    std::ifstream in(file);
    if (!in)
        return {};
    // A path the system can open is shorter than PATH_MAX: a longer first
    // line names nothing, and is not read whole into memory.
    std::string line;
    for (char c; in.get(c) && c != '\n';) {
        if (line.size() == PATH_MAX)
            return {};
        line.push_back(c);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line.empty() ? fs::path() : fs::path(line);
}

void write_cached_path(const char* argv0, const char* name, const fs::path& value)
{
    // Replaced whole or not at all: a torn cache would point at half a path.
    // A name the one-line form cannot hold (a line feed, a closing carriage
    // return) would read back as another path: such a choice is not cached.
    const std::string text = value.string();
    if (text.find('\n') != std::string::npos || (!text.empty() && text.back() == '\r'))
        return;
    const std::string line = text + "\n";
    const std::string target = (exe_dir_from_argv(argv0) / name).string();
    (void)atomic_file_write(target.c_str(), line.data(), line.size());
}

static bool display_present()
{
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// The executable of that name in a PATH folder, or empty.
static std::string find_on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all(path);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find(':', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string dir = all.substr(pos, end - pos);
        if (dir.empty())
            dir = ".";
        const std::string file = dir + "/" + name;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return file;
        pos = end + 1;
    }
    return {};
}

// The picker's filter (NUL-separated description/pattern pairs, ended by an
// empty string) as zenity options; "*.*" is every file here.
static void add_filters(std::vector<std::string>& args, const char* filter)
{
    if (!filter)
        return;
    for (const char* p = filter; *p;) {
        const char* desc = p;
        const char* pat = desc + std::strlen(desc) + 1;
        if (!*pat)
            break;
        std::string patterns;
        std::string one;
        for (const char* c = pat;; c++) {
            if (*c == ';' || *c == '\0') {
                if (!one.empty())
                    patterns += (patterns.empty() ? "" : " ") + (one == "*.*" ? std::string("*") : one);
                one.clear();
                if (!*c)
                    break;
            } else {
                one += *c;
            }
        }
        args.push_back(std::string("--file-filter=") + desc + " | " + patterns);
        p = pat + std::strlen(pat) + 1;
    }
}

// Runs zenity and reads the chosen file name; false on cancel or any failure.
static bool run_zenity(const std::string& exe, const char* title, const char* filter, std::string& chosen)
{
    std::vector<std::string> args = {"zenity", "--file-selection", std::string("--title=") + (title ? title : "")};
    add_filters(args, filter);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    // A file name is bounded; anything longer is not one.
    constexpr size_t kMaxOutput = 65536;
    std::string out;
    char buf[4096];
    bool overflow = false;
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (out.size() + static_cast<size_t>(n) > kMaxOutput)
            overflow = true;
        else
            out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (overflow || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (out.empty())
        return false;
    chosen = out;
    return true;
}

bool pick_runtime_file(const char* title, const char* filter, fs::path& out, const char* cli_flag)
{
    std::string zenity;
    if (!g_headless && display_present())
        zenity = find_on_path("zenity");
    if (zenity.empty()) {
        std::fprintf(stderr,
                     "quorvalin: headless \u2014 cannot prompt for '%s'.\n"
                     "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                     title ? title : "", cli_flag ? cli_flag : "");
        return false;
    }
    std::string chosen;
    if (!run_zenity(zenity, title, filter, chosen))
        return false;
    // Only an existing file may be chosen.
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(chosen), ec))
        return false;
    out = fs::path(chosen);
    return true;
}
