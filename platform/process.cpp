// Child processes without a shell. The niceness is given by spawning from a
// short-lived thread that lowered its own priority first: Linux keeps the
// nice value per thread and a child inherits its creator's, so the child
// runs niced from its first instruction and the program's threads keep
// theirs.

#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns a command line into words, locates and vets the program, starts it with its output on a
// pipe, and collects its exit code. Each child leads its own process group, so the pid that
// process_spawn returns also names the group to note, forget or kill. The caller owns the returned
// read end and must wait for the pid to reap the child. The group table is a few atomics, shared
// by note, forget and kill without a lock.
extern char** environ;

// Quoted and bare pieces that touch join into one word: a"b c"d gives the single word ab cd. Null
// text gives no words; on failure the words completed so far remain in the list.
bool process_split_words(const char* text, std::vector<std::string>* words, std::string* error)
{
    words->clear();
    std::string word;
    bool in_word = false;
    for (const char* p = text ? text : ""; *p; p++) {
        const char c = *p;
        if (c == ' ' || c == '\t') {
            if (in_word)
                words->push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        // Set before the character is looked at, so an empty pair of quotes still yields an empty
        // word.
        in_word = true;
        if (c == '\\') {
            if (!p[1]) {
                *error = "the command ends in a backslash";
                return false;
            }
            word += *++p;
        } else if (c == '\'' || c == '"') {
            const char quote = c;
            for (p++; *p && *p != quote; p++) {
                // Inside double quotes a backslash escapes only a double quote or another
                // backslash and otherwise stays in the word; inside single quotes it is always
                // literal.
                if (quote == '"' && *p == '\\' && (p[1] == '"' || p[1] == '\\'))
                    p++;
                word += *p;
            }
            // Must return here: p stands on the terminator, and the outer loop's increment would
            // step past it.
            if (!*p) {
                *error = std::string("the command has an unterminated ") + (quote == '"' ? "double" : "single") +
                         " quote";
                return false;
            }
        } else {
            word += c;
        }
    }
    if (in_word)
        words->push_back(word);
    return true;
}

static bool executable_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name with a slash bypasses PATH. An empty PATH entry means the current folder, so
// /bin::/usr/bin tries /bin, then . and then /usr/bin. The result is empty when nothing matches.
std::string process_find_program(const char* name)
{
    if (!name || !*name)
        return "";
    if (std::strchr(name, '/'))
        return executable_file(name) ? name : "";
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', at);
        const std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (executable_file(candidate))
            return candidate;
        if (colon == std::string::npos)
            return "";
        at = colon + 1;
    }
}

// Returns the first reason for refusal, or an empty string when every check passes. stat follows
// symbolic links, so the checks apply to the link's target.
std::string process_program_unsafe(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by its group or others";
    if (::access(path, X_OK) != 0)
        return "is not executable";
    return "";
}

// The environment of the program with the job's entries over it.
static std::vector<std::string> child_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) {
        const char* eq = std::strchr(*e, '=');
        // The equals sign counts as part of the name, so an entry for PATH= does not replace
        // PATHS=.
        const std::size_t name_len = eq ? (std::size_t)(eq - *e) + 1 : std::strlen(*e);
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, name_len, *e, name_len) == 0;
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

static pid_t spawn_now(const ProcessSpawn& job, int write_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, write_fd, 2);
    // File actions run in the order added: closing from 3 up has to follow the two dup2 calls,
    // because it also closes write_fd.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!job.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, job.cwd.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A child inherits the signal mask, and ignored signals stay ignored across exec, so both are
    // reset.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the child leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv, envp;
    for (const std::string& a : job.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // envp only borrows pointers into these strings, so env must live until posix_spawn returns.
    const std::vector<std::string> env = child_environment(job.env);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, job.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns its error code; process_spawn expects it in errno.
        errno = rc;
        return -1;
    }
    return pid;
}

pid_t process_spawn(const ProcessSpawn& job, int* out_fd)
{
    int fds[2];
    if (job.argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = -1;
    int spawn_errno = 0;
    std::thread spawner([&] {
        if (job.nice)
            ::setpriority(PRIO_PROCESS, (id_t)::gettid(), ::getpriority(PRIO_PROCESS, (id_t)::gettid()) + job.nice);
        pid = spawn_now(job, fds[1]);
        // errno is per thread, so it has to be copied out before this thread ends.
        spawn_errno = errno;
    });
    // The join makes pid and spawn_errno readable here. The parent's write end must then be
    // closed, or the reader would never see end of file.
    spawner.join();
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        errno = spawn_errno;
        return -1;
    }
    *out_fd = fds[0];
    return pid;
}

int process_wait_exit_code(pid_t pid)
{
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shell convention: a child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Lock-free atomics: the crash handlers read them.
static std::atomic<pid_t> s_groups[4];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void process_group_note(pid_t group)
{
    for (std::atomic<pid_t>& slot : s_groups) {
        // A failed exchange overwrites the expected value, so each slot needs a fresh zero.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
}

void process_group_forget(pid_t group)
{
    for (std::atomic<pid_t>& slot : s_groups) {
        pid_t want = group;
        slot.compare_exchange_strong(want, 0);
    }
}

void process_groups_kill(void)
{
    for (std::atomic<pid_t>& slot : s_groups)
        if (const pid_t group = slot.load(); group > 0)
            ::kill(-group, SIGKILL);
}
