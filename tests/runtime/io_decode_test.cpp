// The I/O decode against recording fake devices: which function each width
// reaches, open bus, the interrupt acknowledge and the I_MASK write.
//
// This program links io_decode.cpp alone with fakes of everything it calls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/interrupts.h"
#include "runtime/io_decode.h"
#include "runtime/memory.h"

// ---- recording fakes ----

namespace {
// Ordered log of the device calls the decoder makes. The table tests compare the whole vector, so
// a missing call, an extra call and a wrong order all fail, and an empty expected list proves that
// no logged device was reached.
std::vector<std::string> g_calls;
// Counted apart from g_calls, so the expected call lists need not name the sync that comes with
// each access.
int g_sync_calls;
// Answer of the fake sio_card_should_hold_imask_bit7. A test sets it to 1 to make an I_MASK write
// keep bit 7.
int g_hold_bit7;

// Expected strings in the tables depend on this exact format: eight uppercase hex digits for both
// numbers. A function without an address passes 0, so a GP1 write of 0x08000001 is logged as "gp1
// 00000000 08000001".
void note(const char* what, u32 a, u32 v)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%s %08X %08X", what, a, v);
    g_calls.push_back(buf);
}

void note_read(const char* what, u32 a)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%s %08X", what, a);
    g_calls.push_back(buf);
}

// Reads answer a pattern that shows which register and lane were used.
u32 pattern(u32 a) { return 0xA0B0C0D0u ^ (a & 0xFF); }
} // namespace

extern "C" {
// The decoder links against these globals, and this program supplies them because it links no
// other runtime module. Tests set and inspect the registers directly through them.
u32 i_stat, i_mask;
u32 mem_ctrl[16];
u32 ram_size_reg;
u64 g_mmio_access_count, g_shadow_mmio_hits, g_io_openbus_reads, g_io_openbus_writes, g_vblank_ack_count;
int g_shadow_mmio_watch;
u32 g_debug_current_func_addr, g_debug_last_store_pc;
CPUState* debug_cpu_ptr;

void psx_devices_mmio_sync(void) { g_sync_calls++; }
// Logged so that tests can check that it is the last call after a write to I_STAT or I_MASK, when
// the register already has its new value.
void psx_irq_refresh_cause_ip2(void) { g_calls.push_back("refresh"); }
int psx_get_in_exception(void) { return 0; }
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_trace_mmio_read(u32, u32, int) {}
// The result depends on the address passed in. Address 0x1F801044 gives 0xA0B0C0D0 ^ 0x44 =
// 0xA0B0C094, so a byte load that returns 0x94 took the low byte of that word.
u32 sio_read(u32 a) { note_read("sio_read", a); return pattern(a); }
void sio_write(u32 a, u32 v) { note("sio_write", a, v); }
void sio_tick(int) { g_calls.push_back("sio_tick"); }
int sio_card_should_hold_imask_bit7(void) { return g_hold_bit7; }
void sio_card_handoff_on_imask(u32 o, u32 n) { note("handoff", o, n); }
u32 dma_read(u32 a) { note_read("dma_read", a); return pattern(a); }
void dma_write(u32 a, u32 v) { note("dma_write", a, v); }
// One entry holds only two numbers, so a masked write leaves two: the value first, then the mask
// under the same address.
void dma_write_masked(u32 a, u32 v, u32 m) { note("dma_write_masked", a, v); note("mask", a, m); }
// Four different bytes make a merge visible: storing 0xEE into byte 1 must produce 0x1122EE44.
u32 timers_read(u32 a) { note_read("timers_read", a); return 0x11223344u; }
void timers_write(u32 a, u32 v) { note("timers_write", a, v); }
u32 cdrom_read(u32 a) { note_read("cdrom_read", a); return pattern(a); }
void cdrom_write(u32 a, u32 v) { note("cdrom_write", a, v); }
u32 gpu_read_gpuread(void) { g_calls.push_back("gpuread"); return 1; }
u32 gpu_read_gpustat(void) { g_calls.push_back("gpustat"); return 2; }
void gpu_write_gp0(u32 v) { note("gp0", 0, v); }
void gpu_write_gp1(u32 v) { note("gp1", 0, v); }
void gpu_set_gp0_source(u32 a) { note("gp0_source", a, 0); }
u32 mdec_read(u32 a) { note_read("mdec_read", a); return 0xAAAABBBBu; }
// Returns the same word as mdec_read but leaves no log entry. A narrow store that merged through
// mdec_read instead would show up as an extra call.
u32 mdec_peek(u32) { return 0xAAAABBBBu; }
void mdec_write(u32 a, u32 v) { note("mdec_write", a, v); }
u32 spu_read(u32 a) { note_read("spu_read", a); return 0x1234; }
void spu_write(u32 a, u32 v) { note("spu_write", a, v); }
}

namespace {

class IoDecode : public ::testing::Test {
protected:
    // Runs before each test and again before each table case, because the cases expect exact
    // counts and logs. It leaves mem_ctrl, ram_size_reg and the decoder's own I_MASK trace alone,
    // so these carry over from one test to the next.
    void SetUp() override
    {
        g_calls.clear();
        g_sync_calls = 0;
        g_hold_bit7 = 0;
        i_stat = i_mask = 0;
        g_io_openbus_reads = g_io_openbus_writes = g_vblank_ack_count = g_mmio_access_count = 0;
        debug_cpu_ptr = nullptr;
        g_debug_last_store_pc = 0;
    }
    std::vector<std::string> calls() const { return g_calls; }
};

using Calls = std::vector<std::string>;

// A store of the given width to physical address p (the guest address is p too).
void mmio_store(int width, u32 p, u32 value)
{
    // The word function takes one address, while the narrower ones take two. Any width other than
    // 4 or 2 is stored as a byte.
    if (width == 4)
        mmio_write32(p, value);
    else if (width == 2)
        mmio_write16(p, p, value);
    else
        mmio_write8(p, p, value);
}

TEST_F(IoDecode, LoadsReachTheDeviceForTheirWidth)
{
    // The address and width go in. The value, the exact call log and the number of open-bus reads
    // must come out.
    struct Case {
        const char* what;
        int width;
        u32 address;
        u32 value;
        Calls calls;
        u64 open_bus;
    };
    // The DMA lanes show the shift: 0x1F8010F5 reads the word at 0x1F8010F4, which is 0xA0B0C024,
    // and lane 1 of it is 0xC0. A serial port byte gets no such shift. Open-bus loads return 0,
    // and the expansion 2 word and byte return 0 without being counted.
    const Case cases[] = {
        {"sio byte is the low byte of the word, unshifted", 1, 0x1F801045u, 0x94, {"sio_read 1F801044"}, 0},
        {"sio byte above 0x1F80104F is open bus", 1, 0x1F801054u, 0, {}, 1},
        {"sio halfword", 2, 0x1F80104Au, 0xC09A, {"sio_read 1F80104A"}, 0},
        {"dma halfword lane", 2, 0x1F8010F6u, 0xA0B0, {"dma_read 1F8010F4"}, 0},
        {"dma byte lane", 1, 0x1F8010F5u, 0xC0, {"dma_read 1F8010F4"}, 0},
        {"timer halfword", 2, 0x1F801104u, 0x3344, {"timers_read 1F801104"}, 0},
        {"timer byte is open bus", 1, 0x1F801104u, 0, {}, 1},
        {"cdrom byte", 1, 0x1F801801u, 0xD1, {"cdrom_read 1F801801"}, 0},
        {"cdrom halfword is open bus", 2, 0x1F801800u, 0, {}, 1},
        {"gpu data word", 4, 0x1F801810u, 1, {"gpuread"}, 0},
        {"gpu data halfword is open bus", 2, 0x1F801810u, 0, {}, 1},
        {"gpu status word", 4, 0x1F801814u, 2, {"gpustat"}, 0},
        {"mdec halfword lane", 2, 0x1F801822u, 0xAAAA, {"mdec_read 1F801820"}, 0},
        {"spu halfword", 2, 0x1F801C02u, 0x1234, {"spu_read 1F801C02"}, 0},
        {"spu byte is open bus", 1, 0x1F801C00u, 0, {}, 1},
        {"expansion 2 word is not counted", 4, 0x1F802000u, 0, {}, 0},
        {"expansion 2 halfword is open bus", 2, 0x1F802000u, 0, {}, 1},
        {"expansion 2 byte is not counted", 1, 0x1F802001u, 0, {}, 0},
        {"unnamed word in a listed range", 4, 0x1F801072u, 0, {}, 1},
        {"word past the RAM size register", 4, 0x1F801064u, 0, {}, 1},
        {"unused window", 4, 0x1F803000u, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const u32 p = c.address;
        const u32 v = c.width == 4 ? mmio_read32(p) : c.width == 2 ? mmio_read16(p, p) : mmio_read8(p, p);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(g_io_openbus_reads, c.open_bus);
        // Exactly one sync and one counted access per load, open bus included.
        EXPECT_EQ(g_sync_calls, 1);
        EXPECT_EQ(g_mmio_access_count, 1u);
    }
}

TEST_F(IoDecode, StoresReachTheDeviceForTheirWidth)
{
    struct Case {
        const char* what;
        int width;
        u32 address, value;
        Calls calls;
        u64 open_bus;
    };
    // A DMA store is shifted into its lane and passed on with a mask: 0x1234 at +2 becomes
    // 0x12340000 with mask 0xFFFF0000. Timers and MDEC get a full word merged with the present
    // contents, so 0x1234 at 0x1F801822 over 0xAAAABBBB becomes 0x1234BBBB.
    const Case cases[] = {
        {"sio byte goes to the word register", 1, 0x1F801042u, 0x5A, {"sio_write 1F801040 0000005A"}, 0},
        {"dma halfword is a masked write",
         2,
         0x1F8010F6u,
         0x1234,
         {"dma_write_masked 1F8010F4 12340000", "mask 1F8010F4 FFFF0000"},
         0},
        {"timer byte merges with the register",
         1,
         0x1F801105u,
         0xEE,
         {"timers_read 1F801104", "timers_write 1F801104 1122EE44"},
         0},
        {"mdec halfword merges without consuming output", 2, 0x1F801822u, 0x1234, {"mdec_write 1F801820 1234BBBB"}, 0},
        {"mdec byte merges without consuming output", 1, 0x1F801821u, 0x12, {"mdec_write 1F801820 AAAA12BB"}, 0},
        {"spu halfword", 2, 0x1F801C00u, 0x77, {"spu_write 1F801C00 00000077"}, 0},
        {"spu byte is open bus", 1, 0x1F801C00u, 0x77, {}, 1},
        {"gpu control byte is open bus", 1, 0x1F801814u, 1, {}, 1},
        {"gpu control word", 4, 0x1F801814u, 0x08000001u, {"gp1 00000000 08000001"}, 0},
        {"gpu data word records its source", 4, 0x1F801810u, 0xE1000000u,
         {"gp0_source 1F801810 00000000", "gp0 00000000 E1000000"}, 0},
        {"cdrom halfword is open bus", 2, 0x1F801802u, 1, {}, 1},
        {"expansion 2 word is ignored uncounted", 4, 0x1F802041u, 1, {}, 0},
        {"expansion 2 byte is ignored uncounted", 1, 0x1F802041u, 0x0F, {}, 0},
        {"cdrom byte at the last port", 1, 0x1F801803u, 0x1F, {"cdrom_write 1F801803 0000001F"}, 0},
        {"dma byte is a masked write of its lane",
         1,
         0x1F8010F5u,
         0xAB,
         {"dma_write_masked 1F8010F4 0000AB00", "mask 1F8010F4 0000FF00"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const u32 p = c.address;
        mmio_store(c.width, p, c.value);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(g_io_openbus_writes, c.open_bus);
    }
}

TEST_F(IoDecode, GpuSourceFollowsTheBiosCopyLoop)
{
    // For a store from this pc the source comes from register 4, not from the port address:
    // 0x80012344 less 4, without its segment bits, is 0x00012340. The store table, where
    // debug_cpu_ptr is null, expects the port address 0x1F801810.
    CPUState cpu{};
    cpu.gpr[4] = 0x80012344u;
    debug_cpu_ptr = &cpu;
    g_debug_last_store_pc = 0xBFC38B1Cu;
    mmio_write32(0x1F801810u, 5);
    // The source is recorded before the GP0 word is sent, so it is the first entry.
    EXPECT_EQ(calls()[0], "gp0_source 00012340 00000000");
}

TEST_F(IoDecode, MemoryControlAndRamSizeLanes)
{
    mmio_write32(0x1F801008u, 0x11223344u);
    // Offset 0x0A is lane 2 of register 2, so 0xAB replaces only the 0x22 of 0x11223344. The
    // halfword load at the same address then sees 0x11AB.
    mmio_write8(0x1F80100Au, 0x1F80100Au, 0xAB);
    EXPECT_EQ(mem_ctrl[2], 0x11AB3344u);
    EXPECT_EQ(mmio_read16(0x1F80100Au, 0x1F80100Au), 0x11ABu);
    mmio_write16(0x1F801062u, 0x1F801062u, 0xBEEF);
    EXPECT_EQ(ram_size_reg, 0xBEEF0000u);
    EXPECT_EQ(mmio_read32(0x1F801060u), 0xBEEF0000u);
    // Offset 0x3C is index 15, the last element of mem_ctrl.
    mmio_write32(0x1F80103Cu, 0x5566u);
    EXPECT_EQ(mmio_read32(0x1F80103Cu), 0x5566u);
    EXPECT_EQ(g_io_openbus_reads, 0u);
}

TEST_F(IoDecode, InterruptStatusAcknowledge)
{
    struct Case {
        const char* what;
        int width;
        u32 address, value, before, after;
        u64 vblank_acks;
    };
    // Writing 0 to a status bit clears it and writing 1 keeps it, within bits 0-10 and only in the
    // lanes the store covers. A byte 0 at +1 turns 0x7FF into 0x0FF. The vblank count rises only
    // when bit 0 goes from 1 to 0.
    const Case cases[] = {
        {"word 0xFFFFFFFE acknowledges bit 0 only", 4, 0x1F801070u, 0xFFFFFFFEu, 0x7FFu, 0x7FEu, 1},
        {"no acknowledge count when bit 0 was clear", 4, 0x1F801070u, 0xFFFFFFFEu, 0x7FEu, 0x7FEu, 0},
        {"byte 0 at +1 clears bits 8-10 only", 1, 0x1F801071u, 0x00, 0x7FFu, 0x0FFu, 0},
        {"halfword writes of 1 leave bits set", 2, 0x1F801070u, 0xFFFF, 0x7FFu, 0x7FFu, 0},
        {"halfword 0 at +2 acknowledges nothing", 2, 0x1F801072u, 0, 0x7FFu, 0x7FFu, 0},
        {"bits above 10 are never acknowledged", 4, 0x1F801070u, 0, 0xFFFFF801u, 0xFFFFF800u, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Set after SetUp, which zeroes it.
        i_stat = c.before;
        const u32 p = c.address;
        mmio_store(c.width, p, c.value);
        EXPECT_EQ(i_stat, c.after);
        EXPECT_EQ(g_vblank_ack_count, c.vblank_acks);
        // The refresh follows even when the write changed no bit.
        EXPECT_EQ(g_calls.back(), "refresh");
    }
}

TEST_F(IoDecode, InterruptStatusReadsTickTheSerialPortFirst)
{
    i_stat = 0x0485u;
    // Byte 1 of 0x0485 is 0x04. Each of the two narrow loads ticks the serial port once. The
    // halfword at 0x1F801072 counts as part of the register, whereas the load table expects a word
    // load there to be open bus.
    EXPECT_EQ(mmio_read8(0x1F801071u, 0x1F801071u), 0x04u);
    EXPECT_EQ(mmio_read16(0x1F801072u, 0x1F801072u), 0u); // the upper half is a register too
    EXPECT_EQ(calls(), (Calls{"sio_tick", "sio_tick"}));
    EXPECT_EQ(g_io_openbus_reads, 0u);
}

TEST_F(IoDecode, InterruptMaskWriteAndCardHold)
{
    int next = 0, total = 0;
    memory_get_imask_trace(&next, &total);
    // The trace and the clear count outlive a test, so they are checked as differences from their
    // value at the start.
    const int total_before = total;

    // Halfword store to the upper half changes no bit but is still traced.
    i_mask = 0x0F;
    mmio_write16(0x1F801076u, 0x1F801076u, 0x0001);
    EXPECT_EQ(i_mask, 0x0Fu);
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    EXPECT_EQ(total, total_before + 1);
    // next is the slot to be filled next, so the newest entry is one before it. Adding 4095 modulo
    // 4096 steps back with wrap: next = 0 gives slot 4095.
    EXPECT_EQ(ring[(next + 4095) % 4096].width, 16);

    // The card hand-off keeps bit 7 and raises its status bit.
    i_mask = 0x80;
    i_stat = 0;
    g_hold_bit7 = 1;
    const u32 cleared_before = memory_get_imask_bit7_clear_count();
    mmio_write32(0x1F801074u, 0);
    EXPECT_EQ(i_mask, 0x80u);
    EXPECT_EQ(i_stat, 0x80u);
    ring = memory_get_imask_trace(&next, &total);
    const ImaskTraceEntry& e = ring[(next + 4095) % 4096];
    EXPECT_EQ(e.bit7_cleared, 0);
    // The trace holds the mask after the hold was applied, not the 0 that was written.
    EXPECT_EQ(e.new_mask, 0x80u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), cleared_before);

    // Without the hold the bit clears and counts.
    g_hold_bit7 = 0;
    // The low half is 0, so bit 7 goes from 1 to 0. The ones in the upper half reach no mask bit.
    mmio_write32(0x1F801074u, 0xFFFF0000u);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), cleared_before + 1);
    EXPECT_EQ(g_calls.back(), "refresh");

    // Lines 0-10 only: the bits above read back as 0.
    mmio_write32(0x1F801074u, 0xFFFFFFFFu);
    EXPECT_EQ(i_mask, 0x7FFu);
    // Every lane reads its own byte of the mask.
    i_mask = 0x5A5u;
    // The mask is set directly here, so these loads test the read lanes alone: 0x5A5 splits into
    // 0xA5, 0x05 and two zero bytes.
    EXPECT_EQ(mmio_read8(0x1F801074u, 0x1F801074u), 0xA5u);
    EXPECT_EQ(mmio_read8(0x1F801075u, 0x1F801075u), 0x05u);
    EXPECT_EQ(mmio_read8(0x1F801076u, 0x1F801076u), 0u);
    EXPECT_EQ(mmio_read16(0x1F801074u, 0x1F801074u), 0x5A5u);
    EXPECT_EQ(mmio_read16(0x1F801076u, 0x1F801076u), 0u);
}

} // namespace
