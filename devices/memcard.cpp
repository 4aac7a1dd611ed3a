// Memory-card image files. Each slot holds the whole 128 KiB card in memory;
// the card protocol reads and writes 128-byte sectors of it and every
// committed sector writes the whole image back at once. Card files are
// replaced atomically (temp file, fsync, rename): a crash or a full disk
// mid-save leaves the previous card, never a torn one. A file that is not
// exactly a card (wrong size, unreadable, no "MC" mark, not a regular file)
// is refused at binding time: the slot stays empty and its path unbound, so
// nothing this run does can overwrite what the user had there.

#include "devices/memcard.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"

static MemcardImage s_cards[2];
static int s_write_failed_noted[2]; // one message per run of failed saves

static bool bad_slot(int slot) { return (unsigned)slot > 1u; }

void memcard_format(u8 image[MEMCARD_BYTES])
{
    std::memset(image, 0x00, 64 * MEMCARD_SECTOR_BYTES);
    std::memset(image + 64 * MEMCARD_SECTOR_BYTES, 0xFF, MEMCARD_BYTES - 64 * MEMCARD_SECTOR_BYTES);
    image[0] = 'M';
    image[1] = 'C';
    for (int f = 1; f < 36; f++) {
        u8* frame = image + f * MEMCARD_SECTOR_BYTES;
        if (f < 16)
            frame[0] = 0xA0; // free directory entry
        else
            std::memset(frame, 0xFF, 4); // unused broken-sector entry
        frame[8] = frame[9] = 0xFF;
    }
    for (int f = 0; f < 36; f++) {
        u8* frame = image + f * MEMCARD_SECTOR_BYTES;
        u8 x = 0;
        for (int i = 0; i < 127; i++)
            x ^= frame[i];
        frame[127] = x;
    }
    std::memcpy(image + 63 * MEMCARD_SECTOR_BYTES, image, MEMCARD_SECTOR_BYTES);
}

static void refuse(int slot, const char* path, const std::string& reason)
{
    std::fprintf(stderr, "quorvalin: memory card %d refused: %s: %s; the slot stays empty\n", slot + 1, path,
                 reason.c_str());
}

enum { READ_OK, READ_MISSING, READ_REFUSED };

// Reads a whole card file into image. Only a file that does not exist counts
// as missing: anything else that fails is a file the user has and we refuse.
static int read_card_file(const char* path, u8* image, std::string* reason)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return READ_MISSING;
        *reason = std::string("cannot open: ") + std::strerror(errno);
        return READ_REFUSED;
    }
    struct stat st;
    int result = READ_REFUSED;
    if (::fstat(fd, &st) != 0) {
        *reason = std::string("cannot read: ") + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *reason = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
    } else if (st.st_size != MEMCARD_BYTES) {
        *reason = std::to_string((long long)st.st_size) + " bytes, not 131072";
    } else {
        size_t got = 0;
        while (got < (size_t)MEMCARD_BYTES) {
            const ssize_t n = ::read(fd, image + got, MEMCARD_BYTES - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (got != (size_t)MEMCARD_BYTES)
            *reason = "cannot read all 131072 bytes";
        else if (image[0] != 'M' || image[1] != 'C')
            *reason = "no \"MC\" mark in frame 0";
        else
            result = READ_OK;
    }
    ::close(fd);
    return result;
}

// Writes the image to its file; dirty clears only when the file is complete on disk.
static bool write_image(int slot)
{
    MemcardImage& c = s_cards[slot];
    if (atomic_file_write(c.path, c.image, MEMCARD_BYTES)) {
        c.dirty = 0;
        s_write_failed_noted[slot] = 0;
        return true;
    }
    if (!s_write_failed_noted[slot]) {
        s_write_failed_noted[slot] = 1;
        std::fprintf(stderr, "quorvalin: memory card %d: cannot write %s; the card is kept in memory and saved again "
                             "at the next write or at exit\n",
                     slot + 1, c.path);
    }
    return false;
}

static void unbind(MemcardImage& c)
{
    c.path[0] = '\0';
    c.loaded = c.dirty = 0;
}

static bool set_path(MemcardImage& c, const std::string& path)
{
    if (path.size() > MEMCARD_PATH_MAX)
        return false;
    std::memcpy(c.path, path.c_str(), path.size() + 1);
    return true;
}

// Binds slot to path and loads it, creating a formatted card when no file is there.
static void bind_and_load(int slot, const std::string& path)
{
    MemcardImage& c = s_cards[slot];
    if (!set_path(c, path)) {
        unbind(c);
        refuse(slot, path.c_str(), "path longer than 511 characters");
        return;
    }
    std::string reason;
    const int r = read_card_file(c.path, c.image, &reason);
    if (r == READ_OK) {
        c.loaded = 1;
        return;
    }
    if (r == READ_MISSING) {
        memcard_format(c.image);
        if (atomic_file_write(c.path, c.image, MEMCARD_BYTES)) {
            c.loaded = 1;
            return;
        }
        reason = "cannot create the file";
    }
    refuse(slot, c.path, reason);
    unbind(c);
}

// Folders are split on '/' only; failures (an existing folder included) are left to the file open.
static void ensure_dir(const char* dir)
{
    std::string d(dir);
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
}

static std::string default_path(const char* dir, int slot)
{
    return std::string(dir) + "/card" + std::to_string(slot + 1) + ".mcd";
}

void memcard_init_slots(const char* dir, const MemcardOptions* options)
{
    // A boot after the lobby replaces the cards: what the last run saved goes to disk first.
    memcard_flush_all();
    std::memset(s_cards, 0, sizeof s_cards);
    s_write_failed_noted[0] = s_write_failed_noted[1] = 0;
    if (dir && *dir)
        ensure_dir(dir);
    for (int slot = 0; slot < 2; slot++) {
        const char* path = nullptr;
        if (options) {
            if (!(slot ? options->card2_enabled : options->card1_enabled))
                continue;
            path = slot ? options->card2_path : options->card1_path;
        }
        if (path && *path)
            bind_and_load(slot, path);
        else if (dir)
            bind_and_load(slot, default_path(dir, slot));
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_is_present(int slot) { return bad_slot(slot) ? 0 : s_cards[slot].loaded; }

int memcard_read_sector(int slot, int sector, u8 dst[128])
{
    if (bad_slot(slot) || !s_cards[slot].loaded || (unsigned)sector >= MEMCARD_SECTORS)
        return -1;
    std::memcpy(dst, s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, int sector, const u8 src[128])
{
    if (bad_slot(slot) || !s_cards[slot].loaded || (unsigned)sector >= MEMCARD_SECTORS)
        return -1;
    std::memcpy(s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, src, MEMCARD_SECTOR_BYTES);
    s_cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot)
{
    if (bad_slot(slot) || !s_cards[slot].dirty || !s_cards[slot].path[0])
        return;
    write_image(slot);
}

void memcard_flush_all(void)
{
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_format_file(const char* path)
{
    if (!path || !*path)
        return -1;
    u8* image = (u8*)std::malloc(MEMCARD_BYTES);
    if (!image)
        return -1;
    memcard_format(image);
    const bool ok = atomic_file_write(path, image, MEMCARD_BYTES);
    std::free(image);
    return ok ? 0 : -1;
}

int memcard_summary_path(const char* path, MemcardSummary* out)
{
    if (!out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->total = 15;
    if (!path || !*path)
        return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    out->exists = 1;
    u8* buf = (u8*)std::malloc(MEMCARD_BYTES);
    if (!buf) {
        std::fclose(f);
        return 0;
    }
    out->bytes_read = std::fread(buf, 1, MEMCARD_BYTES, f);
    std::fclose(f);
    if (out->bytes_read == MEMCARD_BYTES && buf[0] == 'M' && buf[1] == 'C') {
        out->valid = 1;
        for (int i = 0; i < 15; i++) {
            if ((buf[(i + 1) * MEMCARD_SECTOR_BYTES] >> 4) == 0x5) {
                out->in_use[i] = 1;
                out->used++;
            }
        }
    }
    std::free(buf);
    struct stat st;
    if (::stat(path, &st) == 0)
        out->mtime = (u64)st.st_mtime;
    return 0;
}

int memcard_export_raw(int slot, u8 dst[MEMCARD_BYTES])
{
    if (bad_slot(slot) || !dst || !s_cards[slot].loaded)
        return -1;
    std::memcpy(dst, s_cards[slot].image, MEMCARD_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const u8 src[MEMCARD_BYTES])
{
    if (bad_slot(slot) || !src || !s_cards[slot].path[0])
        return -1;
    MemcardImage& c = s_cards[slot];
    std::memcpy(c.image, src, MEMCARD_BYTES);
    c.loaded = c.dirty = 1;
    return write_image(slot) ? 0 : -1;
}

int memcard_rebind_dir(const char* dir)
{
    if (!dir || !*dir)
        return -1;
    std::string paths[2];
    for (int slot = 0; slot < 2; slot++) {
        paths[slot] = default_path(dir, slot);
        if (paths[slot].size() > MEMCARD_PATH_MAX)
            return -1;
    }
    ensure_dir(dir);
    int result = 0;
    for (int slot = 0; slot < 2; slot++) {
        MemcardImage& c = s_cards[slot];
        if (!c.loaded && !c.path[0])
            continue;
        set_path(c, paths[slot]);
        // A slot bound without a card has nothing to move.
        if (!c.loaded)
            continue;
        c.dirty = 1;
        if (!write_image(slot))
            result = -1;
    }
    return result;
}

int memcard_rebind_paths(const char* path1, const char* path2)
{
    const char* paths[2] = {path1, path2};
    for (const char* p : paths)
        if (p && std::strlen(p) > MEMCARD_PATH_MAX)
            return -1;
    for (int slot = 0; slot < 2; slot++)
        if (paths[slot] && *paths[slot])
            set_path(s_cards[slot], paths[slot]);
    return 0;
}

int memcard_reload_bound(void)
{
    for (int slot = 0; slot < 2; slot++) {
        MemcardImage& c = s_cards[slot];
        if (!c.path[0]) {
            c.loaded = c.dirty = 0;
            continue;
        }
        std::string reason;
        const int r = read_card_file(c.path, c.image, &reason);
        c.dirty = 0;
        c.loaded = r == READ_OK;
        if (r == READ_REFUSED) {
            refuse(slot, c.path, reason);
            unbind(c);
        }
    }
    return 0;
}

int memcard_debug_info(int slot, const char** path, u8 head[2], int* loaded, int* dirty)
{
    if (bad_slot(slot))
        return -1;
    const MemcardImage& c = s_cards[slot];
    if (path)
        *path = c.path;
    if (head) {
        head[0] = c.image[0];
        head[1] = c.image[1];
    }
    if (loaded)
        *loaded = c.loaded;
    if (dirty)
        *dirty = c.dirty;
    return 0;
}

u32 memcard_debug_read_buffer(int slot, u32 offset, u32 len, u8* dst)
{
    if (bad_slot(slot) || !s_cards[slot].loaded || !dst || len == 0 || offset >= MEMCARD_BYTES)
        return 0;
    const u32 n = len < MEMCARD_BYTES - offset ? len : MEMCARD_BYTES - offset;
    std::memcpy(dst, s_cards[slot].image + offset, n);
    return n;
}
