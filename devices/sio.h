// Serial port with pads and memory cards.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the port, pads and cards for a boot.
void sio_init(void);
void sio_set_multitap_port(int on);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
void sio_set_legacy_cfg(int on);
void sio_netplay_canonicalize_session_pads(int on);
// Port 1's pad (slot 0; other slots are ignored).
void sio_set_pad_connected(int slot, int connected);
void sio_set_pad_analog(int slot, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_config_capable(int slot, int capable);
// Stores port 1's active-low button word (low 16 bits).
void sio_set_pad_state_slot(int slot, u16 word);
// Stores port 1's stick bytes: left X, left Y, right X, right Y (0x80 centre).
void sio_set_pad_sticks(int slot, u8 lx, u8 ly, u8 rx, u8 ry);
// Asks port 1's pad to present itself as analog (1) or digital (0).
void sio_request_pad_type(int slot, int analog);
// 0xFFFF0000 | port 1's stored word for slot 0; 0xFFFFFFFF for any other slot.
u32 sio_get_pad_buttons_slot(int slot);
// Port 1's stored sticks into out[4] and its requested type (1 analog); 0 for other slots.
int sio_get_pad_sticks_slot(int slot, u8 out[4]);
u32 sio_read(u32 address);
void sio_write(u32 address, u32 value);
// With 0: counts a pending delayed interrupt down one step (before every I_STAT read).
void sio_tick(int cycles);
// Nonzero when an I_MASK write clearing bit 7 must leave it set (card hand-off).
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// Runs a pending title-specific card unstick when no card transaction is open.
void sio_olv_card_unstick_pump(void);
void sio_advance(u32 cycles);
// Cycles until the next interrupt-raising event; 0xFFFFFFFF unless imask bit 7 is set.
u32 sio_cycles_to_irq(u32 imask);
// Sequence number of the byte trace; changes with every byte exchanged.
int sio_get_seq(void);
// 1 while a memory-card exchange is in progress.
int sio_card_protocol_active(void);
// 1 when netplay presentation must wait for a memory-card exchange.
int sio_hold_present_for_card(void);

#ifdef __cplusplus
}
#endif
