// Frame history and snapshots. debug_server_record_frame runs once per vblank
// on the emulation thread; the commands run there too, inside a poll, so
// nothing here takes a lock. The heartbeat thread may read the counters
// without one; it copies a record under the record's sequence lock.
//
// Frame F lives in history slot F mod 36000. A slot carries the whole frame
// number (plus one, so that a slot never written matches nothing), and a
// frame counted during an FMV clears its slot: an overwritten frame, an FMV
// frame or one from before a reboot is told apart from the one asked for
// instead of answering with another frame's data.

#include "debug/debug_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/slot_lock.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "runtime/hash.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"

extern "C" {
// The number the next vblank will get, and equally the count of frames numbered so far: while it
// reads 1000, the newest finished frame is 999.
u64 s_frame_count;
// One past the newest frame the history covers. It follows s_frame_count only while the history
// buffer exists, so without a buffer it stays 0 and every range check on it fails.
u64 s_history_count;
s64 s_rec_frame = -1;
// The hashes start from the system's FNV-1a basis; the counts at 0.
u64 g_fp_wr_hash = PSX_FNV64_BASIS, g_fp_pc_hash = PSX_FNV64_BASIS, g_fp_write_count, g_fp_mmio_hash = PSX_FNV64_BASIS,
    g_fp_mmio_count, g_fp_sp_hash = PSX_FNV64_BASIS, g_fp_sp_count;
}

// Allocated by debug_frames_init and kept from then on. Null means no init has succeeded, and
// debug_server_record_frame then does nothing but count.
static DebugFrameRecord* s_frame_history;
static u32 s_snapshot_addrs[4];
// Kept equal to "address is not 0" by cmd_set_snapshot; record_history tests both.
static u32 s_snapshot_active[4];

// Sizes in 16-bit units: a picture share is 163840 halfwords and a full VRAM copy 524288, so one
// ring entry needs 688128 halfwords, or 1376256 bytes.
enum { PICTURE_HALFWORDS = 640 * 256, VRAM_HALFWORDS = 1024 * 512 };
static DebugDisplayEntry s_disp_ring[DEBUG_DISPLAY_RING];
static u16* s_disp_ring_px;
static int s_disp_ring_enabled = -1;

// One reading of the g_fp_* globals. They are copied and not reset here, so the entries hold
// running values: wc 500 followed by wc 530 means 30 writes counted between the two readings.
typedef struct FingerprintEntry {
    u32 frame;
    u64 wr, pc, wc, mmio, mc, sp, sc, cyc;
} FingerprintEntry;
static FingerprintEntry s_fp_ring[DEBUG_FP_RING];
// The next slot to write. Once the ring has wrapped, this slot is also the oldest entry, which is
// where cmd_frame_fingerprint starts reading.
static u32 s_fp_head;
static u64 s_fp_total;

// Filled from index 0 and not a ring: when it is full the earliest records stay, and later ones
// only raise s_rec_overflow.
static DebugRecFrameRecord s_rec_buf[DEBUG_REC_CAPACITY];
static u32 s_rec_count;
static u32 s_rec_overflow;

void debug_frames_read_env(void)
{
    const char* v = std::getenv("PSX_RECORD_FRAME");
    if (!v || !*v)
        return;
    // Base 0 lets the text choose its radix: "100" is frame 100, "0x64" is the same frame, and a
    // leading zero means octal, so "010" arms frame 8. Text without a number reads as 0.
    s_rec_frame = (s64)std::strtoll(v, nullptr, 0);
    s_rec_count = 0;
    s_rec_overflow = 0;
}

// Returns 0 when the history cannot be allocated. A repeated call keeps the buffer but drops the
// snapshot slots and hides the old records until the next counted frame raises s_history_count
// again. The zeroed allocation matters, because a stamp of 0 marks a slot as unwritten.
int debug_frames_init(void)
{
    if (!s_frame_history)
        s_frame_history = (DebugFrameRecord*)std::calloc(DEBUG_HISTORY_FRAMES, sizeof(DebugFrameRecord));
    s_history_count = 0;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
    return s_frame_history != nullptr;
}

// ---- the per-frame call ----

static void count_frame(void)
{
    s_frame_count++;
    if (s_frame_history)
        s_history_count = s_frame_count;
}

// Keeps the low 16 bits; going through u32 makes a negative value wrap in a defined way, so -8
// becomes 0xFFF8.
static u16 cut16(s32 v) { return (u16)(u32)v; }

// Fills the frame's slot between slot_write_begin and slot_write_end, so that a reader on another
// thread can notice a copy that overlapped the write. There must be no return between the two
// calls, or the slot would stay marked as being written.
static void record_history(const CPUState* cpu, u64 frame)
{
    DebugFrameRecord* r = &s_frame_history[frame % DEBUG_HISTORY_FRAMES];
    const u32 odd = slot_write_begin(&r->lock);
    // The old stamp goes first: until the new one is stored at the end, the slot matches no frame
    // number.
    r->stamp = 0;
    // Only the low 32 bits are kept, for replies. Matching a slot to a frame uses the 64-bit stamp
    // instead.
    r->frame = (u32)frame;
    r->verify_pass = -1;
    r->diff_count = 0;
    std::memcpy(r->gpr, cpu->gpr, sizeof r->gpr);
    r->hi = cpu->hi;
    r->lo = cpu->lo;
    r->cop0_sr = cpu->cop0[12];
    r->cop0_cause = cpu->cop0[13];
    r->cop0_epc = cpu->cop0[14];
    r->i_stat = i_stat;
    r->i_mask = i_mask;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    r->display_x = cut16(info.display_x);
    r->display_y = cut16(info.display_y);
    r->display_w = cut16(info.width);
    r->display_h = cut16(info.height);
    r->display_disabled = (u8)info.disabled;
    r->pad_buttons = (u16)sio_get_pad_buttons();
    r->sio_stat = (u16)sio_peek_stat();
    r->sio_ctrl = (u16)sio_peek_ctrl();
    r->dispatch_count = 0;
    r->total_dispatches = g_disp_tail_seq;
    std::snprintf(r->last_func, sizeof r->last_func, "%s", "(no tracking)");
    // The snapshot bytes are fetched with the guest's own read function, so the lockstep code is
    // told to stand aside meanwhile. Begin and end must stay paired, so add no early exit to the
    // loop.
    ls_suppress_begin();
    for (int slot = 0; slot < 4; slot++) {
        const u32 addr = s_snapshot_addrs[slot];
        // The address is stored with the bytes, so each record answers for the slot as it was set
        // then. If a slot moves from 0x80010000 to 0x80020000 at frame 500, frame 499 still serves
        // the first address.
        r->snap_addr[slot] = addr;
        // Address 0 stands for an unused slot. To capture the start of RAM, set the slot to a
        // mirror such as 0x80000000.
        if (s_snapshot_active[slot] && addr != 0)
            for (u32 i = 0; i < 128; i++)
                r->snap_bytes[slot][i] = (u8)psx_read_byte(addr + i); // I/O reads have their side effects
        else
            std::memset(r->snap_bytes[slot], 0, 128);
    }
    ls_suppress_end();
    // Stored after every field and before the lock is released, so a matching stamp implies a
    // complete record. Frame 0 gets stamp 1, which keeps it apart from an empty slot.
    r->stamp = frame + 1;
    slot_write_end(&r->lock, odd);
}

static int display_ring_enabled(void)
{
    return env_switch(&s_disp_ring_enabled, "PSX_DISPLAY_RING", ENV_OFF_WHEN_0);
}

// The 64 picture pairs in one allocation, made on the first frame that needs
// it; a failed allocation is tried again next frame.
static int display_ring_allocate(void)
{
    if (s_disp_ring_px)
        return 1;
    const std::size_t share = (std::size_t)PICTURE_HALFWORDS + VRAM_HALFWORDS;
    // 64 entries of 1376256 bytes come to 84 MiB, which is why nothing is allocated until a frame
    // is to be kept with the ring switched on.
    s_disp_ring_px = (u16*)std::malloc(DEBUG_DISPLAY_RING * share * sizeof(u16));
    if (!s_disp_ring_px)
        return 0;
    // Each entry gets a fixed share of the block: its picture first, its VRAM copy directly
    // behind. The pointers do not change afterwards; only the contents are rewritten.
    for (u32 k = 0; k < DEBUG_DISPLAY_RING; k++) {
        s_disp_ring[k].pixels = s_disp_ring_px + k * share;
        s_disp_ring[k].vram = s_disp_ring[k].pixels + PICTURE_HALFWORDS;
        s_disp_ring[k].valid = 0;
    }
    return 1;
}

// Keeps the displayed picture and a VRAM copy for one frame. Needs the frame number before
// count_frame raises it, so that the entry matches the history record of the same vblank.
static void record_display(u64 frame)
{
    if (!display_ring_enabled() || !display_ring_allocate())
        return;
    DebugDisplayEntry* e = &s_disp_ring[frame % DEBUG_DISPLAY_RING];
    e->frame = (u32)frame;
    // Cleared before the display checks, so a frame with the display off leaves an invalid entry
    // and not the picture from 64 frames earlier.
    e->valid = 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0)
        return;
    // Larger pictures are cropped to their top left corner to fit the share: a 640x480 display is
    // stored as 640x256. Raising these limits requires raising PICTURE_HALFWORDS too, or the copy
    // would run into the entry's VRAM half.
    const int w = info.width < 640 ? info.width : 640, h = info.height < 256 ? info.height : 256;
    e->w = (u16)w;
    e->h = (u16)h;
    e->depth24 = info.depth24 != 0;
    gpu_vram_peek_rect(info.display_x, info.display_y, w, h, e->pixels); // 0 where it leaves VRAM
    // This moves 1 MiB on each frame that gets this far, the main cost of leaving the ring on.
    gr_vram_transfer_out(0, 0, 1024, 512, e->vram); // the renderer's VRAM, as the picture
    e->valid = 1;
}

// The caller passes the count after it was raised, so an entry is numbered one higher than the
// history record of the same vblank: history frame 0 goes with fingerprint frame 1.
static void record_fingerprint(u64 frame)
{
    FingerprintEntry* f = &s_fp_ring[s_fp_head];
    f->frame = (u32)frame;
    f->wr = g_fp_wr_hash;
    f->pc = g_fp_pc_hash;
    f->wc = g_fp_write_count;
    f->mmio = g_fp_mmio_hash;
    f->mc = g_fp_mmio_count;
    f->sp = g_fp_sp_hash;
    f->sc = g_fp_sp_count;
    f->cyc = psx_get_cycle_count();
    // The total keeps growing past the ring size; the reader uses it to tell a partly filled ring
    // from a wrapped one.
    s_fp_total++;
    s_fp_head = (s_fp_head + 1) % DEBUG_FP_RING;
}

// A frame that is counted but not recorded must not leave an older frame's
// record (from before a reboot) where a reader would take it for this one.
static void forget_frame(u64 frame)
{
    DebugFrameRecord* r = &s_frame_history[frame % DEBUG_HISTORY_FRAMES];
    const u32 odd = slot_write_begin(&r->lock);
    r->stamp = 0;
    slot_write_end(&r->lock, odd);
    // The display ring has its own modulus, so the same frame must be cleared there separately.
    if (s_disp_ring_px)
        s_disp_ring[frame % DEBUG_DISPLAY_RING].valid = 0;
}

// Numbers the vblank and stores what is kept about it. The history and display entries use the
// number before the increment, the fingerprint the number after it, so moving count_frame would
// shift one of them. An FMV frame gets a number but no history, picture or fingerprint.
void debug_server_record_frame(void)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu)
        return; // no guest runs: there is no frame to number
    if (!s_frame_history) {
        count_frame(); // a server that never listened: frames only count
        return;
    }
    // The counter went back (a reboot, a rollback): the frames after it are gone.
    if (s_frame_count < s_history_count)
        s_history_count = s_frame_count;
    const u64 frame = s_frame_count;
    if (debug_server_fmv_quiet()) {
        forget_frame(frame);
        count_frame();
        return;
    }
    record_history(cpu, frame);
    record_display(frame);
    count_frame();
    record_fingerprint(s_frame_count);
}

// ---- readers ----

// The counter may have gone back (a reboot) before the next frame lowers the history's.
static u64 history_top(void) { return s_history_count < s_frame_count ? s_history_count : s_frame_count; }

static u64 history_oldest(void)
{
    // With 36100 frames counted, the slots of 0 to 99 have been reused, so the oldest is 100 and
    // the newest 36099.
    return history_top() < DEBUG_HISTORY_FRAMES ? 0 : history_top() - DEBUG_HISTORY_FRAMES;
}

static int frame_in_buffer(u64 frame) { return frame >= history_oldest() && frame < history_top(); }

// Null when the frame lies outside the held range or its slot carries another stamp, as for an FMV
// frame. The pointer leads into the ring itself: it takes no lock and its contents change when the
// slot is reused, so use it on the emulation thread and do not keep it.
const DebugFrameRecord* debug_frame_get(u64 frame)
{
    if (!s_frame_history || !frame_in_buffer(frame))
        return nullptr;
    const DebugFrameRecord* r = &s_frame_history[frame % DEBUG_HISTORY_FRAMES];
    return r->stamp == frame + 1 ? r : nullptr;
}

const DebugDisplayEntry* debug_display_ring_get(u64 frame)
{
    // The order of the tests matters: frame must be below the count before the unsigned
    // subtraction. With a count of 1000, frames 936 to 999 pass, 64 in all.
    if (!s_disp_ring_px || frame >= s_frame_count || s_frame_count - frame > DEBUG_DISPLAY_RING)
        return nullptr;
    const DebugDisplayEntry* e = &s_disp_ring[frame % DEBUG_DISPLAY_RING];
    return e->valid && e->frame == (u32)frame ? e : nullptr;
}

int debug_display_ring_allocated(void) { return s_disp_ring_px != nullptr; }

// Gives the entry by ring position, whatever it holds; the caller has to look at its valid flag
// and frame number.
const DebugDisplayEntry* debug_display_ring_slot(int k)
{
    return s_disp_ring_px && k >= 0 && k < (int)DEBUG_DISPLAY_RING ? &s_disp_ring[k] : nullptr;
}

// A negative value restores the undecided state from start-up; any other becomes 0 or 1. Switching
// off neither frees the block nor invalidates entries, so recent pictures can still be read until
// they fall out of the 64-frame window.
void debug_display_ring_set_enabled(int on) { s_disp_ring_enabled = on < 0 ? -1 : on != 0; }

// Does nothing unless the armed frame is being recorded. The kind is an index into the names in
// rec_kind_name, from 0 for "ramw" to 4 for "ramr".
void debug_rec_frame_append(int kind, u32 addr, u32 val, u32 pc, u32 ra)
{
    if (!debug_rec_frame_active())
        return;
    if (s_rec_count >= DEBUG_REC_CAPACITY) {
        s_rec_overflow++;
        return;
    }
    s_rec_buf[s_rec_count++] = DebugRecFrameRecord{(u8)kind, addr, val, pc, ra, psx_get_cycle_count()};
}

// ---- commands ----

static void cmd_frame(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

static void cmd_history(int id, const char*)
{
    // This is the top of the history, not the number of records held: after 36100 frames the reply
    // says count 36100 with oldest 100. An empty history also answers oldest 0 and newest 0, so
    // only count tells it from one holding frame 0.
    const u64 count = history_top();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)count, (unsigned long long)history_oldest(),
                          (unsigned long long)(count ? count - 1 : 0));
}

// The frame key of a request: "missing frame", "frame not in buffer" or
// "frame record mismatch" when it does not name a held record.
static const DebugFrameRecord* requested_frame(int id, int frame)
{
    if (frame < 0) {
        debug_reply_error(id, "missing frame");
        return nullptr;
    }
    // The range is tested here, although debug_frame_get tests it again, to give the client
    // separate answers: a frame never reached or already overwritten, against one in range whose
    // slot was cleared, such as an FMV frame.
    if (!s_frame_history || !frame_in_buffer((u64)frame)) {
        debug_reply_error(id, "frame not in buffer");
        return nullptr;
    }
    const DebugFrameRecord* r = debug_frame_get((u64)frame);
    if (!r)
        debug_reply_error(id, "frame record mismatch");
    return r;
}

static void cmd_get_frame(int id, const char* line)
{
    const DebugFrameRecord* r = requested_frame(id, json_get_int(line, "frame", -1));
    if (!r)
        return;
    const int size = 8192;
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    int at = json_appendf(
        buf, size, 0,
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":[",
        id, r->frame, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
        r->display_x, r->display_y, r->display_w, r->display_h, r->display_disabled, r->pad_buttons, r->sio_stat,
        r->sio_ctrl, r->dispatch_count, (unsigned long long)r->total_dispatches, r->last_func);
    for (int i = 0; i < 32; i++)
        at = json_appendf(buf, size, at, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

// One entry of a frame list: the record of frame f, or null when it is not available.
typedef int (*FrameEntryWriter)(char* buf, int size, int at, const char* sep, int f, const DebugFrameRecord* r);

// frame_range and frame_timeseries: the frames start to end (at most 200,
// none when end < start) in a list named key, each entry at most entry_size bytes.
static void frame_list(int id, const char* line, const char* key, int entry_size, FrameEntryWriter entry)
{
    // Both are known to be 0 or more before they are subtracted below, so the difference cannot
    // overflow an int.
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) {
        debug_reply_error(id, "missing start/end");
        return;
    }
    // The range includes both ends: 100 to 299 is 200 frames and passes, 100 to 300 is refused.
    if (end - start > 199) {
        debug_reply_error(id, "max 200 frames per request");
        return;
    }
    // Sized for the full 200 entries whatever was asked, so entry_size must cover the longest text
    // the entry writer can produce.
    const int size = 200 * entry_size + 256;
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    // Counted, not compared with end: end may be the top of int.
    for (int i = 0; i <= end - start; i++)
        at = entry(buf, size, at, i ? "," : "", start + i, debug_frame_get((u64)(start + i)));
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

static int range_entry(char* buf, int size, int at, const char* sep, int f, const DebugFrameRecord* r)
{
    // A frame without a record still takes its place in the list, so entry i is always frame start
    // + i.
    if (!r)
        return json_appendf(buf, size, at, "%s{\"frame\":%d,\"available\":false}", sep, f);
    return json_appendf(buf, size, at,
                        "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep,
                        r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
}

static int timeseries_entry(char* buf, int size, int at, const char* sep, int, const DebugFrameRecord* r)
{
    // A bare null carries no frame number; the client works it out from the position in the list.
    if (!r)
        return json_appendf(buf, size, at, "%snull", sep);
    return json_appendf(buf, size, at,
                        "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                        "\"dc\":%u}",
                        sep, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                        r->dispatch_count);
}

static void cmd_frame_range(int id, const char* line) { frame_list(id, line, "frames", 256, range_entry); }
static void cmd_frame_timeseries(int id, const char* line) { frame_list(id, line, "ts", 320, timeseries_entry); }

static void cmd_first_failure(int id, const char*)
{
    // Oldest first, so the first hit is the earliest one held. Only a verify_pass of 0 counts; the
    // -1 that record_history stores does not, and frames without a record are passed over.
    for (u64 f = history_oldest(); f < history_top(); f++) {
        const DebugFrameRecord* r = debug_frame_get(f);
        if (r && r->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                  r->diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

static void cmd_set_snapshot(int id, const char* line)
{
    const int slot = json_get_int(line, "slot", -1);
    u32 addr = 0;
    if (slot < 0 || slot > 3) {
        debug_reply_error(id, "invalid slot (0-3)");
        return;
    }
    if (!debug_arg_hex(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    // Takes effect with the next recorded frame; records already made keep the address and bytes
    // they were written with. An address of 0 turns the slot off.
    s_snapshot_addrs[slot] = addr;
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

static void cmd_get_snapshots(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
                          "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\","
                          "\"active\":%d},{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
                          id, s_snapshot_addrs[0], (int)s_snapshot_active[0], s_snapshot_addrs[1],
                          (int)s_snapshot_active[1], s_snapshot_addrs[2], (int)s_snapshot_active[2],
                          s_snapshot_addrs[3], (int)s_snapshot_active[3]);
}

// Answers from the bytes stored with the frame, not from present memory. The early checks repeat
// some of requested_frame so that a missing buffer is reported before a missing address.
static void cmd_read_frame_ram(int id, const char* line)
{
    const int frame = json_get_int(line, "frame", -1);
    u32 addr = 0;
    if (frame < 0) {
        debug_reply_error(id, "missing frame");
        return;
    }
    if (!s_frame_history) {
        debug_reply_error(id, "ring buffer not allocated");
        return;
    }
    if (!debug_arg_hex(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    int len = json_get_int(line, "len", 1);
    len = len < 1 ? 1 : len > 128 ? 128 : len;
    const DebugFrameRecord* r = requested_frame(id, frame);
    if (!r)
        return;
    for (int slot = 0; slot < 4; slot++) {
        // The whole span must lie in one slot's 128 bytes. With base 0x80010000, address
        // 0x80010070 and length 16 end exactly at the limit and pass; length 17 fails. 64-bit sums
        // keep a span near the top of the address space from wrapping. Addresses are compared as
        // given, so 0x00010000 does not find a slot set at 0x80010000.
        const u64 base = r->snap_addr[slot];
        if (base == 0 || base > addr || (u64)addr + (u64)len > base + 128)
            continue;
        char hex[2 * 128 + 1];
        debug_hex_bytes(hex, r->snap_bytes[slot] + (addr - base), len);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                              id, frame, addr, len, hex);
        return;
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

// Lists fingerprints from the oldest held entry onwards and stops after count matches, so without
// frame_lo the reply shows the oldest ones, not the latest.
static void cmd_frame_fingerprint(int id, const char* line)
{
    int count = json_get_int(line, "count", 1024);
    count = count < 1 ? 1 : count > (int)DEBUG_FP_RING ? (int)DEBUG_FP_RING : count;
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const int size = count * 224 + 512;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    const u32 available = s_fp_total < DEBUG_FP_RING ? (u32)s_fp_total : DEBUG_FP_RING;
    // Until the ring wraps, the oldest entry is at index 0; afterwards it is the one about to be
    // overwritten.
    const u32 first = s_fp_total < DEBUG_FP_RING ? 0 : s_fp_head;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                          (unsigned long long)s_fp_total, available);
    int emitted = 0;
    for (u32 i = 0; i < available && emitted < count; i++) {
        const FingerprintEntry* f = &s_fp_ring[(first + i) % DEBUG_FP_RING];
        // Both bounds are inclusive, and a negative one is not applied. Entries are not dropped
        // when the frame counter goes back, so a frame number can appear twice, in the order
        // written.
        if ((lo >= 0 && f->frame < (u32)lo) || (hi >= 0 && f->frame > (u32)hi))
            continue;
        at = json_appendf(buf, size, at,
                          "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\","
                          "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                          emitted ? "," : "", f->frame, (unsigned long long)f->wr, (unsigned long long)f->pc,
                          (unsigned long long)f->wc, (unsigned long long)f->mmio, (unsigned long long)f->mc,
                          (unsigned long long)f->sp, (unsigned long long)f->sc, (unsigned long long)f->cyc);
        emitted++;
    }
    json_appendf(buf, size, at, "]}\n");
    debug_reply_send_free(buf);
}

// Arms one frame for recording; a missing or negative frame disarms. Either way the previous
// recording is emptied, so dump it first.
static void cmd_record_frame(int id, const char* line)
{
    const int frame = json_get_int(line, "frame", -1);
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_rec_frame = frame < 0 ? -1 : frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)s_rec_frame, (unsigned long long)s_frame_count);
}

static const char* rec_kind_name(u8 kind)
{
    // The order is fixed by the kind numbers passed to debug_rec_frame_append, and
    // cmd_record_reads_dump relies on 3 being "mmior".
    static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

// count clamped to 1..4000 and a negative offset read as 0.
static void dump_window(const char* line, int* offset, int* count)
{
    *offset = json_get_int(line, "offset", 0);
    *offset = *offset < 0 ? 0 : *offset;
    *count = json_get_int(line, "count", 1500);
    *count = *count < 1 ? 1 : *count > 4000 ? 4000 : *count;
}

static void cmd_record_frame_dump(int id, const char* line)
{
    int offset, count;
    dump_window(line, &offset, &count);
    const int kind = json_get_int(line, "kind", -1);
    const int size = count * 160 + 512;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0,
                          "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,"
                          "\"entries\":[",
                          id, (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
    int emitted = 0;
    // The offset counts all records, before the kind filter. To page through a filtered list,
    // continue from the last "i" received plus one, not from the number of entries received.
    for (u32 i = (u32)offset; i < s_rec_count && emitted < count; i++) {
        const DebugRecFrameRecord* r = &s_rec_buf[i];
        if (kind >= 0 && r->kind != kind)
            continue;
        at = json_appendf(buf, size, at,
                          "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                          emitted ? "," : "", i, rec_kind_name(r->kind), r->addr, r->val, r->pc, r->ra,
                          (unsigned long long)r->cyc);
        emitted++;
    }
    json_appendf(buf, size, at, "]}\n");
    debug_reply_send_free(buf);
}

static void cmd_record_reads_dump(int id, const char* line)
{
    int offset, count;
    dump_window(line, &offset, &count);
    const int size = count * 112 + 512;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[",
                          id, (long long)s_rec_frame, s_rec_count, offset);
    int skipped = 0, emitted = 0;
    for (u32 i = 0; i < s_rec_count && emitted < count; i++) {
        const DebugRecFrameRecord* r = &s_rec_buf[i];
        // Here the offset counts only MMIO reads: the kind test comes first, so other records do
        // not advance skipped. With offset 2 the first two reads are passed over and the third is
        // listed. The "i" in the reply is still the index in the whole recording, as "total" is
        // its full length.
        if (r->kind != 3 || skipped++ < offset)
            continue;
        at = json_appendf(buf, size, at, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                          emitted ? "," : "", i, r->addr, r->val, r->pc);
        emitted++;
    }
    json_appendf(buf, size, at, "]}\n");
    debug_reply_send_free(buf);
}

// The null row must stay last: the table carries no length, so the search knows its end only by
// that row.
extern const DebugCommand debug_frame_commands[] = {
    {"frame", cmd_frame},
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"read_frame_ram", cmd_read_frame_ram},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {nullptr, nullptr},
};
