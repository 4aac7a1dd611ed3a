// The GTE's side effects during a shadow replay of native code. The GTE keeps
// no state beyond its registers yet (which the replay compares), so the
// sandbox has nothing to hold back; the widescreen projection's precision
// regions will be the first to need it.
#pragma once

// 1 when the sandbox is up; end takes it down.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
// Ends a speculative precision region a long jump left open.
void gte_precision_speculative_end(void);
