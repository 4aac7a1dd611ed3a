// The savestate container: writing and loading.
//
// A save takes the devices up to the cycle counter first, so every block
// describes the same instant, then writes the header and sixteen sections
// (order 1-13, 15, 16, 14). Sections of 256 bytes or more are compressed
// with zlib level 1 when the writer compresses, one zlib stream each, made
// from chunks deflated on several threads.
//
// A load never applies what it has not checked: it walks every record,
// inflates each payload (the three big memories side by side), checks each size rule, each device block (through
// the devices' check-only functions) and the resume pc, and only when all of
// that passes does it apply the sections. The one device reader that can
// still refuse after its check (the MDEC, when its buffers cannot grow) goes
// first, with nothing else applied yet.

#include "savestate/boot_state.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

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

// Big sections are deflated in 256 KiB chunks on several threads and joined
// into one zlib stream, as pigz does: each chunk is a raw deflate stream primed
// with the 32 KiB before it and ended on a byte boundary (a sync flush; the
// last one finishes), behind one zlib header and before the Adler-32 of the
// whole. Any inflater reads it as the single stream it is.
constexpr u32 k_chunk_bytes = 256 * 1024;
constexpr u32 k_window_bytes = 32 * 1024;

struct Chunk {
    const u8* in;
    u32 n;
    u32 dict; // bytes of input before in that prime the window
    bool last;
    u8* out;
    size_t out_n;
    u32 adler;
    bool ok;
};

void deflate_chunk(Chunk& c)
{
    c.ok = false;
    c.adler = (u32)adler32(adler32(0, nullptr, 0), c.in, c.n);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (c.dict && deflateSetDictionary(&z, c.in - c.dict, c.dict) != Z_OK) {
        deflateEnd(&z);
        return;
    }
    const size_t bound = deflateBound(&z, c.n) + 64; // and the empty block a sync flush adds
    c.out = (u8*)std::malloc(bound);
    if (c.out) {
        z.next_in = const_cast<u8*>(c.in);
        z.avail_in = c.n;
        z.next_out = c.out;
        z.avail_out = (uInt)bound;
        const int r = deflate(&z, c.last ? Z_FINISH : Z_SYNC_FLUSH);
        c.ok = z.avail_in == 0 && z.avail_out > 0 && (c.last ? r == Z_STREAM_END : r == Z_OK);
        c.out_n = bound - z.avail_out;
    }
    deflateEnd(&z);
}

// Runs job(i) for i in [0, n) on up to eight threads, this one included.
template <class Job> void parallel_for(size_t n, Job&& job)
{
    const unsigned hw = std::thread::hardware_concurrency();
    const size_t workers = std::min<size_t>({n, hw ? hw : 1u, 8u});
    std::atomic<size_t> next{0};
    const auto drain = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;)
            job(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; t++)
        pool.emplace_back(drain);
    drain();
    for (std::thread& t : pool)
        t.join();
}

// The compressed payloads of several sections at once; an entry left empty
// (a failed allocation or deflate) is written raw.
void pack_all(const u8* const* raw, const u32* n, Packed* out, size_t count)
{
    std::vector<Chunk> chunks;
    std::vector<size_t> first(count + 1);
    for (size_t s = 0; s < count; s++) {
        first[s] = chunks.size();
        for (u32 at = 0; at < n[s]; at += k_chunk_bytes) {
            const u32 len = std::min(k_chunk_bytes, n[s] - at);
            chunks.push_back(Chunk{raw[s] + at, len, std::min(at, k_window_bytes), at + len == n[s], nullptr, 0, 1, false});
        }
    }
    first[count] = chunks.size();
    parallel_for(chunks.size(), [&](size_t i) { deflate_chunk(chunks[i]); });
    for (size_t s = 0; s < count; s++) {
        bool ok = first[s] < first[s + 1];
        size_t size = 4 + 2 + 4;
        u32 adler = (u32)adler32(0, nullptr, 0);
        for (size_t c = first[s]; c < first[s + 1]; c++) {
            ok = ok && chunks[c].ok;
            size += chunks[c].out_n;
            adler = (u32)adler32_combine(adler, chunks[c].adler, chunks[c].n);
        }
        u8* p = ok ? (u8*)std::malloc(size) : nullptr;
        if (p) {
            put32(p, n[s]);
            p[4] = 0x78; // deflate, 32 KiB window
            p[5] = 0x01; // the fastest level; the check bits make 0x7801 a multiple of 31
            size_t at = 6;
            for (size_t c = first[s]; c < first[s + 1]; c++) {
                std::memcpy(p + at, chunks[c].out, chunks[c].out_n);
                at += chunks[c].out_n;
            }
            for (int b = 0; b < 4; b++)
                p[at + b] = (u8)(adler >> (24 - 8 * b));
            out[s] = Packed{p, size};
        }
    }
    for (Chunk& c : chunks)
        std::free(c.out);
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

// One section: its compressed payload when there is one, else the raw bytes.
int write_packed(BootStateWriter* w, u32 id, const void* raw, u32 n, const Packed& packed)
{
    if (packed.bytes)
        return write_header(w, id, 1, packed.size) && sink_write(w, packed.bytes, packed.size);
    return write_header(w, id, 0, n) && sink_write(w, raw, n);
}

int write_section(BootStateWriter* w, u32 id, const void* raw, u32 n)
{
    Packed packed;
    if (wants_compression(w, n)) {
        const u8* in = (const u8*)raw;
        pack_all(&in, &n, &packed, 1);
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

    const bool mirror = w->no_compress && gpu_vram_dirty_tracking();
    u16* vram_buf = mirror ? nullptr : (u16*)std::malloc(k_vram_bytes);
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
        {BOOT_STATE_RAM, ram, k_ram_bytes, nullptr, nullptr},
        {BOOT_STATE_SCRATCHPAD, scratch, k_scratch_bytes, nullptr, nullptr},
        {BOOT_STATE_IRQ, irq, sizeof irq, nullptr, nullptr},
        {BOOT_STATE_TIMERS, timers, sizeof timers, nullptr, nullptr},
        {BOOT_STATE_CYCLES, cycles, sizeof cycles, nullptr, nullptr},
        {BOOT_STATE_GPU, nullptr, 0, gpu_snapshot_bytes, [](u8* b) { gpu_snapshot_write(b); }},
        {BOOT_STATE_VRAM, (const u8*)vram, k_vram_bytes, nullptr, nullptr},
        {BOOT_STATE_SPU, nullptr, 0, spu_snapshot_bytes, [](u8* b) { spu_snapshot_write(b); }},
        {BOOT_STATE_SPU_RAM, spu_ram, spu_ram_bytes, nullptr, nullptr},
        {BOOT_STATE_CDROM, nullptr, 0, cdrom_snapshot_bytes, cdrom_snapshot_write},
        {BOOT_STATE_DMA, nullptr, 0, dma_snapshot_bytes, dma_snapshot_write},
        {BOOT_STATE_SIO, nullptr, 0, sio_snapshot_bytes, sio_snapshot_write},
        {BOOT_STATE_MDEC, nullptr, 0, mdec_snapshot_bytes, [](u8* b) { mdec_snapshot_write(b); }},
        {BOOT_STATE_ICACHE, (const u8*)g_psx_icache_tv, k_icache_bytes, nullptr, nullptr},
        {BOOT_STATE_DIRTY, nullptr, 0, nullptr, nullptr},
    };
    constexpr size_t count = sizeof sections / sizeof sections[0];
    u8* owned[count] = {};
    Packed packed[count];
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
                put32(owned[i] + 4 * k, dirty_ram_get_bitmap_word(k));
            s.raw = owned[i];
            s.n = 4 * words;
        }
    }
    if (ok && !w->no_compress) {
        const u8* raw[count];
        u32 n[count];
        size_t big = 0;
        Packed big_packed[count];
        size_t which[count];
        for (size_t i = 0; i < count; i++)
            if (wants_compression(w, sections[i].n)) {
                raw[big] = sections[i].raw;
                n[big] = sections[i].n;
                which[big++] = i;
            }
        pack_all(raw, n, big_packed, big);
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

// One record's framing at off: the header fits, the payload fits, the flag is
// known, a compressed payload states a raw length in range (and the size a
// fixed section must have, before anything is allocated for it).
struct Framed {
    u32 id, flag, raw_len;
    u64 len;
    const u8* payload;
};

int frame_record(const u8* data, size_t size, size_t off, u32 index, Framed& f)
{
    if (size - off < BOOT_STATE_SECTION_HEADER_BYTES)
        return reject("record %u truncated", index);
    const u8* h = data + off;
    f.id = get32(h);
    f.flag = get32(h + 4);
    f.len = get64(h + 8);
    f.payload = h + BOOT_STATE_SECTION_HEADER_BYTES;
    f.raw_len = (u32)f.len;
    const size_t left = size - off - BOOT_STATE_SECTION_HEADER_BYTES;
    if (f.len > BOOT_STATE_MAX_BYTES || f.len > left)
        return reject("section %u payload of %u bytes does not fit", f.id,
                      (u32)(f.len > 0xFFFFFFFFu ? 0xFFFFFFFFu : f.len));
    if (f.flag == 1) {
        if (f.len < 4)
            return reject("section %u compressed payload too short", f.id);
        f.raw_len = get32(f.payload);
        if (f.raw_len == 0 || f.raw_len > BOOT_STATE_MAX_BYTES)
            return reject("section %u raw length %u out of range", f.id, f.raw_len);
        if (f.id >= 1 && f.id <= BOOT_STATE_ICACHE && fixed_size_rule(f.id, f.raw_len) == 0)
            return reject("section %u has %u bytes", f.id, f.raw_len);
    } else if (f.flag != 0) {
        return reject("section %u compressed flag %u", f.id, f.flag);
    }
    return 1;
}

// The inflated bytes of a compressed record into a new buffer; null when zlib
// fails or the stream does not hold exactly its stated length.
u8* inflate_record(const Framed& f)
{
    u8* out = (u8*)std::malloc(f.raw_len);
    if (!out)
        return nullptr;
    uLongf n = f.raw_len;
    if (uncompress(out, &n, f.payload + 4, (uLong)(f.len - 4)) != Z_OK || n != f.raw_len) {
        std::free(out);
        return nullptr;
    }
    return out;
}

// Checks one record's bytes and stages them when it is the last of its id.
int take_record(Stage& st, const Framed& f, const u8* raw, u8* owned, bool last)
{
    if (f.id < 1 || f.id > BOOT_STATE_ICACHE) {
        std::free(owned); // ids 0 and 17 up are skipped
        return 1;
    }
    if (!section_ok(f.id, raw, f.raw_len)) {
        std::free(owned);
        return reject("section %u (%u bytes) refused", f.id, f.raw_len);
    }
    if (!last) {
        std::free(owned); // a later record of the same id wins
        return 1;
    }
    Staged& e = st.s[f.id];
    std::free(e.owned);
    e = Staged{raw, f.raw_len, owned, true};
    return 1;
}

bool big_memory(u32 id) { return id == BOOT_STATE_RAM || id == BOOT_STATE_VRAM || id == BOOT_STATE_SPU_RAM; }

// Walks and checks every record; on success every required section is staged.
// The last compressed RAM, VRAM and sound RAM records inflate side by side
// once the rest has passed.
int walk(const u8* data, size_t size, Stage& st, double* inflate_ms)
{
    const u32 count = get32(data + 28);
    size_t last_of[BOOT_STATE_ICACHE + 1];
    std::fill(std::begin(last_of), std::end(last_of), (size_t)-1);
    size_t off = BOOT_STATE_HEADER_BYTES;
    Framed f;
    for (u32 i = 0; i < count; i++) {
        if (!frame_record(data, size, off, i, f))
            return 0;
        if (f.id >= 1 && f.id <= BOOT_STATE_ICACHE)
            last_of[f.id] = off;
        off += BOOT_STATE_SECTION_HEADER_BYTES + (size_t)f.len;
    }
    Framed big[3];
    size_t nbig = 0;
    off = BOOT_STATE_HEADER_BYTES;
    for (u32 i = 0; i < count; i++) {
        frame_record(data, size, off, i, f);
        const bool last = f.id <= BOOT_STATE_ICACHE && last_of[f.id] == off;
        off += BOOT_STATE_SECTION_HEADER_BYTES + (size_t)f.len;
        if (f.flag == 1 && last && big_memory(f.id)) {
            big[nbig++] = f;
            continue;
        }
        u8* owned = nullptr;
        if (f.flag == 1) {
            const double t = now_ms();
            owned = inflate_record(f);
            *inflate_ms += now_ms() - t;
            if (!owned)
                return reject("section %u does not inflate to %u bytes", f.id, f.raw_len);
        }
        if (!take_record(st, f, owned ? owned : f.payload, owned, last))
            return 0;
    }
    u8* inflated[3] = {};
    const double t = now_ms();
    parallel_for(nbig, [&](size_t k) { inflated[k] = inflate_record(big[k]); });
    *inflate_ms += now_ms() - t;
    int ok = 1;
    for (size_t k = 0; k < nbig; k++) {
        if (ok && !inflated[k])
            ok = reject("section %u does not inflate to %u bytes", big[k].id, big[k].raw_len);
        else if (ok)
            ok = take_record(st, big[k], inflated[k], inflated[k], true);
        else
            std::free(inflated[k]);
    }
    if (!ok)
        return 0;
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
