// A command's drawing is what changed in VRAM while it ran: the dirty-row mask
// names the rows to look at after every port write (or scene call), so the
// trace costs little more than drawing.

#include "tests/gpu/gl_compare.h"

#include <cstdio>
#include <sstream>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/vram_dirty.h"
#include "tools/gpu_replay/replay.h"

namespace {

// The running state of one traced drawing. before holds the picture as of the last step;
// trace_changes compares against it and then brings it up to date. Steps count from 1, so a
// step_of of 0 means the pixel has not changed since the trace began.
struct Trace {
    std::vector<u16> before;
    std::vector<int> step_of; // the step that last changed a pixel
    std::vector<int> changed; // pixels of the current step
    SwReference out;
    int step = 0;
};

// Points at a local of traced or sw_wide_reference while their drawing runs. trace_step uses it
// without a null check, so it must be set before the first callback.
Trace* s_trace;
int s_trace_wide_base = -1; // tracing a native-wide surface instead of VRAM

// Bit 3 is not tested, so quads count too: 0x24 and 0x2C pass, while the rectangle 0x64 masks to
// 0x60 and fails.
bool textured_triangle(u32 opcode) { return (opcode & 0xE0) == 0x20 && (opcode & 0x04); }

void start_trace(Trace& t, int w, int h, const u16* picture)
{
    t.out.width = w;
    t.out.height = h;
    t.before.assign(picture, picture + w * h);
    t.step_of.assign(w * h, 0);
    t.out.edge.assign(w * h, 0);
    t.out.textured.assign(w * h, 0);
    t.out.opcode.assign(w * h, 0);
}

// The pixels of now that changed (in the rows of row_mask, or all), and the
// edges of what they cover.
void trace_changes(Trace& t, const u16* now, const u64* row_mask, u32 opcode)
{
    const int w = t.out.width, h = t.out.height;
    t.step++;
    t.changed.clear();
    for (int y = 0; y < h; y++) {
        // One bit a row, 64 rows a word: row 130 is bit 2 of word 2.
        if (row_mask && !(row_mask[y / 64] >> (y % 64) & 1))
            continue;
        for (int x = 0; x < w; x++) {
            const int i = y * w + x;
            // A pixel redrawn with the value it already had does not count as changed, so it keeps
            // its earlier opcode.
            if (now[i] != t.before[i]) {
                t.before[i] = now[i];
                t.step_of[i] = t.step;
                t.changed.push_back(i);
            }
        }
    }
    // Edges need a second pass: until step_of is filled in for the whole step, pixels to the right
    // and below would look undrawn and turn the inside of a shape into edges.
    for (const int i : t.changed) {
        t.out.opcode[i] = static_cast<u8>(opcode);
        if (textured_triangle(opcode))
            t.out.textured[i] = 1;
        const int x = i % w, y = i / w;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                const int qx = x + dx, qy = y + dy;
                if (qx < 0 || qx >= w || qy < 0 || qy >= h)
                    continue;
                const int q = qy * w + qx;
                // The neighbour was left alone by this step, so coverage ends between the two.
                // Both sides are marked, and marks from earlier steps stay.
                if (t.step_of[q] != t.step) {
                    t.out.edge[i] = 1;
                    t.out.edge[q] = 1;
                }
            }
    }
}

void trace_step(u32 opcode)
{
    Trace& t = *s_trace;
    if (s_trace_wide_base >= 0) {
        // The surface exists once the scene has targeted it; its first picture starts the trace.
        int w = 0;
        const std::vector<u16> now = wide_dump(s_trace_wide_base, &w);
        if (now.empty())
            return;
        if (t.before.empty())
            start_trace(t, w, static_cast<int>(now.size()) / w, now.data());
        else
            trace_changes(t, now.data(), nullptr, opcode);
        return;
    }
    // Port writes that change no row, such as those that only bring parameters, do not start a
    // step.
    if (!gpu_vram_dirty_any())
        return;
    trace_changes(t, gpu_get_vram(), gpu_vram_dirty_mask(), opcode);
    // Cleared only after the comparison, so that the next mask names the next command's rows
    // alone.
    gpu_vram_dirty_clear();
}

// The opcode is the top byte of the command's first word: 0x2C808080 gives 0x2C.
void after_port_write(void*) { trace_step(gp0_cmd_buf[0] >> 24); }
void nothing_after(u32) {}

std::FILE* open_fixture(const char* fixture)
{
    const std::string path = std::string(QV_GOLDEN_DIR) + "/" + fixture;
    return std::fopen(path.c_str(), "rb");
}

// If the fixture cannot be opened nothing is drawn, and the caller gets the picture as gpu_init
// left it.
void replay(const char* fixture, void (*after)(void*))
{
    if (std::FILE* f = open_fixture(fixture)) {
        gpu_replay_stream(f, fixture, after, nullptr);
        std::fclose(f);
    }
}

// The software renderer at scale 1 from gpu_init, its drawing traced.
template <typename Draw>
SwReference traced(Draw draw)
{
    g_b = &SW_BACKEND;
    gpu_init();
    const u16* vram = gpu_get_vram();
    Trace t;
    start_trace(t, 1024, 512, vram);
    s_trace = &t;
    gpu_vram_dirty_set_tracking(1);
    // Drops marks made before the drawing; start_trace has already copied that picture.
    gpu_vram_dirty_clear();
    draw();
    gpu_vram_dirty_set_tracking(0);
    s_trace = nullptr;
    t.out.vram.assign(vram, vram + 1024 * 512);
    return t.out;
}

// 0xAARRGGBB rows of the display output as 5-bit channels.
std::vector<u16> to_5bit(const std::vector<u32>& argb)
{
    std::vector<u16> out(argb.size());
    for (size_t i = 0; i < argb.size(); i++) {
        const u32 p = argb[i];
        // Red moves from the top to the bottom of the word: 0xFFFF0000 becomes 0x001F and
        // 0xFF00FF00 becomes 0x03E0. Alpha is dropped, which leaves bit 15 clear.
        out[i] = static_cast<u16>((p >> 19 & 31) | (p >> 11 & 31) << 5 | (p >> 3 & 31) << 10);
    }
    return out;
}

template <typename Draw>
std::vector<u16> software_hires(Draw draw, int scale)
{
    g_b = &SW_BACKEND;
    gpu_init();
    sw_renderer_set_scale(scale);
    draw();
    std::vector<u32> argb(static_cast<size_t>(1024 * scale) * 512 * scale);
    sw_render_display_hires(argb.data(), 1024 * scale * 4, 0, 0, 1024, 512);
    // traced never sets the scale itself, so it must be back at 1 for the next reference.
    sw_renderer_set_scale(1);
    return to_5bit(argb);
}

int channel_difference(u16 a, u16 b)
{
    // 32 is more than two 5-bit channels can differ by, so a different bit 15 fails the tolerance
    // of one step.
    if ((a ^ b) & 0x8000)
        return 32;
    int worst = 0;
    for (int s = 0; s < 15; s += 5) {
        const int d = static_cast<int>((a >> s) & 31) - static_cast<int>((b >> s) & 31);
        worst = d < -worst ? -d : d > worst ? d : worst;
    }
    return worst;
}

std::string where(int i, int width, u16 want, u16 got)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d: %04x vs %04x", i % width, i / width, want, got);
    return text;
}

} // namespace

// Dumps the whole surface after each call instead of using the dirty rows. If the scene never
// targets base, the picture stays empty while width and height keep their defaults, which
// compare_within_tolerance reports as a size mismatch.
SwReference sw_wide_reference(GlScene scene, int base)
{
    g_b = &SW_BACKEND;
    gpu_init();
    Trace t;
    s_trace = &t;
    s_trace_wide_base = base;
    scene(trace_step);
    s_trace = nullptr;
    s_trace_wide_base = -1;
    int w = 0;
    t.out.vram = wide_dump(base, &w);
    return t.out;
}

std::vector<u16> wide_dump(int base, int* width)
{
    std::vector<u32> argb(1024 * 2048);
    int w = 0, h = 0;
    const int n = gr_wide_dump_full(argb.data(), static_cast<int>(argb.size()), &w, &h, base);
    *width = w;
    argb.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return to_5bit(argb);
}

SwReference sw_reference(const char* fixture)
{
    return traced([fixture] { replay(fixture, after_port_write); });
}

SwReference sw_reference(GlScene scene)
{
    return traced([scene] { scene(trace_step); });
}

std::vector<u16> sw_hires(const char* fixture, int scale)
{
    return software_hires([fixture] { replay(fixture, nullptr); }, scale);
}

std::vector<u16> sw_hires(GlScene scene, int scale)
{
    return software_hires([scene] { scene(nothing_after); }, scale);
}

std::vector<u16> gl_hires()
{
    // Brings CPU writes still waiting for upload into the target before it is read.
    gl_renderer_flush_cpu_uploads();
    const int w = 1024 * s_scale, h = 512 * s_scale;
    std::vector<u32> rgba(static_cast<size_t>(w) * h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // On a little-endian host BGRA bytes read as 0xAARRGGBB words, the layout to_5bit takes.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rgba.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return to_5bit(rgba);
}

// Each pixel lands in exactly one of exact, edge, one_step, neighbour and wrong, tested in that
// order; textured is counted beside them.
GlComparison compare_within_tolerance(const SwReference& ref, const std::vector<u16>& want,
                                      const std::vector<u16>& got, int scale)
{
    GlComparison c;
    const int w = ref.width * scale, h = ref.height * scale;
    if (want.size() != static_cast<size_t>(w) * h || got.size() != want.size()) {
        c.wrong = 1;
        c.first_wrong = "pictures of different sizes";
        return c;
    }
    for (int i = 0; i < w * h; i++) {
        // The reference's flags are at 1x: at scale 2, pixel 5,3 looks up column 2 of row 1, index
        // 1026 in a 1024-wide picture.
        const int x = i % w, y = i / w, at1x = (y / scale) * ref.width + x / scale;
        c.textured += ref.textured[at1x];
        if (want[i] == got[i]) {
            c.exact++;
        } else if (ref.edge[at1x]) {
            c.edge++;
        } else if (!ref.textured[at1x]) {
            if (channel_difference(want[i], got[i]) <= 1)
                c.one_step++;
            else if (c.wrong++ == 0)
                c.first_wrong = where(i, w, want[i], got[i]);
        } else {
            // A textured pixel may hold the texel of the pixel beside it.
            bool neighbour = false;
            // The search includes the pixel itself, so a textured pixel one step off passes here
            // too. Neighbours are taken at the scaled size, not at 1x.
            for (int dy = -1; dy <= 1 && !neighbour; dy++)
                for (int dx = -1; dx <= 1 && !neighbour; dx++)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                        neighbour = channel_difference(want[(y + dy) * w + x + dx], got[i]) <= 1;
            if (neighbour)
                c.neighbour++;
            else if (c.wrong++ == 0)
                c.first_wrong = where(i, w, want[i], got[i]);
        }
    }
    return c;
}

std::string first_difference(const std::vector<u16>& want, const std::vector<u16>& got)
{
    int n = 0, first = -1;
    for (size_t i = 0; i < want.size() && i < got.size(); i++)
        if (want[i] != got[i] && n++ == 0)
            first = static_cast<int>(i);
    if (!n)
        return "";
    std::ostringstream s;
    // The position assumes a picture 1024 wide: index 2053 prints as 5,2.
    s << n << " differ, first at " << where(first, 1024, want[first], got[first]);
    return s.str();
}
