/* A small hand-written generated code set for unit tests: a BIOS backend
 * with ten table rows and three kernel bodies laid out like the real BIOS
 * image, game rows with resume points, and an overlay entry with two
 * variants. Every native function logs its key and then runs an optional
 * per-function hook that a test installs. */
#ifndef QUORVALIN_FAKEGEN_H
#define QUORVALIN_FAKEGEN_H

#include "runtime/bios_backend.h"
#include "runtime/game_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FAKEGEN_LOG_SIZE 256

/* Keys of the functions that ran, in order. */
extern u32 fakegen_log[FAKEGEN_LOG_SIZE];
extern u32 fakegen_log_count;
/* Per-function behaviour, indexed by the function's key; null: return to the caller. */
typedef void (*FakegenHook)(CPUState* cpu);
void fakegen_set_hook(u32 key, FakegenHook hook);
void fakegen_reset(void);

extern const PsxBiosImage OpenBIOS_psx_bios_image;
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;

/* Game functions: an entry with a resume point at +0x10, and a second function. */
#define FAKEGEN_GAME_FN1 0x80010000u
#define FAKEGEN_GAME_FN1_RESUME 0x80010010u
#define FAKEGEN_GAME_FN2 0x80010100u
/* The overlay entry and the byte each variant was compiled from (16 bytes of it). */
#define FAKEGEN_OVERLAY 0x80100000u
#define FAKEGEN_OVERLAY_BYTE_A 0xAAu
#define FAKEGEN_OVERLAY_BYTE_B 0xBBu
#define FAKEGEN_OVERLAY_KEY_A 0xA0000001u
#define FAKEGEN_OVERLAY_KEY_B 0xB0000002u

#ifdef __cplusplus
}
#endif

#endif
