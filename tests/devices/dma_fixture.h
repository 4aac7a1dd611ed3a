// Recording fakes of everything the DMA controller reaches, and a fixture
// that resets them and the controller before each case.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "devices/dma.h"
#include "devices/dma_diag.h"

struct DmaFakes {
    std::vector<u32> ram = std::vector<u32>(0x200000 / 4);
    std::vector<std::pair<int, int>> irqs; // (line, source)
    std::vector<u32> gp0;
    std::vector<u32> gp0_sources;
    u32 gpuread_next = 0x1000;
    std::vector<u32> spu_in;
    u32 spu_out_next = 0x5000;
    // MDEC: input is accepted while mdec_in_ready; output words wait in mdec_out.
    bool mdec_in_ready = true;
    std::vector<u32> mdec_in;
    std::deque<u32> mdec_out;
    std::vector<std::string> mdec_events;
    // CD-ROM: words waiting in the data FIFO.
    std::deque<u32> cd_fifo;
    u32 cd_sector_words = 512;
    s32 setloc_lba = -1;
    std::vector<std::string> captures;
    std::vector<std::string> ws; // widescreen list hooks
    std::string halt;
    // The execution context the last RAM write saw.
    s32 write_ch = -2;
    int write_depth = 0;
    u32 write_madr = 0;
};

extern DmaFakes g_fake;

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override;
    static u32 reg(int ch, u32 k) { return 0x1F801080u + 16u * (u32)ch + k; }
    // Enables the channel in DPCR, then writes MADR, BCR and CHCR.
    static void start(int ch, u32 madr, u32 bcr, u32 chcr);
    static u32 chcr(int ch) { return dma_read(reg(ch, 8)); }
    static bool busy(int ch) { return (chcr(ch) >> 24) & 1; }
    static u32 ram(u32 addr) { return g_fake.ram[(addr & 0x1FFFFC) / 4]; }
    static void set_ram(u32 addr, u32 v) { g_fake.ram[(addr & 0x1FFFFC) / 4] = v; }
    // Sets DICR's enable for ch and the master enable.
    static void enable_irq(int ch) { dma_write(0x1F8010F4u, (dma_get_dicr() & 0x00FF8000u) | (1u << (16 + ch)) | (1u << 23)); }
};

#define DMA_SYNC(m) ((u32)(m) << 9)
#define DMA_TO_DEVICE 1u
#define DMA_START (1u << 24)
