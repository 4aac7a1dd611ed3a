// Atomic file replacement with POSIX calls: write a temporary file next to the
// target, fsync it, rename it over the target, fsync the folder. A full disk
// or a crash at any point leaves either the old file or the new one, never a
// truncated mix.

#include "common/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::size_t write_fully(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    return done;
}

static std::string parent_folder(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool atomic_file_prepare(const char* path, const void* data, std::size_t size, AtomicFileWrite* w)
{
    if (!path || !*path || !w)
        return false;
    w->target = path;
    // The temporary name is the target's plus 11 bytes; a name too long for
    // that takes a short one in the same folder instead.
    const std::size_t slash = w->target.rfind('/');
    const std::size_t name_len = w->target.size() - (slash == std::string::npos ? 0 : slash + 1);
    w->temp = name_len + 11 <= 255 ? w->target + ".tmp-XXXXXX" : parent_folder(w->target) + "/.tmp-XXXXXX";
    w->fd = ::mkostemp(w->temp.data(), O_CLOEXEC);
    if (w->fd < 0)
        return false;
    // Keep the permissions of the file being replaced; a new file gets the usual 0644.
    struct stat old_stat;
    mode_t mode = ::stat(path, &old_stat) == 0 ? (old_stat.st_mode & 07777) : 0644;
    if (::fchmod(w->fd, mode) != 0 || write_fully(w->fd, data, size) != size) {
        atomic_file_abandon(w);
        return false;
    }
    return true;
}

void atomic_file_abandon(AtomicFileWrite* w)
{
    if (w->fd >= 0) {
        ::close(w->fd);
        ::unlink(w->temp.c_str());
    }
    w->fd = -1;
}

bool atomic_file_commit(AtomicFileWrite* w)
{
    if (w->fd < 0)
        return false;
    bool ok = ::fsync(w->fd) == 0;
    ok = (::close(w->fd) == 0) && ok;
    w->fd = -1;
    ok = ok && ::rename(w->temp.c_str(), w->target.c_str()) == 0;
    if (!ok) {
        ::unlink(w->temp.c_str());
        return false;
    }
    // The rename is durable only once the folder entry is on disk.
    return sync_folder(parent_folder(w->target).c_str());
}

bool sync_folder(const char* path)
{
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

bool atomic_file_write(const char* path, const void* data, std::size_t size)
{
    AtomicFileWrite w;
    return atomic_file_prepare(path, data, size, &w) && atomic_file_commit(&w);
}
