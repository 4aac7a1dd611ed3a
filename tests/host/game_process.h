// The built game program (QV_GAME_PROGRAM, or another program named in `program`) in a
// scratch working folder, its output read until a line appears; killed when
// the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

struct GameProcess {
    pid_t pid = 0;
    int out = -1;
    std::string text;
#ifdef QV_GAME_PROGRAM
    std::string program = QV_GAME_PROGRAM;
#else
    std::string program;
#endif
    bool start(const std::filesystem::path& cwd, std::vector<std::string> args, char* const* env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv = {program.data()};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool ok = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        return ok;
    }
    // Reads until text holds the line (true) or the program's output ends.
    bool read_until(const std::string& line)
    {
        char buf[4096];
        while (text.find(line) == std::string::npos) {
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return false;
            text.append(buf, (size_t)n);
        }
        return true;
    }
    // The whole line that starts with `start` (read until it ends); empty
    // when the output ends first.
    std::string read_line(const std::string& start)
    {
        if (!read_until(start))
            return "";
        const size_t at = text.find(start);
        char buf[4096];
        while (text.find('\n', at) == std::string::npos) {
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                return "";
            text.append(buf, (size_t)n);
        }
        return text.substr(at, text.find('\n', at) - at);
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    ~GameProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};
