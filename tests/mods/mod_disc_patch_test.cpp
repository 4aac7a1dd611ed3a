// Disc sector patches on sectors as the disc reader delivers them, with
// plans written here: writes and overlays in both address spaces, which raw
// sectors get user-space patches, overlays split over sectors, plan order,
// and a failed guard ending every disc patch of the run.

#include <gtest/gtest.h>

#include <cstring>

#include "mods/mod_hooks.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods/mod_runtime_fixture.h"

using namespace QuorvalinV4;

namespace {

// Offsets count bytes from the start of the disc in the target's own space: 2048 per sector for
// disc_user, 2352 for disc_raw. Byte 4 of sector 16 is thus 2048 * 16 + 4 = 32772 in user space.
// Unless expected matches the sector, the write's guard fails.
ModResolution::Write disc_write(ModPatchTarget target, std::uint64_t offset, Bytes expected, Bytes replace)
{
    ModResolution::Write w;
    w.target = target;
    w.offset = offset;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

// An overlay gets no expected bytes here, so it has no guard to fail, and its payload may run past
// the end of a sector.
ModResolution::Overlay overlay(ModPatchTarget target, std::uint64_t offset, Bytes payload)
{
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    return o;
}

// Counts up from `from` and wraps at 256: ramp(3000, 0x40) is back at 0 at index 192. Neighbouring
// bytes differ, so a payload cut at the wrong place shows up in a comparison.
Bytes ramp(std::size_t n, std::uint8_t from)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = std::uint8_t(from + i);
    return b;
}

// The user data of a sector as a 2048-byte read delivers it.
Bytes user_data(std::uint32_t lba)
{
    const Bytes raw = raw_sector(lba);
    // In a Mode 2 sector 12 sync, 4 header and 8 subheader bytes come first, so the user data is
    // bytes 24 to 2071.
    return Bytes(raw.begin() + 24, raw.begin() + 24 + 2048);
}

// Fills in ok and the fingerprint by hand, as no resolver ran; the fingerprint is the name that
// refusal messages print. The plan is taken by value, so a caller can commit the same one again.
void commit(ModResolution plan)
{
    plan.ok = true;
    plan.fingerprint = "f00d";
    mod_runtime_commit_plan_for_tests(std::move(plan));
    mod_runtime_enable_disc_patches();
}

// Patches a fresh stock sector on each call, so the result shows the effect of this one read. The
// 0 marks a 2048-byte user read, the 1 in read_raw a whole raw sector.
Bytes read_user(std::uint32_t lba)
{
    Bytes b = user_data(lba);
    mod_runtime_patch_disc_sector(lba, 0, b.data(), int(b.size()));
    return b;
}

Bytes read_raw(std::uint32_t lba, std::uint8_t mode = 2, std::uint8_t submode = 0x08)
{
    Bytes b = raw_sector(lba, mode, submode);
    mod_runtime_patch_disc_sector(lba, 1, b.data(), int(b.size()));
    return b;
}

Bytes part_of(const Bytes& b, std::size_t at, std::size_t n)
{
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// Works on a copy, so calls can be nested; where parts overlap the outermost call wins, which is
// how the expected values express plan order. The part must fit, since b does not grow.
Bytes with(Bytes b, std::size_t at, const Bytes& part)
{
    std::memcpy(b.data() + at, part.data(), part.size());
    return b;
}

} // namespace

TEST(ModDiscPatch, UserWritesLandInUserReadsAndInTheUserDataOfForm1RawReads)
{
    const Bytes stock4 = part_of(user_data(16), 4, 4);
    ModResolution plan;
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 2048 * 16 + 4, stock4, {1, 2, 3, 4}));
    // This guard has to pass for each sector kind below, so it relies on raw byte 100 being the
    // same in all three.
    const Bytes raw_stock = part_of(raw_sector(16), 100, 2);
    plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 2352 * 16 + 100, raw_stock, {9, 9}));
    commit(std::move(plan));

    // Raw byte 100 is user byte 76, yet no 9, 9 is expected there: a raw write does not reach user
    // reads.
    EXPECT_EQ(read_user(16), with(user_data(16), 4, {1, 2, 3, 4}));
    EXPECT_EQ(read_user(15), user_data(15));
    const struct {
        const char* what;
        std::uint8_t mode, submode;
        bool user_patched;
    } kinds[] = {
        {"Mode 2 Form 1", 2, 0x08, true},
        {"Mode 2 Form 2", 2, 0x20 | 0x08, false},
        {"Mode 1", 1, 0x08, false},
    };
    for (const auto& k : kinds) {
        Bytes expected = with(raw_sector(16, k.mode, k.submode), 100, {9, 9});
        // User byte 4 lies at raw byte 24 + 4 = 28 of a Form 1 sector. The other kinds get the raw
        // write alone.
        if (k.user_patched)
            expected = with(expected, 24 + 4, {1, 2, 3, 4});
        EXPECT_EQ(read_raw(16, k.mode, k.submode), expected) << k.what;
    }
}

// The writes end exactly at the limits, 2044 + 4 = 2048 and 2350 + 2 = 2352, where a bounds check
// that is off by one would drop them.
TEST(ModDiscPatch, WritesMayEndAtTheLastByteOfTheirSector)
{
    ModResolution plan;
    plan.writes.push_back(
        disc_write(ModPatchTarget::disc_user, 2048 * 7 + 2044, part_of(user_data(7), 2044, 4), {1, 2, 3, 4}));
    plan.writes.push_back(
        disc_write(ModPatchTarget::disc_raw, 2352 * 7 + 2350, part_of(raw_sector(7), 2350, 2), {5, 6}));
    commit(std::move(plan));
    EXPECT_EQ(read_user(7), with(user_data(7), 2044, {1, 2, 3, 4}));
    EXPECT_EQ(read_raw(7), with(with(raw_sector(7), 2350, {5, 6}), 24 + 2044, {1, 2, 3, 4}));
}

TEST(ModDiscPatch, SparseWritesChangeOnlyTheirFields)
{
    ModResolution::Write w = disc_write(ModPatchTarget::disc_user, 2048 * 3 + 10, ramp(8, 0), {});
    w.expected = part_of(user_data(3), 10, 8);
    // Field offsets count from the write's own offset: 10 + 1 = 11 and 10 + 5 = 15. The bytes
    // between them keep their stock values.
    w.fields = {{1, {0xA1}}, {5, {0xB5, 0xB6}}};
    ModResolution plan;
    plan.writes.push_back(w);
    commit(std::move(plan));
    EXPECT_EQ(read_user(3), with(with(user_data(3), 11, {0xA1}), 15, {0xB5, 0xB6}));
}

TEST(ModDiscPatch, OverlaysSplitOverSectorsAndTheLaterOneWins)
{
    const Bytes payload = ramp(3000, 0x40);
    ModResolution plan;
    // From user byte 1000 the payload fills the last 1048 bytes of sector 0 and the first 1952 of
    // sector 1. It ends at byte 4000, short of sector 2 at 4096.
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, 1000, payload));
    plan.overlays.push_back(overlay(ModPatchTarget::disc_raw, 2352 * 5 + 2000, ramp(10, 0x10)));
    plan.overlays.push_back(overlay(ModPatchTarget::disc_raw, 2352 * 5 + 2004, ramp(4, 0xF0)));
    commit(std::move(plan));
    // One index entry for each sector the user overlay touches, 0 and 1; the raw overlays are not
    // counted here.
    EXPECT_EQ(state().user_overlay_index.size(), 2u);

    EXPECT_EQ(read_user(0), with(user_data(0), 1000, part_of(payload, 0, 1048)));
    EXPECT_EQ(read_user(1), with(user_data(1), 0, part_of(payload, 1048, 1952)));
    EXPECT_EQ(read_user(2), user_data(2));
    // A raw read of a Form 1 sector gets the user overlay at its user data.
    EXPECT_EQ(read_raw(1), with(raw_sector(1), 24, part_of(payload, 1048, 1952)));
    // The second overlay covers bytes 2004 to 2007 of the first, whose own bytes remain at 2000 to
    // 2003 and at 2008 and 2009.
    EXPECT_EQ(read_raw(5), with(with(raw_sector(5), 2000, ramp(10, 0x10)), 2004, ramp(4, 0xF0)));
}

TEST(ModDiscPatch, NothingBeforeTheyAreEnabledAndNothingAfterAGuardFails)
{
    ModResolution plan;
    const Bytes stock10 = part_of(user_data(10), 0, 2);
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 2048 * 10, stock10, {7, 7}));
    // Sector 20 must not hold 0xDE, 0xAD at byte 6, or the guard would pass. The mismatch at the
    // first byte gives the "20+6" in the message.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 2048 * 20 + 6, {0xDE, 0xAD}, {1, 1}));
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, 2048 * 20, {5, 5}));
    // Set by hand, since commit() would also enable the patches.
    plan.ok = true;
    plan.fingerprint = "f00d";
    mod_runtime_commit_plan_for_tests(plan);
    EXPECT_EQ(read_user(10), user_data(10)); // not enabled yet

    commit(plan);
    EXPECT_EQ(read_user(10), with(user_data(10), 0, {7, 7}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_user(20), user_data(20)); // neither the write nor the overlay
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: disc mod plan f00d rejected at LBA 20+6 (expected-byte guard failed; disc overlay disabled)\n");
    // Sector 10 was patched a moment ago; the failure in sector 20 turns it back to stock for both
    // kinds of read.
    EXPECT_EQ(read_user(10), user_data(10));
    EXPECT_EQ(read_raw(10), raw_sector(10));

    // A raw guard failing in a Form 1 sector: the user write there stays off too.
    ModResolution raw_plan;
    raw_plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 2048 * 30, part_of(user_data(30), 0, 2), {7, 7}));
    Bytes wrong = part_of(raw_sector(30), 2000, 2);
    // One flipped byte fails the guard at 2000. The user write at byte 0 has matching bytes, so it
    // would show if it were applied regardless of the raw guard.
    wrong[0] ^= 0xFF;
    raw_plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 2352 * 30 + 2000, wrong, {1, 1}));
    // A new commit has to bring the patches back after the failure above, or this read would check
    // nothing and print no message.
    commit(raw_plan);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_raw(30), raw_sector(30));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: disc mod plan f00d rejected at LBA 30+2000 (expected-byte guard failed; disc overlay "
              "disabled)\n");
}
