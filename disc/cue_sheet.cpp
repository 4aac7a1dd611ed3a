// CUE sheet parser. A sheet is read whole (it is small; bigger ones are
// refused) and split into lines at LF with one trailing CR dropped. Keywords
// are matched on an upper-cased copy whose byte positions agree with the line
// as read, so names keep their case. A FILE keyword counts only as the first
// word of a line: a TITLE or REM that mentions a file must not add an entry.
// A sheet may come from anywhere, so its FILE names resolve only inside the
// sheet's own folder.

#include "disc/cue_sheet.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "disc/disc_file.h"

namespace fs = std::filesystem;

namespace QuorvalinV4 {

static bool cue_is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static char cue_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

static bool cue_equal_ci(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (cue_upper(a[i]) != cue_upper(b[i]))
            return false;
    return true;
}

static void cue_skip_blanks(const std::string& s, size_t& p)
{
    while (p < s.size() && cue_is_blank(s[p]))
        p++;
}

// The whitespace-delimited word at or after p (empty when none); p ends past it.
static std::string cue_word(const std::string& s, size_t& p)
{
    cue_skip_blanks(s, p);
    size_t b = p;
    while (p < s.size() && !cue_is_blank(s[p]))
        p++;
    return s.substr(b, p - b);
}

// A decimal integer as scanf's %d takes it (blanks, sign, digits), saturated
// at 32 bits instead of overflowing.
static bool cue_int(const std::string& s, size_t& p, int32_t& out)
{
    cue_skip_blanks(s, p);
    bool neg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        neg = s[p++] == '-';
    if (p >= s.size() || s[p] < '0' || s[p] > '9')
        return false;
    int64_t v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        v = std::min<int64_t>(v * 10 + (s[p] - '0'), int64_t(INT32_MAX) + 1);
        p++;
    }
    v = neg ? -v : v;
    out = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return true;
}

static bool cue_keyword(const std::string& up, size_t& p, const char* word)
{
    cue_skip_blanks(up, p);
    size_t n = std::char_traits<char>::length(word);
    if (up.compare(p, n, word) != 0)
        return false;
    p += n;
    return true;
}

// mm:ss:ff in frames, in wrapping 32-bit arithmetic as the format allows any numbers.
static int32_t cue_frames(int32_t mm, int32_t ss, int32_t ff)
{
    uint32_t v = (uint32_t(mm) * 60u + uint32_t(ss)) * 75u + uint32_t(ff);
    return int32_t(v);
}

struct CuePending {
    int32_t number = -1;
    bool audio = false;
    int32_t index00 = 0;
    bool has_index00 = false;
};

// One FILE line (the keyword ends at p in both copies).
static void cue_file_line(CueSheet& sheet, const fs::path& folder, const std::string& line, size_t p)
{
    std::string name;
    size_t scan;
    size_t q = line.find('"', p);
    if (q != std::string::npos) {
        size_t e = line.find('"', q + 1);
        if (e == std::string::npos || e == q + 1)
            return;
        name = line.substr(q + 1, e - q - 1);
        scan = e + 1;
    } else {
        scan = p;
        name = cue_word(line, scan);
        if (name.empty())
            return;
    }
    if (sheet.files.size() >= kCueMaxEntries)
        return;
    std::string type = cue_word(line, scan);
    CueFile f;
    f.name = name;
    f.resolved_path = resolve_cue_relative_file(folder, name);
    f.binary = type.size() == 6 && cue_equal_ci(type, "BINARY");
    std::error_code ec;
    f.exists = !f.resolved_path.empty() && fs::exists(f.resolved_path, ec) && !fs::is_directory(f.resolved_path, ec);
    sheet.files.push_back(std::move(f));
}

static void cue_line(CueSheet& sheet, CuePending& pending, const fs::path& folder, const std::string& line)
{
    std::string up(line);
    std::transform(up.begin(), up.end(), up.begin(), cue_upper);

    size_t p = 0;
    if (cue_keyword(up, p, "FILE") && (p == up.size() || cue_is_blank(up[p]) || up[p] == '"')) {
        cue_file_line(sheet, folder, line, p);
        pending = CuePending{};
        return;
    }

    p = 0;
    int32_t number;
    if (cue_keyword(up, p, "TRACK") && cue_int(up, p, number)) {
        std::string type = cue_word(up, p).substr(0, 31);
        if (type.empty())
            return;
        pending.number = number;
        pending.audio = type.find("AUDIO") != std::string::npos;
        pending.index00 = 0;
        pending.has_index00 = false;
        return;
    }

    p = 0;
    int32_t index, mm, ss, ff;
    if (!cue_keyword(up, p, "INDEX") || !cue_int(up, p, index) || !cue_int(up, p, mm) || p >= up.size() ||
        up[p++] != ':' || !cue_int(up, p, ss) || p >= up.size() || up[p++] != ':' || !cue_int(up, p, ff))
        return;
    if (pending.number <= 0 || sheet.files.empty())
        return;
    int32_t pos = cue_frames(mm, ss, ff);
    if (index == 0) {
        pending.index00 = pos;
        pending.has_index00 = true;
    } else if (index == 1 && sheet.tracks.size() < kCueMaxEntries) {
        sheet.tracks.push_back(
            {pending.number, pending.audio, sheet.files.size() - 1, pos, pending.index00, pending.has_index00});
        pending.number = -1;
    }
}

CueSheet parse_cue_sheet(const fs::path& sheet_path)
{
    CueSheet sheet;
    // A folder, a FIFO or a device is no sheet; an oversized file is not one either.
    const int fd = PS1::open_disc_file(sheet_path.c_str());
    if (fd < 0)
        return sheet;
    std::string text;
    char buf[4096];
    bool failed = false;
    while (text.size() <= kCueMaxSheetBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        failed = n < 0;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    if (failed || text.size() > kCueMaxSheetBytes)
        return sheet;

    sheet.ok = true;
    CuePending pending;
    const fs::path folder = sheet_path.parent_path();
    // Editors on some systems start a UTF-8 file with a byte-order mark.
    size_t b = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos)
            e = text.size();
        std::string line = text.substr(b, e - b);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        cue_line(sheet, pending, folder, line);
        b = e + 1;
    }
    return sheet;
}

bool CueSheet::usable() const
{
    if (!ok || files.empty())
        return false;
    return std::all_of(files.begin(), files.end(), [](const CueFile& f) { return f.binary && f.exists; });
}

bool CueSheet::has_non_binary_file() const
{
    return std::any_of(files.begin(), files.end(), [](const CueFile& f) { return !f.binary; });
}

uint64_t CueSheet::data_file_index() const
{
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file_index < files.size())
            return t.file_index;
    return 0;
}

// The folder rule holds for what a name leads to, not only for how it is
// spelled: a link in the folder that points outside it leaves it too.
static bool cue_stays_inside(const fs::path& base, const fs::path& p)
{
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(base.empty() ? fs::path(".") : base, ec), ec);
    if (ec)
        return false;
    const fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec)
        return false;
    auto q = real.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++q)
        if (q == real.end() || *r != *q)
            return false;
    return true;
}

// The exact name, else a case-insensitive match of the last component, else the exact name.
static fs::path cue_find_file(const fs::path& base, const fs::path& rel)
{
    const fs::path candidate = base / rel;
    std::error_code ec;
    if (fs::exists(candidate, ec))
        return candidate;

    const fs::path folder = candidate.parent_path();
    const std::string leaf = candidate.filename().string();
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec))
        return candidate;
    // Listing order differs between file systems: the first match by name wins.
    std::vector<std::string> names;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (cue_equal_ci(entry, leaf))
            names.push_back(std::move(entry));
    }
    if (names.empty())
        return candidate;
    std::sort(names.begin(), names.end());
    return folder / names.front();
}

fs::path resolve_cue_relative_file(const fs::path& base, const std::string& name)
{
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const fs::path rel(slashed);
    if (rel.empty() || rel.is_absolute())
        return {};
    for (const fs::path& part : rel)
        if (part == "..")
            return {};
    fs::path found = cue_find_file(base, rel);
    return cue_stays_inside(base, found) ? found : fs::path();
}

bool path_has_extension_ci(const fs::path& path, const char* ext)
{
    return cue_equal_ci(path.extension().string(), ext);
}

} // namespace QuorvalinV4
