// The store hook and the write-trace commands in process: stores go through
// the guest bus (psx_write_*), which hands them to the hook with the old
// value from memory, and the rings are read back with their commands. The
// rings are allocated once per process, so every case runs in a fresh one.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/write_trace.h"
#include "debug/write_trace_rings.h"
#include "devices/dma.h"
#include "runtime/hash.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }

u64 field(const std::string& reply, const std::string& key) { return reply_field(reply, key); }

// Static because the server keeps its address after traces_up returns, and because cases change
// its registers between stores.
CPUState s_cpu;

// Memory cleared, a CPU with recognisable registers, the rings allocated and
// the hook armed (the server's start-up without its socket).
void traces_up()
{
    guest_time_reset();
    s_cpu = make_cpu();
    // Register i holds 0x100 * i, so a value in a reply names its register: ra reads 0x1F00, a0
    // 0x400 and s0 0x1000.
    for (int i = 1; i < 32; i++)
        s_cpu.gpr[i] = 0x100u * (u32)i;
    // Must follow the loop, which would leave sp at 0x1D00. The transition trace reads words above
    // sp, and this value puts them near the top of RAM.
    s_cpu.gpr[29] = 0x801FFF00u;
    s_cpu.pc = 0x80011000u;
    debug_server_set_cpu(&s_cpu);
    ASSERT_EQ(write_trace_init(), 1);
}

void store(u32 address, u32 value, int width, u32 pc = 0x80020000u)
{
    // The hook runs inside the psx_write_* call and takes the store's pc from this global, so it
    // has to be set first. Cases that call psx_write_* directly leave the previous pc in place.
    g_debug_last_store_pc = pc;
    if (width == 4)
        psx_write_word(address, value);
    else if (width == 2)
        psx_write_half(address, value);
    else
        psx_write_byte(address, value);
}

// Asks one ring's stats command for its total, which counts matches since the last reset and can
// exceed the number of entries still stored.
u64 total_of(const char* stats_cmd) { return field(rq(std::string("\"cmd\":\"") + stats_cmd + "\""), "total"); }

// One named scenario. The name is both the text in a failure message and the source of the
// generated test name, and the body runs in its own process.
struct Case {
    const char* name;
    std::function<void()> body;
};

// gtest names a failing case by this.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Bodies may leave globals such as s_frame_count or the CPU's registers changed, because the next
// case does not inherit them. A body that needs the rings must call traces_up itself.
const Case k_cases[] = {
    {"a card-window store is recorded and fingerprinted",
     [] {
         traces_up();
         // The old value is planted directly in RAM. Going through the bus would itself add a card
         // entry and a fingerprint, and the checks below expect this store to be number 0.
         std::memset(memory_get_ram_ptr() + 0x9F24, 0x11, 4);
         g_debug_current_func_addr = 0x80011000u;
         s_frame_count = 9;
         store(0x80009F24u, 0xAB, 4, 0x80011234u);
         CardTraceEntry e{};
         ASSERT_EQ(write_trace_card_get(0, &e), 1);
         // The entry keeps the physical address, without the segment bits of 0x80009F24.
         EXPECT_EQ(e.addr, 0x9F24u);
         EXPECT_EQ(e.old, 0x11111111u);
         EXPECT_EQ(e.new_value, 0xABu);
         // store_pc comes from the global that store sets, cpu_pc from the registered CPU. The two
         // values differ here so that a mix-up would show.
         EXPECT_EQ(e.store_pc, 0x80011234u);
         EXPECT_EQ(e.cpu_pc, 0x80011000u);
         EXPECT_EQ(e.ra, 0x1F00u);
         EXPECT_EQ(e.func, 0x80011000u);
         EXPECT_EQ(e.frame, 9u);
         EXPECT_EQ(e.size, 4u);
         EXPECT_EQ(e.in_exc, 0u);
         EXPECT_EQ(g_fp_write_count, 1u) << "a card window is RAM: fingerprinted too";
         // The six windows' edges, one store each.
         const struct {
             // A window's end is outside it: 0x9F3F is recorded and 0x9F40 is not. The pairs on
             // each side of an edge catch a bound that is off by one.
             u32 addr;
             bool in;
         } edges[] = {{0x9F1F, false},  {0x9F3F, true},  {0x9F40, false}, {0xB9D0, true}, {0xB9F0, false},
                      {0x72EF, false},  {0x72F3, true},  {0x72F4, false}, {0x7520, true}, {0x7524, false},
                      {0x7528, true},   {0x752F, true},  {0x7530, false}, {0xE027, false}, {0xE028, true},
                      {0xE0EB, true},   {0xE0EC, false}, {0x1F80, false}};
         for (const auto& edge : edges) {
             const u64 before = write_trace_card_total();
             // A byte store touches the named address alone, so a neighbouring byte cannot decide
             // the result.
             store(0x80000000u | edge.addr, 1, 1);
             EXPECT_EQ(write_trace_card_total() - before, edge.in ? 1u : 0u) << std::hex << edge.addr;
         }
         // All 18 edge stores hit RAM and are fingerprinted whether or not they fall in a window.
         // With the first store that makes 19.
         EXPECT_EQ(g_fp_write_count, 1u + sizeof edges / sizeof edges[0]);
     }},
    {"0x1F8003FF is scratchpad, and the RAM hashes do not see it",
     [] {
         traces_up();
         // Recording has to be set for frame 0 before the store, or the dump would have no entry
         // to show.
         rq("\"cmd\":\"record_frame\",\"frame\":0");
         // The last byte of the 1 KiB scratchpad, so a bound that is one short would lose it.
         store(0x1F8003FFu, 0x5A, 1, 0x80020008u);
         EXPECT_EQ(g_fp_sp_count, 1u);
         EXPECT_EQ(g_fp_write_count, 0u);
         // A hash still equal to the basis means nothing was folded into it.
         EXPECT_EQ(g_fp_wr_hash, PSX_FNV64_BASIS);
         EXPECT_EQ(g_fp_pc_hash, PSX_FNV64_BASIS);
         const std::string rec = rq("\"cmd\":\"record_frame_dump\"");
         EXPECT_NE(rec.find("{\"i\":0,\"kind\":\"spw\",\"addr\":\"0x1F8003FF\",\"val\":\"0x0000005A\",\"pc\":"
                            "\"0x80020008\",\"ra\":\"0x00001F00\","),
                   std::string::npos)
             << rec;
         EXPECT_EQ(total_of("wtrace_all_stats"), 1u) << "every store that reaches the hook";
     }},
    {"the fingerprints are FNV-1a over whole words from the system's basis",
     [] {
         traces_up();
         store(0x80010000u, 0x12345678u, 4, 0x80020000u);
         // The three stores use different segments: 0x80010000, the unmapped-looking low address
         // 0x00010004, and 0x9F800010 for the scratchpad. The counts of two and one below show
         // that the hook sorts them by physical address.
         store(0x00010004u, 0xBEEF, 2, 0x80020004u);
         store(0x9F800010u, 0x5A, 1, 0x80020008u);
         // From a Python FNV-1a (basis 0x14650FB0739D0383, prime 0x100000001B3) over the same words.
         EXPECT_EQ(g_fp_wr_hash, 0x07ab9600fede3a8eull);
         EXPECT_EQ(g_fp_pc_hash, 0x646a87c18834bfc7ull);
         EXPECT_EQ(g_fp_sp_hash, 0xb0ff9e33029044f3ull);
         EXPECT_EQ(g_fp_write_count, 2u);
         EXPECT_EQ(g_fp_sp_count, 1u);
     }},
    {"FMV quiet: no counter, hash or ring moves",
     [] {
         traces_up();
         g_debug_fmv_quiet = 1;
         // One address for each kind of record: a card window, the range that the other traces
         // watch, the scratchpad and plain RAM. Memory starts at 0, so 0x77 would also count as a
         // transition if the hook were not quiet.
         for (u32 a : {0x80009F20u, 0x80097420u, 0x1F800010u, 0x80100000u})
             store(a, 0x77, 4);
         // The flag is lowered before the replies are read, so the zeros below show that nothing
         // was recorded, not that reading was muted.
         g_debug_fmv_quiet = 0;
         EXPECT_EQ(write_trace_card_total(), 0u);
         EXPECT_EQ(g_fp_write_count + g_fp_sp_count, 0u);
         EXPECT_EQ(g_fp_wr_hash, PSX_FNV64_BASIS);
         EXPECT_EQ(g_fp_sp_hash, PSX_FNV64_BASIS);
         for (const char* stats : {"wtrace_stats", "wtrace_all_stats", "wtrace_trans_stats", "wtrace_boot_stats"})
             EXPECT_EQ(total_of(stats), 0u) << stats;
     }},
    {"an unchanged value is no transition but is written",
     [] {
         traces_up();
         // Three traces record this store although memory does not change. The transition trace
         // compares old with new and skips it.
         store(0x80097424u, 0, 4); // RAM holds 0 already
         EXPECT_EQ(total_of("wtrace_trans_stats"), 0u);
         EXPECT_EQ(total_of("wtrace_all_stats"), 1u);
         EXPECT_EQ(total_of("wtrace_stats"), 1u);
         EXPECT_EQ(total_of("wtrace_boot_stats"), 1u);
         // A change, with the two stack words beside it.
         psx_write_word(0x801FFF14u, 0xCAFE0014u);
         psx_write_word(0x801FFF28u, 0xCAFE0028u);
         // The entry expected below has seq 0, so neither the unchanged store nor the two stack
         // writes may have entered this ring.
         store(0x80097424u, 0x42, 1, 0x80020010u);
         const std::string trans = rq("\"cmd\":\"wtrace_trans_dump\"");
         EXPECT_NE(trans.find("{\"seq\":0,\"addr\":\"0x00097424\",\"old\":\"0x00000000\",\"new\":\"0x00000042\","
                              "\"pc\":\"0x80020010\",\"func\":\"0x00000000\",\"ra\":\"0x00001F00\",\"sp\":"
                              "\"0x801FFF00\",\"s0\":\"0x00001000\",\"s1\":\"0x00001100\",\"s2\":\"0x00001200\",\"s3\":"
                              "\"0x00001300\",\"stk20\":\"0xCAFE0014\",\"stk40\":\"0xCAFE0028\",\"frame\":0,\"w\":1}"),
                   std::string::npos)
             << trans;
         EXPECT_TRUE(json_parses(trans));
         // A stack pointer in the I/O area: the stack words read 0, no register is touched.
         s_cpu.gpr[29] = 0x1F801800u;
         store(0x80097424u, 0x43, 1);
         EXPECT_NE(rq("\"cmd\":\"wtrace_trans_dump\",\"newest\":1,\"count\":1")
                       .find("\"stk20\":\"0x00000000\",\"stk40\":\"0x00000000\""),
                   std::string::npos);
     }},
    {"the capture freeze stops the ranged trace only",
     [] {
         traces_up();
         // Frames 2, 3 and 4 each make one store, and the ranged trace keeps just the one from
         // frame 2. The freeze frame itself is therefore already frozen.
         EXPECT_NE(rq("\"cmd\":\"capture_freeze\",\"frame\":3").find("\"freeze_frame\":3"), std::string::npos);
         s_frame_count = 2;
         store(0x80097420u, 1, 4);
         s_frame_count = 3;
         store(0x80097420u, 2, 4);
         s_frame_count = 4;
         store(0x80097420u, 3, 4);
         EXPECT_EQ(total_of("wtrace_stats"), 1u);
         EXPECT_EQ(total_of("wtrace_all_stats"), 3u);
         EXPECT_EQ(total_of("wtrace_trans_stats"), 3u);
         EXPECT_EQ(total_of("wtrace_boot_stats"), 3u);
         // Frame 0 lifts the freeze. The frame count is still 4, so the next store is recorded
         // because the limit is gone and not because time moved.
         rq("\"cmd\":\"capture_freeze\",\"frame\":0");
         store(0x80097420u, 4, 4);
         EXPECT_EQ(total_of("wtrace_stats"), 2u);
     }},
    {"deleting slot 0 of three renumbers the others",
     [] {
         traces_up();
         // wtrace_range replaces the whole list, presets included, which is why the next range
         // added gets slot 1. The reply shows the bounds without their segment bits.
         EXPECT_EQ(rq("\"cmd\":\"wtrace_range\",\"lo\":\"0x80010000\",\"hi\":\"0x80010010\""),
                   "{\"id\":1,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}\n");
         EXPECT_EQ(rq("\"cmd\":\"wtrace_add\",\"lo\":\"0x20000\",\"hi\":\"0x20010\""),
                   "{\"id\":1,\"ok\":true,\"slot\":1,\"lo\":\"0x00020000\",\"hi\":\"0x00020010\"}\n");
         // wtrace_arm behaves as wtrace_add does, and further down wtrace_disarm answers a bad
         // slot as wtrace_del does.
         EXPECT_EQ(rq("\"cmd\":\"wtrace_arm\",\"lo\":\"0x30000\",\"hi\":\"0x30010\""),
                   "{\"id\":1,\"ok\":true,\"slot\":2,\"lo\":\"0x00030000\",\"hi\":\"0x00030010\"}\n");
         // Later ranges move down to close the gap: slot 1 becomes 0 and slot 2 becomes 1. A
         // client that remembered slot numbers has to list the ranges again after a delete.
         EXPECT_EQ(rq("\"cmd\":\"wtrace_del\",\"slot\":0"), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(rq("\"cmd\":\"wtrace_ranges\""),
                   "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x00020000\",\"hi\":"
                   "\"0x00020010\"},{\"slot\":1,\"lo\":\"0x00030000\",\"hi\":\"0x00030010\"}]}\n");
         // Two ranges are left, so slot 2 no longer exists. A missing slot gets the same error and
         // does not default to 0.
         EXPECT_EQ(rq("\"cmd\":\"wtrace_disarm\",\"slot\":2"), error_reply("invalid slot"));
         EXPECT_EQ(rq("\"cmd\":\"wtrace_del\""), error_reply("invalid slot"));
         store(0x80010004u, 1, 4);
         store(0x80030004u, 1, 4);
         EXPECT_EQ(total_of("wtrace_stats"), 1u) << "only the ranges still armed record";
         // An empty range is accepted, but it clears the list and adds nothing, as the count of 0
         // shows.
         EXPECT_EQ(rq("\"cmd\":\"wtrace_range\",\"lo\":\"0x5000\",\"hi\":\"0x5000\""),
                   "{\"id\":1,\"ok\":true,\"lo\":\"0x00005000\",\"hi\":\"0x00005000\"}\n");
         EXPECT_EQ(rq("\"cmd\":\"wtrace_ranges\""), "{\"id\":1,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
         EXPECT_EQ(rq("\"cmd\":\"wtrace_range\",\"lo\":\"0x5000\""), error_reply("missing hi"));
         EXPECT_EQ(rq("\"cmd\":\"wtrace_add\",\"hi\":\"0x5000\""), error_reply("missing lo"));
     }},
    {"a range's stores are seen across page edges and up to the scratchpad",
     [] {
         traces_up();
         // Three ranges with awkward bounds: two bytes on either side of the page edge at 0x1000,
         // one that runs from the last 16 bytes of RAM to the scratchpad's first four, and an
         // empty one that must match nothing.
         rq("\"cmd\":\"wtrace_range\",\"lo\":\"0x0FFF\",\"hi\":\"0x1001\"");
         rq("\"cmd\":\"wtrace_add\",\"lo\":\"0x1FFFF0\",\"hi\":\"0x1F800004\"");
         rq("\"cmd\":\"wtrace_add\",\"lo\":\"0x5000\",\"hi\":\"0x5000\"");
         const struct {
             u32 addr;
             bool seen;
         } stores[] = {{0x80000FFFu, true},  {0x80001000u, true},  {0x80001001u, false}, {0x80000FFEu, false},
                       {0x80005000u, false}, {0x801FFFFCu, true},  {0x1F800003u, true},  {0x1F800004u, false},
                       {0x80100000u, false}};
         for (const auto& st : stores) {
             // The total is read before and after each store, so every row is judged alone and a
             // miss is not hidden by an earlier hit.
             const u64 before = total_of("wtrace_stats");
             store(st.addr, 1, 1);
             EXPECT_EQ(total_of("wtrace_stats") - before, st.seen ? 1u : 0u) << std::hex << st.addr;
         }
         // The total stays at the four stores marked as seen above. The address was seen while
         // slot 0 was armed, so the deletion is what silences it.
         rq("\"cmd\":\"wtrace_del\",\"slot\":0");
         store(0x80001000u, 2, 1);
         EXPECT_EQ(total_of("wtrace_stats"), 4u) << "a deleted range records nothing";
     }},
    {"the 65th range is refused",
     [] {
         traces_up();
         // Start-up arms 22 ranges, numbered 0 to 21. A change to the presets has to update this
         // count and the last slot's bounds together.
         EXPECT_EQ(field(rq("\"cmd\":\"wtrace_ranges\""), "count"), 22u) << "the preset ranges";
         EXPECT_NE(rq("\"cmd\":\"wtrace_ranges\"").find("{\"slot\":21,\"lo\":\"0x00007260\",\"hi\":\"0x00007270\"}]}"),
                   std::string::npos);
         rq("\"cmd\":\"wtrace_disarm_all\"");
         // The same bounds are added 64 times. Equal ranges are not merged, so each request takes
         // a slot of its own.
         for (int i = 0; i < 64; i++)
             EXPECT_EQ(field(rq("\"cmd\":\"wtrace_add\",\"lo\":\"0x1000\",\"hi\":\"0x2000\""), "slot"), (u64)i);
         EXPECT_EQ(rq("\"cmd\":\"wtrace_add\",\"lo\":\"0x3000\",\"hi\":\"0x4000\""), error_reply("max ranges reached"));
         const std::string ranges = rq("\"cmd\":\"wtrace_ranges\"");
         EXPECT_EQ(field(ranges, "count"), 64u);
         // The refused range must not have replaced one of those already armed.
         EXPECT_EQ(ranges.find("0x00003000"), std::string::npos);
         EXPECT_TRUE(json_parses(ranges));
     }},
    {"the 262145th boot match counts but is not stored",
     [] {
         traces_up();
         // 262144 is the ring's full capacity, so the last store of this loop fills the final
         // slot. The first one writes 0 over 0 and still counts, because this trace takes
         // unchanged values too.
         for (u32 i = 0; i < 262144; i++)
             store(0x80097428u, i, 4);
         std::string stats = rq("\"cmd\":\"wtrace_boot_stats\"");
         // The ring reports full as soon as the last slot is used, before any store has been
         // turned away.
         EXPECT_EQ(stats, "{\"id\":1,\"ok\":true,\"total\":262144,\"stored\":262144,\"capacity\":262144,\"newest_seq\":"
                          "262143,\"ranges\":1,\"full\":true}\n");
         // This trace keeps the start of a run and does not wrap. The extra store raises total to
         // 262145 while stored stays at 262144.
         store(0x80097428u, 7, 4);
         stats = rq("\"cmd\":\"wtrace_boot_stats\"");
         EXPECT_EQ(field(stats, "total"), 262145u);
         EXPECT_EQ(field(stats, "stored"), 262144u);
         EXPECT_NE(stats.find("\"full\":true"), std::string::npos);
         // Newest means the newest stored, seq 262143, whose values are the loop's last step from
         // 0x3FFFE to 0x3FFFF. The value 7 written afterwards appears nowhere.
         const std::string newest = rq("\"cmd\":\"wtrace_boot_dump\",\"newest\":1,\"count\":2");
         EXPECT_EQ(newest.rfind("{\"id\":1,\"ok\":true,\"total\":262145,\"stored\":262144,\"entries\":[{\"seq\":262143,"
                                "\"addr\":\"0x00097428\",\"old\":\"0x0003FFFE\",\"new\":\"0x0003FFFF\",",
                                0),
                   0u)
             << newest;
         EXPECT_TRUE(newest.ends_with("\"frame\":0,\"w\":4}],\"emitted\":2}\n"));
         EXPECT_EQ(rq("\"cmd\":\"wtrace_boot_reset\""), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(field(rq("\"cmd\":\"wtrace_boot_stats\""), "stored"), 0u);
     }},
    {"the boot summary folds each address's stores",
     [] {
         traces_up();
         s_frame_count = 5;
         // The pc carries the value, so first_nonzero_pc 0x800200FF points at the second store. Of
         // the five values three are nonzero, and 0xFF | 0x12 gives or_new 0xFF. The transition
         // list drops the repeated 0xFF but keeps the return to 0, which leaves 0, 0xFF, 0x12, 0.
         for (u32 v : {0u, 0xFFu, 0xFFu, 0x12u, 0u})
             store(0x80097420u, v, 4, 0x80020000u + v);
         // 0xFFFF sets has_ffff and leaves has_ff false, so the flags compare the whole value and
         // not its low byte.
         store(0x80097424u, 0xFFFF, 2, 0x80021000u);
         const std::string summary = rq("\"cmd\":\"wtrace_boot_summary\"");
         EXPECT_EQ(summary,
                   "{\"id\":1,\"ok\":true,\"total\":6,\"stored\":6,\"distinct\":2,\"overflow\":false,\"entries\":[{"
                   "\"addr\":\"0x00097420\",\"writes\":5,\"first_seq\":0,\"last_seq\":4,\"first_new\":\"0x00000000\","
                   "\"last_new\":\"0x00000000\",\"first_pc\":\"0x80020000\",\"last_pc\":\"0x80020000\",\"first_ra\":"
                   "\"0x00001F00\",\"last_ra\":\"0x00001F00\",\"first_func\":\"0x00000000\",\"last_func\":\"0x00000000\","
                   "\"first_frame\":5,\"last_frame\":5,\"first_w\":4,\"last_w\":4,\"nonzero_writes\":3,\"min_new\":"
                   "\"0x00000000\",\"max_new\":\"0x000000FF\",\"or_new\":\"0x000000FF\",\"has_ff\":true,\"has_ffff\":"
                   "false,\"first_nonzero_seq\":1,\"first_nonzero_new\":\"0x000000FF\",\"first_nonzero_pc\":"
                   "\"0x800200FF\",\"first_nonzero_frame\":5,\"transitions\":[\"0x00000000\",\"0x000000FF\","
                   "\"0x00000012\",\"0x00000000\"],\"transition_count\":4},{\"addr\":\"0x00097424\",\"writes\":1,"
                   "\"first_seq\":5,\"last_seq\":5,\"first_new\":\"0x0000FFFF\",\"last_new\":\"0x0000FFFF\","
                   "\"first_pc\":\"0x80021000\",\"last_pc\":\"0x80021000\",\"first_ra\":\"0x00001F00\",\"last_ra\":"
                   "\"0x00001F00\",\"first_func\":\"0x00000000\",\"last_func\":\"0x00000000\",\"first_frame\":5,"
                   "\"last_frame\":5,\"first_w\":2,\"last_w\":2,\"nonzero_writes\":1,\"min_new\":\"0x0000FFFF\","
                   "\"max_new\":\"0x0000FFFF\",\"or_new\":\"0x0000FFFF\",\"has_ff\":false,\"has_ffff\":true,"
                   "\"first_nonzero_seq\":5,\"first_nonzero_new\":\"0x0000FFFF\",\"first_nonzero_pc\":\"0x80021000\","
                   "\"first_nonzero_frame\":5,\"transitions\":[\"0x0000FFFF\"],\"transition_count\":1}]}\n");
         EXPECT_TRUE(json_parses(summary));
         // With room for one address the second is left out: distinct reports the addresses
         // listed, and overflow says there were more.
         const std::string one = rq("\"cmd\":\"wtrace_boot_summary\",\"max_addrs\":1");
         EXPECT_NE(one.find("\"distinct\":1,\"overflow\":true"), std::string::npos) << one;
         // The lower bound is inclusive, so a filter that starts at the second address keeps it
         // and drops the first.
         EXPECT_EQ(field(rq("\"cmd\":\"wtrace_boot_summary\",\"addr_lo\":\"0x97424\""), "distinct"), 1u);
     }},
    {"the ranged dump walks, filters and wraps",
     [] {
         traces_up();
         rq("\"cmd\":\"wtrace_range\",\"lo\":\"0x10000\",\"hi\":\"0x10100\"");
         // While a transfer runs, the entry's pc is the initiator's, 0x80050000, in place of the
         // store's 0x80020000, and dma_ch names the channel. cpu_pc still comes from the CPU.
         g_dma_exec_depth = 1;
         g_dma_initiator_pc = 0x80050000u;
         g_dma_cur_ch = 2;
         g_debug_current_func_addr = 0x80040000u;
         store(0x80010000u, 0xA1, 4, 0x80020000u); // a DMA transfer's store
         // Both must go back before the loop, whose entries are expected to show the store's own
         // pc and channel -1.
         g_dma_exec_depth = 0;
         g_dma_cur_ch = -1;
         const std::string one = rq("\"cmd\":\"wtrace_dump\"");
         EXPECT_EQ(one, "{\"id\":1,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[{\"seq\":0,\"addr\":"
                        "\"0x00010000\",\"old\":\"0x00000000\",\"new\":\"0x000000A1\",\"ra\":\"0x00001F00\",\"func\":"
                        "\"0x80040000\",\"pc\":\"0x80050000\",\"cpu_pc\":\"0x80011000\",\"sp\":\"0x801FFF00\",\"v0\":"
                        "\"0x00000200\",\"v1\":\"0x00000300\",\"a0\":\"0x00000400\",\"a1\":\"0x00000500\",\"a2\":"
                        "\"0x00000600\",\"a3\":\"0x00000700\",\"t0\":\"0x00000800\",\"t1\":\"0x00000900\",\"s0\":"
                        "\"0x00001000\",\"s1\":\"0x00001100\",\"s2\":\"0x00001200\",\"s3\":\"0x00001300\",\"s4\":"
                        "\"0x00001400\",\"s5\":\"0x00001500\",\"frame\":0,\"w\":4,\"dma_ch\":2}],\"emitted\":1}\n");
         EXPECT_TRUE(json_parses(one));
         // 262150 stores over four frames: the ring wraps by six.
         for (u32 i = 1; i < 262150; i++) {
             s_frame_count = i / 65536;
             store(0x80010000u + 4 * (i & 0x3F), i, 4);
         }
         // 262150 stores less 262144 slots leaves seq 6 as the oldest. Unlike thread_trace, a
         // plain count here begins at the oldest entry and not at the last ones.
         const std::string oldest = rq("\"cmd\":\"wtrace_dump\",\"count\":2");
         EXPECT_EQ(oldest.rfind("{\"id\":1,\"ok\":true,\"total\":262150,\"available\":262144,\"entries\":[{\"seq\":6,", 0),
                   0u)
             << oldest.substr(0, 120);
         EXPECT_NE(oldest.find("\"pc\":\"0x80020000\""), std::string::npos) << "outside DMA, the store's pc";
         EXPECT_NE(oldest.find("\"dma_ch\":-1}"), std::string::npos);
         EXPECT_NE(oldest.find(",{\"seq\":7,"), std::string::npos);
         EXPECT_TRUE(oldest.ends_with("],\"emitted\":2}\n"));
         const std::string newest = rq("\"cmd\":\"wtrace_dump\",\"newest\":1,\"count\":1");
         EXPECT_NE(newest.find("\"entries\":[{\"seq\":262149,"), std::string::npos);
         // addr_lo/addr_hi and the inclusive frame bounds: frame 2 holds i 131072..196607.
         const std::string filtered = rq("\"cmd\":\"wtrace_dump\",\"addr_lo\":\"0x10010\",\"addr_hi\":\"0x10014\","
                                         "\"frame_lo\":2,\"frame_hi\":2,\"count\":2048");
         EXPECT_EQ(field(filtered, "emitted"), 1024u) << "one store in 64 hits the word at 0x10010";
         EXPECT_NE(filtered.find("\"entries\":[{\"seq\":131076,"), std::string::npos);
         EXPECT_TRUE(json_parses(filtered));
         EXPECT_EQ(rq("\"cmd\":\"wtrace_stats\""), "{\"id\":1,\"ok\":true,\"total\":262150,\"capacity\":262144,"
                                                   "\"oldest_seq\":6,\"newest_seq\":262149,\"ranges\":1}\n");
         // A clear empties the ring but is not a change of ranges, and numbering goes back to a
         // total of 0.
         EXPECT_EQ(rq("\"cmd\":\"wtrace_clear\""), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(rq("\"cmd\":\"wtrace_dump\""),
                   "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
     }},
    {"the all-stores and transition dumps",
     [] {
         traces_up();
         s_frame_count = 3;
         // Ten byte stores go round four addresses, so 0x97421 gets i = 1, 5 and 9. Every value
         // differs from what its byte held before, which makes all ten transitions as well.
         for (u32 i = 0; i < 10; i++)
             store(0x80097420u + (i & 3), 0x30 + i, 1, 0x80020000u + i);
         // addr_hi is exclusive: the stores to 0x97422 stay out of the reply.
         const std::string all = rq("\"cmd\":\"wtrace_all_dump\",\"addr_lo\":\"0x97421\",\"addr_hi\":\"0x97422\"");
         EXPECT_EQ(all, "{\"id\":1,\"ok\":true,\"total\":10,\"available\":10,\"entries\":[{\"seq\":1,\"addr\":"
                        "\"0x00097421\",\"new\":\"0x00000031\",\"pc\":\"0x80020001\",\"ra\":\"0x00001F00\",\"frame\":3,"
                        "\"w\":1},{\"seq\":5,\"addr\":\"0x00097421\",\"new\":\"0x00000035\",\"pc\":\"0x80020005\","
                        "\"ra\":\"0x00001F00\",\"frame\":3,\"w\":1},{\"seq\":9,\"addr\":\"0x00097421\",\"new\":"
                        "\"0x00000039\",\"pc\":\"0x80020009\",\"ra\":\"0x00001F00\",\"frame\":3,\"w\":1}],\"emitted\":"
                        "3}\n");
         EXPECT_TRUE(json_parses(all));
         EXPECT_EQ(rq("\"cmd\":\"wtrace_all_stats\""), "{\"id\":1,\"ok\":true,\"total\":10,\"capacity\":4194304,"
                                                       "\"oldest_seq\":0,\"newest_seq\":9}\n");
         // seq_lo starts the oldest-first walk; newest first ignores it.
         const std::string from7 = rq("\"cmd\":\"wtrace_trans_dump\",\"seq_lo\":7");
         EXPECT_NE(from7.find("\"available\":10,\"entries\":[{\"seq\":7,"), std::string::npos) << from7;
         EXPECT_TRUE(from7.ends_with("],\"emitted\":3}\n")) << from7;
         // The bound may also arrive as a quoted number. One beyond the newest entry gives an
         // empty list and not an error.
         EXPECT_EQ(field(rq("\"cmd\":\"wtrace_trans_dump\",\"seq_lo\":\"99\""), "emitted"), 0u);
         EXPECT_NE(rq("\"cmd\":\"wtrace_trans_dump\",\"seq_lo\":7,\"newest\":1,\"count\":1").find("[{\"seq\":9,"),
                   std::string::npos);
         EXPECT_EQ(rq("\"cmd\":\"wtrace_trans_stats\""), "{\"id\":1,\"ok\":true,\"total\":10,\"capacity\":1048576,"
                                                         "\"oldest_seq\":0,\"newest_seq\":9,\"ranges\":1}\n");
         for (const char* reset : {"wtrace_all_reset", "wtrace_trans_reset"})
             EXPECT_EQ(rq(std::string("\"cmd\":\"") + reset + "\""), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(total_of("wtrace_all_stats") + total_of("wtrace_trans_stats"), 0u);
         // Writes again after the reset, since a total of 0 alone would not show where the next
         // entry goes.
         store(0x80097420u, 0x99, 1);
         EXPECT_NE(rq("\"cmd\":\"wtrace_all_dump\"").find("[{\"seq\":0,\"addr\":\"0x00097420\""), std::string::npos)
             << "a reset ring starts again at slot 0";
     }},
    {"a dirty break captures once until re-armed",
     [] {
         traces_up();
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_range\",\"lo\":\"0x80030000\",\"hi\":\"0x80031000\""),
                   "{\"id\":1,\"ok\":true,\"active\":true,\"lo\":\"0x80030000\",\"hi\":\"0x80031000\"}\n");
         // The segment bits count here, unlike in the write-trace ranges: 0x00030010 is the same
         // RAM as 0x80030010 but does not match.
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x00030010u, &s_cpu), 0) << "the full address is compared";
         s_frame_count = 12;
         // A return of 1 means this dispatch was captured. The capture disarms the break, and the
         // state then reports active false with the bounds kept.
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80030010u, &s_cpu), 1);
         const std::string hit = "{\"id\":1,\"ok\":true,\"active\":false,\"lo\":\"0x80030000\",\"hi\":\"0x80031000\","
                                 "\"hits\":1,\"target\":\"0x80030010\",\"ra\":\"0x00001F00\",\"a0\":\"0x00000400\","
                                 "\"a1\":\"0x00000500\",\"a2\":\"0x00000600\",\"a3\":\"0x00000700\",\"sp\":"
                                 "\"0x801FFF00\",\"frame\":12,\"paused\":false}\n";
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_state\""), hit);
         // This address is inside the range, so the 0 comes from the break being spent.
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80030020u, &s_cpu), 0);
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_state\""), hit) << "a second dispatch is not captured";
         // Arming again wipes the captured target but keeps the hit count, so hits adds up over
         // several captures.
         rq("\"cmd\":\"dirty_break_range\",\"lo\":\"0x80030000\",\"hi\":\"0x80031000\"");
         EXPECT_NE(rq("\"cmd\":\"dirty_break_state\"").find("\"active\":true,\"lo\":\"0x80030000\",\"hi\":"
                                                            "\"0x80031000\",\"hits\":1,\"target\":\"0x00000000\""),
                   std::string::npos);
         // The last word below the exclusive end, 0x80031000, still matches.
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80030FFCu, nullptr), 1);
         EXPECT_NE(rq("\"cmd\":\"dirty_break_state\"").find("\"hits\":2,\"target\":\"0x80030FFC\",\"ra\":\"0x00000000\""),
                   std::string::npos)
             << "without a CPU the registers read 0";
         // Armed once more so that the clear has something to cancel; otherwise the 0 returned
         // below would only repeat the one-shot rule.
         rq("\"cmd\":\"dirty_break_range\",\"lo\":\"0x80030000\",\"hi\":\"0x80031000\"");
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_clear\""), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80030010u, &s_cpu), 0);
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_range\",\"hi\":\"0x1\""), error_reply("missing lo"));
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_range\",\"lo\":\"0x1\""), error_reply("missing hi"));
         // Equal bounds are an error here, while wtrace_range accepts them as an empty range.
         EXPECT_EQ(rq("\"cmd\":\"dirty_break_range\",\"lo\":\"0x2\",\"hi\":\"0x2\""), error_reply("invalid range"));
     }},
    {"a ninth watch finds no slot until one is freed",
     [] {
         traces_up();
         // Fills the eight slots in order with neighbouring addresses. The reply keeps the full
         // address with its segment bits.
         for (int i = 0; i < 8; i++) {
             char request[96];
             std::snprintf(request, sizeof request, "\"cmd\":\"watch\",\"addr\":\"0x%08X\"", 0x80010000u + (u32)i);
             char want[96];
             std::snprintf(want, sizeof want, "{\"id\":1,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}\n", i,
                           0x80010000u + (u32)i);
             EXPECT_EQ(rq(request), want);
         }
         EXPECT_EQ(rq("\"cmd\":\"watch\",\"addr\":\"0x80020000\""), error_reply("all watchpoint slots full (max 8)"));
         // Watches are removed by address, and the others keep their slots. The next watch goes
         // into the gap at slot 3, where the write-trace ranges would have been renumbered.
         EXPECT_EQ(rq("\"cmd\":\"unwatch\",\"addr\":\"0x80010003\""), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(rq("\"cmd\":\"watch\",\"addr\":\"0x80020000\""),
                   "{\"id\":1,\"ok\":true,\"slot\":3,\"addr\":\"0x80020000\"}\n");
         // The address was freed above and its slot now belongs to another watch, so a second
         // removal finds nothing.
         EXPECT_EQ(rq("\"cmd\":\"unwatch\",\"addr\":\"0x80010003\""), error_reply("watchpoint not found"));
         EXPECT_EQ(rq("\"cmd\":\"watch\""), error_reply("missing addr"));
         EXPECT_EQ(rq("\"cmd\":\"unwatch\""), error_reply("missing addr"));
         debug_server_check_watchpoints(); // no event client: nothing to send, nothing breaks
     }},
    {"the card ring holds the newest 65536 stores",
     [] {
         traces_up();
         // The bound is inclusive, so this makes 65537 stores, one more than the ring holds. The
         // value equals the sequence number, which lets the loop below check an entry's content.
         for (u32 i = 0; i <= CARD_TRACE_SIZE; i++)
             store(0x80009F20u, i, 4);
         EXPECT_EQ(write_trace_card_total(), 65537u);
         const struct {
             u64 seq;
             int held;
         } seqs[] = {{0, 0}, {1, 1}, {65536, 1}, {65537, 0}};
         // Entry 65536 took the slot of entry 0, and entry 65537 would take that of entry 1. Both
         // 0 and 65537 must be refused, although their slots hold valid entries with another seq.
         for (const auto& c : seqs) {
             CardTraceEntry e{};
             EXPECT_EQ(write_trace_card_get(c.seq, &e), c.held) << c.seq;
             if (c.held) {
                 EXPECT_EQ(e.seq, c.seq);
                 EXPECT_EQ(e.new_value, (u32)c.seq);
             }
         }
     }},
    {"a dirty break takes one dispatch inside its range, not at its end",
     [] {
         traces_up();
         // Arms the break through the shared state and not through its command, so the hook's own
         // range test is checked apart from the command's parsing.
         WriteTraceState& s = g_wtrace;
         s.dirty_break_lo = 0x80000800u;
         s.dirty_break_hi = 0x80000808u;
         s.dirty_break_active = 1;
         // The end bound and the word just below the start are both outside. Neither may count a
         // hit or use up the single shot, which the dispatch at 0x80000804 still needs.
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80000808u, &s_cpu), 0);
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x800007FCu, &s_cpu), 0);
         EXPECT_EQ(s.dirty_break_hits, 0u);
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80000804u, &s_cpu), 1);
         EXPECT_EQ(s.dirty_break_target, 0x80000804u);
         EXPECT_EQ(s.dirty_break_ra, 0x1F00u);
         EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80000804u, &s_cpu), 0) << "one shot";
         EXPECT_EQ(s.dirty_break_hits, 1u);
     }},
    {"without the server's rings the hook still fingerprints",
     [] {
         guest_time_reset();
         // Stands in for traces_up: the hook is armed but write_trace_init is never called. This
         // depends on a fresh process, as an earlier case would have left the rings allocated.
         write_trace_arm();
         store(0x80009F20u, 5, 4);
         store(0x80010000u, 5, 4);
         // The card trace works without that initialisation; of the two stores only 0x9F20 lies in
         // a window, while both are RAM and fingerprinted.
         EXPECT_EQ(write_trace_card_total(), 1u);
         EXPECT_EQ(g_fp_write_count, 2u);
         const struct {
             const char* cmd;
             const char* error;
         } absent[] = {{"wtrace_dump", "trace not initialized"},
                       {"wtrace_boot_dump", "boot trace not initialized"},
                       {"wtrace_boot_summary", "boot trace not initialized"},
                       {"wtrace_all_dump", "wtrace_all not initialized"},
                       {"wtrace_trans_dump", "wtrace_trans not initialized"}};
         for (const auto& a : absent)
             EXPECT_EQ(rq(std::string("\"cmd\":\"") + a.cmd + "\""), error_reply(a.error)) << a.cmd;
         // The stats command still answers when its ring is absent, with a total of 0 where the
         // dump gives an error.
         EXPECT_EQ(total_of("wtrace_all_stats"), 0u);
     }},
};

class WriteTrace : public ::testing::TestWithParam<Case> {};

TEST_P(WriteTrace, Case)
{
    const Case& c = GetParam();
    // The separate process is what gives each body untouched globals and rings that are not yet
    // allocated.
    expect_in_own_process([&] { c.body(); });
}

// Test names may hold only letters, digits and underscores, so "the 65th range is refused" becomes
// the_65th_range_is_refused. They must also be unique, so two case names may not differ in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, WriteTrace, ::testing::ValuesIn(k_cases), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; c++)
        name += std::isalnum((unsigned char)*c) ? *c : '_';
    return name;
});

} // namespace
