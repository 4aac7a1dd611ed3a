// Plan consistency checks on plans built as records: which writes, overlays
// and plugins stay, and the exact line and diagnostic of each clash.

#include <gtest/gtest.h>

#include "mods/mod_plan.h"

using namespace QuorvalinV4;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Write = ModResolution::Write;

// Builds plans in memory, runs mod_plan_check over them and compares the outcome with one expected
// string. The small builders fill write and overlay records, and checked() passes a copy of the
// plan through the check and prints what it kept, followed by the error lines. Entry order matters
// in every table, because the earlier claim stays and the later one is dropped or blamed. The last
// test calls the overlap helpers directly, without a plan.
Write whole(const std::string& package, ModPatchTarget target, std::uint64_t offset, Bytes expected, Bytes replace)
{
    Write w;
    w.target = target;
    w.offset = offset;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = package;
    w.feature = "main";
    return w;
}

Write exe(const std::string& package, std::uint64_t offset, Bytes expected, Bytes replace)
{
    return whole(package, ModPatchTarget::main_exe, offset, std::move(expected), std::move(replace));
}

// The expected bytes guard the whole range, while the fields own just the bytes they replace. The
// replace list stays empty because a write may carry either form but not both, as the "both" row
// below shows.
Write sparse(const std::string& package, std::uint64_t offset, Bytes expected, std::vector<Write::Field> fields)
{
    Write w = exe(package, offset, std::move(expected), {});
    w.fields = std::move(fields);
    return w;
}

// The expected hash is part of an overlay's identity: two overlays with equal bytes merge into one
// only when this string is equal too.
ModResolution::Overlay overlay(const std::string& package, std::uint64_t offset, Bytes payload,
                               const std::string& expected_sha256 = "")
{
    ModResolution::Overlay o;
    o.target = ModPatchTarget::disc_user;
    o.offset = offset;
    o.payload = std::move(payload);
    o.expected_sha256 = expected_sha256;
    o.package = package;
    o.feature = "main";
    return o;
}

// "package@offset" per kept write, then per kept overlay, then the error lines.
std::string checked(ModResolution plan)
{
    // The check removes entries and appends errors in place. Taking the plan by value leaves the
    // caller's table row untouched.
    mod_plan_check(plan);
    std::string out;
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " | ") + part; };
    // Offsets print in decimal here but in hex inside error lines, so 0x80010000 appears as
    // 2147549184 and 0x100 as 256.
    for (const Write& w : plan.writes)
        add("w " + w.package + "@" + std::to_string(w.offset));
    for (const ModResolution::Overlay& o : plan.overlays)
        add("o " + o.package + "@" + std::to_string(o.offset));
    for (const ModResolution::Plugin& p : plan.plugins)
        add("p " + p.id + ":" + p.package);
    for (const std::string& e : plan.errors)
        add("e " + e);
    return out;
}

ModResolution writes(std::vector<Write> list)
{
    ModResolution plan;
    plan.writes = std::move(list);
    return plan;
}

struct CheckCase {
    const char* what;
    ModResolution plan;
    std::string result;
};

} // namespace

TEST(ModPlanChecks, Writes)
{
    const std::uint64_t at = 0x80010000;
    // The replacements built on this guard differ from each other in the last byte only, so the
    // first clash is at offset 3, which gives 0x80010003-0x80010004 with an exclusive end.
    const Bytes lui = {0x3c, 0x08, 0x80, 0x01};
    // A valid sparse write that also gets a replace list of the right length, so carrying both
    // forms is the sole reason for its rejection.
    Write both_forms = sparse("both", 0, {0, 1}, {{0, {5}}});
    both_forms.replace = {9, 9};
    // In the guard row, a expects 0x33 at 0x103 and b expects 0x44 there. Their owned bytes, 0x100
    // and 0x104, never meet, yet no single original could satisfy both guards. In the malformed
    // row, "past" reaches offset 3 of a two-byte guard, while "touching" is legal since one field
    // ends at 1 where the next begins. Dropped writes take no part in clash checks: "past" would
    // put 5 where "touching" puts 6, but no collision is listed.
    const std::vector<CheckCase> cases = {
        {"identical patches of two packages: the first stays",
         writes({exe("a", at, lui, {0x3c, 0x08, 0x80, 0x02}), exe("b", at, lui, {0x3c, 0x08, 0x80, 0x02})}),
         "w a@2147549184"},
        {"one address, two replacements: the later is named first, at the first differing byte",
         writes({exe("a", at, lui, {0x3c, 0x08, 0x80, 0x02}), exe("b", at, lui, {0x3c, 0x08, 0x80, 0x03})}),
         "w a@2147549184 | e b/main collides at main_exe:0x80010003-0x80010004 with a/main"},
        {"overlapping owned bytes that agree",
         writes({exe("a", 0x100, {0x00, 0x11}, {0xaa, 0xbb}), exe("b", 0x101, {0x11}, {0xbb})}),
         "w a@256 | w b@257"},
        {"disjoint sparse fields over one guard both stay",
         writes({sparse("a", 0x100, {0, 1, 2, 3}, {{0, {0xaa}}}), sparse("b", 0x100, {0, 1, 2, 3}, {{2, {0xcc, 0xdd}}})}),
         "w a@256 | w b@256"},
        {"guards differing in one shared byte, owned bytes apart",
         writes({sparse("a", 0x100, {0x00, 0x11, 0x22, 0x33}, {{0, {0xaa}}}),
                 sparse("b", 0x103, {0x44, 0x55}, {{1, {0xee}}})}),
         "w a@256 | e b/main has an incompatible guard at main_exe:0x103-0x104 with a/main"},
        {"the same bytes on another target are no clash",
         writes({exe("a", 16, {0}, {1}), whole("b", ModPatchTarget::disc_raw, 16, {0}, {2})}), "w a@16 | w b@16"},
        {"malformed writes are dropped",
         writes({exe("empty", 0, {}, {}), exe("short", 0, {0, 1}, {2}), both_forms,
                 sparse("hole", 0, {0, 1}, {{0, {}}}), sparse("past", 0, {0, 1}, {{1, {5, 6}}}),
                 sparse("unsorted", 0, {0, 1, 2}, {{2, {5}}, {0, {6}}}),
                 sparse("touching", 0, {0, 1, 2}, {{0, {5}}, {1, {6, 7}}})}),
         "w touching@0 | e empty/main: resolver emitted invalid write | e short/main: resolver emitted invalid write | "
         "e both/main: resolver emitted invalid write | e hole/main: resolver emitted invalid write | "
         "e past/main: resolver emitted invalid write | e unsorted/main: resolver emitted invalid write"},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(checked(c.plan), c.result) << c.what;
}

TEST(ModPlanChecks, OverlaysDerivedDiscsAndPlugins)
{
    // This write owns disc_user bytes 16 and 17, so each overlay row starts with "w a@16". An
    // overlay at 15 holding 01 aa bc meets it with bc against bb at 17, reported as 0x11-0x12.
    ModResolution base = writes({whole("a", ModPatchTarget::disc_user, 16, {0, 0}, {0xaa, 0xbb})});
    const auto with_overlays = [&](std::vector<ModResolution::Overlay> list) {
        ModResolution plan = base;
        plan.overlays = std::move(list);
        return plan;
    };
    const std::string hash(64, '1');
    ModResolution two_discs;
    two_discs.derived_discs = {{"vcdiff", "a.vcdiff", hash, 10, hash, "a"}, {"vcdiff", "b.vcdiff", hash, 10, hash, "b"}};
    ModResolution one_disc = two_discs;
    one_disc.derived_discs.pop_back();
    ModResolution one_package;
    // Same package but different features, which counts as a clash. Only a repeat of both package
    // and feature is merged silently, as the first two entries of the next plan show.
    one_package.plugins = {{"psx.pgxp", "a", "main"}, {"psx.pgxp", "a", "fx"}};
    ModResolution plugins;
    plugins.plugins = {{"psx.pgxp", "a", "main"}, {"psx.pgxp", "a", "main"}, {"psx.pgxp", "b", "fx"},
                       {"psx.bezel", "b", "fx"}};
    // For the overlays that differ where they meet, c covers 0 to 2 with 1 2 3 and d covers 1 to 2
    // with 2 4. They agree at 1 and part at 2, hence 0x2-0x3.
    const std::vector<CheckCase> cases = {
        {"an overlay holding exactly the bytes a write puts there",
         with_overlays({overlay("c", 15, {0x01, 0xaa, 0xbb, 0x02})}), "w a@16 | o c@15"},
        {"an overlay disagreeing with a write",
         with_overlays({overlay("c", 15, {0x01, 0xaa, 0xbc})}),
         "w a@16 | e c/main collides at disc_user:0x11-0x12 with a/main"},
        {"identical overlays: one stays", with_overlays({overlay("c", 0, {1, 2}), overlay("d", 0, {1, 2})}),
         "w a@16 | o c@0"},
        {"the same bytes with another expected hash both stay",
         with_overlays({overlay("c", 0, {1, 2}, hash), overlay("d", 0, {1, 2})}), "w a@16 | o c@0 | o d@0"},
        {"overlays that differ where they meet",
         with_overlays({overlay("c", 0, {1, 2, 3}), overlay("d", 1, {2, 4})}),
         "w a@16 | o c@0 | e d/main collides at disc_user:0x2-0x3 with c/main"},
        {"one derived disc", one_disc, ""},
        {"two derived discs", two_discs, "e more than one derived-disc provider is active: a, b"},
        {"one plugin claimed twice by one feature, then by another package", plugins,
         "p psx.pgxp:a | p psx.bezel:b | e b/fx collides at plugin:psx.pgxp with a/main"},
        {"one plugin claimed by two features of one package", one_package,
         "p psx.pgxp:a | e a/fx collides at plugin:psx.pgxp with a/main"},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(checked(c.plan), c.result) << c.what;

    // Called directly because checked() returns only text and discards the plan, while the
    // structured diagnostic has to be read here. The table above holds its own copies, so this
    // plan still has all its claims.
    mod_plan_check(plugins);
    // Asserted rather than expected, since the next line indexes element 0.
    ASSERT_EQ(plugins.diagnostics.size(), 1u);
    const ModResolution::Diagnostic& d = plugins.diagnostics[0];
    EXPECT_EQ(d.message, plugins.errors[0]);
    EXPECT_EQ(d.resource, "plugin:psx.pgxp");
    EXPECT_EQ(d.package + "/" + d.feature + " " + d.other_package + "/" + d.other_feature, "b/fx a/main");
    EXPECT_EQ(two_discs.derived_discs.size(), 2u);
}

TEST(ModPlanChecks, OverlapHelpers)
{
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_raw, 0x10, 0x20), "disc_raw:0x20-0x11");
    // Equal arguments give a range of one byte, with the end exclusive as in the collision lines.
    EXPECT_EQ(overlap_resource(ModPatchTarget::main_exe, 0, 0), "main_exe:0x0-0x1");

    // a owns 0x100 and 0x103, b owns 0x101 to 0x103: they meet at 0x103 only, with 7 against 8.
    const Write a = sparse("a", 0x100, {0, 1, 2, 3}, {{0, {9}}, {3, {7}}});
    // Its guard agrees with a's over 0x101 to 0x103, so the replacement bytes alone cause the
    // mismatch.
    const Write b = exe("b", 0x101, {1, 2, 3}, {1, 8, 8});
    EXPECT_TRUE(writes_overlap(a, b));
    std::uint64_t address = 0;
    ASSERT_TRUE(write_overlap_mismatch(a, b, address));
    EXPECT_EQ(address, 0x103u);
    // Covers 0x101 and 0x102, which lie inside a's guard but between its two fields. Overlap is
    // judged on owned bytes, so these writes do not meet.
    const Write apart = exe("c", 0x101, {1, 2}, {1, 2});
    EXPECT_FALSE(writes_overlap(a, apart));
    EXPECT_FALSE(write_overlap_mismatch(a, apart, address));
}
