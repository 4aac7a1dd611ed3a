// Module files are checked before they are mapped: a file that another user
// could have planted or changed is refused on every path that maps one (the
// ABI sweep, lazy and BIOS-resident loads, publication, pre-warming), and
// none of its code runs. The fixture's constructor leaves a mark when it runs.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "overlay/overlay_registry.h"
#include "tests/overlay/loader_fixture.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Spoil {
    const char* what;
    const char* fixture;
    // Spoils the installed module (or its folders); returns the reason the
    // refusal gives, or the whole message when it starts with '!'.
    std::string (*apply)(const std::string& module, const std::string& folder);
};

// The module folder below the cache root.
std::string below_root(const std::string& folder)
{
    const std::string tail = folder.substr(folder.find("/GAME/") + 1);
    return tail;
}

std::string group_writable_file(const std::string& m, const std::string&)
{
    chmod(m.c_str(), 0664);
    return "file writable by group or others";
}
std::string others_writable_file(const std::string& m, const std::string&)
{
    chmod(m.c_str(), 0646);
    return "file writable by group or others";
}
std::string symbolic_link(const std::string& m, const std::string& folder)
{
    fs::rename(m, folder + "/real.bin");
    fs::create_symlink(folder + "/real.bin", m);
    return "a symbolic link";
}
std::string group_writable_folder(const std::string&, const std::string& folder)
{
    chmod(folder.c_str(), 0775);
    return "folder " + below_root(folder) + " writable by group or others";
}
std::string linked_folder(const std::string&, const std::string& folder)
{
    fs::rename(folder, folder + ".real");
    fs::create_directory_symlink(folder + ".real", folder);
    return "folder " + below_root(folder) + " is a symbolic link or no folder";
}
std::string another_users_file(const std::string& m, const std::string&)
{
    EXPECT_EQ(chown(m.c_str(), 65534, 65534), 0);
    return "file owned by uid 65534";
}
std::string without_overlay_init(const std::string& m, const std::string&) { return "!no overlay_init in " + m; }

} // namespace

class OverlaySafeLoad : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        mark = scratch.file("constructor.mark");
        setenv("QV_FIXTURE_CONSTRUCTOR_MARK", mark.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QV_FIXTURE_CONSTRUCTOR_MARK");
        LoaderTest::TearDown();
    }

    // In a cache of its own: the sweep at initialisation and a load both
    // refuse the spoiled module with the reason, and its constructor never runs.
    void expect_refused(const Spoil& s, int index)
    {
        use_cache("cache" + std::to_string(index));
        const std::string m = install(gcc, s.fixture, "00020000_00000001", both_functions());
        const std::string reason = s.apply(m, gcc);
        const std::string message =
            reason[0] == '!' ? reason.substr(1) : "unsafe overlay module, " + reason + ": " + m;
        init();
        EXPECT_EQ(s_cache_n, 0) << s.what; // the sweep dropped it
        EXPECT_EQ(load_one_dll(m.c_str(), nullptr), 0) << s.what;
        EXPECT_EQ(std::string(overlay_loader_last_msg()), fitted(message)) << s.what;
        EXPECT_FALSE(exists(mark)) << s.what;
    }

    std::string mark;
};

TEST_F(OverlaySafeLoad, AFileOthersCouldHaveWrittenIsRefusedUnmapped)
{
    const Spoil cases[] = {
        {"group-writable file", "ovl_ctor", group_writable_file},
        {"others-writable file", "ovl_ctor", others_writable_file},
        {"symbolic link", "ovl_ctor", symbolic_link},
        {"group-writable folder", "ovl_ctor", group_writable_folder},
        {"folder through a link", "ovl_ctor", linked_folder},
        {"no overlay_init export", "ovl_ctor_noinit", without_overlay_init},
    };
    int index = 0;
    for (const Spoil& s : cases)
        expect_refused(s, index++);
}

TEST_F(OverlaySafeLoad, AnotherUsersFileIsRefusedUnmapped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    expect_refused({"another user's file", "ovl_ctor", another_users_file}, 0);
}

TEST_F(OverlaySafeLoad, AFileOfTheRunningUserMapsAndTheCacheRootBecomesPrivate)
{
    chmod(root.c_str(), 0777);
    const std::string m = install(gcc, "ovl_ctor", "00020000_00000001", both_functions());
    init();
    EXPECT_TRUE(exists(mark)); // the sweep mapped it
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(load_one_dll(m.c_str(), nullptr), 2);
}

TEST_F(OverlaySafeLoad, PublicationAndPreWarmingCheckTheFileToo)
{
    // Pre-warming: a boot-text module that is group-writable.
    const std::string boot = install(gcc, "ovl_ctor", "00010000_00000001", both_functions());
    const std::string published = install(tcc, "ovl_ctor", "00020000_00000002", both_functions());
    char marker[1024];
    overlay_abi_marker_path(gcc.c_str(), marker, sizeof marker);
    std::ofstream{marker}; // no sweep here: only the pre-warm maps it
    overlay_abi_marker_path(tcc.c_str(), marker, sizeof marker);
    std::ofstream{marker};
    chmod(boot.c_str(), 0664);
    chmod(published.c_str(), 0666);
    overlay_image_warm_set_delay_ms(0);
    init();
    overlay_image_warm_wait_idle();
    EXPECT_EQ(overlay_image_warm_state(0), WARM_FAILED);
    EXPECT_EQ(overlay_loader_prepare_published(published.c_str()), nullptr);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              fitted("unsafe overlay module, file writable by group or others: " + fs::canonical(published).string()));
    EXPECT_FALSE(exists(mark));
}

TEST_F(OverlaySafeLoad, EachFileMapsOnceAndADescriptorNameNeverBringsBackAnotherModule)
{
    // The system loader answers a name it knows with the module it knows by
    // it: mapping through a reused "/proc/self/fd/N" must still map the new file.
    const std::string a = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    const std::string b = install(gcc, "ovl_abi21", "00020000_00000002", both_functions());
    auto abi_of = [](const OverlayModuleFile& m) {
        return reinterpret_cast<PsxOverlayAbiFn>(dlsym(m.handle, "overlay_abi"))();
    };
    OverlayModuleFile first, again, other;
    ASSERT_EQ(overlay_module_file_load(root.c_str(), a.c_str(), nullptr, &first), 1);
    ASSERT_EQ(overlay_module_file_load(root.c_str(), a.c_str(), nullptr, &again), 1);
    EXPECT_EQ(again.handle, first.handle);
    overlay_module_file_release(&again);
    ASSERT_EQ(overlay_module_file_load(root.c_str(), b.c_str(), nullptr, &other), 1);
    EXPECT_NE(other.handle, first.handle);
    EXPECT_EQ(abi_of(first), 22u);
    EXPECT_EQ(abi_of(other), 21u);
    overlay_module_file_release(&other);
    overlay_module_file_release(&first);
    // Unmapped, the first file maps anew.
    ASSERT_EQ(overlay_module_file_load(root.c_str(), a.c_str(), nullptr, &first), 1);
    EXPECT_EQ(abi_of(first), 22u);
    overlay_module_file_release(&first);
}

TEST_F(OverlaySafeLoad, AFileTheSystemLoaderRefusesLeavesItsReason)
{
    // Sections (and so the exports) intact, program headers gone.
    const std::string m = install(gcc, "ovl_plain", "00020000_00000001", both_functions());
    {
        std::fstream f(m, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x20); // e_phoff
        const u64 far = 1ull << 40;
        f.write(reinterpret_cast<const char*>(&far), 8);
    }
    OverlayModuleFile module;
    EXPECT_EQ(overlay_module_file_load(root.c_str(), m.c_str(), nullptr, &module), 0);
    const std::string msg = overlay_loader_last_msg();
    EXPECT_EQ(msg.rfind("LoadLibrary(" + m + ") failed: ", 0), 0u) << msg;
    EXPECT_EQ(module.handle, nullptr);
}
