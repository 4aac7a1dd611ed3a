// Call memoisation shards: the recording of one guest call, its replay, and
// the ".dss" files.
//
// While a call is armed the bus reports every word and halfword access: a
// byte first read before any write is an input (its value before the call is
// kept), a byte written is an output (its value at the return is kept). Any
// I/O register, DMA store, thread switch, a re-entry of the armed call or too
// many touched bytes poisons the recording, which then keeps no shard. A
// replay verifies every input byte, applies the outputs through the bus,
// restores the result registers and credits the recorded cycles in steps of
// at most 2048, each followed by an interrupt check, as the call would have
// let the devices run. The credit loop may leave by a long jump, so nothing
// alive in the replay's frame has a destructor.
//
// Shard files come from earlier runs; datashard_file.cpp checks each against
// the byte space and its own size before it is used.

#include "overlay/datashard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/atomic_file.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_services.h"
#include "runtime/code_validity.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

int g_ds_recording;

namespace {

constexpr u32 kRamBytes = 0x200000u;
constexpr u32 kScratchBase = 0x1F800000u;
constexpr u32 kPageBytes = 4096;
constexpr u32 kPages = (DS_SPACE_BYTES + kPageBytes - 1) / kPageBytes;
constexpr u64 kTouchBudget = 0x400000u;
constexpr u32 kCreditStep = 2048;
constexpr int kBuckets = 64;
constexpr int kMaxKeys = 256;

enum PoisonCause { POISON_MMIO, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE, POISON_CAUSES };

struct Stats {
    u64 enters, replays, armed, completed, poisoned, verify_fail, bytes_replayed, cycles_credited;
    u32 shards, last_key, last_poison_key;
    u32 poison[POISON_CAUSES];
};

struct Armed {
    u32 key;
    CPUState* cpu;
    u32 sp, ra;
    u32 args[4];
    u64 start_cycle;
};

bool s_enabled;
char s_dir[1024];
Stats s_stats;
std::vector<std::unique_ptr<DataShard>> s_buckets[kBuckets]; // newest last
u32 s_loaded_keys[kMaxKeys];
int s_loaded_key_count;

// The recording: a read flag, a write flag and the value before the call per
// byte of the space (allocated at the first arming), and the touched pages.
u8* s_read_flag;
u8* s_write_flag;
u8* s_before;
u8 s_page_touched[kPages];
u32 s_page_list[kPages];
u32 s_page_count;
u64 s_touched_bytes;
bool s_poisoned;
Armed s_arm;

int bucket_of(u32 key) { return (int)((key >> 2) & (kBuckets - 1)); }

// Offset in the byte space of a guest address: -1 to ignore, -2 for I/O.
s64 space_offset(u32 address)
{
    if (address & 0x1F800000u) {
        const u32 phys = address & 0x1FFFFFFFu;
        if (phys >= kScratchBase && phys < kScratchBase + PSX_SCRATCHPAD_SIZE)
            return kRamBytes + (phys - kScratchBase);
        return phys <= 0x1FBFFFFFu ? -2 : -1;
    }
    return address & (kRamBytes - 1);
}

u8* space_byte(u32 offset)
{
    return offset < kRamBytes ? memory_get_ram_ptr() + offset : memory_get_scratchpad_ptr() + (offset - kRamBytes);
}

void poison(PoisonCause cause)
{
    if (s_poisoned)
        return;
    s_poisoned = true;
    s_stats.poisoned++;
    s_stats.poison[cause]++;
    s_stats.last_poison_key = s_arm.key;
}

void touch_page(u32 offset)
{
    const u32 page = offset / kPageBytes;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_page_list[s_page_count++] = page;
    }
}

void clear_touched(void)
{
    for (u32 i = 0; i < s_page_count; i++) {
        const u32 page = s_page_list[i];
        const u32 start = page * kPageBytes, len = std::min(kPageBytes, DS_SPACE_BYTES - start);
        std::memset(s_read_flag + start, 0, len);
        std::memset(s_write_flag + start, 0, len);
        s_page_touched[page] = 0;
    }
    s_page_count = 0;
    s_touched_bytes = 0;
}

bool recording_live(void) { return g_ds_recording && !s_poisoned; }

// The maximal runs of flagged bytes over the touched pages (sorted), with
// their data from values.
void collect_runs(const u8* flags, const u8* values, std::vector<DsRange>* ranges, std::vector<u8>* data)
{
    ranges->clear();
    ranges->reserve(64);
    data->clear();
    for (u32 i = 0; i < s_page_count; i++) {
        const u32 start = s_page_list[i] * kPageBytes, end = std::min(start + kPageBytes, DS_SPACE_BYTES);
        for (u32 off = start; off < end; off++) {
            if (!flags[off])
                continue;
            if (!ranges->empty() && ranges->back().offset + ranges->back().length == off)
                ranges->back().length++;
            else
                ranges->push_back({off, 1});
            data->push_back(values ? values[off] : *space_byte(off));
        }
    }
}

bool inputs_match(const DataShard& s)
{
    const u8* data = s.read_data.data();
    for (const DsRange& r : s.reads) {
        for (u32 i = 0; i < r.length; i++)
            if (*space_byte(r.offset + i) != data[i])
                return false;
        data += r.length;
    }
    return true;
}

void apply_writes(const DataShard& s)
{
    const u8* data = s.write_data.data();
    for (const DsRange& r : s.writes) {
        for (u32 i = 0; i < r.length; i++) {
            const u32 off = r.offset + i;
            psx_write_byte(off < kRamBytes ? 0x80000000u + off : kScratchBase + (off - kRamBytes), data[i]);
        }
        if (r.offset < kRamBytes)
            dirty_ram_mark_executable_range(r.offset, std::min(r.length, kRamBytes - r.offset));
        data += r.length;
    }
}

void save_regs(const CPUState* cpu, u32 regs[19])
{
    for (int i = 1; i <= 15; i++)
        regs[i - 1] = cpu->gpr[i];
    regs[15] = cpu->gpr[24];
    regs[16] = cpu->gpr[25];
    regs[17] = cpu->hi;
    regs[18] = cpu->lo;
}

void load_regs(CPUState* cpu, const u32 regs[19])
{
    for (int i = 1; i <= 15; i++)
        cpu->gpr[i] = regs[i - 1];
    cpu->gpr[24] = regs[15];
    cpu->gpr[25] = regs[16];
    cpu->hi = regs[17];
    cpu->lo = regs[18];
}

// The newest shard of key for these arguments whose inputs are unchanged;
// each shard whose inputs differ counts a verification failure.
DataShard* find_replayable(u32 key, const CPUState* cpu)
{
    auto& bucket = s_buckets[bucket_of(key)];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
        DataShard* s = it->get();
        if (s->key != key || s->args[0] != cpu->gpr[4] || s->args[1] != cpu->gpr[5] || s->args[2] != cpu->gpr[6] ||
            s->args[3] != cpu->gpr[7])
            continue;
        if (inputs_match(*s))
            return s;
        s_stats.verify_fail++;
    }
    return nullptr;
}

bool arm(CPUState* cpu, u32 key)
{
    if (!s_read_flag) {
        s_read_flag = static_cast<u8*>(std::calloc(DS_SPACE_BYTES, 1));
        s_write_flag = static_cast<u8*>(std::calloc(DS_SPACE_BYTES, 1));
        s_before = static_cast<u8*>(std::calloc(DS_SPACE_BYTES, 1));
        if (!s_read_flag || !s_write_flag || !s_before) {
            std::free(s_read_flag);
            std::free(s_write_flag);
            std::free(s_before);
            s_read_flag = s_write_flag = s_before = nullptr;
            return false;
        }
    }
    clear_touched();
    s_arm.key = key;
    s_arm.cpu = cpu;
    s_arm.sp = cpu->gpr[29];
    s_arm.ra = cpu->gpr[31];
    for (int i = 0; i < 4; i++)
        s_arm.args[i] = cpu->gpr[4 + i];
    s_arm.start_cycle = psx_get_cycle_count();
    s_poisoned = false;
    s_stats.armed++;
    g_ds_recording = 1;
    psx_modes_refresh();
    return true;
}

void add_shard(std::unique_ptr<DataShard> shard)
{
    s_buckets[bucket_of(shard->key)].push_back(std::move(shard));
    s_stats.shards++;
}

bool key_loaded(u32 key)
{
    for (int i = 0; i < s_loaded_key_count; i++)
        if (s_loaded_keys[i] == key)
            return true;
    return false;
}

// Marks the bytes of an access: a read marks the bytes neither written nor
// read before, a write those not written before.
void note_access(u32 address, u32 bytes, bool read)
{
    if (!recording_live())
        return;
    for (u32 i = 0; i < bytes; i++) {
        const s64 off = space_offset(address + i);
        if (off == -2) {
            poison(POISON_MMIO);
            return;
        }
        if (off < 0 || s_write_flag[off] || (read && s_read_flag[off]))
            continue;
        if (read) {
            s_read_flag[off] = 1;
            s_before[off] = *space_byte((u32)off);
        } else {
            s_write_flag[off] = 1;
        }
        touch_page((u32)off);
        if (++s_touched_bytes > kTouchBudget) {
            poison(POISON_BUDGET);
            return;
        }
    }
}

} // namespace

void ds_init(const char* cache_root, const char* game_id)
{
    if (!cache_root || !game_id)
        return;
    if (!overlay_cache_shard_dir(cache_root, game_id, s_dir, sizeof s_dir)) {
        s_dir[0] = 0; // too long: no files
        return;
    }
    // Every missing level, as mkdir -p would.
    for (char* p = s_dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(s_dir, 0755);
        *p = '/';
    }
    mkdir(s_dir, 0755);
}

void ds_set_enabled(int on) { s_enabled = on != 0; }

void ds_load_key(u32 key)
{
    if (key_loaded(key) || s_loaded_key_count >= kMaxKeys)
        return;
    s_loaded_keys[s_loaded_key_count++] = key;
    if (!s_dir[0])
        return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::vector<std::string> names;
    if (DIR* d = opendir(s_dir)) {
        while (const dirent* e = readdir(d)) {
            const std::size_t len = std::strlen(e->d_name);
            // "KEY_*.dss": the star may be empty.
            if (len >= 13 && std::strncmp(e->d_name, prefix, 9) == 0 && std::strcmp(e->d_name + len - 4, ".dss") == 0)
                names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<u8> bytes;
    for (const std::string& name : names) {
        const std::string path = std::string(s_dir) + "/" + name;
        auto shard = std::make_unique<DataShard>();
        if (ds_shard_read_file(path.c_str(), &bytes) && ds_shard_parse(bytes.data(), bytes.size(), key, shard.get()))
            add_shard(std::move(shard));
    }
}

void ds_persist(const DataShard& s)
{
    if (!s_dir[0])
        return;
    std::vector<u8> bytes;
    ds_shard_encode(s, &bytes);
    char path[1100];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_dir, s.key, s.crc);
    atomic_file_write(path, bytes.data(), bytes.size());
}

int psx_datashard_enter(CPUState* cpu, u32 key)
{
    if (!s_enabled)
        return 0;
    s_stats.enters++;
    s_stats.last_key = key;
    if (g_ds_recording) {
        // Another function called from the recorded call is part of it.
        if (key != s_arm.key && cpu == s_arm.cpu)
            return 0;
        poison(POISON_STALE);
        return 0;
    }
    ds_load_key(key);
    DataShard* s = find_replayable(key, cpu);
    if (!s) {
        arm(cpu, key);
        return 0;
    }
    s_stats.replays++;
    s->replays++;
    apply_writes(*s);
    load_regs(cpu, s->regs);
    s_stats.bytes_replayed += s->write_data.size();
    s_stats.cycles_credited += s->cycles;
    const u32 ra = cpu->gpr[31];
    for (u64 left = s->cycles; left > 0;) {
        const u32 step = left < kCreditStep ? (u32)left : kCreditStep;
        overlay_advance_cycles(step);
        psx_check_interrupts_at(cpu, ra);
        left -= step;
    }
    cpu->pc = ra;
    return 1;
}

void psx_datashard_ret(CPUState* cpu)
{
    if (!g_ds_recording || cpu != s_arm.cpu || cpu->gpr[29] != s_arm.sp || cpu->gpr[31] != s_arm.ra)
        return;
    g_ds_recording = 0;
    psx_modes_refresh();
    if (!s_poisoned) {
        std::sort(s_page_list, s_page_list + s_page_count);
        auto s = std::make_unique<DataShard>();
        s->key = s_arm.key;
        std::memcpy(s->args, s_arm.args, sizeof s->args);
        collect_runs(s_read_flag, s_before, &s->reads, &s->read_data);
        collect_runs(s_write_flag, nullptr, &s->writes, &s->write_data);
        s->crc = crc32_compute(s->read_data.data(), s->read_data.size());
        save_regs(cpu, s->regs);
        s->cycles = psx_get_cycle_count() - s_arm.start_cycle;
        s_stats.completed++;
        ds_persist(*s);
        add_shard(std::move(s));
    }
    clear_touched();
    s_poisoned = false;
}

extern "C" {

void ds_note_read(u32 address, u32 bytes) { note_access(address, bytes, true); }
void ds_note_write(u32 address, u32 bytes) { note_access(address, bytes, false); }

void ds_note_dma_write(void)
{
    if (recording_live())
        poison(POISON_DMA);
}

void ds_note_thread_switch(void)
{
    if (recording_live())
        poison(POISON_THREAD);
}

} // extern "C"

void ds_note_mmio(void)
{
    if (recording_live())
        poison(POISON_MMIO);
}

int ds_stats_json(char* buf, int size)
{
    const Stats& s = s_stats;
    return std::snprintf(
        buf, (std::size_t)(size > 0 ? size : 0),
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled ? 1 : 0, (unsigned long long)s.enters, (unsigned long long)s.replays, (unsigned long long)s.armed,
        (unsigned long long)s.completed, (unsigned long long)s.poisoned, (unsigned long long)s.verify_fail, s.shards,
        (unsigned long long)s.bytes_replayed, (unsigned long long)s.cycles_credited, g_ds_recording ? 1 : 0,
        s.last_key, s.last_poison_key, s.poison[POISON_MMIO], s.poison[POISON_DMA], s.poison[POISON_THREAD],
        s.poison[POISON_BUDGET], s.poison[POISON_STALE]);
}

void ds_reset(void)
{
    if (s_read_flag)
        clear_touched();
    for (auto& b : s_buckets)
        b.clear();
    s_stats = Stats{};
    s_loaded_key_count = 0;
    s_poisoned = false;
    s_arm = Armed{};
    g_ds_recording = 0;
    psx_modes_refresh();
    s_enabled = false;
}
