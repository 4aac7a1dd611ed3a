// A plan's executable writes at the boot entry and after restores, on guest
// RAM set up here: the expected-byte guard, what each message names, sparse
// fields and the pages they mark, and the stock-or-patched guard of a
// restore before the boot entry.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/mod_hooks.h"
#include "mods/mod_runtime_state.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"
#include "runtime/psx_runtime.h"
#include "tests/mods/mod_runtime_fixture.h"

using namespace QuorvalinV4;

namespace {

const u32 kEntry = 0x80010000u;
const u32 kCode = 0x80020000u; // where the writes go

ModResolution::Write exe_write(u32 address, Bytes expected, Bytes replace)
{
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.offset = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

u8* ram(u32 address) { return memory_get_ram_ptr() + (address & 0x1FFFFFu); }
void put(u32 address, const Bytes& b) { std::memcpy(ram(address), b.data(), b.size()); }
Bytes get(u32 address, std::size_t n) { return Bytes(ram(address), ram(address) + n); }

class ModExeWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
        dirty_ram_reset_for_boot();
    }
    void TearDown() override { mod_runtime_commit_plan_for_tests(ModResolution{}); }

    // Commits plan with the boot entry given in the form the launcher has it.
    static void commit(ModResolution plan, u32 entry = kEntry)
    {
        plan.ok = true;
        plan.fingerprint = "c0de";
        mod_runtime_commit_plan_for_tests(std::move(plan));
        state().boot_entry = entry & 0x1FFFFFFFu;
        mod_exe_writes_watch(state());
    }
    // What stdout and stderr get while f runs.
    template <typename F> static std::string out_and_err(F f)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        f();
        const std::string out = ::testing::internal::GetCapturedStdout();
        return out + "|" + ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ModExeWritesTest, TheBootEntryMatchesInEitherSegmentAndAppliesOnce)
{
    put(kCode, {1, 2, 3, 4});
    ModResolution plan;
    plan.writes.push_back(exe_write(kCode, {1, 2, 3, 4}, {9, 8, 7, 6}));
    commit(plan, 0x80010000u);
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(0x80010004u); }), "|");
    EXPECT_EQ(get(kCode, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(0xA0010000u); }), "quorvalin: applied mod plan c0de\n|");
    EXPECT_EQ(get(kCode, 4), (Bytes{9, 8, 7, 6}));
    EXPECT_TRUE(dirty_ram_is_dirty(kCode & 0x1FFFFFFFu));
    // Handled: a later dispatch of the entry neither checks nor writes again.
    put(kCode, {1, 2, 3, 4});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(0x00010000u); }), "|");
    EXPECT_EQ(get(kCode, 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(ModExeWritesTest, OneDifferingByteRefusesTheWholePlanAndNamesItsAddress)
{
    put(kCode, {1, 2, 3, 4});
    put(kCode + 0x100, {5, 6, 0xEE, 8});
    ModResolution plan;
    plan.writes.push_back(exe_write(kCode, {1, 2, 3, 4}, {9, 9, 9, 9})); // passes, yet is not written
    plan.writes.push_back(exe_write(kCode + 0x100, {5, 6, 7, 8}, {0, 0, 0, 0}));
    commit(plan);
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }),
              "|quorvalin: mod plan c0de rejected at 0x80020102 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(get(kCode, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(get(kCode + 0x100, 4), (Bytes{5, 6, 0xEE, 8}));
    EXPECT_FALSE(dirty_ram_is_dirty(kCode & 0x1FFFFFFFu));

    // The game was told it runs unmodified: a restore, even into stock bytes, keeps it so.
    put(kCode + 0x100, {5, 6, 7, 8});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }), "|");
    EXPECT_EQ(get(kCode, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(get(kCode + 0x100, 4), (Bytes{5, 6, 7, 8}));
}

TEST_F(ModExeWritesTest, WhatTheBootEntryPrintsForPlansWithoutExecutableWrites)
{
    ModResolution disc_only;
    ModResolution::Write w = exe_write(0x930, {1}, {2});
    w.target = ModPatchTarget::disc_user;
    disc_only.writes.push_back(w);
    commit(disc_only);
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }), "quorvalin: applied mod plan c0de\n|");

    commit(ModResolution{});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }), "|");
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }), "|");
}

TEST_F(ModExeWritesTest, ASparseWriteChangesAndMarksOnlyItsFields)
{
    // The expected range spans four pages; the fields lie in the first and the last.
    const u32 at = kCode + 0xFF0;
    Bytes stock(0x2020);
    for (std::size_t i = 0; i < stock.size(); i++)
        stock[i] = u8(i * 5 + 1);
    put(at, stock);
    ModResolution::Write w = exe_write(at, stock, Bytes(stock.size(), 0));
    w.fields.push_back({2, {0xAA, 0xBB}});
    w.fields.push_back({0x2018, {0xCC}});
    ModResolution plan;
    plan.writes.push_back(w);
    commit(plan);
    mod_runtime_on_dispatch(kEntry);
    Bytes want = stock;
    want[2] = 0xAA;
    want[3] = 0xBB;
    want[0x2018] = 0xCC;
    EXPECT_EQ(get(at, stock.size()), want);
    const u32 page = (at & 0x1FFFFFFFu) & ~0xFFFu;
    EXPECT_TRUE(dirty_ram_is_dirty(page));
    EXPECT_FALSE(dirty_ram_is_dirty(page + 0x1000)) << "no field lies in the middle pages";
    EXPECT_FALSE(dirty_ram_is_dirty(page + 0x2000));
    EXPECT_TRUE(dirty_ram_is_dirty(page + 0x3000));
}

TEST_F(ModExeWritesTest, RestoresReconcileTheWritesWithTheRestoredRam)
{
    ModResolution plan;
    plan.writes.push_back(exe_write(kCode, {1, 2, 3, 4}, {9, 8, 7, 6}));
    ModResolution::Write sparse = exe_write(kCode + 0x40, {5, 5, 5, 5}, {0, 0, 0, 0});
    sparse.fields.push_back({1, {0x77}});
    plan.writes.push_back(sparse);
    const char* reapplied = "quorvalin: reapplied mod plan c0de after savestate restore\n|";

    // Before the boot entry: a state holding stock and already patched bytes passes.
    commit(plan);
    put(kCode, {9, 2, 7, 4});
    put(kCode + 0x40, {5, 0x77, 5, 5});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }), reapplied);
    EXPECT_EQ(get(kCode, 4), (Bytes{9, 8, 7, 6}));
    EXPECT_EQ(get(kCode + 0x40, 4), (Bytes{5, 0x77, 5, 5}));
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }), "|") << "handled by the restore";

    // Before the boot entry: a byte no field writes passes only as stock.
    commit(plan);
    put(kCode, {1, 2, 3, 4});
    put(kCode + 0x40, {5, 0x77, 6, 5});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }),
              "|quorvalin: mod plan c0de rejected after savestate restore at 0x80020042 (expected-byte guard "
              "failed)\n");

    // Before the boot entry: a byte that is neither stock nor patched refuses it,
    // and the boot entry checks again.
    commit(plan);
    put(kCode, {1, 2, 3, 4});
    put(kCode + 0x40, {5, 6, 5, 5}); // a field byte the plan would write as 0x77
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }),
              "|quorvalin: mod plan c0de rejected after savestate restore at 0x80020041 (expected-byte guard "
              "failed)\n");
    EXPECT_EQ(get(kCode, 4), (Bytes{1, 2, 3, 4}));
    put(kCode + 0x40, {5, 5, 5, 5});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }), "quorvalin: applied mod plan c0de\n|");

    // After the boot entry applied it: every restore writes it again, unguarded.
    put(kCode, {0xF0, 0xF1, 0xF2, 0xF3});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }), reapplied);
    EXPECT_EQ(get(kCode, 4), (Bytes{9, 8, 7, 6}));
}

// A state from before the boot entry that applied the plan (a slot saved in
// the BIOS intro, or rewinding into it) holds no game yet: nothing is written
// into it, and the entry applies the plan again when the BIOS reaches it.
TEST_F(ModExeWritesTest, ARestoreFromBeforeTheBootEntryWaitsForItAgain)
{
    const u64 cycles = psx_cycle_count;
    ModResolution plan;
    plan.writes.push_back(exe_write(kCode, {1, 2, 3, 4}, {9, 8, 7, 6}));
    commit(plan);
    psx_cycle_count = 1000;
    put(kCode, {1, 2, 3, 4});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }), "quorvalin: applied mod plan c0de\n|");

    psx_cycle_count = 400; // the intro: the executable is not loaded yet
    put(kCode, {0, 0, 0, 0});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }),
              "|quorvalin: mod plan c0de rejected after savestate restore at 0x80020000 (expected-byte guard "
              "failed)\n");
    EXPECT_EQ(get(kCode, 4), (Bytes{0, 0, 0, 0}));
    psx_cycle_count = 1000;
    put(kCode, {1, 2, 3, 4});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_dispatch(kEntry); }), "quorvalin: applied mod plan c0de\n|");
    EXPECT_EQ(get(kCode, 4), (Bytes{9, 8, 7, 6}));

    // From after the entry: written again, unguarded, as every such restore is.
    psx_cycle_count = 2000;
    put(kCode, {0xF0, 0xF1, 0xF2, 0xF3});
    EXPECT_EQ(out_and_err([] { mod_runtime_on_savestate_loaded(); }),
              "quorvalin: reapplied mod plan c0de after savestate restore\n|");
    EXPECT_EQ(get(kCode, 4), (Bytes{9, 8, 7, 6}));
    psx_cycle_count = cycles;
}

} // namespace
