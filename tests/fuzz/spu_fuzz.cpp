// libFuzzer target: SPU savestate blocks of the exact size through
// spu_snapshot_read, each taken block followed by a render and the transfer
// port, the way a loaded state runs on. The first byte picks the block: the
// input as it stands (zero-padded to size), or our own block of a playing SPU
// (voices, sweeps, noise, reverb, the IRQ armed) with bytes replaced at the
// offsets the input names, which keeps most of the state in range. It links
// the SPU files and the audio trace they feed alone, with the few runtime
// symbols they use defined here.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "devices/spu_shadow.h"
#include "devices/spu_snapshot.h"

extern "C" {
u64 s_frame_count;
u64 psx_get_cycle_count(void) { return 0; }
void psx_irq_raise(int, int) {}
}

namespace {

std::vector<u8> s_ram;     // sound RAM every input starts from
std::vector<u8> s_playing; // our block of the playing SPU

u32 voice_reg(u32 v, u32 offset) { return 0x1F801C00u + 16 * v + offset; }

void build_playing_state()
{
    audio_trace_init();
    spu_init();
    u8* ram = spu_get_ram_ptr();
    for (u32 i = 0; i < SPU_RAM_BYTES; i++) // varied ADPCM: every 16 bytes a header, flags from the bytes
        ram[i] = (u8)((i * 2654435761u) >> 13);
    for (u32 v = 0; v < 24; v++) {
        spu_write(voice_reg(v, 0x0), v % 3 ? 0x3000 : 0x8000 | (0x20 + v));
        spu_write(voice_reg(v, 0x2), v % 2 ? 0xC000 | v : 0x2000);
        spu_write(voice_reg(v, 0x4), 0x400 + 0x180 * v);
        spu_write(voice_reg(v, 0x6), (0x1000 + 0x3000 * v) / 8);
        spu_write(voice_reg(v, 0x8), 0x80FF - v);
        spu_write(voice_reg(v, 0xA), 0x4000 | (v << 6) | 0x10);
    }
    const u32 regs[][2] = {{0x1F801D80, 0x8040}, {0x1F801D82, 0x3FFF}, {0x1F801D94, 0x0030}, {0x1F801D98, 0xFFFF},
                           {0x1F801D9A, 0x00FF}, {0x1F801D84, 0x5000}, {0x1F801D86, 0x5000}, {0x1F801DA2, 0xE000},
                           {0x1F801DC4, 0x6000}, {0x1F801DC6, 0x4000}, {0x1F801DD0, 0x3000}, {0x1F801DD4, 0x300},
                           {0x1F801DE0, 0x200},  {0x1F801DFC, 0x7000}, {0x1F801DFE, 0x7000}, {0x1F801DA4, 0xF100},
                           {0x1F801DB0, 0x4000}, {0x1F801DB2, 0x4000}, {0x1F801DAA, 0xC0C5}, {0x1F801D88, 0xFFFF},
                           {0x1F801D8A, 0x00FF}};
    for (const auto& r : regs)
        spu_write(r[0], r[1]);
    StereoFrame out[777];
    spu_render(out, 777);
    spu_write(0x1F801D8C, 0x0F0F); // some voices into release
    spu_render(out, 33);
    s_playing.resize(spu_snapshot_bytes());
    spu_snapshot_write(s_playing.data());
    s_ram.assign(ram, ram + SPU_RAM_BYTES);
}

// A block of ours must always be taken back, whatever the state ran into.
void resave()
{
    u8 block[SPU_SNAPSHOT_BYTES];
    spu_snapshot_write(block);
    if (spu_snapshot_read(block, sizeof block) != 1)
        std::abort();
}

void run_on(const u8* data, size_t size)
{
    static StereoFrame out[SPU_RENDER_MAX];
    const StereoFrame cd[4] = {{1200, -1200}, {-3000, 3000}, {32767, -32768}, {5, 5}};
    spu_cd_audio_push(cd, 4);
    spu_render(out, 1 + data[1]);
    u8 block[SPU_SNAPSHOT_BYTES];
    spu_snapshot_write(block);
    if (spu_snapshot_read(block, sizeof block) != 1)
        std::abort();
    // The transfer port at the restored address, then a little more sound.
    const u32 word = size > 5 ? (u32)data[2] | (u32)data[3] << 8 | (u32)data[4] << 16 | (u32)data[5] << 24 : 0;
    spu_dma_write(word);
    (void)spu_dma_read();
    spu_write(0x1F801DA8, word);
    spu_render(out, 64);
    resave();

    SpuDebugInfo info;
    SpuGlobalDebugState global;
    SpuVoiceDebugState voice;
    u32 digests[3];
    u8 peek[64];
    spu_debug_info(&info);
    spu_get_global_state(&global);
    for (u32 v = 0; v < 25; v++)
        spu_get_voice_state(v, &voice);
    spu_snapshot_part_digests(digests);
    if (spu_ram_peek(global.reverb_cur, peek, sizeof peek) > sizeof peek)
        std::abort();
    SpuEvent events[8];
    if (spu_event_get(events, 8) > 8)
        std::abort();
    // What the renders left in the audio trace.
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    AudioTraceEvent trace[8];
    if (audio_trace_events_get(trace, 8) > 8 || audio_trace_tap_total(0) < 65)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        build_playing_state();
        started = true;
    }
    if (size < 2)
        return 0;
    std::memcpy(spu_get_ram_ptr(), s_ram.data(), SPU_RAM_BYTES);
    spu_shadow_set_enabled(data[0] & 0x80);
    spu_shadow_reset();
    std::vector<u8> block;
    if (data[0] & 1) {
        block = s_playing;
        for (size_t i = 2; i + 2 < size; i += 3)
            block[(data[i] | data[i + 1] << 8) % block.size()] = data[i + 2];
    } else {
        block.assign(data + 2, data + size);
        block.resize(SPU_SNAPSHOT_BYTES, 0);
    }
    // Start every input from the playing state, so a refused block is seen to change nothing.
    if (spu_snapshot_read(s_playing.data(), SPU_SNAPSHOT_BYTES) != 1)
        std::abort();
    if (spu_snapshot_read(block.data(), SPU_SNAPSHOT_BYTES) == 1) {
        run_on(data, size);
    } else {
        std::vector<u8> now(SPU_SNAPSHOT_BYTES);
        spu_snapshot_write(now.data());
        if (now != s_playing)
            std::abort();
    }
    return 0;
}
