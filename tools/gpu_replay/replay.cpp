// Lines are read into a fixed buffer, so a huge or binary file costs no
// memory; anything that is not exactly a port name and a hex word is
// reported and skipped, and a file cut off mid-line simply ends.

#include "tools/gpu_replay/replay.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/png.h"
#include "gpu/crt_colour.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

namespace {

// Includes the terminating NUL, so the longest accepted line has 255 characters.
constexpr int k_line_max = 256;

// port 0 or 1 and the word; false for anything else.
bool parse_line(const char* s, int* port, u32* word)
{
    // On failure *word is untouched but *port may already be set, so the caller must use neither
    // unless this returns true.
    while (*s == ' ' || *s == '\t')
        s++;
    // The tests run left to right and stop at the first mismatch, so a short line is not read past
    // its NUL.
    if (s[0] != 'g' || s[1] != 'p' || (s[2] != '0' && s[2] != '1') || (s[3] != ' ' && s[3] != '\t'))
        return false;
    *port = s[2] - '0';
    s += 3;
    while (*s == ' ' || *s == '\t')
        s++;
    if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return false;
    s += 2;
    u32 v = 0;
    int digits = 0;
    // Each digit shifts the value up four bits: 0x1F gives 1, then 1 << 4 | 15 = 31. Longer runs
    // push high bits out, which is harmless because the digit count rejects them below; leading
    // zeros count as digits too.
    for (; std::isxdigit(static_cast<unsigned char>(*s)); s++, digits++) {
        // The cast matters: a negative char passed to the ctype functions is undefined behaviour.
        const int c = std::tolower(static_cast<unsigned char>(*s));
        v = v << 4 | static_cast<u32>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits < 1 || digits > 8)
        return false;
    // Accepting a carriage return lets files with CRLF line ends through.
    while (*s == ' ' || *s == '\t' || *s == '\r')
        s++;
    // Anything left after the word fails the line, including a trailing # comment.
    if (*s != '\0')
        return false;
    *word = v;
    return true;
}

bool skippable(const char* s)
{
    // A # counts only as the first visible character of a line.
    while (*s == ' ' || *s == '\t' || *s == '\r')
        s++;
    return *s == '\0' || *s == '#';
}

} // namespace

// Words take effect as their lines are read, so a return of -1 can follow writes already made.
// Otherwise the result is the number of malformed lines, 0 for none.
int gpu_replay_stream(std::FILE* in, const char* name, void (*after_write)(void* ctx), void* ctx)
{
    char line[k_line_max];
    int lineno = 0, bad = 0;
    for (;;) {
        // One line by hand: fgets cannot tell an embedded NUL from the end.
        int len = 0, c = 0;
        bool too_long = false, nul = false;
        // Keeps reading to the newline even when the buffer is full, so the rest of a long line is
        // not taken for a new one.
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
            if (c == '\0')
                nul = true;
            // Leaves one byte free for the terminator written after the loop.
            if (len < k_line_max - 1)
                line[len++] = static_cast<char>(c);
            else
                too_long = true;
        }
        // Ends the loop without counting a line when the stream stops right after a newline. A
        // last line without a newline goes on to be handled below.
        if (c == EOF && len == 0 && !too_long)
            break;
        line[len] = '\0';
        lineno++;
        int port = 0;
        u32 word = 0;
        // An overlong line or one with a NUL is malformed even if it starts with #, since the
        // buffer may not show all of it.
        if (!too_long && !nul && skippable(line))
            continue;
        if (too_long || nul || !parse_line(line, &port, &word)) {
            std::fprintf(stderr, "quorvalin: gpu_replay: %s:%d: malformed line skipped\n", name, lineno);
            bad++;
        } else {
            if (port == 0)
                gpu_write_gp0(word);
            else
                gpu_write_gp1(word);
            // Called only after a word has reached the GPU, not for skipped or malformed lines.
            if (after_write)
                after_write(ctx);
        }
        if (c == EOF)
            break;
    }
    // A read that failed (a folder given as the stream, an I/O error) is no end of file.
    if (std::ferror(in)) {
        std::fprintf(stderr, "quorvalin: gpu_replay: cannot read %s\n", name);
        return -1;
    }
    return bad;
}

int gpu_replay_write_rgb_png(const char* path, const std::vector<u8>& rgb, int w, int h)
{
    // Checked before the file is opened, as opening with "wb" would empty an existing file.
    if (w < 1 || h < 1 || rgb.size() != static_cast<size_t>(w) * h * 3)
        return 0;
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 0;
    const int ok = png_write_rgb(f, rgb.data(), static_cast<u32>(w), static_cast<u32>(h));
    // fclose comes first so the file is closed even when encoding failed, and a failed final flush
    // is reported as a failed write.
    return std::fclose(f) == 0 && ok;
}

static void put_rgb(u8* o, u32 argb)
{
    // Red, green, blue order with the top byte discarded: 0xFF102030 becomes 10 20 30 in hex.
    o[0] = static_cast<u8>(argb >> 16);
    o[1] = static_cast<u8>(argb >> 8);
    o[2] = static_cast<u8>(argb);
}

static void to_rgb(const std::vector<u32>& argb, std::vector<u8>* rgb)
{
    rgb->resize(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); i++)
        put_rgb(&(*rgb)[i * 3], argb[i]);
}

const char* gpu_replay_display_rgb(std::vector<u8>* rgb, int* w, int* h)
{
    // Static so the returned message outlives the call; the caller must not free it, and the next
    // failure here overwrites it.
    static char why[96];
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.width <= 0 || info.height <= 0) {
        std::snprintf(why, sizeof why, "the display is empty (%d x %d)", info.width, info.height);
        return why;
    }
    if (info.width > 1024 || info.height > 512) {
        std::snprintf(why, sizeof why, "the display (%d x %d) is larger than VRAM (1024 x 512)", info.width,
                      info.height);
        return why;
    }
    // 24-bit pictures are VRAM bytes, never drawn at a higher scale: their own size.
    const int s = info.depth24 ? 1 : gr_scale();
    *w = info.width * s;
    *h = info.height * s;
    std::vector<u32> argb(static_cast<size_t>(*w) * *h);
    // The 24-bit path fills the buffer row by row, starting at skip_rows. The other path takes its
    // pitch in bytes, hence *w * 4, and must return the full pixel count: 320 x 240 at scale 2
    // means 640 * 480 = 307200.
    if (info.depth24) {
        for (int r = 0; r < info.height; r++)
            gpu_depth24_present_row(&info, info.skip_rows + r, &argb[static_cast<size_t>(r) * *w], *w);
    } else if (gr_render_display_hires(argb.data(), *w * 4, info.display_x, info.display_y, info.width,
                                       info.height) != *w * *h) {
        std::snprintf(why, sizeof why, "the renderer gave no %d x %d picture", *w, *h);
        return why;
    }
    to_rgb(argb, rgb);
    return nullptr;
}

void gpu_replay_native_wide(int num, int den, int hud_corners)
{
    // Set up before the stream is replayed; the picture is fetched afterwards by
    // gpu_replay_wide_rgb.
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_hud_corners(hud_corners);
    gpu_ws_configure(num, den, 0, 0, 2);
}

const char* gpu_replay_wide_rgb(std::vector<u8>* rgb, int* w, int* h)
{
    static char why[96];
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Only the height is bounded, because the output width comes from the widescreen code and not
    // from info.width.
    if (info.width <= 0 || info.height <= 0 || info.height > 512 || info.depth24) {
        std::snprintf(why, sizeof why, "no 15-bit picture to widen (%d x %d)", info.width, info.height);
        return why;
    }
    // Bound and sized for the display as it is now, so the rows fit the buffer.
    ws_nw_sync_target();
    const int s = gr_scale();
    *w = ws_nw_present_width() * s;
    *h = info.height * s;
    std::vector<u32> argb(static_cast<size_t>(*w) * *h);
    // The mode is tested first, so the renderer is not asked for a wide picture when native-wide
    // is inactive.
    if (!ws_native_wide_active() ||
        gr_render_wide_display(argb.data(), *w * 4, info.display_x, info.display_y, info.height) != *w * *h) {
        std::snprintf(why, sizeof why, "no native-wide surface for the framebuffer at x %d", info.display_x);
        return why;
    }
    to_rgb(argb, rgb);
    return nullptr;
}

int gpu_replay_write_png(const char* path)
{
    // The whole of VRAM, one pixel per 16-bit cell whatever the renderer's scale. With the OpenGL
    // renderer, gl_renderer_sync_cpu has to run first, as main does, or drawing done on the GPU
    // may be missing.
    std::vector<u8> rgb(1024u * 512u * 3u);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++)
            put_rgb(&rgb[(static_cast<size_t>(y) * 1024 + x) * 3], color_argb555(gr_vram_read(x, y)));
    return gpu_replay_write_rgb_png(path, rgb, 1024, 512);
}

// Null while no window is open; opened and destroyed only by the two functions below.
static SDL_Window* s_gl_window;

int gpu_replay_open_gl(int scale, int window_w, int window_h)
{
    // The final 0 keeps a driver already set in the environment. This has to precede the video
    // start-up, which reads the variable.
    setenv("SDL_VIDEODRIVER", "offscreen", 0); // no screen needed
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "quorvalin: gpu_replay: no video: %s\n", SDL_GetError());
        return 0;
    }
    // SDL applies these attributes when the window and context are created, so they must be set
    // before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_gl_window = SDL_CreateWindow("gpu_replay", 0, 0, window_w, window_h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_gl_window) {
        std::fprintf(stderr, "quorvalin: gpu_replay: no OpenGL window: %s\n", SDL_GetError());
        return 0;
    }
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(scale);
    return gl_renderer_init_context(s_gl_window);
}

void gpu_replay_close_gl(void)
{
    // The renderer goes first, while the window its context was made for still exists.
    gl_renderer_shutdown();
    if (s_gl_window)
        SDL_DestroyWindow(s_gl_window);
    // Cleared so a second close does not destroy the window again.
    s_gl_window = nullptr;
}
