// Scratch folders for cache files (the shared one, removed at the end of each
// test) and the output of the shell commands that read them independently.
#pragma once

#include <cstdio>
#include <string>

#include "tests/common/scratch_dir.h"

// The standard output of a shell command (the tests' independent readers).
inline std::string run_output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}
