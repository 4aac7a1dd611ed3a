// The save-state menu image over real slot files: slot 1 holds a container
// and a thumbnail, slot 2 a container only, slot 12 both; the rest are
// empty. Both pages equal their goldens, and the parts named in the
// layout are checked pixel by pixel (texts against the font's own bits).
// The slot dates are file times set by the test and shown in UTC.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "savestate/overlay_canvas.h"
#include "savestate/savestate.h"
#include "savestate/savestate_hooks.h"
#include "tests/config/config_fixture.h"
#include "tests/savestate/golden.h"
#include "tests/savestate/machine_state.h"

namespace {

// Colours are whole pixel words with alpha in the top byte, so every expected colour here starts
// with 0xFF. Gold marks the title and, on the cards, the selected one.
constexpr u32 kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kGold = 0xFFFFD24Du;

// Slot 1's thumbnail with alpha 0 in the file: the menu must make it opaque.
u32 gradient(int x, int y) { return (u32)(x * 2) << 16 | (u32)(y * 2) << 8 | 0x80u; }
// Squares of 16 pixels: (0, 0) gives 0xFF203040 and (16, 0) gives 0xFF30C060. The first differs
// from the opaque form of gradient(0, 0), 0xFF000080, so one corner pixel tells which thumbnail
// was drawn.
u32 checker(int x, int y) { return (x / 16 + y / 16) % 2 ? 0xFF30C060u : 0xFF203040u; }

// Works for both path functions, container and thumbnail, which answer 1 on success. The check is
// EXPECT because gtest's ASSERT macros need a function that returns void.
std::string path_of(int (*name)(int, char*, size_t), int slot)
{
    char buf[600];
    EXPECT_EQ(name(slot, buf, sizeof buf), 1);
    return buf;
}

// The file is three header words, magic, width and height, then the pixels row by row from the
// top. Slots count from 0 here, while the menu prints them from 1.
void write_thumb(int slot, u32 (*colour)(int, int))
{
    std::vector<u32> words = {SAVESTATE_THUMB_MAGIC, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H};
    for (int y = 0; y < SAVESTATE_THUMB_H; y++)
        for (int x = 0; x < SAVESTATE_THUMB_W; x++)
            words.push_back(colour(x, y));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the menu can read it.
    std::ofstream(path_of(savestate_thumb_path, slot), std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), (std::streamsize)(words.size() * 4));
}

// The menu's date comes from the file's modification time, so the contents can be any text. A
// failed ASSERT leaves only this helper, and SetUp goes on.
void write_container(int slot, time_t mtime)
{
    const std::string p = path_of(savestate_slot_path, slot);
    // The temporary stream closes here, before utimensat runs. A stream still open could flush
    // later and replace the chosen time with the current one.
    std::ofstream(p, std::ios::binary) << "a container";
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The pointer starts as 1, not null, so a null in the result proves that the call wrote it. The
// Image only borrows the pixels: copy them if they must be compared with a later drawing.
Image menu_image()
{
    Image i;
    void* p = reinterpret_cast<void*>(1);
    i.got = psx_savestate_menu_overlay_image(&p, &i.w, &i.h);
    i.px = static_cast<const u32*>(p);
    return i;
}

// Each test starts from freshly configured slots in its own scratch directory. The order in SetUp
// matters: configuring comes before the paths are asked for, and the change notice comes after the
// files are written.
class MenuImage : public testing::Test {
protected:
    ScratchDir dir;
    EnvVar tz{"TZ", "UTC"};
    void SetUp() override
    {
        tzset();
        savestate_reset();
        // Whatever configuring prints is captured and dropped to keep it out of the test's output.
        testing::internal::CaptureStdout();
        savestate_configure((dir.path() / "cards").c_str(), kBios, kEntry, "openbios", 0);
        testing::internal::GetCapturedStdout();
        write_container(0, 1673251500); // 2023-01-09 08:05
        write_thumb(0, gradient);
        write_container(1, 1709647650); // 2024-03-05 14:07:30
        write_container(11, 1764547140); // 2025-11-30 23:59
        write_thumb(11, checker);
        // Sent last because the menu looks at the slot files again only after such a notice.
        psx_savestate_menu_note_slots_changed();
    }
    void TearDown() override
    {
        psx_savestate_menu_set_state(0, 0);
        savestate_reset();
        tzset();
    }
};

TEST_F(MenuImage, BothPagesMatchTheirGoldensAndTheLayout)
{
    struct Page {
        int selected;
        const char* golden;
        const char* page;
    };
    // A page shows three slots. Index 0 falls on the first page and index 11 on the last, where
    // slot 12 is the bottom card.
    for (const Page& p : {Page{0, "menu_slot01", "01-03 / 12"}, Page{11, "menu_slot12", "10-12 / 12"}}) {
        SCOPED_TRACE(p.golden);
        psx_savestate_menu_set_state(1, p.selected);
        const Image img = menu_image();
        ASSERT_EQ(img.got, 1);
        // The size is asserted, not just expected, because the pixel checks below index the image
        // by fixed coordinates.
        ASSERT_EQ(img.w, 640);
        ASSERT_EQ(img.h, 480);
        expect_matches_golden(img.px, img.w, img.h, p.golden, true);

        EXPECT_EQ(img.at(10, 100), kBackground);
        EXPECT_EQ(img.at(620, 300), kBackground);
        EXPECT_EQ(img.at(0, 0), kBand);
        EXPECT_EQ(img.at(639, 45), kBand);
        // Row 45 is the last of the top band and row 46 the first of the background, which pins
        // the band's height at 46.
        EXPECT_EQ(img.at(639, 46), kBackground);
        EXPECT_EQ(img.at(639, 410), kBand);
        EXPECT_EQ(img.at(0, 479), kBand);
        EXPECT_TRUE(text_at(img, 24, 14, "SAVE STATES", kGold, 2));
        EXPECT_TRUE(text_at(img, 432, 18, "F7 MENU", 0xFFB8BDC8u));
        EXPECT_TRUE(text_at(img, 24, 42, p.page, 0xFF7F8796u));
        EXPECT_TRUE(text_at(img, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
                            0xFFB8BDC8u));
    }

    // Page one: slot 1 selected with its thumbnail, slot 2's placeholder and date, slot 3 empty.
    psx_savestate_menu_set_state(1, 0);
    Image img = menu_image();
    // (28, 58) lies on the card's edge and (30, 60) inside it. Edge and fill both change with
    // selection, as the second card's colours below show.
    EXPECT_EQ(img.at(30, 60), 0xFF2B2830u);
    EXPECT_EQ(img.at(28, 58), kGold);
    EXPECT_TRUE(text_at(img, 46, 76, "SLOT 01", kGold));
    EXPECT_EQ(img.at(146, 61), 0xFF000000u | gradient(0, 0));
    // The 128 x 96 thumbnail fills a 136 x 102 box by taking the source pixel at x * 128 / 136 and
    // y * 96 / 102, rounded down. Offset (68, 51) reads (64, 48), and the last offset (135, 101)
    // reads (127, 95).
    EXPECT_EQ(img.at(146 + 68, 61 + 51), 0xFF000000u | gradient(64, 48));
    EXPECT_EQ(img.at(146 + 135, 61 + 101), 0xFF000000u | gradient(127, 95));
    EXPECT_TRUE(text_at(img, 306, 100, "2023-01-09 08:05", 0xFFFFFFFFu));
    EXPECT_TRUE(text_at(img, 524, 140, "SELECT", kGold));
    // Cards repeat every 114 rows, so this is the first card's inside point, 60 + 114 = 174.
    EXPECT_EQ(img.at(30, 174), 0xFF191D27u);
    EXPECT_EQ(img.at(28, 172), 0xFF303746u);
    // Without a thumbnail the same 136 x 102 box gets a frame. This corner and (281, 276) are its
    // opposite ends, and (150, 180) is the darker inside.
    EXPECT_EQ(img.at(146, 175), 0xFF3A4352u);
    EXPECT_EQ(img.at(281, 276), 0xFF3A4352u);
    EXPECT_EQ(img.at(150, 180), 0xFF242A35u);
    // NEW belongs to the missing thumbnail, not to an empty slot: slot 2 has a container and still
    // shows its date.
    EXPECT_TRUE(text_at(img, 197, 218, "NEW", 0xFF707887u));
    // The file time ends in 30 seconds, which the menu cuts off without rounding.
    EXPECT_TRUE(text_at(img, 306, 214, "2024-03-05 14:07", 0xFFB2B8C2u));
    EXPECT_TRUE(text_at(img, 46, 304, "SLOT 03", 0xFFE2E5EBu));
    EXPECT_TRUE(text_at(img, 306, 328, "NEW SLOT", 0xFFB2B8C2u));
    EXPECT_NE(img.at(524 + 1, 254), kGold); // SELECT only on the selected card

    // Page four: slot 12 selected at the bottom.
    psx_savestate_menu_set_state(1, 11);
    img = menu_image();
    EXPECT_TRUE(text_at(img, 46, 76, "SLOT 10", 0xFFE2E5EBu));
    EXPECT_TRUE(text_at(img, 46, 304, "SLOT 12", kGold));
    EXPECT_TRUE(text_at(img, 306, 328, "2025-11-30 23:59", 0xFFFFFFFFu));
    EXPECT_TRUE(text_at(img, 524, 368, "SELECT", kGold));
    // The third card's box starts at 61 + 2 * 114 = 289. Offset 20 scales to 18 both ways, and
    // checker(18, 18) is the dark colour.
    EXPECT_EQ(img.at(146 + 20, 289 + 20), checker(20 * 128 / 136, 20 * 96 / 102));
}

// Only action 6 has a label and the others get an empty string. The lower-case k lets the test see
// that the menu draws capitals.
const char* ctrl_k(int action, char* buf, size_t size)
{
    std::snprintf(buf, size, "%s", action == 6 ? "Ctrl+k" : "");
    return buf;
}

TEST_F(MenuImage, SelectionIsClampedAndTheImageIsDrawnOnlyAfterAChange)
{
    // A closed menu yields no image: the call answers 0, clears the pointer and the size, and asks
    // for no present.
    psx_savestate_menu_set_state(0, 4);
    Image img = menu_image();
    EXPECT_EQ(img.got, 0);
    EXPECT_EQ(img.px, nullptr);
    EXPECT_EQ(img.w, 0);
    EXPECT_EQ(img.h, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);

    // 40 is clamped to index 11, so the last page appears with its bottom card selected.
    psx_savestate_menu_set_state(1, 40);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    EXPECT_TRUE(text_at(menu_image(), 24, 42, "10-12 / 12", 0xFF7F8796u));
    EXPECT_TRUE(text_at(menu_image(), 524, 368, "SELECT", kGold));
    // 12 is the first index past the end, which catches a limit that is off by one.
    psx_savestate_menu_set_state(1, 12);
    EXPECT_TRUE(text_at(menu_image(), 524, 368, "SELECT", kGold));
    psx_savestate_menu_set_state(1, -3);
    EXPECT_TRUE(text_at(menu_image(), 24, 42, "01-03 / 12", 0xFF7F8796u));
    EXPECT_TRUE(text_at(menu_image(), 524, 140, "SELECT", kGold));

    // A new thumbnail file shows only once the slots are said to have changed:
    // neither a second request nor the same state again redraws.
    const std::vector<u32> before(menu_image().px, menu_image().px + 640 * 480);
    write_thumb(0, checker);
    // The comparison uses a copy taken before the file changed. Two borrowed pointers could name
    // the same buffer and be equal whatever was drawn.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), menu_image().px));
    psx_savestate_menu_set_state(1, 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), menu_image().px));
    psx_savestate_menu_note_slots_changed();
    EXPECT_EQ(menu_image().at(146, 61), checker(0, 0));

    // The bound key's label, drawn in capitals.
    const SavestateFrontend labels{nullptr, nullptr, nullptr, ctrl_k, nullptr};
    // The labels object is local to the test, so the frontend is taken away again below before it
    // goes out of scope.
    savestate_set_frontend(&labels);
    psx_savestate_menu_note_slots_changed();
    EXPECT_TRUE(text_at(menu_image(), 432, 18, "CTRL+K MENU", 0xFFB8BDC8u));
    savestate_set_frontend(nullptr);
}

} // namespace
