// Cache layout, module names, side files, markers and cache paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "overlay/overlay_cache.h"
#include "overlay/overlay_manifest.h"
#include "overlay/overlay_msg.h"
#include "overlay/overlay_posix.h"
#include "tests/overlay/overlay_fixture.h"

// Feeds the cache helpers literal names, paths and small buffers, and compares both the result and
// what is left in the output arguments. The name and text checks need no files. The marker,
// listing, canonical path and hint checks each build a folder tree in a ScratchDir, call the
// helper on it and read back the result. Buffer sizes are picked at the edge, so a result one byte
// too long must be refused and not cut. The hint check reads the loader's last message, which is
// shared state, so it empties that message before it starts.
TEST(OverlayCacheNames, OnlyTheTwoModuleNameShapesAreAccepted)
{
    struct Case {
        const char* name;
        int ok;
        u32 base, hash;
    };
    // An accepted name is 20 characters, or 29 with a third hex field: 8 + 1 + 8 + 3 = 20, and
    // "_0123ABcd" adds 9. Hex digits may be of either case, but the suffix must be lower-case
    // ".so".
    const Case cases[] = {
        {"00010000_89abcdef.so", 1, 0x00010000u, 0x89ABCDEFu},
        {"0001ABCD_89ABCDEF.so", 1, 0x0001ABCDu, 0x89ABCDEFu},
        {"00010000_89abcdef_0123ABcd.so", 1, 0x00010000u, 0x89ABCDEFu},
        {"00010000_89abcdef.SO", 0, 0, 0},
        {"00010000_89abcdef.dll", 0, 0, 0},
        {"00010000-89abcdef.so", 0, 0, 0},
        {"00010000_89abcdef-0123abcd.so", 0, 0, 0},
        {"00010000_89abcdef_0123abcg.so", 0, 0, 0},
        {"000100000_89abcde.so", 0, 0, 0},  // '_' not at index 8
        {"00010000_89abcdef0.so", 0, 0, 0}, // 21 characters
        {"0001000g_89abcdef.so", 0, 0, 0},
        {"00010000_89abcdef.so.tmp", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Recognisable start values: a refused name must leave both outputs as they were, so a
        // caller's values survive a failed parse.
        u32 base = 0x5555u, hash = 0x6666u;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &base, &hash), c.ok) << c.name;
        EXPECT_EQ(base, c.ok ? c.base : 0x5555u) << c.name;
        EXPECT_EQ(hash, c.ok ? c.hash : 0x6666u) << c.name;
    }
}

TEST(OverlayCacheLayout, DirectoriesCarryTheBuildTagAndTheArchitectureWord)
{
    char dir[256];
    ASSERT_TRUE(overlay_cache_module_dir("/c", "SLUS-00001", "gcc", 0x0badf00du, dir, sizeof dir));
    EXPECT_STREQ(dir, "/c/SLUS-00001/gcc/linux-x64/cg10_ea3d3259_gc0badf00d_f0");
    // A config hash of 0 still fills eight digits in the tag, so folder names keep one length
    // whatever the hash.
    ASSERT_TRUE(overlay_cache_module_dir("/c", "G", "tcc", 0, dir, sizeof dir));
    EXPECT_STREQ(dir, "/c/G/tcc/linux-x64/cg10_ea3d3259_gc00000000_f0");
    // 20 bytes cannot hold this path, and the call must fail and not hand back a shortened folder
    // name.
    EXPECT_FALSE(overlay_cache_module_dir("/c", "G", "tcc", 0, dir, 20));
    ASSERT_TRUE(overlay_cache_shard_dir("/c", "G", dir, sizeof dir));
    EXPECT_STREQ(dir, "/c/G/datashards");
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");

    // The side file's suffix takes the place of ".so" and is not added after it, so module and
    // side file share one stem.
    ASSERT_TRUE(overlay_cache_side_path("/c/a/00010000_89abcdef.so", ".ranges", dir, sizeof dir));
    EXPECT_STREQ(dir, "/c/a/00010000_89abcdef.ranges");
    EXPECT_FALSE(overlay_cache_side_path("/c/a/00010000_89abcdef.SO", ".ranges", dir, sizeof dir));
    // A path shorter than the ".so" it should end in must be refused before its tail is compared.
    EXPECT_FALSE(overlay_cache_side_path("so", ".ranges", dir, sizeof dir));
    ASSERT_TRUE(overlay_abi_marker_path("/c/d", dir, sizeof dir));
    EXPECT_STREQ(dir, "/c/d/.abi_00000016.ok");
}

TEST(OverlayCacheFiles, MarkersListingsAndTheResidentText)
{
    ScratchDir d;
    const std::string dir = d.path().string();
    EXPECT_FALSE(overlay_abi_marker_present(dir.c_str()));
    ASSERT_TRUE(overlay_abi_marker_write(dir.c_str()));
    EXPECT_TRUE(overlay_abi_marker_present(dir.c_str()));
    struct stat st;
    // The marker counts by its name alone; the file itself is empty.
    ASSERT_EQ(stat((dir + "/.abi_00000016.ok").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // The marker anywhere in the first 255 bytes, after binary bytes too; not past them.
    d.write("00010000_00000001.resident", std::string("\0\1zz", 4) + "quorvalin bios resident shard v1\n");
    // The marker text is 32 characters long: after 223 filler bytes it ends at byte 255 and is
    // still found whole. With 224 it ends at byte 256, and its last character falls outside the
    // part that is read.
    d.write("00010000_00000002.resident", std::string(223, 'x') + "quorvalin bios resident shard v1");
    d.write("00010000_00000003.resident", std::string(224, 'x') + "quorvalin bios resident shard v1");
    d.write("00010000_00000004.resident", "quorvalin bios resident shard v2");
    EXPECT_TRUE(cache_path_is_bios_resident((dir + "/00010000_00000001.so").c_str()));
    EXPECT_TRUE(cache_path_is_bios_resident((dir + "/00010000_00000002.so").c_str()));
    EXPECT_FALSE(cache_path_is_bios_resident((dir + "/00010000_00000003.so").c_str()));
    EXPECT_FALSE(cache_path_is_bios_resident((dir + "/00010000_00000004.so").c_str()));
    // No side file was written for this module, and a missing one means not resident.
    EXPECT_FALSE(cache_path_is_bios_resident((dir + "/00010000_00000005.so").c_str()));
    // A FIFO or a link at a side file's name is no side file (a FIFO would block the scan for good).
    ASSERT_EQ(mkfifo((dir + "/00010000_00000006.resident").c_str(), 0600), 0);
    // The link points at a side file that was accepted above, so a refusal can come only from its
    // being a link.
    ASSERT_EQ(symlink((dir + "/00010000_00000001.resident").c_str(), (dir + "/00010000_00000007.resident").c_str()), 0);
    EXPECT_FALSE(cache_path_is_bios_resident((dir + "/00010000_00000006.so").c_str()));
    EXPECT_FALSE(cache_path_is_bios_resident((dir + "/00010000_00000007.so").c_str()));
    int count = -1;
    // The manifest reader gets the same FIFO. It must return null at once, since opening a FIFO
    // for reading normally waits for a writer.
    EXPECT_EQ(parse_manifest((dir + "/00010000_00000006.resident").c_str(), &count, nullptr, nullptr, nullptr), nullptr);

    // Listings keep module names only, sorted.
    for (const char* name : {"00020000_00000002.so", "00010000_0000000a_00000001.so", "00010000_00000001.so.tmp",
                             "notes.txt", "00010000_00000001.so"})
        d.write(name, "x");
    std::vector<OverlayCacheFile> files;
    // The folder also holds the ABI marker, the side files, a FIFO and a link by now; three of the
    // names have a module's shape.
    ASSERT_EQ(psx_overlay_posix_scan_cache_dir(dir.c_str(), &files), 3);
    EXPECT_EQ(files[0].name, "00010000_00000001.so");
    EXPECT_EQ(files[1].name, "00010000_0000000a_00000001.so");
    // The hash is the second field, 0000000a. The third field, 00000001, is not what the listing
    // reports as the hash.
    EXPECT_EQ(files[1].hash, 0xAu);
    EXPECT_EQ(files[2].name, "00020000_00000002.so");
    EXPECT_EQ(files[2].base, 0x20000u);
    // A folder that does not exist counts as an empty one, not as an error.
    EXPECT_EQ(psx_overlay_posix_scan_cache_dir((dir + "/missing").c_str(), &files), 0);
}

TEST(OverlayCachePaths, CanonicalPathsCompareByteForByte)
{
    ScratchDir d;
    std::filesystem::create_directories(d.path() / "root" / "gcc");
    const std::string file = d.write("root/gcc/00010000_00000001.so", "x");
    std::filesystem::create_symlink(d.path() / "root", d.path() / "link");
    char canon[1024], root[1024];
    // The path goes through a link, a "." and a "..", so plain text clean-up would not be enough
    // to match the real file's path.
    ASSERT_TRUE(overlay_path_canonicalize((d.path() / "link/./gcc/../gcc/00010000_00000001.so").c_str(), canon,
                                          sizeof canon));
    // The expected path is canonicalised as well, because the scratch folder may itself lie below
    // a link.
    ASSERT_TRUE(overlay_path_canonicalize(file.c_str(), root, sizeof root));
    EXPECT_TRUE(cache_path_equal(canon, root));
    // strlen(root) bytes hold the characters but not the terminator, one byte short of enough.
    EXPECT_FALSE(overlay_path_canonicalize(file.c_str(), canon, std::strlen(root))); // no room for the terminator
    EXPECT_FALSE(overlay_path_canonicalize((d.path() / "missing").c_str(), canon, sizeof canon));
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The same path must come from an open descriptor, so a file that is already open can be
    // compared with one found by name.
    ASSERT_TRUE(overlay_path_canonicalize_handle(fd, canon, sizeof canon));
    close(fd);
    EXPECT_STREQ(canon, root);

    EXPECT_FALSE(cache_path_equal("/a/B", "/a/b"));
    EXPECT_TRUE(path_component_eq("/c/g/gcc/linux-x64/x.so", "gcc"));
    EXPECT_FALSE(path_component_eq("/c/g/GCC/linux-x64/x.so", "gcc"));
    // A component must match as a whole: "gccx" begins with "gcc" but is another folder.
    EXPECT_FALSE(path_component_eq("/c/g/gccx/x.so", "gcc"));
    EXPECT_TRUE(path_component_eq("tcc", "tcc"));

    struct Case {
        const char* path;
        const char* root;
        int below;
    };
    // Trailing slashes of the root do not count, and the match must end at a component boundary,
    // so "/cachex" is not below "/cache". The root is not below itself. An empty root takes
    // absolute paths and refuses relative ones.
    const Case cases[] = {
        {"/cache/g/x.so", "/cache", 1},  {"/cache/g/x.so", "/cache///", 1}, {"/cachex/g/x.so", "/cache", 0},
        {"/cache", "/cache", 0},         {"/x.so", "", 1},                  {"x.so", "", 0},
        {"/Cache/g/x.so", "/cache", 0},  {"/any/x.so", "/", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache_path_has_root(c.path, c.root), c.below) << c.path << " below " << c.root;
}

// A piece is taken only when it fits whole with the reserve to spare; once
// one does not, later ones are refused too.
TEST(OverlayTextAppend, WholePiecesWithTheReserveToSpare)
{
    char buf[8];
    bool full = false;
    EXPECT_EQ(overlay_text_append(buf, sizeof buf, 0, 2, &full, "%s", "abcde"), 5); // 5 + 2 < 8
    EXPECT_FALSE(full);
    EXPECT_EQ(overlay_text_append(buf, sizeof buf, 5, 0, &full, "%s", "xyz"), 5); // 5 + 3 = 8: no room for the NUL
    EXPECT_TRUE(full);
    EXPECT_STREQ(buf, "abcde");
    // One character would fit, as 5 + 1 < 8, but the flag set by the refused piece blocks it.
    // Without that, a text could go on after a gap.
    EXPECT_EQ(overlay_text_append(buf, sizeof buf, 5, 0, &full, "%s", "x"), 5);
    EXPECT_STREQ(buf, "abcde");
    // The flag belongs to the caller, and clearing it starts a new text in the same buffer.
    full = false;
    // 6 + 2 = 8: the reserve does not fit.
    EXPECT_EQ(overlay_text_append(buf, sizeof buf, 0, 2, &full, "%s", "abcdef"), 0);
    EXPECT_TRUE(full);
    // The buffer held "abcde" before this call, so the refused piece must have put the terminator
    // back at offset 0.
    EXPECT_STREQ(buf, "");
}

TEST(OverlayCacheHint, ModulesUnderAnotherTagAreNamedInTheLastMessage)
{
    ScratchDir d;
    const std::string root = d.path().string();
    const std::filesystem::path arch = d.path() / "G" / "gcc" / "linux-x64";
    d.write("G/gcc/linux-x64/cg10_ea3d3259_gc00000001_f0/00010000_00000001.so", "x"); // this build's own modules
    std::filesystem::create_directories(arch / "cg09_00000000_gc00000001_f0"); // no module
    d.write("G/gcc/linux-x64/cg09_00000000_gc00000001_f0/notes.txt", "x");
    // Empties the last message, so that the check below can tell whether the hint wrote one.
    overlay_loader_log("%s", "");
    EXPECT_FALSE(warn_on_cgtag_mismatch(root.c_str(), "G", "gcc", 1));
    EXPECT_STREQ(overlay_loader_last_msg(), "");
    std::filesystem::create_directories(arch / "cg10_ea3d3259_gc0000beef_f0");
    d.write("G/gcc/linux-x64/cg10_ea3d3259_gc0000beef_f0/00010000_00000001.so", "x");
    // Every such folder is named in turn: the last one listed stays.
    d.write("G/gcc/linux-x64/cg10_ea3d3259_gc0000cafe_f0/00010000_00000001.so", "x");
    EXPECT_TRUE(warn_on_cgtag_mismatch(root.c_str(), "G", "gcc", 1));
    // The expected text is cut to 255 characters because the last message keeps no more than that.
    EXPECT_STREQ(overlay_loader_last_msg(),
                 std::string("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg10_ea3d3259_gc00000001_f0 but "
                             "shards exist under gcc/cg10_ea3d3259_gc0000cafe_f0. The autocompile is writing to a "
                             "DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
                             "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                             "build's framework.")
                     .substr(0, 255)
                     .c_str());
    // Folders under gcc say nothing about tcc: the search stays with the compiler asked for.
    EXPECT_FALSE(warn_on_cgtag_mismatch(root.c_str(), "G", "tcc", 1));
}
