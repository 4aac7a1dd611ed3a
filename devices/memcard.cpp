// Memory-card image files. Each slot holds the whole 128 KiB card in memory;
// the card protocol reads and writes 128-byte sectors of it, and every saved
// sector reaches the card file as part of a whole image. Card files are
// replaced atomically (temp file, fsync, rename): a crash or a full disk
// mid-save leaves the previous card, never a torn one. A file that is not
// exactly a card (wrong size, unreadable, no "MC" mark, not a regular file)
// is refused at binding time: the slot stays empty and its path unbound, so
// nothing this run does can overwrite what the user had there. So is card 2
// when it names card 1's file.
//
// A durable write waits milliseconds for the disk (two fsyncs) and a game
// saves a block as 64 sectors or more, so the emulation thread never waits
// for a sync. The first sector of a save (none saved within a second of
// guest time before it), and every sector while the card's file is failing,
// has its whole image written to a temporary file beside the card at once:
// that is where a full disk, a read-only folder, a folder in the card's
// place or a card file the user may not write shows, and the guest's answer
// says so. A writer thread, alive while there is work, syncs and renames
// that file into place, then writes the newest whole image for the sectors
// that followed, as often as it can. A write that fails there marks the card
// failing, so the next save hears of it. The exit flush waits for the writer
// and writes what is still unsaved.

#include "devices/memcard.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"

static MemcardImage s_cards[2];

// Saving state of a slot, under s_lock while the writer runs.
struct SaveState {
    u64 version;       // grows with every change of the image
    u64 saved_version; // the version whose whole image is in the file
    bool failing;      // the last write of the file failed
    bool noted;        // that failure was reported ...
    bool lost_noted;   // ... and that a flush left it unsaved
    bool queued;       // the writer has the newest image of this slot to write
    bool prepared;     // ... and before it this written temporary file to commit
    AtomicFileWrite prepared_write;
    u64 prepared_version;
    bool saved_before; // a sector was saved this run ...
    u64 last_save;     // ... at this guest cycle
};
static SaveState s_save[2];

// A save that follows the last one within this much guest time (one second)
// belongs to the same burst.
static const u64 k_burst_gap = 33868800;

static std::mutex s_lock;
static std::condition_variable s_changed;
static bool s_writer_busy; // set while the writer thread has work or writes

// The writer thread; joined at the latest when the program's statics go.
struct Writer {
    std::thread thread;
    ~Writer();
};
static Writer s_writer;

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

// Where a write of path lands: a card file that is a symbolic link is
// written through to what it names, never replaced by a plain file.
static std::string write_target(const char* path)
{
    std::string p(path);
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0)
            break;
        link[n] = '\0';
        const size_t slash = p.rfind('/');
        p = (link[0] == '/' || slash == std::string::npos) ? std::string(link) : p.substr(0, slash + 1) + link;
    }
    return p;
}

// Whether a write may replace the card file at target. The replacement is a
// rename, which needs only the folder's permission: a folder in the card's
// place would refuse just that rename, and a file the user may not write
// would be replaced anyway. Neither is touched; the write fails instead.
static bool may_replace(const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    return ::access(target.c_str(), W_OK) == 0 || errno == ENOENT;
}

// Writes a whole image over the card file at target, unless it may not be replaced.
static bool write_card_file(const std::string& target, const u8* image)
{
    return may_replace(target) && atomic_file_write(target.c_str(), image, MEMCARD_BYTES);
}

// Under s_lock: what a finished write of the given image version means.
static void note_write(int slot, bool ok, u64 version)
{
    SaveState& w = s_save[slot];
    if (ok) {
        if (version > w.saved_version)
            w.saved_version = version;
        w.failing = w.noted = w.lost_noted = false;
    } else {
        w.failing = true;
        if (!w.noted) {
            w.noted = true;
            std::fprintf(stderr, "quorvalin: memory card %d: cannot write %s; the card is kept in memory and saved "
                                 "again at the next write or at exit\n",
                         slot + 1, s_cards[slot].path);
        }
    }
    s_cards[slot].dirty = w.version != w.saved_version;
}

// Waits until the writer thread has nothing left and has ended.
static void wait_writer(void)
{
    std::unique_lock<std::mutex> lock(s_lock);
    s_changed.wait(lock, [] { return !s_writer_busy; });
    std::thread done = std::move(s_writer.thread);
    lock.unlock();
    if (done.joinable())
        done.join();
}

Writer::~Writer() { wait_writer(); }

// Writes the image to its file on this thread; dirty clears only when the
// file is complete on disk. The writer must be idle.
static bool write_image(int slot)
{
    MemcardImage& c = s_cards[slot];
    const bool ok = write_card_file(write_target(c.path), c.image);
    std::lock_guard<std::mutex> lock(s_lock);
    note_write(slot, ok, s_save[slot].version);
    return ok;
}

// Commits the prepared files, then writes the newest image of every queued
// slot, until nothing is left.
static void writer_main(void)
{
    static u8 copy[MEMCARD_BYTES];
    std::unique_lock<std::mutex> lock(s_lock);
    for (;;) {
        const int slot = s_save[0].prepared || s_save[0].queued ? 0 : s_save[1].prepared || s_save[1].queued ? 1 : -1;
        if (slot < 0)
            break;
        SaveState& w = s_save[slot];
        if (w.prepared) {
            AtomicFileWrite file = std::move(w.prepared_write);
            const u64 version = w.prepared_version;
            w.prepared = false;
            lock.unlock();
            const bool ok = atomic_file_commit(&file);
            lock.lock();
            note_write(slot, ok, version);
            continue;
        }
        w.queued = false;
        if (w.version == w.saved_version)
            continue; // the committed file already holds it
        std::memcpy(copy, s_cards[slot].image, MEMCARD_BYTES);
        const u64 version = w.version;
        const std::string path = s_cards[slot].path;
        lock.unlock();
        const bool ok = write_card_file(write_target(path.c_str()), copy);
        lock.lock();
        note_write(slot, ok, version);
    }
    s_writer_busy = false;
    s_changed.notify_all();
}

// Starts the writer unless it runs; s_lock is held.
static void start_writer(std::unique_lock<std::mutex>& lock)
{
    if (s_writer_busy)
        return;
    s_writer_busy = true;
    std::thread done = std::move(s_writer.thread);
    lock.unlock();
    if (done.joinable())
        done.join(); // it has left its loop: only its last instructions remain
    std::thread started(writer_main);
    lock.lock();
    s_writer.thread = std::move(started);
}

// The newest image of the slot, for the writer.
static void queue_write(int slot)
{
    std::unique_lock<std::mutex> lock(s_lock);
    s_save[slot].queued = true;
    start_writer(lock);
}

// Writes the image to a temporary file beside the card on this thread and
// leaves the rest of the replacement to the writer; false when the file
// cannot be written (said once, the card marked failing). The writer must be idle.
static bool prepare_write(int slot)
{
    MemcardImage& c = s_cards[slot];
    const std::string target = write_target(c.path);
    AtomicFileWrite file;
    const bool ok = may_replace(target) && atomic_file_prepare(target.c_str(), c.image, MEMCARD_BYTES, &file);
    std::unique_lock<std::mutex> lock(s_lock);
    if (!ok) {
        note_write(slot, false, s_save[slot].version);
        return false;
    }
    SaveState& w = s_save[slot];
    w.prepared_write = std::move(file);
    w.prepared_version = w.version;
    w.prepared = true;
    start_writer(lock);
    return true;
}

// Removes what a save cut short by a kill left beside a card file: temporary
// files of our own pattern, "<card name>.tmp-" and six letters or digits.
static void remove_stale_temps(const std::string& card)
{
    const std::filesystem::path p(card);
    const std::string prefix = p.filename().string() + ".tmp-";
    std::error_code ec;
    std::filesystem::directory_iterator it(p.parent_path().empty() ? "." : p.parent_path(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool ours = true;
        for (size_t i = prefix.size(); i < name.size(); i++) {
            const char ch = name[i];
            ours = ours && ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'));
        }
        struct stat st;
        if (ours && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(it->path().c_str());
    }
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
    remove_stale_temps(c.path);
    const std::string target = write_target(c.path);
    if (target != c.path)
        remove_stale_temps(target);
    std::string reason;
    const int r = read_card_file(c.path, c.image, &reason);
    if (r == READ_OK) {
        c.loaded = 1;
        return;
    }
    if (r == READ_MISSING) {
        memcard_format(c.image);
        if (atomic_file_write(target.c_str(), c.image, MEMCARD_BYTES)) {
            c.loaded = 1;
            return;
        }
        reason = "cannot create the file";
    }
    refuse(slot, c.path, reason);
    unbind(c);
}

// Whether path names the file slot 0 is bound to, through another name or a
// link: each slot rewrites the whole file from its own image, so two slots on
// one file would wipe each other's saves. A file not there yet is the same
// when both resolve to one path.
static bool same_file_as_card1(const char* path)
{
    if (!s_cards[0].path[0])
        return false;
    const std::string card1 = write_target(s_cards[0].path), other = write_target(path);
    struct stat a, b;
    const bool a_there = ::stat(card1.c_str(), &a) == 0, b_there = ::stat(other.c_str(), &b) == 0;
    if (a_there || b_there)
        return a_there && b_there && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    const auto resolved = [](const std::string& p, std::error_code& ec) {
        const std::filesystem::path full = std::filesystem::absolute(p, ec);
        return ec ? full : std::filesystem::weakly_canonical(full, ec);
    };
    std::error_code ea, eb;
    const std::filesystem::path ra = resolved(card1, ea), rb = resolved(other, eb);
    return ea || eb ? card1 == other : ra == rb;
}

static const char k_same_file[] = "same file as memory card 1";

// Unbinds card 2 after a rebind left it on card 1's file; true when it did.
static bool refuse_card2_on_card1(void)
{
    MemcardImage& c = s_cards[1];
    if (!c.path[0] || !same_file_as_card1(c.path))
        return false;
    refuse(1, c.path, k_same_file);
    unbind(c);
    return true;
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
    for (SaveState& w : s_save)
        w = SaveState{};
    if (dir && *dir)
        ensure_dir(dir);
    for (int slot = 0; slot < 2; slot++) {
        const char* path = nullptr;
        if (options) {
            if (!(slot ? options->card2_enabled : options->card1_enabled))
                continue;
            path = slot ? options->card2_path : options->card1_path;
        }
        if (!(path && *path) && !dir)
            continue;
        const std::string p = path && *path ? std::string(path) : default_path(dir, slot);
        if (slot == 1 && same_file_as_card1(p.c_str()))
            refuse(slot, p.c_str(), k_same_file);
        else
            bind_and_load(slot, p);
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
    std::lock_guard<std::mutex> lock(s_lock); // the writer may be copying the image
    std::memcpy(s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, src, MEMCARD_SECTOR_BYTES);
    s_save[slot].version++;
    s_cards[slot].dirty = 1;
    return 0;
}

int memcard_save_sector(int slot, int sector, const u8 src[128])
{
    if (memcard_write_sector(slot, sector, src) != 0)
        return -1;
    if (!s_cards[slot].path[0])
        return 0; // a card without a file lives in memory only
    SaveState& w = s_save[slot];
    const u64 now = psx_get_cycle_count();
    bool at_once;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        at_once = w.failing || !w.saved_before || now - w.last_save >= k_burst_gap;
        w.saved_before = true;
        w.last_save = now;
    }
    if (!at_once) {
        queue_write(slot);
        return 0;
    }
    wait_writer();
    // After a failed replacement the guest waits for the whole of the next
    // one: its temporary file may be writable where the rename is not.
    bool failing;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        failing = w.failing;
    }
    if (failing)
        return write_image(slot) ? 0 : -1;
    return prepare_write(slot) ? 0 : -1;
}

void memcard_wait_saves(void) { wait_writer(); }

void memcard_flush(int slot)
{
    if (bad_slot(slot))
        return;
    wait_writer();
    if (s_cards[slot].dirty && s_cards[slot].path[0])
        write_image(slot);
}

void memcard_flush_all(void)
{
    for (int slot = 0; slot < 2; slot++) {
        memcard_flush(slot);
        if (s_cards[slot].dirty && s_cards[slot].path[0] && !s_save[slot].lost_noted) {
            s_save[slot].lost_noted = true; // the shutdown and the exit handler both flush
            std::fprintf(stderr, "quorvalin: memory card %d: the last saves could not be written to %s and are lost\n",
                         slot + 1, s_cards[slot].path);
        }
    }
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
    wait_writer();
    MemcardImage& c = s_cards[slot];
    std::memcpy(c.image, src, MEMCARD_BYTES);
    c.loaded = c.dirty = 1;
    s_save[slot].version++;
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
    wait_writer();
    for (int slot = 0; slot < 2; slot++) {
        MemcardImage& c = s_cards[slot];
        if (c.loaded || c.path[0])
            set_path(c, paths[slot]);
    }
    // Before any write: card 1's write would split a hard link and hide it.
    int result = refuse_card2_on_card1() ? -1 : 0;
    for (int slot = 0; slot < 2; slot++) {
        MemcardImage& c = s_cards[slot];
        // A slot bound without a card has nothing to move.
        if (!c.loaded)
            continue;
        c.dirty = 1;
        s_save[slot].version++;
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
    wait_writer();
    for (int slot = 0; slot < 2; slot++)
        if (paths[slot] && *paths[slot])
            set_path(s_cards[slot], paths[slot]);
    refuse_card2_on_card1();
    return 0;
}

int memcard_reload_bound(void)
{
    wait_writer();
    for (int slot = 0; slot < 2; slot++) {
        MemcardImage& c = s_cards[slot];
        if (!c.path[0]) {
            c.loaded = c.dirty = 0;
            continue;
        }
        std::string reason;
        const int r = read_card_file(c.path, c.image, &reason);
        c.dirty = 0;
        s_save[slot].saved_version = s_save[slot].version;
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
    if (dirty) {
        std::lock_guard<std::mutex> lock(s_lock);
        *dirty = c.dirty;
    }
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
