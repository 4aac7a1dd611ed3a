// CHD track layout: the CD track metadata ("CHT2", or the older "CHTR"
// without pregaps) becomes a list of LBA spans. A pregap that the image does
// not store (PGTYPE not starting with V) is a span without data that reads as
// zeros; a stored one ("V...") is the head of the track's own frames. Each
// track's frames start on a multiple of 4 CHD frames, as the encoder pads
// them. Audio is stored big-endian and handed out as the disc has it.
// Only the *_RAW types and audio store whole 2352-byte sectors; the cooked
// types keep just part of each sector at the start of its frame, and a read
// rebuilds the raw sector around that part.
#include "disc/chd_tracks.h"

#include "disc/disc_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace PS1 {

namespace {

constexpr uint32_t kSectorBytes = 2352;
constexpr int kMaxTracks = 99;
// 100 minutes of 75 frames a second: the MSF range, more than any CD holds.
constexpr int kMaxCdFrames = 100 * 60 * 75;

const char* const kModeNames[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                  "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

struct TrackMeta {
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
};

// 1 = entry read, 0 = no more entries, -1 = error.
int read_track_meta(chd_file* chd, uint32_t index, TrackMeta& m)
{
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    if (chd_get_metadata(chd, CHD_CDROM_TRACK2_TAG, index, buf, 255, nullptr, nullptr, nullptr) == CHD_ERR_NONE) {
        // Nine digits at most: a longer number would not fit an int, and is no layout of a CD.
        int n = std::sscanf(buf,
                            "TRACK:%9d TYPE:%63s SUBTYPE:%63s FRAMES:%9d PREGAP:%9d PGTYPE:%63s PGSUB:%63s POSTGAP:%9d",
                            &m.track, m.type, m.subtype, &m.frames, &m.pregap, m.pgtype, m.pgsub, &m.postgap);
        return n == 8 ? 1 : -1;
    }
    std::memset(buf, 0, sizeof buf);
    chd_error err = chd_get_metadata(chd, CHD_CDROM_TRACK_TAG, index, buf, 255, nullptr, nullptr, nullptr);
    if (err == CHD_ERR_METADATA_NOT_FOUND)
        return 0;
    if (err != CHD_ERR_NONE)
        return -1;
    int end = 0;
    int n = std::sscanf(buf, "TRACK:%9d TYPE:%63s SUBTYPE:%63s FRAMES:%9d%n", &m.track, m.type, m.subtype, &m.frames,
                        &end);
    m.pregap = 0;
    return n == 4 && !std::isdigit(static_cast<unsigned char>(buf[end])) ? 1 : -1;
}

const CHDTrackSpan* find_span(const CHDState& st, uint32_t lba)
{
    for (const CHDTrackSpan& s : st.spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.frame_count)
            return &s;
    return nullptr;
}

// What a cooked frame keeps, from its first byte: MODE1 and MODE2_FORM1 the
// 2048 user bytes, MODE2_FORM2 its 2324, MODE2 and MODE2_FORM_MIX the 2336
// from the subheader on. The drive reads whole sectors, so the sync and
// header are made for them; a Form 1 or Form 2 frame lost its subheader and
// gets the plain one of its form. EDC and ECC that the frame did not keep
// stay zero: neither the reader nor the drive checks them.
void cooked_to_raw(CHDTrackMode mode, uint32_t lba, const uint8_t* frame, uint8_t* out)
{
    uint32_t at = 16, kept = 2336;
    uint8_t submode = 0;
    if (mode == CHDTrackMode::MODE1) {
        kept = 2048;
    } else if (mode == CHDTrackMode::MODE2_FORM1) {
        at = 24, kept = 2048, submode = 0x08;
    } else if (mode == CHDTrackMode::MODE2_FORM2) {
        at = 24, kept = 2324, submode = 0x20;
    }
    std::memset(out, 0, kSectorBytes);
    raw_sector_header(out, lba, mode == CHDTrackMode::MODE1 ? 1 : 2);
    out[18] = out[22] = submode;
    std::memcpy(out + at, frame, kept);
}

}  // namespace

bool chd_track_mode_from_name(const char* word, CHDTrackMode* mode)
{
    for (size_t i = 0; i < sizeof kModeNames / sizeof kModeNames[0]; i++) {
        if (std::strcmp(word, kModeNames[i]) == 0) {
            *mode = CHDTrackMode(i);
            return true;
        }
    }
    return false;
}

bool chd_tracks_build(chd_file* chd, std::vector<CHDTrackSpan>& spans, std::vector<CHDTrack>& tracks,
                      uint32_t* total_frames)
{
    spans.clear();
    tracks.clear();
    uint64_t next_lba = 0, next_frame = 0;
    for (int i = 0; i < kMaxTracks; i++) {
        TrackMeta m;
        int got = read_track_meta(chd, uint32_t(i), m);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        CHDTrackMode mode;
        if (m.track != i + 1 || m.frames < 1 || !chd_track_mode_from_name(m.type, &mode))
            return false;
        // An unstored pregap costs nothing in the file: one longer than a CD
        // is a crafted layout, not a disc.
        if (m.pregap > kMaxCdFrames)
            return false;
        uint64_t data_lba = next_lba, index01 = next_lba;
        if (m.pregap > 0 && m.pgtype[0] != 'V' && m.pgtype[0] != 'v') {
            spans.push_back({uint32_t(next_lba), uint32_t(m.pregap), 0, mode, false});
            data_lba = index01 = next_lba + uint64_t(m.pregap);
        } else if (m.pregap > 0) {
            index01 = next_lba + uint64_t(m.pregap < m.frames ? m.pregap : m.frames);
        }
        // LBAs are 32-bit: an image whose layout runs past that is malformed.
        if (data_lba + uint64_t(m.frames) > UINT32_MAX)
            return false;
        spans.push_back({uint32_t(data_lba), uint32_t(m.frames), next_frame, mode, true});
        tracks.push_back({m.track, mode == CHDTrackMode::AUDIO, uint32_t(index01), uint32_t(next_lba)});
        next_lba = data_lba + uint64_t(m.frames);
        next_frame = (next_frame + uint64_t(m.frames) + 3) & ~uint64_t(3);
    }
    if (tracks.empty())
        return false;
    *total_frames = uint32_t(next_lba);
    return true;
}

std::unique_ptr<CHDState> chd_tracks_mount(const std::string& path, std::vector<CHDTrack>& tracks)
{
    auto st = std::make_unique<CHDState>();
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &st->handle) != CHD_ERR_NONE)
        return nullptr;
    const chd_header* h = chd_get_header(st->handle);
    if (!h || h->hunkbytes == 0 || h->hunkbytes % kCHDFrameBytes != 0)
        return nullptr;
    st->hunk_bytes = h->hunkbytes;
    st->frames_per_hunk = h->hunkbytes / kCHDFrameBytes;
    st->hunk_cache.assign(h->hunkbytes, 0);
    st->cached_hunk = -1;
    std::vector<CHDTrack> built;
    if (!chd_tracks_build(st->handle, st->spans, built, &st->total_frames))
        return nullptr;
    tracks = std::move(built);
    return st;
}

bool chd_tracks_read_raw(CHDState& st, uint32_t lba, uint8_t* out, CHDTrackMode* mode)
{
    if (!out)
        return false;
    const CHDTrackSpan* s = find_span(st, lba);
    if (!s)
        return false;
    if (mode)
        *mode = s->mode;
    if (!s->has_data) {
        std::memset(out, 0, kSectorBytes);
        return true;
    }
    uint64_t frame = s->chd_frame_offset + (lba - s->start_lba);
    uint64_t hunk = frame / st.frames_per_hunk;
    uint32_t in_hunk = uint32_t(frame % st.frames_per_hunk);
    if (hunk > INT32_MAX)
        return false;
    if (int32_t(hunk) != st.cached_hunk) {
        if (chd_read(st.handle, uint32_t(hunk), st.hunk_cache.data()) != CHD_ERR_NONE) {
            st.cached_hunk = -1;
            return false;
        }
        st.cached_hunk = int32_t(hunk);
    }
    const uint8_t* src = st.hunk_cache.data() + size_t(in_hunk) * kCHDFrameBytes;
    if (s->mode == CHDTrackMode::AUDIO) {
        for (uint32_t i = 0; i < kSectorBytes; i += 2) {
            out[i] = src[i + 1];
            out[i + 1] = src[i];
        }
    } else if (s->mode == CHDTrackMode::MODE1_RAW || s->mode == CHDTrackMode::MODE2_RAW) {
        std::memcpy(out, src, kSectorBytes);
    } else {
        cooked_to_raw(s->mode, lba, src, out);
    }
    return true;
}

bool chd_tracks_read_sector(CHDState& st, uint32_t lba, uint8_t* out2048)
{
    if (!out2048)
        return false;
    uint8_t raw[kSectorBytes];
    CHDTrackMode mode;
    if (!chd_tracks_read_raw(st, lba, raw, &mode))
        return false;
    const uint32_t by_track = (mode == CHDTrackMode::MODE1 || mode == CHDTrackMode::MODE1_RAW) ? 16 : 24;
    std::memcpy(out2048, raw + raw_user_data_offset(raw, by_track), 2048);
    return true;
}

}  // namespace PS1
