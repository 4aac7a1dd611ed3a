// Commands that drive the running game: pad input (a word, a word for N
// frames, or a scripted route), turbo, savestate requests, guest memory and
// registers, a few switches of other subsystems, and quit. The host frame
// polls the override once per vblank on the same thread the commands run
// on, so the state below needs no lock.
//
// A button word is active low, as the console reads it: a cleared bit is a
// pressed button and 0xFFFF presses nothing.

#include "debug/debug_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "config/game_options.h"
#include "config/text_xlate.h"
#include "debug/debug_commands.h"
#include "debug/debug_frames.h"
#include "debug/debug_records.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "savestate/savestate_hooks.h"

enum { ROUTE_STEPS = 4096, RAM_READ_MAX = 2097152 };

struct RouteStep {
    u32 frames; // at least 1
    u16 buttons;
};

static s32 s_input_override = -1; // negative: none
static s32 s_input_frames;        // 0 or less: until cleared
static s32 s_axis_override;
static u8 s_axis_st[4] = {128, 128, 128, 128};
static RouteStep s_input_route[ROUTE_STEPS];
static u32 s_input_route_count;
static u32 s_input_route_index;
static u32 s_input_route_remaining;
static s32 s_input_route_active;
static s32 s_turbo_enabled;

int debug_server_get_input_override(void)
{
    if (s_input_route_active && s_input_route_index < s_input_route_count) {
        const int word = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining == 0)
            return word;
        if (--s_input_route_remaining == 0) {
            s_input_route_index++;
            if (s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return word;
    }
    if (s_input_override < 0)
        return -1;
    if (s_input_frames > 0 && --s_input_frames == 0) {
        const int word = s_input_override;
        s_input_override = -1; // this frame is the last
        return word;
    }
    return s_input_override;
}

int debug_server_get_axis_override(u8 out[4])
{
    if (!s_axis_override)
        return 0;
    std::memcpy(out, s_axis_st, 4);
    return 1;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

// ---- memory and registers ----

static void cmd_get_registers(int id, const char*)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        debug_reply_error(id, "no cpu");
        return;
    }
    const int size = 4096;
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                          (unsigned long long)s_frame_count);
    for (int i = 0; i < 32; i++)
        at = json_appendf(buf, size, at, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    // Compiled code keeps no pc in the record (0 there means "at an entry"):
    // the guest then stands at the interrupt check this command runs inside.
    const u32 pc = cpu->pc ? cpu->pc : g_irq_last_check_pc;
    json_appendf(buf, size, at,
                 "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                 "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                 cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, pc);
    debug_reply_send_free(buf);
}

// Byte by byte through the guest bus: I/O addresses are read with their side effects.
static void cmd_read_ram(int id, const char* line)
{
    u32 addr = 0;
    if (!debug_arg_hex_exact(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    int len = json_get_int(line, "len", 1);
    len = len < 1 ? 1 : len > RAM_READ_MAX ? RAM_READ_MAX : len;
    const std::size_t size = 2 * (std::size_t)len + 256;
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    int at = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        const u32 b = psx_read_byte(addr + (u32)i) & 0xFF;
        buf[at++] = digits[b >> 4];
        buf[at++] = digits[b & 0xF];
    }
    std::memcpy(buf + at, "\"}", 3);
    debug_reply_send_free(buf);
}

static void cmd_write_ram(int id, const char* line)
{
    u32 addr = 0, val = 0;
    if (!debug_arg_hex_exact(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    if (!debug_arg_hex_exact(line, "val", &val)) {
        debug_reply_error(id, "missing val");
        return;
    }
    psx_write_byte(addr, val & 0xFF); // a guest store, with its hooks and side effects
    debug_reply_ok(id);
}

static void cmd_mem_words(int id, const char* line)
{
    u32 addr = 0;
    if (!debug_arg_hex_exact(line, "addr", &addr)) {
        debug_reply_error(id, "missing addr");
        return;
    }
    int count = json_get_int(line, "count", 16);
    count = count < 1 ? 1 : count > 256 ? 256 : count;
    const int size = (count + 8) * 32;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (int i = 0; i < count; i++)
        at = json_appendf(buf, size, at, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4u * (u32)i));
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

// ---- input ----

// The axis override is on when any of lx, ly, rx, ry is given as 0 or more;
// an absent or negative axis is centred, a larger one cut to 255.
static void read_axes(const char* line)
{
    static const char* const keys[4] = {"lx", "ly", "rx", "ry"};
    s_axis_override = 0;
    for (int i = 0; i < 4; i++) {
        const int v = json_get_int(line, keys[i], -1);
        s_axis_st[i] = v < 0 ? 128 : v > 255 ? 255 : (u8)v;
        if (v >= 0)
            s_axis_override = 1;
    }
}

static void release_axes(void)
{
    s_axis_override = 0;
    std::memset(s_axis_st, 128, sizeof s_axis_st);
}

static void cmd_set_input(int id, const char* line)
{
    u32 buttons = 0;
    if (!debug_arg_hex_exact(line, "buttons", &buttons)) {
        debug_reply_error(id, "missing buttons");
        return;
    }
    s_input_override = (s32)buttons; // 0x80000000 and above are negative: no override
    s_input_frames = 0;
    read_axes(line);
    debug_reply_ok(id);
}

static void cmd_press(int id, const char* line)
{
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) {
        debug_reply_error(id, "missing buttons");
        return;
    }
    s_input_override = buttons;
    s_input_frames = json_get_int(line, "frames", 2);
    read_axes(line);
    debug_reply_ok(id);
}

static void route_stop(void)
{
    s_input_route_active = 0;
    s_input_route_remaining = 0;
}

static void cmd_clear_input(int id, const char*)
{
    route_stop();
    s_input_route_index = 0; // the steps stay for the next start
    s_input_override = -1;
    s_input_frames = 0;
    release_axes();
    debug_reply_ok(id);
}

static const char* yes_no(int v) { return v ? "true" : "false"; }

static void cmd_pad_status(int id, const char*)
{
    u8 s0[4], s1[4];
    sio_get_pad_sticks(0, s0);
    sio_get_pad_sticks(1, s1);
    const u32 pad = sio_get_pad_buttons() & 0xFFFF;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,"
        "\"sticks\":[%u,%u,%u,%u]},\"slot1\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,"
        "\"sticks\":[%u,%u,%u,%u]},\"override\":%d,\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s}\n",
        id, pad, pad, yes_no(sio_get_pad_connected(0)), yes_no(sio_get_pad_analog(0)), s0[0], s0[1], s0[2], s0[3],
        sio_get_pad_buttons_slot(1) & 0xFFFF, yes_no(sio_get_pad_connected(1)), yes_no(sio_get_pad_analog(1)), s1[0],
        s1[1], s1[2], s1[3], s_input_override, s_input_frames, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
        yes_no(s_axis_override));
}

static void cmd_input_route_clear(int id, const char*)
{
    route_stop();
    s_input_route_count = 0;
    s_input_route_index = 0;
    debug_reply_ok(id);
}

static void cmd_input_route_append(int id, const char* line)
{
    const int frames = json_get_int(line, "frames", -1);
    const int buttons = json_get_int(line, "buttons", -1);
    const char* refused = s_input_route_active                  ? "input route is active"
                          : frames < 1                          ? "frames must be positive"
                          : buttons < 0 || buttons > 0xFFFF     ? "buttons must be a 16-bit pad word"
                          : s_input_route_count >= ROUTE_STEPS ? "input route is full"
                                                                : nullptr;
    if (refused) {
        debug_reply_error(id, refused);
        return;
    }
    s_input_route[s_input_route_count++] = RouteStep{(u32)frames, (u16)buttons};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, s_input_route_count);
}

static void cmd_input_route_start(int id, const char*)
{
    if (s_input_route_count == 0) {
        debug_reply_error(id, "input route is empty");
        return;
    }
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, s_input_route_count,
                          (unsigned long long)s_frame_count);
}

static void cmd_input_route_stop(int id, const char*)
{
    route_stop();
    debug_reply_ok(id);
}

static void cmd_input_route_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
                          yes_no(s_input_route_active), s_input_route_count, s_input_route_index,
                          s_input_route_remaining);
}

// ---- turbo, savestates, run control ----

static void cmd_turbo(int id, const char* line)
{
    int v = json_get_int(line, "enabled", -1);
    if (v < 0)
        v = json_get_int(line, "on", -1);
    if (v < 0) {
        debug_reply_error(id, "missing enabled");
        return;
    }
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

static void cmd_turbo_state(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

// The reply confirms only that the request was queued; savestate_status reports how it went.
static void cmd_savestate(int id, const char* line)
{
    const int slot = json_get_int(line, "slot", -1);
    char op[16];
    if (slot < 0) {
        debug_reply_error(id, "missing slot");
        return;
    }
    if (!json_get_str(line, "op", op)) {
        debug_reply_error(id, "missing op");
        return;
    }
    const int save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) {
        debug_reply_error(id, "op must be save|load");
        return;
    }
    int queued;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            debug_reply_error(id, "savestate refused (netplay guest; host-only)");
            return;
        }
        queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!queued) {
        debug_reply_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                              "netplay host)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

static void cmd_savestate_status(int id, const char*)
{
    char fragment[256] = "";
    savestate_status_json(fragment, sizeof fragment);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

static void (*s_quit_teardown)(void);

void debug_server_set_quit_teardown(void (*teardown)(void)) { s_quit_teardown = teardown; }

// The client gets its ok before the process ends (or the send budget runs
// out on a client that stopped reading); the teardown stops the threads and
// the recompiler as a window close does, then exit runs the exit handlers.
static void cmd_quit(int id, const char*)
{
    debug_reply_ok(id);
    debug_server_flush_reply();
    psx_crash_trace_set_exit_origin("tcp_quit");
    if (s_quit_teardown)
        s_quit_teardown();
    else
        debug_server_shutdown();
    std::exit(0);
}

// ---- other subsystems ----

// Reached only by a bare line ping: the I/O thread answers the quoted word itself.
static void cmd_ping(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)unknown_dispatch_total(),
                          unknown_dispatch_unique_count());
}

// "{\"id\":%d,\"ok\":true,\"<key>\":<value>}" with the value a writer put into
// a buffer of size bytes; null when it wrote nothing, so the reply stays JSON.
static void reply_json_value(int id, const char* key, int size, int (*writer)(char*, int))
{
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    buf[0] = '\0';
    const int len = writer(buf, size);
    buf[len <= 0 ? 0 : len >= size ? size - 1 : len] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf[0] ? buf : "null");
    std::free(buf);
}

// record_only >= 0 sets that switch; lo and hi both >= 0 set the frame window.
static void lockstep_switches(const char* line, void (*record_only)(int), void (*window)(u32, u32))
{
    const int lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
    const int only = json_get_int(line, "record_only", -1);
    if (only >= 0)
        record_only(only);
    if (lo >= 0 && hi >= 0)
        window((u32)lo, (u32)hi);
}

static void cmd_lockstep(int id, const char* line)
{
    lockstep_switches(line, ls_set_record_only, ls_set_window);
    reply_json_value(id, "lockstep", 4096, ls_get_diverge_json);
}

static void cmd_lockstep_func(int id, const char* line)
{
    lockstep_switches(line, ls_func_set_record_only, ls_func_set_window);
    reply_json_value(id, "lockstep_func", 8192, ls_get_func_json);
}

static void cmd_idle_skip(int id, const char* line)
{
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) {
        g_idle_skip_enabled = enable;
        psx_modes_refresh();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

static void cmd_game_options(int id, const char*) { reply_json_value(id, "go", 3072, game_options_debug_json); }

static char s_xlate_sub[32];
static int xlate_writer(char* buf, int size) { return text_xlate_debug_json(s_xlate_sub, buf, size); }

static void cmd_xlate(int id, const char* line)
{
    // Only an absent sub means the statistics; an empty one names no report, so the listing.
    if (!json_get_str(line, "sub", s_xlate_sub))
        std::snprintf(s_xlate_sub, sizeof s_xlate_sub, "%s", "stats");
    reply_json_value(id, "xlate", 1048576, xlate_writer);
}

extern const DebugCommand debug_control_commands[] = {
    {"idle_skip", cmd_idle_skip},
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"ping", cmd_ping},
    {"xlate", cmd_xlate},
    {"game_options", cmd_game_options},
    {"get_registers", cmd_get_registers},
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"write_ram", cmd_write_ram},
    {"mem_words", cmd_mem_words},
    {"set_input", cmd_set_input},
    {"press", cmd_press},
    {"pad_status", cmd_pad_status},
    {"clear_input", cmd_clear_input},
    {"input_route_clear", cmd_input_route_clear},
    {"input_route_append", cmd_input_route_append},
    {"input_route_start", cmd_input_route_start},
    {"input_route_stop", cmd_input_route_stop},
    {"input_route_status", cmd_input_route_status},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {"quit", cmd_quit},
    {nullptr, nullptr},
};
