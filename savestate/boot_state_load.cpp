// The savestate container's loader.
//
// A load never applies what it has not checked: it walks every record,
// inflates each payload (the three big memories side by side), checks each
// size rule, each device block (through the devices' check-only functions)
// and the resume pc, and only when all of that passes does it apply the
// sections. The one device reader that can still refuse after its check (the
// MDEC, when its buffers cannot grow) goes first, with nothing else applied.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio_snapshot.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "disc/cdrom_snapshot.h"
#include "gpu/gpu.h"
#include "gte/gte.h"
#include "runtime/code_validity.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/root_counters.h"
#include "runtime/traps.h"
#include "savestate/boot_state_internal.h"

namespace {

int s_refused_for_pc;
u32 s_refused_pc;

} // namespace

// ---- checking ----

namespace {

// Appends one reason to msg as the check's message rule says: a comma before
// every item but the first, cut to the space left.
void add_reason(char* msg, size_t msg_size, const char* item)
{
    if (!msg || !msg_size)
        return;
    const size_t len = std::strlen(msg);
    if (len + 1 >= msg_size)
        return;
    size_t at = len;
    if (len > 0) {
        msg[at++] = ',';
        msg[at] = 0;
        // The item follows while one character of it still fits.
        if (len + 2 >= msg_size)
            return;
    }
    std::snprintf(msg + at, msg_size - at, "%s", item);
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
    if (boot_get32(h) != BOOT_STATE_MAGIC) {
        ok = 0;
        std::snprintf(item, sizeof item, "magic=%08X(want %08X)", boot_get32(h), BOOT_STATE_MAGIC);
        add_reason(msg, msg_size, item);
    }
    if (boot_get32(h + 4) != BOOT_STATE_VERSION) {
        ok = 0;
        std::snprintf(item, sizeof item, "version=%u(want %u..%u)", boot_get32(h + 4), BOOT_STATE_VERSION,
                      BOOT_STATE_VERSION);
        add_reason(msg, msg_size, item);
    }
    mismatch(boot_get32(h + 8) != bios_checksum, "bios=%08X(want %08X)", boot_get32(h + 8), bios_checksum);
    mismatch(boot_get32(h + 12) != entry_pc, "entry=%08X(want %08X)", boot_get32(h + 12), entry_pc);
    mismatch(boot_get32(h + 16) != BOOT_STATE_CODEGEN_HASH, "codegen_hash=%08X(want %08X)", boot_get32(h + 16),
             BOOT_STATE_CODEGEN_HASH);
    mismatch(boot_get32(h + 20) != (u32)BOOT_STATE_ABI_TAG, "abi_tag=%d(want %d)", (int)boot_get32(h + 20), BOOT_STATE_ABI_TAG);
    mismatch(boot_get32(h + 24) != BOOT_STATE_CODEGEN_VERSION, "codegen_ver=%u(want %u)", boot_get32(h + 24),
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
        return n == k_boot_ram_bytes;
    case BOOT_STATE_SCRATCHPAD:
        return n == k_boot_scratch_bytes;
    case BOOT_STATE_IRQ:
        return n == 12 || n == 8;
    case BOOT_STATE_CYCLES:
        return n == 8;
    case BOOT_STATE_VRAM:
        return n == k_boot_vram_bytes;
    case BOOT_STATE_SPU_RAM:
        return n == spu_get_ram_bytes();
    case BOOT_STATE_DIRTY:
        return n % 4 == 0;
    case BOOT_STATE_ICACHE:
        return n == k_boot_icache_bytes;
    default:
        return -1;
    }
}

// A card exchange holds the vblank back for at most ten frames, so a real
// state never lies this far past one; more would raise a vblank (and pace a
// host frame) for every frame's worth at the first cycle after the load.
const u32 k_max_cycles_since_vblank = 16u * PSX_VBLANK_CYCLES_PAL;

// The whole rule: the fixed size, or the device's own check of its block.
// The interrupt words hold lines 0 to 10 only (a higher bit could never be
// acknowledged and would interrupt on and on), and the cycle count stays far
// below its wrap (past it no device would advance again).
bool section_ok(u32 id, const u8* b, u32 n)
{
    switch (id) {
    case BOOT_STATE_IRQ:
        return fixed_size_rule(id, n) == 1 && boot_get32(b) <= 0x7FFu && boot_get32(b + 4) <= 0x7FFu &&
               (n < 12 || boot_get32(b + 8) < k_max_cycles_since_vblank);
    case BOOT_STATE_CYCLES:
        return fixed_size_rule(id, n) == 1 && boot_get64(b) < (1ull << 62);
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
    f.id = boot_get32(h);
    f.flag = boot_get32(h + 4);
    f.len = boot_get64(h + 8);
    f.payload = h + BOOT_STATE_SECTION_HEADER_BYTES;
    f.raw_len = (u32)f.len;
    const size_t left = size - off - BOOT_STATE_SECTION_HEADER_BYTES;
    if (f.len > BOOT_STATE_MAX_BYTES || f.len > left)
        return reject("section %u payload of %u bytes does not fit", f.id,
                      (u32)(f.len > 0xFFFFFFFFu ? 0xFFFFFFFFu : f.len));
    if (f.flag == 1) {
        if (f.len < 4)
            return reject("section %u compressed payload too short", f.id);
        f.raw_len = boot_get32(f.payload);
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
u8* inflate_record(const Framed& f) { return boot_state_inflate(f.payload + 4, (size_t)(f.len - 4), f.raw_len); }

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
    const u32 count = boot_get32(data + 28);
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
            const double t = boot_state_now_ms();
            owned = inflate_record(f);
            *inflate_ms += boot_state_now_ms() - t;
            if (!owned)
                return reject("section %u does not inflate to %u bytes", f.id, f.raw_len);
        }
        if (!take_record(st, f, owned ? owned : f.payload, owned, last))
            return 0;
    }
    u8* inflated[3] = {};
    const double t = boot_state_now_ms();
    boot_state_parallel_for(nbig, [&](size_t k) { inflated[k] = inflate_record(big[k]); });
    *inflate_ms += boot_state_now_ms() - t;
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
            words[g][i] = boot_get32(b);
    gte_canonicalize_cpu_state(cpu);
}

} // namespace

int boot_state_load_buffer(const void* data, size_t size, u32 bios_checksum, u32 entry_pc, CPUState* cpu)
{
    const double t0 = boot_state_now_ms();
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
    const u32 pc = boot_get32(st.s[BOOT_STATE_CPU].data + 32 * 4);
    if (!boot_state_resume_pc_ok(pc)) {
        s_refused_for_pc = 1;
        s_refused_pc = pc;
        return reject("resume pc=0x%08X (null/undispatchable)", pc);
    }

    // The MDEC first, the one reader that can still refuse (its buffers may
    // not grow); it measures its last decode from the restored counter.
    const u64 old_cycles = psx_cycle_count;
    psx_cycle_count = boot_get64(st.s[BOOT_STATE_CYCLES].data);
    if (!mdec_snapshot_read(st.s[BOOT_STATE_MDEC].data, st.s[BOOT_STATE_MDEC].size)) {
        psx_cycle_count = old_cycles;
        return reject("section %u: no memory for the decoder's buffers", BOOT_STATE_MDEC);
    }

    double ram_ms = 0, vram_ms = 0, spuram_ms = 0;
    double t = boot_state_now_ms();
    apply_cpu(st.s[BOOT_STATE_CPU].data, cpu);
    const double other_a = boot_state_now_ms() - t;

    t = boot_state_now_ms();
    std::memcpy(memory_get_ram_ptr(), st.s[BOOT_STATE_RAM].data, k_boot_ram_bytes);
    psx_kernel_bless_note_range(0, k_boot_ram_bytes);
    ram_ms = boot_state_now_ms() - t;

    t = boot_state_now_ms();
    std::memcpy(memory_get_scratchpad_ptr(), st.s[BOOT_STATE_SCRATCHPAD].data, k_boot_scratch_bytes);
    const Staged& irq = st.s[BOOT_STATE_IRQ];
    i_stat = boot_get32(irq.data);
    i_mask = boot_get32(irq.data + 4);
    interrupts_set_cycles_since_vblank(irq.size == 12 ? boot_get32(irq.data + 8) : 0);
    timers_snapshot_read(st.s[BOOT_STATE_TIMERS].data, st.s[BOOT_STATE_TIMERS].size);
    gpu_snapshot_read(st.s[BOOT_STATE_GPU].data, st.s[BOOT_STATE_GPU].size);
    double other_ms = other_a + boot_state_now_ms() - t;

    t = boot_state_now_ms();
    boot_state_vram_restore(st.s[BOOT_STATE_VRAM].data);
    vram_ms = boot_state_now_ms() - t;

    t = boot_state_now_ms();
    spu_snapshot_read(st.s[BOOT_STATE_SPU].data, st.s[BOOT_STATE_SPU].size);
    other_ms += boot_state_now_ms() - t;
    t = boot_state_now_ms();
    if (u8* spu_ram = spu_get_ram_ptr())
        std::memcpy(spu_ram, st.s[BOOT_STATE_SPU_RAM].data, st.s[BOOT_STATE_SPU_RAM].size);
    // The CD audio waiting for the mixer was decoded on the timeline left behind.
    spu_cd_audio_reset();
    spuram_ms = boot_state_now_ms() - t;

    t = boot_state_now_ms();
    cdrom_snapshot_read(st.s[BOOT_STATE_CDROM].data, st.s[BOOT_STATE_CDROM].size);
    dma_snapshot_read(st.s[BOOT_STATE_DMA].data, st.s[BOOT_STATE_DMA].size);
    sio_snapshot_read(st.s[BOOT_STATE_SIO].data, st.s[BOOT_STATE_SIO].size);
    const Staged& dirty = st.s[BOOT_STATE_DIRTY];
    u32 words[16];
    const u32 n = dirty.size / 4 < 16 ? dirty.size / 4 : 16;
    for (u32 i = 0; i < n; i++)
        words[i] = boot_get32(dirty.data + 4 * i);
    dirty_ram_set_bitmap_words(words, n);
    static_assert(k_boot_icache_bytes == sizeof g_psx_icache_tv, "the section holds every slot");
    if (st.s[BOOT_STATE_ICACHE].present)
        psx_icache_restore(st.s[BOOT_STATE_ICACHE].data);
    overlay_watch_invalidate_after_ram_restore();
    other_ms += boot_state_now_ms() - t;

    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, ram_ms, vram_ms, spuram_ms, other_ms, boot_state_now_ms() - t0, size);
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

