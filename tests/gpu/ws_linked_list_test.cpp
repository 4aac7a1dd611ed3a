// The ordering-table prepass on lists in guest RAM, sent through the real
// linked-list walker with the DMA controller's callbacks: ranks, the
// collection rule, the rank filter and dense grouping, the checks that drop a
// prepass whose list changed, and the limits that give a list up.

#include <gtest/gtest.h>

#include <vector>

#include "devices/dma.h"
#include "gpu/gpu_dma_walker.h"
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

constexpr u32 k_end = 0xFFFFFFu;

// The DMA controller's callbacks, as it hands them to the walker.
u32 ll_resolve(void*, u32 a) { return psx_mod_gpu_dma_resolve_address(a); }
u32 ll_read(void*, u32 a) { return psx_read_word(a); }
void ll_header(void*, u32 a, u32 h) { gpu_ws_validate_linked_list_header(a, h); }
int ll_begin(void*, u32 a, u32 n)
{
    gpu_ws_validate_linked_list_node(a, n);
    gpu_set_gp0_linked_list_node(a, n);
    return 1;
}
std::vector<u16> g_ranks_seen; // gp0_ot_rank at every word sent
void ll_emit(void*, u32 a, u32 w)
{
    g_ranks_seen.push_back(gp0_ot_rank);
    gpu_set_gp0_source(a);
    gpu_write_gp0(w);
}
void ll_complete(void*, bool) { gpu_ws_end_linked_list(); }
const DmaGpuLlOps k_ops = {ll_resolve, ll_read, ll_header, ll_begin, ll_emit, ll_complete};

class WsLinkedList : public WsTest {
protected:
    void SetUp() override
    {
        WsTest::SetUp();
        squash_16_9_gameplay();
        gpu_ws_set_auto_ui_squash(1);
        g_ranks_seen.clear();
    }
    static void poke(u32 a, u32 w) { psx_write_word_raw(a, w); }
    // A node at a with its payload words, linked to next.
    static void node(u32 a, std::vector<u32> payload, u32 next)
    {
        poke(a, static_cast<u32>(payload.size()) << 24 | (next & k_end));
        for (size_t i = 0; i < payload.size(); i++)
            poke(a + 4 + 4 * static_cast<u32>(i), payload[i]);
    }
    // A 16 x 16 textured sprite (variable-size rectangle) at x, y.
    static std::vector<u32> sprite(int x, int y, u32 clut = 0x7F00u)
    {
        return {0x64808080u, xy(x, y), clut << 16, 16u << 16 | 16u};
    }
    // An ordering table of n empty nodes from base, 16 bytes apart; item
    // nodes placed behind slot k at items + 0x40 k.
    static u32 slot(u32 base, int k) { return base + 16u * static_cast<u32>(k); }
    // Begin, prepass, then the walk to its end, as a linked-list DMA runs.
    static void send(u32 list, u32 node_limit = 0x40000u)
    {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(list);
        DmaGpuLlState s{};
        dma_gpu_ll_start(&s, list, node_limit);
        while (s.active)
            dma_gpu_ll_advance(&s, 1u << 20, &k_ops, nullptr);
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    static u32 reject(int why) { return ws_ui_reject[why]; }
};

TEST_F(WsLinkedList, EmptyNodesCountRanksAndOnlySpritesBehindTheFirstAreCollected)
{
    // slot 0 -> 1 -> 2 -> sprite -> end: the sprite hangs after the third empty node.
    node(0x1000, {}, 0x1010);
    node(0x1010, {}, 0x1020);
    node(0x1020, {}, 0x2000);
    node(0x2000, sprite(40, 50), k_end);
    send(0x1000);
    ASSERT_EQ(ws_ui_prepass_count, 1u);
    EXPECT_EQ(ws_ui_prepass[0].rank, 2);
    EXPECT_EQ(ws_ui_prepass[0].packet, 0x2004u);
    EXPECT_EQ(ws_ui_prepass[0].x, 40);
    EXPECT_EQ(ws_ui_prepass[0].w, 16);
    EXPECT_EQ(ws_ui_prepass[0].anchor, 0) << "left third";
    EXPECT_EQ(ws_ui_prepass_rank, 2);
    ASSERT_EQ(ws_ui_prepass_node_count, 4u);
    EXPECT_EQ(ws_ui_prepass_nodes[0].hash, 0x44BD2BD473CCF799ull) << "the empty hash";
    EXPECT_EQ(ws_ui_prepass_nodes[3].count, 4u);
    EXPECT_EQ(g_ranks_seen, std::vector<u16>(4, 2)) << "the sprite's words go out at rank 2";
    EXPECT_EQ(gp0_ot_rank, 0xFFFFu) << "outside a list";
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 0u) << "an unchanged list passes every check";
    EXPECT_GE(ws_auto_ui_candidate_count, 1u) << "the decoder found it";

    // The same sprite before the first empty node has no rank.
    node(0x2000, sprite(40, 50), 0x1000);
    node(0x1020, {}, k_end);
    send(0x2000);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_node_count, 4u) << "nodes are still recorded";
}

TEST_F(WsLinkedList, OnlyTheFrontRankIsKeptAndTheFirstEightDroppedAreListed)
{
    // Ten sprites behind slot 5, two behind slot 7 of an eight-slot table.
    for (int k = 0; k < 8; k++)
        node(slot(0x1000, k), {}, k == 5 ? 0x3000u : k == 7 ? 0x4000u : slot(0x1000, k + 1));
    for (int i = 0; i < 10; i++)
        node(0x3000 + 0x20u * i, sprite(10 + 20 * i, 100), i == 9 ? slot(0x1000, 6) : 0x3000 + 0x20u * (i + 1));
    node(0x4000, sprite(250, 10), 0x4020);
    node(0x4020, sprite(270, 10), k_end);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    ASSERT_EQ(ws_ui_prepass_count, 2u);
    EXPECT_EQ(ws_ui_prepass_rank, 7);
    EXPECT_EQ(ws_ui_prepass[0].index, 10u) << "collection order before the filter";
    EXPECT_EQ(ws_ui_prepass[1].x, 270);
    EXPECT_EQ(ws_ui_rankdrop_count, 8u);
    EXPECT_EQ(ws_ui_rankdrop[7].x, 150);
    EXPECT_EQ(ws_ui_rankdrop[7].rank, 5);
    EXPECT_EQ(reject(WS_UI_REJECT_RANK), 10u);
    EXPECT_EQ(ws_ui_prepass[0].anchor, 320) << "the pair joins and sits in the right third";
}

TEST_F(WsLinkedList, RectangleSizes)
{
    struct Case {
        u32 op, w2, w3;
        s32 w, h; // 0, 0: degenerate
    } cases[] = {
        {0x60, 0x00F00500u, 0, 1023, 240}, // a bit of 10-15 set: the widest rectangle
        {0x60, 0x02000010u, 0, 16, 511},   // taller than VRAM
        {0x60, 0x000A0000u, 0, 0, 0},      // no width
        {0x64, 0, 0x00200030u, 48, 32},    // textured: the size is word 3
        {0x64, 0, 0x02000010u, 16, 0},     // h is 9 bits: 512 reads as 0
        {0x68, 0, 0, 1, 1},
        {0x74, 0, 0, 8, 8},
        {0x7C, 0, 0, 16, 16},
    };
    for (const Case& c : cases) {
        const u32 words[4] = {c.op << 24, xy(-3, 7), c.w2, c.w3};
        s32 x, y, w, h;
        const int ok = ws_ui_rect_box(words, &x, &y, &w, &h);
        SCOPED_TRACE(testing::Message() << std::hex << c.op << " " << c.w2 << " " << c.w3);
        EXPECT_EQ(x, -3);
        EXPECT_EQ(y, 7);
        if (c.h == 0 || c.w == 0) {
            EXPECT_EQ(ok, 0);
        } else {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

TEST_F(WsLinkedList, CollectionRuleCountsWhatItRefuses)
{
    node(0x1000, {}, 0x2000);
    node(0x2000,
         {
             0x2C808080u, xy(0, 0), 0, xy(16, 0), 0, xy(0, 16), 0, xy(16, 16), 0, // flat textured quad: kept
             0x2C808080u, xy(0, 0), 0, xy(20, 5), 0, xy(0, 16), 0, xy(16, 16), 0, // skewed: not axis-aligned
             0x28808080u, xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8),                 // untextured quad
             0x64808080u, xy(0, 0), 0, 0x00F00140u,                               // whole picture: too big
             0x02000000u, 0, 0x00100010u,                                         // fill
             // shaded textured quad, vertices every third word: kept
             0x3C808080u, xy(40, 0), 0, 0x808080u, xy(56, 0), 0, 0x808080u, xy(40, 24), 0, 0x808080u, xy(56, 24), 0,
             // textured triangle whose corners with (0, 0) would make a square
             0x24808080u, xy(16, 0), 0, xy(0, 16), 0, xy(16, 16), 0,
         },
         k_end);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    ASSERT_EQ(ws_ui_prepass_count, 2u);
    EXPECT_EQ(ws_ui_prepass[0].w, 16);
    EXPECT_EQ(ws_ui_prepass[1].x, 40);
    EXPECT_EQ(ws_ui_prepass[1].h, 24);
    EXPECT_EQ(reject(WS_UI_REJECT_NOT_AXIS), 1u);
    EXPECT_EQ(reject(WS_UI_REJECT_OPCODE), 3u);
    EXPECT_EQ(reject(WS_UI_REJECT_TOO_BIG), 1u);
}

TEST_F(WsLinkedList, APayloadWordChangedAfterThePrepassDropsItForTheList)
{
    node(0x1000, {}, 0x2000);
    node(0x2000, sprite(8, 8), 0x2020);
    node(0x2020, sprite(30, 8), k_end);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    ASSERT_EQ(ws_ui_prepass_count, 2u);
    poke(0x2024 + 4, xy(31, 8)); // the second sprite moves before DMA sends it
    const u64 transforms = ws_auto_ui_transform_count;
    DmaGpuLlState s{};
    dma_gpu_ll_start(&s, 0x1000, 0x40000u);
    while (s.active)
        dma_gpu_ll_advance(&s, 1u << 20, &k_ops, nullptr);
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 1u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFFu);
    EXPECT_EQ(ws_auto_ui_transform_count, transforms + 1) << "the first sprite was squashed, the moved one not";

    // A change in a node that holds no item is caught by the node check alone.
    node(0x2020, sprite(30, 8), 0x2040);
    node(0x2040, {0x02000000u, 0, 0x00100010u}, k_end);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    poke(0x2044, 0x02000001u);
    gpu_ws_validate_linked_list_node(0x2020, 4);
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 0u);
    gpu_ws_validate_linked_list_node(0x2040, 3);
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 1u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);

    // A changed next pointer is caught at the header.
    node(0x2020, sprite(30, 8), k_end);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    gpu_ws_validate_linked_list_header(0x2000, 4u << 24 | 0x2040u);
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 1u) << "counters restart with each prepass";
    EXPECT_EQ(ws_ui_prepass_count, 0u);
}

// A mod hangs its own node into the list from its GPU DMA memory (0xF00000
// and up, which has no RAM behind it at the masked address 0x10xxxx).
TEST_F(WsLinkedList, ANodeInTheModsGpuMemoryIsCheckedWhereItLies)
{
    const u32 m = psx_mod_gpu_dma_memory_alloc(0x40, 4);
    ASSERT_EQ(m & 0xFFFFFFu, 0xF00000u);
    node(0x1000, {}, 0x1010);
    node(0x1010, {}, m);
    node(m, sprite(20, 50), 0x2000);
    node(0x2000, sprite(40, 50), k_end);
    poke(0x100004, 0x12345678u); // RAM where the masked address points
    send(0x1000);
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 0u) << "nothing changed the list";
    EXPECT_EQ(ws_auto_ui_candidate_count, 2u);

    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    poke(m + 8, xy(21, 50)); // the mod's sprite moves before DMA sends it
    gpu_ws_validate_linked_list_node(m, 4);
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 1u);
}

TEST_F(WsLinkedList, ThirtyTwoItemsGoDenseUnlessGteGameMode)
{
    node(0x1000, {}, 0x2000);
    for (u32 i = 0; i < 32; i++)
        node(0x2000 + 0x20u * i, sprite(static_cast<int>(10 * (i % 16)), static_cast<int>(20 * (i / 16))),
             i == 31 ? k_end : 0x2000 + 0x20u * (i + 1));
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    ASSERT_EQ(ws_ui_prepass_count, 32u);
    EXPECT_EQ(ws_auto_ui_dense, 1);
    for (u32 i = 0; i < 32; i++)
        EXPECT_EQ(ws_ui_prepass[i].anchor, 160);

    gpu_ws_set_gte_game_mode(1);
    gpu_ws_prepass_linked_list(0x1000);
    EXPECT_EQ(ws_auto_ui_dense, 0);
    EXPECT_EQ(ws_ui_prepass[0].anchor, 0) << "grouped by thirds again";

    // One fewer is not dense.
    gpu_ws_set_gte_game_mode(0);
    node(0x2000 + 0x20u * 30, sprite(140, 20), k_end);
    gpu_ws_prepass_linked_list(0x1000);
    EXPECT_EQ(ws_ui_prepass_count, 31u);
    EXPECT_EQ(ws_auto_ui_dense, 0);
}

TEST_F(WsLinkedList, OverlongAndCyclicListsAreGivenUpWithoutTouchingTheTransfer)
{
    // 8192 nodes fit: 8191 empty ones then the sprite.
    const auto chain = [](u32 empties) {
        for (u32 i = 0; i < empties; i++)
            node(0x10000 + 4 * i, {}, i + 1 == empties ? 0x80000u : 0x10000 + 4 * (i + 1));
        node(0x80000, sprite(8, 8), k_end);
    };
    chain(8191);
    send(0x10000);
    EXPECT_EQ(ws_ui_prepass_node_count, 8192u);
    EXPECT_EQ(ws_ui_prepass_count, 1u);
    EXPECT_EQ(reject(WS_UI_REJECT_CAP), 0u);

    chain(8192);
    const u64 draws = gp0_draw_count;
    send(0x10000);
    EXPECT_EQ(reject(WS_UI_REJECT_CAP), 1u);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(gp0_draw_count, draws + 1) << "the sprite still reaches the GPU";
    EXPECT_EQ(g_ranks_seen.back(), 8191) << "the rank still counts";

    // A list that loops back on itself.
    node(0x1000, {}, 0x2000);
    node(0x2000, sprite(8, 8), 0x1000);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(0x1000);
    // 8192 nodes hold 4096 visits of the sprite: 2048 fill the items, the
    // other 2048 count as item caps, and the 8193rd node as the node cap.
    EXPECT_EQ(reject(WS_UI_REJECT_CAP), 2049u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
}

TEST_F(WsLinkedList, NothingIsRecordedWhileTheSquashIsOff)
{
    node(0x1000, {}, 0x2000);
    node(0x2000, sprite(8, 8), k_end);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_prepass_linked_list(0x1000);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(4, 3, 0, 0, 1);
    gpu_ws_prepass_linked_list(0x1000);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
}

TEST_F(WsLinkedList, RankRestoredAfterASavestateLoad)
{
    gpu_ws_begin_linked_list();
    gpu_ws_restore_linked_list_rank(41);
    gpu_set_gp0_linked_list_node(0x1000, 0);
    EXPECT_EQ(gp0_ot_rank, 42);
    gpu_set_gp0_linked_list_node(0x1000, 3);
    EXPECT_EQ(gp0_ot_rank, 42) << "a node with payload keeps the rank";
    gpu_ws_restore_linked_list_rank(-1);
    EXPECT_EQ(gp0_ot_rank, 0xFFFFu);
}

} // namespace

namespace {

// A row of five 16 x 16 "digits" on the front rank of an ordering table, sent
// by DMA channel 2 as a game sends its frame: with automatic UI squash they
// are squashed by 3/4 around the centre of their group, else drawn as placed.
class WsLinkedListDma : public WsLinkedList {
protected:
    void SetUp() override
    {
        WsLinkedList::SetUp();
        dma_init();
    }
    static void frame_by_dma(void)
    {
        // A 15-bit texture page at x 512 and a white block of texels there.
        node(0x1000, {0xE1000108u, 0x02FFFFFFu, xy(512, 0), 16u << 16 | 16u}, 0x1100);
        node(0x1100, {}, 0x1110);
        node(0x1110, {}, 0x1120);
        node(0x1120, {}, 0x2000);
        std::vector<u32> digits;
        for (int i = 0; i < 5; i++)
            for (u32 w : {0x65808080u, xy(100 + 20 * i, 200), 0u, 16u << 16 | 16u})
                digits.push_back(w);
        node(0x2000, digits, k_end);
        dma_write(0x1F8010F0u, dma_get_dpcr() | 0x800u);
        dma_write(0x1F8010A0u, 0x1000u);
        dma_write(0x1F8010A4u, 0);
        dma_write(0x1F8010A8u, 0x01000401u);
        for (int i = 0; i < 100 && (dma_read(0x1F8010A8u) & 0x01000000u); i++)
            dma_advance(100000);
        ASSERT_EQ(dma_read(0x1F8010A8u) & 0x01000000u, 0u) << "the transfer ended";
    }
    // The runs of white pixels on row 205 between x 0 and 320, as [first, last].
    static std::vector<std::pair<int, int>> runs(void)
    {
        std::vector<std::pair<int, int>> out;
        for (int x = 0; x < 320; x++) {
            if (px(x, 205) != 0x7FFFu)
                continue;
            if (!out.empty() && out.back().second == x - 1)
                out.back().second = x;
            else
                out.push_back({x, x});
        }
        return out;
    }
};

TEST_F(WsLinkedListDma, FrontRankDigitsAreSquashedAroundTheirGroup)
{
    ASSERT_EQ(ws_squash_width(16), 12) << "16:9 squashes by 3/4";
    frame_by_dma();
    EXPECT_EQ(reject(WS_UI_REJECT_STALE), 0u);
    // Group 100..196, centred in the middle third: anchor 160. x = 160 +
    // (x - 160) * 3 / 4 rounded half away from zero, width 12.
    const std::vector<std::pair<int, int>> squashed = {{115, 126}, {130, 141}, {145, 156}, {160, 171}, {175, 186}};
    EXPECT_EQ(runs(), squashed);

    gpu_ws_set_auto_ui_squash(0);
    gp0({0x02000000u, 0, 240u << 16 | 320u}); // clear the picture
    frame_by_dma();
    const std::vector<std::pair<int, int>> placed = {{100, 115}, {120, 135}, {140, 155}, {160, 175}, {180, 195}};
    EXPECT_EQ(runs(), placed);
}

} // namespace
