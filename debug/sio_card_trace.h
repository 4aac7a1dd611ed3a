// Recorders of the serial port and the kernel's card code: every SIO0
// register write (and every CTRL write with the CPU context), entries into the
// kernel's memory-card code with a sample of its variables, and copies of the
// kernel's EvCB table around its event delivery routine. The rings are static
// except the EvCB ring, which the server's start-up allocates.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_PC_TRACE_RING 262144u
#define SIO_CTRL_TRACE_RING 65536u
#define CARD_MGR_TRACE_RING 65536u
#define CARD_MGR_WORDS 24
#define EVCB_RING 4096u
#define EVCB_MAX_ENTRIES 32
#define EVCB_DELIVER 0x00001B44u

#define CHAIN_RING_SIZE 65536u

// One pass of the kernel's card chain past its state dispatch (the dispatch trace writes them).
typedef struct ChainTraceRecord {
    u64 seq;
    u32 prev, v0, counter, flag_7520, mc_seq;
} ChainTraceRecord;

typedef struct SioWriteTraceEntry {
    u64 seq;
    u32 pc, func, addr, value, byte_seq;
    u8 width;
    u16 lock; // odd while the entry is being rewritten
} SioWriteTraceEntry;

typedef struct SioCtrlTraceEntry {
    u64 seq;
    u32 pc, func, value, byte_seq;
    u32 cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc; // 0 without a registered CPU
    u32 istat, imask;
    u8 width, in_exc, ctr;
} SioCtrlTraceEntry;

typedef struct CardMgrTraceEntry {
    u64 seq;
    u32 func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    u32 words[CARD_MGR_WORDS]; // at card_mgr_word_addr(i)
    u32 rep;                   // identical entries folded in
    u8 src;                    // 0 call hook, 1 dispatch
} CardMgrTraceEntry;

typedef struct EvcbSnapshot {
    u64 seq, fn_entry_seq; // all ones for a live snapshot
    u32 tag;               // 0 entry, 1 exit
    u32 evcb_base, evcb_total_bytes;
    u32 entry_count; // min(bytes / 28, 32), cut to the entries that lie wholly in RAM
    u32 a0, a1, v0, counter_7514, flag_755A, flag_75C0, frame;
    u32 entries[EVCB_MAX_ENTRIES][7];
} EvcbSnapshot;

// From the serial port's register write, before the write takes effect.
void debug_server_log_sio_write(u32 addr, u32 value, int width);
// Rings for the commands: the ring and its total through the non-null pointers.
void sio_pc_trace_get(const SioWriteTraceEntry** ring, u64* total);
void sio_ctrl_trace_get(const SioCtrlTraceEntry** ring, u64* total);
void sio_ctrl_trace_clear(void);

// The chain ring and its count through the non-null pointers.
void chain_trace_get(const ChainTraceRecord** ring, u64* total);

// Every function entry (src 0) and dispatch (src 1): records entries into the kernel's card code.
void card_mgr_trace_record(u32 pc, int src);
// 1 for a physical address inside the card code the record keeps (kernel
// RAM 0x1000..0x6C7F, 0x1C000..0x1CFFF, the ROM's card routines): the only
// addresses card_mgr_trace_record does anything for.
static constexpr int card_mgr_code(u32 phys)
{
    return phys - 0x1000u <= 0x5C7Fu || phys - 0x1C000u <= 0xFFFu || phys - 0x1FC08600u <= 0x59FFu;
}
u32 card_mgr_word_addr(int i);
void card_mgr_trace_get(const CardMgrTraceEntry** ring, u64* total);
void card_mgr_trace_clear(void);

// The EvCB ring: allocated by evcb_ring_init (the server's start-up), absent otherwise.
void evcb_ring_init(void);
const EvcbSnapshot* evcb_ring_get(u64* total, u64* entries, u64* exits);
void evcb_snapshot_capture(int tag, u64 entry_seq);
// Fills a snapshot from guest RAM and the registered CPU as it is now.
void evcb_snapshot_read(EvcbSnapshot* out);
// The dispatch trace's step: entry and exit snapshots of the delivery routine.
void evcb_on_dispatch(u32 target, u64 entry_seq);
typedef struct EvcbPending {
    int active;
    u32 exit_ra;
    u64 entry_seq, unwound;
} EvcbPending;
EvcbPending evcb_pending_get(void);

#ifdef __cplusplus
}
#endif
