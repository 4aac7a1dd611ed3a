/*
 * Limits outside names to a single folder entry and opens files by descriptor, so the type check
 * applies to the very object that was opened. Both stream writers end in plain_file_open_fd, which
 * applies the name rule; the reader takes a whole path and does not. The caller owns each
 * descriptor or stream returned.
 */
#include "common/plain_name.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::FILE* plain_file_open_write(const char* name) { return plain_file_open_write_in(AT_FDCWD, name); }

int plain_file_open_fd(int dir_fd, const char* name)
{
    if (!plain_file_name(name))
        return -1;
    // Non-blocking: a FIFO without a reader then fails at once, one with a
    // reader is refused below; a regular file ignores the flag.
    const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::FILE* plain_file_open_write_in(int dir_fd, const char* name)
{
    const int fd = plain_file_open_fd(dir_fd, name);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "w");
    // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed
    // here or it would leak.
    if (!f)
        close(fd);
    return f;
}

int plain_dir_open_make(const char* name)
{
    if (!plain_file_name(name))
        return -1;
    (void)mkdir(name, 0755); // an existing folder is fine; opening tells the rest
    return open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::FILE* regular_file_open_read(const char* path)
{
    const int fd = path ? open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Non-blocking mode was needed only to keep open from waiting, so it is cleared before the
    // stream is handed out.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}
