// Translation packs: which elements load for which language, the folder
// rules, and packs that are broken or hostile.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/config/text_xlate_test.h"

namespace {

// 30 pixels of hex text.
std::string pixels30(const char* pixel)
{
    // Four hex digits make one 16-bit pixel, so 30 of them give 120 digits or 60 bytes, exactly
    // the data of a patch with w = 30 and h = 1.
    std::string s;
    for (int i = 0; i < 30; i++)
        s += pixel;
    return s;
}

// The fixture holds one folder whose counts differ by language, so a test can tell from the
// summary line alone which elements were taken.
class XlatePacks : public XlateTest {
protected:
    void write_main_pack()
    {
        // VRAM is 1024 by 512 pixels: x = 994 with w = 30 ends exactly at 1024 and loads, x = 1000
        // would end at 1030 and does not, and y = 511 with h = 1 is the last row. That gives two
        // patches of three. Of the labels only the first loads; the others have a string as
        // address, or a width of 3 for a source of 4 bytes.
        pack("main.toml", "title = \"ignored\"\n"
                          "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hello\"\n"
                          "[[entry]]\nsrc_hex = \"82A0 82A2\"\nen = \"blank between pairs\"\n"
                          "[[entry]]\nsrc_hex = \"82a082a\"\nen = \"Seven digits\"\n"
                          "[[entry]]\nsrc_hex = \"82A48281\"\nen = \"Fallback\"\nfr = \"\"\n"
                          "[[entry]]\nsrc_hex = \"83418342\"\nen = \"Msg\"\nram_addr = 0x80010000\n"
                          "[[entry]]\nsrc_hex = \"8341\"\nen = 5\n"
                          "[[entry]]\nsrc_hex = \"82A6\"\nen = \"Not for fr\"\nfr = 5\n"
                          "[[entry]]\nen = \"no source\"\n"
                          "[[glyph_label]]\naddr = 0x80020000\nsrc_hex = \"82A082A2\"\nen = \"OK\"\n"
                          "[[glyph_label]]\naddr = \"0x80020010\"\nsrc_hex = \"82A0\"\nen = \"No\"\n"
                          "[[glyph_label]]\naddr = 0x80020020\nsrc_hex = \"82A082A2\"\nwidth = 3\nen = \"Narrow\"\n"
                          "[[vram_patch]]\nx = 994\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" +
                              pixels30("0100") + "\"\nen_hex = \"" + pixels30("0200") +
                              "\"\n"
                              "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" +
                              pixels30("0100") + "\"\nen_hex = \"" + pixels30("0200") +
                              "\"\n"
                              "[[vram_patch]]\nx = 0\ny = 511\nw = 2\nh = 1\nsrc_hex = \"01000200\"\n"
                              "en_hex = \"03000400\"\n"
                              "[[msg_sep]]\naddr = 0x80030000\n"
                              "[[msg_sep]]\naddr = 0\n");
        // Known keys holding the wrong type add no elements, yet the file parses and still counts
        // as the second pack.
        pack("other.toml", "entry = 5\nglyph_label = \"not an array\"\n");
        // This file and the next two must stay out of the pack count of 2: a wrong extension, a
        // subfolder, and an extension in capitals.
        pack("notes.txt", "[[entry]]\nsrc_hex = \"82A0\"\nen = \"not a pack\"\n");
        pack("sub/deeper.toml", "[[entry]]\nsrc_hex = \"82A1\"\nen = \"not searched\"\n");
        pack("upper.TOML", "[[entry]]\nsrc_hex = \"82A3\"\nen = \"case-sensitive extension\"\n");
    }
};

// The numbers given to loaded() are strings, glyph labels, VRAM patches, messages patched in place
// and packs, followed by the language and whether apply mode is on. Separators have no count of
// their own. French drops from 5 strings to 3 because one entry has an empty fr and another has fr
// = 5.
TEST_F(XlatePacks, ElementsThatLoadPerLanguage)
{
    write_main_pack();
    EXPECT_EQ(init("en"), loaded(5, 1, 2, 1, 2, "en", true));
    // A key for the language that holds no text skips the element, without the fallback.
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("fr"); }), loaded(3, 1, 2, 1, 2, "fr", true));
    // Without apply mode only the translated strings load.
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("jp"); }), loaded(5, 0, 0, 1, 2, "jp", false));
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("off"); }), loaded(5, 0, 0, 1, 2, "off", false));
    // Null clears the language here, whereas text_xlate_init keeps the current one. The strings
    // still number 5, since they fall back to en.
    EXPECT_EQ(stderr_of([] { text_xlate_set_language(nullptr); }), loaded(5, 0, 0, 1, 2, "", false));
}

TEST_F(XlatePacks, LanguageChoice)
{
    pack("a.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hello\"\n");
    EXPECT_EQ(init("en"), loaded(1, 0, 0, 0, 1, "en", true));
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("en"); }), ""); // the same language: no reload
    setenv("PSX_LANG", "de", 1);
    // PSX_LANG beats the argument: en is asked for, de is put in force, and the string loads
    // through its en text.
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("en"); }), loaded(1, 0, 0, 0, 1, "de", true));
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("fr"); }), ""); // still PSX_LANG, read anew
    // An empty PSX_LANG counts as unset, so the argument decides again.
    setenv("PSX_LANG", "", 1);
    EXPECT_EQ(stderr_of([] { text_xlate_set_language("fr"); }), loaded(1, 0, 0, 0, 1, "fr", true));
    // At start-up a null or empty language keeps the one in force.
    EXPECT_EQ(init(nullptr), loaded(1, 0, 0, 0, 1, "fr", true));
    EXPECT_EQ(init(""), loaded(1, 0, 0, 0, 1, "fr", true));
    // The variable overrides the argument at start-up too.
    setenv("PSX_LANG", "it", 1);
    EXPECT_EQ(init("en"), loaded(1, 0, 0, 0, 1, "it", true));
}

TEST_F(XlatePacks, NoFolderLoadsNothingSilently)
{
    EXPECT_EQ(init("en"), "");
    std::filesystem::create_directories(translations());
    // An existing but empty folder does print a summary, and apply mode stays off even for en
    // because there is nothing to apply.
    EXPECT_EQ(init("en"), loaded(0, 0, 0, 0, 0, "en", false));
}

TEST_F(XlatePacks, BrokenAndHostilePacksAreSkipped)
{
    pack("a_good.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hello\"\n");
    pack("b_syntax.toml", "[[entry]\nsrc_hex = \n");
    // An element that is not a table skips its whole pack, entries read before it included.
    pack("c_plain.toml", "msg_sep = [1, 2]\n[[entry]]\nsrc_hex = \"82A482A6\"\nen = \"lost\"\n");
    // RAM ends at 0x80200000. The second entry just fits: 0x801FFFFA plus 4 source bytes and the
    // 2-byte FFFF terminator is exactly that end. The last label, 4 bytes from 0x801FFFFE,
    // overruns by 2, and the two-byte separator at 0x801FFFFF by 1.
    pack("d_ranges.toml",
         "[[entry]]\nsrc_hex = \"8341834283438344\"\nen = \"past the end\"\nram_addr = 0x801FFFFC\n"
         "[[entry]]\nsrc_hex = \"83418342\"\nen = \"fits\"\nterm = \"ffff\"\nram_addr = 0x801FFFFA\n"
         "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"82A0\"\nwidth = 600\nen = \"wide\"\n"
         "[[glyph_label]]\naddr = 0x80100400\nsrc_hex = \"82A0\"\nwidth = 512\nen = \"widest\"\n"
         "[[glyph_label]]\naddr = 0x801FFFFE\nsrc_hex = \"82A0\"\nwidth = 4\nen = \"end\"\n"
         "[[msg_sep]]\naddr = 0x801FFFFF\n");
    // One byte over the limit. Growing an empty file fills it with zeros, so no large string has
    // to be built.
    std::filesystem::resize_file(pack("e_large.toml", ""), (8u << 20) + 1);
    // The brackets are never closed, but the depth limit is hit first, so this pack gets a message
    // where b_syntax is dropped silently.
    pack("f_deep.toml", "[[entry]]\nsrc_hex = \"82A0\"\nen = " + std::string(6000, '[') + "\n");
    // Several packs write to the same output, so each line is searched for on its own and their
    // order does not matter. The 3 strings are Hello and both entries of d_ranges, and the 2 packs
    // are a_good and d_ranges.
    const std::string out = init("en");
    const std::string d = "[xlate] d_ranges.toml: ";
    for (const std::string& line : {
             loaded(3, 1, 0, 1, 2, "en", true), // an entry whose message cannot be written still translates
             std::string("[xlate] c_plain.toml: skipped: an element of [[msg_sep]] is not a table\n"),
             d + "[[entry]] at 0x801FFFFC skipped: the message runs past the end of RAM\n",
             d + "[[glyph_label]] at 0x80100000 skipped: width outside 1 to 512 bytes\n",
             d + "[[glyph_label]] at 0x801FFFFE skipped: the label runs past the end of RAM\n",
             d + "[[msg_sep]] at 0x801FFFFF skipped: the separator runs past the end of RAM\n",
             std::string("[xlate] e_large.toml: skipped: larger than 8 MiB\n"),
             std::string("[xlate] f_deep.toml: skipped: tables, arrays or dotted keys nested deeper than 64 levels\n"),
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
    EXPECT_EQ(out.find("b_syntax"), std::string::npos); // a file that does not parse is no pack
}

TEST_F(XlatePacks, LinksAreFollowedOnlyInsideTheFolder)
{
    ScratchDir outside;
    const auto foreign = outside.write("foreign.toml", "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Foreign\"\n");
    // The .data extension keeps this file from loading by itself, so the single string counted
    // below can only come through the link in.toml.
    const auto inner = pack("inner.data", "[[entry]]\nsrc_hex = \"82A482A6\"\nen = \"Inner\"\n");
    std::filesystem::create_symlink(foreign, translations() + "/out.toml");
    std::filesystem::create_symlink(inner, translations() + "/in.toml");
    // A link without a target must neither count as a pack nor stop the others from loading.
    std::filesystem::create_symlink(translations() + "/missing", translations() + "/dangling.toml");
    const std::string out = init("en");
    EXPECT_NE(out.find(loaded(1, 0, 0, 0, 1, "en", true)), std::string::npos) << out;
    EXPECT_NE(out.find("[xlate] out.toml: skipped: its link leads out of " + translations() + "\n"), std::string::npos)
        << out;
}

} // namespace
