// A real SDL device: the disk driver writes what the output plays, at real
// time, into a raw file that is kept as WAV. A fake SPU renders a 1 kHz sine
// of amplitude 8000; 120 vblanks are paced by the device's own consumption.

#include "host/audio_out.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_volume.h"
#include "host/psx_sdl_audio.h"

namespace {

namespace fs = std::filesystem;

u64 s_sine_pos;

void sine_render(StereoFrame* out, int frames)
{
    const double w = 2.0 * 3.14159265358979323846 * 1000.0 / 44100.0;
    for (int i = 0; i < frames; i++, s_sine_pos++) {
        s16 v = static_cast<s16>(std::lrint(8000.0 * std::sin(w * static_cast<double>(s_sine_pos))));
        out[i] = StereoFrame{v, v};
    }
}

struct Capture {
    std::vector<s16> left;
    int rate = 0;
    int stalled_at = -1; // the vblank at which the device stopped pulling
};

void put_le(std::FILE* f, u32 v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

// Keeps the capture as a 16-bit stereo WAV beside the tests.
void keep_as_wav(const fs::path& raw, const fs::path& wav, int rate, std::vector<char>& data)
{
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    ASSERT_TRUE(in) << raw;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(in);
    std::FILE* out = std::fopen(wav.c_str(), "wb");
    ASSERT_TRUE(out) << wav;
    u32 bytes = static_cast<u32>(data.size());
    std::fwrite("RIFF", 1, 4, out);
    put_le(out, 36 + bytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, out);
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 2, 2);
    put_le(out, static_cast<u32>(rate), 4);
    put_le(out, static_cast<u32>(rate) * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    std::fwrite("data", 1, 4, out);
    put_le(out, bytes, 4);
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
    fs::remove(raw);
}

// Frames the device has asked for so far (input frames on the legacy path).
u64 device_frames()
{
    psx_sdl_audio_lock(sdl_audio_device);
    u64 n = audio_trace_tap_total(2);
    psx_sdl_audio_unlock(sdl_audio_device);
    return n;
}

// Waits for the device to reach a point; a dead device fails instead of hanging.
template <class Ready>
bool wait_device(Ready ready)
{
    for (int i = 0; i < 10000 && !ready(); i++)
        SDL_Delay(1);
    return ready();
}

Capture run_disk(const std::string& name, bool legacy, int freq, int volume)
{
    Capture cap;
    fs::path raw = fs::current_path() / (name + ".raw");
    fs::path wav = fs::current_path() / (name + ".wav");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    if (legacy)
        setenv("QUORVALIN_AUDIO_LEGACY", "1", 1);
    else
        unsetenv("QUORVALIN_AUDIO_LEGACY");
    sdl_audio_reset_for_test();
    sdl_audio_set_render_for_test(sine_render);
    audio_trace_init();
    host_volume_set(volume);
    s_sine_pos = 0;
    psx_cycle_count = 1000;
    psx_audio_out_open(freq);
    EXPECT_NE(sdl_audio_device, 0u) << SDL_GetError();
    if (!sdl_audio_device)
        return cap;
    cap.rate = g_audio_host_rate;
    sdl_audio_pump(false);
    const double per_in = static_cast<double>(cap.rate) / 44100.0;
    for (int v = 0; v < 120; v++) {
        bool ok = legacy ? wait_device([] { return psx_sdl_audio_queued_size(sdl_audio_device) <= 3 * 2940u; })
                         : wait_device([&] { return device_frames() >= static_cast<u64>(v * 735 * per_in); });
        if (!ok) {
            cap.stalled_at = v;
            break;
        }
        psx_cycle_count += 768u * 735u;
        sdl_audio_update(0, 0);
    }
    if (legacy)
        wait_device([] { return psx_sdl_audio_queued_size(sdl_audio_device) == 0; });
    else
        wait_device([&] { return device_frames() >= static_cast<u64>(120 * 735 * per_in); });
    psx_audio_out_close();
    sdl_audio_set_render_for_test(nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("QUORVALIN_AUDIO_LEGACY");
    host_volume_set(100);

    std::vector<char> data;
    keep_as_wav(raw, wav, cap.rate, data);
    for (size_t i = 0; i + 3 < data.size(); i += 4) {
        s16 l;
        std::memcpy(&l, &data[i], 2);
        cap.left.push_back(l);
    }
    return cap;
}

struct Tone {
    double onset_ms = -1, hz = 0;
    int peak = 0;
    int floor = 1 << 30; // smallest peak of a 1 ms stretch: a dropout shows here
};

// The first sound, and the frequency and peak over one second of steady tone after it.
Tone analyse(const Capture& c)
{
    Tone t;
    size_t on = 0;
    while (on < c.left.size() && std::abs(c.left[on]) < 100)
        on++;
    if (on == c.left.size() || c.rate == 0)
        return t;
    t.onset_ms = on * 1000.0 / c.rate;
    size_t a = on + static_cast<size_t>(c.rate) / 20, b = a + static_cast<size_t>(c.rate);
    if (b > c.left.size())
        return t;
    int crossings = 0;
    for (size_t i = a + 1; i < b; i++) {
        if (c.left[i - 1] < 0 && c.left[i] >= 0)
            crossings++;
        t.peak = std::max(t.peak, std::abs(static_cast<int>(c.left[i])));
    }
    const size_t ms = static_cast<size_t>(c.rate) / 1000;
    for (size_t i = a; i + ms <= b; i += ms) {
        int p = 0;
        for (size_t j = i; j < i + ms; j++)
            p = std::max(p, std::abs(static_cast<int>(c.left[j])));
        t.floor = std::min(t.floor, p);
    }
    t.hz = crossings * static_cast<double>(c.rate) / static_cast<double>(b - a);
    return t;
}

} // namespace

TEST(AudioDevice, DiskDriverPlaysTheToneAtTheDeviceRate)
{
    struct Case {
        const char* name;
        bool legacy;
        int freq, volume, rate, peak;
    } cases[] = {
        {"audio_disk_bridge_44100", false, 44100, 100, 44100, 8000},
        {"audio_disk_bridge_44100_vol50", false, 44100, 50, 44100, 4000},
        {"audio_disk_bridge_48000", false, 48000, 100, 48000, 8000},
        {"audio_disk_legacy_48000", true, 48000, 100, 44100, 8000},
    };
    // The disk driver plays in real time: a host too busy to feed it leaves a
    // stall or a dropout, so a case gets three tries before its faults count.
    for (const Case& k : cases) {
        std::string faults;
        for (int attempt = 0; attempt < 3; attempt++) {
            const Capture c = run_disk(k.name, k.legacy, k.freq, k.volume);
            const Tone t = analyse(c);
            std::ostringstream f;
            if (c.stalled_at >= 0)
                f << " the device stopped pulling at vblank " << c.stalled_at << ";";
            if (c.rate != k.rate)
                f << " rate " << c.rate << ";";
            if (t.onset_ms < 0)
                f << " no sound captured;";
            else if (!k.legacy && (t.onset_ms < 150.0 || t.onset_ms > 260.0))
                f << " onset at " << t.onset_ms << " ms, not after the 180 ms buffer;";
            if (std::abs(t.hz - 1000.0) > 10.0)
                f << " " << t.hz << " Hz;";
            if (std::abs(t.peak - k.peak) > k.peak * 0.02)
                f << " peak " << t.peak << ";";
            if (t.floor < k.peak * 0.95)
                f << " a dropout in the tone (floor " << t.floor << ");";
            faults = f.str();
            if (faults.empty())
                break;
        }
        EXPECT_EQ(faults, "") << k.name;
    }
}
