// An Xvfb server of the test's own for cases that open a real window.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Xvfb picks a free display number itself (-displayfd) and writes it to the
// pipe once it accepts clients, so no number is guessed and nothing polls.
// -noreset: by default the server resets when its last client leaves, and a
// case that quits SDL and opens a window again can connect during the reset
// and be refused.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Its lines about the display numbers it tried and found taken are no failure.
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) {
                dup2(null_fd, 1);
                dup2(null_fd, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                   "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        std::string got;
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf - 1)) > 0) {
            got.append(buf, (std::size_t)n);
            if (got.find('\n') != std::string::npos)
                break;
        }
        close(fds[0]);
        if (pid < 0 || got.empty() || got[0] < '0' || got[0] > '9')
            return false;
        display = ":" + got.substr(0, got.find('\n'));
        // SDL opens its windows there (the destructor takes both back).
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        return true;
    }
    ~Xvfb()
    {
        // Later cases in this process must not reach for a server that is gone.
        unsetenv("DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};
