#include "disc/disc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PS1 {

int open_disc_file(const char* path)
{
    if (!path || !*path)
        return -1;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; on a
    // regular file it changes nothing.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // One disc is opened by several readers (its table of contents, its
        // identity, the drive): the user hears of a refused file once.
        static std::mutex s_said_mutex;
        static std::string s_said;
        std::lock_guard<std::mutex> lock(s_said_mutex);
        if (s_said != path) {
            s_said = path;
            std::fprintf(stderr, "quorvalin: disc file refused: %s is not a regular file\n", path);
        }
        return -1;
    }
    return fd;
}

bool read_disc_file(int fd, void* out, size_t n, uint64_t off)
{
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, off_t(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        off += uint64_t(r);
        n -= size_t(r);
    }
    return true;
}

static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

uint32_t raw_user_data_offset(const uint8_t* raw, uint32_t fallback)
{
    if (std::memcmp(raw, kSync, sizeof kSync) != 0)
        return fallback;
    return raw[15] == 1 ? 16 : raw[15] == 2 ? 24 : fallback;
}

void raw_sector_header(uint8_t* raw, uint32_t lba, uint8_t mode)
{
    const uint32_t at = lba + 150;
    std::memcpy(raw, kSync, sizeof kSync);
    raw[12] = bcd_byte(at / (60 * 75));
    raw[13] = bcd_byte(at / 75 % 60);
    raw[14] = bcd_byte(at % 75);
    raw[15] = mode;
}

} // namespace PS1
