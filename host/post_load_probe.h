// The post-load probe: with PSX_POST_LOAD_PROBE=1 every state load arms it
// for 300 vblanks, in which it writes what the runtime, the GPU and the
// CD-ROM did each vblank and where the guest sat while the GPU got nothing.
// It changes no emulated state.
#pragma once

// The state-load hook's step: arms the probe (or idles it when disabled).
void post_load_probe_arm_after_load(void);
// The host frame's closing step; reached = the frame reached the presenter.
void post_load_probe_on_vblank(int turbo, int reached);
// Probe vblanks still to run (0 idle).
int post_load_probe_left(void);
// Tests: forget the cached PSX_POST_LOAD_PROBE answer and idle the probe.
void post_load_probe_reset_for_tests(void);
