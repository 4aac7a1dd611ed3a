// The card read summary and the card data-write capture. Every caller runs
// on the emulation thread.

#include "debug/card_read_summary.h"

#include <cstring>

#include "debug/diagnostics.h"
#include "runtime/memory.h"

// Keeps two in-memory captures for memory-card debugging. The read side fills a fixed table until
// it is full, and a separate call adds the destination to the newest record. The write side is a
// one-shot watch: arming stores a byte and its card context, and the first matching store goes
// into the ring with that context and disarms the watch. The armed flag and the store hook always
// change together.
static CardReadSummary s_summary[CARD_READ_SUMMARY_CAP];
static int s_summary_count;
static u64 s_summary_seq;

void card_read_summary_record(int slot, u8 command, u16 sector, u8 checksum, int data_index, const u8* data)
{
    if (s_summary_count >= CARD_READ_SUMMARY_CAP)
        return;
    CardReadSummary& r = s_summary[s_summary_count];
    // Clearing first leaves dest at 0 until it is set, and data all zero when the caller passes
    // null.
    r = CardReadSummary{};
    r.seq = s_summary_seq;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = (u8)slot;
    r.cmd = command;
    r.checksum = checksum;
    r.data_idx = (u8)data_index;
    // A non-null data must have at least 16 readable bytes, whatever data_index says.
    if (data)
        std::memcpy(r.data, data, sizeof r.data);
    s_summary_seq++;
    s_summary_count++;
}

void card_read_summary_set_dest(u32 dest)
{
    if (s_summary_count > 0)
        s_summary[s_summary_count - 1].dest = dest;
}

int card_read_summary_get(const CardReadSummary** out)
{
    if (out)
        *out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void)
{
    std::memset(s_summary, 0, sizeof s_summary);
    s_summary_count = 0;
    s_summary_seq = 0;
}

// ---- data-write capture ----

int g_card_data_watch_armed;
static CardDataWrite s_writes[CARD_DATA_WRITES_CAP];
static int s_head;
static u64 s_writes_seq;
static u8 s_armed_value, s_armed_idx, s_armed_slot;
static u16 s_armed_state;

void card_data_writes_arm(u8 byte, int card_state, int data_index, int slot)
{
    s_armed_value = byte;
    s_armed_state = (u16)card_state;
    s_armed_idx = (u8)data_index;
    s_armed_slot = (u8)slot;
    g_card_data_watch_armed = 1;
    psx_store_hook_arm(PSX_STORE_HOOK_CARD_DATA, 1);
}

int card_data_writes_check(u32 address, u32 value, u32 width)
{
    // Only the low byte is compared: with 0x78 armed, a store of 0x12345678 matches, and the full
    // value is recorded.
    if (!g_card_data_watch_armed || (u8)value != s_armed_value)
        return 0;
    CardDataWrite& w = s_writes[s_head];
    w.seq = s_writes_seq;
    w.cycle = psx_get_cycle_count();
    w.addr = address;
    w.store_pc = g_debug_last_store_pc;
    w.func = g_debug_current_func_addr;
    w.value = value;
    w.mc_state = s_armed_state;
    w.mc_idx = s_armed_idx;
    w.slot = s_armed_slot;
    w.width = (u8)width;
    s_head = (s_head + 1) % CARD_DATA_WRITES_CAP;
    s_writes_seq++;
    g_card_data_watch_armed = 0;
    psx_store_hook_arm(PSX_STORE_HOOK_CARD_DATA, 0);
    return 1;
}

int card_data_writes_get(const CardDataWrite** ring, u64* total, int* head)
{
    if (ring)
        *ring = s_writes;
    if (total)
        *total = s_writes_seq;
    if (head)
        *head = s_head;
    // Compared as u64 before the cast, so a large total cannot overflow int. After 5000 writes
    // this returns 4096 and head is 904, the slot of the oldest record.
    return s_writes_seq < CARD_DATA_WRITES_CAP ? (int)s_writes_seq : CARD_DATA_WRITES_CAP;
}

void card_data_writes_reset(void)
{
    std::memset(s_writes, 0, sizeof s_writes);
    s_head = 0;
    s_writes_seq = 0;
    g_card_data_watch_armed = 0;
    psx_store_hook_arm(PSX_STORE_HOOK_CARD_DATA, 0);
}
