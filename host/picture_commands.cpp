// Every "path" here names a file to write: only a plain name in the working
// directory is taken, and the picture is encoded in memory first so that a
// failed encode or write never leaves a broken file behind.

#include "host/picture_commands.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/plain_name.h"
#include "common/png.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/widescreen.h"
#include "host/launcher.h"
#include "host/present_rings.h"

namespace {

// Answers the debug server's picture commands by fetching pixels from the display, video memory,
// the wide surface or the display ring. Most commands take a file name, fill an RGB buffer, and
// pass it through write_or_fail to picture_write_png, which encodes in memory before it writes the
// file. The raw video memory dump skips the encoder, and present_shot only files a request.
// Helpers that return false or null have already sent the error reply, so their caller must return
// without answering again. s_encode is shared by the PNG paths and can be swapped by tests.
int (*s_encode)(std::FILE*, const std::uint8_t*, std::uint32_t, std::uint32_t) = png_write_rgb;

// The request's "path" (or the default) into name; 0 when it is not a plain name.
bool take_path(const char* line, const char* fallback, char (&name)[512])
{
    std::snprintf(name, sizeof name, "%s", fallback);
    json_get_str(line, "path", name);
    return plain_file_name(name);
}

// Answers the failure of picture_write_png; true when the file was written.
bool write_or_fail(int id, const char* name, const std::vector<u8>& rgb, unsigned w, unsigned h)
{
    // -1 covers a refused name as well as a failed write; -2 covers the encoder and its memory
    // stream.
    const int r = picture_write_png(name, rgb.data(), w, h);
    if (r == -1)
        debug_reply_error(id, "cannot open file");
    else if (r == -2)
        debug_reply_error(id, "png encode failed");
    return r == 0;
}

bool alloc_rgb(int id, std::vector<u8>& rgb, size_t pixels)
{
    // Running out of memory becomes an error reply instead of an exception that leaves the command
    // handler.
    try {
        rgb.resize(pixels * 3);
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return false;
    }
    return true;
}

void argb_to_rgb(const std::vector<u32>& argb, std::vector<u8>& rgb)
{
    // rgb must already hold three bytes per pixel. The top byte is dropped: 0xFF102030 becomes 10
    // 20 30.
    for (size_t i = 0; i < argb.size(); i++) {
        rgb[i * 3] = static_cast<u8>(argb[i] >> 16);
        rgb[i * 3 + 1] = static_cast<u8>(argb[i] >> 8);
        rgb[i * 3 + 2] = static_cast<u8>(argb[i]);
    }
}

// more is pasted in as raw JSON, so it must be empty or begin with a comma and be valid already;
// only the name is escaped.
void send_picture(int id, const char* name, const char* more)
{
    char esc[1024];
    json_escape_string(esc, name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\"%s}", id, esc, more);
}

// A rendered ARGB picture as RGB into the file, then the reply with its size.
void send_argb(int id, const char* name, const std::vector<u32>& argb, int w, int h, const char* extra)
{
    // argb must hold exactly w * h pixels, because the buffer is sized from the vector but encoded
    // with w and h.
    std::vector<u8> rgb;
    if (!alloc_rgb(id, rgb, argb.size()))
        return;
    argb_to_rgb(argb, rgb);
    if (!write_or_fail(id, name, rgb, static_cast<unsigned>(w), static_cast<unsigned>(h)))
        return;
    char more[128];
    std::snprintf(more, sizeof more, ",\"width\":%d,\"height\":%d%s", w, h, extra);
    send_picture(id, name, more);
}

bool display_usable(const GpuDisplayInfo& d) { return !d.disabled && d.width > 0 && d.height > 0; }

void sync_cpu_vram(void)
{
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
}

void shot_display(int id, const char* line, const char* fallback)
{
    char name[512];
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!display_usable(d)) {
        debug_reply_error(id, "display disabled");
        return;
    }
    if (!take_path(line, fallback, name)) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    if (!d.depth24)
        sync_cpu_vram();
    // A larger display is cropped at the right and bottom, not scaled, and the reply gives the
    // cropped size.
    const int w = d.width < 640 ? d.width : 640, h = d.height < 512 ? d.height : 512;
    std::vector<u8> rgb;
    if (!alloc_rgb(id, rgb, static_cast<size_t>(w) * static_cast<size_t>(h)))
        return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Rows are packed without padding: with w = 320, pixel (10, 2) starts at byte (640 +
            // 10) * 3 = 1950.
            u8* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
    if (!write_or_fail(id, name, rgb, static_cast<unsigned>(w), static_cast<unsigned>(h)))
        return;
    char more[64];
    std::snprintf(more, sizeof more, ",\"width\":%d,\"height\":%d", w, h);
    send_picture(id, name, more);
}

void shot_wide(int id, const char* line, const char* fallback)
{
    gl_renderer_sync_cpu();
    const int extra = ws_nw_extra();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // The refusals run from the backend to the wide mode, the display and the name, so the reply
    // names the first condition that fails.
    if (!gr_wide_supported()) {
        debug_reply_error(id, "active backend has no wide compositor");
        return;
    }
    if (extra < 1) {
        debug_reply_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
        return;
    }
    if (!display_usable(d)) {
        debug_reply_error(id, "display disabled");
        return;
    }
    char name[512];
    if (!take_path(line, fallback, name)) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    // As the presenter does: the surface follows the display as it is now.
    ws_nw_sync_target();
    const int s = gr_scale() < 1 ? 1 : gr_scale();
    // Must follow ws_nw_sync_target, so that the width belongs to the current display. A present
    // width of 428 and height of 240 at scale 2 give 856 by 480.
    const int w = ws_nw_present_width() * s, h = d.height * s;
    std::vector<u32> argb;
    try {
        argb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // The pitch is in bytes, hence w * 4, while the height passed is the unscaled d.height.
    if (gr_render_wide_display(argb.data(), w * 4, d.display_x, d.display_y, d.height) < 1) {
        debug_reply_error(id, "no wide surface for displayed buffer");
        return;
    }
    send_argb(id, name, argb, w, h, "");
}

void cmd_screenshot(int id, const char* line)
{
    // Tests the same two conditions that shot_wide refuses on, so a plain screenshot request falls
    // back to the normal display. The default file name changes with the choice.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        shot_wide(id, line, "psx_wide.png");
    else
        shot_display(id, line, "psx_screenshot.png");
}

void cmd_screenshot_file(int id, const char* line) { shot_display(id, line, "psx_screenshot.png"); }
void cmd_wide_shot(int id, const char* line) { shot_wide(id, line, "psx_wide.png"); }

void cmd_wide_full(int id, const char* line)
{
    gl_renderer_sync_cpu();
    char name[512];
    const int base_x = json_get_int(line, "base_x", 0);
    if (!take_path(line, "psx_wide_full.png", name)) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    // In pixels, equal to 2048 * 2048, so the buffer takes 16 MiB. The surface's size is known
    // only after the dump, so the full capacity is reserved first.
    constexpr int k_capacity = 4194304;
    std::vector<u32> argb;
    try {
        argb.resize(k_capacity);
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    int w = 0, h = 0;
    // The product is taken in 64 bits so that it cannot overflow past the check. A size above
    // capacity would make the resize below add pixels that were not dumped.
    if (gr_wide_dump_full(argb.data(), k_capacity, &w, &h, base_x) < 1 || w < 1 || h < 1 ||
        static_cast<long long>(w) * h > k_capacity) {
        debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
        return;
    }
    argb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    send_argb(id, name, argb, w, h, "");
}

void cmd_screenshot_hires(int id, const char* line)
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!display_usable(d)) {
        debug_reply_error(id, "display disabled");
        return;
    }
    if (d.depth24) {
        debug_reply_error(id, "24bpp scanout (unsupported)");
        return;
    }
    char name[512];
    if (!take_path(line, "psx_screenshot_hires.png", name)) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    // s is not const because the fallback below lowers it to 1.
    int s = gr_scale() < 1 ? 1 : gr_scale();
    const int w = d.width < 640 ? d.width : 640, h = d.height < 512 ? d.height : 512;
    std::vector<u32> argb;
    try {
        argb.resize(static_cast<size_t>(s * w) * static_cast<size_t>(s * h));
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // The result is compared with the full pixel count: 320 by 240 at scale 4 must give 1,228,800.
    // Anything less falls back to native size, which needs 76,800.
    if (gr_render_display_hires(argb.data(), s * w * 4, d.display_x, d.display_y, w, h) < s * w * s * h) {
        s = 1;
        // s was at least 1, so this only shrinks the vector and needs no new memory; that is why
        // it stands outside the try.
        argb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (gr_render_display(argb.data(), w * 4, d.display_x, d.display_y, w, h) < w * h) {
            debug_reply_error(id, "no display surface");
            return;
        }
    }
    char scale[32];
    // Built after the fallback, so the client learns the scale really used.
    std::snprintf(scale, sizeof scale, ",\"scale\":%d", s);
    send_argb(id, name, argb, s * w, s * h, scale);
}

void cmd_dump_buffer(int id, const char* line)
{
    char name[512];
    const int y0 = json_get_int(line, "y", 0);
    if (!take_path(line, "psx_buffer.png", name)) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    sync_cpu_vram();
    // The zeroed record describes a 16-bit view starting at column 0; only the row and the size
    // are filled in.
    GpuDisplayInfo d{};
    // Wraps any row into 0 to 511, negative ones too: -16 becomes 496 and 600 becomes 88. The
    // reply repeats y as it was asked for.
    d.display_y = ((y0 % 512) + 512) % 512;
    d.width = 512;
    d.height = 240;
    std::vector<u8> rgb;
    if (!alloc_rgb(id, rgb, 512u * 240u))
        return;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 512; x++) {
            u8* p = &rgb[(static_cast<size_t>(y) * 512 + x) * 3];
            gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
    if (!write_or_fail(id, name, rgb, 512, 240))
        return;
    char more[32];
    std::snprintf(more, sizeof more, ",\"y\":%d", y0);
    send_picture(id, name, more);
}

// "frame" and "path" are required; the entry must still hold that frame.
const DebugDisplayEntry* ring_entry(int id, const char* line, int* frame, char (&name)[512])
{
    *frame = json_get_int(line, "frame", -1);
    // Cleared so that an absent path is seen as missing; unlike the screenshots, the ring commands
    // have no default name.
    name[0] = 0;
    if (*frame < 0) {
        debug_reply_error(id, "missing frame");
        return nullptr;
    }
    if (!json_get_str(line, "path", name) || !name[0]) {
        debug_reply_error(id, "missing path");
        return nullptr;
    }
    if (!debug_display_ring_allocated()) {
        debug_reply_error(id, "display ring not started");
        return nullptr;
    }
    // Negative frames were refused above, so the cast to unsigned cannot turn one into a huge
    // frame number. The entry stays the ring's and is not freed by the callers.
    const DebugDisplayEntry* e = debug_display_ring_get(static_cast<u64>(*frame));
    if (!e)
        debug_reply_error(id, "frame not in display ring");
    return e;
}

void cmd_display_ring_get(int id, const char* line)
{
    int frame;
    char name[512];
    const DebugDisplayEntry* e = ring_entry(id, line, &frame, name);
    if (!e)
        return;
    if (e->depth24) {
        debug_reply_error(id, "frame is 24bpp scanout (unsupported)");
        return;
    }
    std::vector<u8> rgb;
    if (!alloc_rgb(id, rgb, static_cast<size_t>(e->w) * e->h))
        return;
    // Each pixel holds five bits per colour, red lowest; bit 15 is ignored. The shift by 3 makes
    // 31 into 248, so 0x001F becomes 248, 0, 0 and full white stays at 248.
    for (size_t i = 0; i < static_cast<size_t>(e->w) * e->h; i++) {
        const u16 p = e->pixels[i];
        rgb[i * 3] = static_cast<u8>((p & 31) << 3);
        rgb[i * 3 + 1] = static_cast<u8>(((p >> 5) & 31) << 3);
        rgb[i * 3 + 2] = static_cast<u8>(((p >> 10) & 31) << 3);
    }
    if (!write_or_fail(id, name, rgb, e->w, e->h))
        return;
    char esc[1024];
    json_escape_string(esc, name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id,
                          frame, esc, e->w, e->h);
}

void cmd_display_ring_aux(int id, const char* line)
{
    int frame;
    char name[512];
    const DebugDisplayEntry* e = ring_entry(id, line, &frame, name);
    if (!e)
        return;
    // The whole 1024 by 512 video memory at two bytes a word: 1,048,576 bytes, whatever the size
    // of the displayed picture.
    std::vector<u8> raw(1024u * 512u * 2u);
    for (size_t i = 0; i < 1024u * 512u; i++) {
        // Low byte first, so the file has the same order on any host: 0x1234 is stored as 34 12.
        raw[i * 2] = static_cast<u8>(e->vram[i]);
        raw[i * 2 + 1] = static_cast<u8>(e->vram[i] >> 8);
    }
    // This path does not go through picture_write_png, so the name has to be checked here.
    if (!plain_file_name(name) || !atomic_file_write(name, raw.data(), raw.size())) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    char esc[1024];
    json_escape_string(esc, name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame, esc,
                          1024u * 512u);
}

void cmd_display_ring_stats(int id, const char*)
{
    int valid = 0;
    u32 oldest = 0, newest = 0;
    for (int k = 0; k < 64; k++) {
        const DebugDisplayEntry* e = debug_display_ring_slot(k);
        if (!e || !e->valid)
            continue;
        // The first valid entry seeds both ends; without that test oldest would stay at its
        // initial 0. With no valid entry both are reported as 0, and valid = 0 tells that apart
        // from a real frame 0.
        if (valid == 0 || e->frame < oldest)
            oldest = e->frame;
        if (valid == 0 || e->frame > newest)
            newest = e->frame;
        valid++;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":64,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, valid, oldest, newest);
}

void cmd_present_shot(int id, const char* line)
{
    char name[512] = "psx_present_shot.png";
    if (!json_get_str(line, "path", name))
        json_get_str(line, "name", name); // the launcher's older key
    if (g_headless) {
        debug_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
        return;
    }
    // Read before the request is made, so the reply carries the counter as it stood before this
    // shot was staged.
    const u32 seq = present_shot_seq();
    if (!present_shot_request(name)) {
        debug_reply_error(id, "cannot open file");
        return;
    }
    // The reply says staged, not written: a client can follow the seq and wrote counters through
    // present_shot_seq.
    char more[48];
    std::snprintf(more, sizeof more, ",\"staged\":true,\"seq\":%u", seq);
    send_picture(id, name, more);
}

void cmd_present_shot_seq(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%u}", id, present_shot_seq(), present_shot_ok());
}

} // namespace

int picture_write_png(const char* name, const std::uint8_t* rgb, unsigned w, unsigned h)
{
    if (!plain_file_name(name))
        return -1;
    char* png = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself and sets png and size for good only when closed, so
    // both are read after fclose and png is freed on every path from here.
    std::FILE* f = open_memstream(&png, &size);
    if (!f)
        return -2;
    int ok = s_encode(f, rgb, w, h);
    // A failed close can mean a cut-off picture, so it counts as a failed encode even when the
    // encoder reported success.
    if (std::fclose(f) != 0)
        ok = 0;
    if (!ok) {
        std::free(png);
        return -2;
    }
    // The file is touched only now, with the complete PNG in memory.
    const bool wrote = atomic_file_write(name, png, size);
    std::free(png);
    return wrote ? 0 : -1;
}

void picture_set_encoder_for_tests(int (*encode)(std::FILE*, const std::uint8_t*, std::uint32_t, std::uint32_t))
{
    // Null puts the normal PNG encoder back, so a test can undo its replacement.
    s_encode = encode ? encode : png_write_rgb;
}

// The null entry marks the end of the table and must stay last; new commands go above it.
const DebugCommand picture_commands[] = {
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires},
    {"wide_shot", cmd_wide_shot},
    {"wide_full", cmd_wide_full},
    {"dump_buffer", cmd_dump_buffer},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"display_ring_stats", cmd_display_ring_stats},
    {"present_shot", cmd_present_shot},
    {"present_shot_seq", cmd_present_shot_seq},
    {nullptr, nullptr},
};
