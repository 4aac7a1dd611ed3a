// I/O port decode.
//
// Widths are decoded differently per device, so each table below names the
// function every width reaches. Every access first brings all devices up to
// the current guest cycle, so a device sees its register access at the exact
// time. Addresses no device answers are open bus: reads give 0, and both
// directions are counted.

#include "runtime/io_decode.h"

#include "debug/diagnostics.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"

// Turns a guest load or store into a call on the device, or an access to the plain register, that
// owns the address. The six mmio_ entry points run enter_window first, then the if-chain for their
// width; loads are traced after the decode, when the value is known, and stores before it. I_STAT
// and I_MASK stores of all widths meet in acknowledge_i_stat and interrupt_write_mask_masked,
// which take a value already shifted into its lane plus a lane mask, and refresh the Cause mirror.
// The mask path also consults the serial port and logs to a ring that memory_get_imask_trace
// exposes.
static const int IMASK_TRACE_SIZE = 4096;
static ImaskTraceEntry imask_trace[IMASK_TRACE_SIZE];
static int imask_trace_idx;
static u32 imask_trace_count;
static u32 imask_bit7_set_count;
static u32 imask_bit7_clear_count;

// Both bounds are inclusive, so a range ends at its last accepted address.
static bool in(u32 p, u32 lo, u32 hi) { return p >= lo && p <= hi; }
// Bit 1 of the address picks the half: an address ending in 2 gives a shift of 16, one ending in 0
// gives 0.
static u32 half_shift(u32 a) { return (a & 2) * 8; }
static u32 byte_shift(u32 a) { return (a & 3) * 8; }

static u32 open_bus_read(void)
{
    g_io_openbus_reads++;
    return 0;
}

static void open_bus_write(void) { g_io_openbus_writes++; }

static void enter_window(void)
{
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    // The watch value is added, not tested, so a zero watch leaves the count unchanged.
    g_shadow_mmio_hits += (u64)g_shadow_mmio_watch;
}

static u32 read_i_stat(void)
{
    // The serial port is ticked with zero cycles before i_stat is sampled, so a bit that this call
    // changes is already in the value returned.
    sio_tick(0);
    return i_stat;
}

// ---- loads ----

static u32 read32(u32 p)
{
    if (in(p, 0x1F801000u, 0x1F80103Cu))
        return mem_ctrl[(p - 0x1F801000u) >> 2];
    if (in(p, 0x1F801040u, 0x1F80105Fu))
        return sio_read(p);
    if (p == 0x1F801060u)
        return ram_size_reg;
    if (p == 0x1F801070u)
        return read_i_stat();
    if (p == 0x1F801074u)
        return i_mask;
    if (in(p, 0x1F801080u, 0x1F8010FFu))
        return dma_read(p);
    if (in(p, 0x1F801100u, 0x1F80112Fu))
        return timers_read(p);
    if (in(p, 0x1F801800u, 0x1F801803u))
        return cdrom_read(p);
    if (p == 0x1F801810u)
        return gpu_read_gpuread();
    if (p == 0x1F801814u)
        return gpu_read_gpustat();
    if (p == 0x1F801820u || p == 0x1F801824u)
        return mdec_read(p);
    if (in(p, 0x1F801C00u, 0x1F801FFFu))
        return spu_read(p);
    if (in(p, 0x1F802000u, 0x1F802FFFu))
        return 0; // expansion region 2: not counted
    return open_bus_read();
}

// p selects the register and a the half. DMA and MDEC are read as whole words and shifted here,
// while the serial port, timers and SPU get the halfword address itself and only have their result
// cut to 16 bits. The CD-ROM and GPU ports have no halfword case and count as open bus, and so
// does expansion region 2, unlike in the other two widths.
static u32 read16(u32 p, u32 a)
{
    const u32 s = half_shift(a);
    if (in(p, 0x1F801000u, 0x1F80103Fu))
        return (mem_ctrl[(p - 0x1F801000u) >> 2] >> s) & 0xFFFF;
    if (in(p, 0x1F801040u, 0x1F80105Fu))
        return sio_read(p) & 0xFFFF;
    if (in(p, 0x1F801060u, 0x1F801063u))
        return (ram_size_reg >> s) & 0xFFFF;
    if (in(p, 0x1F801070u, 0x1F801072u))
        return (read_i_stat() >> s) & 0xFFFF;
    if (in(p, 0x1F801074u, 0x1F801076u))
        return (i_mask >> s) & 0xFFFF;
    if (in(p, 0x1F801080u, 0x1F8010FFu))
        return (dma_read(p & ~3u) >> s) & 0xFFFF;
    if (in(p, 0x1F801100u, 0x1F80112Fu))
        return timers_read(p) & 0xFFFF;
    if (in(p, 0x1F801820u, 0x1F801827u))
        return (mdec_read(p & ~3u) >> s) & 0xFFFF;
    if (in(p, 0x1F801C00u, 0x1F801FFFu))
        return spu_read(p) & 0xFFFF;
    return open_bus_read();
}

// Timers, GPU and SPU have no byte case, so such loads read 0 and are counted as open bus.
static u32 read8(u32 p, u32 a)
{
    const u32 s = byte_shift(a);
    if (in(p, 0x1F801000u, 0x1F80103Fu))
        return (mem_ctrl[(p - 0x1F801000u) >> 2] >> s) & 0xFF;
    if (in(p, 0x1F801040u, 0x1F80104Fu))
        return sio_read(p & ~3u) & 0xFF; // the low byte, not shifted
    if (in(p, 0x1F801060u, 0x1F801063u))
        return (ram_size_reg >> s) & 0xFF;
    if (in(p, 0x1F801070u, 0x1F801073u))
        return (read_i_stat() >> s) & 0xFF;
    if (in(p, 0x1F801074u, 0x1F801077u))
        return (i_mask >> s) & 0xFF;
    if (in(p, 0x1F801080u, 0x1F8010FFu))
        return (dma_read(p & ~3u) >> s) & 0xFF;
    if (in(p, 0x1F801800u, 0x1F801803u))
        return cdrom_read(p) & 0xFF;
    if (in(p, 0x1F801820u, 0x1F801827u))
        return (mdec_read(p & ~3u) >> s) & 0xFF;
    if (in(p, 0x1F802000u, 0x1F802FFFu))
        return 0;
    return open_bus_read();
}

u32 mmio_read32(u32 p)
{
    enter_window();
    const u32 v = read32(p);
    debug_server_trace_mmio_read(p, v, 4);
    return v;
}

u32 mmio_read16(u32 p, u32 a)
{
    enter_window();
    const u32 v = read16(p, a);
    debug_server_trace_mmio_read(p, v, 2);
    return v;
}

u32 mmio_read8(u32 p, u32 a)
{
    enter_window();
    const u32 v = read8(p, a);
    debug_server_trace_mmio_read(p, v, 1);
    return v;
}

// ---- interrupt status and mask ----

// Writing 0 to a bit acknowledges it; bits outside the lane and above 10 stay.
static void acknowledge_i_stat(u32 value, u32 lane_mask)
{
    const u32 old = i_stat;
    const u32 cleared = lane_mask & ~value & 0x7FFu;
    const u32 now = old & ~cleared;
    // Only a real 1 to 0 change of the vblank bit counts; acknowledging a line that is not pending
    // does not.
    if ((old & 1) && !(now & 1))
        g_vblank_ack_count++;
    i_stat = now;
    psx_irq_refresh_cause_ip2();
    // The serial port's next event can hang on bit 7 (a card acknowledge
    // waiting for it): the service point is worked out again.
    if (cleared & old & 0x80u)
        psx_devices_mmio_sync();
}

void interrupt_write_mask_masked(u32 value, u32 lane_mask, int width)
{
    const u32 old = i_mask;
    const u32 merged = (value & lane_mask) | (old & ~lane_mask);
    u32 now = merged & 0x7FFu;
    u8 cleared = 0;
    if ((old & 0x80) && !(merged & 0x80)) {
        if (sio_card_should_hold_imask_bit7()) {
            now |= 0x80;
            i_stat |= 0x80;
        } else {
            cleared = 1;
        }
    }
    const u8 set = !(old & 0x80) && (merged & 0x80);
    i_mask = now;

    ImaskTraceEntry& e = imask_trace[imask_trace_idx];
    e.old_mask = old;
    // This is the mask as stored, after the hold and the cut to 11 bits, so it can differ from
    // what the guest wrote.
    e.new_mask = now;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width = (u8)width;
    e.bit7_set = set;
    e.bit7_cleared = cleared;
    e.in_exception = (u8)psx_get_in_exception();
    imask_bit7_set_count += set;
    imask_bit7_clear_count += cleared;
    imask_trace_count++;
    imask_trace_idx = (imask_trace_idx + 1) % IMASK_TRACE_SIZE;

    sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}

u32 memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
u32 memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

// Returns the live ring, not a copy; either output pointer may be null. Up to 4096 writes, the
// entries run from index 0. Beyond that, next_index is the oldest entry: after 5000 writes it is
// 904, and the order is 904 to 4095, then 0 to 903.
const ImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total_count)
{
    if (next_index)
        *next_index = imask_trace_idx;
    if (total_count)
        *total_count = (int)imask_trace_count;
    return imask_trace;
}

// ---- stores ----

static void replace_lane(u32* reg, u32 value, u32 shift, u32 mask)
{
    *reg = (value << shift) | (*reg & ~(mask << shift));
}

// The BIOS copies GP0 commands from RAM in a loop at this pc: record the RAM source.
static u32 gp0_source(u32 p)
{
    // Steps back one word from register 4 and keeps the word offset within 2 MB of RAM: 0x80012348
    // gives 0x12344. Stores from elsewhere, or with no CPU bound, report the port address instead.
    if (g_debug_last_store_pc == 0xBFC38B1Cu && debug_cpu_ptr)
        return (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFCu;
    return p;
}

static void write32(u32 p, u32 v)
{
    if (in(p, 0x1F801000u, 0x1F80103Cu))
        mem_ctrl[(p - 0x1F801000u) >> 2] = v;
    else if (in(p, 0x1F801040u, 0x1F80105Fu))
        sio_write(p, v);
    else if (p == 0x1F801060u)
        ram_size_reg = v;
    else if (p == 0x1F801070u)
        acknowledge_i_stat(v, 0xFFFFFFFFu);
    else if (p == 0x1F801074u)
        interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
    else if (in(p, 0x1F801080u, 0x1F8010FFu))
        dma_write(p, v);
    else if (in(p, 0x1F801100u, 0x1F80112Fu))
        timers_write(p, v);
    else if (in(p, 0x1F801800u, 0x1F801803u))
        cdrom_write(p, v);
    else if (p == 0x1F801810u) {
        // The source is set before the word is sent, so it is in place while GP0 handles that
        // word.
        gpu_set_gp0_source(gp0_source(p));
        gpu_write_gp0(v);
    } else if (p == 0x1F801814u)
        gpu_write_gp1(v);
    else if (p == 0x1F801820u || p == 0x1F801824u)
        mdec_write(p, v);
    else if (in(p, 0x1F801C00u, 0x1F801FFFu))
        spu_write(p, v);
    else if (!in(p, 0x1F802000u, 0x1F802FFFu))
        open_bus_write();
}

// v must already fit in 16 bits, because replace_lane and the MDEC merge OR it in without masking.
// Interrupt registers and DMA get the shifted value with its lane mask instead of a merged word.
static void write16(u32 p, u32 a, u32 v)
{
    const u32 s = half_shift(a);
    if (in(p, 0x1F801000u, 0x1F80103Fu))
        replace_lane(&mem_ctrl[(p - 0x1F801000u) >> 2], v, s, 0xFFFF);
    else if (in(p, 0x1F801040u, 0x1F80105Fu))
        sio_write(p, v);
    else if (in(p, 0x1F801060u, 0x1F801063u))
        replace_lane(&ram_size_reg, v, s, 0xFFFF);
    else if (in(p, 0x1F801070u, 0x1F801072u))
        acknowledge_i_stat(v << s, 0xFFFFu << s);
    else if (in(p, 0x1F801074u, 0x1F801076u))
        interrupt_write_mask_masked(v << s, 0xFFFFu << s, 16);
    else if (in(p, 0x1F801080u, 0x1F8010FFu))
        dma_write_masked(p & ~3u, v << s, 0xFFFFu << s);
    else if (in(p, 0x1F801100u, 0x1F80112Fu))
        timers_write(p, v);
    else if (in(p, 0x1F801820u, 0x1F801827u)) {
        // Merge without consuming MDEC output: a narrow store must not drop a word.
        const u32 old = mdec_peek(p & ~3u);
        // With old 0x11112222 and v 0xABCD, a store to the upper half writes 0xABCD2222 and one to
        // the lower half 0x1111ABCD.
        mdec_write(p & ~3u, (a & 2) ? (v << 16) | (old & 0xFFFF) : (old & 0xFFFF0000u) | v);
    } else if (in(p, 0x1F801C00u, 0x1F801FFFu))
        spu_write(p, v);
    else
        open_bus_write();
}

// v must already fit in 8 bits, as the merges do not mask it. Timers are written as a merged word:
// with 0x0304 in the register, storing 0x12 at byte 1 writes 0x1204. SPU and GPU ports have no
// byte case, so those stores are dropped and counted as open bus.
static void write8(u32 p, u32 a, u32 v)
{
    const u32 s = byte_shift(a);
    if (in(p, 0x1F801000u, 0x1F80103Fu))
        replace_lane(&mem_ctrl[(p - 0x1F801000u) >> 2], v, s, 0xFF);
    else if (in(p, 0x1F801040u, 0x1F80105Fu))
        sio_write(p & ~3u, v);
    else if (in(p, 0x1F801060u, 0x1F801063u))
        replace_lane(&ram_size_reg, v, s, 0xFF);
    else if (in(p, 0x1F801070u, 0x1F801073u))
        acknowledge_i_stat(v << s, 0xFFu << s);
    else if (in(p, 0x1F801074u, 0x1F801077u))
        interrupt_write_mask_masked(v << s, 0xFFu << s, 8);
    else if (in(p, 0x1F801080u, 0x1F8010FFu))
        dma_write_masked(p & ~3u, v << s, 0xFFu << s);
    else if (in(p, 0x1F801100u, 0x1F80112Fu))
        timers_write(p & ~3u, (v << s) | (timers_read(p & ~3u) & ~(0xFFu << s)));
    else if (in(p, 0x1F801800u, 0x1F801803u))
        cdrom_write(p, v);
    else if (in(p, 0x1F801820u, 0x1F801827u))
        mdec_write(p & ~3u, (v << s) | (mdec_peek(p & ~3u) & ~(0xFFu << s)));
    else if (!in(p, 0x1F802000u, 0x1F802FFFu))
        open_bus_write();
}

void mmio_write32(u32 p, u32 value)
{
    enter_window();
    debug_server_trace_mmio_write(p, value, 4);
    write32(p, value);
}

void mmio_write16(u32 p, u32 a, u32 value)
{
    enter_window();
    debug_server_trace_mmio_write(p, value, 2);
    write16(p, a, value);
}

void mmio_write8(u32 p, u32 a, u32 value)
{
    enter_window();
    debug_server_trace_mmio_write(p, value, 1);
    write8(p, a, value);
}
