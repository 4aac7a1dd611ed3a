// Acceptance of overlay modules and the export reader, over the fixture
// modules copied into a scratch cache folder with their manifests.

#include <elf.h>
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "overlay/overlay_accept.h"
#include "overlay/overlay_msg.h"
#include "overlay/overlay_posix.h"
#include "overlay/overlay_services.h"
#include "tests/overlay/overlay_fixture.h"

namespace {

// An F line and an R line share a function's address. The address also names the export the module
// must have: F 80020100 asks for func_80020100, as the ovl_nosecond case shows.
const char kBothFunctions[] = "F 80020010 11111111\nR 80020010 20\nF 80020100 22222222\nR 80020100 40\n";
// Leaves out 80020100, so a module without func_80020100 can still match its manifest.
const char kFirstFunction[] = "F 80020010 11111111\nR 80020010 20\n";

// A file that can't be opened gives an empty vector and no error, so a caller that goes on to edit
// the image has to check it first.
std::vector<u8> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Built from the iterator pair, so zero bytes inside a module image are kept.
std::string bytes_text(const std::vector<u8>& b) { return std::string(b.begin(), b.end()); }

// Copies a fixture module into dir under a module name, with its manifest beside it.
std::string install(const ScratchDir& dir, const char* fixture, const std::string& name, const std::string& manifest)
{
    const std::string path = dir.write(name + ".so", bytes_text(file_bytes(fixture_path(fixture))));
    // The manifest shares the module's stem; the tests find it again by that name when they parse
    // it.
    dir.write(name + ".ranges", manifest);
    return path;
}

int g_loader_answer;
// Stands in for the loader's own checks. ctx is the test's int counter, which shows whether
// acceptance got this far; the answer is whatever the test last put in g_loader_answer.
int loader_checks(void* ctx)
{
    *static_cast<int*>(ctx) += 1;
    // The text is logged on refusal alone, so an accepted module still ends with an empty last
    // message.
    if (!g_loader_answer)
        overlay_loader_log("loader check refused");
    return g_loader_answer;
}

// The section header of .dynsym in an ELF64 image.
Elf64_Shdr* dynsym_header(std::vector<u8>& image)
{
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    for (int i = 0; i < eh.e_shnum; i++) {
        auto* sh = reinterpret_cast<Elf64_Shdr*>(image.data() + eh.e_shoff + (u64)i * sizeof(Elf64_Shdr));
        if (sh->sh_type == SHT_DYNSYM)
            return sh;
    }
    return nullptr;
}


// The dynamic symbol named name in an ELF64 image.
Elf64_Sym* dynamic_symbol(std::vector<u8>& image, const char* name)
{
    const Elf64_Shdr* sh = dynsym_header(image);
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* headers = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
    // sh_link of a symbol table is the section index of its string table, and st_name is an offset
    // into that table.
    const char* strings = reinterpret_cast<const char*>(image.data() + headers[sh->sh_link].sh_offset);
    auto* syms = reinterpret_cast<Elf64_Sym*>(image.data() + sh->sh_offset);
    // The section size gives the entry count: at 24 bytes an entry, 240 bytes hold 10 symbols.
    for (u64 i = 0; i < sh->sh_size / sizeof(Elf64_Sym); i++)
        if (std::strcmp(strings + syms[i].st_name, name) == 0)
            return &syms[i];
    return nullptr;
}

} // namespace

TEST(OverlayAccept, ModulesAreRefusedByTheFirstFailingCheckAndOnlyAcceptedOnesAreInitialised)
{
    struct Case {
        const char* fixture;
        const char* manifest_head; // before the functions
        const char* functions;
        int loader_answer;
        int accepted;
        // Null for accepted modules, which must leave the last message empty.
        const char* message; // %s is the module path
    };
    // ABI 0x15 (21) and 0x17 (23) are both refused against 0x16 (22), so neither an older nor a
    // newer module passes. The pair rows cover the four ways an id can disagree or agree: accepted
    // when both sides lack it or both hold the same one, refused when one side lacks it or the
    // last digit differs. The final row passes the module's other checks, so its refusal can come
    // from the loader callback alone.
    const Case cases[] = {
        {"ovl_abi21", "", kBothFunctions, 1, 0,
         "ABI/flavor mismatch in %s: dll=0x15 runtime=0x16 — rejecting without pathname deletion"},
        {"ovl_abi23", "", kBothFunctions, 1, 0,
         "ABI/flavor mismatch in %s: dll=0x17 runtime=0x16 — rejecting without pathname deletion"},
        {"ovl_plain", "", kBothFunctions, 1, 1, nullptr},
        {"ovl_plain", "P 1122334455667788\n", kBothFunctions, 1, 0,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"ovl_pair", "", kBothFunctions, 1, 0,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"ovl_pair", "P 1122334455667788\n", kBothFunctions, 1, 1, nullptr},
        {"ovl_pair", "P 1122334455667789\n", kBothFunctions, 1, 0,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"ovl_noinit", "", kBothFunctions, 1, 0, "no overlay_init in %s"},
        {"ovl_nosecond", "", kBothFunctions, 1, 0,
         "manifest/export mismatch in %s: missing func_80020100 -- rejecting whole DLL"},
        {"ovl_nosecond", "", kFirstFunction, 1, 1, nullptr},
        {"ovl_noflush", "", kBothFunctions, 1, 0, "no ABI-v11 cycle flush export in %s"},
        {"ovl_plain", "", kBothFunctions, 0, 0, "loader check refused"},
    };
    ScratchDir dir;
    int index = 0;
    for (const Case& c : cases) {
        const int owner = 100 + index; // owners no other test hands out
        char name[32];
        // The index keeps the files of the cases apart in the shared folder: the last case, index
        // 11, becomes 00020000_0000000B with owner 111.
        std::snprintf(name, sizeof name, "00020000_%08X", index);
        const std::string path = install(dir, c.fixture, name, std::string(c.manifest_head) + c.functions);
        int count = 0, has_pair = 0;
        u64 pair = 0;
        OverlayManifestFunc* funcs = parse_manifest(dir.file(std::string(name) + ".ranges").c_str(), &count, &pair,
                                                    &has_pair, nullptr);
        ASSERT_NE(funcs, nullptr) << c.fixture;
        // ref holds the same funcs pointer that is freed at the end of the round, so the free has
        // to follow the acceptance call.
        OverlayManifestRef ref{funcs, count, has_pair, pair};
        void* lib = psx_overlay_posix_library_open(path.c_str(), nullptr, 0);
        ASSERT_NE(lib, nullptr) << c.fixture;
        // Empties the last message, so text left by an earlier case can't satisfy the comparison
        // below.
        overlay_loader_log("%s", "");
        g_loader_answer = c.loader_answer;
        int loader_calls = 0;
        OverlayModuleSyms syms;
        OverlayExports exports;
        const int accepted = overlay_module_accept(lib, path.c_str(), -1, ref, owner, loader_checks, &loader_calls,
                                                   &syms, &exports);
        EXPECT_EQ(accepted, c.accepted) << c.fixture << " " << c.manifest_head;
        // Asked of the module itself: 1 after acceptance and 0 after refusal, which shows that a
        // refused module's init was not run.
        auto inited = fixture_sym<int (*)(void)>(lib, "fixture_inited");
        ASSERT_NE(inited, nullptr);
        EXPECT_EQ(inited(), c.accepted) << c.fixture << " " << c.manifest_head;
        if (c.accepted) {
            EXPECT_STREQ(overlay_loader_last_msg(), "");
            // Acceptance registers the module's own flush export under the owner; the refused
            // branch expects nothing registered there.
            EXPECT_EQ(overlay_owner_flush(owner), fixture_sym<PsxOverlayFlushFn>(lib, "overlay_flush_cycles"));
            EXPECT_TRUE(exports.has("func_80020010"));
        } else {
            char expected[512];
            std::snprintf(expected, sizeof expected, c.message, path.c_str());
            EXPECT_STREQ(overlay_loader_last_msg(), expected);
            EXPECT_EQ(overlay_owner_flush(owner), nullptr);
        }
        // The loader's own checks come after checks 1 to 5.
        EXPECT_EQ(loader_calls, c.accepted || c.loader_answer == 0) << c.fixture;
        // Closed after the last use of inited, which points to code inside the module.
        psx_overlay_posix_library_close(lib);
        std::free(funcs);
        index++;
    }
}

TEST(OverlayAccept, AModuleFileWithoutDynamicSymbolsIsRefusedAfterTheLoaderChecks)
{
    // The system loader maps through the program headers; the section headers
    // only name the tables. With .dynsym renamed away the file still maps.
    ScratchDir dir;
    std::vector<u8> image = file_bytes(fixture_path("ovl_plain"));
    Elf64_Shdr* sh = dynsym_header(image);
    ASSERT_NE(sh, nullptr);
    // With the type changed, a search for SHT_DYNSYM finds no table, though the symbol data is
    // still in the file.
    sh->sh_type = SHT_PROGBITS;
    const std::string path = dir.write("00020000_00000001.so", bytes_text(image));
    dir.write("00020000_00000001.ranges", kBothFunctions);
    int count = 0;
    // No pair outputs are asked for, and the ref below passes 0 for both pair fields; ovl_plain is
    // accepted without an id.
    OverlayManifestFunc* funcs = parse_manifest(dir.file("00020000_00000001.ranges").c_str(), &count, nullptr, nullptr, nullptr);
    ASSERT_NE(funcs, nullptr);
    void* lib = psx_overlay_posix_library_open(path.c_str(), nullptr, 0);
    ASSERT_NE(lib, nullptr);
    g_loader_answer = 1;
    int loader_calls = 0;
    OverlayModuleSyms syms;
    OverlayExports exports;
    EXPECT_EQ(overlay_module_accept(lib, path.c_str(), -1, OverlayManifestRef{funcs, count, 0, 0}, 7, loader_checks,
                                    &loader_calls, &syms, &exports),
              0);
    // One call shows that the loader callback ran before the missing table was noticed.
    EXPECT_EQ(loader_calls, 1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "no export dir in " + path);
    EXPECT_EQ(fixture_sym<int (*)(void)>(lib, "fixture_inited")(), 0);
    psx_overlay_posix_library_close(lib);
    std::free(funcs);
}

TEST(OverlayElf, ExportsAreTheModulesOwnDefinitionsAndNoShim)
{
    const int fd = open(fixture_path("ovl_plain").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    OverlayExports e;
    ASSERT_EQ(overlay_elf_exports_fd(fd, &e), 1);
    close(fd);
    for (const char* name : {"overlay_abi", "overlay_init", "overlay_flush_cycles", "func_80020010", "func_80020100",
                             "fixture_call_slot"})
        EXPECT_TRUE(e.has(name)) << name;
    // Hidden: the shims, the table copy and the counter (else the program's own
    // functions of the same names would take the shims' calls), and undefined imports.
    for (const char* name : {"overlay_pair_id", "psx_cyc_load_word_slow", "gte_execute", "g_cbs", "s_pending_cycles",
                             "psx_module_flush", "memcpy"})
        EXPECT_FALSE(e.has(name)) << name;
    OverlayExports pair, noflush;
    // The image is a temporary that is gone after this statement, yet has() is asked afterwards,
    // so the export list must not point into the image.
    EXPECT_EQ(overlay_elf_exports_bytes(file_bytes(fixture_path("ovl_pair")).data(),
                                        file_bytes(fixture_path("ovl_pair")).size(), &pair), 1);
    EXPECT_TRUE(pair.has("overlay_pair_id"));
    const std::vector<u8> nf = file_bytes(fixture_path("ovl_noflush"));
    EXPECT_EQ(overlay_elf_exports_bytes(nf.data(), nf.size(), &noflush), 1);
    // Checked together with overlay_init, so the missing name can't be explained by an empty list.
    EXPECT_FALSE(noflush.has("overlay_flush_cycles"));
    EXPECT_TRUE(noflush.has("overlay_init"));
}

TEST(OverlayElf, DamagedImagesHaveNoExports)
{
    const std::vector<u8> good = file_bytes(fixture_path("ovl_plain"));
    // The damage functions write into the header without checks, so an unread fixture has to stop
    // the test here.
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    struct Case {
        const char* what;
        void (*damage)(std::vector<u8>&);
    };
    // 40 bytes are less than the 64-byte ELF64 header. 60000 section headers would take 3,840,000
    // bytes. A table starting 8 bytes before the end can't hold one 24-byte symbol. Adding 3
    // breaks the whole-entry rule, while 24 shifted by 40 is still a multiple of 24, so that row
    // tests the bound and not the divisibility. The resize inside the symbol table reads sh_offset
    // before it shrinks the vector, so the header pointer is still valid then.
    const Case cases[] = {
        {"truncated header", [](std::vector<u8>& b) { b.resize(40); }},
        {"truncated inside the symbol table", [](std::vector<u8>& b) { b.resize(dynsym_header(b)->sh_offset + 8); }},
        {"not ELF", [](std::vector<u8>& b) { b[1] = 'X'; }},
        {"32-bit class", [](std::vector<u8>& b) { b[EI_CLASS] = ELFCLASS32; }},
        {"section headers past the end",
         [](std::vector<u8>& b) { reinterpret_cast<Elf64_Ehdr*>(b.data())->e_shoff = b.size(); }},
        {"too many sections", [](std::vector<u8>& b) { reinterpret_cast<Elf64_Ehdr*>(b.data())->e_shnum = 60000; }},
        {"symbol table past the end", [](std::vector<u8>& b) { dynsym_header(b)->sh_offset = b.size() - 8; }},
        {"symbol table size not whole entries", [](std::vector<u8>& b) { dynsym_header(b)->sh_size += 3; }},
        {"huge symbol table", [](std::vector<u8>& b) { dynsym_header(b)->sh_size = 24ull << 40; }},
        {"string table index outside", [](std::vector<u8>& b) { dynsym_header(b)->sh_link = 9999; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so one kind of damage can't hide another.
        std::vector<u8> b = good;
        c.damage(b);
        OverlayExports e;
        EXPECT_EQ(overlay_elf_exports_bytes(b.data(), b.size(), &e), 0) << c.what;
        // A refused image must not leave a partly filled list either.
        EXPECT_TRUE(e.names.empty()) << c.what;
    }
    // The undamaged image must read, which shows that the zeros above come from the damage.
    OverlayExports e;
    EXPECT_EQ(overlay_elf_exports_bytes(good.data(), good.size(), &e), 1);
    EXPECT_EQ(overlay_elf_exports_fd(-1, &e), 0);
    // An empty symbol table is read as no exports.
    std::vector<u8> empty = good;
    // Zero is a whole number of entries, so this is success with no names, unlike the damaged
    // images, which return 0.
    dynsym_header(empty)->sh_size = 0;
    OverlayExports none;
    EXPECT_EQ(overlay_elf_exports_bytes(empty.data(), empty.size(), &none), 1);
    EXPECT_TRUE(none.names.empty());
}

TEST(OverlayElf, ExportsAreDefinedGlobalOrWeakSymbolsWhereverTheTablesLie)
{
    // A name the module only imports is no export: the system loader would
    // find some other module's definition under it.
    struct Case {
        const char* what;
        void (*change)(Elf64_Sym&);
        bool exported;
    };
    // ELF64_ST_INFO packs binding and type into one byte, so both are written again when the
    // binding changes. The first row changes nothing and is the control.
    const Case cases[] = {
        {"global", [](Elf64_Sym&) {}, true},
        {"weak", [](Elf64_Sym& s) { s.st_info = ELF64_ST_INFO(STB_WEAK, STT_FUNC); }, true},
        {"local", [](Elf64_Sym& s) { s.st_info = ELF64_ST_INFO(STB_LOCAL, STT_FUNC); }, false},
        {"undefined", [](Elf64_Sym& s) { s.st_shndx = SHN_UNDEF; }, false},
        {"hidden", [](Elf64_Sym& s) { s.st_other = STV_HIDDEN; }, false},
    };
    const std::vector<u8> good = file_bytes(fixture_path("ovl_plain"));
    for (const Case& c : cases) {
        std::vector<u8> b = good;
        Elf64_Sym* s = dynamic_symbol(b, "func_80020100");
        ASSERT_NE(s, nullptr);
        c.change(*s);
        OverlayExports e;
        // The read succeeds in every row: a symbol that isn't exported is skipped and does not
        // make the image bad.
        ASSERT_EQ(overlay_elf_exports_bytes(b.data(), b.size(), &e), 1) << c.what;
        EXPECT_EQ(e.has("func_80020100"), c.exported) << c.what;
        // The neighbouring function stays exported, so the change affects its own symbol alone.
        EXPECT_TRUE(e.has("func_80020010")) << c.what;
    }
    // The symbol table named by the last section header, which ends the file.
    std::vector<u8> b = good;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(b.data());
    // The case depends on this layout: the last header must end exactly at the file's end, where a
    // bounds check that is one too strict would refuse it.
    ASSERT_EQ(eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr), b.size());
    Elf64_Shdr* sh = dynsym_header(b);
    // The copy keeps sh_offset, sh_size and sh_link, so the symbols and their strings are found
    // from the new place.
    reinterpret_cast<Elf64_Shdr*>(b.data() + eh->e_shoff)[eh->e_shnum - 1] = *sh;
    // Done after the copy, or the copy would lose its type too. Now the search must go as far as
    // the last header to find a symbol table.
    sh->sh_type = SHT_PROGBITS;
    OverlayExports e;
    ASSERT_EQ(overlay_elf_exports_bytes(b.data(), b.size(), &e), 1);
    EXPECT_TRUE(e.has("func_80020100"));
}
