// The host volume's accessors and collection.ini's [audio] volume.

#include "host/host_volume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/scratch_dir.h"

// Sets the host volume through its setter, its step function and the ini parser, then reads it
// back through the getter. The volume outlives a test, so each test sets a known value before it
// checks anything and leaves 100 behind.
TEST(HostVolume, CollectionIniCases)
{
    struct Case {
        const char* what;
        const char* text;
        int volume;
    } cases[] = {
        {"no file content", "", 100},
        {"spaces around the key", "[audio]\n volume = 35\n", 35},
        {"tabs and CR LF", "[audio]\r\n\tvolume\t=\t45\r\n", 45},
        {"header in other case", "[Audio]\nvolume=35\n", 100},
        {"header with a leading space", " [audio]\nvolume=35\n", 100},
        {"header with a trailing space", "[audio] \nvolume=35\n", 100},
        {"above 100", "[audio]\nvolume=101\n", 100},
        {"100 itself, after a lower value", "[audio]\nvolume=10\nvolume=100\n", 100},
        {"negative", "[audio]\nvolume=-5\n", 100},
        {"letters after the number", "[audio]\nvolume=60abc\n", 60},
        {"plus sign", "[audio]\nvolume=+40\n", 40},
        {"no number", "[audio]\nvolume=abc\nvolume=\n", 100},
        {"another section closes it", "[audio]\nvolume=20\n[video]\nvolume=80\n", 20},
        {"last valid line wins", "[audio]\nvolume=10\nvolume=70\nvolume=200\n", 70},
        {"other keys", "[audio]\nvolumes=5\nvol ume=6\nvolume 7\nvolumx=8\n", 100},
        {"outside any section", "volume=12\n", 100},
        {"no final newline", "[audio]\nvolume=0", 0},
        {"huge number", "[audio]\nvolume=99999999999999999999\n", 100},
    };
    for (const Case& k : cases) {
        // A refused line leaves the volume alone, so it shows up as the 100 set here. Out-of-range
        // values are skipped, not clamped: 10, 70, 200 ends at 70.
        host_volume_set(100);
        host_volume_apply_ini(k.text, std::string(k.text).size());
        EXPECT_EQ(host_volume_get(), k.volume) << k.what;
    }
    host_volume_set(100);
}

TEST(HostVolume, AdjustAndSetClamp)
{
    // 98 + 5 = 103 stops at 100, and 3 - 5 = -2 stops at 0.
    host_volume_set(98);
    host_volume_adjust(5);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(3);
    host_volume_adjust(-5);
    EXPECT_EQ(host_volume_get(), 0);
    // The setter clamps where the parser skips: 250 becomes 100 here.
    host_volume_set(250);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(-1);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_set(100);
}

TEST(HostVolume, LoadsAFileAndIgnoresAMissingOne)
{
    const ScratchDir dir;
    const std::string ini = dir.file("collection.ini");
    host_volume_set(100);
    // Nothing has created the file yet, so the load returns 0 and must leave the volume untouched.
    EXPECT_EQ(host_volume_load_ini(ini.c_str()), 0);
    EXPECT_EQ(host_volume_get(), 100);
    std::FILE* f = std::fopen(ini.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("[general]\nname=x\n[audio]\nvolume = 35\n", f);
    // Closing flushes the buffered text, without which the load could read an empty file.
    std::fclose(f);
    EXPECT_EQ(host_volume_load_ini(ini.c_str()), 1);
    EXPECT_EQ(host_volume_get(), 35);
    host_volume_set(100);
}
