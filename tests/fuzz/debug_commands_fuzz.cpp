// libFuzzer target: request lines through the debug command table, in
// process, against a machine with its devices up, a registered CPU and a
// history of a few frames, function-trace and call-focus rings holding a
// few records and the dispatch, parity and device traces armed with some.
// The first two bytes pick the command (so every row is reached, whatever
// the line says), the third whether a host frame runs after it, whether a
// dispatch feeds the shadow call stack and whether one goes through the
// dispatch hook; the rest is
// the line's remaining keys, which may name
// another "cmd" later in the line. Commands that end the process or write files are
// left out: quit, savestate (a queued save writes a state file),
// event_ring_dump, audio_wav, the dirty-RAM log dumps, the overlay dumps
// (fingerprints, dirty regions, capture), autocompile_run (it starts the
// recompiler) and the host's picture writers (the rings, present-shot state
// and renderer statistics beside them stay in). The trace rings exist and hold records from the start, and the
// third byte may add a guest store, an I/O store and load, an event, SIO
// writes, kernel dispatches and a caught card data byte, a latency stamp, a
// present-ring record and a phase sample. The latency ring, the present ring
// and the phase sampler's last seconds hold records from the start too.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_calls.h"
#include "debug/debug_commands.h"
#include "debug/debug_control.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "debug/fntrace.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/phase_sampler.h"
#include "debug/read_trace.h"
#include "debug/sio_card_trace.h"
#include "debug/write_trace.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "host/debug_present_commands.h"
#include "host/present_rings.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"

namespace {

const char* const k_left_out[] = {"quit", "savestate", "event_ring_dump", "audio_wav", "dirty_insn_dump_file",
                                  "dirty_block_dump_file", "screenshot", "screenshot_file", "screenshot_hires",
                                  "wide_shot", "wide_full", "dump_buffer", "display_ring_get", "display_ring_aux",
                                  "present_shot", "overlay_fp_dump", "overlay_dump", "overlay_capture_dump",
                                  "autocompile_run"};

CPUState s_cpu;

bool left_out(const char* name)
{
    for (const char* n : k_left_out)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// One store into the preset boot and transition range, a card-window store,
// an I/O store (GP1 every other time), an I/O load in a preset read range and
// a vblank event.
void feed_traces(u32 n)
{
    g_debug_last_store_pc = 0x80010100u + 4 * n;
    psx_write_word(0x80097420u + 4 * (n & 3), n * 0x01010101u);
    psx_write_byte(0x80009F20u + (n & 0x1F), (u8)n);
    debug_server_trace_mmio_write(n & 1 ? 0x1F801814u : 0x1F801074u, n, 4);
    debug_server_trace_mmio_read(0x1F801070u + 4 * (n & 1), n, 4);
    event_ring_record_aux(EVENT_ENQ, 16, n);
    // SIO writes (CTRL every other time), kernel card code and event delivery, a caught card byte.
    sio_write(n & 1 ? 0x1F80104Au : 0x1F801040u, n & 0xFF);
    s_cpu.gpr[31] = 0x80001100u;
    debug_server_trace_dispatch(n & 2 ? EVCB_DELIVER : 0x1100u);
    debug_server_trace_dispatch(0x1000u + 4 * (n & 7));
    card_data_writes_arm((u8)n, 10, (int)(n & 127), (int)(n & 1));
    psx_write_byte(0x80100000u + (n & 0xFF), (u8)n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("PSX_DISPLAY_RING", "0", 1); // 84 MiB and a VRAM copy per frame buy no coverage here
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    for (int i = 0; i < 32; i++)
        s_cpu.gpr[i] = 0x80010000u + 4u * (u32)i;
    s_cpu.read_word = psx_read_word;
    s_cpu.write_word = psx_write_word;
    s_cpu.read_half = psx_read_half;
    s_cpu.write_half = psx_write_half;
    s_cpu.read_byte = psx_read_byte;
    s_cpu.write_byte = psx_write_byte;
    debug_server_set_cpu(&s_cpu);
    debug_present_commands_install();
    debug_frames_init();
    for (int i = 0; i < 8; i++)
        debug_server_record_frame();
    // Function entries (a call-focus one among them) before anything can arm synth_recurse.
    setenv("PSX_FN_FILTER", "0x80000000-0x80100000", 1);
    debug_calls_init();
    for (u32 i = 0; i < 64; i++) {
        s_cpu.gpr[4] = 0x8009B300u + 8 * i;
        debug_server_log_call_entry(i % 8 ? 0x80010000u + 16 * i : 0x80069B4Cu);
    }
    // The rings debug_server_init allocates, with a few records in each.
    write_trace_init();
    read_trace_init();
    evcb_ring_init();
    for (u32 i = 0; i < 16; i++)
        feed_traces(i);
    // Dispatches for the three traces: one armed target, every thread, every interrupt.
    const u32 watch[] = {0x80010000u, 0x80010008u};
    parity_trace_config(0, 0x80010100u, 136, 0, watch, 2);
    parity_trace_arm(1);
    device_trace_arm(1);
    fntrace_arm(0x80010040u);
    for (u32 i = 0; i < 32; i++) {
        fntrace_record(&s_cpu, 0x80010000u + 8 * i);
        psx_irq_raise((int)(i % 11), (int)i);
    }
    // Latency frames (every fourth stamped at its input only), present-ring
    // records of every kind and one beyond, and samples of every phase in
    // the last three seconds.
    for (u32 i = 0; i < 300; i++) {
        latency_ring_frame_begin();
        for (int stage = 1; stage <= 3 && i % 4; stage++)
            latency_ring_mark(stage);
    }
    for (u32 i = 0; i < 10; i++)
        present_ring_commit((u8)(i % 5), 320, 240, 320);
    const u64 now = phase_sampler_now_s();
    for (u32 i = 0; i < 600; i++)
        phase_sampler_sample(now - 1 - i % 3, (int)(i % 6), i % 7 == 0, 0x80020000u + 4 * (i % 40),
                             0x80030000u + 4 * (i % 90));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const DebugCommand* command = debug_command_at((data[0] | data[1] << 8) % debug_command_count());
    if (!command || left_out(command->name))
        return 0;
    std::string line = std::string("{\"cmd\":\"") + command->name + "\",";
    line.append((const char*)data + 3, size - 3);
    line.resize(line.size() < 8191 ? line.size() : 8191);
    line = line.substr(0, line.find('\n')); // the server reads one line
    if (!debug_server_run_request(line.c_str(), nullptr))
        std::abort(); // refused only inside a command or with a socket reply waiting
    if (data[2] & 1) {
        debug_server_record_frame();
        (void)debug_server_get_input_override();
        latency_ring_frame_begin();
    }
    if (data[2] & 8)
        latency_ring_mark(data[1] % 3 + 1);
    if (data[2] & 0x10)
        present_ring_commit((u8)(data[1] % 6), 320, 240, 320);
    if (data[2] & 0x20)
        phase_sampler_sample(phase_sampler_now_s(), data[1] % 6, data[1] & 8, 0x80020000u + (data[1] & 0xFCu),
                             0x80030000u + (data[1] & 0xFCu));
    if (data[2] & 2) { // a call or a return, as the dispatch hook sees them
        s_cpu.gpr[31] = 0x80011000u + (data[2] & 0x3Cu);
        debug_fn_trace_dispatch(0x80010000u + (data[1] & 0x3Cu));
    }
    if (data[2] & 4)
        feed_traces(data[1]);
    if (data[2] & 0x40) // through the dispatch hook, to whatever the commands armed
        fntrace_record(&s_cpu, 0x80010000u + (data[1] & 0xFCu) * 4u);
    return 0;
}
