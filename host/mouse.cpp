// The mouse layer's four wrappers and what they share. Every wrapped call
// first recognises the game's mode from its code in RAM, so a change of mode
// (code loaded or unloaded) switches the layer within a frame and releases
// whatever the mouse held. All of it runs on the emulation thread.

#include "host/mouse.h"

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "mods/mod_hooks.h"
#include "runtime/dispatch.h"
#include "mods/mod_plugin_api.h"

extern "C" {
// With the linker's --wrap, a __real_ name reaches the original operation. A wrapper that called
// the plain name instead would be sent back to itself.
int __real_SDL_PollEvent(SDL_Event* event);
void __real_sio_set_pad_state_slot(int slot, u16 word);
void __real_mod_runtime_on_dispatch(u32 pc);
void __real_gl_renderer_set_display_aspect(int num, int den);
}

namespace {

constexpr u16 CROSS = 0x4000, L2 = 0x0100, SQUARE = 0x8000, CIRCLE = 0x2000, TRIANGLE = 0x1000;
constexpr u64 k_pulse_ms = 70;
// Each notch takes two 70 ms phases, so eight queued notches in one direction play out for about 8
// x 140 = 1120 ms after the wheel stops. Further notches are dropped.
constexpr int k_max_pending_notches = 8;

// The game's code at fixed addresses, word by word.
struct Signature {
    // Only the first count words are compared, so a signature may be shorter than the array:
    // k_aim_coordinates fills 8 of the 9 places.
    u32 address;
    int count;
    u32 words[9];
};
constexpr Signature k_aim_routine = {0x8004A1D4u, 9, {0x3C02800B, 0x8C426DE0, 0x27BDFF80, 0xAFBF0078, 0xAFB30074,
                                                       0xAFB20070, 0xAFB1006C, 0xAFB00068, 0x8C51001C}};
constexpr Signature k_aim_coordinates = {0x8004A678u, 8, {0x9622036C, 0x9623036E, 0xA6220370, 0xA6230372, 0x3C03800B,
                                                           0x84636B70, 0x34020002, 0x1462004A}};
constexpr Signature k_mode1 = {0x8006B1C0u, 9, {0x3C02800A, 0x24422C9C, 0x3C038020, 0x2463C0FC, 0xAC400000, 0x24420004,
                                                 0x0043082B, 0x1420FFFC, 0x00000000}};
constexpr Signature k_mode3 = {0x80078328u, 9, {0x3C08800B, 0x25085A9C, 0x3C098020, 0x2529AE14, 0xAD000000, 0x25080004,
                                                 0x0109082B, 0x1420FFFC, 0x00000000}};
constexpr u32 k_aim_enabled_word = 0x801F7544u;
constexpr u32 k_aim_object_ptr = 0x800B6DE0u;
constexpr u32 k_aim_target_offset = 0x1C;
constexpr u32 k_cursor_x_offset = 0x36C, k_cursor_y_offset = 0x36E;

// Everything here is dropped together when release_all assigns a fresh value, so whatever must
// outlive a loss of focus or a change of mode belongs in the variables below instead.
struct MouseInput {
    u16 left_mask = CROSS, right_mask = L2, wheel_up_mask = SQUARE, wheel_down_mask = CIRCLE;
    bool left_down = false, right_down = false;
    bool aim_pending = false; // a cursor position waits for the aiming routine
    float cursor_x = 0, cursor_y = 0; // 0..1 inside the picture
    float wheel_accum = 0;
    int wheel_up_pending = 0, wheel_down_pending = 0;
    u16 pulse_mask = 0; // the buttons of the wheel pulse in progress
    u64 pulse_until = 0; // end of the pulse or of the gap after it; 0 idle
    bool pulse_gap = false;
};

hvx_mouse::Settings s_settings;
bool s_settings_loaded;
float s_display_aspect = 4.0f / 3.0f;
// s_active is true exactly when s_active_mode is not 0; enter_mode, sync_active and the test reset
// change the two together.
int s_active_mode;
bool s_active;
MouseInput s_in;
MouseSeams s_seams;

bool sdl_focus(MouseFocus* out)
{
    SDL_Window* w = SDL_GetMouseFocus();
    if (!w)
        return false;
    // Both bits must be set: a window that only lies under the pointer, or only has the keyboard,
    // does not count.
    const Uint32 need = SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_MOUSE_FOCUS;
    if ((SDL_GetWindowFlags(w) & need) != need)
        return false;
    out->window_id = SDL_GetWindowID(w);
    SDL_GetWindowSize(w, &out->w, &out->h);
    return true;
}

bool focus(MouseFocus* out)
{
    // Callers that need just the yes or no pass null, and the local stands in so that neither
    // source receives a null pointer.
    MouseFocus none{};
    return s_seams.focus ? s_seams.focus(out ? out : &none) : sdl_focus(out ? out : &none);
}

u64 now_ms(void) { return s_seams.now_ms ? s_seams.now_ms() : SDL_GetTicks64(); }

void release_all(void)
{
    // This also puts the four masks back to their defaults, so set_mode_masks must run again
    // before a mask is used. The dispatch arm is cleared with aim_pending, because the two are
    // kept in step.
    s_in = MouseInput{};
    psx_dispatch_arm(PSX_DISPATCH_ARM_AIM, 0);
}

bool matches(const Signature& sig)
{
    for (int i = 0; i < sig.count; i++)
        if (psx_mod_read_word(sig.address + 4u * (u32)i) != sig.words[i])
            return false;
    return true;
}

void enter_mode(int mode)
{
    // The release happens only on a real change. Calls that find the same mode again keep held
    // buttons, queued notches and a waiting cursor.
    if (s_active_mode != mode) {
        release_all();
        s_active_mode = mode;
    }
    s_active = true;
}

void set_mode_masks(void)
{
    // The configured actions apply in mode 2 alone. Modes 1 and 3 use fixed buttons, and there
    // both wheel directions press the same one.
    if (s_active_mode == 2) {
        s_in.left_mask = s_settings.left_action;
        s_in.right_mask = s_settings.right_action;
        s_in.wheel_up_mask = s_settings.wheel_up_action;
        s_in.wheel_down_mask = s_settings.wheel_down_action;
    } else {
        s_in.left_mask = CROSS;
        s_in.right_mask = SQUARE;
        s_in.wheel_up_mask = s_in.wheel_down_mask = s_active_mode == 1 ? CIRCLE : TRIANGLE;
    }
}

void sync_active(void)
{
    // The settings load on first use, before enabled is read below. SDL_GetBasePath may return
    // null, which load_settings turns into the defaults; the string belongs to the caller, hence
    // SDL_free.
    if (!s_settings_loaded) {
        char* base = SDL_GetBasePath();
        s_settings = hvx_mouse::load_settings(base);
        SDL_free(base);
        s_settings_loaded = true;
    }
    int mode = 0;
    if (s_settings.enabled) {
        // Aiming is tested first and also needs a nonzero enable word, so its code being present
        // in RAM is not enough to select mode 2.
        if (matches(k_aim_routine) && matches(k_aim_coordinates) && psx_mod_read_word(k_aim_enabled_word) != 0)
            mode = 2;
        else if (matches(k_mode1))
            mode = 1;
        else if (matches(k_mode3))
            mode = 3;
    }
    if (mode == 0) {
        release_all();
        s_active_mode = 0;
        s_active = false;
        return;
    }
    enter_mode(mode);
    set_mode_masks();
}

// The cursor inside the picture, which the presenter letterboxes or
// pillar-boxes to the display aspect; clamped onto it.
void note_motion(const SDL_MouseMotionEvent& m, const MouseFocus& f)
{
    if (f.w <= 0 || f.h <= 0)
        return;
    const float w = (float)f.w, h = (float)f.h, a = s_display_aspect;
    float cw = w, ch = h;
    // A window wider than the picture has bars at the sides, otherwise above and below. With
    // 1280x720 and 4:3, cw is 960 and each side bar is 160, so x = 400 gives (400 - 160) / 960 =
    // 0.25.
    if (w / h > a)
        cw = a * h;
    else
        ch = w / a;
    s_in.cursor_x = std::clamp(((float)m.x - (w - cw) / 2) / cw, 0.0f, 1.0f);
    s_in.cursor_y = std::clamp(((float)m.y - (h - ch) / 2) / ch, 0.0f, 1.0f);
    if (s_settings.invert_y)
        s_in.cursor_y = 1.0f - s_in.cursor_y;
    s_in.aim_pending = true;
    psx_dispatch_arm(PSX_DISPATCH_ARM_AIM, 1);
}

void note_wheel(const SDL_MouseWheelEvent& wheel)
{
    float d = wheel.preciseY;
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
        d = -d;
    if (s_settings.swap_wheel)
        d = -d;
    // Fractions add up across events: three steps of 0.4 make 1.2, which queues one notch and
    // keeps 0.2. The clamp limits a single event to 8 notches' worth.
    s_in.wheel_accum += std::clamp(d, -8.0f, 8.0f);
    while (s_in.wheel_accum >= 1) {
        s_in.wheel_accum -= 1;
        s_in.wheel_up_pending = std::min(s_in.wheel_up_pending + 1, k_max_pending_notches);
    }
    while (s_in.wheel_accum <= -1) {
        s_in.wheel_accum += 1;
        s_in.wheel_down_pending = std::min(s_in.wheel_down_pending + 1, k_max_pending_notches);
    }
}

void note_event(const SDL_Event& ev)
{
    sync_active();
    if (!s_active)
        return;
    MouseFocus f{};
    const bool left_window = ev.type == SDL_WINDOWEVENT &&
                             (ev.window.event == SDL_WINDOWEVENT_LEAVE || ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST);
    // Once the pointer or the keyboard focus is gone, the matching button-up may never arrive, so
    // everything held is let go here.
    if (left_window || !focus(&f)) {
        release_all();
        return;
    }
    switch (ev.type) {
    case SDL_MOUSEMOTION:
        if (s_active_mode == 2 && ev.motion.windowID == f.window_id)
            note_motion(ev.motion, f);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (ev.button.windowID != f.window_id)
            break;
        if (ev.button.button == SDL_BUTTON_LEFT)
            s_in.left_down = ev.type == SDL_MOUSEBUTTONDOWN;
        else if (ev.button.button == SDL_BUTTON_RIGHT)
            s_in.right_down = ev.type == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_MOUSEWHEEL:
        if (ev.wheel.windowID == f.window_id)
            note_wheel(ev.wheel);
        break;
    default:
        break;
    }
}

// Each wheel notch presses its buttons for 70 ms, then lets go for 70 ms, so
// the game sees every notch as a press of its own.
u16 wheel_pulse_step(void)
{
    const u64 now = now_ms();
    // Deadlines count from the time of this call, so a late call lengthens a phase and never
    // shortens it. A notch begun at 1000 ms is held until 1070, and with prompt calls the next can
    // begin at 1140.
    if (s_in.pulse_until && now >= s_in.pulse_until) {
        if (s_in.pulse_mask) {
            s_in.pulse_mask = 0;
            s_in.pulse_gap = true;
            s_in.pulse_until = now + k_pulse_ms;
            return 0;
        }
        s_in.pulse_gap = false;
        s_in.pulse_until = 0;
    }
    if (!s_in.pulse_until) {
        // Upward notches go first. The mask is copied at the start of the pulse; a mask of 0
        // (action "none") uses up the notch without starting a pulse.
        if (s_in.wheel_up_pending > 0) {
            s_in.wheel_up_pending--;
            s_in.pulse_mask = s_in.wheel_up_mask;
        } else if (s_in.wheel_down_pending > 0) {
            s_in.wheel_down_pending--;
            s_in.pulse_mask = s_in.wheel_down_mask;
        }
        if (s_in.pulse_mask)
            s_in.pulse_until = now + k_pulse_ms;
    }
    return s_in.pulse_mask;
}

// A pointer the game keeps in RAM: KUSEG, KSEG0 or KSEG1, above the first
// 64 KiB, word-aligned and with room for what is read or written behind it.
bool plausible_ram_pointer(u32 p, u32 highest)
{
    // The top three bits select the segment: 0x80100000 gives 4 and physical address 0x100000.
    // Null fails because its bits above the first 64 KiB are zero.
    const u32 segment = p >> 29;
    return (segment == 0 || segment == 4 || segment == 5) && (p & 0x1FFF0000u) != 0 && (p & 0x1FFFFFFFu) <= highest &&
           (p & 3u) == 0;
}

} // namespace

extern "C" int __wrap_SDL_PollEvent(SDL_Event* event)
{
    const int got = __real_SDL_PollEvent(event);
    // SDL allows a null event, which only asks whether one is waiting, so there is nothing to look
    // at.
    if (got && event)
        note_event(*event);
    return got;
}

extern "C" void __wrap_sio_set_pad_state_slot(int slot, u16 word)
{
    if (slot == 0) {
        sync_active();
        if (!focus(nullptr))
            release_all();
        if (s_active) {
            // The release_all above may have restored the default masks without a change of mode,
            // so they are set again before use.
            set_mode_masks();
            u16 pressed = wheel_pulse_step();
            if (s_in.left_down)
                pressed |= s_in.left_mask;
            if (s_in.right_down)
                pressed |= s_in.right_mask;
            // A 0 bit means pressed: 0xFFFF with Cross held becomes 0xBFFF. Clearing bits adds to
            // the pad's own buttons and cannot let go of one held there.
            word = (u16)(word & ~pressed);
        }
    }
    __real_sio_set_pad_state_slot(slot, word);
}

extern "C" void __wrap_mod_runtime_on_dispatch(u32 pc)
{
    __real_mod_runtime_on_dispatch(pc);
    // Masking to 29 bits matches the routine through any segment, so 0x0004A1D4 and 0x8004A1D4 are
    // equal. This test comes before sync_active, which reads guest RAM on each call.
    if ((pc & 0x1FFFFFFFu) != (k_aim_routine.address & 0x1FFFFFFFu) || !s_in.aim_pending)
        return;
    sync_active();
    if (s_active_mode != 2 || !focus(nullptr)) {
        release_all();
        return;
    }
    // The game's object and its target may not exist yet: keep the cursor
    // for the routine's next entry.
    const u32 object = psx_mod_read_word(k_aim_object_ptr);
    // The limits keep accesses inside 2 MiB of RAM: 0x1FFFE0 + 0x1C is 0x1FFFFC, the last whole
    // word. The target's limit likewise leaves room for both cursor halfwords.
    if (!plausible_ram_pointer(object, 0x1FFFE0u))
        return;
    const u32 target = psx_mod_read_word(object + k_aim_target_offset);
    if (!plausible_ram_pointer(target, 0x1FFC8Cu))
        return;
    // The 0..1 cursor maps to 8..504 across and 8..232 down; the centre, 0.5 and 0.5, is written
    // as 256 and 120.
    psx_mod_write_half(target + k_cursor_x_offset, (u32)std::lroundf(496.0f * s_in.cursor_x + 8.0f));
    psx_mod_write_half(target + k_cursor_y_offset, (u32)std::lroundf(224.0f * s_in.cursor_y + 8.0f));
    s_in.aim_pending = false;
    psx_dispatch_arm(PSX_DISPATCH_ARM_AIM, 0);
}

extern "C" void __wrap_gl_renderer_set_display_aspect(int num, int den)
{
    // A pair that is not positive keeps the previous aspect, so note_motion never divides by zero,
    // yet the renderer still receives the pair as given.
    if (num > 0 && den > 0)
        s_display_aspect = (float)num / (float)den;
    __real_gl_renderer_set_display_aspect(num, den);
}

int mouse_active_mode(void) { return s_active_mode; }

void mouse_reset_for_tests(const hvx_mouse::Settings* settings, const MouseSeams* seams)
{
    release_all();
    s_active_mode = 0;
    s_active = false;
    s_display_aspect = 4.0f / 3.0f;
    // Marking given settings as loaded stops sync_active from replacing them with the file's. Both
    // arguments are copied, so the caller's objects need not outlive the call.
    s_settings_loaded = settings != nullptr;
    s_settings = settings ? *settings : hvx_mouse::Settings{};
    s_seams = seams ? *seams : MouseSeams{};
}
