// BIOS profiles: the minimal profile, table choice, image resolution by model
// token, every message, and a complete profile.

#include <gtest/gtest.h>

#include "config/bios_profile.h"
#include "host/bios_files.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

namespace {

// The shortest profile these tests load; they vary it by appending text or by swapping a piece
// found in it. It ends inside [recompiler], so a bare key added at the end lands in that table,
// and a fragment for another table must start with its own header. The replacements further down
// search for the ROM name and give its length as a number, so a new name means new lengths there.
const char* const kMinimal = "[program]\nname = \"BIOS\"\nrom = \"bios/SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\n"
                             "text_size = \"0x80000\"\n[recompiler]\nseeds = \"bios/seeds.txt\"\n";

// googletest builds a new fixture object for each test, so a file written by one test cannot turn
// up in the image search of another.
class BiosProfileTest : public ::testing::Test {
protected:
    // This marker makes the scratch folder the project root. The profile lies one level down, in
    // profiles, so without a marker the search would settle elsewhere and the paths expected below
    // dir.path() would not match.
    void SetUp() override { dir.write(".gitignore", ""); }
    // Each call overwrites the same profile, while images written below dir stay, so a test can
    // add an image and load again.
    BiosProfile load(const std::string& text) { return load_bios_config(dir.write("profiles/bios.toml", text)); }
    // Gives "(no throw)" when the profile loads, which fails the comparison with any wanted text.
    // The path is masked because the scratch folder's name is random.
    std::string message(const std::string& text)
    {
        std::string m = thrown_message([&] { load(text); });
        const std::string path = (dir.path() / "profiles/bios.toml").string();
        // Starting again from the front still ends, since "{path}" does not contain the absolute
        // path it replaces.
        for (std::size_t at; (at = m.find(path)) != std::string::npos;)
            m.replace(at, path.size(), "{path}");
        return m;
    }
    ScratchDir dir;
};

TEST_F(BiosProfileTest, MinimalProfile)
{
    const BiosProfile b = load(kMinimal);
    // kMinimal gives no entry_pc, so the load address stands in for it.
    EXPECT_EQ(b.entry_pc, 0xBFC00000u);
    EXPECT_TRUE(b.strict);
    EXPECT_EQ(b.out_dir, dir.path() / "generated");
    EXPECT_EQ(b.seeds_path, dir.path() / "bios/seeds.txt"); // against the project root
    // No such image exists in the folder, and nothing there matches its token; the path is kept as
    // written.
    EXPECT_EQ(b.image_path, dir.path() / "bios/SCPH1001.BIN");
    EXPECT_EQ(b.out_stem, "SCPH1001");
    EXPECT_TRUE(b.bios_vectors.empty() && b.bios_aliases.empty() && b.address_copies.empty() &&
                b.install_slots.empty());
    EXPECT_EQ(b.project_root, dir.path());

    // A [game] block works in place of [program], but [program] wins when both are present. The
    // game.toml loader prefers [game] instead.
    const std::string game = "[game]\nname = \"G\"\nexe = \"g.bin\"\nload_address = \"1\"\ntext_size = \"2\"\n";
    EXPECT_EQ(load(std::string(kMinimal) + game).name, "BIOS");
    EXPECT_EQ(load(game + "[recompiler]\nseeds = \"s\"\n").name, "G");
}

TEST_F(BiosProfileTest, MissingImageFoundByModelToken)
{
    // The named file is missing, so its token X1001 is looked for in the same folder. Case does
    // not matter in the name or the extension, and the .txt file with the same token is passed
    // over.
    dir.write("bios/x1001.ROM", "rom");
    dir.write("bios/x1001.txt", "not an image");
    // 12 is the length of "SCPH1001.BIN"; the result reads "bios/missing-X1001.bin".
    const std::string text = std::string(kMinimal).replace(std::string(kMinimal).find("SCPH1001.BIN"), 12,
                                                           "missing-X1001.bin");
    EXPECT_EQ(load(text).image_path, dir.path() / "bios/x1001.ROM");

    // The "bios" folder beside the named path is searched next; matches are taken by name.
    dir.write("images/bios/b-X7.bin", "");
    // Written after b-X7.bin, yet expected to win: the choice follows the names, not the order of
    // creation.
    dir.write("images/bios/a-x7.bin", "");
    std::string nested = std::string(kMinimal);
    // 17 covers the folder as well, giving "images/X7.bin", so the second folder searched is
    // images/bios.
    nested.replace(nested.find("bios/SCPH1001.BIN"), 17, "images/X7.bin");
    EXPECT_EQ(load(nested).image_path, dir.path() / "images/bios/a-x7.bin");
    // The named folder comes before its "bios" folder, whatever the names.
    dir.write("images/z-x7.rom", "");
    EXPECT_EQ(load(nested).image_path, dir.path() / "images/z-x7.rom");

    std::string none = std::string(kMinimal);
    // No file carries the token Z9, so the load still succeeds and keeps the path from the
    // profile.
    none.replace(none.find("SCPH1001"), 8, "nothing-Z9");
    EXPECT_EQ(load(none).image_path, dir.path() / "bios/nothing-Z9.BIN");
}

TEST_F(BiosProfileTest, ModelTokenAndFolderSearch)
{
    // The token is what follows the last dash of the file name, without folder and extension, in
    // upper case: "missing-scph1001" gives SCPH1001. With no dash the whole stem is used.
    EXPECT_EQ(bios_model_token("bios/missing-scph1001.bin"), "SCPH1001");
    EXPECT_EQ(bios_model_token("a-b-c7.rom"), "C7");
    EXPECT_EQ(bios_model_token("plain.bin"), "PLAIN");
    EXPECT_EQ(bios_model_token(""), "");
    // An absent folder, an empty token and an empty folder name each give an empty path instead of
    // an exception.
    EXPECT_TRUE(bios_find_in_folder("X", dir.path() / "absent").empty());
    EXPECT_TRUE(bios_find_in_folder("", dir.path()).empty());
    EXPECT_TRUE(bios_find_in_folder("X", "").empty());
    std::filesystem::create_directories(dir.path() / "d/x.bin"); // a folder is no image
    EXPECT_TRUE(bios_find_in_folder("X", dir.path() / "d").empty());
}

TEST_F(BiosProfileTest, Messages)
{
    struct Case {
        std::string toml;
        std::string want;
    };
    // Some texts break several rules at once and so fix the order of the checks. The one without
    // 'rom' also lacks [recompiler], but the missing field is reported first; the bad load_address
    // is reported although text_size is absent. 'RAM' is refused because dispatch_key is compared
    // with its case.
    const Case cases[] = {
        {std::string(kMinimal) + "[runtime]\nx = 1\n",
         "{path}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
         "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
         "kernel-call HLE tier.)"},
        {"[recompiler]\nseeds = \"s\"\n", "{path}: missing [program] (or [game]) block"},
        {"[program]\nname = \"B\"\nload_address = \"1\"\n", "{path}: [program] missing 'rom' or 'exe' field"},
        {"[program]\nname = \"B\"\nrom = \"r.bin\"\nload_address = \"1\"\ntext_size = \"2\"\n",
         "{path}: missing [recompiler] block"},
        {"[program]\nname = \"B\"\nrom = \"r.bin\"\nload_address = \"1\"\ntext_size = \"2\"\n[recompiler]\n",
         "{path}: [recompiler] missing 'seeds' field"},
        {std::string(kMinimal) + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "{path}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {std::string(kMinimal) + "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0\"\nrom_hi = \"1\"\n"
                                 "ram_lo = \"2\"\nruntime_base = \"3\"\ndispatch_key = \"RAM\"\n",
         "{path}: address_model.copy 'kernel': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"[program]\nname = \"B\"\nrom = \"r.bin\"\nload_address = \"x\"\n",
         "config field 'program.load_address': expected hex string, got 'x' (stoul)"},
        {std::string(kMinimal) + "[[recompiler.install_slots]]\nram_addr = \"\"\n",
         "config field 'install_slots.ram_addr': expected hex string, got '' (stoul)"},
        {"[program\n", "TOML syntax error in {path}: "},
        {std::string(kMinimal) + "deep = " + std::string(6000, '{') + "\n",
         "TOML syntax error in {path}: tables, arrays or dotted keys nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string got = message(c.toml);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want);
        // A wanted text ending in a space is only the start of the message, as the parser's own
        // words follow; the others must match in full.
        if (c.want.back() != ' ') {
            EXPECT_EQ(got, c.want);
        }
    }
    // Called directly, since load() would create the file first.
    EXPECT_EQ(thrown_message([&] { load_bios_config(dir.path() / "none.toml"); }),
              "config file not found: " + (dir.path() / "none.toml").string());
    EXPECT_THROW(load(std::string(kMinimal) + "[[recompiler.bios_vectors]]\nram_addr = \"1\"\n"), std::exception);
}

TEST_F(BiosProfileTest, CompleteProfile)
{
    // The first vector table leaves out table_ram_addr and is expected to hold 0 there, the second
    // gives 0x874. Addresses are hex strings, but index_reg and table_count are plain integers.
    const BiosProfile b = load(std::string(kMinimal) +
                               "[program.image]\nsha256 = \"abc\"\nredistributable = true\n"
                               "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\n"
                               "table_rom_addr = \"0xBFC10000\"\ntable_count = 192\n"
                               "[[recompiler.bios_vectors]]\nram_addr = \"0xB0\"\nindex_reg = 9\n"
                               "table_rom_addr = \"0xBFC10400\"\ntable_count = 94\ntable_ram_addr = \"0x874\"\n"
                               "[[recompiler.bios_aliases]]\nram_addr = \"0x500\"\ntarget_key = \"0xBFC1E4D4\"\n"
                               "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
                               "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0xBFC1E4D4\"\n"
                               "rom_hi = \"0xBFC23174\"\nram_lo = \"0x500\"\nruntime_base = \"0x80000500\"\n"
                               "dispatch_key = \"ram\"\nkernel_bless = true\n"
                               "[[recompiler.address_model.copy]]\nname = \"shell\"\nrom_lo = \"0xBFC0A500\"\n"
                               "rom_hi = \"0xBFC1E4D4\"\nram_lo = \"0x30000\"\nruntime_base = \"0x80030000\"\n"
                               "dispatch_key = \"rom\"\n"
                               "[[recompiler.install_slots]]\nram_addr = \"0x200\"\n"
                               "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n");
    EXPECT_EQ(b.image_sha256, "abc");
    EXPECT_TRUE(b.redistributable);
    EXPECT_EQ(b.bios_vectors, (std::vector<BiosVectorTable>{{0xA0, 9, 0xBFC10000, 192, 0},
                                                            {0xB0, 9, 0xBFC10400, 94, 0x874}}));
    EXPECT_EQ(b.bios_aliases, (std::vector<BiosAlias>{{0x500, 0xBFC1E4D4}}));
    // The two flags come from dispatch_key ("ram" is true, "rom" false) and kernel_bless, which is
    // false when left out, as for "shell".
    EXPECT_EQ(b.address_copies,
              (std::vector<BiosCopyRange>{{"kernel", 0xBFC1E4D4, 0xBFC23174, 0x500, 0x80000500, true, true},
                                          {"shell", 0xBFC0A500, 0xBFC1E4D4, 0x30000, 0x80030000, false, false}}));
    EXPECT_EQ(b.install_slots, (std::vector<std::uint32_t>{0x200}));
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    // Left out of [recompiler.runtime_exports], so it stays 0.
    EXPECT_EQ(b.deliver_event_ret, 0u);
}

} // namespace
