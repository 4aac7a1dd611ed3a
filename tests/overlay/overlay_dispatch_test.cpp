// Native overlay dispatch over scratch caches with the dispatch module: which
// candidate runs for a pc and when none does, stores into running native
// code, the block list, the rank bisection, restores and static text.

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "overlay/overlay_calls.h"
#include "overlay/overlay_index.h"
#include "runtime/game_tables.h"
#include "tests/overlay/dispatch_fixture.h"

namespace {

using OverlayDispatch = DispatchTest;

// Each test puts compiled modules into a scratch cache, starts the loader with init() and calls
// dispatch(), which gives 1 when native code ran and 0 when the address is left to the
// interpreter. The guest registers show what happened: at kMark, ovl_disp1 leaves 1 in v0 and
// ovl_disp2 leaves 2, so v0 names the module that ran. Environment settings and cached modules
// must be in place before init(), while published modules come after it. Candidates, counters and
// the last message are loader state that lasts from one dispatch to the next.
TEST_F(OverlayDispatch, AStoreIntoARunningFunctionKillsItAfterTheCallCompletes)
{
    // Stores of the word already there leave the code matching, so the
    // tcc candidate stays usable once the gcc one is dead.
    struct Case {
        u32 depth;
        u32 store; // 0: none
        int gcc_dead;
    };
    const Case cases[] = {
        {1, 0, 0},
        {1, kMark + 8, 1},
        {1, kMark + 0x20, 0}, // just past the ranges
        {70, kMark + 4, 1},   // the outermost of 70 nested frames, after the inner ones returned
    };
    int index = 0;
    for (const Case& c : cases) {
        // A cache per case: a candidate killed in one case must not affect the next.
        use_cache("cache" + std::to_string(index++));
        install_module(gcc, "ovl_disp1", "00060000_00000001");
        install_module(tcc, "ovl_disp2", "00060000_00000002");
        init();
        // Each call loads one module of the region, so two calls are needed to have both
        // candidates registered.
        ASSERT_EQ(try_load_region(0x60000), 1);
        ASSERT_EQ(try_load_region(0x60000), 1);
        const int g = overlay_cand_head(0x60000);
        ASSERT_GE(g, 0);
        // Owner 0 is the module loaded first, here the gcc one, and it heads the list for this
        // address.
        ASSERT_EQ(s_cand[g].owner, 0);
        // The function counts its frames in v1, so v1 starts at 0 and should equal the depth at
        // the end.
        cpu.gpr[3] = 0;
        cpu.gpr[4] = c.depth;
        cpu.gpr[5] = c.store;
        // a2 is the value to store. Reading it from the target keeps the code bytes as they are,
        // so the kill comes from the store itself and not from a changed hash.
        cpu.gpr[6] = c.store ? psx_read_word(c.store) : 0;
        EXPECT_EQ(dispatch(kMark), 1) << c.depth << " " << c.store;
        EXPECT_EQ(cpu.gpr[2], 1u); // the gcc module ran the call to its end
        EXPECT_EQ(cpu.gpr[3], c.depth ? c.depth : 1u);
        // The state is read after the outermost frame has returned; the checks above show that the
        // call still ran to its end although its code had been written to.
        EXPECT_EQ(s_cand[g].state == CAND_DEAD, c.gcc_dead != 0) << c.depth << " " << c.store;
        // An active frame left behind would make later stores look like stores into running code.
        EXPECT_EQ(s_active_depth, 0);
        cpu.gpr[4] = cpu.gpr[5] = 0;
        EXPECT_EQ(dispatch(kMark), 1);
        // The code bytes still match, so a dead gcc candidate hands the address to the tcc module,
        // which leaves 2.
        EXPECT_EQ(cpu.gpr[2], c.gcc_dead ? 2u : 1u);
        if (c.gcc_dead) {
            EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("blacklist self-mod entry 0x00060000 (write ", 0), 0u);
        }
    }
}

TEST_F(OverlayDispatch, ADeadCandidateAloneLeavesTheAddressInterpreted)
{
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    init();
    cpu.gpr[4] = 1;
    cpu.gpr[5] = kMark + 4;
    cpu.gpr[6] = 0x24420007u; // changes the code, too
    // The call that writes over its own code still finishes natively; the candidate is refused
    // from the next dispatch on.
    EXPECT_EQ(dispatch(kMark), 1);
    cpu.gpr[5] = 0;
    // A value neither module leaves in v0: a refused dispatch must not touch the guest registers,
    // since the interpreter goes on from them.
    cpu.gpr[2] = 0x55;
    EXPECT_EQ(dispatch(kMark), 0);
    EXPECT_EQ(cpu.gpr[2], 0x55u);
    u32 smc_address = 0, smc_size = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &smc_address, &smc_size,
                                nullptr, nullptr);
    // The store went to 0x80060004, but the counter holds the physical address without the segment
    // bits.
    EXPECT_EQ(smc_address, 0x60004u);
    EXPECT_EQ(smc_size, 4u);
}

TEST_F(OverlayDispatch, AStaleGccCandidateGivesWayToAMatchingTccOne)
{
    // The tcc module was compiled from the first half of the function only.
    const std::vector<u32> half(kMarkCode.begin(), kMarkCode.begin() + 4);
    // The F line gives the entry and the CRC, the R line the start and length in hex: 0x10 bytes
    // are the first four words.
    const std::string half_manifest = "F 80060000 " + [&] {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", code_crc(half));
        return std::string(crc);
    }() + "\nR 80060000 10\n";
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    install_module(tcc, "ovl_disp2", "00060000_00000002", half_manifest);
    init();
    ASSERT_EQ(try_load_region(0x60000), 1);
    ASSERT_EQ(try_load_region(0x60000), 1);
    // Offset 0x14 is inside the gcc module's 0x20 bytes but past the 0x10 bytes of the tcc one, so
    // just the gcc hash stops matching.
    psx_write_word(kMark + 0x14, 0x24420009u);
    EXPECT_EQ(dispatch(kMark), 1);
    EXPECT_EQ(cpu.gpr[2], 2u);
    // Stale, not dead: the bytes no longer match, but no store hit the function while it was
    // running.
    EXPECT_EQ(s_cand[overlay_cand_head(0x60000)].state, CAND_STALE);
}

TEST_F(OverlayDispatch, APcInsideAFunctionRunsByRangeOnlyWhenTheFunctionBeginsAtItsLowestRange)
{
    struct Case {
        u32 range_start, range_len;
        u32 pc;
        int runs;
    };
    const Case cases[] = {
        {kMark, 0x20, kMark + 0x10, 1},        // the internal entry
        {kMark, 0x20, kMark + 0x08, 0},        // inside, but no entry of the function: a bad entry
        {kMark - 0x10, 0x30, kMark + 0x10, 0}, // the function begins above its lowest range
    };
    int index = 0;
    for (const Case& c : cases) {
        use_cache("cache" + std::to_string(index++));
        std::vector<u32> words = kMarkCode;
        // Four filler words in front make up the longer range: 0x10 + 0x20 = 0x30 bytes.
        if (c.range_start < kMark)
            words.insert(words.begin(), 4, 0x24420001u);
        put_code(c.range_start, words);
        // The CRC covers the filler too, so the code matches in the third case and the refusal can
        // come only from where the function begins.
        char manifest[96];
        std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", kMark, code_crc(words), c.range_start,
                      c.range_len);
        install_module(gcc, "ovl_disp1", "00060000_00000001", manifest);
        init();
        ASSERT_EQ(try_load_region(0x60000), 1);
        cpu.gpr[2] = 0x55;
        cpu.gpr[3] = 7;
        cpu.gpr[4] = 0;
        cpu.gpr[5] = 0;
        EXPECT_EQ(dispatch(c.pc), c.runs) << index;
        // v0 keeps its start value in all three cases. Had the call gone in at the function's
        // entry, it would hold 1.
        EXPECT_EQ(cpu.gpr[2], 0x55u) << index;          // resumed past the entry's work
        EXPECT_EQ(cpu.gpr[3], c.runs ? 8u : 7u) << index; // and did the internal entry's
        u64 bad = 0;
        overlay_loader_bad_entry_stats(nullptr, nullptr, &bad);
        // The flag for a bad entry must be down again afterwards, or the next native call could be
        // taken for a failed one.
        EXPECT_EQ(g_native_bad_entry, 0);
        // The index was raised at the top of the loop, so 2 means the second case, the pc that is
        // no entry of the function.
        if (index == 2) {
            EXPECT_GE(bad, 1u);
        }
        EXPECT_EQ(dispatch(kMark), 1) << index; // the entry itself always runs
    }
}

TEST_F(OverlayDispatch, ACachedMissRunsOnceAModuleCoveringItIsPublished)
{
    init();
    EXPECT_EQ(dispatch(kMark), 0);
    EXPECT_EQ(dispatch(kMark), 0); // a negative-cache hit
    const std::string path = install_module(gcc, "ovl_disp1", "00060000_00000001");
    OverlayPrepared* prepared = overlay_loader_prepare_published(path.c_str());
    ASSERT_NE(prepared, nullptr) << overlay_loader_last_msg();
    // The commit must also drop the miss remembered for this address; otherwise the dispatch below
    // would still answer from the negative cache.
    ASSERT_EQ(overlay_loader_commit_published(prepared), 2);
    cpu.gpr[4] = cpu.gpr[5] = 0;
    EXPECT_EQ(dispatch(kMark), 1);
    EXPECT_EQ(cpu.gpr[2], 1u);
}

// Every recompiler run ends with a rescan, which finds the module it
// published (loaded under its canonical path, never indexed): that module is
// loaded already. Loaded twice, its candidates would be registered twice and
// one put out for good (a store into its code) would run again.
TEST_F(OverlayDispatch, APublishedModuleFoundAgainByARescanIsNotLoadedTwice)
{
    init();
    const std::string path = install_module(gcc, "ovl_disp1", "00060000_00000001");
    OverlayPrepared* prepared = overlay_loader_prepare_published(path.c_str());
    ASSERT_NE(prepared, nullptr) << overlay_loader_last_msg();
    ASSERT_EQ(overlay_loader_commit_published(prepared), 2);
    // The rescan sees the published file in the cache folder and has to recognise it as the module
    // that is already loaded.
    overlay_loader_rescan();
    // Once its calls returned the function stores a2 at a1: the same word into its own code.
    cpu.gpr[3] = 0;
    cpu.gpr[4] = 1;
    cpu.gpr[5] = kMark + 8;
    cpu.gpr[6] = psx_read_word(kMark + 8);
    EXPECT_EQ(dispatch(kMark), 1);
    cpu.gpr[4] = cpu.gpr[5] = 0;
    EXPECT_EQ(dispatch(kMark), 0) << "put out for good: interpreted";
    // The count backs up the refusal above: one module, so there is no second set of candidates
    // that could have run.
    EXPECT_EQ(overlay_loader_module_count(), 1) << overlay_loader_last_msg();
}

TEST_F(OverlayDispatch, TheBlockListRefusesAndCountsAndHoldsSixtyFourAddresses)
{
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    // Commas, spaces and tabs separate the addresses. The repeated address counts once and the 0
    // adds nothing, so one entry is left.
    setenv("PSX_NATIVE_BLOCK", "0x80060000, 0x80060000\t0", 1);
    init();
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80060000, 0x80060000\t0'");
    EXPECT_EQ(dispatch(kMark), 0);
    EXPECT_EQ(dispatch(kMark), 0);
    // Each refused dispatch counts, the repeated one as well.
    EXPECT_EQ(overlay_loader_native_block_hits(), 2u);
    EXPECT_EQ(dispatch(kMark + 0x10), 0); // by range: the entry is listed
    EXPECT_EQ(overlay_loader_native_block_hits(), 3u);

    // Clears the list and the hit count together. The dispatch below then runs, so the earlier
    // refusals left no lasting mark on the address.
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
    cpu.gpr[4] = 0;
    EXPECT_EQ(dispatch(kMark), 1);
    for (u32 i = 0; i < 64; i++)
        EXPECT_EQ(overlay_loader_native_block_add(0x80100000u + 4 * i), (int)i + 1);
    // The list is full, yet an address already in it is no failure: the call returns the unchanged
    // length.
    EXPECT_EQ(overlay_loader_native_block_add(0x00100000u), 64); // the same physical address
    EXPECT_EQ(overlay_loader_native_block_add(0x80200000u), -1);
    u32 list[64];
    // Two is the room in the buffer; the result is the full length, so a caller can tell that the
    // list was cut.
    EXPECT_EQ(overlay_loader_native_block_list(list, 2), 64);
    // Addresses are kept in the order they were added and without segment bits.
    EXPECT_EQ(list[1], 0x00100004u);
}

TEST_F(OverlayDispatch, ARankLimitOfThreeRunsOnlyTheFirstThreeCandidatesEverDispatched)
{
    const u32 entries[4] = {0x80020010u, 0x80020200u, 0x80020300u, 0x80020400u};
    std::string manifest;
    for (u32 e : entries) {
        put_code(e, plain_code(4));
        manifest += manifest_function(e, plain_code(4));
    }
    install(gcc, "ovl_five", "00020000_00000001", manifest);
    // Has to be set before init() for the limit to count in this test.
    setenv("PSX_NATIVE_RANK_LIMIT", "3", 1);
    init();
    // The ranks are reported on standard output, which is caught for the checks at the end.
    testing::internal::CaptureStdout();
    // Ranks go by first dispatch, not by address: entries[2] gets 1, entries[0] 2, entries[3] 3
    // and entries[1] 4. The repeated dispatch of entries[2] takes no new rank.
    for (u32 e : {entries[2], entries[0], entries[3], entries[1], entries[2]})
        dispatch(e);
    std::vector<int> ran;
    for (u32 e : entries)
        ran.push_back(dispatch(e));
    const std::string out = testing::internal::GetCapturedStdout();
    // The results are in the order of entries, so the 0 belongs to entries[1], whose rank 4 is
    // above the limit of 3.
    EXPECT_EQ(ran, std::vector<int>({1, 0, 1, 1}));
    // A candidate above the limit is still reported with its rank and pc, so the output names the
    // first function that was held back.
    EXPECT_NE(out.find("native-rank rank=4 "), std::string::npos) << out;
    EXPECT_NE(out.find("pc=0x80020200 "), std::string::npos) << out;
    EXPECT_EQ(out.find("rank=5"), std::string::npos) << out;
}

TEST_F(OverlayDispatch, AfterARestoreEveryCandidateRehashesOnce)
{
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    init();
    cpu.gpr[4] = cpu.gpr[5] = 0;
    ASSERT_EQ(dispatch(kMark), 1);
    // kTwin takes an address in a0, so it gets a data word well away from the module's code.
    psx_write_word(0x80100000u, 41);
    cpu.gpr[4] = 0x80100000u;
    ASSERT_EQ(dispatch(kTwin), 1);
    const u64 before = rehashes();
    overlay_loader_resync_validation_after_restore();
    // kMark reads a0 as its depth. The address left there for kTwin would ask for an enormous
    // number of nested calls.
    cpu.gpr[4] = 0;
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(dispatch(kMark), 1);
        cpu.gpr[4] = 0x80100000u;
        cpu.gpr[5] = 0;
        EXPECT_EQ(dispatch(kTwin), 1);
        cpu.gpr[4] = 0;
    }
    // Two candidates in two rounds make four dispatches but two hashes: the first round checks
    // each candidate again, and the second relies on that.
    EXPECT_EQ(rehashes() - before, 2u);
}

TEST_F(OverlayDispatch, CleanStaticTextBelowTheFloorLoadsNothing)
{
    struct Case {
        u32 floor;
        size_t loads;
    };
    // The function at 0x60000 is below a floor of 0x98000 and above one of 0x10000. The expected
    // load count is also the expected dispatch result, 0 or 1.
    for (const Case& c : {Case{0x98000, 0}, Case{0x10000, 1}}) {
        use_cache("cache" + std::to_string(c.floor));
        install_module(gcc, "ovl_disp1", "00060000_00000001");
        g_overlay_region_floor = c.floor;
        init();
        cpu.gpr[4] = cpu.gpr[5] = 0;
        EXPECT_EQ(dispatch(kMark), (int)c.loads) << std::hex << c.floor;
        EXPECT_EQ(dispatch(kMark + 0x10), (int)c.loads) << std::hex << c.floor;
        // A refused dispatch must not have opened the module either.
        EXPECT_EQ(loaded().size(), c.loads) << std::hex << c.floor;
    }
}

TEST_F(OverlayDispatch, AStaticVariantIsHashedOnceUntilAStoreReachesItsRanges)
{
    // Two adjoining ranges of 0x10 bytes are hashed as one run of bytes, so the CRC of the whole
    // function fits them.
    static const PsxCodeRange ranges[2] = {{0x60000, 0x10}, {0x60010, 0x10}};
    const u32 crc = code_crc(kMarkCode);
    u64 base[3], now[3];
    overlay_loader_static_match_stats(&base[0], &base[1], &base[2]);
    // The counters carry on from earlier work, so they are compared with their start values. Index
    // 0 counts hashings, 1 refusals and 2 answers given without hashing.
    const auto delta = [&](int i) {
        overlay_loader_static_match_stats(&now[0], &now[1], &now[2]);
        return now[i] - base[i];
    };
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 2, crc), 1);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 2, crc), 1);
    EXPECT_EQ(delta(0), 1u);
    EXPECT_EQ(delta(2), 1u);
    // This store lands in the second range, which shows that a change in either range forces a new
    // hash.
    psx_write_word(kMark + 0x18, 0);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 2, crc), 0);
    EXPECT_EQ(delta(0), 2u);
    EXPECT_EQ(delta(1), 1u);
    // 0x1FFFF0 + 0x20 is 0x200010, past the end of RAM. This and the empty range list are refused,
    // and together with the mismatch they bring the count to 3.
    const PsxCodeRange outside[1] = {{0x1FFFF0, 0x20}};
    EXPECT_EQ(psx_overlay_static_code_matches(outside, 1, crc), 0);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 0, crc), 0);
    EXPECT_EQ(delta(1), 3u);
    overlay_loader_resync_validation_after_restore(); // empties the cache
    put_code(kMark, kMarkCode);
    EXPECT_EQ(psx_overlay_static_code_matches(ranges, 2, crc), 1);
    // A range may end at the end of RAM.
    static const PsxCodeRange last[1] = {{0x1FFFF0, 0x10}};
    put_code(0x801FFFF0u, plain_code(4));
    EXPECT_EQ(psx_overlay_static_code_matches(last, 1, code_crc(plain_code(4))), 1);
}

TEST_F(OverlayDispatch, TheDumpsNameTheCandidatesTheCallsAndTheLazyEntries)
{
    install_module(gcc, "ovl_disp1", "00060000_00000001");
    init();
    static char buf[65536];
    // The dump returns its length, and the string is built from that. Each call takes the dump
    // again, so the text shows the state at that moment.
    const auto lazy = [&] { return std::string(buf, (size_t)overlay_loader_dump_lazy_at(kMark, buf, sizeof buf)); };
    // The index knows both functions of the module before it is loaded; the first dispatch then
    // loads it.
    EXPECT_TRUE(contains(lazy(), "\"file\":\"00060000_00000001.so\",\"funcs\":2,\"indexed\":2,\"loaded\":0,")) << lazy();
    EXPECT_TRUE(contains(lazy(), "\"match\":1,\"contains\":1}")) << lazy();
    EXPECT_TRUE(json_parses(lazy()));
    cpu.gpr[4] = cpu.gpr[5] = 0;
    ASSERT_EQ(dispatch(kMark), 1);
    const std::string ring = report_text(overlay_loader_dump_native_ring);
    EXPECT_TRUE(contains(ring, "\"recent\":[{\"addr\":\"0x00060000\",")) << ring;
    EXPECT_TRUE(contains(ring, "\"returned\":1}")) << ring;
    EXPECT_TRUE(json_parses(ring));
    // A run by range is listed under the pc it was dispatched at.
    cpu.gpr[4] = cpu.gpr[5] = 0;
    ASSERT_EQ(dispatch(kMark + 0x10), 1);
    // A call at the entry is listed by its physical address, 0x00060000, but a run by range keeps
    // the segment bits of its pc, 0x80060010.
    EXPECT_TRUE(contains(report_text(overlay_loader_dump_native_ring), "\"recent\":[{\"addr\":\"0x80060010\","));
    const std::string at = std::string(buf, (size_t)overlay_loader_dump_candidates_at(kMark, buf, sizeof buf));
    EXPECT_TRUE(contains(at, "{\"index\":0,\"addr\":\"0x00060000\",\"state\":0,\"nranges\":1,")) << at;
    EXPECT_TRUE(json_parses(at));
    // A buffer too short for a whole object ends the list instead of cutting it.
    char small[200];
    const int n = overlay_loader_dump_candidates(small, sizeof small);
    EXPECT_TRUE(json_parses(std::string(small, (size_t)n))) << small;
    EXPECT_TRUE(json_parses(report_text(overlay_loader_dump_candidates)));
}

TEST_F(OverlayDispatch, OfTwoModulesOfOneRankTheLaterRegisteredRunsAtTheEntryAndByRange)
{
    namespace fs = std::filesystem;
    const std::string first = install_module(gcc, "ovl_disp1", "00060000_00000001");
    const std::string second = install_module(gcc, "ovl_disp2", "00060000_00000002");
    // The newer file loads first.
    fs::last_write_time(second, fs::last_write_time(first) - std::chrono::hours(1));
    init();
    ASSERT_EQ(try_load_region(0x60000), 1);
    ASSERT_EQ(try_load_region(0x60000), 1);
    ASSERT_EQ(loaded(), std::vector<std::string>({first, second}));
    cpu.gpr[4] = cpu.gpr[5] = 0;
    EXPECT_EQ(dispatch(kMark), 1);
    EXPECT_EQ(cpu.gpr[2], 2u);
    // At the internal entry v0 stays untouched and cannot name the module, so the probe reports
    // which candidate was taken.
    overlay_loader_cps_probe_set(kMark + 0x10);
    EXPECT_EQ(dispatch(kMark + 0x10), 1);
    int candidate = -1;
    overlay_loader_cps_probe_get(nullptr, nullptr, &candidate, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(candidate, 0);
    // Owner 1 is the module loaded second, the same one that ran at the entry.
    EXPECT_EQ(s_cand[candidate].owner, 1);
}

TEST_F(OverlayDispatch, APublishedGccModuleRunsBeforeATccOnePublishedAfterIt)
{
    init();
    // gcc is published first and tcc second. If registration order decided, as it does within one
    // rank, the tcc module would run and leave 2.
    for (const auto& [dir, fixture] : {std::pair{gcc, "ovl_disp1"}, std::pair{tcc, "ovl_disp2"}}) {
        const std::string path = install_module(dir, fixture, "00060000_00000001");
        ASSERT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(path.c_str())), 2)
            << overlay_loader_last_msg();
    }
    cpu.gpr[4] = cpu.gpr[5] = 0;
    EXPECT_EQ(dispatch(kMark), 1);
    EXPECT_EQ(cpu.gpr[2], 1u);
}

} // namespace
