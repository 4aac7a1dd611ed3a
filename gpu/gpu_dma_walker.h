// The GPU linked-list DMA walker: follows an ordering table in guest memory
// one step per cycle, reaching memory and the GPU only through six callbacks.
#pragma once

#include <stdbool.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Progress of one walk; the field order and widths are those of the DMA snapshot block.
typedef struct DmaGpuLlState {
    u8 active;        // 1 while a walk runs
    u8 phase;         // next step: 1 header, 2 begin node, 3 one word; 0 idle
    u8 node_accepted; // the current node's words are read and emitted
    u8 error;         // the walk ended at the node limit or on a bad phase
    u32 start_addr;
    u32 node_addr;  // current header, resolved
    u32 next_addr;  // low 24 bits of the header; 0x00FFFFFF ends the list
    u32 word_count; // top 8 bits of the header
    u32 word_index; // next word of the node to move
    u32 wait_cycles;
    u32 nodes;
    u32 node_limit;
    u32 words_moved; // headers plus word steps
    s32 empty_node_rank;
} DmaGpuLlState;

// The six callbacks, in slot order; all but read_word may be null.
typedef struct DmaGpuLlOps {
    u32 (*resolve_address)(void* context, u32 address);
    u32 (*read_word)(void* context, u32 address);
    void (*observe_header)(void* context, u32 node_address, u32 header);
    int (*begin_node)(void* context, u32 node_address, u32 word_count); // 0 skips the node's words
    void (*emit_word)(void* context, u32 word_address, u32 word);
    void (*complete)(void* context, bool error);
} DmaGpuLlOps;

// Starts a walk at address: the first header is read one cycle later.
void dma_gpu_ll_start(DmaGpuLlState* state, u32 address, u32 node_limit);
// Zeroes the record without a callback.
void dma_gpu_ll_cancel(DmaGpuLlState* state);
// Cycles until the next step; 0xFFFFFFFF when idle.
u32 dma_gpu_ll_cycles_to_event(const DmaGpuLlState* state);
// The number the step that completes the walk (its one effect outside the
// command stream it feeds) leaves in words_moved, worked out from the list as
// it is now: headers read through peek (0: that address cannot be read
// without side effects), addresses through resolve (may be null). A count
// that meets such a header, or runs past horizon steps, names the next step
// instead, to look again from there. 0 when idle or when a begin step is pending.
u32 dma_gpu_ll_final_step(const DmaGpuLlState* state, u32 (*resolve)(void* context, u32 address),
                          int (*peek)(void* context, u32 address, u32* word), void* context, u32 horizon);
// Runs every step that falls within cycles.
void dma_gpu_ll_advance(DmaGpuLlState* state, u32 cycles, const DmaGpuLlOps* ops, void* context);

#ifdef __cplusplus
}
#endif
