// libFuzzer target: serial port savestate blocks of the exact sizes (546, 545
// without the pad's mode lock, 537 without rumble too) through
// sio_snapshot_read, each taken block followed by a byte script through the
// port's registers, the way a loaded state runs on. The first byte picks the
// block: the input as it stands (zero-padded), or our own block of a port in
// the middle of a pad poll and a card read, with bytes replaced at the
// offsets the input names, which keeps most of the state in range; bit 1
// picks the oldest size, else bit 2 the older one. The second byte is the
// length of the script at the input's end. It links the serial port files
// alone, with in-memory cards and the few runtime symbols they use here.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "debug/starvation_ring.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "devices/sio_snapshot.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

namespace {
u8 s_cards[2][1024][128];
u64 s_cycle;
u8 s_ram[0x8000];
} // namespace

u32 i_stat, i_mask, g_debug_last_store_pc, g_debug_current_func_addr;
extern "C" {
u64 psx_get_cycle_count(void) { return s_cycle; }
void psx_irq_raise(int line, int) { i_stat |= 1u << line; }
void psx_devices_mmio_sync(void) {}
int psx_get_in_exception(void) { return 0; }
u32 psx_read_word(u32) { return 0; }
u32 memory_get_sr(void) { return 0; }
u8* memory_get_ram_ptr(void) { return s_ram; }
void debug_server_poll(void) {}
void debug_server_log_sio_write(u32, u32, int) {}
void event_ring_record_aux(int, int, u32) {}
void starvation_ring_record(int, u8, u8, u16, u16, u8, s32, u8, u8, s32, u8, u32, u8, u8, u8, u8, u8) {}
void card_data_writes_arm(u8, int, int, int) {}
void card_read_summary_record(int, u8, u16, u8, int, const u8*) {}
int memcard_is_present(int slot) { return slot == 0; }
int memcard_read_sector(int slot, int sector, u8 dst[128])
{
    if ((unsigned)slot > 1u || (unsigned)sector > 1023u)
        return -1;
    std::memcpy(dst, s_cards[slot][sector], 128);
    return 0;
}
int memcard_write_sector(int slot, int sector, const u8 src[128])
{
    if ((unsigned)slot > 1u || (unsigned)sector > 1023u)
        return -1;
    std::memcpy(s_cards[slot][sector], src, 128);
    return 0;
}
void memcard_flush(int) {}
int memcard_save_sector(int slot, int sector, const u8 src[128]) { return memcard_write_sector(slot, sector, src); }
}

namespace {

const u32 TX = 0x1F801040u, CTRL = 0x1F80104Au;
std::vector<u8> s_own; // our block of the busy port

void byte(u8 b)
{
    sio_write(TX, b);
    sio_advance(1088 + 170);
    (void)sio_read(TX);
}

void build_own_state()
{
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    sio_write(CTRL, 0x1003);
    for (u8 b : {0x01, 0x43, 0x00, 0x01, 0x00}) // into configuration
        byte(b);
    sio_write(CTRL, 0);
    sio_write(CTRL, 0x1003);
    for (u8 b : {0x01, 0x4D, 0x00, 0x00, 0x01}) // a rumble map, cut short
        byte(b);
    sio_write(CTRL, 0);
    sio_write(CTRL, 0x1003);
    for (u8 b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
        byte(b);
    sio_write(TX, 0x00); // a shift under way and a byte buffered
    sio_write(TX, 0x00);
    sio_advance(300);
    s_own.resize(SIO_SNAPSHOT_BYTES);
    sio_snapshot_write(s_own.data());
}

// A block of ours must always be taken back, whatever the port ran into.
void resave()
{
    u8 block[SIO_SNAPSHOT_BYTES];
    sio_snapshot_write(block);
    if (sio_snapshot_read(block, sizeof block) != 1)
        std::abort();
}

void run_script(const u8* s, size_t n)
{
    static const u32 regs[] = {0x1F801040, 0x1F801044, 0x1F801048, 0x1F80104A, 0x1F80104E};
    for (size_t i = 0; i + 1 < n; i += 2) {
        const u8 op = s[i], arg = s[i + 1];
        switch (op & 7) {
        case 0: case 1: sio_write(TX, arg); break;
        case 2: sio_write(CTRL, (u32)arg | (u32)(op & 0xF0) << 8); break; // bits 12-15 from the op
        case 3: (void)sio_read(regs[arg % 5]); break;
        case 4: s_cycle += 17u * arg; sio_advance(17u * arg); break;
        case 5: sio_tick(arg & 1 ? 0 : arg); break;
        case 6: i_stat &= ~0x80u; i_mask = arg & 1 ? 0x80u : 0; break;
        default: sio_write(regs[2 + arg % 3], (u32)arg << 4); break;
        }
    }
    (void)sio_cycles_to_irq(0x80);
    resave();
    SioPaceState pace;
    sio_get_pace_state(&pace);
    u32 audit[21];
    sio_get_card_arm_audit(audit);
    int pending = 0, card = 0;
    u32 countdown = 0;
    u16 stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    const SioTraceRecord* trace = nullptr;
    int index = -1;
    sio_get_trace(&trace, &index);
    if (index < 0 || (u32)index >= SIO_TRACE_RING)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static bool started = false;
    if (!started) {
        build_own_state();
        started = true;
    }
    if (size < 2)
        return 0;
    const size_t script = data[1] < size - 2 ? data[1] : size - 2;
    const u8* body = data + 2;
    const size_t body_size = size - 2 - script;
    std::vector<u8> block;
    if (data[0] & 1) {
        block = s_own;
        for (size_t i = 0; i + 2 < body_size; i += 3)
            block[(body[i] | body[i + 1] << 8) % block.size()] = body[i + 2];
    } else {
        block.assign(body, body + body_size);
        block.resize(SIO_SNAPSHOT_BYTES, 0);
    }
    const u32 block_size = data[0] & 2   ? SIO_SNAPSHOT_LEGACY_BYTES
                           : data[0] & 4 ? SIO_SNAPSHOT_NO_LOCK_BYTES
                                         : SIO_SNAPSHOT_BYTES;
    // Every input starts from our state, so a refused block is seen to change nothing.
    if (sio_snapshot_read(s_own.data(), SIO_SNAPSHOT_BYTES) != 1)
        std::abort();
    i_stat = 0;
    i_mask = 0x80;
    if (sio_snapshot_read(block.data(), block_size) == 1) {
        run_script(data + size - script, script);
    } else {
        std::vector<u8> now(SIO_SNAPSHOT_BYTES);
        sio_snapshot_write(now.data());
        if (now != s_own)
            std::abort();
    }
    return 0;
}
