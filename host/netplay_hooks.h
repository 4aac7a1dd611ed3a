// The hooks through which a netplay session shapes presentation: the local
// split view with its aspect, the frame barrier, the re-present during a
// re-simulation and the present-gap recorder. No session can start in this
// build, so only the viewport set-up and the recorder's early return run.
#pragma once

// Start-up, right after the mod plugins: enabled = a session was asked for.
void apply_netplay_local_viewport_aspect(bool enabled);
void netplay_barrier_admit(int flags);
void netplay_hold_last_present_tick(void);
void netplay_note_present(void);
