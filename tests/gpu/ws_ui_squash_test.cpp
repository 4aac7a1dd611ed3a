// Sprite tags and the automatic UI squash: tag lifetime and eviction, the
// corner test of axis-aligned quads, grouping by union-find and anchoring by
// thirds, the decoder squashing tagged sprites and prepass items (and
// dropping a prepass whose packet changed), and the groups' debug JSON.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

// Guest memory, VRAM and the squash tables are shared state that the helpers act on: tag_at()
// plays the game marking a sprite, item() fills the prepass by hand, send() draws, and drawn()
// reads back the columns, which are compared with span().
class WsUiSquash : public WsTest {
protected:
    void SetUp() override
    {
        WsTest::SetUp();
        // The tests pass cpu to psx_ws_sprite_tag(), so its read callback has to lead to guest
        // memory before a tag is made.
        cpu.read_word = psx_read_word;
    }
    // The game's sprite routine tags the packet at frame f.
    void tag_at(u32 packet, u32 f)
    {
        // The frame has to be set before the call, because the tag is stamped with the current
        // one. The packet goes in register 4 (a0), the first argument of a MIPS call.
        frame(f);
        cpu.gpr[4] = packet;
        psx_ws_sprite_tag(&cpu);
    }
    static bool tagged(u32 source)
    {
        // The lookup takes no argument: it judges the command whose source address is in this
        // global, which stays set afterwards.
        gp0_cmd_source_addr = source;
        return psx_ws_prim_is_tagged() != 0;
    }
    // A command sent word by word from guest address source, as DMA sends it.
    static void send(u32 source, std::initializer_list<u32> words)
    {
        // The address is set before each word and moves on by 4, so each word arrives with its own
        // guest address.
        for (u32 w : words) {
            gpu_set_gp0_source(source);
            gpu_write_gp0(w);
            source += 4;
        }
        // Without this, words written later through plain gp0() would still carry the address of
        // the last packet.
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    // A prepass item for the command at source, anchored at anchor.
    static void item(u32 source, std::vector<u32> words, s32 anchor)
    {
        WsUiPrepassItem& it = ws_ui_prepass[ws_ui_prepass_count++];
        it = WsUiPrepassItem{};
        it.key = 1;
        // The segment bits and the two low bits are dropped, so 0x80030104 is stored as
        // 0x00030104.
        it.packet = source & 0x1FFFFCu;
        it.words = static_cast<u32>(words.size());
        // The hash is taken over the same words the test will send, so an unchanged packet matches
        // and one altered word makes the item stale.
        it.hash = ws_fnv1a_words(words.data(), it.words);
        it.anchor = anchor;
        // Called once the item is complete, since the table was written directly.
        ws_ui_prepass_changed();
    }
    // The columns of row y in [from, to) that hold a pixel.
    static std::vector<int> drawn(int y, int from, int to)
    {
        // The end column is excluded here, while span() includes its last one: a 16-wide sprite at
        // x 8 is span(8, 23).
        std::vector<int> cols;
        for (int x = from; x < to; x++)
            if (px(x, y))
                cols.push_back(x);
        return cols;
    }
    static std::vector<int> span(int first, int last)
    {
        std::vector<int> v;
        for (int x = first; x <= last; x++)
            v.push_back(x);
        return v;
    }
    // A white 16 x 16 texture of 15-bit texels at VRAM (0, 256).
    static void white_texture(void)
    {
        gp0({0xA0000000u, 0x01000000u, 0x00100010u});
        // Each word holds two texels, so 16 x 16 texels need 128 words. With fewer, the GPU would
        // take the next commands as image data. The texels must not be 0, which a textured
        // primitive leaves undrawn.
        for (int i = 0; i < 128; i++)
            gpu_write_gp0(0x7FFF7FFFu);
    }
    CPUState cpu{};
};

TEST_F(WsUiSquash, FnvHashOfWords)
{
    // An empty list has a fixed hash of its own, which is not 0, and its null pointer must not be
    // read.
    EXPECT_EQ(ws_fnv1a_words(nullptr, 0), 0x44BD2BD473CCF799ull);
    const u32 one = 0x01020304u, three[3] = {0x7C808080u, 0x00140008u, 0x7FC00000u};
    EXPECT_EQ(ws_fnv1a_words(&one, 1), 0x35CBDD77073FE3E6ull);
    EXPECT_EQ(ws_fnv1a_words(three, 3), 0x476A06E565D2DAE3ull);
}

TEST_F(WsUiSquash, TagLivesThreeFramesAndIsFoundFromEitherAddress)
{
    squash_16_9_gameplay();
    gpu_ws_configure(16, 9, 0x80000100u, 0, 1);
    // Only the low half counts and it is signed: 0xFFF6 is -10, and the 0x1234 above it must not
    // leak into the anchor.
    psx_write_word(0x80000100u, 0x1234FFF6u); // anchor x -10
    tag_at(0x80020000u, 10);
    EXPECT_EQ(ws_last_tag_stamp, 10u);
    // A tag made at frame 10 is found at frames 10, 11 and 12 (ages 0 to 2) and is gone at 13.
    for (u32 f = 10; f <= 13; f++) {
        frame(f);
        s32 anchor = 0;
        EXPECT_EQ(ws_tagged_anchor(0x80020004u, &anchor), f <= 12) << "frame " << f << ", after the header";
        EXPECT_EQ(tagged(0x80020000u), f <= 12) << "frame " << f << ", the packet itself";
        if (f <= 12) {
            EXPECT_EQ(anchor, -10);
        }
    }
    // Only the packet address and the word after it count as the packet; the second word after the
    // header does not.
    EXPECT_FALSE(tagged(0x80020008u));
    EXPECT_FALSE(tagged(0xFFFFFFFFu));
    for (u32 f = 20; f <= 30; f++)
        tag_at(0xA0020000u, f); // the KSEG1 alias of the same packet, every frame
    // The last tag was at frame 30, so its age is 2 and it still lives. Had tagging again kept the
    // stamp of frame 20, it would have run out. The lookup uses the KSEG0 address, so both aliases
    // must lead to one entry.
    frame(32);
    EXPECT_TRUE(tagged(0x80020004u));

    // Nothing is tagged with widescreen off, without an anchor word, or for packet 0.
    const struct {
        const char* what;
        u32 anchor_addr, packet;
        s32 mode;
    } refused[] = {{"mode 0", 0x80000100u, 0x80040000u, 0}, {"no anchor word", 0, 0x80040000u, 1},
                   {"packet 0", 0x80000100u, 0x80000000u, 1}};
    for (const auto& r : refused) {
        gpu_ws_configure(16, 9, r.anchor_addr, 0, r.mode);
        tag_at(r.packet, 40);
        // The working setup comes back before the lookup, so a miss means that no tag was stored,
        // not that the lookup itself was refused.
        gpu_ws_configure(16, 9, 0x80000100u, 0, 1);
        EXPECT_FALSE(tagged(r.packet + 4)) << r.what;
    }
}

TEST_F(WsUiSquash, NinthSpriteOnAHomeSlotEvictsAnOldEntryElseTheHome)
{
    gpu_ws_configure(16, 9, 0x80000100u, 0, 1);
    u32 p[9];
    // The addresses are 0x4000 apart and fall on the same home slot. Eight of them fill the slots
    // that can be probed, and the ninth has to push one out.
    for (u32 k = 0; k < 9; k++)
        p[k] = 0x00010000u + k * 0x4000u; // one home slot
    struct Case {
        const char* what;
        u32 frames[8]; // of p0 (the home slot) .. p7, before p8 at frame 110
        std::vector<bool> found;
    };
    const Case cases[] = {
        {"p2 is 3 frames old", {109, 109, 107, 108, 108, 108, 108, 108},
         {true, true, false, true, true, true, true, true, true}},
        {"all younger", {109, 109, 108, 108, 108, 108, 108, 108},
         {false, true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty table, so that p0, tagged first, gets the home slot.
        ws_tags_reset();
        for (u32 k = 0; k < 8; k++)
            tag_at(p[k], c.frames[k]);
        tag_at(p[8], 110);
        std::vector<bool> found;
        for (u32 k = 0; k < 9; k++)
            found.push_back(tagged(p[k]));
        // In the first case p2 is too old to be found anyway; what shows the choice of victim is
        // that p0 survives. In the second no tag is older than 2 frames, so p0 can only be missing
        // because its slot was taken, although it is younger than p2 to p7.
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(WsUiSquash, AxisAlignedQuadIsFourDistinctCorners)
{
    s32 xs[4] = {0, 10, 0, 10}, ys[4] = {0, 0, 10, 10};
    int order[4] = {0, 1, 2, 3};
    // All 24 vertex orders must pass, crossed ones included, since only the set of corners
    // matters. next_permutation() visits them all only because order starts sorted.
    do {
        const s32 px4[4] = {xs[order[0]], xs[order[1]], xs[order[2]], xs[order[3]]};
        const s32 py4[4] = {ys[order[0]], ys[order[1]], ys[order[2]], ys[order[3]]};
        EXPECT_EQ(ws_axis_aligned_quad(px4, py4), 1) << order[0] << order[1] << order[2] << order[3];
    } while (std::next_permutation(order, order + 4));
    struct Case {
        const char* what;
        s32 xs[4], ys[4];
    };
    // Each shape fails to put one vertex on each corner of its bounding box. In the second, for
    // example, (0, 0) occurs twice and (0, 10) is missing.
    const Case refused[] = {
        {"rhombus", {5, 10, 5, 0}, {0, 5, 10, 5}},
        {"two left vertices on one corner", {0, 10, 0, 10}, {0, 0, 0, 10}},
        {"zero width", {4, 4, 4, 4}, {0, 0, 10, 10}},
        {"a vertex inside an edge", {0, 10, 0, 5}, {0, 0, 10, 10}},
    };
    for (const Case& c : refused)
        EXPECT_EQ(ws_axis_aligned_quad(c.xs, c.ys), 0) << c.what;
}

TEST_F(WsUiSquash, GroupingJoinsNeighboursAndAnchorsByThirds)
{
    struct Box {
        s32 key, x, w, y, h;
    };
    struct Case {
        const char* what;
        std::vector<Box> in;
        std::vector<s32> groups, anchors;
        s32 dense = 0;
    };
    // Boxes next to each other in the list may join whatever their keys; boxes with another
    // between them join only with equal keys. The gap runs from edge to edge: 108 to 132 is 24 and
    // joins, 108 to 133 is 25 and does not. A group is numbered by the index of its first box.
    // Stacked boxes spanning 100 to 112 have their centre at 106, just under a third of 320, so
    // they anchor at 0. With dense set nothing is joined and every box anchors at the middle.
    const Case cases[] = {
        // Digit A alone would anchor left (centre 104); with B the group's centre is 113.
        {"adjacent digits 10 apart, other keys", {{1, 100, 8, 20, 8}, {2, 118, 8, 20, 8}}, {0, 0}, {160, 160}},
        {"adjacent but a line apart", {{1, 100, 8, 20, 8}, {2, 118, 8, 33, 8}}, {0, 1}, {0, 160}},
        {"separated, other keys",
         {{1, 100, 8, 20, 8}, {3, 250, 8, 200, 8}, {2, 118, 8, 20, 8}},
         {0, 1, 2},
         {0, 320, 160}},
        {"separated, equal keys",
         {{1, 100, 8, 20, 8}, {3, 250, 8, 200, 8}, {1, 118, 8, 20, 8}},
         {0, 1, 0},
         {160, 320, 160}},
        {"25 apart, equal keys", {{1, 100, 8, 20, 8}, {1, 133, 8, 20, 8}}, {0, 1}, {0, 160}},
        {"24 apart, equal keys", {{1, 100, 8, 20, 8}, {1, 132, 8, 20, 8}}, {0, 0}, {160, 160}},
        {"stacked in a column, other keys, 4 lines apart", {{1, 100, 8, 20, 8}, {2, 104, 8, 32, 8}}, {0, 0}, {0, 0}},
        {"stacked far apart, equal keys", {{1, 100, 8, 20, 8}, {3, 250, 8, 100, 8}, {1, 104, 8, 200, 8}},
         {0, 1, 0},
         {0, 320, 0}},
        {"centred at 100, 160 and 250",
         {{1, 92, 16, 0, 8}, {2, 152, 16, 100, 8}, {3, 242, 16, 200, 8}},
         {0, 1, 2},
         {0, 160, 320}},
        {"dense", {{1, 92, 16, 0, 8}, {1, 100, 16, 0, 8}, {3, 242, 16, 200, 8}}, {0, 1, 2}, {160, 160, 160}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WsUiGroupRecord> r;
        // Group and anchor start at -1, a value no case expects, so a box that was skipped would
        // show.
        for (const Box& b : c.in)
            r.push_back({b.key, b.x, b.w, b.y, b.h, -1, -1});
        ws_ui_group_assign(r.data(), r.size(), 320, c.dense);
        std::vector<s32> groups, anchors;
        for (const WsUiGroupRecord& g : r) {
            groups.push_back(g.group);
            anchors.push_back(g.anchor);
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(anchors, c.anchors);
    }
    WsUiGroupRecord untouched = {1, 100, 8, 20, 8, -7, -7};
    // With a picture width of 0 there are no thirds to choose from, so the record must keep its
    // -7. The null list in the next call must not be read despite its count of 1.
    ws_ui_group_assign(&untouched, 1, 0, 0);
    ws_ui_group_assign(nullptr, 1, 320, 0);
    EXPECT_EQ(untouched.anchor, -7) << "no picture width";
    for (s32 x : {92, 152, 242})
        EXPECT_EQ(ws_ui_anchor_for_bounds(x, 16, 320), x == 92 ? 0 : x == 152 ? 160 : 320);
    // 384 wide: centres 127, 128 (a third), 256 (two thirds) and 257.
    const struct {
        s32 x, anchor;
    } thirds_384[] = {{119, 0}, {120, 192}, {248, 192}, {249, 384}};
    // Both boundaries belong to the middle third: 119 + 8 = 127 goes left, 128 and 256 go to the
    // middle, and 257 goes right.
    for (const auto& c : thirds_384)
        EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, 16, 384), c.anchor) << c.x;
}

// A box more than half the picture wide and more than a quarter tall is
// scenery, as is one covering the whole picture; W 320, H 240.
TEST_F(WsUiSquash, BoxesPastHalfTheWidthAndAQuarterTheHeightAreTooBig)
{
    struct Case {
        s64 x0, y0, x1, y1;
        bool too_big;
    };
    // Both limits must be passed, and reaching one exactly is not enough: 160 is half of 320 and
    // 60 a quarter of 240. The fifth box is the first moved by 100, so position does not matter.
    // The last spans the full width but is only 20 lines tall, as a status bar may be.
    const Case cases[] = {
        {0, 0, 161, 61, true},      {0, 0, 160, 61, false},    {0, 0, 161, 60, false},
        {-5, -5, 330, 250, true},   {100, 100, 261, 161, true}, {0, 0, 320, 20, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws_ui_too_big(c.x0, c.y0, c.x1, c.y1, 0, 320, 240), c.too_big)
            << c.x0 << "," << c.y0 << " .. " << c.x1 << "," << c.y1;
}

TEST_F(WsUiSquash, DecoderSquashesPrepassItemsWhileTheirWordsAreUnchanged)
{
    squash_16_9_gameplay();
    gpu_ws_set_auto_ui_squash(1);
    white_texture();
    gp0({0xE1000110u}); // 15-bit texture page at y 256 for the rectangles
    // These are the addresses of the first command words, 4 past each packet's header.
    const u32 tile = 0x80030004u, sprite = 0x80030104u, big = 0x80030204u;
    const std::vector<u32> tile_words = {0x780000FFu, xy(8, 20)};
    const std::vector<u32> quad_words = {0x2C808080u, xy(250, 40), 0x00000000u, xy(266, 40), 0x01100010u,
                                         xy(250, 56),  0x00001000u, xy(266, 56), 0x00001010u};
    const std::vector<u32> big_words = {0x600000FFu, xy(0, 100), 0x006400C8u}; // 200 x 100
    const auto draw_all = [&](u32 colour) {
        // The fill is 0x100 lines high and so stops just above the texture at y 256, which every
        // later draw still needs.
        gp0({0x02000000u, 0, 0x010003FFu}); // clear the top 256 lines
        std::vector<u32> q = quad_words;
        q[0] = colour;
        // Each word goes in a send() of its own, so the source address is reset between words. The
        // command must therefore be known by the address of its first word.
        for (size_t i = 0; i < q.size(); i++)
            send(sprite + 4 * static_cast<u32>(i), {q[i]});
        // The tile has to follow the sprite: when the sprite is found stale, the tile shows
        // whether the remaining items were dropped too.
        send(tile, {tile_words[0], tile_words[1]});
        send(big, {big_words[0], big_words[1], big_words[2]});
    };
    draw_all(0x2C808080u);
    EXPECT_EQ(drawn(25, 0, 40), span(8, 23)) << "the prepass is empty: nothing squashed";
    EXPECT_EQ(drawn(45, 240, 300), span(250, 265));

    item(tile, tile_words, 0);
    item(sprite, quad_words, 320);
    item(sprite, quad_words, 160); // a second item of the packet: the first one counts
    item(big, big_words, 0);
    draw_all(0x2C808080u);
    // Around 0: 8 -> 6, 16 wide -> 12. Around 320: 250 -> 267, 266 -> 279.
    EXPECT_EQ(drawn(25, 0, 40), span(6, 17));
    EXPECT_EQ(drawn(45, 240, 300), span(267, 278));
    // Squashed around 0, the box would end at column 150 instead of 200, leaving these columns
    // empty.
    EXPECT_EQ(drawn(150, 190, 210), span(190, 199)) << "too big for UI: left alone";
    // Tile and sprite count; the box that is too big is not even a candidate, and the first
    // drawing, with an empty prepass, added nothing.
    EXPECT_EQ(ws_auto_ui_candidate_count, 2u);
    EXPECT_EQ(ws_auto_ui_transform_count, 2u);

    // The game rewrote the sprite's colour after the prepass: the prepass is gone.
    draw_all(0x2C707070u);
    // One rejection, not one per item: the first mismatch empties the prepass, and the commands
    // after it find nothing to compare with.
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_STALE], 1u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(drawn(45, 240, 300), span(250, 265));
    EXPECT_EQ(drawn(25, 0, 40), span(8, 23)) << "nothing else of the list either";
}

TEST_F(WsUiSquash, TaggedSpritesSquashAroundTheirTag)
{
    gpu_ws_configure(16, 9, 0x80000100u, 0, 1);
    gpu_ws_set_full_2d(1);
    white_texture();
    gp0({0xE1000110u});
    // The anchor has to be in memory before tag_at(), which ties it to the packet.
    psx_write_word(0x80000100u, 320u); // the right edge
    const u32 packet = 0x80050000u;
    const auto sprite = [&] {
        gp0({0x02000000u, 0, 0x010003FFu});
        send(packet + 4, {0x64808080u, xy(250, 80), 0x00000000u, 0x00100010u});
    };
    sprite();
    EXPECT_EQ(drawn(85, 240, 300), span(250, 265)) << "untagged";
    tag_at(packet, 1000);
    sprite();
    // Around 320 the left edge goes to 320 - 70 * 3/4 = 267.5 and the right one to 320 - 54 * 3/4
    // = 279.5, which gives columns 267 to 278.
    EXPECT_EQ(drawn(85, 240, 300), span(267, 278));

    // A tagged quad squashes once around its tag, even when the prepass also
    // holds it with another anchor.
    gpu_ws_set_auto_ui_squash(1);
    const std::vector<u32> quad = {0x2C808080u, xy(250, 40), 0x00000000u, xy(266, 40), 0x01100010u,
                                   xy(250, 56),  0x00001000u, xy(266, 56), 0x00001010u};
    item(packet + 4, quad, 0);
    gp0({0x02000000u, 0, 0x010003FFu});
    for (size_t i = 0; i < quad.size(); i++)
        send(packet + 4 + 4 * static_cast<u32>(i), {quad[i]});
    // The range starts at 190 to catch the wrong anchor: around 0 the quad would cover about 187
    // to 199. Squashed twice around 320, it would start near 280.
    EXPECT_EQ(drawn(45, 190, 300), span(267, 278));
}

TEST_F(WsUiSquash, GroupsJson)
{
    gpu_ws_set_auto_ui_squash(1);
    // The text has no outer braces, so it is a fragment to be placed inside an object. With no
    // prepass the rank is -1.
    const std::string empty =
        "\"active\":0,\"squash\":1,\"dense\":0,\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
        "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":0,\"stale\":0},"
        "\"n\":0,\"rank_dropped\":[],\"items\":[]";
    char buf[1024];
    EXPECT_EQ(psx_ws_ui_groups_json(buf, sizeof buf), static_cast<int>(empty.size()));
    EXPECT_EQ(std::string(buf), empty);

    char small[24];
    std::memset(small, '#', sizeof small);
    // As with snprintf, the result is the full length even when the text was cut, so a caller can
    // tell that its buffer was too small. Of the 16 bytes, 15 hold text and the last one the
    // terminator.
    EXPECT_EQ(psx_ws_ui_groups_json(small, 16), static_cast<int>(empty.size()));
    EXPECT_EQ(std::string(small, 15), empty.substr(0, 15));
    EXPECT_EQ(small[15], '\0');
    EXPECT_EQ(std::string(small + 16, 8), "########") << "nothing past the 16 bytes";
    // With no buffer at all, the call only measures.
    EXPECT_EQ(psx_ws_ui_groups_json(nullptr, 0), static_cast<int>(empty.size()));

    ws_ui_rankdrop[0] = WsUiRankDrop{10, 20, 8, 8, 5, 0x64};
    ws_ui_rankdrop_count = 1;
    WsUiPrepassItem& it = ws_ui_prepass[0];
    it = WsUiPrepassItem{};
    // The top bit is set on purpose: the key must print as unsigned hex.
    it.key = 0xABCDEF01u;
    it.x = 100;
    it.w = 8;
    it.y = 20;
    it.h = 8;
    it.anchor = 160;
    // This index comes back as "root", while "i" is the item's position in the table, 0 here.
    it.index = 3;
    it.packet = 0x30004u;
    it.rank = 7;
    it.opcode = 0x2C;
    ws_ui_prepass_count = 1;
    ws_ui_prepass_rank = 7;
    ws_ui_reject[WS_UI_REJECT_STALE] = 2;
    ws_ui_prepass_changed();
    EXPECT_GT(psx_ws_ui_groups_json(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf),
              "\"active\":0,\"squash\":1,\"dense\":0,\"rank\":7,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
              "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":0,"
              "\"stale\":2},\"n\":1,\"rank_dropped\":[{\"op\":\"64\",\"rank\":5,\"x\":10,\"w\":8,\"y\":20,\"h\":8}],"
              "\"items\":[{\"i\":0,\"op\":\"2c\",\"key\":\"abcdef01\",\"root\":3,\"x\":100,\"w\":8,\"y\":20,\"h\":8,"
              "\"band\":1,\"family\":1,\"anchor\":160,\"src\":\"00030004\"}]");
    // Too little room for the elements: they are left out, never cut.
    const int n = psx_ws_ui_groups_json(buf, 300);
    // Without elements the text takes about 200 characters and the item alone about 120 more, so
    // it cannot fit in 300.
    EXPECT_LT(std::strlen(buf), 300u);
    EXPECT_EQ(std::string(buf).find("{\"i\""), std::string::npos);
    EXPECT_GT(n, 0);
}

} // namespace
