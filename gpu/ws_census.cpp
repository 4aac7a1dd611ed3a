// Split-screen detection and the primitive census.
//
// A vertical two-player split is recognised from the drawing areas the game
// sets: one frame that draws into the left half and into the right half of
// the displayed picture marks both halves seen; the vblank tick ages them,
// and a split is present while both were seen within the last 8 frames.
//
// The census records every drawn primitive's position, camera and drawing
// area, for tuning a game's widescreen settings; the debug server dumps a
// frame range of it as CSV. Its ring (48 MiB) is allocated at the first record.

#include <cstdlib>
#include <cstring>

#include "common/plain_name.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"
#include "runtime/memory.h"

// ---- split screen ----

void split_trace_note_draw_area(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const s32 cw = info.width, h = info.height, dx = info.display_x;
    const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
    if (info.depth24 || info.disabled || cw <= 255 || h <= 127 || (cw & 1) || dx + cw > 1024 ||
        info.display_y + (h < 512 ? h : 512) > 512 || draw_area_left >= draw_area_right ||
        draw_area_top >= draw_area_bottom)
        return;
    GpuSplitTrace& t = split_trace_this;
    if (t.width != 0 && (t.width != cw || t.height != h))
        t.left_seen = t.right_seen = 0;
    t.width = static_cast<u16>(cw);
    t.height = static_cast<u16>(h);
    const s32 u = cw > 287 ? cw >> 5 : 8, mid = dx + cw / 2;
    if (left <= dx + u && right >= mid - 1 - u && right <= mid - 1 + u)
        t.left_seen = 1;
    if (left >= mid - u && left <= mid + u && right >= dx + cw - 1 - u)
        t.right_seen = 1;
}

int gpu_last_frame_vertical_split_screen(void) { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age)
{
    if (active)
        *active = gpu_last_frame_vertical_split_screen();
    if (left_age)
        *left_age = split_recent_left_age;
    if (right_age)
        *right_age = split_recent_right_age;
}

// ---- census ----

WsCensusRecord* ws_census;
u64 ws_census_seq;

void ws_census_reset(void)
{
    std::free(ws_census);
    ws_census = nullptr;
    ws_census_seq = 0;
}

static s16 scratch_half(u32 offset)
{
    s16 v;
    std::memcpy(&v, memory_get_scratchpad_ptr() + offset, sizeof v);
    return v;
}

void ws_census_note(u32 opcode, s32 xmin, s32 xmax)
{
    if (!ws_census_on)
        return;
    if (!ws_census) {
        ws_census = static_cast<WsCensusRecord*>(std::calloc(k_ws_census_records, sizeof(WsCensusRecord)));
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
    }
    WsCensusRecord& r = ws_census[ws_census_seq++ & (k_ws_census_records - 1)];
    r.frame = ws_frame();
    r.src_addr = gp0_cmd_source_addr;
    r.cam_x = scratch_half(0x176);
    r.cam_y = scratch_half(0x186);
    r.x = static_cast<s16>(gpu_sext11(gp0_cmd_buf[1]));
    r.y = static_cast<s16>(gpu_sext11(gp0_cmd_buf[1] >> 16));
    r.xmin = static_cast<s16>(xmin);
    r.xmax = static_cast<s16>(xmax);
    r.base_x = static_cast<s16>(draw_area_left);
    r.opcode = static_cast<u8>(opcode);
    r.tagged = static_cast<u8>(psx_ws_prim_is_tagged() != 0);
}

void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
u64 gpu_ws_census_seq(void) { return ws_census_seq; }

int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char* path)
{
    if (!ws_census)
        return 0;
    // The name arrives from the debug server: the dump never lands outside the working directory.
    std::FILE* f = plain_file_open_write(path);
    if (!f)
        return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const u64 n = ws_census_seq < k_ws_census_records ? ws_census_seq : k_ws_census_records;
    int rows = 0;
    for (u64 s = ws_census_seq - n; s < ws_census_seq; s++) {
        const WsCensusRecord& r = ws_census[s & (k_ws_census_records - 1)];
        if (r.frame < first_frame || r.frame > last_frame)
            continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y,
                     r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        rows++;
    }
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !ok)
        return -1;
    return rows;
}
