/*
 * Collects a stream's bytes up to a limit in 4096-byte reads, which may consume more than is
 * returned.
 */
#include "common/file_text.h"

#include <algorithm>

std::string read_at_most(std::FILE* f, std::size_t limit)
{
    std::string text;
    char buf[4096];
    std::size_t n;
    while (text.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, std::min(n, limit - text.size()));
    return text;
}
