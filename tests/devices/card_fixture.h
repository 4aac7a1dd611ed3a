// Shared by the memory-card tests: a clean port with card files in a scratch
// folder, and byte scripts sent through the serial port registers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_card.h"
#include "runtime/interrupts.h"
#include "tests/config/config_fixture.h"
#include "tests/runtime/runtime_fixture.h"

namespace card_test {

const u32 TX = 0x1F801040u, STAT = 0x1F801044u, CTRL = 0x1F80104Au;

// What the card answered to each byte, and whether it acknowledged it.
struct CardIo {
    std::vector<u8> rx;
    std::vector<bool> ack;
};

// Sends bytes to a slot in one select frame, paced as the port paces them
// (no acknowledge interrupt: the level is read from STAT).
inline CardIo send(int slot, const std::vector<u8>& bytes, bool release = true)
{
    const u32 select = 0x0003u | (u32)slot << 13;
    CardIo io;
    sio_write(CTRL, select);
    for (u8 b : bytes) {
        sio_write(TX, b);
        sio_advance(1088);
        io.rx.push_back((u8)sio_read(TX));
        sio_advance(170);
        io.ack.push_back((sio_read(STAT) & 0x80u) != 0);
        sio_write(CTRL, select | 0x10u);
    }
    if (release)
        sio_write(CTRL, 0);
    return io;
}

inline u8 xor_of(u8 msb, u8 lsb, const std::vector<u8>& data)
{
    u8 x = msb ^ lsb;
    for (u8 b : data)
        x ^= b;
    return x;
}

inline std::vector<u8> read_script(u16 sector)
{
    std::vector<u8> s = {0x81, 0x52, 0x00, 0x00, (u8)(sector >> 8), (u8)sector, 0x00, 0x00, 0x00, 0x00};
    s.insert(s.end(), 130, 0x00);
    return s;
}

inline std::vector<u8> write_script(u16 sector, const std::vector<u8>& data, int checksum_delta = 0)
{
    std::vector<u8> s = {0x81, 0x57, 0x00, 0x00, (u8)(sector >> 8), (u8)sector};
    for (u8 b : data)
        s.push_back(b);
    s.push_back((u8)(xor_of((u8)(sector >> 8), (u8)sector, data) + checksum_delta));
    s.insert(s.end(), 3, 0x00);
    return s;
}

// 128 bytes that also hold 0x01 and 0x81 (card data, never a pad select or a probe).
inline std::vector<u8> pattern(u8 seed)
{
    std::vector<u8> d(128);
    for (int i = 0; i < 128; i++)
        d[i] = (u8)(seed + i * 7);
    d[0] = 0x01;
    d[1] = 0x81;
    return d;
}

inline std::string file_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CardTest : public ::testing::Test {
protected:
    // The port is driven directly; idle scheduler fakes keep the tests' clock
    // jumps from making the register accesses catch up other devices.
    void SetUp() override
    {
        fake_devices_install();
        guest_time_reset();
        interrupts_init();
        unsetenv("PSX_OLV_CARD_UNSTICK");
        sio_card_handoff_reset();
        memcard_init_slots(nullptr, nullptr);
        sio_init();
        i_mask = 0;
        i_stat = 0;
    }
    void TearDown() override
    {
        psx_sched_set_devices(nullptr);
        memcard_init_slots(nullptr, nullptr);
        sio_init();
        unsetenv("PSX_OLV_CARD_UNSTICK");
        sio_card_handoff_reset();
        i_mask = i_stat = 0;
    }
    // Formatted cards in both slots, bound to card1.mcd and card2.mcd of the scratch folder.
    void insert_cards() { memcard_init_slots(dir_.path().c_str(), nullptr); }
    std::filesystem::path card_path(int slot) const
    {
        return dir_.path() / ("card" + std::to_string(slot + 1) + ".mcd");
    }
    ScratchDir dir_;
};

} // namespace card_test
