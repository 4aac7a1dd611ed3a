// Serial port with pads and memory cards.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the port, pads and cards for a boot.
void sio_init(void);
// Multitap stubs: no multitap is modelled; only the analog flag is kept.
void sio_set_multitap(int on);
void sio_set_multitap_port(int on);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int slot);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
// Legacy configuration: 0x43 never enters configuration mode, 0x45-0x4D answer at any time.
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
// The neutral pad: connected, digital, centred, nothing held, motors off; returns -1.
int sio_netplay_canonicalize_session_pads(int unused);
// Port 1's pad (slot 0; other slots are ignored).
void sio_set_pad_connected(int slot, int connected);
void sio_connect_pad(int slot);
void sio_set_pad_analog(int slot, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_config_capable(int slot, int capable);
// Stores port 1's active-low button word (low 16 bits).
void sio_set_pad_state_slot(int slot, u16 word);
void sio_set_pad_state(u16 word);
// Stores port 1's stick bytes: left X, left Y, right X, right Y (0x80 centre).
void sio_set_pad_sticks(int slot, u8 lx, u8 ly, u8 rx, u8 ry);
// Asks port 1's pad to present itself as analog (1) or digital (0).
void sio_request_pad_type(int slot, int analog);
// 0xFFFF0000 | port 1's stored word for slot 0; 0xFFFFFFFF for any other slot.
u32 sio_get_pad_buttons_slot(int slot);
// Port 1's stored sticks into out[4] and its requested type (1 analog); 0 for other slots.
int sio_get_pad_sticks_slot(int slot, u8 out[4]);
u32 sio_get_pad_buttons(void);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
// The four stick bytes; 0x80 each for other slots; nothing for a null out.
void sio_get_pad_sticks(int slot, u8 out[4]);
// Motor levels (small returned) when the pad is connected, else 0 and 0; pointers may be null.
u8 sio_get_pad_rumble(int slot, u8* small_level, u8* large_level);
// The pad protocol (0 idle, 1 selected, 2 replying), configuration mode, mode lock.
int pad_get_protocol_state(void);
int pad_get_in_config(void);
int pad_get_mode_locked(void);
u32 sio_read(u32 address);
void sio_write(u32 address, u32 value);
// Walks cycles (when positive), then one step of the legacy countdown (0 before every I_STAT read).
void sio_tick(int cycles);
// sio_tick(64).
void sio_tick_quantum(void);
// One scheduler step of pacing: handles at most one event within n cycles.
void sio_pace_walk(int cycles);
// Nonzero when an I_MASK write clearing bit 7 must leave it set (card hand-off).
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// Runs a pending title-specific card unstick when no card transaction is open.
void sio_olv_card_unstick_pump(void);
void sio_advance(u32 cycles);
// Cycles until the next interrupt-raising event; 0xFFFFFFFF unless imask bit 7 is set.
u32 sio_cycles_to_irq(u32 imask);
// The device scheduler's next event: every source, but not the retries of a
// card acknowledge waiting alone for I_STAT bit 7, which change nothing a
// walk over them does not leave as well; the guest's acknowledge of that bit
// moves the service point to the next one.
u32 sio_cycles_to_event(void);
// Sequence number of the byte trace; changes with every byte exchanged.
int sio_get_seq(void);
// 1 while a shift, a buffered byte or an acknowledge pulse is outstanding.
extern int g_sio_timing_active;
// Bytes lost to a busy shifter and buffer, and bytes written with transmit disabled.
u64 sio_get_dropped_count(void);
u64 sio_get_gated_count(void);
// 1 while a memory-card exchange is in progress.
int sio_card_protocol_active(void);
// 1 when netplay presentation must wait for a memory-card exchange.
int sio_hold_present_for_card(void);

#ifdef __cplusplus
}
#endif
