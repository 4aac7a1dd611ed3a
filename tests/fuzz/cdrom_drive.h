// Shared by the CD-ROM fuzz targets: a small raw image of XA audio and data
// sectors, and the drive driven through its ports as the scheduler would.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "disc/cdrom.h"
#include "runtime/psx_runtime.h"
#include "tests/common/scratch_dir.h"

namespace cdrom_drive {

constexpr u32 k_ports = 0x1F801800u;

inline u8 bcd(int v) { return (u8)((v / 10) << 4 | v % 10); }

// 40 raw mode-2 sectors: real-time XA audio on file 1 channel 0/1, data
// sectors between them, an end-of-file mark near the end.
inline std::string write_image()
{
    static const ScratchDir dir; // goes when the fuzzer exits
    if (dir.path().empty())
        return "";
    const std::string path = dir.file("disc.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return "";
    for (int lba = 0; lba < 40; lba++) {
        u8 s[2352] = {};
        std::memset(s + 1, 0xFF, 10);
        const int at = lba + 150;
        s[12] = bcd(at / 4500);
        s[13] = bcd(at / 75 % 60);
        s[14] = bcd(at % 75);
        s[15] = 2;
        const bool audio = lba >= 16 && lba % 3 == 0;
        const u8 sub[4] = {1, (u8)(lba & 1), (u8)(audio ? 0x64 : lba == 37 ? 0x89 : 0x08),
                           (u8)(audio ? (lba & 4 ? 0x01 : 0x04) : 0)};
        std::memcpy(s + 16, sub, 4);
        std::memcpy(s + 20, sub, 4);
        for (int i = 24; i < 2352; i++)
            s[i] = (u8)((i * 2654435761u + lba * 40503u) >> 11);
        std::fwrite(s, 1, sizeof s, f);
    }
    std::fclose(f);
    const std::string cue = dir.file("disc.cue");
    f = std::fopen(cue.c_str(), "w");
    if (!f)
        return "";
    std::fputs("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", f);
    std::fclose(f);
    return cue;
}

inline void port(u32 reg, u32 value) { cdrom_write(k_ports + reg, value); }

inline void run(u32 cycles)
{
    while (cycles) {
        u32 step = cdrom_cycles_to_irq(0xFFFFFFFFu);
        step = step == 0 ? 1 : step > 20000 ? 20000 : step;
        step = step > cycles ? cycles : step;
        psx_cycle_count += step;
        cdrom_advance(step);
        cycles -= step;
    }
}

inline void ack()
{
    port(0, 1);
    port(3, 0x1F);
}

inline void command(u8 cmd, std::initializer_list<u8> params)
{
    port(0, 0);
    for (u8 p : params)
        port(2, p);
    port(1, cmd);
}

// A port script of (op, value) pairs from data[from] up to data[to]: bits 0-1
// of op the port, bit 2 a read (else value is written), bits 3-7 the units of
// unit cycles run after it; the DMA's word is taken after each.
inline void port_script(const u8* data, size_t from, size_t to, u32 unit)
{
    for (size_t i = from; i + 1 < to; i += 2) {
        const u8 op = data[i], value = data[i + 1];
        if (op & 4)
            (void)cdrom_read(k_ports + (op & 3));
        else
            port(op & 3, value);
        run((u32)(op >> 3) * unit);
        (void)cdrom_dma_read();
    }
}

} // namespace cdrom_drive
