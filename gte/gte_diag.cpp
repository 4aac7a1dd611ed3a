// GTE diagnostics for the debug server: a ring of recent projections, a ring
// of the projections that hit the screen edge (the latch ring), a ring of
// INTPL commands and per-frame counts, with their JSON renderings.
//
// The rings are large (26 MB for the projections), so each is allocated on
// its first record and a failed allocation only skips recording. Records are
// indexed by their running sequence modulo the capacity; a dump clips to the
// last capacity records. Every object is formatted into the caller's buffer
// only when it fits whole, so a dump is always well formed and in bounds.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_frames.h"
#include "gte/gte_hooks.h"

namespace Quorvalin::GTE {

bool g_diag_on = true;
static bool s_recording = true;

struct ProjectionRecord {
    u32 seq, frame, caller_ra, cmd;
    s16 v[3][3];
    s16 rt[9];
    s32 tr[3];
    u16 h, pad0;
    s32 ofx, ofy;
    u32 sxy[3];
    u16 sz[3], pad1;
    u32 flag;
};

struct IntplRecord {
    u32 seq, frame, caller_ra;
    s16 ir_in[4]; // IR0..IR3 before the command
    s32 fc[3];
    s32 mac[3];
    s16 ir_out[3];
    u16 pad;
    u32 flag;
};

struct FrameStats {
    u32 frame, nproj, nsat, nflat, nintpl, nintpl_tiny;
};

template <class Record, size_t Capacity> struct Ring {
    Record* records = nullptr;
    u64 total = 0;
    bool failed = false;
    // The slot of the next record, or null when the ring cannot be had.
    Record* next()
    {
        if (!records && !failed) {
            records = static_cast<Record*>(std::calloc(Capacity, sizeof(Record)));
            failed = records == nullptr;
        }
        if (!records)
            return nullptr;
        Record* r = &records[total % Capacity];
        total++;
        return r;
    }
    u64 held() const { return total < Capacity ? total : Capacity; }
    // The i-th held record, oldest first.
    const Record& at(u64 i) const { return records[(total - held() + i) % Capacity]; }
};

static Ring<ProjectionRecord, 262144> s_projections;
static Ring<ProjectionRecord, 8192> s_latch;
static Ring<IntplRecord, 131072> s_intpl;

static FrameStats s_frames[512];
static int s_frame_head;
static bool s_frames_valid;

void diag_refresh()
{
    g_diag_on = s_recording && !g_sandbox_open;
    refresh_around_command();
}

static FrameStats& frame_entry(u32 frame)
{
    if (!s_frames_valid || s_frames[s_frame_head].frame != frame) {
        s_frame_head = s_frames_valid ? (s_frame_head + 1) % 512 : 0;
        s_frames_valid = true;
        s_frames[s_frame_head] = {frame, 0, 0, 0, 0, 0};
    }
    return s_frames[s_frame_head];
}

static bool outside(s32 v, s32 bound) { return v < -bound || v > bound; }
static s32 sx_of(u32 w) { return static_cast<s16>(w & 0xFFFFu); }
static s32 sy_of(u32 w) { return static_cast<s16>(w >> 16); }

static void record_projection(const GTEState* s, u32 cmd, u32 frame)
{
    FrameStats& f = frame_entry(frame);
    f.nproj++;
    const s32 x0 = sx_of(s->sxy[0]), y0 = sy_of(s->sxy[0]), x1 = sx_of(s->sxy[1]), y1 = sy_of(s->sxy[1]),
              x2 = sx_of(s->sxy[2]), y2 = sy_of(s->sxy[2]);
    const bool saturated = outside(x2, 1022) || outside(y2, 1022);
    if (saturated)
        f.nsat++;
    // In 32 bits as they wrap: the guest may leave any 16-bit positions in the FIFO.
    if (static_cast<u32>(x1 - x0) * static_cast<u32>(y2 - y0) == static_cast<u32>(x2 - x0) * static_cast<u32>(y1 - y0))
        f.nflat++;

    ProjectionRecord* r = s_projections.next();
    if (!r)
        return;
    *r = {};
    r->seq = static_cast<u32>(s_projections.total - 1);
    r->frame = frame;
    r->caller_ra = g_caller_ra;
    r->cmd = cmd;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            r->v[i][k] = s->v[i][k];
    for (int i = 0; i < 9; i++)
        r->rt[i] = s->rt[i];
    for (int i = 0; i < 3; i++) {
        r->tr[i] = s->tr[i];
        r->sxy[i] = s->sxy[i];
        r->sz[i] = s->sz[i + 1];
    }
    r->h = s->h;
    r->ofx = s->ofx;
    r->ofy = s->ofy;
    r->flag = s->flag;
    if (saturated)
        if (ProjectionRecord* l = s_latch.next())
            *l = *r;
}

static bool tiny(s32 v) { return !outside(v, 47); }

static void record_intpl(const CPUState* cpu, const GTEState* s, u32 frame)
{
    FrameStats& f = frame_entry(frame);
    f.nintpl++;
    s16 in[4];
    for (int i = 0; i < 4; i++)
        in[i] = static_cast<s16>(cpu->cop2d[8 + i]);
    bool large_input = false;
    for (int i = 0; i < 3; i++)
        large_input = large_input || !tiny(in[1 + i]) || !tiny(s->fc[i]);
    if (tiny(s->ir[1]) && tiny(s->ir[2]) && tiny(s->ir[3]) && large_input)
        f.nintpl_tiny++;

    IntplRecord* r = s_intpl.next();
    if (!r)
        return;
    *r = {};
    r->seq = static_cast<u32>(s_intpl.total - 1);
    r->frame = frame;
    r->caller_ra = g_caller_ra;
    for (int i = 0; i < 4; i++)
        r->ir_in[i] = in[i];
    for (int i = 0; i < 3; i++) {
        r->fc[i] = s->fc[i];
        r->mac[i] = s->mac[i + 1];
        r->ir_out[i] = s->ir[i + 1];
    }
    r->flag = s->flag;
}

void diag_record(const CPUState* cpu, const GTEState* s, u32 cmd)
{
    const u32 op = cmd & 0x3Fu;
    const u32 frame = static_cast<u32>(s_frame_count);
    if (op == 0x01u || op == 0x30u)
        record_projection(s, cmd, frame);
    else if (op == 0x11u)
        record_intpl(cpu, s, frame);
}

// ---- JSON ----

// Appends one object at buf[*pos] when it fits whole with its NUL; otherwise
// leaves the text as it was and returns false.
__attribute__((format(printf, 4, 5))) static bool append_whole(char* buf, int size, int* pos, const char* format,
                                                                ...)
{
    const int room = size - *pos;
    if (room <= 0)
        return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + *pos, static_cast<size_t>(room), format, args);
    va_end(args);
    if (n < 0 || n >= room) {
        buf[*pos] = '\0';
        return false;
    }
    *pos += n;
    return true;
}

static void empty_text(char* buf, int size)
{
    if (buf && size > 0)
        buf[0] = '\0';
}

static bool write_projection(char* buf, int size, int* pos, const char* sep, const ProjectionRecord& r)
{
    return append_whole(
        buf, size, pos,
        "%s{\"seq\":%u,\"frame\":%u,\"ra\":\"0x%08X\",\"cmd\":\"0x%08X\",\"V0\":[%d,%d,%d],\"V1\":[%d,%d,%d],"
        "\"V2\":[%d,%d,%d],\"RT\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"TR\":[%d,%d,%d],\"H\":%u,\"OFX\":%d,\"OFY\":%d,"
        "\"S0\":[%d,%d],\"S1\":[%d,%d],\"S2\":[%d,%d],\"SZ\":[%u,%u,%u],\"FLAG\":\"0x%08X\"}",
        sep, r.seq, r.frame, r.caller_ra, r.cmd, r.v[0][0], r.v[0][1], r.v[0][2], r.v[1][0], r.v[1][1], r.v[1][2],
        r.v[2][0], r.v[2][1], r.v[2][2], r.rt[0], r.rt[1], r.rt[2], r.rt[3], r.rt[4], r.rt[5], r.rt[6], r.rt[7],
        r.rt[8], r.tr[0], r.tr[1], r.tr[2], r.h, r.ofx, r.ofy, sx_of(r.sxy[0]), sy_of(r.sxy[0]), sx_of(r.sxy[1]),
        sy_of(r.sxy[1]), sx_of(r.sxy[2]), sy_of(r.sxy[2]), r.sz[0], r.sz[1], r.sz[2], r.flag);
}

static bool write_latch(char* buf, int size, int* pos, const char* sep, const ProjectionRecord& r)
{
    return append_whole(
        buf, size, pos,
        "%s{\"frame\":%u,\"ra\":\"0x%08X\",\"cmd\":\"0x%08X\",\"RT\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
        "\"TR\":[%d,%d,%d],\"H\":%u,\"V0\":[%d,%d,%d],\"V1\":[%d,%d,%d],\"V2\":[%d,%d,%d],\"S0\":[%d,%d],"
        "\"S1\":[%d,%d],\"S2\":[%d,%d],\"SZ\":[%u,%u,%u],\"FLAG\":\"0x%08X\"}",
        sep, r.frame, r.caller_ra, r.cmd, r.rt[0], r.rt[1], r.rt[2], r.rt[3], r.rt[4], r.rt[5], r.rt[6], r.rt[7],
        r.rt[8], r.tr[0], r.tr[1], r.tr[2], r.h, r.v[0][0], r.v[0][1], r.v[0][2], r.v[1][0], r.v[1][1], r.v[1][2],
        r.v[2][0], r.v[2][1], r.v[2][2], sx_of(r.sxy[0]), sy_of(r.sxy[0]), sx_of(r.sxy[1]), sy_of(r.sxy[1]),
        sx_of(r.sxy[2]), sy_of(r.sxy[2]), r.sz[0], r.sz[1], r.sz[2], r.flag);
}

static bool write_intpl(char* buf, int size, int* pos, const char* sep, const IntplRecord& r)
{
    return append_whole(buf, size, pos,
                        "%s{\"seq\":%u,\"frame\":%u,\"ra\":\"0x%08X\",\"ir0\":%d,\"in\":[%d,%d,%d],\"fc\":[%d,%d,%d],"
                        "\"mac\":[%d,%d,%d],\"out\":[%d,%d,%d],\"flag\":\"0x%08X\"}",
                        sep, r.seq, r.frame, r.caller_ra, r.ir_in[0], r.ir_in[1], r.ir_in[2], r.ir_in[3], r.fc[0],
                        r.fc[1], r.fc[2], r.mac[0], r.mac[1], r.mac[2], r.ir_out[0], r.ir_out[1], r.ir_out[2], r.flag);
}

// A ring dump: candidates newest or oldest first, filtered by frame, the
// first skip passed over; it stops after count objects or once the text
// reaches size - reserve.
template <class Record, size_t Capacity>
static int dump_ring(const Ring<Record, Capacity>& ring, char* buf, int size, int count, bool newest_first, int frame,
                     int skip, int reserve,
                     bool (*write)(char*, int, int*, const char*, const Record&))
{
    empty_text(buf, size);
    if (!buf || !ring.records || count < 1)
        return 0;
    const u64 held = ring.held();
    int written = 0, pos = 0;
    for (u64 i = 0; i < held && written < count && pos < size - reserve; i++) {
        const Record& r = ring.at(newest_first ? held - 1 - i : i);
        if (frame >= 0 && r.frame != static_cast<u32>(frame))
            continue;
        if (skip > 0) {
            skip--;
            continue;
        }
        if (!write(buf, size, &pos, written ? "," : "", r))
            break;
        written++;
    }
    return written;
}

} // namespace Quorvalin::GTE

using namespace Quorvalin::GTE;

extern "C" {

void gte_diagnostics_set(int on)
{
    s_recording = on != 0;
    diag_refresh();
}

u64 gte_rtp_ring_total(void) { return s_projections.total; }
u64 gte_latch_total(void) { return s_latch.total; }
u64 gte_intpl_ring_total(void) { return s_intpl.total; }

int gte_rtp_ring_dump_json(char* buf, int size, int count, int newest_first, int frame)
{
    if (size <= 63) {
        empty_text(buf, size);
        return 0;
    }
    return dump_ring(s_projections, buf, size, count, newest_first != 0, frame, 0, 699, write_projection);
}

int gte_latch_dump_json(char* buf, int size, int count)
{
    return dump_ring(s_latch, buf, size, count, true, -1, 0, 699, write_latch);
}

int gte_intpl_ring_dump_json(char* buf, int size, int count, int newest_first, int frame, int skip)
{
    return dump_ring(s_intpl, buf, size, count, newest_first != 0, frame, skip, 399, write_intpl);
}

// The 95-byte reserve does not hold every object (ten-digit counts take 123
// bytes): one that does not fit is left out whole.
int gte_fstat_dump_json(char* buf, int size, int count)
{
    empty_text(buf, size);
    if (!buf || !s_frames_valid || count < 1)
        return 0;
    int written = 0, pos = 0;
    for (int back = 0; back < 512 && written < count && pos < size - 95; back++) {
        const FrameStats& f = s_frames[(s_frame_head - back + 512) % 512];
        if (f.nproj == 0 && back != 0)
            continue;
        if (!append_whole(buf, size, &pos, "%s{\"frame\":%u,\"nproj\":%u,\"nsat\":%u,\"nflat\":%u,\"nintpl\":%u,"
                                           "\"nintpl_tiny\":%u}",
                          written ? "," : "", f.frame, f.nproj, f.nsat, f.nflat, f.nintpl, f.nintpl_tiny))
            break;
        written++;
    }
    return written;
}

} // extern "C"
