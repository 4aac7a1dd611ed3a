// The cache index and lazy region loading over scratch caches: which module
// a dispatch miss loads and when, the ABI sweep and its marker, the
// BIOS-resident preload, image pre-warming and the delay-slot rule.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_ranges.h"
#include "overlay/overlay_registry.h"
#include "tests/overlay/loader_fixture.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void set_mtime(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The owners of the candidates for a physical address, in list order.
std::vector<int> owners_at(u32 phys)
{
    std::vector<int> out;
    for (int c = overlay_cand_head(phys); c >= 0; c = s_cand[c].next)
        out.push_back(s_cand[c].owner);
    return out;
}

// What the start-up does after the overlay set-up: the BIOS goes in, and RAM
// and the code-validity tables start over.
void boot_memory()
{
    const std::vector<u8> rom(PSX_BIOS_SIZE, 0);
    memory_init_rom(rom.data(), rom.size());
}

} // namespace

using OverlayLazy = LoaderTest;

TEST_F(OverlayLazy, AMissLoadsTheGccModuleOnlyOnceRamMatchesItAndItsCandidatesComeFirst)
{
    const std::vector<u32> other = plain_code(8, 7);
    const std::string g = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    const std::string t = install(tcc, "ovl_plain", "00020000_00000002", both_functions());
    init();
    EXPECT_TRUE(overlay_loader_is_candidate(0x80020010u)); // indexed, not loaded
    EXPECT_FALSE(overlay_loader_is_candidate(0x80020014u));

    put_code(0x80020010u, other);
    put_code(0x80020100u, kSecondCode);
    EXPECT_EQ(try_load_region(0x20010), 0);
    EXPECT_TRUE(loaded().empty());

    put_code(0x80020010u, kFirstCode);
    EXPECT_EQ(try_load_region(0x20010), 1);
    EXPECT_EQ(loaded(), std::vector<std::string>({g}));
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "loaded " + g + " -> 2 candidates (0 no-manifest)");
    ASSERT_GE(overlay_cand_head(0x20010), 0);
    EXPECT_EQ(s_cand[overlay_cand_head(0x20010)].state, CAND_VALID);

    // The tcc module matches too and loads on the next miss, behind the gcc candidates.
    EXPECT_EQ(try_load_region(0x20010), 1);
    EXPECT_EQ(loaded(), std::vector<std::string>({g, t}));
    EXPECT_EQ(owners_at(0x20010), std::vector<int>({0, 1}));
    EXPECT_EQ(owners_at(0x20100), std::vector<int>({0, 1}));
    EXPECT_EQ(try_load_region(0x20010), 0);
}

TEST_F(OverlayLazy, OfTwoGccModulesTheNewerFileLoadsFirstAndWithEqualTimesTheGreaterPath)
{
    struct Case {
        time_t a_time, b_time;
        const char* first;
    };
    const Case cases[] = {{1000, 2000, "b"}, {2000, 1000, "a"}, {1500, 1500, "b"}};
    int index = 0;
    for (const Case& c : cases) {
        use_cache("cache" + std::to_string(index++)); // a mapped file is never rewritten
        const std::string a = install(gcc, "ovl_plain", "00020000_0000000A", both_functions());
        const std::string b = install(gcc, "ovl_plain", "00020000_0000000B", both_functions());
        set_mtime(a, c.a_time);
        set_mtime(b, c.b_time);
        put_code(0x80020010u, kFirstCode);
        put_code(0x80020100u, kSecondCode);
        init();
        EXPECT_EQ(try_load_region(0x20010), 1);
        ASSERT_EQ(loaded().size(), 1u);
        EXPECT_EQ(loaded()[0], std::string(c.first) == "a" ? a : b) << c.a_time << " " << c.b_time;
    }
}

TEST_F(OverlayLazy, OneMatchingFunctionLoadsOnlyAModuleOfTheMissedRegion)
{
    // The second function does not match RAM, so the module does not match
    // as a whole: its name must say it was built for this region.
    struct Case {
        const char* name;
        int loads;
    };
    const Case cases[] = {{"00020000_00000001", 1}, {"00030000_00000001", 0}};
    int index = 0;
    for (const Case& c : cases) {
        use_cache("cache" + std::to_string(index++));
        install(gcc, "ovl_plain", c.name, both_functions());
        put_code(0x80020010u, kFirstCode);
        put_code(0x80020100u, plain_code(16, 5));
        init();
        EXPECT_EQ(try_load_region(0x20010), c.loads) << c.name;
        EXPECT_EQ(try_load_region(0x20100), 0) << c.name;
    }
}

TEST_F(OverlayLazy, AModuleWhoseLoadFailedIsNotTriedAgainAfterARescan)
{
    // The module has no pair identity, so a manifest naming one refuses it.
    const std::string m = install(gcc, "ovl_plain", "00020000_00000001", "P 1\n" + both_functions());
    put_code(0x80020010u, kFirstCode);
    put_code(0x80020100u, kSecondCode);
    init();
    EXPECT_EQ(try_load_region(0x20010), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "DLL/manifest pair mismatch in " + m + " -- rejecting without deleting (publication may be in progress)");
    install(gcc, "ovl_plain", "00020000_00000001", both_functions()); // would load now
    overlay_loader_rescan();
    EXPECT_EQ(try_load_region(0x20010), 0);
    EXPECT_TRUE(loaded().empty());
}

TEST_F(OverlayLazy, TheAbiSweepDropsStaleModulesAndMarksOnlyACleanFolder)
{
    install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    install(gcc, "ovl_abi21", "00020000_00000002", both_functions());
    install(tcc, "ovl_plain", "00020000_00000003", both_functions());
    char gcc_marker[1024], tcc_marker[1024];
    overlay_abi_marker_path(gcc.c_str(), gcc_marker, sizeof gcc_marker);
    overlay_abi_marker_path(tcc.c_str(), tcc_marker, sizeof tcc_marker);
    init();
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + gcc);
    EXPECT_EQ(s_cache_n, 2);
    EXPECT_EQ(cache_index_find((gcc + "/00020000_00000002.so").c_str()), -1);
    EXPECT_FALSE(exists(gcc_marker));
    EXPECT_TRUE(exists(tcc_marker));
    EXPECT_TRUE(exists(gcc + "/00020000_00000002.so")); // refused, never deleted

    // A marked folder is not swept again: a stale module added later stays indexed.
    install(tcc, "ovl_abi21", "00020000_00000004", both_functions());
    overlay_loader_rescan();
    EXPECT_GE(cache_index_find((tcc + "/00020000_00000004.so").c_str()), 0);
}

TEST_F(OverlayLazy, ABiosResidentModuleLoadsAtInitialisation)
{
    const std::string m = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    install(gcc, "ovl_plain", "00020000_00000002", both_functions());
    std::ofstream(gcc + "/00020000_00000001.resident") << "quorvalin bios resident shard v1\n";
    init();
    EXPECT_EQ(loaded(), std::vector<std::string>({m}));
    EXPECT_STREQ(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
    EXPECT_EQ(overlay_loader_module_count(), 1);
    // RAM holds nothing of it yet: registered, but stale.
    EXPECT_EQ(s_cand[overlay_cand_head(0x20010)].state, CAND_STALE);
}

TEST_F(OverlayLazy, AnInventoryListsTheIndexOnRequest)
{
    install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    install(tcc, "ovl_plain", "00020000_00000002", both_functions());
    std::ofstream(tcc + "/00020000_00000002.resident") << "quorvalin bios resident shard v1";
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    init();
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    EXPECT_EQ(err, "overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"
                   "  [0] 00020000_00000001.so (region=0x00020000, functions=2)\n"
                   "  [1] 00020000_00000002.so (region=0x00020000, functions=2, BIOS-resident)\n");
}

TEST_F(OverlayLazy, PreWarmingMapsBootTextModulesAndHandsTheImageBackOnceLoaded)
{
    // Region 0x00010000 with one or two functions: boot text.
    const std::string m = install(gcc, "ovl_plain", "00010000_00000001", both_functions());
    const int threads = overlay_image_warm_threads_started();
    for (const char* off : {"0", "N", "no"}) {
        setenv("PSX_OVERLAY_IMAGE_WARM", off, 1);
        init();
        EXPECT_EQ(overlay_image_warm_threads_started(), threads) << off;
        EXPECT_EQ(overlay_image_warm_state(0), WARM_IDLE) << off;
    }
    unsetenv("PSX_OVERLAY_IMAGE_WARM");

    overlay_image_warm_set_delay_ms(0);
    const int warmed = g_overlay_image_warm_loaded.load();
    init();
    EXPECT_EQ(overlay_image_warm_threads_started(), threads + 1);
    overlay_image_warm_wait_idle();
    EXPECT_EQ(overlay_image_warm_state(0), WARM_LOADED);
    EXPECT_EQ(g_overlay_image_warm_loaded.load(), warmed + 1);

    put_code(0x80020010u, kFirstCode);
    put_code(0x80020100u, kSecondCode);
    EXPECT_EQ(try_load_region(0x20010), 1);
    EXPECT_EQ(overlay_image_warm_state(0), WARM_IDLE);
    // The loader's own mapping keeps the image: its function is still there.
    Dl_info info;
    EXPECT_NE(dladdr(reinterpret_cast<void*>(s_cand[overlay_cand_head(0x20010)].fn), &info), 0);
    EXPECT_EQ(loaded(), std::vector<std::string>({m}));
}

TEST_F(OverlayLazy, ManifestMatchesAreRecomputedOnlyAfterAStoreReachedTheirPages)
{
    install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    init();
    put_code(0x80020010u, kFirstCode);
    ASSERT_GE(s_lazy_man_n, 1);
    EXPECT_EQ(lazy_man_matches(0), 1);
    // Bytes changed behind the bus's back are not seen...
    g_psx_ram[0x20010] ^= 1;
    EXPECT_EQ(lazy_man_matches(0), 1);
    // ...until a store reaches a watched page of the ranges.
    psx_write_word(0x80020FF0u, 0);
    EXPECT_EQ(lazy_man_matches(0), 0);
    EXPECT_EQ(s_lazy_man[0].state, LAZY_DIFFERS);
}

TEST(OverlayRanges, TheDelaySlotRuleOverOneTableOfMipsWords)
{
    constexpr u32 NOP = 0, ADDIU = 0x24420001u, JR_RA = 0x03E00008u, JALR = 0x0040F809u, BEQ = 0x10000002u,
                  J = 0x08008000u, BLTZ = 0x04000002u, BGEZAL = 0x04110002u, BLTZL = 0x04020002u,
                  BEQL = 0x50000002u, BGTZL = 0x5C000002u, BC0F = 0x41000002u, BC2T = 0x49010002u,
                  BGEZ = 0x04010002u, BLTZAL = 0x04100002u, BGTZ = 0x1C000002u;
    struct Case {
        const char* what;
        std::vector<u32> words;
        std::vector<std::pair<u32, u32>> ranges; // start offset from 0x30000 and length
        int expected;
    };
    const Case cases[] = {
        {"plain code", {ADDIU, ADDIU, JR_RA, NOP}, {{0, 16}}, 1},
        {"branches and jumps with plain slots",
         {BEQ, NOP, J, ADDIU, BLTZ, NOP, BGEZ, NOP, BLTZAL, NOP, BGEZAL, NOP, JALR, NOP, BGTZ, NOP},
         {{0, 64}},
         1},
        {"a slot in the next range", {ADDIU, JR_RA, NOP}, {{0, 8}, {8, 4}}, 1},
        {"a slot outside the ranges", {ADDIU, JR_RA, NOP}, {{0, 8}}, 0},
        {"a BGTZ slot outside the ranges", {ADDIU, BGTZ, NOP}, {{0, 8}}, 0},
        {"a branch in a delay slot", {BEQ, JR_RA, NOP}, {{0, 12}}, 0},
        {"a jump in a delay slot", {JR_RA, J, NOP}, {{0, 12}}, 0},
        {"a coprocessor branch in a delay slot", {BEQ, BC2T, NOP}, {{0, 12}}, 0},
        {"a branch-likely anywhere", {ADDIU, BEQL, NOP, JR_RA, NOP}, {{0, 20}}, 0},
        {"a branch-likely in a slot", {JR_RA, BGTZL}, {{0, 8}}, 0},
        {"a coprocessor branch anywhere", {BC0F, NOP, JR_RA, NOP}, {{0, 16}}, 0},
        {"a REGIMM branch-likely", {BLTZL, NOP, JR_RA, NOP}, {{0, 16}}, 0},
        {"no range", {ADDIU}, {}, 0},
        {"an unaligned start", {ADDIU, ADDIU}, {{2, 4}}, 0},
        {"an unaligned length", {ADDIU, ADDIU}, {{0, 6}}, 0},
        {"shorter than a word", {ADDIU}, {{0, 0}}, 0},
    };
    for (const Case& c : cases) {
        std::memset(g_psx_ram + 0x30000, 0xEE, 64);
        for (std::size_t i = 0; i < c.words.size(); i++)
            std::memcpy(g_psx_ram + 0x30000 + 4 * i, &c.words[i], 4);
        std::vector<u32> starts, lens;
        for (const auto& r : c.ranges) {
            starts.push_back(0x80030000u + r.first);
            lens.push_back(r.second);
        }
        EXPECT_EQ(ranges_delay_slots_hashed(starts.data(), lens.data(), (int)starts.size()), c.expected) << c.what;
    }
    // Seventeen ranges, or one that leaves RAM.
    u32 starts[17], lens[17];
    for (int i = 0; i < 17; i++) {
        starts[i] = 0x30000u + 4u * (u32)i;
        lens[i] = 4;
        std::memset(g_psx_ram + starts[i], 0, 4);
    }
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 16), 1);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 17), 0);
    const u32 end_start = 0x1FFFFCu, end_len = 8;
    EXPECT_EQ(ranges_delay_slots_hashed(&end_start, &end_len, 1), 0);
}

// The program sets the loader up before it puts the BIOS in: the boot reset
// of the code-validity tables must leave the loader's watches, so code that
// arrives in a module's region after it is still seen.
TEST_F(OverlayLazy, AModuleMissedOnceLoadsWhenItsCodeArrivesAfterTheBootReset)
{
    for (bool boot_after_init : {false, true}) {
        SCOPED_TRACE(boot_after_init ? "memory_init_rom after overlay_loader_init" : "no reset after init");
        use_cache(boot_after_init ? "after" : "plain");
        install(gcc, "ovl_plain", "00020000_00000001", both_functions());
        init();
        if (boot_after_init)
            boot_memory();
        put_code(0x80020010u, plain_code(8, 7)); // another overlay's code first
        put_code(0x80020100u, kSecondCode);
        EXPECT_EQ(try_load_region(0x20010), 0);
        put_code(0x80020010u, kFirstCode); // the module's code is now in RAM
        EXPECT_EQ(try_load_region(0x20010), 1);
    }
}

TEST_F(OverlayLazy, ABiosResidentCandidateBecomesUsableWhenItsCodeArrivesAfterTheBootReset)
{
    for (bool boot_after_init : {false, true}) {
        SCOPED_TRACE(boot_after_init ? "memory_init_rom after overlay_loader_init" : "no reset after init");
        use_cache(boot_after_init ? "after" : "plain");
        install(gcc, "ovl_plain", "00020000_00000001", both_functions());
        std::ofstream(gcc + "/00020000_00000001.resident") << "quorvalin bios resident shard v1\n";
        boot_memory(); // RAM as a new process has it: zero
        init();
        const int head = overlay_cand_head(0x20010);
        ASSERT_GE(head, 0);
        EXPECT_EQ(s_cand[head].state, CAND_STALE);
        if (boot_after_init)
            boot_memory();
        put_code(0x80020010u, kFirstCode);
        put_code(0x80020100u, kSecondCode);
        EXPECT_EQ(overlay_cand_usable(head), 1);
    }
}

// A cache root reached through a link: a module loaded lazily under the root's
// own path and published again under its canonical one is the same module,
// and a candidate put out for good stays out.
TEST_F(OverlayLazy, AModuleLoadedLazilyIsNotLoadedAgainWhenPublishedUnderItsCanonicalPath)
{
    const std::string real = root;
    const std::string link = scratch.file("link");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    root = link;
    gcc = module_dir("gcc");
    const std::string path = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    init();
    put_code(0x80020010u, kFirstCode);
    put_code(0x80020100u, kSecondCode);
    ASSERT_EQ(try_load_region(0x20010), 1);
    ASSERT_EQ(s_cand_n, 2);
    overlay_cand_kill(overlay_cand_head(0x20010)); // put out for good, as a self-modification does

    OverlayPrepared* p = overlay_loader_prepare_published(std::filesystem::canonical(path).c_str());
    ASSERT_NE(p, nullptr) << overlay_loader_last_msg();
    EXPECT_EQ(overlay_loader_commit_published(p), 0);
    EXPECT_EQ(s_cand_n, 2);
    for (int c = overlay_cand_head(0x20010); c >= 0; c = s_cand[c].next)
        EXPECT_EQ(s_cand[c].state, CAND_DEAD) << c;
}

TEST_F(OverlayLazy, AWholeModuleLoadsBeforeAModuleOfTheRegionUnlessTheRegionsOutranksIt)
{
    // The region's module matches at the missed address only (its second
    // function differs); the other, built for another region, matches whole.
    struct Case {
        bool whole_in_gcc;
        const char* first; // "region" or "whole"
    };
    const Case cases[] = {{false, "region"}, {true, "whole"}};
    int index = 0;
    for (const Case& c : cases) {
        use_cache("cache" + std::to_string(index++));
        const std::string region = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
        const std::string whole = install(c.whole_in_gcc ? gcc : tcc, "ovl_plain", "00030000_00000002",
                                          manifest_function(0x80020010u, kFirstCode));
        put_code(0x80020010u, kFirstCode);
        put_code(0x80020100u, plain_code(16, 5));
        init();
        EXPECT_EQ(try_load_region(0x20010), 1) << c.first;
        ASSERT_EQ(loaded().size(), 1u) << c.first;
        EXPECT_EQ(loaded()[0], std::string(c.first) == "region" ? region : whole);
    }
}

TEST_F(OverlayLazy, AMissInsideAFunctionLoadsItsModuleAndOneJustPastItsRangeDoesNot)
{
    struct Case {
        u32 address;
        int loads;
    };
    const Case cases[] = {{0x2002C, 1}, {0x20030, 0}}; // the first function is [0x20010, 0x20030)
    int index = 0;
    for (const Case& c : cases) {
        use_cache("cache" + std::to_string(index++));
        install(gcc, "ovl_plain", "00020000_00000001", both_functions());
        put_code(0x80020010u, kFirstCode);
        put_code(0x80020100u, kSecondCode);
        init();
        EXPECT_EQ(try_load_region(c.address), c.loads) << std::hex << c.address;
    }
}

TEST_F(OverlayLazy, AFunctionOfSixteenRangesRegistersAndOnlyMatchingCandidatesCountAsValid)
{
    std::string manifest = manifest_function(0x80020010u, kFirstCode);
    char line[32];
    std::snprintf(line, sizeof line, "F 80020100 %08X\n", code_crc(kSecondCode));
    manifest += line;
    for (u32 i = 0; i < 16; i++) {
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80020100u + 4 * i);
        manifest += line;
    }
    const std::string m = install(gcc, "ovl_plain", "00020000_00000001", manifest);
    init();
    put_code(0x80020100u, kSecondCode); // the first function's code is not in RAM
    EXPECT_EQ(load_one_dll(m.c_str(), nullptr), 2);
    const int c = overlay_cand_head(0x20100);
    ASSERT_GE(c, 0);
    EXPECT_EQ(s_cand[c].count, 16);
    EXPECT_EQ(s_cand[c].state, CAND_VALID);
    EXPECT_EQ(s_cand[overlay_cand_head(0x20010)].state, CAND_STALE);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
}
