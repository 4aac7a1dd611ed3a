// The serial port's savestate block: registers, the pad, the card protocol
// (working state and both parked slots), byte pacing, the interrupt
// bookkeeping, the rumble group and the pad's mode lock, packed
// little-endian. Each later group went on the end, so an older block is a
// prefix of today's.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_SNAPSHOT_BYTES 546u
#define SIO_SNAPSHOT_NO_LOCK_BYTES 545u // an older block without the mode lock
#define SIO_SNAPSHOT_LEGACY_BYTES 537u  // an older one without the rumble group too

u32 sio_snapshot_bytes(void); // SIO_SNAPSHOT_BYTES
// Writes the block into sio_snapshot_bytes() bytes; a null buffer writes nothing.
void sio_snapshot_write(u8* buffer);
// 1 when restored; 0 for a null buffer, a size other than 546, 545 or 537 or a
// field out of range, which changes nothing. What an older block lacks keeps
// its value, but for the rumble group, which gets a fixed map with both motors off.
int sio_snapshot_read(const u8* buffer, u32 size);
// 1 when sio_snapshot_read would accept the block; applies nothing.
int sio_snapshot_check(const u8* buffer, u32 size);
// Ends of the registers, pad, cards, pacing and the whole block: {10, 34, 471, 529, 546}.
void sio_snapshot_section_ends(u32 out[5]);

#ifdef __cplusplus
}
#endif
