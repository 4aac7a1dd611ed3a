// What the port, the pad and the cards share inside devices/: the bus fields
// a device answers through, and the card seam.
#pragma once

#include "runtime/psx_runtime.h"

enum { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };

struct SioBus {
    u8 rx_data;        // the byte the device answered
    u16 stat;          // STAT; devices set bit 7 (acknowledge) and 0x0007
    u16 ctrl;
    int selected_slot; // CTRL bit 13 at the exchange's first byte
    int active_device; // SIO_DEV_*
};
extern SioBus g_sio_bus;

// One card byte: sets rx_data and may set STAT bit 7; 1 while the card's
// exchange goes on. Null: both card slots are empty.
typedef int (*SioCardByteFn)(int slot, u8 byte);
void sio_set_card_byte_fn(SioCardByteFn fn);

// The pad protocol (devices/pad.cpp).
void pad_process_byte(u8 b);
void pad_protocol_idle(void);
void pad_reset_for_init(void);
int pad_protocol_state(void);
