// Shared by the configuration tests and others: a scratch folder removed at
// the end of each test, small file helpers, and an environment variable set
// for a scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/scratch_dir.h"

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of the std::exception that f throws, or "(no throw)".
template <typename F>
std::string thrown_message(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no throw)";
}
