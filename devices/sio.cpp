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
void sio_init(void) {}
void sio_set_multitap_port(int) {}
void sio_set_multitap_analog(int on) { s_multitap_analog = on != 0; }
int sio_get_multitap_analog(void) { return s_multitap_analog; }
void sio_set_legacy_cfg(int) {}
void sio_netplay_canonicalize_session_pads(int) {}
void sio_set_pad_connected(int, int) {}
void sio_set_pad_analog(int, int, u8, u8, u8, u8) {}
void sio_set_pad_config_capable(int, int) {}
int sio_hold_present_for_card(void) { return 0; }
