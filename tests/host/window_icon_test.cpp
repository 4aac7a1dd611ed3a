// The window icon: where it is found, what decodes, and the one-time lookup.

#include "launch_fixture.h"

#include "host/window_icon.h"

#include <stb_image_write.h>

namespace {

using WindowIconTest = LaunchTest;

// Tests the window icon code on PNG files written under the fixture's root and program folders:
// the search order, what decodes, the size limits and the path lookup. write_png makes the valid
// images and fills them with bytes derived from their position, so a decoded byte can be checked
// by arithmetic. The last case decodes the icon in the source tree instead.
static void write_png(const fs::path& p, int w, int h)
{
    std::vector<unsigned char> rgba(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = static_cast<unsigned char>(i * 7);
    fs::create_directories(p.parent_path());
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(stbi_write_png(p.c_str(), w, h, 4, rgba.data(), w * 4));
}

TEST_F(WindowIconTest, AssetsFolderWinsThenTheProgramFolderThenTheSiblingAssets)
{
    const fs::path base = root / "tree" / "bin";
    // The sibling path runs through bin/.., which resolves only while bin exists.
    fs::create_directories(base);
    EXPECT_EQ(psx_window_icon_find(base), fs::path());
    // Files are added from the lowest priority to the highest, so each new one has to overtake the
    // one found before.
    write_png(base / ".." / "assets" / "quorvalin.png", 2, 2);
    EXPECT_EQ(psx_window_icon_find(base), base / ".." / "assets" / "quorvalin.png");
    write_png(base / "quorvalin.png", 2, 2);
    EXPECT_EQ(psx_window_icon_find(base), base / "quorvalin.png");
    write_png(base / "assets" / "quorvalin.png", 2, 2);
    EXPECT_EQ(psx_window_icon_find(base), base / "assets" / "quorvalin.png");
    fs::remove(base / "assets" / "quorvalin.png");
    fs::create_directories(base / "assets" / "quorvalin.png"); // a folder is not the icon
    EXPECT_EQ(psx_window_icon_find(base), base / "quorvalin.png");
}

TEST_F(WindowIconTest, OnlyAPngOfSaneSizeDecodes)
{
    write_png(root / "ok.png", 3, 2);
    std::vector<u8> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(psx_window_icon_decode(root / "ok.png", rgba, w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ(rgba[5], 35); // byte 5 of the RGBA rows as written

    write_file(root / "empty.png", "");
    write_file(root / "text.png", "not a png at all");
    write_png(root / "huge.png", 2048, 1);
    std::string cut = read_file(root / "ok.png");
    // Half of the file still has the PNG signature, so it cannot be refused on its first bytes
    // alone.
    write_file(root / "cut.png", cut.substr(0, cut.size() / 2));
    for (const char* name : {"empty.png", "text.png", "huge.png", "cut.png", "missing.png"}) {
        // A refused image must also leave stderr empty.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(psx_window_icon_decode(root / name, rgba, w, h)) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
    }
    psx_apply_window_icon(nullptr, "argv0"); // no window: nothing to do
}

// A side of 1024 and a file of exactly the byte limit still decode.
TEST_F(WindowIconTest, TheSizeLimitsAreInclusive)
{
    std::vector<u8> rgba;
    int w = 0, h = 0;
    write_png(root / "wide.png", 1024, 1);
    write_png(root / "tall.png", 1, 1024);
    write_png(root / "wider.png", 1025, 1);
    EXPECT_TRUE(psx_window_icon_decode(root / "wide.png", rgba, w, h));
    EXPECT_EQ(w, 1024);
    EXPECT_TRUE(psx_window_icon_decode(root / "tall.png", rgba, w, h));
    EXPECT_EQ(h, 1024);
    EXPECT_FALSE(psx_window_icon_decode(root / "wider.png", rgba, w, h));

    write_png(root / "ok.png", 3, 2);
    // Read from the file, since the encoder decides how long it is; one byte less as the limit
    // must refuse the same image.
    const long long bytes = static_cast<long long>(fs::file_size(root / "ok.png"));
    EXPECT_TRUE(psx_image_decode_rgba(root / "ok.png", bytes, 16, rgba, w, h));
    EXPECT_FALSE(psx_image_decode_rgba(root / "ok.png", bytes - 1, 16, rgba, w, h));
}

TEST_F(WindowIconTest, ThePathIsLookedUpOncePerProcess)
{
    // An earlier lookup in this process may have settled the path already, so the two answers are
    // compared with each other and not with a fixed path. The files added in between sit where a
    // fresh search would look.
    const std::string first = psx_window_icon_path("argv0");
    write_png(program / "assets" / "quorvalin.png", 2, 2);
    write_png(program / "quorvalin.png", 2, 2);
    EXPECT_EQ(std::string(psx_window_icon_path("argv0")), first);
}

TEST(ShippedIcon, TheProjectsIconDecodes)
{
    std::vector<u8> rgba;
    int w = 0, h = 0;
    EXPECT_TRUE(psx_window_icon_decode(QV_SOURCE_DIR "/assets/quorvalin.png", rgba, w, h));
    EXPECT_EQ(w, 64);
}

} // namespace
