// The CD-ROM drive as a guest drives it through its four ports, and the
// test fixture that mounts the disc fixtures of tools/discgen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "runtime/interrupts.h"
#include "tests/disc/disc_test_util.h"

namespace cdrom_ports {

using Bytes = std::vector<u8>;

constexpr u32 P0 = 0x1F801800, P1 = 0x1F801801, P2 = 0x1F801802, P3 = 0x1F801803;

inline void index(u32 i) { cdrom_write(P0, i); }
inline u8 status() { return (u8)cdrom_read(P0); }
inline u8 flag()
{
    index(1);
    return (u8)(cdrom_read(P3) & 0x1F);
}
inline void ack(u8 bits = 0x1F)
{
    index(1);
    cdrom_write(P3, bits);
}
inline void command(u8 cmd, const Bytes& params = {})
{
    index(0);
    for (u8 p : params)
        cdrom_write(P2, p);
    cdrom_write(P1, cmd);
}
inline Bytes response()
{
    Bytes r;
    while (status() & 0x20)
        r.push_back((u8)cdrom_read(P1));
    return r;
}
// Runs the drive as the scheduler would, in steps that never pass an event.
inline void run(u64 cycles)
{
    while (cycles) {
        u32 step = cdrom_cycles_to_irq(0xFFFFFFFFu);
        step = step == 0 ? 1 : step;
        if (step > cycles)
            step = (u32)cycles;
        if (step > 4096)
            step = 4096;
        psx_cycle_count += step;
        cdrom_advance(step);
        cycles -= step;
    }
}
// Cycles until the flag register shows a response, at most limit.
inline u64 until_flag(u64 limit)
{
    u64 spent = 0;
    while (!flag() && spent < limit) {
        run(1);
        spent++;
    }
    return spent;
}
// Answer of a command whose first response is taken and acknowledged.
inline Bytes ask(u8 cmd, const Bytes& params = {})
{
    command(cmd, params);
    Bytes r = response();
    ack();
    return r;
}
inline void read_bytes(u8* out, size_t n)
{
    for (size_t i = 0; i < n; i++)
        out[i] = (u8)cdrom_read(P2);
}
inline void request_data(bool on)
{
    index(0);
    cdrom_write(P3, on ? 0x80 : 0x00);
}

// The LBA in the current sector's header (a raw read, mode 0xA0), from its
// first byte: the data request is set afresh.
inline int header_lba()
{
    const auto bin = [](u8 v) { return (v >> 4) * 10 + (v & 15); };
    request_data(false);
    request_data(true);
    u8 msf[3];
    read_bytes(msf, 3);
    request_data(false);
    return (bin(msf[0]) * 60 + bin(msf[1])) * 75 + bin(msf[2]) - 150;
}

// The guest's side of a raw read: for each INT1 the LBA in the sector's
// header, then the acknowledge. Another interrupt is noted as -100 - flag;
// none within two sector periods ends the list with -1.
inline std::vector<int> sectors_read(int count)
{
    std::vector<int> got;
    for (int i = 0; i < count; i++) {
        if (until_flag(2000000) >= 2000000) {
            got.push_back(-1);
            break;
        }
        const u8 f = flag();
        if (f != 1) {
            got.push_back(-100 - f);
            ack();
            continue;
        }
        got.push_back(header_lba());
        ack();
    }
    return got;
}

// The guest's CD audio volume writes: the four bytes of the latch (left to
// left, left to right, right to left, right to right), then the apply bit.
inline void set_volume(u8 ll, u8 lr, u8 rl, u8 rr, bool apply = true)
{
    index(2);
    cdrom_write(P2, ll);
    cdrom_write(P3, lr);
    index(3);
    cdrom_write(P1, rr);
    cdrom_write(P2, rl);
    if (apply)
        cdrom_write(P3, 0x20);
}
inline Bytes applied_volume()
{
    u8 v[4];
    cdrom_get_cd_volume(v);
    return Bytes(v, v + 4);
}

inline std::string fixtures() { return disc_test::fixture_dir().string(); }

class Cdrom : public testing::Test {
protected:
    void SetUp() override { mount(nullptr); }
    void TearDown() override { cdrom_init(""); }
    void mount(const char* path)
    {
        psx_cycle_count = 1000;
        cdrom_init(path ? path : "");
        cdrom_set_speed(1);
        cdrom_set_instant_rate(32);
        i_stat = 0;
        i_mask = 0;
    }
    bool mount_fixture(const char* name)
    {
        if (fixtures().empty())
            return false;
        mount((fixtures() + "/" + name).c_str());
        return cdrom_has_disc() != 0;
    }
    // Setloc to an LBA, then the read command; the INT3 is acknowledged.
    void start_read(int lba, u8 mode)
    {
        ask(0x0E, {mode});
        const int f = lba + 150;
        ask(0x02, {bcd(f / 4500), bcd(f / 75 % 60), bcd(f % 75)});
        ask(0x06);
    }
    static u8 bcd(int v) { return (u8)((v / 10) << 4 | v % 10); }
};

} // namespace cdrom_ports
