// The GPU linked-list DMA walker.
//
// A walk is one plain record stepped over emulated time: reading a header
// costs a cycle, beginning a node with words is free and each command word
// costs a cycle, so a complete walk takes exactly words_moved cycles. The
// walker knows nothing of the DMA registers, guest memory or the GPU; its
// owner hands it a callback table on every advance. Callbacks may cancel the
// walk from inside a step; the walker then leaves the record alone.

#include "gpu/gpu_dma_walker.h"

#include <cstring>

static const u32 k_end_marker = 0x00FFFFFFu;

static u32 resolve(const DmaGpuLlOps* ops, void* context, u32 address)
{
    return ops->resolve_address ? ops->resolve_address(context, address) : address;
}

static int begin(const DmaGpuLlOps* ops, void* context, u32 node, u32 words)
{
    return ops->begin_node ? ops->begin_node(context, node, words) != 0 : 1;
}

static void finish(DmaGpuLlState* s, const DmaGpuLlOps* ops, void* context)
{
    s->wait_cycles = 0;
    s->active = 0;
    s->phase = 0;
    if (ops->complete)
        ops->complete(context, s->error != 0);
}

void dma_gpu_ll_start(DmaGpuLlState* state, u32 address, u32 node_limit)
{
    std::memset(state, 0, sizeof *state);
    state->active = 1;
    state->phase = 1;
    state->start_addr = address;
    state->node_addr = address;
    state->wait_cycles = 1;
    state->node_limit = node_limit;
    state->empty_node_rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLlState* state) { std::memset(state, 0, sizeof *state); }

u32 dma_gpu_ll_cycles_to_event(const DmaGpuLlState* state)
{
    if (!state->active)
        return 0xFFFFFFFFu;
    return state->wait_cycles ? state->wait_cycles : 1;
}

// Every header and every word step takes one cycle and counts in
// words_moved (the begin step of a node with words is free), so the steps
// left are read off the headers alone.
u32 dma_gpu_ll_final_step(const DmaGpuLlState* s, u32 (*resolve)(void*, u32), int (*peek)(void*, u32, u32*),
                          void* context, u32 horizon)
{
    if (!s->active || s->phase == 2)
        return 0;
    u32 done = s->words_moved, nodes = s->nodes, addr = s->node_addr;
    const u32 limit = done + horizon;
    if (s->phase == 3) {
        done += s->word_count > s->word_index ? s->word_count - s->word_index : 1;
        if (s->next_addr == k_end_marker)
            return done;
        addr = resolve ? resolve(context, s->next_addr) : s->next_addr;
    } else if (s->phase != 1) {
        return done + 1; // the bad phase ends the walk at its next step
    }
    while (done < limit) {
        if (nodes >= s->node_limit)
            return done + 1;
        u32 header;
        if (!peek(context, resolve ? resolve(context, addr) : addr, &header))
            return done + 1;
        nodes++;
        done += 1 + (header >> 24);
        if ((header & k_end_marker) == k_end_marker)
            return done;
        addr = resolve ? resolve(context, header & k_end_marker) : header & k_end_marker;
    }
    return done + 1;
}

void dma_gpu_ll_advance(DmaGpuLlState* s, u32 cycles, const DmaGpuLlOps* ops, void* context)
{
    if (!s->active || cycles == 0 || !ops || !ops->read_word)
        return;
    u32 w = s->wait_cycles;
    if (cycles < w) {
        s->wait_cycles = w - cycles;
        return;
    }
    for (;;) {
        s->wait_cycles = 0;
        switch (s->phase) {
        case 1: {
            if (s->nodes >= s->node_limit) {
                s->error = 1;
                finish(s, ops, context);
                return;
            }
            s->node_addr = resolve(ops, context, s->node_addr);
            const u32 header = ops->read_word(context, s->node_addr);
            if (ops->observe_header)
                ops->observe_header(context, s->node_addr, header);
            if (!s->active)
                return;
            s->nodes++;
            s->words_moved++;
            s->word_count = header >> 24;
            s->word_index = 0;
            s->next_addr = header & k_end_marker;
            if (s->word_count > 0) {
                // The begin step follows inside the same cycle.
                s->phase = 2;
                s->node_accepted = 1;
                cycles -= w;
                w = 0;
                if (!s->active)
                    return;
                continue;
            }
            s->empty_node_rank = s->empty_node_rank == -1 ? 0 : s->empty_node_rank + 1;
            const int accepted = begin(ops, context, s->node_addr, 0);
            if (!s->active)
                return;
            s->node_accepted = (u8)accepted;
            if (s->next_addr == k_end_marker) {
                finish(s, ops, context);
                return;
            }
            s->node_addr = resolve(ops, context, s->next_addr);
            break;
        }
        case 2: {
            const int accepted = begin(ops, context, s->node_addr, s->word_count);
            if (!s->active)
                return;
            s->node_accepted = (u8)accepted;
            s->phase = 3;
            break;
        }
        case 3: {
            const u32 address = resolve(ops, context, s->node_addr + 4 * s->word_index + 4);
            if (s->node_accepted) {
                const u32 word = ops->read_word(context, address);
                if (ops->emit_word)
                    ops->emit_word(context, address, word);
                if (!s->active)
                    return;
            }
            s->words_moved++;
            s->word_index++;
            if (s->word_index >= s->word_count) {
                if (s->next_addr == k_end_marker) {
                    finish(s, ops, context);
                    return;
                }
                s->phase = 1;
                s->node_addr = resolve(ops, context, s->next_addr);
            }
            break;
        }
        default:
            s->error = 1;
            finish(s, ops, context);
            return;
        }
        s->wait_cycles = 1;
        if (!s->active)
            return;
        cycles -= w;
        if (cycles == 0)
            return;
        w = 1;
    }
}
