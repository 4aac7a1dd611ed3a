// Boot-time device and guest settings, in start-up order.

#include "host/boot_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "guest/sample-bios/sample_bios.h"
#include "gte/gte.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "debug/debug_server.h"
#include "host/input_config.h"
#include "disc/disc_identity.h"
#include "host/launch_settings.h"
#include "host/window.h"
#include "mods/mod_runtime.h"
#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/code_validity.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "host/frontend_hooks.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"

namespace fs = std::filesystem;

// Carries the launch settings into the renderer, GPU, pads, disc drive, memory cards, BIOS
// shortcuts, save states and traces. The steps read StartupContext and global settings, let
// environment variables or mod values override some of them, and pass the results on through each
// module's setters. Steps that can stop the start return false after reporting why.
// boot_disc_setup returns the guest entry PC, the kind of value boot_savestates takes, so the disc
// step belongs before it.
static constexpr double kNtscFramePeriodMs = 1000.0 / 59.94;

// Not static despite the prefix. boot_renderer_and_gpu sets the first two afresh on each call; the
// third is only cleared in this file.
int s_netplay_gl_present, s_netplay_sim_native_scale, s_netplay_sw_gpu_locked;
int g_ws_engaged = 1;
double g_guest_frame_period_ms = kNtscFramePeriodMs, g_frame_period_ms = kNtscFramePeriodMs;

// Restores just the globals defined above; whatever the boot steps handed to other modules stays
// as it is.
void boot_settings_reset()
{
    s_netplay_gl_present = s_netplay_sim_native_scale = s_netplay_sw_gpu_locked = 0;
    g_ws_engaged = 1;
    g_guest_frame_period_ms = g_frame_period_ms = kNtscFramePeriodMs;
}

// A set variable replaces the setting with its flag value.
static void env_replace(const char* name, int* setting)
{
    if (std::getenv(name))
        *setting = env_set_not_0(name);
}

// Picks one of three set-ups: offline uses the chosen backend at the chosen scale; netplay with
// OpenGL keeps a 1x software raster as the authority and scales only the presented picture;
// netplay with software runs at 1x. The backend is selected before gpu_init, the scale after it.
void boot_renderer_and_gpu(bool netplay)
{
    if (g_video_renderer == 2) {
        std::printf("quorvalin: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using "
                    "OpenGL instead.\n");
        g_video_renderer = 1;
    }
    // Cleared on every call, so an offline boot after a netplay one in the same process does not
    // inherit its flags.
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    const bool opengl = g_video_renderer == 1;
    if (!netplay) {
        gr_set_backend(opengl ? 1 : 0);
        std::printf("quorvalin: renderer backend requested: %s\n", opengl ? "opengl" : "software");
    } else {
        s_netplay_sim_native_scale = 1;
        if (opengl) {
            s_netplay_gl_present = 1;
            g_gl_fbo_present = 1;
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_backend(1);
            std::printf("quorvalin: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
            std::printf("quorvalin: renderer backend requested: opengl (netplay dual-raster)\n");
        } else {
            gr_set_backend(0);
            std::printf("quorvalin: renderer backend requested: software (netplay sim)\n");
        }
    }
    gpu_init();

    g_video_scale = g_video_scale < 1 ? 1 : g_video_scale > 4 ? 4 : g_video_scale;
    if (!netplay) {
        gr_set_scale(g_video_scale);
    } else if (gl_renderer_cpu_auth_dual()) {
        gr_set_scale(g_video_scale);
        if (g_video_scale > 1)
            std::printf("quorvalin: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
    } else {
        gr_set_scale(1);
        if (g_video_scale > 1)
            std::printf("quorvalin: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
    }
    // Takes back the scale the renderer really holds, since the messages further down test
    // g_video_scale and should describe what is in effect.
    g_video_scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);

    env_replace("PSX_GEOMETRY_CORRECTION", &g_video_geometry_correction);
    env_replace("PSX_PERSPECTIVE_TEXTURING", &g_video_perspective_texturing);
    env_replace("PSX_PGXP_CPU_MODE", &g_video_pgxp_cpu_mode);
    // A negative value means no mod asked for a mode. This comes after the environment overrides,
    // so a mod's request wins over them, and it turns on both corrections along with the mode.
    if (g_mod_pgxp_cpu_mode >= 0) {
        g_video_geometry_correction = g_video_perspective_texturing = 1;
        g_video_pgxp_cpu_mode = g_mod_pgxp_cpu_mode;
    }
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    pgxp_set_tolerance(g_video_pgxp_tolerance);

    if (std::getenv("PSX_SCANLINES"))
        g_video_scanlines = (u8)env_set_not_0("PSX_SCANLINES");
    if (const char* v = std::getenv("PSX_SCANLINE_STRENGTH")) {
        const double strength = std::atof(v);
        // A strength outside 0 to 1 is ignored rather than clamped, so 1.5 keeps the configured
        // value. Text that atof cannot parse counts as 0 and is accepted.
        if (strength >= 0.0 && strength <= 1.0)
            g_video_scanline_strength = (float)strength;
    }
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);

    if (g_video_geometry_correction)
        std::printf("quorvalin: geometry correction %s, perspective texturing %s%s\n", "on",
                    g_video_perspective_texturing ? "on" : "off",
                    g_video_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)" : "");
    else if (g_video_perspective_texturing)
        std::printf("quorvalin: geometry correction %s, perspective texturing %s%s\n", "off", "on", "");

    // The mouse layer's wrapper is not built yet: the renderer is told directly.
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Cross-multiplying compares the ratio with 4:3 without division: 16:9 gives 48 against 36 and
    // is wide, while 8:6 gives 24 against 24 and is not. A wide ratio starts disengaged until game
    // entry.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        g_ws_engaged = 0;
        std::printf("quorvalin: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(g_video_screen);
    if (g_video_scale >= 2 || g_video_texfilter == 1)
        std::printf("quorvalin: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter == 1 ? "bilinear" : "nearest");
    if (g_video_screen)
        std::printf("quorvalin: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}

// Fills player 1's entry, then sets the pad on port 0 to match. The device codes are 0 for none, 1
// for keyboard and 2 for a controller; with 2, an empty guid means no particular controller was
// named.
void boot_player1_pad(const StartupContext& ctx, bool netplay)
{
    PlayerInput& p = g_players[0];
    p.mode = ctx.pad_mode;
    p.guid[0] = '\0';
    const std::string trimmed = trim_copy(ctx.controller_device);
    const std::string dev = lower_copy(trimmed);
    if (dev.empty() || dev == "none") {
        p.device = 0;
    } else if (dev == "keyboard") {
        p.device = 1;
    } else {
        p.device = 2;
        // The guid keeps the user's letter case; the lower-cased copy serves only for the keyword
        // tests.
        if (dev != "auto" && dev != "gamepad" && dev != "controller")
            std::snprintf(p.guid, sizeof p.guid, "%s", trimmed.c_str());
    }
    // This is the raw value, where a negative one means unset. boot_input_bring_up stores the
    // resolved value, so running this step after it would put the raw one back.
    p.deadzone = ctx.stick_deadzone;
    if (netplay) {
        // Netplay takes its pad state from this call and must leave here, because the port setters
        // below would overwrite it with this machine's own choice.
        sio_netplay_canonicalize_session_pads(1);
        return;
    }
    const int any = dev_any_input_enabled();
    // The defaults describe the keyboard: a connected digital pad without config support. For
    // other devices, mode 1 starts in analog, and mode 2 alone removes config support, so mode 0
    // starts digital but can still be configured. With no device, the port counts as connected
    // only when developer input is enabled.
    int connected = 1, analog = 0, capable = 0;
    if (p.device != 1) {
        connected = p.device != 0 ? 1 : any;
        analog = p.mode == 1;
        capable = p.mode != 2;
    }
    sio_set_pad_connected(0, connected);
    sio_set_pad_analog(0, analog, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, capable);
}

bool boot_input_bring_up(const StartupContext& ctx, const char* argv0)
{
    // SDL reads joystick hints when the subsystem starts, so they must precede SDL_Init. An
    // environment variable of the same name beats a plain SDL_SetHint; the override priority used
    // for enhanced reports beats the variable.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    const u32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    // SDL_WasInit returns the subset of the requested subsystems already running, so the
    // comparison demands both. SDL counts initialisations, and skipping a second one keeps that
    // count balanced.
    if (SDL_WasInit(wanted) != wanted && SDL_Init(wanted) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // Lacking a display is not a failure: the run goes on headless and returns true, without
    // loading the input configuration or resolving a dead zone.
    if (const char* fallback = window_fallback_video_driver()) {
        std::printf("quorvalin: no display to open a window on (SDL fell back to its %s video driver); running "
                    "headless\n",
                    fallback);
        SDL_QuitSubSystem(wanted);
        g_headless = 1;
        return true;
    }
    load_input_config(argv0);
    // The player's dead zone comes first, then the game's, then this default of about a tenth of
    // the range. Zero is a valid choice, so only negative values fall through; 40000 is cut to
    // 32767.
    int dz = 3277;
    if (ctx.stick_deadzone >= 0)
        dz = ctx.stick_deadzone < 32767 ? ctx.stick_deadzone : 32767;
    else if (ctx.game_deadzone >= 0)
        dz = ctx.game_deadzone < 32767 ? ctx.game_deadzone : 32767;
    g_players[0].deadzone = dz;
    controller_deadzone = dz;
    refresh_player_devices();
    return true;
}

// An empty path is a valid start with an empty drive and succeeds. False means a named disc did
// not mount, and the player has already been told.
bool boot_mount_disc(const std::string& mounted)
{
    cdrom_init(mounted.empty() ? nullptr : mounted.c_str());
    if (mounted.empty() || cdrom_has_disc())
        return true;
    std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game "
                       "would boot with an empty drive.\n\nSelected:\n" +
                       mounted;
    // Resolved again only for the message, to show when a different file from the selected one was
    // mounted.
    const QuorvalinV4::DiscPathResolution res = QuorvalinV4::resolve_disc_path(mounted);
    if (res.mount_path != res.input_path)
        text += "\nMounted as:\n" + res.mount_path.string();
    if (!res.note.empty())
        text += "\n\n" + res.note;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    launcher_warning("Disc Could Not Be Mounted", text);
    return false;
}

void boot_apply_disc_region(const std::string& region, const std::string& serial)
{
    // PAL runs at 50 Hz, hence 20 ms a frame. The cycle count agrees: 677376 cycles at 768 per
    // audio frame are 882 frames, which last 20 ms at 44.1 kHz. Other regions leave the timing
    // alone.
    if (region == "PAL") {
        g_guest_frame_period_ms = 20.0;
        g_frame_period_ms = 20.0;
        vblank_cycles = 677376;
    }
    if (!region.empty())
        std::printf("quorvalin: disc region %s (serial %s)\n", region.c_str(), serial.c_str());
}

// Registers the program text of the PS-X EXE embedded in the BIOS ROM and returns its entry PC.
// Zero means no ROM, no EXE signature or an unusable size, and then nothing is registered.
u32 boot_arm_sample_exe_text()
{
    const u8* rom = memory_get_bios_rom_ptr();
    if (!rom)
        return 0;
    const u8* exe = rom + SBIOS_ROM_EXE_OFFSET;
    if (std::memcmp(exe, "PS-X EXE", 8) != 0)
        return 0;
    u32 entry, load, size;
    std::memcpy(&entry, exe + 0x10, 4);
    std::memcpy(&load, exe + 0x18, 4);
    std::memcpy(&size, exe + 0x1C, 4);
    // The program body follows a 2048-byte header, so the header is taken off the limit; a larger
    // size would read past the space reserved for the EXE.
    if (size == 0 || size > SBIOS_ROM_EXE_MAX - 2048)
        return 0;
    // The mask drops the segment bits and leaves an offset into 2 MB of RAM: 0x80010000 becomes
    // 0x10000.
    dirty_ram_register_text_image(load & 0x1FFFFFu, exe + 2048, size);
    return entry;
}

// Zero stands for instant, not for a division. The match is exact and case-sensitive, so "4X" or
// an empty text gives normal speed, 1.
int disc_speed_divisor(const std::string& text)
{
    if (text == "instant")
        return 0;
    if (text == "4x")
        return 4;
    if (text == "2x")
        return 2;
    return 1;
}

u32 boot_disc_setup(const StartupContext& ctx, const std::string& mounted)
{
    u32 entry = ctx.entry_pc;
    for (const StartupContext::WarmRoute& w : ctx.warm_cd_routes) {
        cdrom_register_warm_route(w.arm_lba, w.lbas.data(), w.lbas.size(), w.per_frame);
        std::printf("quorvalin: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", (int)w.arm_lba,
                    w.lbas.size(), (int)w.per_frame);
    }
    if (!mounted.empty()) {
        const QuorvalinV4::DiscIdentity id =
            QuorvalinV4::identify_disc(mounted, ctx.game_id, ctx.disc_crc, ctx.has_disc_crc, false, nullptr);
        boot_apply_disc_region(id.region, id.serial);
    }
    // With a game config, the guard is armed on the game's executable. Otherwise a shipped BIOS
    // boots its embedded sample program, and the assignment in the condition makes that program's
    // entry the one returned.
    if (ctx.have_game_config)
        arm_text_image_guard(ctx.exe_path.string(), ctx.load_address, mounted);
    else if (psx_bios_image.shipped && (entry = boot_arm_sample_exe_text()) != 0)
        QuorvalinV4::mod_runtime_set_boot_entry(entry);
    mod_runtime_enable_disc_patches();

    int divisor = disc_speed_divisor(ctx.disc_speed);
    // Zero is a real divisor here, so a mod's absence is marked by a negative value; for the
    // instant rate below, zero or less means unset.
    if (g_mod_disc_speed_divisor >= 0)
        divisor = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    if (g_mod_disc_instant_rate > 0)
        cdrom_set_instant_rate(g_mod_disc_instant_rate);
    else if (ctx.instant_max_per_frame > 0)
        cdrom_set_instant_rate(ctx.instant_max_per_frame);
    if (divisor != 1)
        std::printf("quorvalin: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
    return entry;
}

void boot_memory_cards(const StartupContext& ctx)
{
    // These strings own the text the options point to, so they must live until memcard_init_slots
    // returns. An empty path is passed as null.
    const std::string card1 = ctx.memcard_card1.string(), card2 = ctx.memcard_card2.string();
    const MemcardOptions options = {card1.empty() ? nullptr : card1.c_str(), ctx.memcard_enable1,
                                    card2.empty() ? nullptr : card2.c_str(), ctx.memcard_enable2};
    memcard_init_slots(ctx.memcard_dir.c_str(), &options);
}

// The variable's flag when it is set, else the configured value.
static int env_or(const char* name, int configured)
{
    return std::getenv(name) ? env_set_not_0(name) : configured;
}

// Collects what the user asks for and which anchors the active BIOS image has, lets
// psx_bios_hle_plan decide, then warns about each refused shortcut and applies the plan.
void boot_bios_plan(const StartupContext& ctx)
{
    BiosHlePlanInput in{};
    in.call_hle_requested = env_or("PSX_BIOS_HLE", ctx.bios_hle);
    in.keep_intro = env_or("PSX_BIOS_HLE_KEEP_INTRO", ctx.keep_intro);
    in.boot_skip_requested = ctx.fast_boot;
    in.has_event_return_anchor = psx_bios_image.event_return_anchor != 0;
    in.has_shell_entry = psx_bios_image.shell_entry != 0;
    // This tests the configured entry, not the one boot_disc_setup may have replaced it with.
    in.boot_skip_permitted = ctx.entry_pc != 0;
    BiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &in);
    const char* name = psx_bios_image.name ? psx_bios_image.name : "?";
    if (plan.warn_call_hle_unavailable)
        std::printf("quorvalin: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    name);
    if (plan.warn_boot_skip_unavailable)
        std::printf("quorvalin: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    name);
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    std::printf("quorvalin: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", name);
}

static void savestate_notify(int is_load, int slot, int ok)
{
    psx_frontend_on_savestate_notify(is_load, static_cast<unsigned>(slot), ok);
}
// Static storage keeps the address valid after boot_savestates returns. The initialisers are
// positional, so their order must follow the struct's fields.
static const SavestateFrontend k_savestate_frontend = {savestate_notify, psx_frontend_on_savestate_loaded, host_osd_push,
                                                       host_keymap_label, psx_frontend_on_rb_snap_loaded};

void boot_savestates(const StartupContext& ctx, u32 entry_pc, bool netplay)
{
    savestate_set_frontend(&k_savestate_frontend);
    // Only a game with several discs gets a scope of its own per disc; a single-disc game uses 0.
    savestate_set_disc_scope(ctx.discs.size() > 1 ? ctx.disc_selected : 0);
    const PsxBiosBackend* shipped = psx_bios_bundled();
    const u32 wordsum = shipped && shipped->image ? shipped->image->rom_word_sum : 0;
    savestate_configure(ctx.memcard_dir.c_str(), memory_get_bios_checksum(), entry_pc,
                        psx_bios_image.shipped ? "openbios" : "scph1001", wordsum);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), entry_pc);
    // Slots 0 to 11 are accepted and others are dropped without a message. Text that is not a
    // number reads as slot 0. The load is only requested here, and netplay never requests it.
    if (const char* v = std::getenv("PSX_LOAD_SLOT")) {
        const int slot = std::atoi(v);
        if (slot >= 0 && slot <= 11) {
            if (netplay)
                std::printf("quorvalin: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n",
                            slot);
            else if (savestate_request_load(slot))
                std::printf("quorvalin: PSX_LOAD_SLOT=%d staged\n", slot);
        }
    }
}

static u32 env_u32(const char* name, u32 fallback)
{
    const char* v = std::getenv(name);
    // Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10. An
    // empty variable counts as unset.
    return v && *v ? (u32)std::strtoul(v, nullptr, 0) : fallback;
}

void boot_developer_traces()
{
    const bool parity = env_set_not_0("PSX_PARITY_TRACE");
    if (parity) {
        const u32 tcb = env_u32("PSX_PARITY_TCB", 0xA000E35Cu);
        const u32 trigger = env_u32("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        u32 watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int count = 6;
        if (const char* list = std::getenv("PSX_PARITY_WATCH"); list && *list) {
            // A non-empty list replaces all the defaults instead of adding to them. Empty items
            // are skipped and reading stops after six, so "0x10,,32" gives two addresses, 16 and
            // 32.
            count = 0;
            for (const char* p = list; *p && count < 6;) {
                const char* comma = std::strchr(p, ',');
                const size_t len = comma ? (size_t)(comma - p) : std::strlen(p);
                if (len > 0) {
                    const std::string item(p, len);
                    watch[count++] = (u32)std::strtoul(item.c_str(), nullptr, 0);
                }
                if (!comma)
                    break;
                p = comma + 1;
            }
        }
        parity_trace_config(tcb, trigger, 136, 0, watch, count);
        parity_trace_arm(1);
        std::printf("quorvalin: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    // The parity trace also arms the device trace, which can be armed alone through its own
    // variable.
    if (parity || env_set_not_0("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("quorvalin: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}

bool boot_netplay_checks(StartupContext& ctx, const std::string& mounted)
{
    if (mounted.empty()) {
        std::fprintf(stderr, "quorvalin: netplay refused — no verified disc TOC fingerprint (mount the supported .cue "
                             "dump)\n");
        return false;
    }
    const std::string serial = expected_serial_for_disc(mounted, ctx.game_id);
    // The disc identity cannot check a TOC against the game's netplay
    // requirements yet, so no disc passes.
    const QuorvalinV4::DiscIdentity id = QuorvalinV4::identify_disc(mounted, serial, 0, false, false, nullptr);
    std::fprintf(stderr, "quorvalin: netplay refused — disc mount not valid for online (%s)\n",
                 id.detail.empty() ? "TOC fingerprint missing or policy failed" : id.detail.c_str());
    return false;
}
