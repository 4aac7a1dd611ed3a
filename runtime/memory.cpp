// Guest memory map and bus.
//
// Every guest load and store that is not served by an inline fast path comes
// through here. The RAM case is decided first with one mask test; every RAM
// store also keeps code validity current and feeds the diagnostic hooks in a
// fixed order. Nothing is allocated at run time.

#include "runtime/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/dma.h"
#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/io_decode.h"
#include "runtime/lockstep.h"

// Serves guest loads and stores in two layers. The bus layer deals with lockstep record and
// replay, access notes, the store filter, the cache-control word and KSEG2; the raw layer beneath
// it turns an address into host bytes or a call to the I/O handlers. RAM stores leave the common
// decode early for a path of their own, where filters may drop them and watches see them before
// the bytes change. memory_init_rom sets the boot state, and until memory_set_sr_ptr binds a
// status register the cache counts as not isolated.
static u8 ram[PSX_RAM_SIZE];
static u8 scratchpad[PSX_SCRATCHPAD_SIZE];
static u8 bios_rom[PSX_BIOS_SIZE];
static MemoryStoreFilter store_filter;
static u8 mod_memory[PSX_MOD_MEMORY_SIZE];
static u8 mod_gpu_dma_memory[PSX_MOD_MEMORY_SIZE];
// Bytes handed out so far, padding included. They are also the decode limits: a mod address beyond
// its count is treated as if no mod memory were there.
static u32 mod_memory_used;
static u32 mod_gpu_dma_memory_used;

static u32 cache_ctrl;
// Gives g_psx_store_sr a zero word to point at while no status register is bound, so its readers
// need no null test.
static const u32 s_no_sr = 0;
static u32* sr_ptr;
static u32 s_bios_checksum;
// Set while a recorded access is being carried out, so that any bus access made from within it is
// not logged as an operation of its own. A replay does not carry out the outer access and would
// never reach the inner one.
static int s_ls_op_active;
static int s_vesk_evcb_protect = -1;

static const u32 CACHE_CTRL_ADDRESS = 0xFFFE0130u;

extern "C" {
u8* g_psx_ram = ram;
u32 g_psx_store_hooks;
const u32* g_psx_store_sr = &s_no_sr;
u32 mem_ctrl[16];
u32 ram_size_reg;
u64 g_guest_store_count;
u64 g_mmio_access_count;
u64 g_shadow_mmio_hits;
int g_shadow_mmio_watch;
u64 g_io_openbus_reads;
u64 g_io_openbus_writes;
u64 g_kseg2_ignored_reads;
u64 g_kseg2_ignored_writes;
u64 g_vblank_ack_count;
D44Entry g_d44_ring[32];
u64 g_d44_seq;
}

// Zero-extends by filling the low bytes of a cleared word, which relies on a little-endian host:
// bytes 34 12 with width 2 give 0x1234. The copy also allows unaligned addresses.
static u32 load_le(const u8* p, u32 width)
{
    u32 v = 0;
    std::memcpy(&v, p, width);
    return v;
}

static void store_le(u8* p, u32 value, u32 width) { std::memcpy(p, &value, width); }

// Width 4 is split off because shifting a 32-bit value by 32 is undefined; width 2 gives 0x10000 -
// 1 = 0xFFFF.
static u32 all_ones(u32 width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// ---- decode ----

// Host storage for an access that lies wholly in a plain memory region, else
// null; *io is set for the I/O window and *ones for expansion region 1.
static u8* host_storage(u32 a, u32 width, bool for_store, bool* io, bool* ones)
{
    *io = false;
    *ones = false;
    // The mask ignores the top three address bits, so all segments reach the same RAM, and passes
    // the first 8 MiB. The offset then folds the mirrors: 0x80612345 becomes 0x012345.
    if ((a & 0x1F800000u) == 0) {
        const u32 off = a & (PSX_RAM_SIZE - 1);
        // An access that crosses the end of RAM does not wrap to offset 0: a word at offset
        // 0x1FFFFE gets no storage.
        return off + width <= PSX_RAM_SIZE ? ram + off : nullptr;
    }
    const u32 low24 = a & 0x00FFFFFFu;
    // The top address byte plays no part here, in keeping with the 24-bit addresses of
    // psx_mod_gpu_dma_resolve_address. With nothing allocated the count is 0 and the test cannot
    // pass.
    if (low24 >= 0xF00000u && (low24 - 0xF00000u) + width <= mod_gpu_dma_memory_used)
        return mod_gpu_dma_memory + (low24 - 0xF00000u);
    const u32 p = a & 0x1FFFFFFFu;
    // Must come before the subtraction below: 0x1EFFFFFF would give 0xFFFFFFFF, and adding width 4
    // would wrap to 3 and could pass as allocated memory.
    if (p <= 0x1EFFFFFFu)
        return nullptr;
    if ((p - 0x1F000000u) + width <= mod_memory_used)
        return mod_memory + (p - 0x1F000000u);
    if (p <= 0x1F7FFFFFu) {
        *ones = true;
        return nullptr;
    }
    // The whole access must lie in the region, or it falls through.
    if (p >= 0x1F800000u && p + width <= 0x1F800000u + PSX_SCRATCHPAD_SIZE)
        return scratchpad + (p - 0x1F800000u);
    if (p >= 0x1F801000u && p <= 0x1F803FFFu) {
        *io = true;
        return nullptr;
    }
    // ROM is decoded for loads only; a store gets null with neither flag set, and write_other
    // drops it.
    if (!for_store && p >= 0x1FC00000u && p + width <= 0x1FC00000u + PSX_BIOS_SIZE)
        return bios_rom + (p - 0x1FC00000u);
    return nullptr;
}

static u32 read_raw(u32 a, u32 width)
{
    bool io, ones;
    if (u8* host = host_storage(a, width, false, &io, &ones))
        return load_le(host, width);
    // Both flags are clear whenever host bytes were found. Without host bytes or a flag the
    // address is unmapped and reads as 0.
    if (io) {
        const u32 p = a & 0x1FFFFFFFu;
        return width == 4 ? mmio_read32(p) : width == 2 ? mmio_read16(p, a) : mmio_read8(p, a);
    }
    return ones ? all_ones(width) : 0;
}

u32 psx_read_word_raw(u32 address) { return read_raw(address, 4); }
u32 psx_read_half_raw(u32 address) { return read_raw(address, 2); }
u32 psx_read_byte_raw(u32 address) { return read_raw(address, 1); }

// ---- the RAM store path ----

static bool low_ram_store_filtered(u32 offset, u32 store_pc)
{
    // A word store to RAM offset 0 from one of these code addresses is dropped; the same
    // instruction storing to offset 4 goes through.
    static const u32 zero_word_pcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u,
                                        0xBFC0D634u, 0xBFC3EEB4u, 0xBFC405E4u, 0xBFC40788u, 0xBFC41C50u};
    if (offset < 0x10 && store_pc == 0xBFC10A00u)
        return true;
    if (offset != 0)
        return false;
    for (u32 pc : zero_word_pcs)
        if (store_pc == pc)
            return true;
    return false;
}

// The BIOS must not set a memory-card event (class 0xF0000011) back from
// status 0x4000 to 0x2000; off unless PSX_VESK_CARD_EVCB_PROTECT starts with '1'.
// Every word read, up to the spec word at offset + 8, lies inside RAM.
static bool card_event_store_filtered(u32 offset, u32 value, u32 store_pc)
{
    if (!env_switch(&s_vesk_evcb_protect, "PSX_VESK_CARD_EVCB_PROTECT", ENV_ON_WHEN_1))
        return false;
    // The lower bound on offset covers the load at offset - 4, the upper one the load at offset +
    // 8.
    if (store_pc != 0xBFC117E4u || value != 0x2000u || offset <= 3 || offset + 12 > PSX_RAM_SIZE)
        return false;
    // The stored word is the event's status, with the class one word before it and two more words
    // after it. For a status at 0x100 the loads are at 0xFC, 0x100, 0x104 and 0x108.
    const u32 mode = load_le(ram + offset + 4, 4);
    return load_le(ram + offset - 4, 4) == 0xF0000011u && load_le(ram + offset, 4) == 0x00004000u &&
           load_le(ram + offset + 8, 4) == 0x00002000u &&
           (mode == 0x4 || mode == 0x100 || mode == 0x200 || mode == 0x2000 || mode == 0x8000);
}

static void d44_note(u32 value, u32 old_value)
{
    // The mask wraps the 32 entries, so note 32 overwrites note 0. The sequence number grows last
    // and therefore equals the total noted so far.
    D44Entry& e = g_d44_ring[g_d44_seq & 31];
    e.seq = g_d44_seq;
    e.value = value;
    e.old_value = old_value;
    e.store_pc = g_debug_last_store_pc;
    e.dma_exec_depth = (u32)g_dma_exec_depth;
    e.dma_ch = g_dma_cur_ch;
    e.dma_madr = g_dma_cur_madr;
    e.dma_bcr = g_dma_cur_bcr;
    e.frame = (u32)s_frame_count;
    g_d44_seq++;
}

// The store path is specialised by width: every copy has a constant size.
template <u32 width> static inline __attribute__((always_inline)) void ram_store(u32 offset, u32 value)
{
    if (offset + width > PSX_RAM_SIZE)
        return; // never touch storage past the array
    u8* host = ram + offset;
    // Has to be read before the store, since the watches and the ring report the value being
    // replaced.
    const u32 old_value = load_le(host, width);
    if constexpr (width == 4) {
        // A filtered store returns ahead of every hook below, so neither the watches nor code
        // validity hear of it. Before the game has started nothing is filtered.
        if (fntrace_is_game_started() && (low_ram_store_filtered(offset, g_debug_last_store_pc) ||
                                          card_event_store_filtered(offset, value, g_debug_last_store_pc)))
            return;
        if (offset == 0x79D44u)
            d44_note(value, old_value);
    }
    if (g_write_watch_armed)
        debug_server_trace_write_check(offset, old_value, value, (int)width);
    if (g_parity_trace_armed) {
        // During a DMA the write is credited to the code that started the transfer, if that is
        // known, because the last store pc need not belong to it.
        const u32 source_pc = g_dma_exec_depth > 0 && g_dma_initiator_pc ? g_dma_initiator_pc : g_debug_last_store_pc;
        parity_trace_note_write(offset, width, source_pc);
    }
    if (g_card_data_watch_armed)
        card_data_writes_check(offset, value, width);
    // Runs while RAM still holds the old bytes and receives the new value as an argument; after
    // the store the old contents would be gone.
    code_validity_note_ram_store_quick(offset, width, value);
    store_le(host, value, width);
}

// Stores outside RAM: scratchpad, mod memory, I/O.
template <u32 width> static __attribute__((noinline)) void write_other(u32 a, u32 value)
{
    bool io, ones;
    u8* host = host_storage(a, width, true, &io, &ones);
    if (host >= scratchpad && host < scratchpad + PSX_SCRATCHPAD_SIZE) {
        // The watch gets the physical address here, while RAM stores report an offset from the
        // start of RAM.
        if (g_write_watch_armed)
            debug_server_trace_write_check(a & 0x1FFFFFFFu, load_le(host, width), value, (int)width);
        store_le(host, value, width);
    } else if (host) {
        store_le(host, value, width); // mod memory
    } else if (io) {
        const u32 p = a & 0x1FFFFFFFu;
        if constexpr (width == 4)
            mmio_write32(p, value);
        else if constexpr (width == 2)
            mmio_write16(p, a, value);
        else
            mmio_write8(p, a, value);
    }
}

template <u32 width> static inline __attribute__((always_inline)) void write_raw(u32 a, u32 value)
{
    // The same RAM test as in host_storage, repeated so that RAM stores skip the full decode.
    if ((a & 0x1F800000u) == 0)
        ram_store<width>(a & (PSX_RAM_SIZE - 1), value);
    else
        write_other<width>(a, value);
}

void psx_write_word_raw(u32 address, u32 value) { write_raw<4>(address, value); }
void psx_write_half_raw(u32 address, u32 value) { write_raw<2>(address, value & 0xFFFF); }
void psx_write_byte_raw(u32 address, u32 value) { write_raw<1>(address, value & 0xFF); }

// ---- entry points ----

static bool access_recorded(void)
{
    // Accesses made while a DMA executes are left out of the log, as are nested and suppressed
    // ones.
    return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

static u32 bus_read(u32 a, u32 width)
{
    // Returns before any device, counter or watch is touched, so replaying an I/O load has no side
    // effects.
    if (g_ls_mode == 2)
        return ls_read_hook(a, width, 0);
    if (width != 1 && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
        ds_note_read(a, width);
    // Decided once before the access, so the flag is cleared by the same access that raised it.
    const bool recorded = access_recorded();
    if (recorded)
        s_ls_op_active = 1;
    u32 value;
    // Only a word load reaches the cache-control value; a narrower one at this address counts as
    // an ignored KSEG2 read and gives 0.
    if (width == 4 && a == CACHE_CTRL_ADDRESS) {
        value = cache_ctrl;
    } else if (a > 0xBFFFFFFFu) {
        g_kseg2_ignored_reads++;
        value = 0;
    } else {
        value = read_raw(a, width);
        if (width == 4 && g_ram_read_watch_active && (a & 0x1F800000u) == 0)
            debug_server_trace_ram_read_watch(a & (PSX_RAM_SIZE - 1), value);
    }
    // A load can be logged only once its value is known, unlike a store, which is logged before it
    // is performed. Loads made inside an exception are not logged.
    if (recorded) {
        s_ls_op_active = 0;
        if (!psx_get_in_exception())
            ls_read_hook(a, width, value);
    }
    return value;
}

u32 psx_read_word(u32 address) { return bus_read(address, 4); }
u32 psx_read_half(u32 address) { return bus_read(address, 2); }
u32 psx_read_byte(u32 address) { return bus_read(address, 1); }
u32 psx_guest_read_word(u32 address) { return bus_read(address, 4); }
u32 psx_guest_read_half(u32 address) { return bus_read(address, 2); }
u32 psx_guest_read_byte(u32 address) { return bus_read(address, 1); }

// Bit 16 of the status register isolates the cache; stores are then kept away from memory.
static bool cache_isolated(void) { return sr_ptr && (*sr_ptr & (1u << 16)); }

template <u32 width> static void bus_write(u32 a, u32 value)
{
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    // Before the lockstep hooks, so that a record holds the value actually stored.
    if (store_filter)
        value = store_filter(a, value, width);
    // The filter has already run, so the comparison uses the same kind of value as the record.
    // Replayed stores are not counted and change no memory.
    if (g_ls_mode == 2) {
        ls_write_hook(a, width, value);
        return;
    }
    if (width != 1 && g_ds_recording) {
        if (g_dma_exec_depth > 0)
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(a, width);
    }
    const bool recorded = access_recorded();
    if (recorded && !psx_get_in_exception())
        ls_write_hook(a, width, value);
    if (recorded)
        s_ls_op_active = 1;
    // Also counts stores that are dropped below because of isolation or a KSEG2 address.
    g_guest_store_count++;
    if constexpr (width == 4) {
        // Tested ahead of isolation, so the cache-control word stays writable while the cache is
        // isolated.
        if (a == CACHE_CTRL_ADDRESS)
            cache_ctrl = value;
        else if (a > 0xBFFFFFFFu)
            g_kseg2_ignored_writes++;
        else if (!cache_isolated())
            write_raw<4>(a, value);
    } else {
        // Narrow stores test isolation first: an isolated KSEG2 store is not counted.
        if (!cache_isolated()) {
            if (a > 0xBFFFFFFFu)
                g_kseg2_ignored_writes++;
            else
                write_raw<width>(a, value & all_ones(width));
        }
    }
    if (recorded)
        s_ls_op_active = 0;
}

void psx_write_word(u32 address, u32 value) { bus_write<4>(address, value); }
void psx_write_half(u32 address, u32 value) { bus_write<2>(address, value & 0xFFFF); }
void psx_write_byte(u32 address, u32 value) { bus_write<1>(address, value & 0xFF); }

// ---- start-up and accessors ----

void memory_init_rom(const u8* rom, std::size_t size)
{
    if (!rom || size < sizeof bios_rom) {
        std::fprintf(stderr, "FATAL: BIOS image is %zu bytes (expected %d)\n", rom ? size : (std::size_t)0,
                     (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    // Mod memory with its used counts, the store filter and the bound status register are left as
    // they are.
    std::memset(ram, 0, sizeof ram);
    std::memset(scratchpad, 0, sizeof scratchpad);
    ram_size_reg = 0;
    std::memset(mem_ctrl, 0, sizeof mem_ctrl);
    i_stat = 0;
    i_mask = 0;
    // The memset above bypasses the store path, so code validity has to be reset separately.
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    std::memcpy(bios_rom, rom, sizeof bios_rom);
    u32 sum = 0;
    // The checksum is the sum of the 131072 little-endian words of the ROM, modulo 2^32.
    for (u32 i = 0; i < PSX_BIOS_SIZE; i += 4)
        sum += load_le(bios_rom + i, 4);
    s_bios_checksum = sum;
}

void memory_init(const char* bios_path)
{
    static u8 image[PSX_BIOS_SIZE];
    FILE* f = std::fopen(bios_path, "rb");
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path);
        std::exit(1);
    }
    // A longer file is accepted, but just its first 512 KiB are read.
    const size_t got = std::fread(image, 1, sizeof image, f);
    std::fclose(f);
    if (got < sizeof image) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got, (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    memory_init_rom(image, sizeof image);
}

void memory_set_store_filter(MemoryStoreFilter filter)
{
    store_filter = filter;
    // The hook must follow the pointer: bus_write can filter only the stores that reach it, and
    // inline fast paths serve others.
    psx_store_hook_arm(PSX_STORE_HOOK_FILTER, filter != nullptr);
}

u8* memory_get_ram_ptr(void) { return ram; }
u8* memory_get_scratchpad_ptr(void) { return scratchpad; }
const u8* memory_get_bios_rom_ptr(void) { return bios_rom; }
void memory_clear_low_boot_scratch(void) { std::memset(ram, 0, 16); }
void memory_set_sr_ptr(u32* sr)
{
    // The pointer is kept and read at each store, so the register must outlive its binding; null
    // unbinds it.
    sr_ptr = sr;
    g_psx_store_sr = sr ? sr : &s_no_sr;
}
u32 memory_get_sr(void) { return sr_ptr ? *sr_ptr : 0; }
u32 memory_get_bios_checksum(void) { return s_bios_checksum; }

// Bump allocation of zeroed blocks; blocks live for the whole process.
static u32 bump_alloc(u8* area, u32* used, u32 length, u32 alignment, u32 base)
{
    // An alignment of 0 passes the power-of-two test and is raised to 1 below.
    if (length == 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0)
        return 0;
    if (alignment == 0)
        alignment = 1;
    // Rounds up to the alignment: with 0x11 bytes used and alignment 0x10 the block starts at
    // 0x20, and a length of 8 leaves 0x28 used.
    const u32 off = (*used + alignment - 1) & ~(alignment - 1);
    // Comparing with the space left avoids off + length, which could wrap for a huge length; the
    // first test keeps the subtraction from wrapping.
    if (off > PSX_MOD_MEMORY_SIZE || PSX_MOD_MEMORY_SIZE - off < length)
        return 0;
    std::memset(area + off, 0, length);
    *used = off + length;
    // Both bases are multiples of 4096, so aligning the offset aligns the guest address too.
    return base + off;
}

u32 psx_mod_memory_alloc(u32 length, u32 alignment)
{
    return bump_alloc(mod_memory, &mod_memory_used, length, alignment, 0x9F000000u);
}

u32 psx_mod_gpu_dma_memory_alloc(u32 length, u32 alignment)
{
    return bump_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, length, alignment, 0x80F00000u);
}

u32 psx_mod_gpu_dma_resolve_address(u32 address)
{
    // Keeps 24 bits and clears the low two. With that word allocated, 0x80F00010 gives 0xF00010;
    // otherwise it folds into RAM as 0x100010.
    const u32 x = address & 0xFFFFFCu;
    if (x >= 0xF00000u && (x - 0xF00000u) + 4 <= mod_gpu_dma_memory_used)
        return x;
    return address & 0x1FFFFCu;
}
