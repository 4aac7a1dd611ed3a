// Text translation: packs in the game's "translations" folder map the exact
// bytes of the game's Shift-JIS strings to translations. Strings are swapped
// as dispatched functions receive them, fixed labels and messages are
// rewritten in guest RAM, and uploaded images are replaced in VRAM.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start-up: the language (PSX_LANG, else lang, else unchanged), the pack folder
// below dir, capture mode from PSX_XLATE_CAPTURE, then the packs.
void text_xlate_init(const char* dir, const char* lang);
// The language finally chosen (PSX_LANG wins); reloads the packs when it changed.
void text_xlate_set_language(const char* lang);
// Before every dispatched call: records and substitutes strings in a0..a3 and
// now and then writes the fixed patches.
void text_xlate_on_dispatch(CPUState* cpu, u32 target);
// 1 while the dispatch hook may record or change anything (capture or substitution armed).
int text_xlate_dispatch_armed(void);
// After a CPU-to-VRAM transfer into the rectangle (16-bit pixels).
void text_xlate_vram_upload(int x, int y, int w, int h);
// The "xlate" report chosen by sub (null: "stats") into buf; returns the
// length the whole text needs, which may exceed size.
int text_xlate_debug_json(const char* sub, char* buf, int size);

#ifdef __cplusplus
}
#endif
