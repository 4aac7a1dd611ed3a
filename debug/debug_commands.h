// The debug command table and the helpers its handlers share. A handler gets
// the request id and the whole request line and answers with
// debug_server_send_line / debug_server_send_fmt.
#pragma once

#include "runtime/psx_runtime.h"

typedef struct DebugCommand {
    const char* name;
    void (*handler)(int id, const char* line);
} DebugCommand;

// The row whose name equals name exactly, or null (the "unknown command" reply).
const DebugCommand* debug_command_find(const char* name);
// Every row in search order: index 0 to count - 1 (the fuzzer walks them).
int debug_command_count(void);
const DebugCommand* debug_command_at(int index);

// Each family's rows, ended by a row whose name is null; debug_commands.cpp
// searches them in this order.
extern const DebugCommand debug_frame_commands[];   // frame history, snapshots, fingerprints, record-frame
extern const DebugCommand debug_control_commands[]; // memory, input, savestate, turbo, lockstep, quit
extern const DebugCommand debug_record_commands[];  // BIOS calls, HLE ring, unknown dispatches, BIOS image
extern const DebugCommand debug_call_commands[];    // function trace, call focus, synth_recurse, stack_profile
extern const DebugCommand debug_write_trace_commands[]; // write-trace rings and ranges, watchpoints, dirty break
extern const DebugCommand debug_read_trace_commands[];  // MMIO store and load rings, read ranges
extern const DebugCommand debug_freeze_commands[];      // capture freeze, instruction freezes and watches
extern const DebugCommand debug_event_ring_commands[];  // the event ring's dumps and clear
extern const DebugCommand debug_sio_card_commands[];    // serial port, memory cards, card recorders
extern const DebugCommand debug_evcb_audio_commands[];  // EvCB tables, SPU, audio taps
extern const DebugCommand debug_heartbeat_commands[];   // freeze_check
extern const DebugCommand debug_ws_commands[];          // widescreen backdrop, streaming, census, split screen
extern const DebugCommand debug_fntrace_commands[]; // fntrace_*: arming, clearing and dumping the dispatch ring
extern const DebugCommand debug_parity_commands[];  // parity trace
extern const DebugCommand debug_devtrace_commands[]; // device trace
extern const DebugCommand debug_dirty_ram_commands[]; // dirty-RAM counters, bitmaps and interpreter logs
extern const DebugCommand debug_overlay_commands[];   // overlay loader, dumps and switches, autocompile, data shards
extern const DebugCommand debug_device_ring_commands[]; // DMA/MDEC state, CD timing, bursts and logs, GP1, IRQ and stack rings
extern const DebugCommand debug_gpu_gte_commands[]; // shaded-quad capture, GTE registers, widescreen margin
extern const DebugCommand debug_device_commands[];    // interrupts, root counters, CD-ROM state and instant rate
extern const DebugCommand debug_cdrom_commands[];     // the CD-ROM sector, history and trace rings and their clears
extern const DebugCommand debug_dma_mdec_commands[];  // the DMA, MDEC and I_MASK traces and their clears
extern const DebugCommand debug_profile_commands[];  // phase sampler, latency, call-entry profile
extern const DebugCommand debug_probe_commands[];    // cycle watch, PC probes
extern const DebugCommand debug_register_trace_commands[]; // probe trace, saved registers, crossing probe, d44 ring
extern const DebugCommand debug_dispatch_commands[]; // dispatch ring, distinct targets
extern const DebugCommand debug_thread_commands[];   // thread switches, exception restores, thread contexts

// The launcher's own rows (present shots, the OpenGL renderer's diagnostics),
// set at start-up; null removes them.
void debug_commands_set_host_family(const DebugCommand* rows);

// "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}" with the text as given.
void debug_reply_error(int id, const char* text);
// "{\"id\":%d,\"ok\":true}"
void debug_reply_ok(int id);
// A reply buffer of size bytes; null after answering error_text ("oom" or
// "alloc failed", as the command has it) when it cannot be allocated.
char* debug_reply_buffer(int id, size_t size, const char* error_text);
// Sends the buffer as one reply line and frees it.
void debug_reply_send_free(char* buf);
// A hexadecimal key (32 characters at most; "0x" or "0X" skipped; a bare
// decimal arrives converted): 1 and the value as a 32-bit strtoul reads it
// (saturated past 32 bits, "-5" is 0xFFFFFFFB); 0 when absent.
int debug_arg_hex(const char* line, const char* key, u32* out);
// debug_arg_hex for keys whose command must change nothing on a bad value: 0
// also when the text is not one hexadecimal number (empty, "zz", "12g").
int debug_arg_hex_exact(const char* line, const char* key, u32* out);
// The default of an integer key whose absence (or this value) leaves a setting alone.
inline constexpr int k_debug_keep = -123456789;
// A request count forced into [lo, hi].
inline int debug_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Lower-case hexadecimal pairs of n bytes into out (2n + 1 bytes with the NUL).
void debug_hex_bytes(char* out, const u8* bytes, int n);

// The host audio output's statistics for audio_stats (psx_audio_out_stats of
// the host, which links above this library); without one the output reads inactive.
typedef int (*DebugAudioOutStats)(double* fill_ms, double* target_ms, u64* underruns, u64* overflow_drops,
                                  double* correction, int* legacy, int* host_rate);
void debug_set_audio_out_stats(DebugAudioOutStats stats);
