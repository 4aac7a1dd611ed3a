// Module loading outside lazy loading: publication (prepare on any thread,
// commit on the emulation thread), duplicate pairs, candidate shortfall,
// the load freeze.

#include <unistd.h>

#include <filesystem>

#include "overlay/overlay_index.h"
#include "overlay/overlay_registry.h"
#include "tests/overlay/loader_fixture.h"

namespace {

// Put ahead of the functions, these lines give a manifest a provenance header and a pair id. The
// tests that use it install ovl_pair, because a manifest that names a pair is refused for a module
// without a pair identity.
const char kPair[] = "# quorvalin overlay provenance hosted-v1\nP 1122334455667788\n";

// The loader records and reports published modules under their canonical path, so expected values
// go through this. std::filesystem::canonical throws for a path that does not exist, so the file
// must be installed first.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The three extra functions of ovl_five, 4 words each.
std::string five_functions()
{
    // Two functions come from both_functions and three from the loop, which gives the five
    // candidates the shortfall tests count on.
    std::string m = both_functions();
    for (u32 entry : {0x80020200u, 0x80020300u, 0x80020400u})
        m += manifest_function(entry, plain_code(4));
    return m;
}

} // namespace

using OverlayPublish = LoaderTest;

TEST_F(OverlayPublish, OnlyModuleFilesBelowTheCanonicalCacheArePreparedAndEachLoadsOnce)
{
    init(); // the modules come later, as the recompiler's do
    const std::string elsewhere = scratch.file("elsewhere");
    std::filesystem::create_directory(elsewhere);
    // Same file name and manifest as the good module below, so only its place outside the cache
    // can get it refused.
    const std::string outside = install(elsewhere, "ovl_plain", "00020000_00000001", both_functions());
    // Nine digits follow the underscore where the good name has eight; the folder and the contents
    // are otherwise acceptable.
    const std::string long_name = install(gcc, "ovl_plain", "00020000_000000011", both_functions());
    const std::string good = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    struct Case {
        std::string path;
        bool prepared;
    };
    const Case cases[] = {{outside, false}, {long_name, false}, {"", false}, {gcc + "/missing_00000001.so", false},
                          {good, true}};
    for (const Case& c : cases) {
        // Overwrites the last message, so that a rejection text found below was written by this
        // case and not by an earlier one.
        overlay_loader_log("%s", "");
        OverlayPrepared* p = overlay_loader_prepare_published(c.path.c_str());
        EXPECT_EQ(p != nullptr, c.prepared) << c.path << ": " << overlay_loader_last_msg();
        // An empty path is refused as well, but the test does not require a rejection message for
        // it.
        if (!c.prepared && !c.path.empty()) {
            EXPECT_NE(std::string(overlay_loader_last_msg()).find("publication rejected: "), std::string::npos)
                << c.path;
        }
        if (!p)
            continue;
        // The result is the number of candidates registered, one for each of the two functions in
        // the manifest.
        EXPECT_EQ(overlay_loader_commit_published(p), 2);
        EXPECT_EQ(loaded(), std::vector<std::string>({canonical(good)}));
    }
    EXPECT_TRUE(loaded().size() == 1);
    // Already loaded: refused, released.
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())), 0);
    // Still the two candidates of the one successful commit: the repeated publication added none.
    EXPECT_EQ(s_cand_n, 2);
    // Published modules stay out of the index.
    EXPECT_EQ(cache_index_find(canonical(good).c_str()), -1);
}

TEST_F(OverlayPublish, ACommitWhileFrozenOrBeforeInitialisationLoadsNothing)
{
    const std::string good = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    EXPECT_EQ(overlay_loader_prepare_published(good.c_str()), nullptr); // not active yet
    init();
    OverlayPrepared* p = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(p, nullptr);
    // The freeze is set after the prepare succeeded, so it is the commit that has to honour it.
    overlay_loader_set_load_freeze(1);
    // The commit takes over the prepared module even when it loads nothing; p must not be
    // discarded or committed again.
    EXPECT_EQ(overlay_loader_commit_published(p), 0);
    overlay_loader_rescan(); // frozen: nothing new indexed
    EXPECT_EQ(s_cache_n, 1);
    overlay_loader_set_load_freeze(0);
    EXPECT_TRUE(loaded().empty());
    // A prepared module that will not be committed is handed back here. Neither this nor the
    // frozen commit counts as a load, so the same file can still be prepared again and gives its 2
    // candidates.
    overlay_loader_discard_prepared(overlay_loader_prepare_published(good.c_str()));
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())), 2);
}

TEST_F(OverlayPublish, ADuplicatePairGivesMinusOneAndRegistersNothing)
{
    const std::string manifest = kPair + both_functions();
    const std::string first = install(gcc, "ovl_pair", "00020000_00000001", manifest);
    // Differs from the first only in its file name: the pair id, the functions and the compiler
    // folder are the same, and all three have to agree for a duplicate.
    const std::string second = install(gcc, "ovl_pair", "00020000_00000002", manifest);
    // Same pair id, other functions: not a duplicate.
    const std::string other = install(gcc, "ovl_pair", "00020000_00000003", kPair + both_functions(plain_code(8, 3)));
    init();
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(first.c_str())), 2);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(second.c_str())), -1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "validated duplicate overlay pair in " + canonical(second) +
                                                          " -- reusing canonical candidate bundle");
    // Both counts are those of the first commit; the duplicate only raises the alias count below.
    EXPECT_EQ(s_cand_n, 2);
    EXPECT_EQ(overlay_loader_module_count(), 1);
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(loaded().size(), 2u); // recorded, so not offered again
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(other.c_str())), 2);
    // The same pair built by the other compiler: not a duplicate either.
    const std::string by_tcc = install(tcc, "ovl_pair", "00020000_00000004", manifest);
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(by_tcc.c_str())), 2);
}

TEST_F(OverlayPublish, FiveFunctionsWithThreeSlotsLeftRegisterNone)
{
    const std::string indexed = install(gcc, "ovl_five", "00020000_00000001", five_functions());
    init();
    const std::string published = install(gcc, "ovl_five", "00020000_00000002", five_functions());
    // Leaves 3 free slots for 5 candidates. Three would fit, but a module is registered whole or
    // not at all.
    s_cand_n = CAND_CAP - 3; // as if other modules held the rest
    EXPECT_EQ(load_one_dll(indexed.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              fitted("*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + indexed +
                     " (5 manifest candidates, 3 slots remain); native coverage is falling back to the interpreter"));
    // The index entry is marked as well, which goes beyond merely returning 0 from the load.
    EXPECT_EQ(s_cache_idx[cache_index_find(indexed.c_str())].suppressed, 1);
    EXPECT_EQ(s_cand_n, CAND_CAP - 3);
    EXPECT_EQ(overlay_cand_head(0x20010), -1);

    // Not indexed: refused whole once mapped, still before overlay_init.
    EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(published.c_str())), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              fitted("*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + canonical(published) +
                     " pair (5 manifest candidates); native coverage is falling back to the interpreter"));
    EXPECT_EQ(s_cand_n, CAND_CAP - 3);
    // Each refusal counts the whole manifest, not just the 2 candidates that lacked a slot: 5 for
    // the indexed module and 5 for the published one.
    EXPECT_EQ(overlay_loader_dropped_candidates(), 10u);
    // Unlike a duplicate pair, a module refused for lack of slots is not recorded as loaded.
    EXPECT_TRUE(loaded().empty());
}

TEST_F(OverlayPublish, FiveFunctionsWithFiveSlotsLeftRegisterAll)
{
    const std::string m = install(gcc, "ovl_five", "00020000_00000001", five_functions());
    init();
    // The exact fit: CAND_CAP - 5 + 5 reaches CAND_CAP, so the last slot is usable and nothing is
    // dropped.
    s_cand_n = CAND_CAP - 5;
    EXPECT_EQ(load_one_dll(m.c_str(), nullptr), 5) << overlay_loader_last_msg();
    EXPECT_EQ(s_cand_n, CAND_CAP);
    EXPECT_EQ(overlay_loader_dropped_candidates(), 0u);
}

TEST_F(OverlayPublish, AModuleWithoutAManifestStaysInterpreted)
{
    const std::string path = install(gcc, "ovl_plain", "00020000_00000001", "");
    std::filesystem::remove(gcc + "/00020000_00000001.ranges");
    // The manifest is removed before this, so the index scan and the load both meet a module that
    // has no manifest.
    init();
    EXPECT_EQ(load_one_dll(path.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "no/empty manifest " + gcc + "/00020000_00000001.ranges — DLL left to interpreter");
}
