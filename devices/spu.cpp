// SPU: register file, sound RAM, voices, key on/off, the transfer path and
// the IRQ-address comparator.
//
// Every accepted register write is stored first, so a plain register reads
// back its last value; the registers with side effects act after that. All
// sound RAM addresses are byte addresses masked to 19 bits. Synthesis,
// envelopes, reverb and the frame renderer work on this state later; their
// own state is zeroed here.

#include "devices/spu.h"
#include "devices/spu_state.h"

#include <cstring>

#include "debug/diagnostics.h"
#include "devices/audio_trace.h"
#include "devices/spu_shadow.h"
#include "runtime/interrupts.h"

namespace spu_state {

// The renderer reads and advances these same variables directly, so what a register write leaves
// here is what the next rendered frame starts from.
u8 spu_ram[SPU_RAM_BYTES];
u16 spu_regs[256];
SpuVoice voices[24];
// Indexed by voice, then 0 for left and 1 for right. Fixed-mode writes store their level here too,
// so a later switch to sweep mode starts from the last fixed volume.
SpuSweep sweep_voice_env[24][2];
SpuSweep sweep_main_env[2];
u32 endx_latch;
u32 kon_latch, koff_latch;
// A byte address shared by the FIFO and DMA paths: it moves 2 per FIFO halfword and 4 per DMA
// word, and wraps at the end of sound RAM.
u32 transfer_addr;
// Stays set after a match and blocks further matches until SPUCNT is written with bit 6 clear.
u8 irq_flag;
u32 key_on_count;
u32 capture_pos;
s32 noise_timer;
u16 noise_lfsr;
u32 rev_cur;
u8 rev_phase;
s32 rev_in_hold_l, rev_in_hold_r;
s32 rev_out_l, rev_out_r;

} // namespace spu_state

namespace {

constexpr u32 k_base = 0x1F801C00u;
constexpr u32 k_ram_mask = SPU_RAM_BYTES - 1;
// Both masks need power-of-two sizes. The free-running 32-bit event index may then wrap without
// disturbing the ring order.
constexpr u32 k_event_mask = SPU_EVENTS - 1;

// Register indices (address - 0x1F801C00) / 2.
enum : u32 {
    // For example, address 0x1F801D88 is offset 0x188, so its index is 0xC4.
    R_MAIN_VOL_L = 0x180 / 2,
    R_MAIN_VOL_R = 0x182 / 2,
    R_KON_LO = 0x188 / 2,
    R_KON_HI = 0x18A / 2,
    R_KOFF_LO = 0x18C / 2,
    R_KOFF_HI = 0x18E / 2,
    R_ENDX_LO = 0x19C / 2,
    R_ENDX_HI = 0x19E / 2,
    R_REVERB_BASE = 0x1A2 / 2,
    R_IRQ_ADDR = 0x1A4 / 2,
    R_TRANSFER_ADDR = 0x1A6 / 2,
    R_FIFO = 0x1A8 / 2,
    R_SPUCNT = 0x1AA / 2,
    R_SPUSTAT = 0x1AE / 2,
    R_CUR_MAIN_L = 0x1B8 / 2,
    R_CUR_MAIN_R = 0x1BA / 2,
};

using namespace spu_state;

SpuEvent s_events[SPU_EVENTS];
u64 s_event_seq;
u32 s_event_idx;

void check_if_enabled(u32 address, u32 len)
{
    if (spu_irq_enabled())
        spu_irq_check(address, len);
}

// A volume register write: fixed mode sets the level, sweep mode keeps it.
void write_volume(SpuSweep& s, u16 value)
{
    s.counter = 0;
    // Bit 15 selects sweep mode. Otherwise doubling moves bit 14 into the sign: 0x3FFF becomes
    // 0x7FFE and 0x4000 becomes -0x8000.
    if (!(value & 0x8000))
        s.level = (s16)(u16)(value << 1);
}

u16 read_volume(const SpuSweep& s, u16 reg) { return (reg & 0x8000) ? (u16)s.level : reg; }

// The live volume: the sweep level in sweep mode, else the register doubled.
u16 current_volume(const SpuSweep& s, u16 reg) { return (reg & 0x8000) ? (u16)s.level : (u16)(reg * 2); }

// One halfword at its own (masked) address, with the comparator over it.
void ram_write_half(u32 address, u16 value)
{
    // Masked before the check, so the comparator and the store see the same address; the high byte
    // is masked again because address + 1 can wrap to 0.
    address &= k_ram_mask;
    check_if_enabled(address, 2);
    spu_ram[address] = (u8)value;
    spu_ram[(address + 1) & k_ram_mask] = (u8)(value >> 8);
}

u16 ram_read_half(u32 address)
{
    address &= k_ram_mask;
    // Reads trip the comparator just as writes do.
    check_if_enabled(address, 2);
    return (u16)(spu_ram[address] | spu_ram[(address + 1) & k_ram_mask] << 8);
}

u16 read_register(u32 index)
{
    const u16 stored = spu_regs[index];
    if (index < 24 * 8) {
        // Each voice owns eight halfword registers: index 14 is voice 1, register 6, which reads
        // the live envelope instead of the stored value.
        const u32 v = index / 8;
        switch (index % 8) {
        case 0:
            return read_volume(sweep_voice_env[v][0], stored);
        case 1:
            return read_volume(sweep_voice_env[v][1], stored);
        case 6:
            return (u16)voices[v].env;
        default:
            return stored;
        }
    }
    switch (index) {
    case R_MAIN_VOL_L:
        return read_volume(sweep_main_env[0], stored);
    case R_MAIN_VOL_R:
        return read_volume(sweep_main_env[1], stored);
    case R_ENDX_LO:
        return (u16)endx_latch;
    case R_ENDX_HI:
        return (u16)(endx_latch >> 16);
    case R_SPUSTAT: {
        const u16 cnt = spu_regs[R_SPUCNT];
        // Bits 0-5 mirror SPUCNT, bit 6 is the latched interrupt and bit 7 copies SPUCNT bit 5.
        // Bit 11 is set while the capture position is in the upper half of its 0x400-byte area.
        return (u16)((cnt & 0x3F) | (irq_flag ? 0x40 : 0) | ((cnt & 0x20) << 2) | ((capture_pos & 0x200) << 2));
    }
    case R_CUR_MAIN_L:
        return current_volume(sweep_main_env[0], spu_regs[R_MAIN_VOL_L]);
    case R_CUR_MAIN_R:
        return current_volume(sweep_main_env[1], spu_regs[R_MAIN_VOL_R]);
    default:
        return stored;
    }
}

void write_voice_register(u32 v, u32 reg, u16 value)
{
    // Only the two volumes and the repeat address act at once. The repeat address is in 8-byte
    // units, rounded down to a 16-byte block: 0x1235 gives 0x91A8, then 0x91A0.
    if (reg == 0 || reg == 1)
        write_volume(sweep_voice_env[v][reg], value);
    else if (reg == 7)
        voices[v].repeat_addr = ((u32)value * 8) & 0x7FFF0u;
}

} // namespace

extern "C" {

void spu_init(void)
{
    std::memset(spu_ram, 0, sizeof spu_ram);
    std::memset(spu_regs, 0, sizeof spu_regs);
    std::memset(voices, 0, sizeof voices);
    std::memset(sweep_voice_env, 0, sizeof sweep_voice_env);
    std::memset(sweep_main_env, 0, sizeof sweep_main_env);
    spu_event_reset();
    kon_latch = koff_latch = endx_latch = 0;
    transfer_addr = 0;
    irq_flag = 0;
    key_on_count = 0;
    noise_timer = 0;
    noise_lfsr = 0;
    rev_cur = 0;
    rev_phase = 0;
    rev_in_hold_l = rev_in_hold_r = 0;
    rev_out_l = rev_out_r = 0;
    capture_pos = 0;
    // The CD ring, statistics and shadow tap state are private to the renderer, so it has to clear
    // them itself.
    render_reset();
    spu_shadow_reset();
}

u16 spu_ctrl_read(void) { return spu_regs[R_SPUCNT]; }

u32 spu_read(u32 address)
{
    if (address >= k_base && address <= 0x1F801DFFu)
        return read_register((address - k_base) >> 1);
    // Live volumes, four bytes per voice with left first: 0x1F801E06 is offset 6, so voice 1,
    // right. Writes to this range are dropped by spu_write.
    if (address >= 0x1F801E00u && address <= 0x1F801E5Fu) {
        const u32 offset = address - 0x1F801E00u;
        const u32 v = offset / 4, ch = (offset / 2) & 1;
        return current_volume(sweep_voice_env[v][ch], spu_voice_reg(v, ch * 2));
    }
    return 0;
}

void spu_write(u32 address, u32 word)
{
    if (address < k_base || address > 0x1F801DFFu)
        return;
    const u16 value = (u16)word; // 32-bit stores reach us whole: the register takes the low half
    audio_trace_event(1, address, value);
    const u32 index = (address - k_base) >> 1;
    // Stored before the side effects because spu_irq_check reads the IRQ address back from
    // spu_regs; storing it later would compare against the old one.
    spu_regs[index] = value;
    if (index < 24 * 8) {
        write_voice_register(index / 8, index % 8, value);
        return;
    }
    switch (index) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R:
        write_volume(sweep_main_env[index - R_MAIN_VOL_L], value);
        break;
    case R_KON_LO:
        // The latch merges both halves, but only the half just written is keyed on. Passing the
        // whole latch would restart voices from an earlier write to the other half.
        kon_latch = (kon_latch & 0xFFFF0000u) | value;
        key_on(value);
        break;
    case R_KON_HI:
        kon_latch = (kon_latch & 0xFFFFu) | (u32)value << 16;
        key_on((u32)value << 16);
        break;
    case R_KOFF_LO:
        koff_latch = (koff_latch & 0xFFFF0000u) | value;
        key_off(value);
        break;
    case R_KOFF_HI:
        koff_latch = (koff_latch & 0xFFFFu) | (u32)value << 16;
        key_off((u32)value << 16);
        break;
    case R_REVERB_BASE:
        rev_cur = (u32)value * 8;
        break;
    case R_IRQ_ADDR:
        // A new IRQ address is tested at once against the current transfer address, so it can
        // raise the interrupt without any transfer.
        check_if_enabled(transfer_addr, 2);
        break;
    case R_TRANSFER_ADDR:
        transfer_addr = ((u32)value * 8) & 0x7FFF8u;
        check_if_enabled(transfer_addr, 2);
        break;
    case R_FIFO:
        ram_write_half(transfer_addr, value);
        transfer_addr = (transfer_addr + 2) & k_ram_mask;
        break;
    case R_SPUCNT:
        // Clearing bit 6 acknowledges the interrupt. Writing it set again without clearing it
        // first leaves irq_flag alone, so no second interrupt follows.
        if (value & 0x40)
            spu_irq_check(transfer_addr, 2);
        else
            irq_flag = 0;
        break;
    default:
        break;
    }
}

void key_on(u32 mask)
{
    for (u32 v = 0; v < 24; v++) {
        if (!(mask & (1u << v)))
            continue;
        SpuVoice& voice = voices[v];
        // Wipes the decoder history and restarts the envelope at level 0 in phase 0, attack, even
        // if the voice was still playing.
        voice = SpuVoice{};
        voice.active = 1;
        // 28 is one past the last decoded sample, so the first block is fetched before anything
        // plays.
        voice.sample_idx = 28;
        voice.cur_addr = ((u32)spu_voice_reg(v, 0x6) * 8) & 0x7FFF0u;
        voice.repeat_addr = ((u32)spu_voice_reg(v, 0xE) * 8) & 0x7FFF0u;
        endx_latch &= ~(1u << v);
        key_on_count++;
        spu_event_record(SPU_EV_KEYON, (u8)v, voice.cur_addr);
    }
}

void key_off(u32 mask)
{
    for (u32 v = 0; v < 24; v++) {
        if (!(mask & (1u << v)) || !voices[v].active)
            continue;
        spu_event_record(SPU_EV_KEYOFF, (u8)v, voices[v].cur_addr);
        // Release starts from the current level. The voice stays active until spu_adsr_step brings
        // that level to 0.
        voices[v].env_phase = 3;
        voices[v].env_counter = 0;
    }
}

void spu_irq_check(u32 address, u32 len)
{
    address &= k_ram_mask;
    // Compared in 8-byte units, so a hit anywhere in a unit counts: 16 bytes at 0x1008 cover units
    // 0x201 and 0x202.
    const u32 first = address >> 3, last = (address + len - 1) >> 3;
    const u32 unit = spu_regs[R_IRQ_ADDR];
    if (unit < first || unit > last || irq_flag)
        return;
    irq_flag = 1;
    psx_irq_raise(9, (int)(unit * 8));
    spu_event_record(SPU_EV_IRQ, 255, unit * 8);
}

void spu_event_record(u8 kind, u8 voice, u32 addr)
{
    SpuEvent& e = s_events[s_event_idx & k_event_mask];
    // Cleared first, since a reused slot would otherwise keep an old voice's pitch and volumes in
    // an IRQ event.
    e = SpuEvent{};
    e.seq = s_event_seq;
    e.frame = (u32)s_frame_count;
    e.kind = kind;
    e.v = voice;
    e.addr = addr;
    // IRQ events pass 255, which has no voice registers to read.
    if (voice <= 23) {
        e.pitch = spu_voice_reg(voice, 0x4);
        e.adsr_lo = spu_voice_reg(voice, 0x8);
        e.adsr_hi = spu_voice_reg(voice, 0xA);
        e.vol_l = spu_voice_reg(voice, 0x0);
        e.vol_r = spu_voice_reg(voice, 0x2);
    }
    s_event_seq++;
    s_event_idx++;
}

// Each halfword goes to its own masked address, so a word at 0x7FFFE lands
// at 0x7FFFE and 0x00000 instead of being dropped.
void spu_dma_write(u32 word)
{
    ram_write_half(transfer_addr, (u16)word);
    ram_write_half(transfer_addr + 2, (u16)(word >> 16));
    transfer_addr = (transfer_addr + 4) & k_ram_mask;
}

u32 spu_dma_read(void)
{
    // Two statements fix the order of the reads: the comparator sees the low half first, which the
    // operands of a single | would not guarantee.
    const u32 lo = ram_read_half(transfer_addr);
    const u32 hi = ram_read_half(transfer_addr + 2);
    transfer_addr = (transfer_addr + 4) & k_ram_mask;
    return lo | hi << 16;
}

int spu_dma_ready(void) { return 1; }

u8* spu_get_ram(void) { return spu_ram; }
u8* spu_get_ram_ptr(void) { return spu_ram; }
u32 spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

const SpuVoice* spu_voice_peek(u32 v) { return v < 24 ? &voices[v] : nullptr; }

u64 spu_event_total(void) { return s_event_seq; }

u32 spu_event_get(SpuEvent* out, u32 n)
{
    if (!out || n == 0)
        return 0;
    u64 take = n;
    if (take > s_event_seq)
        take = s_event_seq;
    if (take > SPU_EVENTS)
        take = SPU_EVENTS;
    // Starts take entries behind the next free slot: with 5 logged and 3 wanted it copies slots 2,
    // 3 and 4. The mask also handles a start before slot 0.
    for (u64 i = 0; i < take; i++)
        out[i] = s_events[(s_event_idx - take + i) & k_event_mask];
    return (u32)take;
}

void spu_event_reset(void)
{
    std::memset(s_events, 0, sizeof s_events);
    s_event_seq = 0;
    s_event_idx = 0;
}

} // extern "C"
