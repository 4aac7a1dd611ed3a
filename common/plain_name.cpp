#include "common/plain_name.h"

#include <cstring>

bool plain_file_name(const char* name)
{
    if (!name)
        return false;
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 255 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (std::size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)name[i];
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}
