/*
 * Turns a user's selection into the image to mount, the file holding the data track and a note for
 * the user. resolve_disc_path fills one DiscPathResolution with the absolute selection, then
 * passes it by extension to resolve_cue or resolve_plain_image, which overwrite only the fields
 * they change; a .chd or an unrecognised extension goes through untouched. The two work in
 * opposite directions: a sheet that is not usable falls back to a plain image, while a plain image
 * gives way to a usable sheet that lists it. Nothing is kept between calls.
 */
#include "disc/disc_path.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace QuorvalinV4 {

namespace {

fs::path absolute_or_self(const fs::path& p)
{
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The file system is asked first, so two spellings of one file, or a link and its target, still
// match. When either path is missing or the query fails, only the normalised text counts:
// a/./b.bin equals a/b.bin, but a link no longer equals its target.
bool same_file_path(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec && same)
            return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// A name for the user; POSIX paths are bytes already, so nothing here can fail.
std::string name_of(const fs::path& p) { return p.filename().string(); }

bool is_image_extension(const fs::path& p)
{
    for (const char* ext : kImageExtensions)
        if (path_has_extension_ci(p, ext))
            return true;
    return false;
}

// The folder's entries sorted by name, so that which sheet or sibling wins
// does not depend on the file system's listing order. Empty on a listing error.
std::vector<fs::path> list_folder(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return out;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    if (ec)
        return {};
    std::sort(out.begin(), out.end());
    return out;
}

// An unusable sheet owns nothing, so a plain image is not traded for one. Any FILE of the sheet
// counts, not just the data file, which lets a selected audio track lead to the whole disc.
bool sheet_owns(const CueSheet& sheet, const fs::path& image)
{
    if (!sheet.usable())
        return false;
    for (const CueFile& f : sheet.files)
        if (!f.resolved_path.empty() && same_file_path(f.resolved_path, image))
            return true;
    return false;
}

// The sheet that shares the image's stem is tried first, but it must still list the image to win.
// The folder loop then skips it because it has already been parsed.
fs::path find_owning_cue(const fs::path& image)
{
    fs::path candidate = image;
    candidate.replace_extension(".cue");
    std::error_code ec;
    if (fs::exists(candidate, ec) && sheet_owns(parse_cue_sheet(candidate), image))
        return candidate;
    for (const fs::path& entry : list_folder(image.parent_path())) {
        if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate))
            continue;
        if (sheet_owns(parse_cue_sheet(entry), image))
            return entry;
    }
    return {};
}

// Lower-case extensions are tried first, in table order. The folder scan then catches other
// spellings, such as GAME.BIN beside GAME.cue on a case-sensitive file system; the stem itself
// must match exactly.
fs::path find_sibling_image(const fs::path& sheet)
{
    for (const char* ext : kImageExtensions) {
        fs::path candidate = sheet;
        candidate.replace_extension(ext);
        std::error_code ec;
        if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec))
            return candidate;
    }
    const fs::path stem = sheet.stem();
    for (const fs::path& entry : list_folder(sheet.parent_path()))
        if (entry.stem() == stem && is_image_extension(entry))
            return entry;
    return {};
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void resolve_cue(DiscPathResolution& r)
{
    const CueSheet sheet = parse_cue_sheet(r.input_path);
    const uint64_t data_index = sheet.data_file_index();
    if (sheet.usable()) {
        r.from_cue = true;
        r.data_path = sheet.files[data_index].resolved_path;
        return;
    }
    fs::path fallback;
    // The index can lie past the end of files, hence the bound check. Preference goes to the
    // sheet's data file, then its first existing BINARY file, then an image beside the sheet.
    if (data_index < sheet.files.size() && sheet.files[data_index].binary && sheet.files[data_index].exists)
        fallback = sheet.files[data_index].resolved_path;
    for (size_t i = 0; fallback.empty() && i < sheet.files.size(); i++)
        if (sheet.files[i].binary && sheet.files[i].exists)
            fallback = sheet.files[i].resolved_path;
    if (fallback.empty())
        fallback = find_sibling_image(r.input_path);

    const std::string sheet_name = quoted(name_of(r.input_path));
    if (!fallback.empty()) {
        r.mount_path = r.data_path = absolute_or_self(fallback);
        r.cue_fallback = true;
        r.note = "The cue sheet " + sheet_name + " does not resolve to a usable BINARY payload; falling back to " +
                 quoted(name_of(r.mount_path)) + ". CD audio tracks described by the cue will not be available.";
        return;
    }
    // With nothing to fall back on, mount_path still names the sheet and only the note tells the
    // user why.
    if (!sheet.ok) {
        r.note = "The cue sheet " + sheet_name + " could not be read.";
    } else if (sheet.has_non_binary_file()) {
        r.note = "The cue sheet " + sheet_name +
                 " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot "
                 "be mounted.";
    } else if (sheet.files.empty()) {
        r.note = "The cue sheet " + sheet_name + " names no FILE.";
    } else {
        std::string list;
        for (const CueFile& f : sheet.files) {
            if (f.exists)
                continue;
            if (!list.empty())
                list += ", ";
            list += quoted(f.name);
        }
        r.note = "The cue sheet " + sheet_name + " references files that are not next to it: " + list;
    }
}

void resolve_plain_image(DiscPathResolution& r)
{
    const fs::path owning = find_owning_cue(r.input_path);
    if (owning.empty())
        return;
    const CueSheet sheet = parse_cue_sheet(owning);
    // The sheet may have changed since the ownership test: keep the image then.
    if (!sheet.usable())
        return;
    r.mount_path = absolute_or_self(owning);
    // This can differ from the selected file: picking the audio file of a two-file sheet puts the
    // file with the data track here.
    r.data_path = sheet.files[sheet.data_file_index()].resolved_path;
    r.from_cue = true;
    r.cue_substituted = true;
    // A one-track sheet is substituted without a note.
    if (sheet.tracks.size() >= 2)
        r.note = "Mounting " + quoted(name_of(r.mount_path)) + " instead of " + quoted(name_of(r.input_path)) +
                 " so the disc's " + std::to_string(sheet.tracks.size()) +
                 " tracks (including CD audio) are available.";
}

} // namespace

DiscPathResolution resolve_disc_path(const fs::path& selection)
{
    DiscPathResolution r;
    r.input_path = selection.empty() ? fs::path() : absolute_or_self(selection);
    r.mount_path = r.data_path = r.input_path;
    if (r.input_path.empty() || path_has_extension_ci(r.input_path, ".chd"))
        return r;
    if (path_has_extension_ci(r.input_path, ".cue"))
        resolve_cue(r);
    else if (is_image_extension(r.input_path))
        resolve_plain_image(r);
    return r;
}

} // namespace QuorvalinV4
