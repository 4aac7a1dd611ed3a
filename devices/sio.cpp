// Serial port. Not built yet: nothing is ever pending and no byte moves.

#include "devices/sio.h"

u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(int) {}
int sio_card_should_hold_imask_bit7(void) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}

void sio_olv_card_unstick_pump(void) {}
void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }

// Pad options are kept, though no pad answers yet.
static int s_multitap_analog = 1;
// Port 1's pad as the host last set it; the pad protocol reads these once built.
static u16 s_pad_word = 0xFFFF;
static u8 s_pad_sticks[4] = {0x80, 0x80, 0x80, 0x80};
static int s_pad_analog;

void sio_init(void)
{
    s_pad_word = 0xFFFF;
    for (u8& b : s_pad_sticks)
        b = 0x80;
    s_pad_analog = 0;
}
void sio_set_pad_state_slot(int slot, u16 word)
{
    if (slot == 0)
        s_pad_word = word;
}
void sio_set_pad_sticks(int slot, u8 lx, u8 ly, u8 rx, u8 ry)
{
    if (slot != 0)
        return;
    s_pad_sticks[0] = lx;
    s_pad_sticks[1] = ly;
    s_pad_sticks[2] = rx;
    s_pad_sticks[3] = ry;
}
void sio_request_pad_type(int slot, int analog)
{
    if (slot == 0)
        s_pad_analog = analog != 0;
}
u32 sio_get_pad_buttons_slot(int slot) { return slot == 0 ? 0xFFFF0000u | s_pad_word : 0xFFFFFFFFu; }
int sio_get_pad_sticks_slot(int slot, u8 out[4])
{
    if (slot != 0 || !out)
        return 0;
    for (int i = 0; i < 4; i++)
        out[i] = s_pad_sticks[i];
    return s_pad_analog;
}
void sio_set_multitap_port(int) {}
void sio_set_multitap_analog(int on) { s_multitap_analog = on != 0; }
int sio_get_multitap_analog(void) { return s_multitap_analog; }
void sio_set_legacy_cfg(int) {}
void sio_netplay_canonicalize_session_pads(int) {}
void sio_set_pad_connected(int, int) {}
void sio_set_pad_analog(int slot, int analog, u8 lx, u8 ly, u8 rx, u8 ry)
{
    sio_request_pad_type(slot, analog);
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}
void sio_set_pad_config_capable(int, int) {}
int sio_hold_present_for_card(void) { return 0; }
