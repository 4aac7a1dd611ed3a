// Overlay capture configuration and the commit of a written capture file.
//
// A commit keeps every distinct snapshot: the file is stored by its
// signature in the history folder ("<capture path>.d") before it replaces
// the capture file, and an older snapshot that finishes last never replaces
// a newer one (sequences are taken when snapshots are created, commits may
// finish in any order). Durable history copies each new snapshot into the
// persist folder and appends one line to "overlay_captures.addendum.jsonl".
// One mutex serialises whole commits, so the history state is only touched
// under it. Every file another program reads is replaced by rename.

#include "overlay/overlay_capture.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json.h"

namespace {

constexpr std::size_t kPathMax = 768;
constexpr u64 kFnvBasis = 0x14650FB0739D0383ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;

char s_path[kPathMax] = "overlay_captures.json";
int s_enabled;
std::atomic<int> s_active;
std::mutex s_commit_lock;
u64 s_latest_sequence;

struct History {
    int enabled = 0;
    char game[64] = "UNKNOWN";
    char session[64] = "";
    char persist[4096] = ""; // any folder the system can open: a cut name would put the copies elsewhere
    char log[kPathMax + 32] = ""; // any capture folder and the log's name
    u32 sequence = 0;
    u64 announced = 0;
    int has_announced = 0;
};
History s_history;

template <std::size_t N> void copy_text(char (&out)[N], const char* text)
{
    std::snprintf(out, N, "%s", text ? text : "");
}

void sanitise_game_id(const char* id, char out[64])
{
    if (!id || !*id) {
        std::snprintf(out, 64, "UNKNOWN");
        return;
    }
    std::size_t n = 0;
    for (; id[n] && n < 63; n++) {
        const char c = id[n];
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out[n] = keep ? c : '_';
    }
    out[n] = '\0';
}

// The folder of the capture file, "." when the path names none.
std::string capture_folder(void)
{
    const char* slash = std::strrchr(s_path, '/');
    return !slash ? std::string(".") : slash == s_path ? std::string("/") : std::string(s_path, (std::size_t)(slash - s_path));
}

// The history log sits in the capture file's folder, whole: a cut folder
// name would put it somewhere else.
void derive_log_path(void)
{
    const char* slash = std::strrchr(s_path, '/');
    if (!slash) {
        copy_text(s_history.log, "./overlay_captures.addendum.jsonl");
        return;
    }
    const int folder_len = (int)(slash - s_path);
    std::snprintf(s_history.log, sizeof s_history.log, "%.*s/overlay_captures.addendum.jsonl", folder_len, s_path);
}

bool read_all(const char* path, std::string* out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    char block[65536];
    std::size_t n;
    out->clear();
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        out->append(block, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool files_equal(const char* a, const char* b)
{
    std::string x, y;
    return read_all(a, &x) && read_all(b, &y) && x == y;
}

bool exists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool write_all(int fd, const char* p, std::size_t n) { return write_fully(fd, p, n) == n; }

// Copies from into a temporary file, syncs it and renames it over to.
bool copy_durable(const char* from, const char* temp, const char* to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    AtomicFileWrite w;
    w.temp = temp;
    w.target = to;
    w.fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = w.fd >= 0;
    char block[65536];
    ssize_t n = 0;
    while (ok && (n = ::read(in, block, sizeof block)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && write_all(w.fd, block, (std::size_t)n);
    }
    ::close(in);
    if (!ok) {
        atomic_file_abandon(&w);
        ::unlink(temp);
        return false;
    }
    return atomic_file_commit(&w);
}

// The capture array with white space outside string literals removed.
std::string compact_json(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            out += c;
        }
    }
    return out;
}

// Appends one line to the history log, after a line feed when the log's last line is unfinished.
bool append_log_line(const std::string& line)
{
    const int fd = ::open(s_history.log, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    char last = '\n';
    if (ok && st.st_size > 0)
        ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
    if (ok && last != '\n')
        ok = write_all(fd, "\n", 1);
    ok = ok && write_all(fd, line.data(), line.size()) && ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

std::string addendum_head(const char* schema, const char* reason, u64 signature)
{
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"%s\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\","
                  "\"fnv64\":\"%016llX\",",
                  schema, s_history.game, s_history.session, s_history.sequence, reason,
                  (unsigned long long)signature);
    return head;
}

// A new snapshot for durable history: a persisted copy announced by its
// path, or else the snapshot itself inline. Runs under the commit lock.
void record_durable_history(const char* history_name, const char* reason, u64 signature)
{
    if (!s_history.enabled || (s_history.has_announced && s_history.announced == signature))
        return;
    s_history.sequence++;
    std::string persisted;
    bool copied = false;
    if (s_history.persist[0]) {
        char name[256];
        std::snprintf(name, sizeof name, "/%s_%s_%04u_%016llX.json", s_history.game, s_history.session,
                      s_history.sequence, (unsigned long long)signature);
        persisted = std::string(s_history.persist) + name;
        const std::string temp = persisted + ".tmp-p" + std::to_string((int)::getpid());
        copied = copy_durable(history_name, temp.c_str(), persisted.c_str());
        if (!copied)
            std::fprintf(stderr, "quorvalin: failed to persist overlay capture snapshot %s\n", persisted.c_str());
    }
    std::string line;
    bool line_ok = true;
    if (copied) {
        const std::size_t escaped =
            json_escape_into(JSON_ESCAPE_REPLY, persisted.data(), persisted.size(), SIZE_MAX, nullptr, 0);
        std::string path(escaped + 1, '\0');
        json_escape_into(JSON_ESCAPE_REPLY, persisted.data(), persisted.size(), SIZE_MAX, path.data(), path.size());
        path.resize(escaped);
        line = addendum_head("quorvalin overlay capture addendum v2", reason, signature) + "\"snapshot\":\"" + path +
               "\"}\n";
    } else {
        std::string captures;
        line_ok = read_all(history_name, &captures);
        line = addendum_head("quorvalin overlay capture addendum v1", reason, signature) +
               "\"captures\":" + compact_json(captures) + "}\n";
    }
    if (!line_ok || !append_log_line(line)) {
        std::fprintf(stderr, "quorvalin: failed to append overlay capture history %s\n", s_history.log);
        return;
    }
    // An inline line after a failed copy leaves the snapshot to be persisted next time.
    if (copied || !s_history.persist[0]) {
        s_history.announced = signature;
        s_history.has_announced = 1;
    }
}

} // namespace

// ---- configuration ----

int overlay_capture_set_path(const char* path)
{
    if (!path || !*path)
        path = "overlay_captures.json";
    const std::size_t len = std::strlen(path);
    if (len >= kPathMax) {
        std::fprintf(stderr, "quorvalin: overlay capture path is too long (%zu bytes)\n", len);
        return 0;
    }
    std::lock_guard<std::mutex> hold(s_commit_lock);
    copy_text(s_path, path);
    return 1;
}

const char* overlay_capture_path(void) { return s_path; }

void overlay_capture_set_out_dir(const char* dir)
{
    char path[kPathMax + 32];
    std::snprintf(path, sizeof path, "%s/overlay_captures.json", dir ? dir : ".");
    overlay_capture_set_path(path);
}

void overlay_capture_init(const char* dir) { overlay_capture_set_out_dir(dir); }

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
int overlay_capture_enabled(void) { return s_enabled; }
void overlay_capture_set_active(void) { s_active.store(1); }
int overlay_capture_active(void) { return s_active.load(); }

void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id)
{
    std::lock_guard<std::mutex> hold(s_commit_lock);
    s_history = History{};
    s_history.enabled = enabled != 0;
    sanitise_game_id(game_id, s_history.game);
    if (persist_dir && *persist_dir)
        copy_text(s_history.persist, persist_dir);
    derive_log_path();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (gmtime_r(&now, &utc))
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::snprintf(s_history.session, sizeof s_history.session, "%s-p%d", stamp, (int)::getpid());
    if (s_history.enabled) {
        std::printf("quorvalin: durable overlay capture history enabled (%s%s%s)\n", s_history.log,
                    s_history.persist[0] ? "; immutable dir=" : "", s_history.persist);
        std::fflush(stdout);
    }
}

// ---- commit ----

u64 capture_file_signature(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    u64 h = kFnvBasis;
    unsigned char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        for (std::size_t i = 0; i < n; i++)
            h = (h ^ block[i]) * kFnvPrime;
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok ? h : 0;
}

u64 capture_commit_temp(const char* temp, const char* reason, u64 sequence)
{
    const u64 signature = capture_file_signature(temp);
    if (signature == 0) {
        ::unlink(temp);
        return 0;
    }
    std::lock_guard<std::mutex> hold(s_commit_lock);
    char folder[kPathMax + 8];
    std::snprintf(folder, sizeof folder, "%s.d", s_path);
    ::mkdir(folder, 0755);

    // The first name that is free or already holds this very content.
    char name[kPathMax + 64];
    std::snprintf(name, sizeof name, "%s/%016llX.json", folder, (unsigned long long)signature);
    for (u32 n = 1; exists(name) && !files_equal(name, temp); n++)
        std::snprintf(name, sizeof name, "%s/%016llX-%u.json", folder, (unsigned long long)signature, n);
    bool kept = exists(name);
    if (!kept) {
        char copy_temp[kPathMax + 128];
        std::snprintf(copy_temp, sizeof copy_temp, "%s.%lu.%llu.tmp", name, (unsigned long)::getpid(),
                      (unsigned long long)sequence);
        kept = copy_durable(temp, copy_temp, name);
        if (!kept)
            std::fprintf(stderr, "quorvalin: ERROR: additive capture history write failed: %s\n", name);
    }

    if (sequence < s_latest_sequence) {
        ::unlink(temp); // a newer snapshot is in place already
    } else if (::rename(temp, s_path) == 0) {
        sync_folder(capture_folder().c_str());
        s_latest_sequence = sequence;
    } else {
        ::unlink(temp);
        std::fprintf(stderr, "quorvalin: ERROR: latest capture write failed: %s\n", s_path);
    }

    if (kept)
        record_durable_history(name, reason, signature);
    return kept ? signature : 0;
}
