// collection.ini, read once on the first volume query. The file belongs to
// another tool: this program only reads its [audio] volume.

#include <SDL.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "common/file_text.h"
#include "host/host_volume.h"

// The linker's --wrap option sends outside calls of host_volume_get to __wrap_host_volume_get
// below; this name reaches the wrapped function.
extern "C" int __real_host_volume_get(void);

static const size_t k_max_ini_bytes = 1u << 20;

// Returns 1 if at least one volume was accepted. Each valid line is set in turn, so the last one
// wins.
int host_volume_apply_ini(const char* text, size_t len)
{
    int applied = 0;
    bool in_audio = false;
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && text[end] != '\n')
            end++;
        std::string line(text + pos, end - pos);
        // Steps over the newline. After a last line without one, pos becomes len + 1 and the loop
        // ends.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[audio]") {
            in_audio = true;
            continue;
        }
        if (!line.empty() && line[0] == '[') {
            in_audio = false;
            continue;
        }
        size_t eq = line.find('=');
        if (!in_audio || eq == std::string::npos)
            continue;
        size_t a = line.find_first_not_of(" \t");
        // For "=5" eq is 0, and eq - 1 would wrap to a search of the whole line. The a >= eq test
        // then drops the line.
        size_t b = line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
        if (a == std::string::npos || a >= eq || b == std::string::npos || b < a)
            continue;
        if (line.compare(a, b - a + 1, "volume") != 0)
            continue;
        // Reading stops at the first character that is not part of the number: "80 ; loud" gives
        // 80, while "abc" or 101 leaves the volume alone.
        std::istringstream in(line.substr(eq + 1));
        int v = 0;
        if (in >> v && v >= 0 && v <= 100) {
            host_volume_set(v);
            applied = 1;
        }
    }
    return applied;
}

int host_volume_load_ini(const char* path)
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return 0;
    const std::string text = read_at_most(f, k_max_ini_bytes);
    std::fclose(f);
    // The result is ignored: 1 from this function means the file opened, not that it held a
    // volume.
    host_volume_apply_ini(text.data(), text.size());
    return 1;
}

static void load_collection_ini()
{
    char* base = SDL_GetBasePath();
    if (!base)
        return;
    std::string path = std::string(base) + "collection.ini";
    SDL_free(base);
    host_volume_load_ini(path.c_str());
}

extern "C" int __wrap_host_volume_get(void)
{
    static std::once_flag once;
    std::call_once(once, load_collection_ini);
    return __real_host_volume_get();
}
