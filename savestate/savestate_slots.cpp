// The save slots' files: the state folder and its configuration, slot and
// thumbnail paths, whole-file reads and atomic writes, the thumbnail format
// and the one-time move of states written before per-BIOS folders existed.

#include "savestate/savestate_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/atomic_file.h"
#include "gpu/gpu.h"
#include "savestate/boot_state.h"

namespace fs = std::filesystem;

// Holds the one configuration that slot paths are built from and does the file work on top of it.
// savestate_configure fills in the folder, checksum and entry pc, moving old states on the way;
// after that file_path turns a slot number into a name, and the read, write, query and thumbnail
// functions all go through it. They fail with 0 until configuration is done or when a path does
// not fit. The disc scope should be set before configuring, because configuration looks at it to
// decide whether to report states that name no disc.
SavestateConfig g_savestate;

namespace {

// Cuts text that is too long and still terminates it; null is copied as an empty string.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The error is dropped on purpose of the signature: a folder that could not be made shows up when
// a file in it fails to open.
void make_dirs(const char* path)
{
    if (!path || !*path)
        return;
    std::error_code ec;
    fs::create_directories(path, ec);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 1 to 8 hexadecimal digits + "_slot" + two decimal digits + ".pst".
bool legacy_state_name(const std::string& name)
{
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (name.rfind("state_", 0) != 0)
        return false;
    size_t i = 6, digits = 0;
    // Starts after the six characters of "state_" and counts up to nine digits, so that a ninth
    // digit is seen and the name rejected instead of being split after eight.
    while (i < name.size() && is_hex(name[i]) && digits < 9)
        i++, digits++;
    if (digits < 1 || digits > 8)
        return false;
    const std::string rest = name.substr(i);
    // Eleven is 5 for "_slot", 2 digits and 4 for ".pst". "state_1234ABCD_slot03.pst" leaves
    // "_slot03.pst" and passes; with "_disc2" before "_slot" the rest is too long and fails.
    return rest.size() == 11 && rest.compare(0, 5, "_slot") == 0 && std::isdigit((unsigned char)rest[5]) &&
           std::isdigit((unsigned char)rest[6]) && rest.compare(7, 4, ".pst") == 0;
}

// The entries of dir whose names match keep, sorted by name.
std::vector<fs::path> list_states(const char* dir, bool (*keep)(const std::string&))
{
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that is missing or unreadable sets ec and gives an empty list rather than an
    // exception.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (keep(it->path().filename().string()))
            out.push_back(it->path());
    // Directory order is unspecified; sorting makes the order of processing repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// The length check of 10, 6 for the prefix and 4 for the suffix, keeps the subtraction from
// running below zero and the two parts from overlapping.
bool state_name(const std::string& n)
{
    return n.rfind("state_", 0) == 0 && n.size() >= 10 && n.compare(n.size() - 4, 4, ".pst") == 0;
}

// States of the root written before per-BIOS folders: each moves to the
// folder of the BIOS its header names (the built-in open BIOS by its word
// sum, else the other kind). A marker file says the root was done.
void migrate_legacy(void)
{
    const char* root = g_savestate.root;
    if (!*root)
        return;
    char marker[600];
    std::snprintf(marker, sizeof marker, "%s/.pst_bios_isolated", root);
    std::error_code ec;
    // Once the marker exists the root is not scanned again, whatever files are put there later.
    if (fs::exists(marker, ec))
        return;
    make_dirs(root);
    int moved = 0, skipped = 0;
    // The list is complete before the first move, so renaming files does not disturb a directory
    // iteration in progress.
    for (const fs::path& p : list_states(root, state_name)) {
        const std::string name = p.filename().string();
        if (fs::is_directory(p, ec) || !legacy_state_name(name))
            continue;
        // Three little-endian words: magic, version and the BIOS word sum.
        u8 head[12];
        FILE* f = std::fopen(p.c_str(), "rb");
        // A file that is too short leaves got false, and the test below then stops before reading
        // the unfilled bytes.
        const bool got = f && std::fread(head, 1, sizeof head, f) == sizeof head;
        if (f)
            std::fclose(f);
        const auto word = [&](int i) {
            return (u32)head[4 * i] | (u32)head[4 * i + 1] << 8 | (u32)head[4 * i + 2] << 16 |
                   (u32)head[4 * i + 3] << 24;
        };
        // A word sum of 0 means that the open BIOS is unknown, so it must not match a header that
        // happens to hold 0. Anything not positively recognised, including an unreadable file,
        // goes to the other folder.
        const bool open = got && word(0) == BOOT_STATE_MAGIC && word(1) == BOOT_STATE_VERSION &&
                          g_savestate.openbios_wordsum != 0 && word(2) == g_savestate.openbios_wordsum;
        const fs::path dir = fs::path(root) / (open ? "openbios" : "scph1001");
        fs::create_directories(dir, ec);
        const fs::path target = dir / name;
        // The existence check comes first because a rename may replace its target. A state already
        // in the folder therefore wins, and the old one stays in the root and counts as skipped.
        if (!fs::exists(target, ec) && (fs::rename(p, target, ec), !ec))
            moved++;
        else
            skipped++;
    }
    char text[96];
    const int n = std::snprintf(text, sizeof text, "quorvalin-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved,
                                skipped);
    // Written after the whole pass, so a run interrupted halfway is taken up again next time;
    // files already moved are no longer in the root.
    atomic_file_write(marker, text, (size_t)n);
    if (moved || skipped) {
        std::printf("quorvalin: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root);
        std::fflush(stdout);
    }
}

// Looks for "_disc" anywhere in the name, matching the token savestate_set_disc_scope produces.
bool unscoped_state(const std::string& n) { return state_name(n) && n.find("_disc") == std::string::npos; }

// A multi-disc game lists only states that name their disc.
void note_unscoped_states(void)
{
    const size_t count = list_states(g_savestate.dir, unscoped_state).size();
    if (count == 0)
        return;
    std::printf("quorvalin: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                (int)count, g_savestate.dir);
    std::fflush(stdout);
}

// Single source of slot file names, so a state and its thumbnail differ only in extension. Entry
// pc 0x80010000 with disc 2 and slot 3 gives "state_80010000_disc2_slot03.pst".
int file_path(int slot, const char* ext, char* buf, size_t size)
{
    if (!buf || !size || !g_savestate.configured || slot < 0 || slot >= SAVESTATE_SLOTS)
        return 0;
    const char* d = g_savestate.dir;
    // An empty folder adds no slash, which leaves a name relative to the working directory instead
    // of one at the filesystem root.
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.%s", d, *d ? "/" : "", g_savestate.entry_pc,
                                g_savestate.disc_token, slot, ext);
    // snprintf returns the length it needed, so n >= size means the path was cut and must not be
    // used.
    return n > 0 && (size_t)n < size;
}

// The size of a regular file, -1 when it cannot be stat'ed.
long long file_size(const char* path, s64* mtime = nullptr)
{
    struct stat st;
    // Directories and other special files count as absent too, so a folder with a slot's name is
    // not taken for a state.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    if (mtime)
        *mtime = (s64)st.st_mtime;
    return (long long)st.st_size;
}

// Fixes the byte order in the file whatever the host uses: 0x11223344 is stored as 44 33 22 11,
// and get32 reverses it.
void put32(u8* p, u32 v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (u8)(v >> (8 * i));
}
u32 get32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

} // namespace

// Zero or a negative number removes the token, giving names without a disc. File paths pick up a
// change at once, as they are built on each call.
void savestate_set_disc_scope(int disc)
{
    if (disc > 0)
        std::snprintf(g_savestate.disc_token, sizeof g_savestate.disc_token, "_disc%d", disc);
    else
        g_savestate.disc_token[0] = 0;
}

// With a BIOS token the states live in a folder of that name under root; without one they live in
// root itself and no migration takes place. With no root, both folders are empty and slot names
// become relative paths.
void savestate_configure(const char* root, u32 bios_checksum, u32 entry_pc, const char* bios_token,
                         u32 openbios_wordsum)
{
    SavestateConfig& c = g_savestate;
    c.configured = 1;
    c.bios_checksum = bios_checksum;
    c.entry_pc = entry_pc;
    if (!root || !*root) {
        c.root[0] = c.dir[0] = 0;
        return;
    }
    if (bios_token && *bios_token) {
        copy_text(c.root, sizeof c.root, root);
        // Strips trailing separators of either kind but keeps at least one character: "saves//"
        // becomes "saves", while "/" stays as it is.
        for (size_t n = std::strlen(c.root); n > 1 && (c.root[n - 1] == '/' || c.root[n - 1] == '\\'); n--)
            c.root[n - 1] = 0;
        copy_text(c.bios_token, sizeof c.bios_token, bios_token);
        c.openbios_wordsum = openbios_wordsum;
        // Needs root and the open BIOS word sum already stored, because it reads both from the
        // configuration.
        migrate_legacy();
        const int n = std::snprintf(c.dir, sizeof c.dir, "%s/%s", c.root, c.bios_token);
        // A combined path that does not fit falls back to the root rather than using a cut folder
        // name.
        if (n < 0 || (size_t)n >= sizeof c.dir)
            copy_text(c.dir, sizeof c.dir, c.root);
        make_dirs(c.dir);
        // The scan reads the folder chosen just above, so it must come after dir is final.
        if (c.disc_token[0])
            note_unscoped_states();
        return;
    }
    copy_text(c.root, sizeof c.root, root);
    copy_text(c.dir, sizeof c.dir, root);
    make_dirs(c.dir);
}

const char* savestate_dir(void) { return g_savestate.dir; }
const char* savestate_root_dir(void) { return g_savestate.root; }
const char* savestate_bios_token(void) { return g_savestate.bios_token; }
u32 savestate_openbios_wordsum(void) { return g_savestate.openbios_wordsum; }

void savestate_get_integrity(u32* out_checksum, u32* out_entry)
{
    if (out_checksum)
        *out_checksum = g_savestate.bios_checksum;
    if (out_entry)
        *out_entry = g_savestate.entry_pc;
}

int savestate_slot_path(int slot, char* buf, size_t size) { return file_path(slot, "pst", buf, size); }
int savestate_thumb_path(int slot, char* buf, size_t size) { return file_path(slot, "thumb", buf, size); }

int savestate_slot_exists(int slot)
{
    char path[600];
    // An empty file does not count as a saved state.
    return savestate_slot_path(slot, path, sizeof path) && file_size(path) > 0;
}

// The output is zeroed before anything can fail, so the caller sees 0 for a missing or empty slot.
int savestate_slot_mtime(int slot, s64* out_time)
{
    if (!out_time)
        return 0;
    *out_time = 0;
    char path[600];
    s64 t = 0;
    if (!savestate_slot_path(slot, path, sizeof path) || file_size(path, &t) < 1)
        return 0;
    *out_time = t;
    return 1;
}

// On success the caller owns the malloc'ed buffer and must free it; on failure the outputs are
// null and 0.
int savestate_read_slot(int slot, u8** out_data, size_t* out_size)
{
    if (!out_data || !out_size)
        return 0;
    *out_data = nullptr;
    *out_size = 0;
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path))
        return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    // Covers a failed ftell, which returns -1, and an empty file, and caps the size before it is
    // used for an allocation.
    if (size < 1 || size > (long)SAVESTATE_SLOT_MAX_BYTES) {
        std::fclose(f);
        return 0;
    }
    u8* data = (u8*)std::malloc((size_t)size);
    // The position is still at the end after measuring, so it must go back to the start. Anything
    // short of the full size is a failure.
    const bool ok = data && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(data, 1, (size_t)size, f) == (size_t)size;
    std::fclose(f);
    if (!ok) {
        std::free(data);
        return 0;
    }
    *out_data = data;
    *out_size = (size_t)size;
    return 1;
}

// Writes to a prepared file and commits at the end, so a failure part way is abandoned instead of
// leaving half a state in the slot.
int savestate_write_slot(int slot, const void* data, size_t len)
{
    if (!data || !len)
        return 0;
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, g_savestate.dir, g_savestate.configured);
        return 0;
    }
    // Repeated at each write, in case the folder has been removed since configuration.
    make_dirs(g_savestate.dir);
    AtomicFileWrite w;
    if (!atomic_file_prepare(path, nullptr, 0, &w)) {
        std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    // Written here rather than by prepare, so a short write says how far it got.
    const size_t done = write_fully(w.fd, data, len);
    if (done < len) {
        // Saved first, because abandoning the file makes calls of its own that may change errno.
        const int err = errno;
        atomic_file_abandon(&w);
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, done, len,
                     std::strerror(err));
        return 0;
    }
    if (!atomic_file_commit(&w)) {
        std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

// Returns the container check's verdict without loading anything. The message is optional, and is
// emptied first so that no old text survives.
int savestate_slot_compatible(int slot, char* msg, size_t size)
{
    if (msg && size)
        msg[0] = 0;
    if (!g_savestate.configured) {
        if (msg && size)
            copy_text(msg, size, "not_configured");
        return 0;
    }
    u8* data;
    size_t n;
    if (!savestate_read_slot(slot, &data, &n)) {
        if (msg && size)
            copy_text(msg, size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(data, n, g_savestate.bios_checksum, g_savestate.entry_pc, msg, size);
    std::free(data);
    return ok;
}

// Scales the current display into a fixed-size picture: a 12-byte header of magic, width and
// height, then one 32-bit ARGB value per pixel, row by row.
int savestate_capture_thumb(int slot)
{
    char path[600];
    if (!savestate_thumb_path(slot, path, sizeof path))
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A display that reports no size is sampled as 320 by 240, so the scaling below still has a
    // range to cover.
    const int w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    std::vector<u8> file(SAVESTATE_THUMB_BYTES);
    put32(&file[0], SAVESTATE_THUMB_MAGIC);
    put32(&file[4], SAVESTATE_THUMB_W);
    put32(&file[8], SAVESTATE_THUMB_H);
    u8* px = &file[12];
    // Nearest-sample scaling in integers: x * w / SAVESTATE_THUMB_W starts at 0 and stays below w,
    // and rows work likewise. A disabled display gives opaque black, and alpha is forced to full
    // for every pixel.
    for (int y = 0; y < SAVESTATE_THUMB_H; y++)
        for (int x = 0; x < SAVESTATE_THUMB_W; x++, px += 4)
            put32(px, info.disabled ? 0xFF000000u
                                    : gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) |
                                          0xFF000000u);
    if (atomic_file_write(path, file.data(), file.size()))
        return 1;
    // The slot's state was just replaced: an older picture must not stand for
    // it (the menu shows a slot without one as new).
    std::remove(path);
    return 0;
}

// The caller's size must equal the stored one, as pixels is filled with exactly that many values
// and nothing is rescaled.
int savestate_read_thumb(int slot, u32* pixels, int width, int height)
{
    char path[600];
    if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H ||
        !savestate_thumb_path(slot, path, sizeof path))
        return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    std::vector<u8> file(SAVESTATE_THUMB_BYTES);
    const bool got = std::fread(file.data(), 1, file.size(), f) == file.size();
    std::fclose(f);
    // Wrong magic or dimensions are refused before the caller's pixels are touched.
    if (!got || get32(&file[0]) != SAVESTATE_THUMB_MAGIC || get32(&file[4]) != SAVESTATE_THUMB_W ||
        get32(&file[8]) != SAVESTATE_THUMB_H)
        return 0;
    // Pixel i starts at byte 12 + 4 * i, so pixel 2 is read from byte 20.
    for (int i = 0; i < SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; i++)
        pixels[i] = get32(&file[12 + 4 * i]);
    return 1;
}
