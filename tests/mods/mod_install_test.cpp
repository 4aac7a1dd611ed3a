// Installing packages from ZIP archives that Python's zipfile writes (stored
// and deflated entries, a data descriptor, patched directory fields), so the
// archives and the CRC-32 that names the staging folder come from another
// implementation than the one under test.

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "mods/mod_plan.h"
#include "tests/mods/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// Builds one archive per case into argv[1] and writes "<case> <zlib.crc32>"
// lines to crcs.txt. Patches name an entry and a field of its central record
// ("csize", "csize_to_end", "crc", "offset", "offset_plus_1") or of its local
// header ("extra").
const char* kBuildArchives = R"PY(
import hashlib, io, os, struct, sys, warnings, zipfile, zlib
warnings.filterwarnings("ignore")
out = sys.argv[1]
S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
def manifest(version="1.0.0", body="", target=""):
    return ('format_version = 6\nid = "demo"\nversion = "%s"\nname = "Demo"\n'
            '[[target]]\ngame_id = "*"\n%s' % (version, target) + body).encode()
BLOB = bytes(range(256)) * 64
class Unseekable:
    def __init__(self, buf): self.buf = buf
    def write(self, b): return self.buf.write(b)
    def flush(self): pass
def central(data, name):
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        if data[at + 46:at + 46 + n] == name.encode():
            return at
        at = data.find(b"PK\x01\x02", at + 46 + n + e + c)
    raise SystemExit("no central record for " + name)
def build(entries, patch=None, descriptor=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(Unseekable(buf) if descriptor else buf, "w") as z:
        for name, data, method in entries:
            z.writestr(name, data, compress_type=method)
    data = bytearray(buf.getvalue())
    if patch:
        name, field = patch
        at = central(data, name)
        if field == "csize":
            struct.pack_into("<I", data, at + 20, struct.unpack_from("<I", data, at + 20)[0] + 1)
        elif field == "crc":
            struct.pack_into("<I", data, at + 16, struct.unpack_from("<I", data, at + 16)[0] ^ 1)
        elif field == "csize_to_end":
            struct.pack_into("<I", data, at + 20, len(data))
        elif field == "offset":
            struct.pack_into("<I", data, at + 42, len(data) + 100)
        elif field == "offset_plus_1":
            struct.pack_into("<I", data, at + 42, struct.unpack_from("<I", data, at + 42)[0] + 1)
        elif field == "extra":
            local = struct.unpack_from("<I", data, at + 42)[0]
            struct.pack_into("<H", data, local + 28, 0xFFFF)
    return bytes(data)
good = [("manifest.toml", manifest(), D), ("data/a.bin", BLOB, S), ("dir/sub/", b"", S),
        ("docs/readme.txt", b"read me\n" * 100, D), ("empty.txt", b"", S)]
cases = {
    "valid": build(good),
    "nested": build([("pkg/manifest.toml", manifest(), D), ("pkg/a.txt", b"a", S)]),
    "manifest_dir": build([("manifest.toml/", b"", S), ("a.txt", b"a", S)]),
    "stored_size": build(good, ("data/a.bin", "csize")),
    "bad_crc": build(good, ("data/a.bin", "crc")),
    "offset_past_end": build(good, ("data/a.bin", "offset")),
    "payload_past_end": build(good, ("docs/readme.txt", "extra")),
    "compressed_past_end": build(good, ("docs/readme.txt", "csize_to_end")),
    "offset_off_header": build(good, ("data/a.bin", "offset_plus_1")),
    "descriptor": build([("manifest.toml", manifest("1.1.0"), D), ("data/a.bin", BLOB, D),
                         ("raw.bin", b"stored bytes", S)], descriptor=True),
    "duplicate": build([("manifest.toml", manifest("1.2.0"), D), ("a.txt", b"first", S),
                        ("a.txt", b"second", D)]),
    "rejected": build([("manifest.toml", b'format_version = 6\nid = "Demo!"\n', S)]),
    "escaping_version": build([("manifest.toml", manifest("1.0.0-/../../../x"), S)]),
    "build_version": build([("manifest.toml", manifest("1.0.0-beta+exp.sha.5114f85"), S)]),
    "underscore_version": build([("manifest.toml", manifest("1.0.0-rc_1"), S)]),
    "overlay": build([("manifest.toml", manifest("1.3.0", '[[feature]]\nid = "main"\nname = "Main"\n'
                       '[[overlay]]\nfeature = "main"\ntarget = "disc_user"\noffset = 0\nfile = "data/a.bin"\n'
                       'sha256 = "%s"\n' % hashlib.sha256(BLOB).hexdigest(), 'disc_sha256 = "%s"\n' % ("d" * 64)), D),
                      ("data/a.bin", BLOB, S)]),
    "derived": build([("manifest.toml", manifest("1.4.0", '[[derived_disc]]\npatch = "data/a.bin"\n'
                       'patch_sha256 = "%s"\noutput_size = 1024\noutput_sha256 = "%s"\n' % ("e" * 64, "f" * 64)), D),
                      ("data/a.bin", BLOB, S)]),
}
with open(os.path.join(out, "crcs.txt"), "w") as crcs:
    for name, data in cases.items():
        open(os.path.join(out, name + ".zip"), "wb").write(data)
        crcs.write("%s %d\n" % (name, zlib.crc32(data)))
)PY";

// A file that cannot be opened gives an empty string, so the comparison in the test fails instead
// of an exception being thrown. Binary mode keeps the bytes as they are on disk.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SetUp has Python build each archive once per test, install() feeds one of them to the manager by
// its case name, and staging() tells where that archive is unpacked. The tests then compare the
// store's files and catalog with what they were or should be. Needs python3 on the path.
class InstallTest : public StoreTest {
protected:
    // "path:size" for everything below the mods folder, sorted (folders as "path/").
    std::string tree_text() const
    {
        // Walks the whole test directory, so a file written outside the store's own folders is
        // noticed too. The archives are left out as mere input. Items hold sizes, not contents.
        std::vector<std::string> items;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (!e.path().string().starts_with(archives.string()))
                items.push_back(fs::relative(e.path(), dir.path()).string() +
                                (e.is_directory() ? "/" : ":" + std::to_string(e.file_size())));
        // Directory iteration has no fixed order; without sorting, two texts of the same tree
        // could differ.
        std::sort(items.begin(), items.end());
        std::string out;
        for (const std::string& item : items)
            out += item + " ";
        return out;
    }

    void SetUp() override
    {
        archives = dir.path() / "archives";
        fs::create_directories(archives);
        const fs::path script = dir.write("build_archives.py", kBuildArchives);
        const std::string command = "python3 " + script.string() + " " + archives.string();
        // A fatal failure in SetUp keeps the test body from running, so a missing interpreter is
        // reported here and not as a series of install errors.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // Each line is a case name and its decimal CRC-32. The number stays text because it is
        // used only as part of a folder name.
        std::istringstream lines(slurp(archives / "crcs.txt"));
        std::string name, crc;
        while (lines >> name >> crc)
            crcs[name] = crc;
    }

    // The folder name comes from the archive's bytes: a CRC-32 of 1234 gives
    // .staging/install-1234. The same archive therefore meets the same path on every try. at()
    // throws for a name the script did not build.
    fs::path staging(const std::string& name) const { return root() / ".staging" / ("install-" + crcs.at(name)); }

    // The error text, or "ok" after a success that reported id and version.
    std::string install(const std::string& name)
    {
        // Marker values, so that a failing install which still writes to its id or version output
        // is caught below.
        std::string id = "untouched", version = "untouched", error;
        if (!manager.install_archive(archives / (name + ".zip"), &id, &version, &error)) {
            EXPECT_EQ(id + version, "untoucheduntouched") << name;
            return error;
        }
        return "ok " + id + "@" + version;
    }

    // Lies inside the test directory, which is why tree_text() has to skip it.
    fs::path archives;
    // Case name to decimal CRC-32, as Python's zlib computed it.
    std::map<std::string, std::string> crcs;
};

TEST_F(InstallTest, ValidArchivesPublishTheirTreeAndEnterTheCatalog)
{
    ASSERT_EQ(install("valid"), "ok demo@1.0.0");
    const fs::path published = root() / "installed" / "demo" / "1.0.0";
    // The script's blob is the 256 byte values repeated 64 times, 16384 bytes, stored without
    // compression.
    EXPECT_EQ(slurp(published / "data" / "a.bin").size(), 256u * 64);
    EXPECT_EQ(slurp(published / "docs" / "readme.txt").substr(0, 8), "read me\n");
    // The archive has an entry for this folder and no file in it, so the folder exists only if
    // directory entries are created as well.
    EXPECT_TRUE(fs::is_directory(published / "dir" / "sub"));
    EXPECT_TRUE(fs::is_regular_file(published / "empty.txt"));
    EXPECT_EQ(catalog_text(), "demo@1.0.0:installed");
    // The manifest was read from the staging folder, so the catalog must have been pointed at the
    // final place afterwards.
    EXPECT_EQ(manager.catalog["demo"]["1.0.0"].root_dir, published);
    // The .staging folder itself stays behind; only the folder of this install is gone from it.
    EXPECT_TRUE(fs::is_empty(root() / ".staging"));

    // A data descriptor leaves zeros in the local header; of two entries with
    // one name the later one is installed.
    ASSERT_EQ(install("descriptor"), "ok demo@1.1.0");
    // The full size cannot have come from the local header, whose size fields are zero in this
    // archive.
    EXPECT_EQ(slurp(root() / "installed/demo/1.1.0/data/a.bin").size(), 256u * 64);
    EXPECT_EQ(slurp(root() / "installed/demo/1.1.0/raw.bin"), "stored bytes");
    ASSERT_EQ(install("duplicate"), "ok demo@1.2.0");
    // The two entries also differ in method, the first stored and the second deflated, so each
    // must be unpacked by its own record.
    EXPECT_EQ(slurp(root() / "installed/demo/1.2.0/a.txt"), "second");
    // Versions of one package live side by side; installing a newer one does not replace the
    // older.
    EXPECT_EQ(catalog_text(), "demo@1.0.0:installed demo@1.1.0:installed demo@1.2.0:installed");
    // Any version the manifest reader takes names its folder, when it is one folder name.
    ASSERT_EQ(install("build_version"), "ok demo@1.0.0-beta+exp.sha.5114f85");
    EXPECT_TRUE(fs::is_regular_file(root() / "installed/demo/1.0.0-beta+exp.sha.5114f85/manifest.toml"));
    ASSERT_EQ(install("underscore_version"), "ok demo@1.0.0-rc_1");
    EXPECT_TRUE(fs::is_regular_file(root() / "installed/demo/1.0.0-rc_1/manifest.toml"));

    // Again: refused, the installed copy and the catalog untouched, no staging left.
    EXPECT_EQ(install("valid"), "package version is already installed");
    // A folder left here would block the next try with this archive, as the leftover test below
    // shows.
    EXPECT_FALSE(fs::exists(staging("valid")));
    EXPECT_EQ(slurp(published / "data" / "a.bin").size(), 256u * 64);
}

// The manifest is read in the staging folder; the catalog's file paths must
// name the published copies, as a rescan would.
TEST_F(InstallTest, InstalledPackagesNameTheirPublishedFiles)
{
    ASSERT_EQ(install("overlay"), "ok demo@1.3.0");
    // This manifest gives sixty-four e's as the patch hash, which is not the hash of data/a.bin.
    // The install succeeds, so that hash is not compared at this point.
    ASSERT_EQ(install("derived"), "ok demo@1.4.0");
    const QuorvalinV4::ModPackage& overlays = manager.catalog["demo"]["1.3.0"];
    ASSERT_EQ(overlays.overlays.size(), 1u);
    // A path into the staging folder would dangle, because that folder is gone once the package is
    // published.
    EXPECT_EQ(overlays.overlays[0].file, root() / "installed/demo/1.3.0/data/a.bin");
    const QuorvalinV4::ModPackage& derived = manager.catalog["demo"]["1.4.0"];
    ASSERT_EQ(derived.derived_discs.size(), 1u);
    EXPECT_EQ(derived.derived_discs[0].patch, root() / "installed/demo/1.4.0/data/a.bin");
    // Checks that the paths lead to real files, not merely that they are spelled as expected.
    EXPECT_TRUE(fs::is_regular_file(overlays.overlays[0].file));
    EXPECT_TRUE(fs::is_regular_file(derived.derived_discs[0].patch));

    // The overlay's plan reads the published payload.
    QuorvalinV4::ModSelection on;
    // "main" is the feature id in the overlay manifest, and the overlay belongs to that feature.
    on.features["main"] = {true, true, {}, {}};
    manager.selections["demo"] = on;
    // Versions 1.3.0 and 1.4.0 are both installed and only 1.3.0 has an overlay, so the selection
    // must name its version.
    manager.selections["demo"].version = "1.3.0";
    // The manifest's target accepts any game id but asks for a disc hash of sixty-four d's;
    // another hash here would not fit that target.
    const QuorvalinV4::ModResolution plan = manager.resolve("SLUS-00001", "", std::string(64, 'd'));
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    ASSERT_EQ(plan.overlays.size(), 1u);
    // The payload holds the blob's 16384 bytes, so resolving has read the published file and not
    // just noted its path.
    EXPECT_EQ(plan.overlays[0].payload.size(), 256u * 64);
}

TEST_F(InstallTest, FaultyArchivesLeaveTheStoreAsItWas)
{
    // One good install first, so that there is a package and a catalog entry to lose. It also
    // leaves the .staging folder in place, so a later install that needs it adds nothing to the
    // tree.
    ASSERT_EQ(install("valid"), "ok demo@1.0.0");
    const std::string before = tree_text();
    const std::string catalog_before = catalog_text();
    // A manifest the reader refuses is reported with its path in the staging folder, since it is
    // read before publishing.
    const std::string staged_manifest = (staging("rejected") / "manifest.toml").string();
    // Most cases change one directory field of the valid archive. For stored_size the compressed
    // size becomes 16385 against 16384 unpacked bytes; payload_past_end gives the local header
    // 65535 extra bytes, which puts the data's start beyond the archive. The escaping version,
    // joined to installed/demo, would climb to x directly below the root.
    struct Case {
        const char* archive;
        std::string error; // exact, or a prefix ending in ": "
    } cases[] = {
        {"nested", "archive root does not contain manifest.toml"},
        {"manifest_dir", "archive root does not contain manifest.toml"},
        {"stored_size", "stored ZIP entry has inconsistent size"},
        {"bad_crc", "ZIP entry checksum failed: data/a.bin"},
        {"offset_past_end", "ZIP local entry is invalid"},
        {"payload_past_end", "ZIP entry payload is invalid"},
        {"compressed_past_end", "ZIP entry payload is invalid"}, // starts inside, ends outside
        {"offset_off_header", "ZIP local entry is invalid"},
        {"rejected", staged_manifest + ": "},
        {"escaping_version", "package version cannot name a folder: 1.0.0-/../../../x"},
    };
    for (const Case& c : cases) {
        const std::string error = install(c.archive);
        // For the refused manifest only the path prefix is fixed; the size check demands that a
        // reason follows it.
        if (c.error.ends_with(": "))
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << c.archive << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.archive;
        // Some faults show up only after unpacking has begun, the refused manifest for one, so the
        // install has to clean up its own folder.
        EXPECT_FALSE(fs::exists(staging(c.archive))) << c.archive;
        // Compared after each case, so a stray file is blamed on the archive that left it.
        EXPECT_EQ(tree_text(), before) << c.archive;
        EXPECT_EQ(catalog_text(), catalog_before) << c.archive;
    }
}

TEST_F(InstallTest, LeftoversAndBlockedFoldersAreReportedAndKept)
{
    // A leftover of any kind at the staging path (a half-extracted folder,
    // a file, a dangling link) blocks the install and stays as it was.
    fs::create_directories(staging("valid") / "half");
    // The path can be prepared in advance because it depends on nothing but the archive's bytes.
    // The message names it in full, so the user knows what to remove.
    EXPECT_EQ(install("valid"), "install staging path already exists; remove " + staging("valid").string());
    EXPECT_TRUE(fs::exists(staging("valid") / "half"));
    fs::remove_all(staging("valid"));
    put(".staging/install-" + crcs.at("valid"), "a file");
    EXPECT_EQ(install("valid"), "install staging path already exists; remove " + staging("valid").string());
    EXPECT_TRUE(fs::is_regular_file(staging("valid")));
    fs::remove(staging("valid"));
    // The link's target does not exist. A check that follows links, as fs::exists does, would call
    // the path free, so the install has to look at the link itself.
    fs::create_symlink(root() / "nowhere", staging("valid"));
    EXPECT_EQ(install("valid"), "install staging path already exists; remove " + staging("valid").string());
    // is_symlink does not follow the link, so this sees the link even though it leads nowhere.
    EXPECT_TRUE(fs::is_symlink(staging("valid")));
    fs::remove(staging("valid"));

    // A file where the package's folder goes: the reason is the creation's.
    put("installed/demo", "not a folder");
    const std::string error = install("valid");
    const std::string prefix = "cannot create package directory: ";
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    const std::string reason = error.substr(prefix.size());
    // Which error comes back depends on the step that meets the file: creating "demo" gives
    // EEXIST, creating a folder below it gives ENOTDIR. Both count as the real reason.
    EXPECT_TRUE(reason == std::generic_category().message(EEXIST) ||
                reason == std::generic_category().message(ENOTDIR))
        << reason;
    // Unlike the leftovers above, this staging folder was made by the failing install itself, so
    // it must not stay.
    EXPECT_FALSE(fs::exists(staging("valid")));
    EXPECT_EQ(files_text(), "installed/demo=not a folder");
    // Nothing was installed in this test, so any entry would come from one of the refused
    // installs.
    EXPECT_TRUE(manager.catalog.empty());

    std::string error_text;
    // Called directly, not through install(), to pass null for id and version: a caller that wants
    // only the error text may do so. The message names the archive's path.
    EXPECT_FALSE(manager.install_archive(archives / "missing.zip", nullptr, nullptr, &error_text));
    EXPECT_EQ(error_text, "cannot open " + (archives / "missing.zip").string());
}

} // namespace
