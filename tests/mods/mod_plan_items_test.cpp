// Plan items of one package: each case is a manifest the reader accepts, the
// user's choices for it, and every item and error line it contributes, in
// plan order. Expected bytes are worked out by hand from the guards.

#include <gtest/gtest.h>

#include <fstream>

#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "tests/mods/manifest_fixture.h"

using namespace QuorvalinV4;

namespace {

// Turns manifest text and a user's selection into a plan for one package, then compares the plan
// with a one-line description. The builders assemble manifest tables and selections; the fixture
// reads the text into its package member, and mod_plan_add_package_items appends items and errors
// to the plan. Payload files have to be in the fixture's directory before the manifest that names
// them is read. Some tests change the package or its files between reading and planning, and so
// call the planner themselves. The last test checks value encoding alone.
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // The high four bits come first and both digits are kept, so 5 gives "05", whereas the
        // number overload below drops leading zeros.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string hex(std::uint64_t value)
{
    // A 64-bit value needs at most 16 hex digits and a terminator, so 24 characters cannot
    // truncate it.
    char text[24];
    // The cast matches %llx, because std::uint64_t may be a different type of the same width.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Every item and error line, in order: "w addr expected>replace",
// "s addr guard off=bytes,...", "o offset size", "p id", "r id=path",
// "d package", "e line".
std::string describe(const ModResolution& plan)
{
    std::vector<std::string> parts;
    for (const ModResolution::Write& w : plan.writes) {
        // A write without fields replaces its whole range. Otherwise each field prints as
        // offset=bytes, with the offset counted from the start of the write: "4=1200" at 80010000
        // means bytes 12 00 at 80010004.
        if (w.fields.empty()) {
            parts.push_back("w " + hex(w.offset) + " " + hex(w.expected) + ">" + hex(w.replace));
            continue;
        }
        std::string fields;
        for (const ModResolution::Write::Field& f : w.fields)
            fields += (fields.empty() ? "" : ",") + hex(f.offset) + "=" + hex(f.bytes);
        parts.push_back("s " + hex(w.offset) + " " + hex(w.expected) + " " + fields);
    }
    for (const ModResolution::DerivedDisc& d : plan.derived_discs)
        parts.push_back("d " + d.package);
    for (const ModResolution::Overlay& o : plan.overlays)
        parts.push_back("o " + hex(o.offset) + " " + std::to_string(o.payload.size()));
    for (const ModResolution::Plugin& p : plan.plugins)
        parts.push_back("p " + p.id);
    for (const ModResolution::Resource& r : plan.resources)
        parts.push_back("r " + r.id + "=" + r.path.string());
    // Errors print after all items, whatever order they arose in, so an item shown first may have
    // been added after an error.
    for (const std::string& e : plan.errors)
        parts.push_back("e " + e);
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " | ") + p;
    return out;
}

// The bounds are raw manifest lines and must end in a newline, because the next table header is
// appended straight after them.
std::string integer_option(const std::string& id, const std::string& bounds)
{
    return "[[option]]\nfeature = \"main\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"integer\"\n" +
           bounds;
}

// The rest argument supplies the replacement in one of its forms (replace, replace_from or fields)
// along with any order or condition. It needs its own final newline when another table follows.
std::string exe_patch(const std::string& address, const std::string& expected, const std::string& rest)
{
    return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" +
           expected + "\"\n" + rest;
}

std::string from(const std::string& fields)
{
    return "replace_from = { " + fields + " }\n";
}

// The feature-style header: "main" on, "aux" off unless chosen.
std::string feature_style(const std::string& body, const std::string& target = kTarget)
{
    // The body comes after the aux table, so it has to open with a table header of its own; a bare
    // key would become part of aux.
    return manifest_head() + target + kFeature + "[[feature]]\nid = \"aux\"\nname = \"Aux\"\n" + body;
}

// Only main gets an entry. Aux is missing from the map and therefore stays off, which the rows
// with aux patches, resources and plugins rely on.
ModSelection values(std::map<std::string, std::string> main_values)
{
    ModSelection s;
    s.features["main"] = {true, true, std::move(main_values), {}};
    return s;
}

// No option values are stored, so every option takes its manifest default.
ModSelection main_on()
{
    return values({});
}

// For manifests without feature tables, where one switch covers the whole package.
ModSelection legacy(bool on)
{
    ModSelection s;
    s.enabled = on;
    return s;
}

struct ItemsCase {
    const char* what;
    std::string manifest;
    ModSelection selection;
    std::string items;
};

// Does nothing; the plugin test only needs a function to register under an id.
void recorded_activation() {}

class ModPlanItemsTest : public ManifestTest {
protected:
    ModResolution items_of(const std::string& text, const ModSelection& selection)
    {
        // The reader returns its fault as text, empty on success. A failed expectation does not
        // stop the run, so a refused manifest is reported along with the item mismatch that
        // follows.
        const std::string fault = read(text);
        EXPECT_EQ(fault, "");
        ModResolution plan;
        // The active set points at the fixture's package member instead of copying it, so it
        // describes whichever manifest was read last.
        const ModActiveSet active{{package.id, &package}};
        ModSelections selections{{package.id, selection}};
        // The package's own selection is passed both directly and in the map of all selections,
        // which is where conditions on other packages are looked up.
        mod_plan_add_package_items(package, selection, active, selections, plan);
        return plan;
    }
    void expect_items(const std::vector<ItemsCase>& cases)
    {
        for (const ItemsCase& c : cases)
            EXPECT_EQ(describe(items_of(c.manifest, c.selection)), c.items) << c.what;
    }
};

} // namespace

TEST_F(ModPlanItemsTest, PatchesInOrderAndTheirValues)
{
    // The value 17493 is 0x4455, stored low byte first as 55 44. At offset 2 over 00 11 22 33 that
    // leaves the first two bytes alone and gives 00 11 55 44.
    const std::string n = integer_option("n", "min = 0\nmax = 65535\ndefault = 5\n");
    // The default 5 equals the first guard byte of the sparse patch below. With the addend row,
    // 255 + 1 is 256, which no longer fits the option's range but fits u16le as 00 01.
    const std::string b = integer_option("b", "min = 0\nmax = 255\ndefault = 5\n");
    // The default 3 differs from the guard byte 00, which separates two rules. Normally a value
    // that encodes to the stock bytes gives no write. With omit_when_default the choice depends on
    // the value against its default: 3 gives nothing although it would change the byte, and 0
    // gives the write 00>00.
    const std::string omit = integer_option("d", "min = 0\nmax = 255\ndefault = 3\n");
    // The second field replaces 22 with 22 and so never appears in a write. Fields equal to the
    // guard are left out, and when none remains there is no write at all.
    const std::string sparse = exe_patch("0x80010000", "05 00 22 33",
                                         "fields = [ { offset = 0, option = \"b\", encoding = \"u8\" },\n"
                                         "           { offset = 2, replace = \"22\" } ]\n");
    // LUI $t0, 0x8001 then ORI $t0, $t0, 0: the pair a 32-bit constant is loaded with.
    const std::string lui_ori = "01 80 08 3c 00 00 08 35";
    // The value 305419896 is 0x12345678: the high half 0x1234 becomes 34 12 in bytes 0 and 1, the
    // low half 0x5678 becomes 78 56 in bytes 4 and 5. ORI zero-extends its immediate, so the high
    // half needs no carry correction. The value 2147549202 is 0x80010012, whose high half already
    // matches the stock 01 80, leaving only 12 00 at offset 4.
    const std::string wide = integer_option("v", "min = 0\nmax = 4294967295\ndefault = 0\n");
    // Patches sort by order, and equal orders keep their manifest sequence. Number text must be
    // canonical decimal, but the outcome differs by use: "+6" as a value to encode is an error,
    // while "007" in a when_integer condition just makes the condition fail. Literal patches are
    // kept even when they change nothing, unlike those that take their bytes from an option.
    expect_items({
        {"orders 5, -1, 5: the -1 first, the two 5s in manifest order",
         feature_style(exe_patch("0x80010000", "00", "replace = \"01\"\norder = 5\n") +
                       exe_patch("0x80010004", "00", "replace = \"02\"\norder = -1\n") +
                       exe_patch("0x80010008", "00", "replace = \"03\"\norder = 5\n")),
         main_on(), "w 80010004 00>02 | w 80010000 00>01 | w 80010008 00>03"},
        {"a literal patch is written even when it changes nothing",
         feature_style(exe_patch("0x80010000", "aa", "replace = \"aa\"\n")), main_on(), "w 80010000 aa>aa"},
        {"patches of a feature that is off, or whose condition fails",
         feature_style("[[option]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"F\"\ntype = \"boolean\"\n" +
                       exe_patch("0x80010000", "00", "replace = \"01\"\nwhen_option = \"f\"\nwhen_value = \"true\"\n") +
                       "[[patch]]\nfeature = \"aux\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                       "replace = \"01\"\n"),
         main_on(), ""},
        {"a sparse patch at the stock value gives no write", feature_style(b + sparse), main_on(), ""},
        {"a sparse patch with one field changed writes that field alone", feature_style(b + sparse),
         values({{"b", "6"}}), "s 80010000 05002233 0=06"},
        {"a sparse value that is not canonical decimal", feature_style(b + sparse), values({{"b", "+6"}}),
         "e demo/main: could not encode sparse field option b"},
        {"u16le 0x4455 at offset 2 over 00 11 22 33",
         feature_style(n + exe_patch("0x80010000", "00 11 22 33",
                                     from("option = \"n\", encoding = \"u16le\", offset = 2"))),
         values({{"n", "17493"}}), "w 80010000 00112233>00115544"},
        {"an addend on the option's value",
         feature_style(b + exe_patch("0x80010000", "00 00", from("option = \"b\", encoding = \"u16le\", addend = 1"))),
         values({{"b", "255"}}), "w 80010000 0000>0001"},
        {"a value that encodes to the stock bytes gives no write",
         feature_style(n + exe_patch("0x80010000", "07 00", from("option = \"n\", encoding = \"u16le\""))),
         values({{"n", "7"}}), ""},
        {"omit_when_default at the default: no write though 3 would change the byte",
         feature_style(omit + exe_patch("0x80010000", "00", from("option = \"d\", encoding = \"u8\", "
                                                                 "omit_when_default = true"))),
         main_on(), ""},
        {"omit_when_default off the default, at the stock bytes: a write that changes nothing",
         feature_style(omit + exe_patch("0x80010000", "00", from("option = \"d\", encoding = \"u8\", "
                                                                 "omit_when_default = true"))),
         values({{"d", "0"}}), "w 80010000 00>00"},
        {"omit_when_default off the default", 
         feature_style(omit + exe_patch("0x80010000", "00", from("option = \"d\", encoding = \"u8\", "
                                                                 "omit_when_default = true"))),
         values({{"d", "9"}}), "w 80010000 00>09"},
        {"a replace_from value that does not parse",
         feature_style(n + exe_patch("0x80010000", "00 00", from("option = \"n\", encoding = \"u16le\""))),
         values({{"n", "x"}}), "e demo/main: could not encode replace_from option n"},
        {"LUI/ORI: the high half into bytes 0 and 1, the low half into 4 and 5",
         feature_style(wide + exe_patch("0x80010000", lui_ori, from("option = \"v\", encoding = \"mips_lui_ori_u32\""))),
         values({{"v", "305419896"}}), "w 80010000 0180083c00000835>3412083c78560835"},
        {"LUI/ORI as a sparse field: two immediates only",
         feature_style(wide + exe_patch("0x80010000", lui_ori,
                                        "fields = [ { offset = 0, option = \"v\", encoding = \"mips_lui_ori_u32\" } ]\n")),
         values({{"v", "305419896"}}), "s 80010000 0180083c00000835 0=3412,4=7856"},
        {"LUI/ORI as a sparse field with the high half unchanged",
         feature_style(wide + exe_patch("0x80010000", lui_ori,
                                        "fields = [ { offset = 0, option = \"v\", encoding = \"mips_lui_ori_u32\" } ]\n")),
         values({{"v", "2147549202"}}), "s 80010000 0180083c00000835 4=1200"},
        {"when_integer with 7",
         feature_style(n + exe_patch("0x80010000", "00",
                                     "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"ge\", value = 7 }\n")),
         values({{"n", "7"}}), "w 80010000 00>01"},
        {"when_integer with 007 is skipped without a word",
         feature_style(n + exe_patch("0x80010000", "00",
                                     "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"ge\", value = 7 }\n")),
         values({{"n", "007"}}), ""},
        {"when_integer that does not hold",
         feature_style(n + exe_patch("0x80010000", "00",
                                     "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 5 }\n")),
         main_on(), ""},
    });
}

TEST_F(ModPlanItemsTest, LegacyPackagesDerivedDiscsAndResources)
{
    const std::string hash(64, 'a');
    // The manifest below names this file, so it is written before any row is read.
    dir.write("pkg/disc.vcdiff", "patch");
    // No feature tables and no feature keys, so the package's enabled flag alone decides. Offset
    // 16 prints as hex 10.
    const std::string legacy_manifest =
        manifest_head() + kTarget +
        "[[patch]]\ntarget = \"disc_user\"\noffset = 16\nexpected = \"00\"\nreplace = \"01\"\n"
        "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" + hash + "\"\noutput_size = 2048\n"
        "output_sha256 = \"" + hash + "\"\n";
    // Both resources are required, but the requirement counts only while the owning feature is on,
    // so "more" is never reported here.
    const std::string resources = "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\nrequired = true\n"
                                  "[[resource]]\nfeature = \"aux\"\nid = \"more\"\nlabel = \"More\"\nrequired = true\n";
    ModSelection art = main_on();
    // The chosen path goes into the plan as given, next to the resource id.
    art.features["main"].resources["art"] = "/pictures/bezel.png";
    expect_items({
        {"a legacy package switched off adds nothing, not even its derived disc", legacy_manifest, legacy(false), ""},
        {"a legacy package switched on", legacy_manifest, legacy(true), "w 10 00>01 | d demo"},
        {"a required resource without a path; the off feature's is no error", feature_style(resources), main_on(),
         "e demo/main: required resource not selected: art"},
        {"a chosen resource", feature_style(resources), art, "r art=/pictures/bezel.png"},
    });
}

TEST_F(ModPlanItemsTest, PluginsAreTakenOnlyWhenRegistered)
{
    // Planning looks ids up among the registered plugins, so this has to come before items_of.
    // Without it test.glow would be reported as unavailable too.
    ASSERT_TRUE(mod_register_activation_plugin("test.glow", recorded_activation));
    // The aux plugin is not registered either, yet it gives no error because its feature is off.
    const std::string plugins = "[[plugin]]\nfeature = \"main\"\nid = \"test.missing\"\norder = 2\n"
                                "[[plugin]]\nfeature = \"main\"\nid = \"test.glow\"\norder = 1\n"
                                "[[plugin]]\nfeature = \"aux\"\nid = \"test.other\"\n";
    EXPECT_EQ(describe(items_of(feature_style(plugins), main_on())),
              "p test.glow | e demo/main: trusted plugin is unavailable: test.missing");
    // Registrations are global and outlive the fixture. The check above is an expectation, not an
    // assertion, so this cleanup runs even when it fails.
    mod_clear_plugins_for_tests();
}

TEST_F(ModPlanItemsTest, OverlayPayloadsAreReadAgain)
{
    const std::string payload = "ABCD";
    dir.write("pkg/payload.bin", payload);
    // Taken from the same text as the file, so the manifest's hash matches when it is first read.
    const std::string sha = fingerprint_text(payload);
    const std::string disc_target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'd') + "\"\n";
    const std::string overlay = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\n"
                                "file = \"payload.bin\"\nsha256 = \"" + sha + "\"\n";
    // Offset 4096 prints as hex 1000, while the payload size prints in decimal.
    EXPECT_EQ(describe(items_of(feature_style(overlay, disc_target), main_on())), "o 1000 4");

    // The manifest was read with the payload as it was; one byte changes after that.
    ASSERT_EQ(read(feature_style(overlay, disc_target)), "");
    // The new text has the same length, so a size check could not notice the change; only hashing
    // the bytes again can.
    dir.write("pkg/payload.bin", "ABCE");
    // The planner is called directly from here on, because items_of would read the manifest again
    // and meet the altered file at that stage.
    ModResolution plan;
    const ModActiveSet active{{package.id, &package}};
    const ModSelection on = main_on();
    mod_plan_add_package_items(package, on, active, {{package.id, on}}, plan);
    EXPECT_EQ(describe(plan), "e demo/main: overlay payload changed after installation");

    std::filesystem::remove(dir.path() / "pkg/payload.bin");
    // The planner appends to the plan it is given, so the error from the previous call has to be
    // cleared first.
    plan = {};
    mod_plan_add_package_items(package, on, active, {{package.id, on}}, plan);
    EXPECT_EQ(describe(plan), "e demo/main: cannot open " + (dir.path() / "pkg/payload.bin").string());
}

// Payloads are held in the plan: their declared sizes stop at 1 GiB in all,
// checked before anything is read.
TEST_F(ModPlanItemsTest, OverlayPayloadsOfAPlanStopAtOneGibibyte)
{
    const std::string payload = "ABCD";
    dir.write("pkg/payload.bin", payload);
    const std::string disc_target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'd') + "\"\n";
    const std::string overlay = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\n"
                                "file = \"payload.bin\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n";
    ASSERT_EQ(read(feature_style(overlay, disc_target)), "");
    // Three of 256 MiB and one of 256 MiB - 4 (their files gone), then the
    // real payload of 4 bytes: 1073741824 exactly. One more byte is refused.
    const ModOverlay real = package.overlays[0];
    package.overlays.clear();
    // Three times 268435456 plus 268435452 is 1073741820. The first real payload adds 4 and
    // reaches 1073741824, which is still allowed; the second would make 1073741828 and is refused.
    for (std::uint64_t size : {0x10000000ull, 0x10000000ull, 0x10000000ull, 0x10000000ull - 4}) {
        ModOverlay big = real;
        big.size = size;
        // This file is never created, so the large sizes exist only as declared numbers. They
        // count towards the total even though opening fails, otherwise the last payload would
        // still fit.
        big.file = dir.path() / "pkg/gone.bin";
        package.overlays.push_back(big);
    }
    package.overlays.push_back(real);
    package.overlays.push_back(real);
    ModResolution plan;
    const ModActiveSet active{{package.id, &package}};
    const ModSelection on = main_on();
    mod_plan_add_package_items(package, on, active, {{package.id, on}}, plan);
    const std::string gone = "e demo/main: cannot open " + (dir.path() / "pkg/gone.bin").string();
    // The real payload is fifth in the package but prints first, since describe() puts items ahead
    // of errors. The four missing files get open errors rather than the limit error, as the total
    // had not been passed yet.
    EXPECT_EQ(describe(plan), "o 1000 4 | " + gone + " | " + gone + " | " + gone + " | " + gone +
                                  " | e demo/main: overlay payloads exceed 1073741824 bytes in one plan");

}

TEST_F(ModPlanItemsTest, OverlaysFollowAnotherPackagesFeature)
{
    const std::string payload = "ABCD";
    dir.write("pkg/payload.bin", payload);
    const std::string disc_target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'd') + "\"\n";
    // The condition names a feature of another package, so the outcome depends on the active set
    // and on that package's selection, not just on main being on.
    const std::string overlay = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                "file = \"payload.bin\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n"
                                "when_feature = { package = \"other\", feature = \"hd\" }\n";
    ASSERT_EQ(read(feature_style(overlay, disc_target)), "");
    // Built in memory rather than read from a manifest; the condition is resolved through its id
    // and its feature list.
    ModPackage other;
    other.id = "other";
    other.features.push_back({"hd", "HD", "", "", "General", ModChannel::stable, false, false, false});
    const ModSelection on = main_on();

    // Both facts have to hold. The first row turns hd on while the package is inactive, and the
    // second does the reverse, so each is tested by itself.
    struct Case {
        const char* what;
        bool other_active;
        bool hd_on;
        std::string items;
    } cases[] = {
        {"the other package is not active", false, true, ""},
        {"its feature is off", true, false, ""},
        {"its feature is on", true, true, "o 0 4"},
    };
    for (const Case& c : cases) {
        ModActiveSet active{{package.id, &package}};
        if (c.other_active)
            active["other"] = &other;
        ModSelections selections{{package.id, on}};
        // The selection is stored even when the other package is not active, so a remembered
        // choice alone must not bring in the overlay.
        selections["other"].features["hd"] = {c.hd_on, true, {}, {}};
        // A fresh plan for each row, since items would otherwise pile up from one row to the next.
        ModResolution plan;
        mod_plan_add_package_items(package, on, active, selections, plan);
        EXPECT_EQ(describe(plan), c.items) << c.what;
    }
}

TEST(ModValueEncoding, WidthsBoundsAndUnknownEncodings)
{
    struct Case {
        // Held as an int so that a row can carry 7, a number the test treats as an unknown
        // encoding. Encodings 0 to 3 give 1, 2, 4 and 8 bytes, low byte first. The unknown one
        // behaves as zero bytes wide: 0 succeeds with no output and 1 does not fit.
        int encoding;
        std::int64_t value;
        bool ok;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {0, 255, true, {0xff}},
        {0, 256, false, {}},
        {1, 0x4455, true, {0x55, 0x44}},
        {2, 0xFFFFFFFFll, true, {0xff, 0xff, 0xff, 0xff}},
        {2, 0x100000000ll, false, {}},
        {3, 0x12345678, true, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}},
        {0, -1, false, {}},
        {7, 0, true, {}},
        {7, 1, false, {}},
    };
    for (const Case& c : cases) {
        // Starts with a stray byte to show that a successful call replaces the old content: 255
        // must give ff alone, not ee ff.
        std::vector<std::uint8_t> out{0xEE};
        EXPECT_EQ(encode_unsigned_value(static_cast<ModValueEncoding>(c.encoding), c.value, out), c.ok)
            << c.encoding << " " << c.value;
        // The output is compared only on success; what a refused value leaves in the buffer is not
        // part of this test.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.encoding << " " << c.value;
        }
    }
}
