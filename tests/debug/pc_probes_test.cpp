// The cycle watch, the PC probes and the block-leader observer's draw-order
// switches, driven through the hooks and the command table in process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/pc_probes.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"

// Declared at global scope because of linkage: inside the unnamed namespace below it would name
// another function, local to this file, with no definition.
void leader_observer_reset(void);

namespace {

std::string rq(const std::string& keys) { return request_keys_joined(keys); }

// Copies past the guest bus; the mask maps an address of any segment to its place in the 2 MiB of
// RAM, so 0x80080000 becomes 0x80000.
void put_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4); }
u32 ram_word(u32 address)
{
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return v;
}

// The debug server, its watch and its probe table are global, so each test starts and ends with
// both cleared. The server holds a pointer to the fixture's cpu, so tests set registers in place
// before they send a block leader.
class Probes : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        cpu.read_word = psx_read_word;
        debug_server_set_cpu(&cpu);
        debug_server_set_fmv_quiet(0);
        rq("\"cmd\":\"cyc_watch_clear\"");
        rq("\"cmd\":\"pc_probe_clear\"");
        psx_cycle_count = 1000;
    }
    void TearDown() override
    {
        rq("\"cmd\":\"cyc_watch_clear\"");
        rq("\"cmd\":\"pc_probe_clear\"");
        // The pointer has to go before the fixture and its cpu are destroyed.
        debug_server_set_cpu(nullptr);
    }
    // A block leader at pc after advancing the clock.
    void leader(u32 pc, u64 advance)
    {
        // The clock moves first, so the visit is stamped with the later time.
        psx_cycle_count += advance;
        debug_server_cyc_observe(pc);
    }
};

TEST_F(Probes, PointModeCollectsNHitsThenDisarms)
{
    EXPECT_EQ(rq("\"cmd\":\"cyc_watch\",\"pc\":\"0x80010000\",\"n\":3"),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":3}");
    EXPECT_NE(g_debug_cyc_observe_armed, 0) << "arming turns the block-leader hook on";
    leader(0x80010000, 10);  // 1010
    leader(0x80010004, 5);   // another pc: nothing
    leader(0x00010000, 20);  // 1035: the physical form is the same pc
    debug_server_trace_dispatch(0x80010000); // a second hook at the same cycle: the same visit
    leader(0x80010000, 100); // 1135: third hit, disarms
    leader(0x80010000, 100); // after: nothing
    // In point mode cycles is the clock at the visit: 1000 + 10, then 25 more, then 100 more. The
    // hits stay readable after the watch disarms itself, and the visit at 1235 is not among them.
    EXPECT_EQ(rq("\"cmd\":\"cyc_watch_dump\""),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,\"max_hits\":3,\"hits\":3,\"entries\":["
              "{\"hit_index\":0,\"pc\":\"0x00010000\",\"cycles\":1010},"
              "{\"hit_index\":1,\"pc\":\"0x00010000\",\"cycles\":1035},"
              "{\"hit_index\":2,\"pc\":\"0x00010000\",\"cycles\":1135}]}");
    EXPECT_EQ(rq("\"cmd\":\"cyc_watch\""), "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}");
    EXPECT_NE(rq("\"cmd\":\"cyc_watch_dump\"").find("\"hits\":3"), std::string::npos) << "a refused watch keeps the old";
    // An address may take up to 63 characters: leading zeros do not cut it short.
    const std::string long_pc = "\"0x" + std::string(40, '0') + "80010000\"";
    EXPECT_NE(rq("\"cmd\":\"cyc_watch\",\"pc\":" + long_pc).find("\"anchor\":\"0x80010000\""), std::string::npos);
}

TEST_F(Probes, RegionModeWithOnePcPairsVisits)
{
    // An end equal to pc makes one address open and close the region in turn, so two hits take
    // four visits.
    EXPECT_NE(rq("\"cmd\":\"cyc_watch\",\"pc\":\"0x80020000\",\"end\":\"0x80020000\",\"n\":2").find("\"region\":1"),
              std::string::npos);
    leader(0x80020000, 0);   // 1000: opens
    leader(0x80030000, 7);   // elsewhere
    leader(0x80020000, 50);  // 1057: closes, hit 57
    leader(0x80020000, 3);   // 1060: opens again
    leader(0x80020000, 40);  // 1100: hit 40, second and last
    const std::string dump = rq("\"cmd\":\"cyc_watch_dump\"");
    // In region mode cycles is the time between the two visits: 1057 - 1000 = 57 and 1100 - 1060 =
    // 40. The 3 cycles between closing and opening again belong to no hit.
    EXPECT_NE(dump.find("\"armed\":0,\"max_hits\":2,\"hits\":2,\"entries\":["
                        "{\"hit_index\":0,\"pc\":\"0x00020000\",\"cycles\":57},"
                        "{\"hit_index\":1,\"pc\":\"0x00020000\",\"cycles\":40}]}"),
              std::string::npos)
        << dump;
    EXPECT_EQ(rq("\"cmd\":\"cyc_watch_clear\""), "{\"id\":1,\"ok\":true}");
    EXPECT_NE(rq("\"cmd\":\"cyc_watch_dump\"").find("\"anchor\":\"0x00000000\""), std::string::npos);
}

TEST_F(Probes, ArmingMergesListsAndRefusesAnEmptyTable)
{
    // Commas and spaces both separate addresses, and 0 is skipped: adding 0x10 and 0 to the second
    // row's list gives 9 in place of 8. A list number of 7 takes list 1 and is echoed as sent.
    // There is room for 16 addresses, so 18 are cut to 16, and n is held between 1 and 64. Without
    // n it is 32.
    struct Case {
        const char* keys;
        const char* reply;
    } cases[] = {
        {"\"qk_intro\":2,\"pcs\":\"0x80044580, 0x10 0\"",
         "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"qk_intro\":2}"},
        {"\"qk_intro\":2,\"pcs\":\"0x80044580\"", "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":8,\"sample_max\":32,\"qk_intro\":2}"},
        {"\"qk_intro\":7", "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":9,\"sample_max\":32,\"qk_intro\":7}"},
        {"\"qk_intro\":5", "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":8,\"sample_max\":32,\"qk_intro\":5}"},
        {"\"n\":100,\"pcs\":\"16\"", "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":64,\"qk_intro\":0}"},
        {"\"n\":0,\"pcs\":\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\"",
         "{\"id\":1,\"ok\":true,\"armed\":1,\"n_pcs\":16,\"sample_max\":1,\"qk_intro\":0}"},
        {"\"pcs\":\"0 0x20000000\"", "{\"id\":1,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or qk_intro=1..5\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rq(std::string("\"cmd\":\"pc_probe_arm\",") + c.keys), c.reply) << c.keys;
    EXPECT_EQ(rq("\"cmd\":\"pc_probe_dump\""),
              "{\"id\":1,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[],\"samples\":[]}")
        << "the refused arm left the probes cleared and disarmed";
    rq("\"cmd\":\"pc_probe_arm\",\"qk_intro\":7");
    EXPECT_NE(rq("\"cmd\":\"pc_probe_dump\"").find("\"slots\":[{\"pc\":\"0x00044580\""), std::string::npos)
        << "list 1 in its order";
}

// Arming at start: a set intro variable (first character not "0") or a
// non-empty list clears the table, sets the limit to 48 and says what it armed.
TEST_F(Probes, ArmingFromTheEnvironment)
{
    // A null leaves the variable unset, while "" sets it empty. "on" is no number and gives 9 pcs,
    // the count of list 1. In the last row 0x20000000 loses its segment bits and becomes 0 too, so
    // the limit moves to 48 but nothing is armed and nothing printed.
    struct Case {
        const char *intro, *list;
        const char* dump; // the start of pc_probe_dump's reply
        const char* out;
    } cases[] = {
        {nullptr, "", "\"armed\":0,\"n_pcs\":0,\"sample_max\":32,", ""},
        {"0", nullptr, "\"armed\":0,\"n_pcs\":0,\"sample_max\":32,", ""},
        {"on", nullptr, "\"armed\":1,\"n_pcs\":9,\"sample_max\":48,", "quorvalin: pc_probe armed (9 pcs)\n"},
        {"3", nullptr, "\"armed\":1,\"n_pcs\":8,\"sample_max\":48,", "quorvalin: pc_probe armed (8 pcs)\n"},
        {nullptr, "0x80010000", "\"armed\":1,\"n_pcs\":1,\"sample_max\":48,", "quorvalin: pc_probe armed (1 pcs)\n"},
        {nullptr, "0 0x20000000", "\"armed\":0,\"n_pcs\":0,\"sample_max\":48,", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.intro ? c.intro : "-") + " / " + (c.list ? c.list : "-"));
        // Clearing brings the limit back to 32, which the rows that leave the probes untouched
        // expect.
        rq("\"cmd\":\"pc_probe_clear\"");
        c.intro ? setenv("PSX_QK_INTRO_PROBE", c.intro, 1) : unsetenv("PSX_QK_INTRO_PROBE");
        c.list ? setenv("PSX_PC_PROBE", c.list, 1) : unsetenv("PSX_PC_PROBE");
        testing::internal::CaptureStdout();
        pc_probe_read_env();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(rq("\"cmd\":\"pc_probe_dump\"").rfind(std::string("{\"id\":1,\"ok\":true,") + c.dump, 0), 0u);
    }
    unsetenv("PSX_QK_INTRO_PROBE");
    unsetenv("PSX_PC_PROBE");
}

TEST_F(Probes, SamplesStopAtTheLimitWhileCountsGoOn)
{
    rq("\"cmd\":\"pc_probe_arm\",\"n\":100,\"pcs\":\"0x80012340\"");
    cpu.gpr[8] = 5; // t0 nonzero
    // n is held at 64, so 64 of these 70 visits are sampled, yet the counter reaches 71 with the
    // zero-t0 visit that follows.
    for (int i = 0; i < 70; i++)
        leader(0x80012340, 1);
    cpu.gpr[8] = 0;
    leader(0x80012340, 1);
    const std::string dump = rq("\"cmd\":\"pc_probe_dump\"");
    EXPECT_NE(dump.find("\"samples_n\":64,"), std::string::npos) << dump.substr(0, 200);
    EXPECT_NE(dump.find("\"count\":71,\"t0_zero\":1,\"t0_nonzero\":70,"), std::string::npos) << dump.substr(0, 400);
    EXPECT_EQ(count_of(dump, "{\"pc\":\"0x00012340\",\"frame\""), 64u);

    // Arming again starts from an empty table: count is 5 and not 76.
    rq("\"cmd\":\"pc_probe_arm\",\"n\":3,\"pcs\":\"0x80012340\"");
    for (int i = 0; i < 5; i++)
        leader(0x80012340, 1);
    const std::string three = rq("\"cmd\":\"pc_probe_dump\"");
    EXPECT_NE(three.find("\"sample_max\":3,\"samples_n\":3,"), std::string::npos) << three.substr(0, 200);
    EXPECT_NE(three.find("\"count\":5,"), std::string::npos);
}

// Both entries of the wood-batch routine, 0x6A600 and 0x6A608.
TEST_F(Probes, WoodBatchProbeSamplesOtzWhenR1IsZero)
{
    for (const char* pc : {"0x8006A600", "0x8006A608"}) {
        rq(std::string("\"cmd\":\"pc_probe_arm\",\"pcs\":\"") + pc + "\"");
        cpu.gpr[1] = 0;
        cpu.gpr[21] = 0x1234;
        cpu.cop2d[7] = 0xABCD0040; // OTZ is the low half
        leader((u32)std::strtoul(pc, nullptr, 16), 1);
        const std::string dump = rq("\"cmd\":\"pc_probe_dump\"");
        EXPECT_NE(dump.find("\"last_t0\":\"0x00000000\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00001234\","
                            "\"last_mode\":\"0x00000000\",\"last_depth\":\"0x00000040\",\"last_ot_base\":"
                            "\"0x00000000\",\"last_ot_index\":\"0x00000002\""),
                  std::string::npos)
            << pc << "\n" << dump;
    }
}

// The values the probed routines sample in place of the generic ones, worked
// by hand from the registers and words each case sets.
TEST_F(Probes, ProbedRoutinesSampleTheirOwnValues)
{
    const u32 gp = 0x80080000, table = 0x80090000;
    // A setup is a plain function pointer, so its lambda captures nothing and writes addresses out
    // in full. values may hold just some columns, because the check searches for it as a piece of
    // the dump. In the first row 0x80100010 lies 0x10 bytes past the base 0x80100000, which is
    // entry 4. At pc 0x80040000, 0x80100008 is entry 2; 0x80100006 is not word-aligned and
    // 0x80200000 is exactly 1 MiB past the base, so both give 0xFFFFFFFF.
    struct Case {
        u32 pc;
        void (*setup)(CPUState&);
        const char* values; // last_t0 .. last_ot_index
    } cases[] = {
        {0x80023094, [](CPUState& c) { c.gpr[15] = 0x80100010; },
         "\"last_t0\":\"0x80100010\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000004\",\"last_mode\":\"0x00000055\","
         "\"last_depth\":\"0xFFFFFFFE\",\"last_ot_base\":\"0x80100000\",\"last_ot_index\":\"0x00000004\""},
        {0x800440A0, [](CPUState&) {},
         "\"last_t0\":\"0x00000055\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0xFFFFFFFE\",\"last_mode\":\"0x00000055\","
         "\"last_depth\":\"0xFFFFFFFE\",\"last_ot_base\":\"0x80100000\",\"last_ot_index\":\"0xFFFFFFFF\""},
        {0x80044580,
         [](CPUState& c) {
             // Read as signed half-words the three are -16, 5 and -32768, and 5, the largest, is
             // the expected mode. Read unsigned, 0xFFF0 would be the largest.
             c.cop2d[12] = 0x0000FFF0; // -16
             c.cop2d[13] = 0x12340005; // 5: the high half does not count
             c.cop2d[14] = 0x00008000; // -32768
         },
         "\"last_mode\":\"0x00000005\""},
        {0x8006AAF0,
         [](CPUState& c) {
             // ra serves as a base address here: the words at 0xB8, 0x60, 8 and 0xE4 past it fill
             // the mode, depth, OT base and OT index columns.
             c.gpr[4] = 7;
             c.gpr[31] = 0x80050000;
             put_word(0x800500B8, 0xB8B8);
             put_word(0x80050060, 0x6060);
             put_word(0x80050008, 0x0808);
             put_word(0x800500E4, 0x80101000);
         },
         "\"last_t0\":\"0x00000007\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x80050000\",\"last_mode\":\"0x0000B8B8\","
         "\"last_depth\":\"0x00006060\",\"last_ot_base\":\"0x00000808\",\"last_ot_index\":\"0x80101000\""},
        {0x8006ACE0,
         [](CPUState& c) {
             // r6 is the base. The word at 0xC8 past it is a pointer, and the two words it points
             // to give depth and OT index, so this row checks a read through two steps.
             c.gpr[21] = 0x21;
             c.gpr[6] = 0x80060000;
             put_word(0x800600B8, 0xAA);
             put_word(0x800600C8, 0x80061000);
             put_word(0x80061000, 0x1111);
             put_word(0x80061004, 0x2222);
         },
         "\"last_t0\":\"0x00000021\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x80060000\",\"last_mode\":\"0x000000AA\","
         "\"last_depth\":\"0x00001111\",\"last_ot_base\":\"0x80061000\",\"last_ot_index\":\"0x00002222\""},
        {0x8006ACE0, [](CPUState& c) { c.gpr[21] = 0x21; }, // no base register: the generic memory columns stay
         "\"last_t0\":\"0x00000021\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000055\","
         "\"last_depth\":\"0xFFFFFFFE\",\"last_ot_base\":\"0x80100000\",\"last_ot_index\":\"0xFFFFFFFF\""},
        // Elsewhere the candidate is fp: an OT index only when word-aligned and within 1 MiB of the base.
        {0x80040000, [](CPUState& c) { c.gpr[30] = 0x80100008; },
         "\"last_fp\":\"0x80100008\",\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000055\","
         "\"last_depth\":\"0xFFFFFFFE\",\"last_ot_base\":\"0x80100000\",\"last_ot_index\":\"0x00000002\""},
        {0x80040000, [](CPUState& c) { c.gpr[30] = 0x80100006; }, "\"last_ot_index\":\"0xFFFFFFFF\""},
        {0x80040000, [](CPUState& c) { c.gpr[30] = 0x80200000; }, "\"last_ot_index\":\"0xFFFFFFFF\""},
        {0x80069C34, [](CPUState& c) { c.gpr[7] = 0x800; c.gpr[5] = 5; c.gpr[4] = 4; },
         "\"last_t0\":\"0x00000800\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000005\",\"last_mode\":\"0x00000004\","
         "\"last_depth\":\"0x00000800\",\"last_ot_base\":\"0x00000000\""},
        {0x80069BB0,
         [](CPUState& c) {
             c.gpr[4] = 0x44;
             c.gpr[5] = 0x80070000;
             put_word(0x800700F4, 0xF4F4);
             // Each name word has its table pointer 0xDC bytes further on: 0x800FF398 and
             // 0x800FF474 for CODE, 0x800FF29C and 0x800FF378 for GLOW. The four letters are
             // stored in little-endian order.
             put_word(0x800FF398, 0x45444F43); // "CODE"
             put_word(0x800FF474, 0x80102000);
             put_word(0x800FF29C, 0x574F4C47); // "GLOW"
             put_word(0x800FF378, 0x80103000);
         },
         "\"last_t0\":\"0x80070000\",\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000044\",\"last_mode\":\"0x80102000\","
         "\"last_depth\":\"0x80103000\",\"last_ot_base\":\"0x0000F4F4\""},
        {0x80069BB0,
         [](CPUState& c) {
             // The CODE name is there but its pointer word is 0: the mode column reads 0 and GLOW
             // is still found.
             c.gpr[5] = 0x80070000;
             put_word(0x800FF398, 0x45444F43); // "CODE" without its table
             put_word(0x800FF29C, 0x574F4C47);
             put_word(0x800FF378, 0x80103000);
         },
         "\"last_mode\":\"0x00000000\",\"last_depth\":\"0x80103000\""},
    };
    for (const Case& c : cases) {
        // RAM is zeroed for each row: the table pointer that the row before leaves at 0x800FF474
        // would otherwise fill the mode column of the last row, which expects 0.
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        // The assignment keeps the object's address, so the server's pointer still holds, but it
        // wipes read_word, which is set again.
        cpu = CPUState{};
        cpu.read_word = psx_read_word;
        cpu.gpr[28] = gp;
        // These words feed the generic columns: mode 0x55, depth 0xFFFE extended to 0xFFFFFFFE,
        // and OT base 0x80100000. Rows whose pc does not replace a column expect them.
        put_word(gp + 0x4D4, 0x55);
        put_word(gp + 0x4D8, 0x1234FFFE); // depth: the low half, sign-extended
        put_word(0x8008D2AC, table);
        put_word(table + 0xC, 1);
        put_word(table + 0x18C8 + 4, 0x80100000);
        // Runs after the shared setup, which would otherwise wipe its registers.
        c.setup(cpu);
        char keys[96];
        std::snprintf(keys, sizeof keys, "\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x%08X\"", c.pc);
        rq(keys);
        leader(c.pc, 1);
        const std::string dump = rq("\"cmd\":\"pc_probe_dump\"");
        EXPECT_NE(dump.find(c.values), std::string::npos) << std::hex << c.pc << "\n" << dump.substr(0, 500);
    }
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
}

TEST_F(Probes, WithoutCpuOnlyTheCountMoves)
{
    rq("\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80012340\"");
    // Without registers to read, t0 counts neither as zero nor as nonzero and no sample is taken;
    // the visit itself is still counted.
    debug_server_set_cpu(nullptr);
    leader(0x80012340, 1);
    const std::string dump = rq("\"cmd\":\"pc_probe_dump\"");
    EXPECT_NE(dump.find("\"count\":1,\"t0_zero\":0,\"t0_nonzero\":0,"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"samples_n\":0,"), std::string::npos);
}

// The observer's two switches of the title, read at the first visit of their pc.
TEST_F(Probes, DrawOrderSwitches)
{
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1);
    setenv("PSX_QK_SIB_OT_LIFT", "2", 1);
    // The observer keeps what it read at the first visit; the reset makes it read the variable
    // again.
    leader_observer_reset();
    cpu.gpr[7] = 0x1000;
    leader(0x80069CC4, 1);
    // A lift of 2 moves a3 by 8 bytes, two 4-byte words.
    EXPECT_EQ(cpu.gpr[7], 0x1008u);
    leader(0x80069CC4, 1);
    EXPECT_EQ(cpu.gpr[7], 0x1008u) << "an already lifted a3 is not lifted twice";
    cpu.gpr[7] = 0;
    leader(0x80069CC4, 1);
    EXPECT_EQ(cpu.gpr[7], 0u);
    unsetenv("PSX_QK_SIB_OT_LIFT");

    // Unset and 0 leave the word alone; 1 clears bit 0x80, so 0xFF becomes 0x7F, and a word
    // without the bit stays as it is.
    struct Case {
        const char* value; // null: unset
        u32 before, after;
    } cases[] = {{nullptr, 0xFF, 0xFF}, {"0", 0xFF, 0xFF}, {"1", 0xFF, 0x7F}, {"1", 0x7F, 0x7F}};
    cpu.gpr[6] = 0x80050000;
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_QK_WOOD_CLEAR80", c.value, 1);
        else
            unsetenv("PSX_QK_WOOD_CLEAR80");
        leader_observer_reset();
        put_word(0x800500B8, c.before);
        leader(0x8006AB3C, 1);
        EXPECT_EQ(ram_word(0x800500B8), c.after) << (c.value ? c.value : "unset") << " " << c.before;
    }
    unsetenv("PSX_QK_WOOD_CLEAR80");
    // The variable is gone, but the observer still remembers the last row's 1 until it is reset.
    // The sync comes after, as the hook was turned on by hand at the start.
    leader_observer_reset();
    pc_probes_sync_observe();
}

} // namespace
