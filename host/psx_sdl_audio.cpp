// SDL2 form: a pull device runs the callback on SDL's audio thread with the
// device lock held; a push device queues. SDL converts the requested format
// and rate to the hardware's, so the requested rate is the one we work at.

#include "host/psx_sdl_audio.h"

#include <SDL.h>

static SDL_AudioDeviceID s_dev;

u32 psx_sdl_audio_open(const PsxAudioSpec* want, PsxAudioSpec* have)
{
    if (!want || s_dev)
        return 0;
    SDL_AudioSpec w{};
    SDL_AudioSpec got{};
    w.freq = want->freq;
    w.format = static_cast<SDL_AudioFormat>(want->format);
    w.channels = want->channels;
    w.samples = want->samples;
    w.callback = want->callback;
    w.userdata = want->userdata;
    s_dev = SDL_OpenAudioDevice(nullptr, 0, &w, &got, 0);
    if (!s_dev)
        return 0;
    if (have)
        *have = PsxAudioSpec{want->freq, want->format, want->channels, want->samples, nullptr, nullptr};
    return s_dev;
}

int psx_sdl_audio_resume(u32)
{
    if (!s_dev)
        return -1;
    SDL_PauseAudioDevice(s_dev, 0);
    return 0;
}

void psx_sdl_audio_close(u32)
{
    if (s_dev)
        SDL_CloseAudioDevice(s_dev);
    s_dev = 0;
}

void psx_sdl_audio_clear(u32)
{
    if (s_dev)
        SDL_ClearQueuedAudio(s_dev);
}

u32 psx_sdl_audio_queued_size(u32) { return s_dev ? SDL_GetQueuedAudioSize(s_dev) : 0; }

int psx_sdl_audio_queue(u32, const void* data, u32 bytes)
{
    if (!s_dev)
        return -1;
    return SDL_QueueAudio(s_dev, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(u32)
{
    if (s_dev)
        SDL_LockAudioDevice(s_dev);
}

void psx_sdl_audio_unlock(u32)
{
    if (s_dev)
        SDL_UnlockAudioDevice(s_dev);
}
