// Call memoisation shards alone: guest memory, the clock, the bus store and
// the interrupt check are recording fakes, so a test sees every byte a
// replay stores and every cycle step it credits.

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "overlay/datashard.h"
#include "overlay/overlay_services.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"
#include "tests/overlay/scratch_dir.h"

// ---- fakes ----

namespace {
u8 g_ram[PSX_RAM_SIZE];
u8 g_scratch[PSX_SCRATCHPAD_SIZE];
u64 g_now;
struct Event {
    char kind; // 'a' cycles added, 'c' interrupt check, 'w' byte stored, 'x' pages marked as code
    u32 a, b;
};
std::vector<Event> g_events;
} // namespace

extern "C" {
u8* memory_get_ram_ptr(void) { return g_ram; }
u8* memory_get_scratchpad_ptr(void) { return g_scratch; }
void psx_write_byte(u32 address, u32 value)
{
    g_events.push_back({'w', address, value});
    if ((address & 0x1FFFFC00u) == 0x1F800000u)
        g_scratch[address & 0x3FF] = (u8)value;
    else
        g_ram[address & 0x1FFFFF] = (u8)value;
}
void dirty_ram_mark_executable_range(u32 offset, u32 len) { g_events.push_back({'x', offset, len}); }
u64 psx_get_cycle_count(void) { return g_now; }
void psx_check_interrupts_at(CPUState*, u32 resume_pc) { g_events.push_back({'c', resume_pc, 0}); }
void psx_modes_refresh(void) {}
}

void overlay_advance_cycles(u32 cycles)
{
    g_events.push_back({'a', cycles, 0});
    g_now += cycles;
}

namespace {

constexpr u32 kKey = 0x80040000u;
constexpr u32 kRa = 0x80010100u;

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
u32 get32(const std::vector<u8>& b, std::size_t at)
{
    u32 v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A guest call as the bus would report it.
void guest_read(u32 address, u32 bytes) { ds_note_read(address, bytes); }
void guest_write32(u32 address, u32 value)
{
    ds_note_write(address, 4);
    u8* p = (address & 0x1F800000u) ? g_scratch + (address & 0x3FF) : g_ram + (address & 0x1FFFFF);
    put32(p, value);
}

u64 stat_of(const char* key)
{
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    const std::string text(buf), needle = std::string("\"") + key + "\":";
    const std::size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << key;
    std::size_t from = at + needle.size();
    if (text[from] == '"')
        return std::stoull(text.substr(from + 1), nullptr, 16);
    return std::stoull(text.substr(from));
}

class DataShardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ds_reset();
        std::memset(g_ram, 0, sizeof g_ram);
        std::memset(g_scratch, 0, sizeof g_scratch);
        g_now = 1000;
        g_events.clear();
        ds_init(dir.path().c_str(), "GAME");
        ds_set_enabled(1);
        cpu = CPUState{};
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kRa;
        cpu.gpr[4] = 0x100;
    }
    void TearDown() override { ds_reset(); }

    // Records: reads the word at 0x80100000 and the scratchpad half at 0x1F800010,
    // writes out_value to 0x80100010 and reads it back, calls a function of
    // its own, leaves v0 and takes cycles.
    void record(u32 out_value, u32 cycles)
    {
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        guest_read(0x80100000u, 4);
        guest_read(0x1F800010u, 2);
        guest_write32(0x80100010u, out_value);
        guest_read(0x80100010u, 4);
        // The callee's entry and return belong to the recorded call.
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 0x40), 0);
        cpu.gpr[29] -= 0x20;
        cpu.gpr[31] = 0x80100200u;
        psx_datashard_ret(&cpu);
        cpu.gpr[29] += 0x20;
        cpu.gpr[31] = kRa;
        EXPECT_EQ(stat_of("recording"), 1u);
        cpu.gpr[2] = out_value + 1;
        cpu.hi = 0x1234;
        g_now += cycles;
        psx_datashard_ret(&cpu);
    }
    std::string shard_dir() const { return (dir.path() / "GAME" / "datashards").string(); }

    ScratchDir dir;
    CPUState cpu{};
};

// The shard reader takes only a regular file of its own: a FIFO named like a
// shard does not block the emulation thread (the check runs in a child with
// an alarm, so a reader that waits fails instead of hanging), and a link out
// of the cache is not followed.
TEST(DataShardFile, OnlyRegularFilesAreRead)
{
    ScratchDir dir;
    const std::string fifo = dir.file("00000001_00000000.dss");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            alarm(5);
            std::vector<u8> bytes;
            std::_Exit(ds_shard_read_file(fifo.c_str(), &bytes) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string target = dir.write("elsewhere/payload", "not in the cache").string();
    const std::string link = dir.file("00000002_00000000.dss");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::vector<u8> bytes;
    EXPECT_EQ(ds_shard_read_file(link.c_str(), &bytes), 0);
    EXPECT_TRUE(bytes.empty());
}

} // namespace

TEST_F(DataShardTest, StatisticsStartAtZero)
{
    char buf[1024];
    ds_set_enabled(0);
    const int n = ds_stats_json(buf, sizeof buf);
    const char* expected =
        "\"enabled\":0,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,\"captures_poisoned\":0,"
        "\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,\"recording\":0,"
        "\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,"
        "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0";
    EXPECT_STREQ(buf, expected);
    EXPECT_EQ(n, (int)std::strlen(expected));
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(stat_of("enters"), 0u); // off: nothing counts
}

TEST_F(DataShardTest, ARecordedCallIsWrittenAsItsFileAndReplaysInALaterRun)
{
    put32(g_ram + 0x100000, 0xCAFEF00Du);
    g_scratch[0x10] = 0x5A;
    g_scratch[0x11] = 0xA5;
    record(0x01020304u, 300);
    EXPECT_EQ(stat_of("captures_ok"), 1u);
    EXPECT_EQ(stat_of("recording"), 0u);

    // The input bytes in ascending order: the RAM word, then the scratchpad
    // half; the byte read back after the write is no input.
    const u8 inputs[] = {0x0D, 0xF0, 0xFE, 0xCA, 0x5A, 0xA5};
    const u32 crc = (u32)crc32(0, inputs, sizeof inputs);
    char name[64];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", kKey, crc);
    std::ifstream in(shard_dir() + name, std::ios::binary);
    ASSERT_TRUE(in.good()) << name;
    const std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(f.size(), 124u + 16 + 6 + 8 + 4);
    EXPECT_EQ(get32(f, 0), 0x31534450u);
    EXPECT_EQ(get32(f, 4), kKey);
    EXPECT_EQ(get32(f, 8), 300u);
    EXPECT_EQ(get32(f, 12), 0u);
    EXPECT_EQ(get32(f, 16), 2u);    // read ranges
    EXPECT_EQ(get32(f, 20), 1u);    // write ranges
    EXPECT_EQ(get32(f, 24), 6u);    // read bytes
    EXPECT_EQ(get32(f, 28), 4u);    // write bytes
    EXPECT_EQ(get32(f, 32), 0x100u); // a0
    EXPECT_EQ(get32(f, 48 + 4), 0x01020305u); // gpr 2
    EXPECT_EQ(get32(f, 48 + 17 * 4), 0x1234u); // hi
    EXPECT_EQ(get32(f, 124), 0x100000u);
    EXPECT_EQ(get32(f, 128), 4u);
    EXPECT_EQ(get32(f, 132), 0x200010u);
    EXPECT_EQ(get32(f, 136), 2u);
    EXPECT_EQ(std::memcmp(f.data() + 140, inputs, 6), 0);
    EXPECT_EQ(get32(f, 146), 0x100010u);
    EXPECT_EQ(get32(f, 150), 4u);
    EXPECT_EQ(get32(f, 154), 0x01020304u);

    // A later run: nothing in memory, the outputs gone, the inputs as before.
    ds_reset();
    ds_init(dir.path().c_str(), "GAME");
    ds_set_enabled(1);
    put32(g_ram + 0x100010, 0);
    cpu.gpr[2] = 0;
    cpu.hi = 0;
    cpu.pc = 0;
    g_events.clear();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(stat_of("shards"), 1u);
    EXPECT_EQ(stat_of("replays"), 1u);
    EXPECT_EQ(stat_of("bytes_replayed"), 4u);
    EXPECT_EQ(cpu.gpr[2], 0x01020305u);
    EXPECT_EQ(cpu.hi, 0x1234u);
    EXPECT_EQ(cpu.pc, kRa);
    // The outputs went through the bus, then their pages count as code written.
    ASSERT_GE(g_events.size(), 5u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(g_events[i].kind, 'w');
        EXPECT_EQ(g_events[i].a, 0x80100010u + i);
        EXPECT_EQ(g_events[i].b, (0x01020304u >> (8 * i)) & 0xFF);
    }
    EXPECT_EQ(g_events[4].kind, 'x');
    EXPECT_EQ(g_events[4].a, 0x100010u);
    EXPECT_EQ(g_events[4].b, 4u);
}

TEST_F(DataShardTest, APoisonedCallKeepsNoShardAndCountsItsCause)
{
    struct Case {
        const char* cause;
        void (*touch)(CPUState* cpu);
    };
    const Case cases[] = {
        {"poison_mmio", [](CPUState*) { guest_read(0x1F801070u, 4); }},       // I_STAT
        {"poison_mmio", [](CPUState*) { ds_note_write(0xBF801814u, 4); }},   // a GPU port
        {"poison_mmio", [](CPUState*) { ds_note_mmio(); }},
        {"poison_mmio", [](CPUState*) { guest_read(0x1F800400u, 4); }},   // just past the 1 KiB scratchpad
        {"poison_dma", [](CPUState*) { ds_note_dma_write(); }},
        {"poison_thread", [](CPUState*) { ds_note_thread_switch(); }},
        {"poison_budget",
         [](CPUState*) {
             ds_note_read(0x80000000u, PSX_RAM_SIZE);
             ds_note_read(0x1F800000u, PSX_SCRATCHPAD_SIZE);
             ds_note_write(0x80000000u, PSX_RAM_SIZE);
             ds_note_write(0x1F800000u, PSX_SCRATCHPAD_SIZE);
         }},
        {"poison_stale", [](CPUState* cpu) { psx_datashard_enter(cpu, kKey); }},
        {"poison_stale", [](CPUState*) {
             CPUState other{};
             psx_datashard_enter(&other, kKey + 4);
         }},
    };
    u64 poisoned = 0;
    for (const Case& c : cases) {
        const u64 cause_before = stat_of(c.cause);
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0) << c.cause;
        guest_read(0x80100000u, 4);
        c.touch(&cpu);
        psx_datashard_enter(&cpu, kKey + 8); // a callee: part of the call, changes nothing
        guest_write32(0x80100010u, 1);
        psx_datashard_ret(&cpu);
        EXPECT_EQ(stat_of("captures_poisoned"), ++poisoned) << c.cause;
        EXPECT_EQ(stat_of(c.cause), cause_before + 1) << c.cause;
        EXPECT_EQ(stat_of("last_poison_key"), kKey) << c.cause;
        EXPECT_EQ(stat_of("recording"), 0u) << c.cause;
    }
    EXPECT_EQ(stat_of("captures_ok"), 0u);
    EXPECT_EQ(stat_of("shards"), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(shard_dir()));
    // An unpoisoned call afterwards records again from clean flags.
    record(7, 10);
    EXPECT_EQ(stat_of("captures_ok"), 1u);
}

TEST_F(DataShardTest, ShardsReplayOnlyForTheirOwnArgumentsAndUnchangedInputs)
{
    put32(g_ram + 0x100000, 0x11111111u);
    cpu.gpr[5] = 1;
    record(0xAAAAAAAAu, 10);
    cpu.gpr[5] = 2;
    record(0xBBBBBBBBu, 10);
    EXPECT_EQ(stat_of("shards"), 2u);

    struct Case {
        u32 a1;
        int replayed;
        u32 output;
    };
    for (const Case& c : {Case{2, 1, 0xBBBBBBBBu}, Case{1, 1, 0xAAAAAAAAu}, Case{3, 0, 0}}) {
        put32(g_ram + 0x100010, 0);
        cpu.gpr[5] = c.a1;
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), c.replayed) << c.a1;
        u32 out;
        std::memcpy(&out, g_ram + 0x100010, 4);
        EXPECT_EQ(out, c.output) << c.a1;
        if (!c.replayed)
            psx_datashard_ret(&cpu); // end the recording it armed
    }
    EXPECT_EQ(stat_of("verify_fail"), 0u);

    // One input byte changed: neither shard of a1 = 2 matches.
    g_ram[0x100002] ^= 1;
    cpu.gpr[5] = 2;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(stat_of("verify_fail"), 1u);
    EXPECT_EQ(stat_of("recording"), 1u); // it records the call instead
}

TEST_F(DataShardTest, EachOfTheFourArgumentRegistersSelectsTheShard)
{
    for (int i = 0; i < 4; i++)
        cpu.gpr[4 + i] = 0x10u + (u32)i;
    record(0xAAAAAAAAu, 10);
    for (int i = 0; i < 4; i++) {
        cpu.gpr[4 + i] ^= 0x100;
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0) << "a" << i;
        psx_datashard_ret(&cpu);
        cpu.gpr[4 + i] ^= 0x100;
    }
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
}

// The kept registers are at, v0..t7, t8, t9, hi and lo; the callee-saved ones,
// gp, sp, fp and ra are the caller's own and stay as they are.
TEST_F(DataShardTest, AReplayRestoresAtToT7T8T9HiAndLoOnly)
{
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    guest_write32(0x80100010u, 1);
    for (int i = 1; i < 32; i++)
        if (i != 29 && i != 31)
            cpu.gpr[i] = 0x5000u + (u32)i;
    cpu.hi = 0x6000u;
    cpu.lo = 0x6001u;
    psx_datashard_ret(&cpu);
    const std::filesystem::directory_iterator files(shard_dir());
    std::ifstream in(files->path(), std::ios::binary);
    const std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(f.size(), 124u);
    for (u32 i = 1; i <= 15; i++)
        EXPECT_EQ(get32(f, 48 + 4 * (i - 1)), 0x5000u + i) << i;
    EXPECT_EQ(get32(f, 108), 0x5018u); // t8
    EXPECT_EQ(get32(f, 112), 0x5019u); // t9
    EXPECT_EQ(get32(f, 116), 0x6000u);
    EXPECT_EQ(get32(f, 120), 0x6001u);

    for (int i = 1; i < 32; i++)
        if (i != 29 && i != 31)
            cpu.gpr[i] = 0;
    cpu.gpr[4] = 0x100; // the recorded arguments
    cpu.hi = cpu.lo = 0;
    const CPUState before = cpu;
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    for (int i = 1; i < 32; i++) {
        const bool kept = (i >= 1 && i <= 15) || i == 24 || i == 25;
        EXPECT_EQ(cpu.gpr[i], kept ? 0x5000u + (u32)i : before.gpr[i]) << i;
    }
    EXPECT_EQ(cpu.hi, 0x6000u);
    EXPECT_EQ(cpu.lo, 0x6001u);
}

// RAM's last word and the scratchpad's first are neighbours in the byte
// space, so one output run holds both; only its RAM part is code written.
TEST_F(DataShardTest, AnOutputRunOverTheEndOfRamMarksOnlyRamAsWritten)
{
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    ds_note_write(0x801FFFFCu, 4);
    ds_note_write(0x1F800000u, 4);
    for (u32 i = 0; i < 4; i++) {
        g_ram[0x1FFFFC + i] = (u8)(0xA0 + i);
        g_scratch[i] = (u8)(0xB0 + i);
    }
    psx_datashard_ret(&cpu);
    std::memset(g_ram + 0x1FFFFC, 0, 4);
    std::memset(g_scratch, 0, 4);
    g_events.clear();
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    std::vector<Event> seen;
    for (const Event& e : g_events)
        if (e.kind == 'w' || e.kind == 'x')
            seen.push_back(e);
    ASSERT_EQ(seen.size(), 9u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(seen[i].a, 0x801FFFFCu + i);
        EXPECT_EQ(seen[i].b, 0xA0 + i);
        EXPECT_EQ(seen[4 + i].a, 0x1F800000u + i);
        EXPECT_EQ(seen[4 + i].b, 0xB0 + i);
    }
    EXPECT_EQ(seen[8].kind, 'x');
    EXPECT_EQ(seen[8].a, 0x1FFFFCu);
    EXPECT_EQ(seen[8].b, 4u);
}

TEST_F(DataShardTest, RecordedCyclesAreCreditedInStepsOf2048EachWithAnInterruptCheck)
{
    record(5, 5000);
    g_events.clear();
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    std::vector<Event> steps;
    for (const Event& e : g_events)
        if (e.kind == 'a' || e.kind == 'c')
            steps.push_back(e);
    const Event expected[] = {{'a', 2048, 0}, {'c', kRa, 0}, {'a', 2048, 0}, {'c', kRa, 0}, {'a', 904, 0}, {'c', kRa, 0}};
    ASSERT_EQ(steps.size(), std::size(expected));
    for (std::size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(steps[i].kind, expected[i].kind) << i;
        EXPECT_EQ(steps[i].a, expected[i].a) << i;
    }
    EXPECT_EQ(stat_of("cyc_credited"), 5000u);
}

TEST_F(DataShardTest, DamagedOrForeignShardFilesAreSkipped)
{
    // A good file of 16 input bytes at RAM 0x1000 and one output byte, then variants.
    auto make = [](u32 key, u32 read_offset, u32 read_len, u32 nread) {
        std::vector<u8> f(124 + 8 + 16 + 8 + 1, 0);
        put32(f.data(), 0x31534450u);
        put32(f.data() + 4, key);
        put32(f.data() + 16, nread);
        put32(f.data() + 20, 1);
        put32(f.data() + 24, read_len);
        put32(f.data() + 28, 1);
        put32(f.data() + 124, read_offset);
        put32(f.data() + 128, read_len);
        put32(f.data() + 148, 0x2000);
        put32(f.data() + 152, 1);
        f[156] = 0x77;
        return f;
    };
    auto text = [](const std::vector<u8>& b) { return std::string(b.begin(), b.end()); };
    std::filesystem::path d = shard_dir();
    auto write = [&](const char* name, const std::vector<u8>& b) { std::ofstream(d / name, std::ios::binary) << text(b); };
    struct Case {
        const char* what;
        std::vector<u8> bytes;
    };
    std::vector<u8> truncated = make(kKey, 0x1000, 16, 1);
    truncated.pop_back();
    const Case damaged[] = {
        {"another key behind the same name", make(kKey + 4, 0x1000, 16, 1)},
        {"another magic", [&] { auto b = make(kKey, 0x1000, 16, 1); b[0] ^= 1; return b; }()},
        {"ending early", truncated},
        {"a range at the end of the byte space", make(kKey, 0x200400, 16, 1)},
        {"a range running past it", make(kKey, 0x2003F8, 16, 1)},
        {"more ranges than the file holds", make(kKey, 0x1000, 16, 1000)},
        {"lengths that do not add up", make(kKey, 0x1000, 12, 1)},
    };
    for (const Case& c : damaged) {
        DataShard s;
        EXPECT_EQ(ds_shard_parse(c.bytes.data(), c.bytes.size(), kKey, &s), 0) << c.what;
    }
    DataShard good;
    ASSERT_EQ(ds_shard_parse(make(kKey, 0x1000, 16, 1).data(), make(kKey, 0x1000, 16, 1).size(), kKey, &good), 1);
    EXPECT_EQ(good.reads.size(), 1u);
    EXPECT_EQ(good.crc, (u32)crc32(0, good.read_data.data(), 16));
    // The scratchpad's last 16 bytes end the byte space exactly; the cycles are 64 bits.
    std::vector<u8> last = make(kKey, 0x2003F0, 16, 1);
    put32(last.data() + 8, 5);
    put32(last.data() + 12, 1);
    ASSERT_EQ(ds_shard_parse(last.data(), last.size(), kKey, &good), 1);
    EXPECT_EQ(good.reads[0].offset, 0x2003F0u);
    EXPECT_EQ(good.cycles, 0x100000005ull);

    // Loading a key takes only the good files among its names.
    int i = 0;
    for (const Case& c : damaged) {
        char name[32];
        std::snprintf(name, sizeof name, "%08X_%08X.dss", kKey, 0x100 + i++);
        write(name, c.bytes);
    }
    write("80040000_00000000.tmp", make(kKey, 0x1000, 16, 1));
    write("80040000_FFFFFFFF.dss", make(kKey, 0x1000, 16, 1));
    write("80040000_.dss", make(kKey, 0x1000, 16, 1)); // what follows the key is not checked
    ds_load_key(kKey);
    EXPECT_EQ(stat_of("shards"), 2u);
    ds_load_key(kKey); // once per key
    EXPECT_EQ(stat_of("shards"), 2u);
    // The good one replays over zeroed inputs.
    cpu.gpr[4] = 0;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(g_ram[0x2000], 0x77);
}
