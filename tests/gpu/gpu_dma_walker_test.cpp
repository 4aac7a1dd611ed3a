// The linked-list walker against a small fake memory: the cycle each step
// lands on, skipped nodes, empty-node ranks, the node limit and callbacks
// that cancel the walk from inside a step.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu_dma_walker.h"

namespace {

struct Fake {
    std::map<u32, u32> mem;
    std::vector<std::string> calls;
    std::vector<s32> ranks_at_begin;
    int accept = 1;
    int cancel_on_emit = 0;
    DmaGpuLlState* state = nullptr;
};

void note(Fake* f, const char* what, u32 a, u32 b)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%s %X %X", what, a, b);
    f->calls.push_back(buf);
}

u32 read_word(void* c, u32 a)
{
    Fake* f = static_cast<Fake*>(c);
    note(f, "read", a, 0);
    return f->mem.count(a) ? f->mem[a] : 0;
}
int begin_node(void* c, u32 a, u32 words)
{
    Fake* f = static_cast<Fake*>(c);
    note(f, "begin", a, words);
    f->ranks_at_begin.push_back(f->state->empty_node_rank);
    return f->accept;
}
void emit_word(void* c, u32 a, u32 w)
{
    Fake* f = static_cast<Fake*>(c);
    note(f, "emit", a, w);
    if (f->cancel_on_emit)
        dma_gpu_ll_cancel(f->state);
}
void complete(void* c, bool error)
{
    note(static_cast<Fake*>(c), "complete", error, 0);
}
// Addresses above 16 MiB fold down, as the mod-memory resolver does.
u32 resolve(void*, u32 a) { return a & 0xFFFFFCu; }

const DmaGpuLlOps k_ops = {resolve, read_word, nullptr, begin_node, emit_word, complete};

class Walker : public ::testing::Test {
protected:
    Fake fake;
    DmaGpuLlState s{};
    void SetUp() override { fake.state = &s; }
    void advance(u32 cycles) { dma_gpu_ll_advance(&s, cycles, &k_ops, &fake); }
    // A walk run to its end one cycle at a time; returns the cycles it took.
    u32 run_out(u32 limit = 100000)
    {
        u32 cycles = 0;
        while (s.active && cycles < limit) {
            advance(1);
            cycles++;
        }
        return cycles;
    }
};

TEST_F(Walker, IdleAndStartedEventQueries)
{
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 0xFFFFFFFFu);
    dma_gpu_ll_start(&s, 0x100, 16);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 1u);
    EXPECT_EQ(s.empty_node_rank, -1);
    dma_gpu_ll_cancel(&s);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.empty_node_rank, 0); // a cancel zeroes the whole record
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 0xFFFFFFFFu);
}

TEST_F(Walker, EndMarkerFirstHeaderCompletesInOneCycle)
{
    fake.mem[0x100] = 0x00FFFFFFu;
    dma_gpu_ll_start(&s, 0x100, 16);
    advance(1);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"read 100 0", "begin 100 0", "complete 0 0"}));
    EXPECT_EQ(fake.ranks_at_begin, std::vector<s32>{0});
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.words_moved, 1u);
}

TEST_F(Walker, TwoWordNodeStepsOneWordPerCycle)
{
    fake.mem[0x100] = 0x02FFFFFFu;
    fake.mem[0x104] = 0xAAAA;
    fake.mem[0x108] = 0xBBBB;
    const std::vector<std::string> all = {"read 100 0", "begin 100 2", "read 104 0", "emit 104 AAAA",
                                          "read 108 0", "emit 108 BBBB", "complete 0 0"};

    dma_gpu_ll_start(&s, 0x100, 16);
    advance(3);
    EXPECT_EQ(fake.calls, all);
    EXPECT_EQ(s.words_moved, 3u);

    fake.calls.clear();
    dma_gpu_ll_start(&s, 0x100, 16);
    advance(2);
    EXPECT_EQ(fake.calls, std::vector<std::string>(all.begin(), all.begin() + 4));
    EXPECT_EQ(s.wait_cycles, 1u);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 1u);
    advance(1);
    EXPECT_EQ(fake.calls, all);
}

TEST_F(Walker, RejectedNodeSkipsWordsButNotTime)
{
    fake.mem[0x100] = 0x03000200u; // 3 words, next node at 0x200
    fake.mem[0x200] = 0x01FFFFFFu;
    fake.mem[0x204] = 0xC0DE;
    fake.accept = 0;
    dma_gpu_ll_start(&s, 0x100, 16);
    const u32 cycles = run_out();
    EXPECT_EQ(cycles, 6u); // header + 3 skipped words, header + 1 skipped word
    EXPECT_EQ(s.words_moved, 6u);
    for (const std::string& c : fake.calls)
        EXPECT_TRUE(c.rfind("emit", 0) != 0 && c != "read 104 0") << c;
}

TEST_F(Walker, EmptyNodesCountTheirRank)
{
    fake.mem[0x100] = 0x00000110u;
    fake.mem[0x110] = 0x00000120u;
    fake.mem[0x120] = 0x00FFFFFFu;
    dma_gpu_ll_start(&s, 0x100, 16);
    EXPECT_EQ(run_out(), 3u);
    EXPECT_EQ(fake.ranks_at_begin, (std::vector<s32>{0, 1, 2}));
}

TEST_F(Walker, CyclicListEndsAtTheNodeLimitWithAnError)
{
    fake.mem[0x100] = 0x01000100u; // one word, then itself again
    dma_gpu_ll_start(&s, 0x100, 5);
    const u32 cycles = run_out();
    EXPECT_GE(cycles, 5u);
    EXPECT_EQ(s.nodes, 5u);
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(fake.calls.back(), "complete 1 0");
}

TEST_F(Walker, OnlyTheWholeEndMarkerEndsTheList)
{
    // Addresses with bit 23 set are nodes too: mod GPU-DMA memory sits in the top MiB.
    fake.mem[0x100] = 0x00800000u;
    fake.mem[0x800000] = 0x00F00010u;
    fake.mem[0xF00010] = 0x00FFFFFFu;
    dma_gpu_ll_start(&s, 0x100, 16);
    EXPECT_EQ(run_out(), 3u);
    EXPECT_EQ(s.nodes, 3u);
    EXPECT_EQ(s.error, 0);
}

TEST_F(Walker, WordCountIsTheWholeTopByte)
{
    fake.mem[0x100] = 0xFFFFFFFFu; // 255 words, then the end
    dma_gpu_ll_start(&s, 0x100, 16);
    EXPECT_EQ(run_out(), 256u);
    EXPECT_EQ(s.words_moved, 256u);
    EXPECT_EQ(fake.calls[fake.calls.size() - 2], "emit 4FC 0"); // 0x100 + 4 * 255
}

int peek(void* c, u32 a, u32* w)
{
    Fake* f = static_cast<Fake*>(c);
    *w = f->mem.count(a) ? f->mem[a] : 0;
    return 1;
}

// The step read off the list ahead is the step the walk completes on.
TEST_F(Walker, FinalStepIsTheStepThatCompletesTheWalk)
{
    struct Case {
        const char* what;
        std::map<u32, u32> mem;
        u32 limit, steps;
    };
    const Case cases[] = {
        // header, 2 words, header
        {"two nodes", {{0x100, 0x02000200u}, {0x200, 0x00FFFFFFu}}, 16, 4},
        // three headers and three words, then the limit stops the fourth header
        {"cycle cut by the node limit", {{0x100, 0x01000100u}}, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.mem = c.mem;
        dma_gpu_ll_start(&s, 0x100, c.limit);
        EXPECT_EQ(dma_gpu_ll_final_step(&s, resolve, peek, &fake, 1000), c.steps);
        EXPECT_EQ(run_out(), c.steps);
    }
}

TEST_F(Walker, AddressesPassTheResolver)
{
    fake.mem[0x100] = 0x01FFFFFFu;
    fake.mem[0x104] = 7;
    dma_gpu_ll_start(&s, 0x80000100u, 16);
    run_out();
    EXPECT_EQ(fake.calls[0], "read 100 0");
    EXPECT_EQ(fake.calls[3], "emit 104 7");
}

TEST_F(Walker, CancelInsideAStepLeavesTheRecordAlone)
{
    fake.mem[0x100] = 0x02FFFFFFu;
    fake.cancel_on_emit = 1;
    dma_gpu_ll_start(&s, 0x100, 16);
    advance(10);
    DmaGpuLlState zero{};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    EXPECT_EQ(fake.calls.back(), "emit 104 0"); // no second word, no completion
}

TEST_F(Walker, MissingReadSlotIsANoOp)
{
    const DmaGpuLlOps no_read = {nullptr, nullptr, nullptr, nullptr, nullptr, complete};
    dma_gpu_ll_start(&s, 0x100, 16);
    dma_gpu_ll_advance(&s, 100, &no_read, &fake);
    dma_gpu_ll_advance(&s, 100, nullptr, &fake);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.phase, 1);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Walker, RestoredRecordWithABadPhaseEndsInError)
{
    dma_gpu_ll_start(&s, 0x100, 16);
    s.phase = 0;
    advance(1);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"complete 1 0"});
}

} // namespace
