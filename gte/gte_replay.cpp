/*
 * Replay hooks without effect: begin reports 1, the ends do nothing.
 */
#include "gte/gte_replay.h"

int gte_replay_side_effects_begin(void) { return 1; }
void gte_replay_side_effects_end(void) {}
void gte_precision_speculative_end(void) {}
