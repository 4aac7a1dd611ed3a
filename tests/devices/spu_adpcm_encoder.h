// Our own SPU ADPCM encoder: 16-bit PCM to 16-byte blocks, for test fixtures
// and the sample data of guest test programs.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/psx_runtime.h"

enum class SpuAdpcmLoop {
    none,     // no flags: the voice plays on into whatever follows
    one_shot, // last block 0x01: the voice stops after it
    loop,     // first block 0x04, last 0x03: loops over the whole sample
};

// Encodes the samples (padded with zeros to a whole block; an empty input
// gives one silent block). Filter and shift are chosen per block for the
// least squared error against the console's prediction.
std::vector<u8> spu_adpcm_encode(const s16* pcm, size_t n, SpuAdpcmLoop loop);
