// Port 1's controller pad: digital/analog modes, configuration mode, rumble
// map and the host's setters. Only slot 0 has a pad.

#include <initializer_list>

#include "devices/sio.h"
#include "devices/sio_internal.h"

// Emulates the controller on port 1 one serial byte at a time: each byte the guest sends goes
// through pad_process_byte, which puts an answer on the shared SIO bus. An address byte selects
// the pad, a command byte makes build_reply prepare the whole reply, and the following bytes clock
// it out while take_parameter reads them as settings. Host setters change the same static state
// between bytes, so a poll reports whatever was set when its command byte arrived. The rest resets
// that state, or copies it to and from snapshots.
static u16 s_buttons = 0xFFFF;
static u8 s_stick[4] = {0x80, 0x80, 0x80, 0x80}; // LX, LY, RX, RY
// Bit n stands for slot n; the setters here only touch bit 0.
static u8 s_connected;
static u8 s_analog;
// Mode the host asked for: 0 digital, 1 analog, -1 none. It waits here until the pad is idle, out
// of configuration and unlocked.
static s8 s_type_req = -1;
static u8 s_supports_config = 1;
static u8 s_in_config;
static u8 s_mode_locked;
// Entry n says which motor byte n + 2 of a poll drives: 0x00 small, 0x01 large, any other value
// none.
static u8 s_rumble_map[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static u8 s_rumble_small, s_rumble_large;
int g_pad_legacy_cfg;
static int s_multitap_analog_hack;

static int s_state; // 0 idle, 1 selected, 2 replying
static int s_active_logical;
static u8 s_cmd, s_idx, s_len;
static u8 s_response[8];

void pad_protocol_idle(void)
{
    s_state = 0;
    s_cmd = s_idx = s_len = 0;
}

int pad_protocol_state(void) { return s_state; }

static void motors_off(void) { s_rumble_small = s_rumble_large = 0; }

// Nothing held, centred, digital, config-capable, unmapped motors off.
static void inputs_neutral(void)
{
    s_buttons = 0xFFFF;
    for (u8& b : s_stick)
        b = 0x80;
    s_analog = 0;
    s_type_req = -1;
    s_supports_config = 1;
    s_in_config = 0;
    s_mode_locked = 0;
    for (u8& b : s_rumble_map)
        b = 0xFF;
    motors_off();
}

// Leaves the pad unplugged, so the host must connect it before it answers. The legacy flag is
// kept.
void pad_reset_for_init(void)
{
    inputs_neutral();
    s_connected = 0;
    pad_protocol_idle();
    s_active_logical = 0;
}

static void answer(u8 rx, bool ack)
{
    g_sio_bus.rx_data = rx;
    // The acknowledge bit tells the guest that another byte is expected; refusals and the last
    // reply byte leave it unset.
    if (ack)
        g_sio_bus.stat |= 0x0080;
    g_sio_bus.stat |= 0x0007;
}

// Takes at most six bytes after the identity and 0x5A, and pads with zeros to the 8 bytes of
// s_response.
static void fill(u8 id, std::initializer_list<u8> rest)
{
    s_response[0] = id;
    s_response[1] = 0x5A;
    int i = 2;
    for (u8 b : rest)
        s_response[i++] = b;
    while (i < 8)
        s_response[i++] = 0;
}

// Digital: identity, 5A, buttons; otherwise the sticks follow as RX RY LX LY.
static u8 fill_poll(u8 id)
{
    // Buttons are active low and go out low byte first: 0xBFFF is sent as FF, BF.
    fill(id, {(u8)(s_buttons & 0xFF), (u8)(s_buttons >> 8), s_stick[2], s_stick[3], s_stick[0], s_stick[1]});
    // The identity's low nibble counts 16-bit words after the two header bytes: 0x41 gives 2 + 1 *
    // 2 = 4, while 0x73 and 0xF3 give 2 + 3 * 2 = 8.
    return id == 0x41 ? 4 : 8;
}

// Builds the reply to command b; its length, 0 when the pad refuses it.
static u8 build_reply(u8 b)
{
    const u8 id = s_in_config ? 0xF3 : s_analog ? 0x73 : 0x41;
    const bool legacy = g_pad_legacy_cfg != 0;
    if (b != 0x42 && !s_supports_config)
        return 0;
    switch (b) {
    case 0x42:
        return fill_poll(id);
    case 0x43:
        // Outside configuration this command answers like a poll; the switch itself happens later,
        // when take_parameter sees byte 2. In legacy mode the reply is always the 0xF3 one and the
        // mode never switches.
        if (legacy || s_in_config) {
            fill(0xF3, {});
            return 8;
        }
        return fill_poll(id);
    case 0x44:
    case 0x4F:
        if (legacy || !s_in_config)
            return 0;
        fill(0xF3, {});
        return 8;
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x4C:
    case 0x4D:
        // Legacy mode answers these queries without entering configuration first.
        if (!legacy && !s_in_config)
            return 0;
        if (b == 0x45)
            fill(0xF3, {0x03, (u8)(s_analog ? 1 : 0), 0x01, 0x02, 0x01, 0x00});
        else if (b == 0x46)
            fill(0xF3, {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        else if (b == 0x47)
            fill(0xF3, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
        else if (b == 0x4C)
            fill(0xF3, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        else if (legacy)
            fill(0xF3, {});
        else
            fill(0xF3, {s_rumble_map[0], s_rumble_map[1], s_rumble_map[2], s_rumble_map[3], s_rumble_map[4],
                        s_rumble_map[5]});
        // For 0x4D the reply was copied before any parameter arrived, so the guest reads back the
        // old map while sending the new one.
        return 8;
    default:
        return 0;
    }
}

// The byte at reply index i taken as the command's parameter.
static void take_parameter(u8 i, u8 b)
{
    const bool legacy = g_pad_legacy_cfg != 0;
    if (s_cmd == 0x42 && i >= 2 && i <= 7) {
        const u8 motor = s_rumble_map[i - 2];
        if (motor == 0x00)
            s_rumble_small = b;
        else if (motor == 0x01)
            s_rumble_large = b;
    } else if (s_cmd == 0x4D && i >= 2 && i <= 7) {
        s_rumble_map[i - 2] = b;
    } else if (s_cmd == 0x43 && !legacy && i == 2) {
        s_in_config = b == 0x01;
    } else if (s_cmd == 0x44 && !legacy) {
        if (i == 2) {
            s_analog = b == 0x01;
            // The guest's choice of mode cancels a host request still waiting.
            s_type_req = -1;
        } else if (i == 3) {
            if (b == 0x03)
                s_mode_locked = 1;
            else if (b == 0x02)
                s_mode_locked = 0;
        }
    }
}

void pad_process_byte(u8 b)
{
    if (s_state == 0) {
        // Applied only between transfers, so the identity and length cannot change in the middle
        // of a reply. A blocked request stays pending.
        if ((s_type_req == 0 || s_type_req == 1) && !s_in_config && !s_mode_locked) {
            s_analog = (u8)s_type_req;
            s_type_req = -1;
        }
        const int slot = g_sio_bus.selected_slot;
        if (b == 0x01 && (slot == 0 || slot == 1) && (s_connected & (1u << slot))) {
            s_active_logical = slot;
            s_state = 1;
            answer(0xFF, true);
        } else {
            answer(0xFF, false);
        }
        return;
    }
    if (s_state == 1) {
        s_cmd = b;
        s_idx = 1;
        // The connection is checked again because the host may unplug the pad after it was
        // selected.
        const u8 len = (s_active_logical == 0 && (s_connected & 1)) ? build_reply(b) : 0;
        if (!len) {
            pad_protocol_idle();
            answer(0xFF, false);
            return;
        }
        s_len = len;
        s_state = 2;
        answer(s_response[0], true);
        return;
    }
    const u8 i = s_idx;
    take_parameter(i, b);
    // A normal reply goes idle on its last byte, so this catches an index restored from a snapshot
    // that is already at or past the end.
    if (i >= s_len) {
        pad_protocol_idle();
        answer(0xFF, false);
        return;
    }
    s_idx = (u8)(i + 1);
    const bool last = s_idx >= s_len;
    // A digital poll runs 01, 42 and three more bytes, answered FF, 41, 5A and two button bytes;
    // only the last goes without acknowledge.
    answer(s_response[i], !last);
    if (last)
        pad_protocol_idle();
}

// The host side.

void sio_set_pad_state_slot(int slot, u16 word)
{
    if (slot == 0)
        s_buttons = word;
}
void sio_set_pad_state(u16 word) { s_buttons = word; }
void sio_set_pad_sticks(int slot, u8 lx, u8 ly, u8 rx, u8 ry)
{
    if (slot != 0)
        return;
    s_stick[0] = lx;
    s_stick[1] = ly;
    s_stick[2] = rx;
    s_stick[3] = ry;
}
void sio_set_pad_analog(int slot, int analog, u8 lx, u8 ly, u8 rx, u8 ry)
{
    if (slot != 0)
        return;
    // Takes effect at once, even when locked or in configuration, and drops a waiting request that
    // would otherwise undo it.
    s_type_req = -1;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
    s_analog = analog != 0;
}
void sio_request_pad_type(int slot, int analog)
{
    if (slot != 0)
        return;
    const u8 want = analog != 0;
    // Asking for the current mode withdraws an earlier request for the other one.
    s_type_req = s_analog == want ? -1 : (s8)want;
}
void sio_set_pad_connected(int slot, int connected)
{
    if (slot != 0)
        return;
    if (connected) {
        s_connected |= 1;
    } else {
        s_connected &= (u8)~1u;
        // Otherwise the old motor levels would come back when the pad is plugged in again.
        motors_off();
    }
}
void sio_connect_pad(int slot)
{
    if (slot == 0)
        s_connected |= 1;
}
void sio_set_pad_config_capable(int slot, int capable)
{
    if (slot != 0)
        return;
    s_supports_config = capable != 0;
    if (!capable) {
        // Without configuration support every command but 0x42 is refused, so the guest could no
        // longer leave the mode itself.
        s_in_config = 0;
        motors_off();
    }
}
void sio_set_legacy_cfg(int on)
{
    g_pad_legacy_cfg = on != 0;
    // In legacy mode 0x43 does not change this flag, so a pad left in configuration would keep
    // answering polls as 0xF3.
    s_in_config = 0;
}
int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }
u32 sio_get_pad_buttons(void) { return s_buttons; }
// The upper half is all ones: 0xBFFF reads as 0xFFFFBFFF, and another slot reads as nothing held.
u32 sio_get_pad_buttons_slot(int slot) { return slot == 0 ? 0xFFFF0000u | s_buttons : 0xFFFFFFFFu; }
int sio_get_pad_connected(int slot) { return slot == 0 ? (s_connected & 1) : 0; }
int sio_get_pad_analog(int slot) { return slot == 0 ? s_analog : 0; }
void sio_get_pad_sticks(int slot, u8 out[4])
{
    if (!out)
        return;
    for (int i = 0; i < 4; i++)
        out[i] = slot == 0 ? s_stick[i] : 0x80;
}
int sio_get_pad_sticks_slot(int slot, u8 out[4])
{
    if (slot != 0 || !out)
        return 0;
    sio_get_pad_sticks(slot, out);
    // Reports a waiting request as if it were already in force; 0 means digital as well as a bad
    // slot or null output.
    return s_type_req >= 0 ? s_type_req : s_analog;
}
u8 sio_get_pad_rumble(int slot, u8* small_level, u8* large_level)
{
    const bool on = slot == 0 && (s_connected & 1);
    const u8 s = on ? s_rumble_small : 0, l = on ? s_rumble_large : 0;
    if (small_level)
        *small_level = s;
    if (large_level)
        *large_level = l;
    return s;
}
int pad_get_in_config(void) { return s_in_config; }
int pad_get_mode_locked(void) { return s_mode_locked; }
int pad_get_protocol_state(void) { return s_state; }

// Puts the pad in one fixed state, connected, idle and neutral, whatever happened before. The
// argument is ignored and the result is always -1.
int sio_netplay_canonicalize_session_pads(int)
{
    pad_protocol_idle();
    g_sio_bus.selected_slot = 0;
    s_active_logical = 0;
    for (u8& b : s_response)
        b = 0;
    if (g_sio_bus.active_device == SIO_DEV_PAD)
        g_sio_bus.active_device = SIO_DEV_NONE;
    s_connected |= 1;
    inputs_neutral();
    return -1;
}

// Buttons, sticks, configuration support and the legacy flag are not copied; the active slot is
// read separately through pad_get_active_logical.
void pad_get_snap(PadSnapState* o)
{
    o->analog = s_analog;
    o->connected = s_connected;
    o->state = s_state;
    for (int i = 0; i < 8; i++)
        o->response[i] = s_response[i];
    o->len = s_len;
    o->idx = s_idx;
    o->cmd = s_cmd;
    o->in_config = s_in_config;
    o->type_req = s_type_req;
    for (int i = 0; i < 6; i++)
        o->rumble_map[i] = s_rumble_map[i];
    o->rumble_small = s_rumble_small;
    o->rumble_large = s_rumble_large;
    o->mode_locked = s_mode_locked;
}

void pad_set_snap(const PadSnapState* s, int active_logical)
{
    s_analog = s->analog;
    s_connected = s->connected;
    s_state = s->state;
    for (int i = 0; i < 8; i++)
        s_response[i] = s->response[i];
    s_len = s->len;
    s_idx = s->idx;
    s_cmd = s->cmd;
    s_in_config = s->in_config;
    // Keeps the low byte and sign-extends it, so both 0xFF and -1 come back as no request.
    s_type_req = (s8)(s->type_req & 0xFF);
    for (int i = 0; i < 6; i++)
        s_rumble_map[i] = s->rumble_map[i];
    s_rumble_small = s->rumble_small;
    s_rumble_large = s->rumble_large;
    s_mode_locked = s->mode_locked;
    s_active_logical = active_logical;
    // Checked after everything is restored, since s_len is what keeps pad_process_byte inside
    // s_response.
    if (s_len > 8) // a reply past the 8-byte buffer
        pad_protocol_idle();
}

int pad_get_active_logical(void) { return s_active_logical; }

// The multitap is not modelled.
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { s_multitap_analog_hack = on != 0; }
int sio_get_multitap_analog(void) { return s_multitap_analog_hack; }
