// Child processes without a shell: a command configured as one string is
// split into words and run as an argument vector, so quotes, ';' or '$' in
// a path stay inside one argument and never reach an interpreter of
// commands. The child runs in its own process group (so one signal ends it
// and everything it started), with stdin from /dev/null, stdout and stderr
// into one pipe and no other descriptor of ours.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Splits text into words at spaces and tabs. Double quotes group (inside
// them a backslash escapes '"' and '\'), single quotes group literally, a
// backslash outside quotes escapes the next character. False (with a reason
// in *error) for an unterminated quote or a trailing backslash.
bool process_split_words(const char* text, std::vector<std::string>* words, std::string* error);

// execvp's lookup of a program name: a name holding a slash is used as it
// is, otherwise the folders of PATH (split at ':', an empty entry meaning the
// working folder; "/bin:/usr/bin" when PATH is unset) are tried in order for
// an executable regular file. Empty when nothing is found.
std::string process_find_program(const char* name);

// "" when path may be started: a regular, executable file not writable by its
// group or others; else why not.
std::string process_program_unsafe(const char* path);

struct ProcessSpawn {
    std::string program;            // resolved path of argv[0]
    std::vector<std::string> argv;  // argv[0] included
    std::vector<std::string> env;   // "NAME=value" entries added over the program's environment
    std::string cwd;                // empty: inherit
    int nice = 0;                   // niceness added for the child
};

// Starts the child in a new process group; its stdout and stderr go into
// *out_fd (the read end, close-on-exec). The child's pid (its group id too),
// or -1 with errno set.
pid_t process_spawn(const ProcessSpawn& spec, int* out_fd);

// Waits for the child: its exit status, 128 + n after death by signal n,
// -1 when waiting failed.
int process_wait_exit_code(pid_t pid);

// The process groups of running children, so that a process that crashes or
// halts does not leave them running: noted after the spawn, forgotten before
// the child is reaped (its group id cannot be reused until then). Room for 4.
void process_group_note(pid_t group);
void process_group_forget(pid_t group);
// SIGKILL to every noted group; safe in a signal handler.
void process_groups_kill(void);
