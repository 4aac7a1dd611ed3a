// Manifest patches with their guards and encodings; disc overlays with the
// payload check, plugins and derived discs. Each case is a small manifest and
// the exact message its first fault must give.

#include <gtest/gtest.h>

#include "tests/mods/manifest_fixture.h"

using namespace QuorvalinV4;

namespace {

// Integer options of every shape the encodings need, in feature "main".
std::string options_of_main()
{
    // The ranges are chosen for the fit checks. w fills two bytes exactly and b255 fills one, big
    // overruns one byte with 300, and m1 runs from -1 to 254, which fits an unsigned byte only
    // after adding 1. n steps by 2, so odd values lie within its bounds but cannot be selected.
    std::string text;
    const char* const options[][2] = {
        {"n", "min = 0\nmax = 10\nstep = 2\ndefault = 0\n"}, {"w", "min = 0\nmax = 65535\ndefault = 0\n"},
        {"big", "min = 0\nmax = 300\ndefault = 0\n"},        {"b255", "min = 0\nmax = 255\ndefault = 0\n"},
        {"m1", "min = -1\nmax = 254\ndefault = 0\n"},
    };
    for (const auto& o : options)
        text += std::string("[[option]]\nfeature = \"main\"\nid = \"") + o[0] + "\"\nlabel = \"" + o[0] +
                "\"\ntype = \"integer\"\n" + o[1];
    // flag is the one option here that is not an integer, for the cases where a same-feature
    // integer option is demanded. It gives no default, which the reader accepts.
    return text + "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\n";
}

std::string patches(const std::string& format = "6")
{
    return manifest_head(format) + kTarget + kFeature + options_of_main();
}

// address goes in unquoted, so a case can write hex, decimal or a negative number. rest supplies
// the replacement and must end in a newline when another table or key is appended after it.
std::string exe_patch(const std::string& address, const std::string& expected, const std::string& rest)
{
    return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" +
           expected + "\"\n" + rest;
}

std::string disc_patch(const std::string& target, const std::string& offset, const std::string& expected,
                       const std::string& rest)
{
    return "[[patch]]\nfeature = \"main\"\ntarget = \"" + target + "\"\noffset = " + offset + "\nexpected = \"" +
           expected + "\"\n" + rest;
}

std::string from(const std::string& fields)
{
    return "replace_from = { " + fields + " }\n";
}

// LUI $t0, 0x8001 then ORI $t0, $t0, 0x1234, as little-endian bytes.
const std::string kLuiOri = "01 80 08 3C 34 12 08 35";

// Digest of the three bytes abc, which ManifestDiscTest writes to payload.bin. The file's content
// and this value have to change together.
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Well formed as a lowercase SHA-256, but not the digest of the payload. The parentheses matter,
// since braces would build a two-character string.
const std::string kOtherSha(64, 'a');

} // namespace

// The limits follow the sector sizes, 2048 bytes for disc_user and 2352 for disc_raw. 2040 + 8
// ends exactly at 2048 and passes, 2040 + 9 crosses. The sector number must fit 32 bits:
// 8796093020160 / 2048 is 4294967295, the last one allowed, and the next sector is 2^32. For
// main_exe the end is exclusive, so 0xFFFFFFFC plus 4 bytes passes and 5 bytes do not.
TEST_F(ManifestTest, PatchShapesAndRanges)
{
    const std::string base = patches();
    // A row is a name, a manifest and the expected message, empty when the manifest is accepted.
    // Some rows carry two faults to pin the order of checks: the unknown feature is reported
    // before the bad target rom, and having both replace and fields before the bad hex zz. In the
    // blank guard the doubled backslashes leave TOML escapes for a tab and a newline, so only
    // separators remain and no bytes.
    expect_cases({
        {"disc_user 2040 + 8", base + disc_patch("disc_user", "2040", "0011223344556677", "replace = \"00112233 44556677\"\n"), ""},
        {"disc_user 2040 + 9", base + disc_patch("disc_user", "2040", "001122334455667788", "replace = \"001122334455667788\"\n"),
         "disc patch may not cross a sector boundary"},
        {"disc_raw 2350 + 2", base + disc_patch("disc_raw", "2350", "0011", "replace = \"2233\"\n"), ""},
        {"disc 2350 + 3", base + disc_patch("disc", "2350", "001122", "replace = \"223344\"\n"),
         "disc patch may not cross a sector boundary"},
        {"last indexable sector", base + disc_patch("disc_user", "8796093020160", "00", "replace = \"01\"\n"), ""},
        {"sector 2^32", base + disc_patch("disc_user", "8796093022208", "00", "replace = \"01\"\n"),
         "disc patch LBA exceeds runtime index range"},
        {"exe top word", base + exe_patch("0xFFFFFFFC", "00112233", "replace = \"00000000\"\n"), ""},
        {"exe past 2^32", base + exe_patch("0xFFFFFFFC", "0011223344", "replace = \"0000000000\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {"exe at 2^32", base + exe_patch("0x100000000", "00", "replace = \"01\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {"negative address", base + exe_patch("-1", "00", "replace = \"01\"\n"), "patch address is negative"},
        {"negative offset", base + disc_patch("disc_raw", "-1", "00", "replace = \"01\"\n"), "patch offset is negative"},
        {"target", base + disc_patch("rom", "0", "00", "replace = \"01\"\n"),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"feature", base + "[[patch]]\nfeature = \"x\"\ntarget = \"rom\"\n", "patch references unknown feature"},
        {"empty guard", base + exe_patch("0", "", "replace = \"\"\n"), "patch expected must be non-empty hex"},
        {"blank guard", base + exe_patch("0", " _\\t\\n", "replace = \"\"\n"), "patch expected must be non-empty hex"},
        {"odd guard", base + exe_patch("0", "abc", "replace = \"abc\"\n"), "patch expected must be non-empty hex"},
        {"0x guard", base + exe_patch("0", "0x00", "replace = \"0000\"\n"), "patch expected must be non-empty hex"},
        {"replace and fields", base + exe_patch("0", "00", "replace = \"zz\"\nfields = 1\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"no replacement", base + exe_patch("0", "00", ""),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"short replace", base + exe_patch("0", "0011", "replace = \"00\"\n"),
         "patch expected/replace must be equal-length non-empty hex"},
    });

    // disc is stored as disc_raw. The guard mixes upper and lower case, spaces and an underscore
    // and still gives four bytes, so none of these carry meaning.
    ASSERT_EQ(read(base + disc_patch("disc", "5", "DE AD_be ef", "replace = \"00000000\"\n")), "");
    ASSERT_EQ(package.patches.size(), 1u);
    const ModPatch& p = package.patches[0];
    EXPECT_EQ(p.target, ModPatchTarget::disc_raw);
    EXPECT_EQ(p.position, 5u);
    EXPECT_EQ(p.expected, (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(p.replace, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(p.has_when_integer);
    EXPECT_TRUE(p.conditions.empty());
}

// replace_from takes the patch bytes from an option's value, so the declared range plus the addend
// has to fit the encoding before any value is chosen. 0..255 + 1 reaches 256 and is refused for
// u8, while -1..254 + 1 gives 0..255 and passes. With w and the largest signed 64-bit addend the
// sum would overflow, and that is refused too.
TEST_F(ManifestTest, PatchReplaceFrom)
{
    // Newer keys are gated separately: replace_from needs format 2, the typed encodings and
    // omit_when_default need 3, so patches("2") gets past the first gate and stops at the second.
    // Of several unknown fields the alphabetically first is named, b_key before zz, whatever their
    // order in the manifest.
    const std::string base = patches();
    // Read as little-endian words, kLuiOri is 3C088001 and 35081234: LUI, then ORI, with register
    // 8 as LUI's target and as both registers of ORI. The refused guards break that link in
    // different ways: opcode byte 25 makes the second word ADDIU, 3509 makes ORI write register 9,
    // 3C28 sets LUI's rs field, and the $zero pair targets a register that cannot hold a value.
    expect_cases({
        {"format 1", patches("1") + exe_patch("0", "00", from("option = \"n\", encoding = \"u8\"")),
         "replace_from requires format_version 2"},
        {"unknown field, the smallest named", base + exe_patch("0", "00", from("option = \"n\", zz = 1, encoding = \"u8\", b_key = 2")),
         "replace_from has unknown field: b_key"},
        {"negative offset", base + exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", offset = -1")),
         "replace_from offset must not be negative"},
        {"encoding", base + exe_patch("0", "00", from("option = \"n\", encoding = \"u24\"")),
         "replace_from encoding is unsupported"},
        {"typed in format 2", patches("2") + exe_patch("0", kLuiOri, from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit in format 2", patches("2") + exe_patch("0", "00", from("option = \"n\", encoding = \"u8\", omit_when_default = true")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"boolean option", base + exe_patch("0", "00", from("option = \"flag\", encoding = \"u8\"")),
         "replace_from must reference a same-feature integer option"},
        {"u16le at 3 of 4", base + exe_patch("0", "00112233", from("option = \"w\", encoding = \"u16le\", offset = 3")),
         "replace_from value exceeds expected byte range"},
        {"u16le at 2 of 4", base + exe_patch("0", "00112233", from("option = \"w\", encoding = \"u16le\", offset = 2")), ""},
        {"0..300 in u8", base + exe_patch("0", "00", from("option = \"big\", encoding = \"u8\"")),
         "replace_from option range/addend does not fit encoding"},
        {"0..255 + 1 in u8", base + exe_patch("0", "00", from("option = \"b255\", encoding = \"u8\", addend = 1")),
         "replace_from option range/addend does not fit encoding"},
        {"-1..254 + 1 in u8", base + exe_patch("0", "00", from("option = \"m1\", encoding = \"u8\", addend = 1")), ""},
        {"-1..254 in u8", base + exe_patch("0", "00", from("option = \"m1\", encoding = \"u8\"")),
         "replace_from option range/addend does not fit encoding"},
        {"addend overflow", base + exe_patch("0", "00112233", from("option = \"w\", encoding = \"u32le\", addend = 9223372036854775807")),
         "replace_from option range/addend does not fit encoding"},
        {"LUI/ORI pair", base + exe_patch("0x80010000", kLuiOri, from("option = \"w\", encoding = \"mips_lui_ori_u32\"")), ""},
        {"ADDIU second word", base + exe_patch("0x80010000", "01 80 08 3C 34 12 08 25", from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"LUI into $zero", base + exe_patch("0x80010000", "01 80 00 3C 34 12 00 34", from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"ORI into another register", base + exe_patch("0x80010000", "01 80 08 3C 34 12 09 35", from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"LUI with rs", base + exe_patch("0x80010000", "01 80 28 3C 34 12 08 35", from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"unaligned pair", base + exe_patch("0x80010002", kLuiOri, from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"pair on disc", base + disc_patch("disc_user", "0", kLuiOri, from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"pair with addend", base + exe_patch("0", kLuiOri, from("option = \"w\", encoding = \"mips_lui_ori_u32\", addend = 1")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {"pair in a longer guard", base + exe_patch("0", kLuiOri + "00000000", from("option = \"w\", encoding = \"mips_lui_ori_u32\"")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
    });
    // u16le at offset 2 covers bytes 2 and 3 of the four-byte guard; at offset 3 it would need a
    // byte 4. The addend -0 is accepted like 0.
    ASSERT_EQ(read(base + exe_patch("4", "00112233", from("option = \"w\", encoding = \"u16le\", offset = 2, addend = -0, "
                                                          "omit_when_default = true"))),
              "");
    const ModPatch& p = package.patches[0];
    EXPECT_EQ(p.replace_from_option, "w");
    EXPECT_EQ(p.replace_from_encoding, ModValueEncoding::u16le);
    EXPECT_EQ(p.replace_from_offset, 2);
    EXPECT_TRUE(p.omit_when_default);
    EXPECT_TRUE(p.replace.empty());
}

// A sparse patch guards a whole stretch of bytes and rewrites parts of it, each field being a
// literal or an encoded option. A lone addend already makes a field count as dynamic, so the
// message asks for option and encoding; a lone offset says nothing about the kind and gets the
// exactly-one message.
TEST_F(ManifestTest, PatchSparseFields)
{
    const std::string base = patches();
    // 0x80010000 is four-byte aligned, so a pair's alignment depends on the field's offset alone:
    // 4 gives 0x80010004 and passes, 2 gives 0x80010002 and is refused even though the pair does
    // stand there.
    const auto sparse = [&](const std::string& expected, const std::string& fields) {
        return base + exe_patch("0x80010000", expected, "fields = [" + fields + "]\n");
    };
    // Overlap is counted in the bytes a field writes. A pair writes its two immediates, bytes 0-1
    // and 4-5, and leaves the opcode and register halves at 2-3 and 6-7. So a two-byte literal at
    // 2 fits between them, while one at 5 collides. A plain u32le at 0 writes bytes 0 to 3 and has
    // no such gap. A field without an offset starts at 0.
    expect_cases({
        {"format 3", patches("3") + exe_patch("0", "00", "fields = [{ replace = \"01\" }]\n"),
         "sparse patch fields require format_version 4"},
        {"empty", sparse("00", ""), "sparse patch fields must not be empty"},
        {"unknown field", sparse("00", "{ replace = \"01\", width = 1 }"), "sparse patch field has unknown field: width"},
        {"negative offset", sparse("00", "{ offset = -1, replace = \"01\" }"), "sparse patch field offset must not be negative"},
        {"only addend", sparse("00", "{ addend = 1 }"), "sparse dynamic field requires option and encoding"},
        {"only offset", sparse("00", "{ offset = 0 }"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"literal and option", sparse("00", "{ replace = \"01\", option = \"n\" }"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"empty literal", sparse("00", "{ replace = \"\" }"), "sparse patch literal field must be non-empty hex"},
        {"encoding", sparse("00", "{ option = \"n\", encoding = \"u12\" }"), "sparse dynamic field encoding is unsupported"},
        {"boolean option", sparse("00", "{ option = \"flag\", encoding = \"u8\" }"),
         "sparse dynamic field must reference a same-feature integer option"},
        {"does not fit", sparse("00", "{ option = \"big\", encoding = \"u8\" }"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"past the guard", sparse("0011", "{ offset = 1, option = \"w\", encoding = \"u16le\" }"),
         "sparse patch field exceeds expected guard"},
        {"literal past the guard", sparse("0011", "{ offset = 1, replace = \"AABB\" }"),
         "sparse patch field exceeds expected guard"},
        {"u32le at 0, literal at 2", sparse("00112233", "{ option = \"w\", encoding = \"u32le\" }, { offset = 2, replace = \"AA\" }"),
         "sparse patch fields overlap"},
        {"pair at 0, literal on the LUI opcode half", sparse(kLuiOri, "{ option = \"w\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"AABB\" }"), ""},
        {"pair at 0, literal on the ORI immediate", sparse(kLuiOri, "{ option = \"w\", encoding = \"mips_lui_ori_u32\" }, { offset = 5, replace = \"AA\" }"),
         "sparse patch fields overlap"},
        {"adjacent literals", sparse("00112233", "{ replace = \"AABB\" }, { offset = 2, replace = \"CCDD\" }"), ""},
        {"pair with an addend", sparse(kLuiOri, "{ option = \"w\", encoding = \"mips_lui_ori_u32\", addend = 1 }"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"pair past the guard", sparse("00000000" + kLuiOri, "{ offset = 12, option = \"w\", encoding = \"mips_lui_ori_u32\" }"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"pair unaligned", sparse("0000" + kLuiOri, "{ offset = 2, option = \"w\", encoding = \"mips_lui_ori_u32\" }"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"pair at 4 of a longer guard", sparse("00000000" + kLuiOri, "{ offset = 4, option = \"w\", encoding = \"mips_lui_ori_u32\" }"), ""},
    });
    ASSERT_EQ(read(sparse("00112233", "{ offset = 1, option = \"b255\", encoding = \"u8\" }, { offset = 3, replace = \"EE\" }")), "");
    const ModPatch& p = package.patches[0];
    ASSERT_EQ(p.fields.size(), 2u);
    EXPECT_EQ(p.fields[0].offset, 1);
    EXPECT_EQ(p.fields[0].option, "b255");
    EXPECT_TRUE(p.fields[0].replace.empty());
    EXPECT_EQ(p.fields[1].replace, std::vector<std::uint8_t>{0xEE});
    // A literal field names no encoding and still reads back as u8, so encoding alone does not
    // tell the two kinds apart.
    EXPECT_EQ(p.fields[1].encoding, ModValueEncoding::u8);
}

// Option n can be 0, 2, 4 and so on up to 10. An eq against 5 could never hold and an ne against 5
// would hold for every value, so both are refused. lt with 5 still splits the values between 4 and
// 6 and passes. 11 fails even for lt, because it lies outside the bounds.
TEST_F(ManifestTest, PatchPredicatesAndOrder)
{
    const std::string base = patches();
    const auto when = [&](const std::string& format, const std::string& predicate) {
        return patches(format) + exe_patch("0", "00", "replace = \"01\"\nwhen_integer = { " + predicate + " }\n");
    };
    expect_cases({
        {"format 3", when("3", "option = \"n\", op = \"lt\", value = 5"), "when_integer requires format_version 4"},
        {"unknown field", when("6", "option = \"n\", op = \"lt\", value = 5, step = 1"),
         "when_integer has unknown field: step"},
        {"op", when("6", "option = \"n\", op = \"==\", value = 5"), "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"boolean option", when("6", "option = \"flag\", op = \"eq\", value = 1"),
         "when_integer must reference a same-feature integer option"},
        {"outside bounds", when("6", "option = \"n\", op = \"lt\", value = 11"), "when_integer value is outside option bounds"},
        {"eq off the step grid", when("6", "option = \"n\", op = \"eq\", value = 5"),
         "when_integer equality value is not selectable"},
        {"ne off the step grid", when("6", "option = \"n\", op = \"ne\", value = 5"),
         "when_integer equality value is not selectable"},
        {"lt off the step grid", when("6", "option = \"n\", op = \"lt\", value = 5"), ""},
        {"eq on the grid", when("6", "option = \"n\", op = \"eq\", value = 4"), ""},
    });
    // These read what the last row above left in package, eq with 4. A row added after it changes
    // what is checked here.
    EXPECT_TRUE(package.patches[0].has_when_integer);
    EXPECT_EQ(package.patches[0].when_integer_op, ModIntegerPredicateOp::eq);
    EXPECT_EQ(package.patches[0].when_integer_value, 4);

    const std::string plain = exe_patch("0", "00", "replace = \"01\"\n");
    ASSERT_EQ(read(base + plain + plain + plain), "");
    ASSERT_EQ(package.patches.size(), 3u);
    // Without an order key a patch gets its position in the manifest, counted from 0.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(package.patches[i].order, i);
    // An order line extends the patch written just before it. One that is not an integer counts as
    // missing, so the second patch falls back to its index 1, while a negative number is kept.
    ASSERT_EQ(read(base + plain + "order = 5\n" + plain + "order = \"first\"\n" + plain + "order = -1\n"), "");
    EXPECT_EQ(package.patches[0].order, 5);
    EXPECT_EQ(package.patches[1].order, 1);
    EXPECT_EQ(package.patches[2].order, -1);

    // In a legacy manifest patches belong to "legacy" without naming it.
    ASSERT_EQ(read(manifest_head() + kTarget + "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                                "replace = \"01\"\n"),
              "");
    EXPECT_EQ(package.patches[0].feature, "legacy");
}

// Adds a payload on disk, because reading an overlay opens its file and checks its digest. Paths
// in the manifest are taken from the pkg folder. The three bytes written here are what kAbcSha and
// the expected size of 3 rest on.
class ManifestDiscTest : public ManifestTest {
protected:
    void SetUp() override { dir.write("pkg/data/payload.bin", "abc"); }

    // kTarget carries no disc hash, so overlays need this target instead. The default digest only
    // has to be well formed; these tests supply no disc image to compare it with.
    static std::string disc_target(const std::string& sha = kOtherSha)
    {
        return "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + sha + "\"\n";
    }
    // The defaults make a valid overlay, so a case overrides just the part it tests. rest lands at
    // the end of the table, where optional keys such as order or when_feature can be added.
    static std::string overlay(const std::string& rest, const std::string& file = "data/payload.bin",
                               const std::string& target = "disc_user", const std::string& sha = kAbcSha)
    {
        return "[[overlay]]\nfeature = \"main\"\ntarget = \"" + target + "\"\noffset = 4096\nfile = \"" + file +
               "\"\nsha256 = \"" + sha + "\"\n" + rest;
    }
    static std::string featured(const std::string& format = "6") { return manifest_head(format) + disc_target() + kFeature; }
};

// Two short tables show which checks come early: an unknown feature with no other key, and a
// negative offset with no file, both fail before the missing keys matter. The disc hash is
// demanded of every target, so a good one beside kTarget is not enough. The demand falls away when
// there is no overlay, an empty array included.
TEST_F(ManifestDiscTest, Overlays)
{
    dir.write("pkg/data/empty.bin", "");
    // The same digest in capitals still names the right bytes, so the refusal is about the
    // spelling alone.
    std::string upper = kAbcSha;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The message quotes the full path, which depends on the test folder, so it cannot be a
    // literal in the table.
    const std::string missing = (dir.path() / "pkg" / "data/missing.bin").string();
    expect_cases({
        {"valid", featured() + overlay(""), ""},
        {"upper-case hash of the right payload", featured() + overlay("", "data/payload.bin", "disc_user", upper),
         "overlay hashes must be lowercase SHA-256"},
        {"upper-case stock hash", featured() + overlay("expected_sha256 = \"" + std::string(64, 'A') + "\"\n"),
         "overlay hashes must be lowercase SHA-256"},
        {"missing payload", featured() + overlay("", "data/missing.bin"), "cannot open " + missing},
        {"empty payload", featured() + overlay("", "data/empty.bin", "disc_user",
                                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
         "overlay payload is empty"},
        {"other payload", featured() + overlay("", "data/payload.bin", "disc_user", kOtherSha),
         "overlay payload checksum failed"},
        {"target disc", featured() + overlay("", "data/payload.bin", "disc"), "overlay target must be disc_raw or disc_user"},
        {"main_exe", featured() + overlay("", "data/payload.bin", "main_exe"), "overlay target must be disc_raw or disc_user"},
        {"unsafe file", featured() + overlay("", "../payload.bin"), "overlay file path is unsafe"},
        {"absolute file", featured() + overlay("", "/etc/passwd"), "overlay file path is unsafe"},
        {"feature", featured() + "[[overlay]]\nfeature = \"x\"\n", "overlay references unknown feature"},
        {"negative offset", featured() + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -1\n",
         "overlay offset is negative"},
        {"legacy manifest", manifest_head() + disc_target() + overlay(""),
         "disc overlays require explicit [[feature]] ownership"},
        {"target without disc hash", manifest_head() + disc_target() + kTarget + kFeature + overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"upper-case disc hash", manifest_head() + disc_target(std::string(64, 'F')) + kFeature + overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"no overlay, no disc hash needed", manifest_head() + kTarget + kFeature, ""},
        {"an empty overlay array", manifest_head("6", "demo", "overlay = []\n") + kTarget + kFeature, ""},
        {"when_feature in format 3", featured("3") + overlay("when_feature = { package = \"other\", feature = \"x\" }\n"),
         "overlay when_feature requires format_version 4"},
        {"when_feature field", featured() + overlay("when_feature = { package = \"other\", feature = \"x\", on = true }\n"),
         "overlay when_feature has unknown field: on"},
        {"when_feature id", featured() + overlay("when_feature = { package = \"Other\", feature = \"x\" }\n"),
         "overlay when_feature references an invalid id"},
        {"condition", featured() + overlay("when_option = \"o\"\nwhen_value = \"true\"\n"), "overlay references unknown option"},
    });

    // The second overlay puts the same bytes at the same offset, and the package named in
    // when_feature is not installed. Neither stops the reading, so a manifest can be accepted with
    // conflicts or conditions still to be settled.
    ASSERT_EQ(read(featured() + overlay("expected_sha256 = \"" + kOtherSha + "\"\norder = 7\n"
                                        "when_feature = { package = \"not-installed\", feature = \"x\", enabled = false }\n") +
                   overlay("")),
              "");
    ASSERT_EQ(package.overlays.size(), 2u);
    const ModOverlay& o = package.overlays[0];
    EXPECT_EQ(o.target, ModPatchTarget::disc_user);
    EXPECT_EQ(o.offset, 4096u);
    // No key in the table gives the size; it comes from the payload itself.
    EXPECT_EQ(o.size, 3u);
    EXPECT_EQ(o.file, dir.path() / "pkg" / "data/payload.bin");
    EXPECT_EQ(o.sha256, kAbcSha);
    EXPECT_EQ(o.expected_sha256, kOtherSha);
    EXPECT_EQ(o.order, 7);
    EXPECT_TRUE(o.has_when_feature);
    EXPECT_EQ(o.when_feature_package, "not-installed");
    EXPECT_FALSE(o.when_feature_enabled);
    EXPECT_EQ(package.overlays[1].order, 1);
    EXPECT_FALSE(package.overlays[1].has_when_feature);

    // With enabled left out, the condition asks for the feature to be on.
    ASSERT_EQ(read(featured() + overlay("when_feature = { package = \"p\", feature = \"x\" }\n")), "");
    EXPECT_TRUE(package.overlays[0].when_feature_enabled);
}

// 268435457 is 256 * 1024 * 1024 + 1, one byte over 256 MiB. The overlay still declares the digest
// of abc, so the size has to be refused before the checksum is compared.
TEST_F(ManifestDiscTest, OverlayPayloadOverTheFileLimit)
{
    const std::filesystem::path big = dir.path() / "pkg/data/big.bin";
    // The temporary stream closes at the end of the statement, so the file exists when resize_file
    // extends it.
    std::ofstream(big).put('x');
    std::filesystem::resize_file(big, 268435457);
    EXPECT_EQ(read(featured() + overlay("", "data/big.bin")), "archive is too large");
}

// The format is checked first: with format 4 the wrongly typed feature = 3 goes unreported.
// Reading checks the form of an id, not whether it is registered, so PGXP in capitals fails and
// no.such passes.
TEST_F(ManifestDiscTest, Plugins)
{
    const std::string plugin = "[[plugin]]\nfeature = \"main\"\nid = \"psx.pgxp\"\n";
    expect_cases({
        {"format 4, before the table is looked at", featured("4") + "[[plugin]]\nfeature = 3\n",
         "plugins require format_version 5"},
        {"legacy manifest", manifest_head() + kTarget + plugin, "plugins require explicit [[feature]] ownership"},
        {"feature", featured() + "[[plugin]]\nfeature = \"x\"\nid = \"psx.pgxp\"\n", "plugin references unknown feature"},
        {"id", featured() + "[[plugin]]\nfeature = \"main\"\nid = \"PGXP\"\n", "invalid plugin id"},
        {"unregistered ids are fine here", featured("5") + "[[plugin]]\nfeature = \"main\"\nid = \"no.such\"\n", ""},
    });
    ASSERT_EQ(read(featured() + plugin + plugin + "order = -3\n"), "");
    ASSERT_EQ(package.plugins.size(), 2u);
    EXPECT_EQ(package.plugins[0].id, "psx.pgxp");
    EXPECT_EQ(package.plugins[0].order, 0);
    EXPECT_EQ(package.plugins[1].order, -3);
}

// A derived disc belongs to a manifest without features, the reverse of overlays and plugins, so
// legacy declares its option without naming one. A kind that is not a string falls back to vcdiff,
// while another string is refused. The size row names a patch that was not written, which shows
// that output_size is checked before the file is looked for.
TEST_F(ManifestDiscTest, DerivedDiscs)
{
    // The manifests declare kOtherSha for this file and are still accepted, so reading settles
    // that the patch file is there, not that its content matches.
    dir.write("pkg/patches/game.vcdiff", "VCD");
    // A directory at the patch path has to count as missing, so a check that something exists
    // there is not enough.
    std::filesystem::create_directories(dir.path() / "pkg/patches/folder");
    const std::string legacy = manifest_head() + kTarget +
                               "[[option]]\nid = \"lang\"\nlabel = \"Language\"\ntype = \"choice\"\ndefault = \"en\"\n"
                               "[[option.choice]]\nvalue = \"en\"\nlabel = \"English\"\n"
                               "[[option.choice]]\nvalue = \"fr\"\nlabel = \"French\"\n";
    const auto derived = [](const std::string& patch, const std::string& rest, const std::string& sha = kOtherSha) {
        return "[[derived_disc]]\npatch = \"" + patch + "\"\npatch_sha256 = \"" + sha + "\"\noutput_size = 1024\n" +
               "output_sha256 = \"" + kOtherSha + "\"\n" + rest;
    };
    expect_cases({
        {"numeric kind is vcdiff", legacy + derived("patches/game.vcdiff", "kind = 3\n"), ""},
        {"other kind", legacy + derived("patches/game.vcdiff", "kind = \"xdelta\"\n"), "derived_disc kind must be vcdiff"},
        {"unsafe patch", legacy + derived("../game.vcdiff", ""), "derived_disc patch path is unsafe"},
        {"hash", legacy + derived("patches/game.vcdiff", "", std::string(64, 'A')),
         "derived_disc hashes must be lowercase SHA-256"},
        {"size", legacy + "[[derived_disc]]\npatch = \"p\"\npatch_sha256 = \"" + kOtherSha + "\"\noutput_size = 0\n" +
                     "output_sha256 = \"" + kOtherSha + "\"\n",
         "derived_disc output_size must be positive"},
        {"folder as patch", legacy + derived("patches/folder", ""), "derived_disc patch asset is missing: patches/folder"},
        {"missing patch", legacy + derived("patches/none.vcdiff", ""), "derived_disc patch asset is missing: patches/none.vcdiff"},
        {"condition", legacy + derived("patches/game.vcdiff", "when_option = \"lang\"\nwhen_value = \"de\"\n"),
         "derived_disc condition has invalid option value"},
        {"feature-style manifest", manifest_head() + kTarget + kFeature + derived("patches/game.vcdiff", ""),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
    });
    ASSERT_EQ(read(legacy + derived("patches/game.vcdiff", "when_option = \"lang\"\nwhen_value = \"fr\"\n")), "");
    ASSERT_EQ(package.derived_discs.size(), 1u);
    const ModDerivedDisc& d = package.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    // Stored as a path below the pkg folder, while the messages above quote it as the manifest
    // wrote it.
    EXPECT_EQ(d.patch, dir.path() / "pkg" / "patches/game.vcdiff");
    EXPECT_EQ(d.output_size, 1024u);
    EXPECT_EQ(d.when_option, "lang");
    EXPECT_EQ(d.when_value, "fr");
    // The when_option pair is kept in its own two members and also as a one-entry condition list,
    // so a change has to keep both forms in step.
    EXPECT_EQ(d.conditions, (ModConditions{{"lang", "fr"}}));
}
