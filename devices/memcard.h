// Memory cards: the two card files the serial port reads and writes.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Explicit card paths (null: the folder's default names) and enable flags.
typedef struct MemcardOptions {
    const char* card1_path;
    int card1_enabled;
    const char* card2_path;
    int card2_enabled;
} MemcardOptions;

void memcard_init_slots(const char* folder, const MemcardOptions* options);
// Writes the cards that changed.
void memcard_flush_all(void);

#ifdef __cplusplus
}
#endif
