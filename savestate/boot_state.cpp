// The savestate container's writer.
//
// A save takes the devices up to the cycle counter first, so every block
// describes the same instant, then writes the header and sixteen sections
// (order 1-13, 15, 16, 14). Sections of 256 bytes or more are compressed
// with zlib level 1 when the writer compresses, one zlib stream each (made on
// several threads, boot_state_zlib.cpp). Raw saves (rewind, the self-check)
// keep VRAM in a mirror that copies only the rows dirtied since the last one.
// File saves replace the file atomically: a failed save leaves the old one.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/atomic_file.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio_snapshot.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "disc/cdrom_snapshot.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"
#include "overlay/overlay_calls.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "savestate/boot_state_internal.h"

namespace {

constexpr u32 k_compress_min = 256u;

u16 s_vram_mirror[1024 * 512];
int s_vram_mirror_valid;
u32 s_last_vram_dirty_rows = 512;
int s_last_vram_incremental;

char s_capture_path[512];
u32 s_capture_checksum, s_capture_entry_pc;

// ---- the sink ----

int sink_write(BootStateWriter* w, const void* bytes, size_t n)
{
    if (n == 0)
        return 1;
    if (w->file)
        return std::fwrite(bytes, 1, n, w->file) == n;
    if (w->size + n < w->size)
        return 0;
    if (w->size + n > w->capacity) {
        size_t cap = w->capacity ? w->capacity : 262144u;
        while (cap < w->size + n) {
            if (cap > (size_t)-1 / 2)
                return 0;
            cap *= 2;
        }
        u8* grown = (u8*)std::realloc(w->data, cap);
        if (!grown)
            return 0;
        w->data = grown;
        w->capacity = cap;
    }
    std::memcpy(w->data + w->size, bytes, n);
    w->size += n;
    return 1;
}

int write_header(BootStateWriter* w, u32 id, u32 compressed, u64 length)
{
    u8 h[BOOT_STATE_SECTION_HEADER_BYTES];
    boot_put32(h, id);
    boot_put32(h + 4, compressed);
    boot_put32(h + 8, (u32)length);
    boot_put32(h + 12, (u32)(length >> 32));
    return sink_write(w, h, sizeof h);
}

bool wants_compression(const BootStateWriter* w, size_t n) { return !w->no_compress && n >= k_compress_min; }

// One section: its compressed payload when there is one, else the raw bytes.
int write_packed(BootStateWriter* w, u32 id, const void* raw, u32 n, const BootStatePacked& packed)
{
    if (packed.bytes)
        return write_header(w, id, 1, packed.size) && sink_write(w, packed.bytes, packed.size);
    return write_header(w, id, 0, n) && sink_write(w, raw, n);
}

int write_section(BootStateWriter* w, u32 id, const void* raw, u32 n)
{
    BootStatePacked packed;
    if (wants_compression(w, n)) {
        const u8* in = (const u8*)raw;
        boot_state_pack(&in, &n, &packed, 1);
    }
    const int ok = write_packed(w, id, raw, n, packed);
    std::free(packed.bytes);
    return ok;
}

// ---- VRAM ----

// The image for section 8 into out (1 MiB), by the mirror rule: compressed
// saves and untracked VRAM read the whole image; raw saves keep the mirror
// current from the dirty rows and hand it out.
const u16* vram_image(const BootStateWriter* w, u16* out)
{
    if (!w->no_compress || !gpu_vram_dirty_tracking()) {
        gr_vram_transfer_out(0, 0, 1024, 512, out);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
        return out;
    }
    const u16* live = gpu_get_vram();
    if (!live) {
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
    } else {
        const u32 rows = gpu_vram_dirty_row_count();
        s_last_vram_dirty_rows = rows;
        if (!s_vram_mirror_valid || rows > 511) {
            std::memcpy(s_vram_mirror, live, k_boot_vram_bytes);
            s_last_vram_incremental = 0;
        } else {
            const u64* mask = gpu_vram_dirty_mask();
            for (u32 r = 0; r < 512 && rows; r++)
                if (mask[r / 64] >> (r % 64) & 1)
                    std::memcpy(s_vram_mirror + r * 1024, live + r * 1024, 2048);
            s_last_vram_incremental = 1;
        }
    }
    s_vram_mirror_valid = 1;
    if (gpu_vram_dirty_verify_enabled()) {
        if (u16* fresh = (u16*)std::malloc(k_boot_vram_bytes)) {
            gr_vram_transfer_out(0, 0, 1024, 512, fresh);
            if (std::memcmp(fresh, s_vram_mirror, k_boot_vram_bytes) != 0) {
                std::fprintf(stderr, "quorvalin: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             s_last_vram_dirty_rows, s_last_vram_incremental);
                std::fflush(stderr);
                std::memcpy(s_vram_mirror, fresh, k_boot_vram_bytes);
                s_last_vram_dirty_rows = 512;
                s_last_vram_incremental = 0;
            }
            std::free(fresh);
        }
    }
    gpu_vram_dirty_clear();
    return s_vram_mirror;
}

// Takes the devices up to the cycle counter, with the batch and the running
// block's cycles folded in first.
void settle_cycles(void)
{
    psx_cyc_batch_flush();
    if (!psx_in_device_service)
        psx_devices_service_to_now();
}

} // namespace

// ---- writing ----

int boot_state_save_to(BootStateWriter* w, const CPUState* cpu, u32 bios_checksum, u32 entry_pc)
{
    if (!w || !cpu)
        return 0;
    const u8* ram = memory_get_ram_ptr();
    const u8* scratch = memory_get_scratchpad_ptr();
    const u8* spu_ram = spu_get_ram_ptr();
    const u32 spu_ram_bytes = spu_get_ram_bytes();
    if (!ram || !scratch || (!spu_ram && spu_ram_bytes))
        return 0;
    settle_cycles();

    u8 header[BOOT_STATE_HEADER_BYTES];
    const u32 fields[9] = {BOOT_STATE_MAGIC,           BOOT_STATE_VERSION,       bios_checksum,
                           entry_pc,                   BOOT_STATE_CODEGEN_HASH, (u32)BOOT_STATE_ABI_TAG,
                           BOOT_STATE_CODEGEN_VERSION, BOOT_STATE_SECTION_COUNT, 0};
    for (int i = 0; i < 9; i++)
        boot_put32(header + 4 * i, fields[i]);

    u8 regs[BOOT_STATE_CPU_WORDS * 4];
    const u32* words[] = {cpu->gpr, &cpu->pc, &cpu->hi, &cpu->lo, cpu->cop0, cpu->cop2d, cpu->cop2c};
    const u32 counts[] = {32, 1, 1, 1, 32, 32, 32};
    u32 at = 0;
    for (int g = 0; g < 7; g++)
        for (u32 i = 0; i < counts[g]; i++, at += 4)
            boot_put32(regs + at, words[g][i]);

    u8 irq[12];
    // Polled from inside a native check, the state keeps the lines it holds back.
    boot_put32(irq, i_stat | overlay_irq_held_lines());
    boot_put32(irq + 4, i_mask);
    boot_put32(irq + 8, interrupts_get_cycles_since_vblank());
    u8 timers[PSX_TIMERS_SNAPSHOT_BYTES];
    timers_snapshot_write(timers);
    u8 cycles[8];
    boot_put32(cycles, (u32)psx_cycle_count);
    boot_put32(cycles + 4, (u32)(psx_cycle_count >> 32));

    const bool mirror = w->no_compress && gpu_vram_dirty_tracking();
    u16* vram_buf = mirror ? nullptr : (u16*)std::malloc(k_boot_vram_bytes);
    if (!mirror && !vram_buf)
        return 0;
    const u16* vram = vram_image(w, vram_buf);

    // Every section in write order; device blocks in buffers of their own.
    struct Section {
        u32 id;
        const u8* raw;
        u32 n;
        u32 (*size)(void);   // a device's block: its size
        void (*write)(u8*);  // and its writer
    };
    Section sections[] = {
        {BOOT_STATE_CPU, regs, sizeof regs, nullptr, nullptr},
        {BOOT_STATE_RAM, ram, k_boot_ram_bytes, nullptr, nullptr},
        {BOOT_STATE_SCRATCHPAD, scratch, k_boot_scratch_bytes, nullptr, nullptr},
        {BOOT_STATE_IRQ, irq, sizeof irq, nullptr, nullptr},
        {BOOT_STATE_TIMERS, timers, sizeof timers, nullptr, nullptr},
        {BOOT_STATE_CYCLES, cycles, sizeof cycles, nullptr, nullptr},
        {BOOT_STATE_GPU, nullptr, 0, gpu_snapshot_bytes, [](u8* b) { gpu_snapshot_write(b); }},
        {BOOT_STATE_VRAM, (const u8*)vram, k_boot_vram_bytes, nullptr, nullptr},
        {BOOT_STATE_SPU, nullptr, 0, spu_snapshot_bytes, [](u8* b) { spu_snapshot_write(b); }},
        {BOOT_STATE_SPU_RAM, spu_ram, spu_ram_bytes, nullptr, nullptr},
        {BOOT_STATE_CDROM, nullptr, 0, cdrom_snapshot_bytes, cdrom_snapshot_write},
        {BOOT_STATE_DMA, nullptr, 0, dma_snapshot_bytes, dma_snapshot_write},
        {BOOT_STATE_SIO, nullptr, 0, sio_snapshot_bytes, sio_snapshot_write},
        {BOOT_STATE_MDEC, nullptr, 0, mdec_snapshot_bytes, [](u8* b) { mdec_snapshot_write(b); }},
        {BOOT_STATE_ICACHE, (const u8*)g_psx_icache_tv, k_boot_icache_bytes, nullptr, nullptr},
        {BOOT_STATE_DIRTY, nullptr, 0, nullptr, nullptr},
    };
    constexpr size_t count = sizeof sections / sizeof sections[0];
    u8* owned[count] = {};
    BootStatePacked packed[count];
    int ok = 1;
    for (size_t i = 0; i < count && ok; i++) {
        Section& s = sections[i];
        if (s.size) {
            // A device with nothing to report fails the save rather than storing an empty block.
            s.n = s.size();
            owned[i] = s.n ? (u8*)std::malloc(s.n) : nullptr;
            ok = owned[i] != nullptr;
            if (ok)
                s.write(owned[i]);
            s.raw = owned[i];
        } else if (s.id == BOOT_STATE_DIRTY) {
            const u32 words = dirty_ram_get_bitmap_word_count();
            owned[i] = (u8*)std::malloc(words ? 4u * words : 1u);
            ok = owned[i] != nullptr;
            for (u32 k = 0; ok && k < words; k++)
                boot_put32(owned[i] + 4 * k, dirty_ram_get_bitmap_word(k));
            s.raw = owned[i];
            s.n = 4 * words;
        }
    }
    if (ok && !w->no_compress) {
        const u8* raw[count];
        u32 n[count];
        size_t big = 0;
        BootStatePacked big_packed[count];
        size_t which[count];
        for (size_t i = 0; i < count; i++)
            if (wants_compression(w, sections[i].n)) {
                raw[big] = sections[i].raw;
                n[big] = sections[i].n;
                which[big++] = i;
            }
        boot_state_pack(raw, n, big_packed, big);
        for (size_t k = 0; k < big; k++)
            packed[which[k]] = big_packed[k];
    }
    ok = ok && sink_write(w, header, sizeof header);
    for (size_t i = 0; i < count && ok; i++)
        ok = write_packed(w, sections[i].id, sections[i].raw, sections[i].n, packed[i]);
    for (size_t i = 0; i < count; i++) {
        std::free(owned[i]);
        std::free(packed[i].bytes);
    }
    std::free(vram_buf);
    return ok;
}

int boot_state_write_section(BootStateWriter* w, u32 id, const void* raw, u32 n)
{
    return w && (raw || n == 0) ? write_section(w, id, raw, n) : 0;
}

// A container in a new heap buffer of a first capacity, grown as needed.
static int save_to_heap(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data, size_t* out_size,
                        size_t first, int no_compress)
{
    if (!out_data || !out_size)
        return 0;
    *out_data = nullptr;
    *out_size = 0;
    BootStateWriter w{nullptr, (u8*)std::malloc(first), 0, first, no_compress};
    if (!w.data)
        return 0;
    if (!boot_state_save_to(&w, cpu, bios_checksum, entry_pc)) {
        std::free(w.data);
        return 0;
    }
    *out_data = w.data;
    *out_size = w.size;
    return 1;
}

int boot_state_save_buffer(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data, size_t* out_size)
{
    return save_to_heap(cpu, bios_checksum, entry_pc, out_data, out_size, 2097152u, 0);
}

int boot_state_save_buffer_raw(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data,
                               size_t* out_size)
{
    return save_to_heap(cpu, bios_checksum, entry_pc, out_data, out_size, 5242880u, 1);
}

int boot_state_save(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, const char* path)
{
    if (!path || !*path)
        return 0;
    u8* data;
    size_t size;
    if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &data, &size))
        return 0;
    const int ok = atomic_file_write(path, data, size) ? 1 : 0;
    std::free(data);
    return ok;
}

void boot_state_vram_restore(const u8* image)
{
    // Through the mirror, which also keeps the transfer's source aligned.
    std::memcpy(s_vram_mirror, image, k_boot_vram_bytes);
    gr_vram_transfer_in(0, 0, 1024, 512, s_vram_mirror);
    if (gpu_vram_dirty_tracking()) {
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
}

// ---- boot capture and mirror statistics ----

void boot_state_set_capture(const char* path, u32 bios_checksum, u32 entry_pc)
{
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(const CPUState* cpu)
{
    if (!s_capture_path[0])
        return;
    boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, s_capture_path);
    s_capture_path[0] = 0; // at most once per arming
}

u32 boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset(void)
{
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}
