// XA-ADPCM sectors decoded, resampled to 44.1 kHz and pushed into the SPU's
// CD ring: sectors per second (a drive streams 75 or 150).

#include <benchmark/benchmark.h>

#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"

static void BM_XaSectorDecodeResample(benchmark::State& state, u8 coding)
{
    audio_trace_init();
    spu_init();
    cdrom_init("");
    std::vector<u8> raw(2352, 0);
    raw[15] = 2;
    for (int g = 0; g < 18; g++) { // every filter and a spread of ranges, varied nibbles
        u8* group = raw.data() + 24 + 128 * g;
        for (int u = 0; u < 16; u++)
            group[u] = (u8)((u % 4) << 4 | (4 + (g + u) % 9));
        for (int k = 16; k < 128; k++)
            group[k] = (u8)(k * 37 + g * 11);
    }
    const CdXaSubheader sub{2, 1, 0, 0x64, coding};
    g_cd.mode_reg = 0x40;
    for (auto _ : state)
        benchmark::DoNotOptimize(maybe_deliver_xa_audio(raw.data(), 100, &sub));
    state.counters["xa_sectors_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    cdrom_init("");
    spu_init();
}
BENCHMARK_CAPTURE(BM_XaSectorDecodeResample, stereo_37800, 0x01);
BENCHMARK_CAPTURE(BM_XaSectorDecodeResample, mono_18900, 0x04);
