// The savestate container: writing and loading.
//
// A save takes the devices up to the cycle counter first, so every block
// describes the same instant, then writes the header and sixteen sections
// (order 1-13, 15, 16, 14). Sections of 256 bytes or more are compressed
// with zlib level 1 when the writer compresses; the three big memories are
// compressed side by side, one zlib stream each.
//
// A load never applies what it has not checked: it walks every record,
// inflates each payload, checks each size rule, each device block (through
// the devices' check-only functions) and the resume pc, and only when all of
// that passes does it apply the sections. The one device reader that can
// still refuse after its check (the MDEC, when its buffers cannot grow) goes
// first, with nothing else applied yet.

#include "savestate/boot_state.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <zlib.h>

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
#include "gte/gte.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/traps.h"

namespace {

constexpr u32 k_ram_bytes = 0x200000u;
constexpr u32 k_scratch_bytes = 1024u;
constexpr u32 k_vram_bytes = 1024u * 512u * 2u;
constexpr u32 k_icache_bytes = 4096u;
constexpr u32 k_compress_min = 256u;

u16 s_vram_mirror[1024 * 512];
int s_vram_mirror_valid;
u32 s_last_vram_dirty_rows = 512;
int s_last_vram_incremental;

char s_capture_path[512];
u32 s_capture_checksum, s_capture_entry_pc;

int s_refused_for_pc;
u32 s_refused_pc;

double now_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

void put32(u8* p, u32 v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (u8)(v >> (8 * i));
}
u32 get32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u64 get64(const u8* p) { return (u64)get32(p) | (u64)get32(p + 4) << 32; }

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

// A compressed payload: the raw length as a u32, then the zlib stream.
struct Packed {
    u8* bytes = nullptr;
    size_t size = 0;
};

Packed pack(const u8* raw, u32 n)
{
    Packed p;
    uLongf bound = compressBound(n);
    p.bytes = (u8*)std::malloc(bound + 4);
    if (!p.bytes)
        return p;
    put32(p.bytes, n);
    if (compress2(p.bytes + 4, &bound, raw, n, 1) != Z_OK) {
        std::free(p.bytes);
        p.bytes = nullptr;
        return p;
    }
    p.size = bound + 4;
    return p;
}

int write_header(BootStateWriter* w, u32 id, u32 compressed, u64 length)
{
    u8 h[BOOT_STATE_SECTION_HEADER_BYTES];
    put32(h, id);
    put32(h + 4, compressed);
    put32(h + 8, (u32)length);
    put32(h + 12, (u32)(length >> 32));
    return sink_write(w, h, sizeof h);
}

bool wants_compression(const BootStateWriter* w, size_t n) { return !w->no_compress && n >= k_compress_min; }

// One section; a compressed payload handed in is written and freed, else the
// section is compressed here when it should be, falling back to raw bytes
// when that cannot be done.
int write_section(BootStateWriter* w, u32 id, const void* raw, u32 n, Packed packed = {})
{
    if (!packed.bytes && wants_compression(w, n))
        packed = pack((const u8*)raw, n);
    if (packed.bytes) {
        const int ok = write_header(w, id, 1, packed.size) && sink_write(w, packed.bytes, packed.size);
        std::free(packed.bytes);
        return ok;
    }
    return write_header(w, id, 0, n) && sink_write(w, raw, n);
}

// A device's block through its size and write functions; a device with
// nothing to report (size 0) fails the save rather than storing an empty block.
template <class Write> int write_device(BootStateWriter* w, u32 id, u32 n, Write&& write)
{
    if (n == 0)
        return 0;
    u8* block = (u8*)std::malloc(n);
    if (!block)
        return 0;
    write(block);
    const int ok = write_section(w, id, block, n);
    std::free(block);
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
            std::memcpy(s_vram_mirror, live, k_vram_bytes);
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
        if (u16* fresh = (u16*)std::malloc(k_vram_bytes)) {
            gr_vram_transfer_out(0, 0, 1024, 512, fresh);
            if (std::memcmp(fresh, s_vram_mirror, k_vram_bytes) != 0) {
                std::fprintf(stderr, "quorvalin: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             s_last_vram_dirty_rows, s_last_vram_incremental);
                std::fflush(stderr);
                std::memcpy(s_vram_mirror, fresh, k_vram_bytes);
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
        put32(header + 4 * i, fields[i]);

    u8 regs[BOOT_STATE_CPU_WORDS * 4];
    const u32* words[] = {cpu->gpr, &cpu->pc, &cpu->hi, &cpu->lo, cpu->cop0, cpu->cop2d, cpu->cop2c};
    const u32 counts[] = {32, 1, 1, 1, 32, 32, 32};
    u32 at = 0;
    for (int g = 0; g < 7; g++)
        for (u32 i = 0; i < counts[g]; i++, at += 4)
            put32(regs + at, words[g][i]);

    u8 irq[12];
    put32(irq, i_stat);
    put32(irq + 4, i_mask);
    put32(irq + 8, interrupts_get_cycles_since_vblank());
    u8 timers[PSX_TIMERS_SNAPSHOT_BYTES];
    timers_snapshot_write(timers);
    u8 cycles[8];
    put32(cycles, (u32)psx_cycle_count);
    put32(cycles + 4, (u32)(psx_cycle_count >> 32));

    u16* vram_buf = w->no_compress && gpu_vram_dirty_tracking() ? nullptr : (u16*)std::malloc(k_vram_bytes);
    if (!(w->no_compress && gpu_vram_dirty_tracking()) && !vram_buf)
        return 0;
    const u16* vram = vram_image(w, vram_buf);

    // The big memories compress on their own threads while the rest is written.
    Packed packed_ram, packed_vram;
    std::thread ram_worker, vram_worker;
    if (wants_compression(w, k_ram_bytes)) {
        ram_worker = std::thread([&] { packed_ram = pack(ram, k_ram_bytes); });
        vram_worker = std::thread([&] { packed_vram = pack((const u8*)vram, k_vram_bytes); });
    }
    const auto join = [&] {
        if (ram_worker.joinable())
            ram_worker.join();
        if (vram_worker.joinable())
            vram_worker.join();
    };

    int ok = sink_write(w, header, sizeof header) && write_section(w, BOOT_STATE_CPU, regs, sizeof regs);
    join();
    // write_section frees a compressed payload it is handed.
    const auto consume = [&](u32 id, const void* raw, u32 n, Packed& p) {
        const Packed taken = p;
        p = {};
        return write_section(w, id, raw, n, taken);
    };
    ok = ok && consume(BOOT_STATE_RAM, ram, k_ram_bytes, packed_ram);
    ok = ok && write_section(w, BOOT_STATE_SCRATCHPAD, scratch, k_scratch_bytes) &&
         write_section(w, BOOT_STATE_IRQ, irq, sizeof irq) && write_section(w, BOOT_STATE_TIMERS, timers, sizeof timers) &&
         write_section(w, BOOT_STATE_CYCLES, cycles, sizeof cycles) &&
         write_device(w, BOOT_STATE_GPU, gpu_snapshot_bytes(), [](u8* b) { gpu_snapshot_write(b); });
    ok = ok && consume(BOOT_STATE_VRAM, vram, k_vram_bytes, packed_vram);
    std::free(packed_ram.bytes);
    std::free(packed_vram.bytes);
    std::free(vram_buf);
    ok = ok && write_device(w, BOOT_STATE_SPU, spu_snapshot_bytes(), [](u8* b) { spu_snapshot_write(b); }) &&
         write_section(w, BOOT_STATE_SPU_RAM, spu_ram, spu_ram_bytes) &&
         write_device(w, BOOT_STATE_CDROM, cdrom_snapshot_bytes(), [](u8* b) { cdrom_snapshot_write(b); }) &&
         write_device(w, BOOT_STATE_DMA, dma_snapshot_bytes(), [](u8* b) { dma_snapshot_write(b); }) &&
         write_device(w, BOOT_STATE_SIO, sio_snapshot_bytes(), [](u8* b) { sio_snapshot_write(b); }) &&
         write_device(w, BOOT_STATE_MDEC, mdec_snapshot_bytes(), [](u8* b) { mdec_snapshot_write(b); }) &&
         write_section(w, BOOT_STATE_ICACHE, g_psx_icache_tv, k_icache_bytes);
    if (!ok)
        return 0;
    const u32 n = dirty_ram_get_bitmap_word_count();
    u8* dirty = (u8*)std::malloc(n ? 4u * n : 1u);
    if (!dirty)
        return 0;
    for (u32 i = 0; i < n; i++)
        put32(dirty + 4 * i, dirty_ram_get_bitmap_word(i));
    ok = write_section(w, BOOT_STATE_DIRTY, dirty, 4 * n);
    std::free(dirty);
    return ok;
}

int boot_state_write_section(BootStateWriter* w, u32 id, const void* raw, u32 n)
{
    return w && (raw || n == 0) ? write_section(w, id, raw, n) : 0;
}

int boot_state_save_buffer(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data, size_t* out_size)
{
    if (!out_data || !out_size)
        return 0;
    *out_data = nullptr;
    *out_size = 0;
    BootStateWriter w{nullptr, (u8*)std::malloc(2097152u), 0, 2097152u, 0};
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

int boot_state_save_buffer_raw(const CPUState* cpu, u32 bios_checksum, u32 entry_pc, u8** out_data,
                               size_t* out_size)
{
    if (!out_data || !out_size)
        return 0;
    *out_data = nullptr;
    *out_size = 0;
    BootStateWriter w{nullptr, (u8*)std::malloc(5242880u), 0, 5242880u, 1};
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

// ---- checking ----

namespace {

// Appends one reason to msg as the check's message rule says: a comma before
// every item but the first, cut to the space left.
void add_reason(char* msg, size_t msg_size, const char* item)
{
    if (!msg || !msg_size)
        return;
    size_t len = std::strlen(msg);
    if (len + 1 >= msg_size)
        return;
    if (len > 0) {
        msg[len++] = ',';
        msg[len] = 0;
        if (len + 2 >= msg_size)
            return;
    }
    std::snprintf(msg + len, msg_size - len, "%s", item);
}

} // namespace

int boot_state_check_buffer(const void* data, size_t size, u32 bios_checksum, u32 entry_pc, char* msg,
                            size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!data || size < BOOT_STATE_HEADER_BYTES) {
        add_reason(msg, msg_size, "missing_or_truncated");
        return 0;
    }
    if (size > BOOT_STATE_MAX_BYTES) {
        add_reason(msg, msg_size, "too_large");
        return 0;
    }
    const u8* h = (const u8*)data;
    int ok = 1;
    char item[96];
    const auto mismatch = [&](bool bad, const char* fmt, auto found, auto want) {
        if (!bad)
            return;
        ok = 0;
        std::snprintf(item, sizeof item, fmt, found, want);
        add_reason(msg, msg_size, item);
    };
    if (get32(h) != BOOT_STATE_MAGIC) {
        ok = 0;
        std::snprintf(item, sizeof item, "magic=%08X(want %08X)", get32(h), BOOT_STATE_MAGIC);
        add_reason(msg, msg_size, item);
    }
    if (get32(h + 4) != BOOT_STATE_VERSION) {
        ok = 0;
        std::snprintf(item, sizeof item, "version=%u(want %u..%u)", get32(h + 4), BOOT_STATE_VERSION,
                      BOOT_STATE_VERSION);
        add_reason(msg, msg_size, item);
    }
    mismatch(get32(h + 8) != bios_checksum, "bios=%08X(want %08X)", get32(h + 8), bios_checksum);
    mismatch(get32(h + 12) != entry_pc, "entry=%08X(want %08X)", get32(h + 12), entry_pc);
    mismatch(get32(h + 16) != BOOT_STATE_CODEGEN_HASH, "codegen_hash=%08X(want %08X)", get32(h + 16),
             BOOT_STATE_CODEGEN_HASH);
    mismatch(get32(h + 20) != (u32)BOOT_STATE_ABI_TAG, "abi_tag=%d(want %d)", (int)get32(h + 20), BOOT_STATE_ABI_TAG);
    mismatch(get32(h + 24) != BOOT_STATE_CODEGEN_VERSION, "codegen_ver=%u(want %u)", get32(h + 24),
             BOOT_STATE_CODEGEN_VERSION);
    return ok;
}

int boot_state_resume_pc_ok(u32 pc)
{
    return pc != 0 && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u &&
           pc != 0xBFC00180u;
}

int boot_state_last_refused_pc(u32* pc)
{
    if (s_refused_for_pc && pc)
        *pc = s_refused_pc;
    return s_refused_for_pc;
}

// ---- loading ----

namespace {

// The inflated (or in-place) bytes of the last record of each id 1..16.
struct Staged {
    const u8* data;
    u32 size;
    u8* owned;
    bool present;
};

struct Stage {
    Staged s[BOOT_STATE_ICACHE + 1];
    ~Stage()
    {
        for (Staged& e : s)
            std::free(e.owned);
    }
};

// The size rule of a section whose size the container fixes: 1 it holds,
// 0 it fails, -1 when the device decides.
int fixed_size_rule(u32 id, u64 n)
{
    switch (id) {
    case BOOT_STATE_CPU:
        return n == BOOT_STATE_CPU_WORDS * 4;
    case BOOT_STATE_RAM:
        return n == k_ram_bytes;
    case BOOT_STATE_SCRATCHPAD:
        return n == k_scratch_bytes;
    case BOOT_STATE_IRQ:
        return n == 12 || n == 8;
    case BOOT_STATE_CYCLES:
        return n == 8;
    case BOOT_STATE_VRAM:
        return n == k_vram_bytes;
    case BOOT_STATE_SPU_RAM:
        return n == spu_get_ram_bytes();
    case BOOT_STATE_DIRTY:
        return n % 4 == 0;
    case BOOT_STATE_ICACHE:
        return n == k_icache_bytes;
    default:
        return -1;
    }
}

// The whole rule: the fixed size, or the device's own check of its block.
bool section_ok(u32 id, const u8* b, u32 n)
{
    switch (id) {
    case BOOT_STATE_TIMERS:
        return timers_snapshot_check(b, n);
    case BOOT_STATE_GPU:
        return gpu_snapshot_check(b, n);
    case BOOT_STATE_SPU:
        return spu_snapshot_check(b, n);
    case BOOT_STATE_CDROM:
        return cdrom_snapshot_check(b, n);
    case BOOT_STATE_DMA:
        return dma_snapshot_check(b, n);
    case BOOT_STATE_SIO:
        return sio_snapshot_check(b, n);
    case BOOT_STATE_MDEC:
        return mdec_snapshot_check(b, n);
    default:
        return fixed_size_rule(id, n) == 1;
    }
}

int reject(const char* fmt, u32 a = 0, u32 b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    std::fprintf(stderr, "boot_state: reject — %s\n", text);
    return 0;
}

// Walks and checks every record; on success every required section is staged.
int walk(const u8* data, size_t size, Stage& st, double* inflate_ms)
{
    const u32 count = get32(data + 28);
    size_t off = BOOT_STATE_HEADER_BYTES;
    for (u32 i = 0; i < count; i++) {
        if (size - off < BOOT_STATE_SECTION_HEADER_BYTES)
            return reject("record %u truncated", i);
        const u8* h = data + off;
        const u32 id = get32(h), flag = get32(h + 4);
        const u64 len = get64(h + 8);
        const size_t left = size - off - BOOT_STATE_SECTION_HEADER_BYTES;
        if (len > BOOT_STATE_MAX_BYTES || len > left)
            return reject("section %u payload of %u bytes does not fit", id, (u32)(len > 0xFFFFFFFFu ? 0xFFFFFFFFu : len));
        const u8* payload = h + BOOT_STATE_SECTION_HEADER_BYTES;
        const u8* raw = payload;
        u32 raw_len = (u32)len;
        u8* owned = nullptr;
        if (flag == 1) {
            if (len < 4)
                return reject("section %u compressed payload too short", id);
            raw_len = get32(payload);
            if (raw_len == 0 || raw_len > BOOT_STATE_MAX_BYTES)
                return reject("section %u raw length %u out of range", id, raw_len);
            if (id >= 1 && id <= BOOT_STATE_ICACHE && fixed_size_rule(id, raw_len) == 0)
                return reject("section %u has %u bytes", id, raw_len);
            owned = (u8*)std::malloc(raw_len);
            if (!owned)
                return reject("section %u: no memory for %u bytes", id, raw_len);
            const double t = now_ms();
            uLongf out = raw_len;
            const int z = uncompress(owned, &out, payload + 4, (uLong)(len - 4));
            *inflate_ms += now_ms() - t;
            if (z != Z_OK || out != raw_len) {
                std::free(owned);
                return reject("section %u does not inflate to %u bytes", id, raw_len);
            }
            raw = owned;
        } else if (flag != 0) {
            return reject("section %u compressed flag %u", id, flag);
        }
        if (id >= 1 && id <= BOOT_STATE_ICACHE) {
            if (!section_ok(id, raw, raw_len)) {
                std::free(owned);
                return reject("section %u (%u bytes) refused", id, raw_len);
            }
            Staged& e = st.s[id];
            std::free(e.owned);
            e = Staged{raw, raw_len, owned, true};
        } else {
            std::free(owned); // ids 0 and 17 up are skipped
        }
        off += BOOT_STATE_SECTION_HEADER_BYTES + (size_t)len;
    }
    for (u32 id = 1; id <= BOOT_STATE_MDEC; id++)
        if (!st.s[id].present)
            return reject("section %u missing", id);
    return 1;
}

void apply_cpu(const u8* b, CPUState* cpu)
{
    u32* words[] = {cpu->gpr, &cpu->pc, &cpu->hi, &cpu->lo, cpu->cop0, cpu->cop2d, cpu->cop2c};
    const u32 counts[] = {32, 1, 1, 1, 32, 32, 32};
    for (int g = 0; g < 7; g++)
        for (u32 i = 0; i < counts[g]; i++, b += 4)
            words[g][i] = get32(b);
    gte_canonicalize_cpu_state(cpu);
}

void apply_vram(const u8* b)
{
    // Through the mirror, which also keeps the transfer's source aligned.
    std::memcpy(s_vram_mirror, b, k_vram_bytes);
    gr_vram_transfer_in(0, 0, 1024, 512, s_vram_mirror);
    if (gpu_vram_dirty_tracking()) {
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
}

} // namespace

int boot_state_load_buffer(const void* data, size_t size, u32 bios_checksum, u32 entry_pc, CPUState* cpu)
{
    const double t0 = now_ms();
    s_refused_for_pc = 0;
    char msg[256];
    if (!boot_state_check_buffer(data, size, bios_checksum, entry_pc, msg, sizeof msg)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", msg);
        return 0;
    }
    if (!cpu)
        return reject("no CPU record to restore into");
    Stage st{};
    double inflate_ms = 0;
    if (!walk((const u8*)data, size, st, &inflate_ms))
        return 0;
    const u32 pc = get32(st.s[BOOT_STATE_CPU].data + 32 * 4);
    if (!boot_state_resume_pc_ok(pc)) {
        s_refused_for_pc = 1;
        s_refused_pc = pc;
        return reject("resume pc=0x%08X (null/undispatchable)", pc);
    }

    // The MDEC first, the one reader that can still refuse (its buffers may
    // not grow); it measures its last decode from the restored counter.
    const u64 old_cycles = psx_cycle_count;
    psx_cycle_count = get64(st.s[BOOT_STATE_CYCLES].data);
    if (!mdec_snapshot_read(st.s[BOOT_STATE_MDEC].data, st.s[BOOT_STATE_MDEC].size)) {
        psx_cycle_count = old_cycles;
        return reject("section %u: no memory for the decoder's buffers", BOOT_STATE_MDEC);
    }

    double ram_ms = 0, vram_ms = 0, spuram_ms = 0;
    double t = now_ms();
    apply_cpu(st.s[BOOT_STATE_CPU].data, cpu);
    const double other_a = now_ms() - t;

    t = now_ms();
    std::memcpy(memory_get_ram_ptr(), st.s[BOOT_STATE_RAM].data, k_ram_bytes);
    psx_kernel_bless_note_range(0, k_ram_bytes);
    ram_ms = now_ms() - t;

    t = now_ms();
    std::memcpy(memory_get_scratchpad_ptr(), st.s[BOOT_STATE_SCRATCHPAD].data, k_scratch_bytes);
    const Staged& irq = st.s[BOOT_STATE_IRQ];
    i_stat = get32(irq.data);
    i_mask = get32(irq.data + 4);
    interrupts_set_cycles_since_vblank(irq.size == 12 ? get32(irq.data + 8) : 0);
    timers_snapshot_read(st.s[BOOT_STATE_TIMERS].data, st.s[BOOT_STATE_TIMERS].size);
    gpu_snapshot_read(st.s[BOOT_STATE_GPU].data, st.s[BOOT_STATE_GPU].size);
    double other_ms = other_a + now_ms() - t;

    t = now_ms();
    apply_vram(st.s[BOOT_STATE_VRAM].data);
    vram_ms = now_ms() - t;

    t = now_ms();
    spu_snapshot_read(st.s[BOOT_STATE_SPU].data, st.s[BOOT_STATE_SPU].size);
    other_ms += now_ms() - t;
    t = now_ms();
    if (u8* spu_ram = spu_get_ram_ptr())
        std::memcpy(spu_ram, st.s[BOOT_STATE_SPU_RAM].data, st.s[BOOT_STATE_SPU_RAM].size);
    spuram_ms = now_ms() - t;

    t = now_ms();
    cdrom_snapshot_read(st.s[BOOT_STATE_CDROM].data, st.s[BOOT_STATE_CDROM].size);
    dma_snapshot_read(st.s[BOOT_STATE_DMA].data, st.s[BOOT_STATE_DMA].size);
    sio_snapshot_read(st.s[BOOT_STATE_SIO].data, st.s[BOOT_STATE_SIO].size);
    const Staged& dirty = st.s[BOOT_STATE_DIRTY];
    u32 words[16];
    const u32 n = dirty.size / 4 < 16 ? dirty.size / 4 : 16;
    for (u32 i = 0; i < n; i++)
        words[i] = get32(dirty.data + 4 * i);
    dirty_ram_set_bitmap_words(words, n);
    if (st.s[BOOT_STATE_ICACHE].present)
        std::memcpy(g_psx_icache_tv, st.s[BOOT_STATE_ICACHE].data, k_icache_bytes);
    overlay_watch_invalidate_after_ram_restore();
    other_ms += now_ms() - t;

    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, ram_ms, vram_ms, spuram_ms, other_ms, now_ms() - t0, size);
    return 1;
}

int boot_state_load(const char* path, u32 bios_checksum, u32 entry_pc, CPUState* cpu)
{
    s_refused_for_pc = 0;
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        return 0;
    }
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return 0;
    }
    const long size = std::ftell(f);
    if (size < (long)BOOT_STATE_HEADER_BYTES || size > (long)BOOT_STATE_MAX_BYTES) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        std::fclose(f);
        return 0;
    }
    u8* data = (u8*)std::malloc((size_t)size);
    const bool read = data && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(data, 1, (size_t)size, f) == (size_t)size;
    std::fclose(f);
    const int ok = read ? boot_state_load_buffer(data, (size_t)size, bios_checksum, entry_pc, cpu) : 0;
    std::free(data);
    return ok;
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
