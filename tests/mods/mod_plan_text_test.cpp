// The canonical text of a plan, compared whole with a text written out by
// hand, and the byte form it uses.

#include <gtest/gtest.h>

#include "mods/mod_plan.h"
#include "tests/mods/package_records.h"

using namespace QuorvalinV4;

// Feeds canonical_resolution three hand-made packages, selections for two of them, and records for
// writes, overlays, a derived disc, a plugin and a resource, then compares the result with one
// complete expected string, so a moved group, a changed separator or another number base fails the
// test. The package and feature lines combine each package's defaults with its selection, while
// the later groups print the records they are given. The last checks pin the text of an empty plan
// and the digits of hex_bytes.
TEST(ModPlanText, EveryGroupInOrder)
{
    const ModPackage fx =
        package("fx", "1.2.0", {feature("main", "Main", true), feature("aux", "Aux")},
                {option("main", "speed", "", "2"), option("aux", "tint", "", "red"), option("main", "hq", "", "false")});
    const ModPackage old = package("old", "0.1.0", {feature("legacy", "Old")}, {option("legacy", "mode", "", "x")});
    // No selection names this package, so its lines show the defaults alone: f disabled and k=0.
    const ModPackage none = package("none", "1.0.0", {feature("f", "F")}, {option("f", "k", "", "0")});
    ModSelections selections;
    selections["fx"].features["aux"].values["tint"] = "blue"; // a value only: aux follows its default
    selections["old"].enabled = true;
    selections["old"].values["mode"] = "y";

    ModResolution::Write whole;
    whole.offset = 0x80010000;
    whole.expected = {0x3c, 0x08, 0x80, 0x01};
    whole.replace = {0x3c, 0x08, 0x80, 0x02};
    whole.package = "fx";
    whole.feature = "main";
    ModResolution::Write sparse;
    sparse.target = ModPatchTarget::disc_user;
    sparse.offset = 0x10;
    sparse.expected = {0x00, 0x01};
    // Field offsets print in hexadecimal without a prefix, so 0x10 becomes 10=ccdd, and each field
    // ends in a comma, the last one too.
    sparse.fields = {{0, {0xaa, 0xbb}}, {0x10, {0xcc, 0xdd}}};
    sparse.package = "fx";
    sparse.feature = "main";
    ModResolution::Write raw = whole;
    raw.target = ModPatchTarget::disc_raw;
    // Write offsets print in hexadecimal, so 2352 appears as 930, while the derived disc's 4096
    // stays decimal.
    raw.offset = 2352;
    raw.expected = raw.replace = {0x0f};

    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    // The empty second hash of the first overlay keeps its place, which puts two colons side by
    // side in its line.
    const std::vector<ModResolution::Overlay> overlays = {
        {ModPatchTarget::disc_raw, 0x930, {1}, a, "", "fx", "main"},
        {ModPatchTarget::disc_user, 0, {2}, b, c, "fx", "main"},
    };
    const std::vector<ModResolution::DerivedDisc> discs = {{"vcdiff", "p.vcdiff", a, 4096, b, "old"}};
    const std::vector<ModResolution::Plugin> plugins = {{"psx.bezel", "fx", "main"}};
    const std::vector<ModResolution::Resource> resources = {
        {"fx", "main", "art", std::filesystem::path(u8"/bilder/f\u00f6rs\u00f6k.png")}};

    const std::string text = canonical_resolution({&fx, &old, &none}, selections, {whole, sparse, raw}, overlays,
                                                  discs, plugins, resources, c);
    EXPECT_EQ(text, "source_disc=" + c + "\n"
                    "fx@1.2.0\n"
                    "feature:main=enabled\n"
                    "feature:main:speed=2\n"
                    "feature:main:hq=false\n"
                    "feature:aux=disabled\n"
                    "feature:aux:tint=blue\n"
                    "old@0.1.0\n"
                    "feature:legacy=enabled\n"
                    "feature:legacy:mode=y\n"
                    "none@1.0.0\n"
                    "feature:f=disabled\n"
                    "feature:f:k=0\n"
                    "main_exe@80010000:3c088001>3c088002:fx:main\n"
                    "sparse_disc_user@10:guard=0001:owned=0=aabb,10=ccdd,:fx:main\n"
                    "disc_raw@930:0f>0f:fx:main\n"
                    "disc_raw_overlay@930:" + a + "::fx:main\n"
                    "disc_user_overlay@0:" + b + ":" + c + ":fx:main\n"
                    "derived_disc:vcdiff:" + a + ":4096:" + b + ":old\n"
                    "plugin:psx.bezel:fx:main\n"
                    "resource:fx:main:art=/bilder/f\xc3\xb6rs\xc3\xb6k.png\n");

    EXPECT_EQ(canonical_resolution({}, {}, {}, {}, {}, {}, {}, ""), "source_disc=\n");
    // Each byte takes two digits, so the leading zeros of 0x00 and 0x0f must survive.
    EXPECT_EQ(hex_bytes({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(hex_bytes({}), "");
}
