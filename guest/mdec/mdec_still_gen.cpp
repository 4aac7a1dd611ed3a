// Writes the MDEC still the guest program decodes: word 0 the count of table
// words, word 1 the count of decode words, then the table uploads (scale and
// quantisation, all 2) and the 15-bit decode command of the 32 x 32 test
// picture at scale 8, little-endian.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/devices/mdec_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mdec_still_gen OUT\n");
        return 2;
    }
    u8 q[64];
    std::memset(q, 2, sizeof q);
    std::vector<u32> tables = mdec_enc_scale_words();
    const std::vector<u32> quant = mdec_enc_quant_words(q, q);
    tables.insert(tables.end(), quant.begin(), quant.end());
    const std::vector<u32> decode =
        mdec_enc_decode_words(3, false, false, mdec_enc_picture(mdec_test_picture().data(), 32, 32, q, q, 8));
    std::vector<u32> words{static_cast<u32>(tables.size()), static_cast<u32>(decode.size())};
    words.insert(words.end(), tables.begin(), tables.end());
    words.insert(words.end(), decode.begin(), decode.end());
    std::vector<u8> bytes;
    for (u32 w : words)
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<u8>(w >> (8 * i)));
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "quorvalin: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
