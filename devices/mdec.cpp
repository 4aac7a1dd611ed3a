// MDEC outside: the data and control/status ports, the word interface of DMA
// channels 0 (input) and 1 (output), the FMV-activity query, the savestate
// block and the trace ring. Output is a byte buffer read four bytes at a time,
// little-endian; input is accepted only while no output waits. The snapshot
// reader checks the whole block before it changes anything, so a refused
// savestate leaves the decoder exactly as it was.

#include "devices/mdec.h"
#include "devices/mdec_core.h"

#include <cstring>
#include <new>

#include "debug/diagnostics.h"

static MdecTraceEvent mdec_trace[MDEC_TRACE_RING_SIZE];
// Stays equal to mdec_trace_seq % MDEC_TRACE_RING_SIZE, because both move by one per event and are
// cleared together. mdec_debug_copy_events finds events by that rule.
static u32 mdec_trace_head;
static u64 mdec_trace_seq;

void mdec_trace_note(u32 kind, u32 value)
{
    // A suppressed event takes no sequence number, so the recorded numbers have no gaps.
    if (debug_server_fmv_quiet())
        return;
    MdecTraceEvent& e = mdec_trace[mdec_trace_head];
    e.seq = mdec_trace_seq++;
    e.frame = static_cast<u32>(s_frame_count);
    e.kind = kind;
    e.value = value;
    e.command = mdec.command;
    e.input_count = mdec.input_count;
    e.expected_halfwords = mdec.expected_halfwords;
    e.output_size = mdec.output_size;
    e.output_pos = mdec.output_pos;
    e.macroblocks = mdec.decode_macroblocks;
    e.blocks = mdec.decode_blocks;
    e.stop_reason = mdec.decode_stop_reason;
    e.underruns = mdec.dma_read_underflows;
    mdec_trace_head = (mdec_trace_head + 1) % MDEC_TRACE_RING_SIZE;
}

static bool output_available() { return mdec.output_pos < mdec.output_size; }
// True while a command has been accepted but some of its parameter halfwords are still to come.
static bool params_expected() { return mdec.busy && mdec.input_count < mdec.expected_halfwords; }

static u32 status_word()
{
    const bool out = output_available();
    // The low 16 bits hold the missing parameter words minus one, an odd halfword counting as a
    // full word. With 64 halfwords expected and none received this is (65 >> 1) - 1 = 31; with one
    // halfword left it is 0. 0xFFFF means that no parameters are awaited.
    u32 s = params_expected() ? (((mdec.expected_halfwords - mdec.input_count + 1) >> 1) - 1) & 0xFFFF : 0xFFFF;
    s |= u32{mdec.current_block & 7u} << 16;
    s |= u32{mdec.output_bit15 & 1u} << 23;
    s |= u32{mdec.output_signed & 1u} << 24;
    s |= u32{mdec.output_depth & 3u} << 25;
    if (mdec.enable_dma_out && out)
        s |= 1u << 27;
    // The same test as mdec_dma_write_ready, but also gated by the enable bit, which the ready
    // query leaves out.
    if (mdec.enable_dma_in && !out && (!mdec.busy || params_expected()))
        s |= 1u << 28;
    if (mdec.busy)
        s |= 1u << 29;
    // Input counts as full while output waits or once a busy command has all its parameters. The
    // bit is derived here; the input_full field is not consulted.
    if (out || (mdec.busy && !params_expected()))
        s |= 1u << 30;
    if (!out)
        s |= 1u << 31;
    return s;
}

// The next 1-4 output bytes as a little-endian word, zeros above the last.
static u32 peek_output_word(u32* taken)
{
    // Callers check output_available first, so n is 1 to 4. With 6 bytes of output and position 4,
    // two bytes are left: 0xAA then 0xBB gives 0x0000BBAA and n = 2.
    const u32 n = mdec.output_size - mdec.output_pos < 4 ? mdec.output_size - mdec.output_pos : 4;
    u32 w = 0;
    for (u32 i = 0; i < n; i++)
        w |= u32{mdec.output[mdec.output_pos + i]} << (8 * i);
    *taken = n;
    return w;
}

static void drain_output()
{
    // The event is noted before the reset so that it still records the size and position that were
    // drained.
    mdec_trace_note(MDEC_TRACE_OUTPUT_DRAINED, mdec.output_size);
    mdec.output_size = mdec.output_pos = 0;
}

u32 mdec_dma_read_word(void)
{
    // Counts every call, including those that find no output, and also CPU reads of the data port,
    // since mdec_read comes through here.
    mdec.dma_out_words++;
    if (output_available()) {
        u32 n;
        const u32 w = peek_output_word(&n);
        mdec.output_pos += n;
        // Draining happens in the call that takes the last byte, so the decoder can accept input
        // again without a further read.
        if (!output_available())
            drain_output();
        return w;
    }
    // Only the first underflow since the counter was zeroed is traced under this kind; later ones
    // just raise the counter. The caller receives 0.
    if (++mdec.dma_read_underflows == 1)
        mdec_trace_note(MDEC_TRACE_READ_UNDERFLOW, mdec.dma_out_words);
    drain_output();
    return 0;
}

// Stops when the output runs out instead of padding with zeros, so it never causes an underflow. A
// final partial word still counts as one word in the result.
u32 mdec_dma_read_words(u32* out, u32 count)
{
    u32 stored = 0;
    while (stored < count && output_available())
        out[stored++] = mdec_dma_read_word();
    return stored;
}

void mdec_dma_write_word(u32 word) { write_data(word); }

// Returns how many words were consumed, which can be fewer than count: as soon as output waits,
// the loop stops and the rest stays with the caller.
u32 mdec_dma_write_words(const u32* words, u32 count)
{
    u32 taken = 0;
    while (taken < count && !output_available()) {
        if (!params_expected()) {
            write_data(words[taken++]);
            continue;
        }
        // A run of parameter words straight into the buffer.
        const u32 want = (mdec.expected_halfwords - mdec.input_count + 1) >> 1;
        // Bounded by both the words supplied and the words the command still needs, so the run
        // cannot swallow the word that follows the parameters.
        const u32 run = count - taken < want ? count - taken : want;
        for (u32 i = 0; i < run; i++) {
            const u32 w = words[taken++];
            mdec.input[mdec.input_count++] = static_cast<s16>(w & 0xFFFF);
            // With an odd halfword count the high half of the last word is dropped. For 5 expected
            // halfwords, three words are taken and the third supplies only its low half.
            if (mdec.input_count < mdec.expected_halfwords)
                mdec.input[mdec.input_count++] = static_cast<s16>(w >> 16);
        }
        if (mdec.input_count >= mdec.expected_halfwords)
            execute_command();
    }
    return taken;
}

bool mdec_dma_write_ready(void) { return !output_available() && (!mdec.busy || params_expected()); }
bool mdec_dma_read_ready(void) { return output_available(); }

static void control_write(u32 value)
{
    if (value & 0x80000000u) {
        // Tables and buffers survive a reset; everything else starts over.
        MdecState keep = mdec;
        mdec = MdecState{};
        mdec.input = keep.input;
        mdec.input_capacity = keep.input_capacity;
        mdec.output = keep.output;
        mdec.output_capacity = keep.output_capacity;
        std::memcpy(mdec.quant_luma, keep.quant_luma, 64);
        std::memcpy(mdec.quant_chroma, keep.quant_chroma, 64);
        std::memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
        mdec.output_depth = 3;
        mdec.current_block = 4;
        mdec_trace_note(MDEC_TRACE_RESET, value);
    }
    // The enable bits are taken from a reset write as well, after the state was cleared:
    // 0xE0000000 resets the decoder and enables both directions.
    mdec.enable_dma_in = (value >> 30) & 1;
    mdec.enable_dma_out = (value >> 29) & 1;
    mdec_trace_note(MDEC_TRACE_CTRL_WRITE, value);
}

void mdec_write(u32 address, u32 value)
{
    if ((address & 7) == 0)
        write_data(value);
    else
        control_write(value);
}

// Reading has side effects: the data port consumes output, and the status port stores the word it
// returned in last_status. Use mdec_peek to look without changing anything.
u32 mdec_read(u32 address)
{
    if ((address & 7) == 0)
        return mdec_dma_read_word();
    return mdec.last_status = status_word();
}

u32 mdec_peek(u32 address)
{
    if ((address & 7) != 0)
        return status_word();
    u32 n;
    return output_available() ? peek_output_word(&n) : 0;
}

// ---- FMV activity ----

bool mdec_recently_active(u32 n)
{
    // A decode time later than the current cycle counts as no activity; the subtraction below
    // would otherwise wrap to a huge age.
    if (mdec_last_color_decode_cycle == MDEC_NEVER || mdec_last_color_decode_cycle > psx_cycle_count)
        return false;
    // The window is n steps of 338688 cycles plus half a step: 169344 cycles for n = 0 and 508032
    // for n = 1. The product is taken in 64 bits so that a large n cannot overflow.
    return psx_cycle_count - mdec_last_color_decode_cycle <= u64{n} * 338688u + 169344u;
}

s64 mdec_color_age_cycles(void)
{
    if (mdec_last_color_decode_cycle == MDEC_NEVER || mdec_last_color_decode_cycle > psx_cycle_count)
        return -1;
    return static_cast<s64>(psx_cycle_count - mdec_last_color_decode_cycle);
}

u32 mdec_get_decode_count(void) { return g_mdec_decode_count; }

// ---- savestate block (section 15) ----

enum : u32 { SNAP_HEADER = 340, SNAP_VERSION = 1 };
// The age that stands for "never decoded"; a stored 1000 keeps its old meaning.
constexpr u64 SNAP_AGE_NEVER = ~u64{0};

// Copied bytewise because the 64-bit fields at 52 and 332 are not 8-byte aligned. These helpers
// use host byte order, while the halfword arrays are written low byte first.
static void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
static void put64(u8* p, u64 v) { std::memcpy(p, &v, 8); }
static u32 get32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
static u64 get64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// Depends on the queued input and output, so it must be asked again for each save. 0 means the
// block would not fit a 32-bit size, and then mdec_snapshot_write writes nothing.
u32 mdec_snapshot_bytes(void)
{
    const u64 size = u64{SNAP_HEADER} + 2 * u64{mdec.input_count} + mdec.output_size;
    return size > 0xFFFFFFFFu ? 0 : static_cast<u32>(size);
}

void mdec_snapshot_write(void* buf)
{
    if (!buf || mdec_snapshot_bytes() == 0)
        return;
    u8* p = static_cast<u8*>(buf);
    // The order is part of the format: entry i is stored at 4 + 4 * i, so command is at 4 and
    // output_pos at 48, where the check and the reader fetch them.
    const u32 fields[12] = {mdec.command,          mdec.expected_halfwords, mdec.last_status,
                            mdec.decode_macroblocks, mdec.decode_blocks,    mdec.decode_stop_reason,
                            mdec.decode_input_pos, mdec.decode_input_end,   mdec.dma_in_words,
                            mdec.dma_out_words,    mdec.dma_read_underflows, mdec.output_pos};
    put32(p, SNAP_VERSION);
    for (int i = 0; i < 12; i++)
        put32(p + 4 + 4 * i, fields[i]);
    put64(p + 52, 0);
    const u8 flags[8] = {mdec.output_bit15, mdec.output_signed, mdec.output_depth, mdec.current_block,
                         mdec.busy,         mdec.input_full,    mdec.enable_dma_in, mdec.enable_dma_out};
    std::memcpy(p + 60, flags, 8);
    std::memcpy(p + 68, mdec.quant_luma, 64);
    std::memcpy(p + 132, mdec.quant_chroma, 64);
    for (int i = 0; i < 64; i++) {
        const u16 s = static_cast<u16>(mdec.scale[i]);
        p[196 + 2 * i] = static_cast<u8>(s);
        p[197 + 2 * i] = static_cast<u8>(s >> 8);
    }
    put32(p + 324, mdec.input_count);
    put32(p + 328, mdec.output_size);
    // The time of the last decode is saved as an age, so that it can be placed relative to
    // whatever the cycle counter reads at load time.
    u64 age;
    if (mdec_last_color_decode_cycle == MDEC_NEVER)
        age = SNAP_AGE_NEVER;
    else if (psx_cycle_count < mdec_last_color_decode_cycle)
        age = 1000;
    else
        age = psx_cycle_count - mdec_last_color_decode_cycle;
    put64(p + 332, age);
    u8* q = p + SNAP_HEADER;
    for (u32 i = 0; i < mdec.input_count; i++) {
        const u16 h = mdec.input ? static_cast<u16>(mdec.input[i]) : 0;
        q[2 * i] = static_cast<u8>(h);
        q[2 * i + 1] = static_cast<u8>(h >> 8);
    }
    if (mdec.output_size)
        std::memcpy(q + 2 * mdec.input_count, mdec.output, mdec.output_size);
}

// A buffer of at least need items, grown as a command would grow it; the
// current one when it is big enough, null when the allocation fails.
template <typename T> static T* restore_buffer(T* cur, u32 capacity, u32 first, u32 need, u32* new_capacity)
{
    *new_capacity = capacity;
    if (capacity >= need)
        return cur;
    // Fresh items are zeroed and the old contents are not copied, since the reader overwrites the
    // queued part. The old buffer is left for the caller to free.
    const u32 cap = mdec_grown_capacity(capacity, first, need);
    T* fresh = cap ? new (std::nothrow) T[cap]() : nullptr;
    if (fresh)
        *new_capacity = cap;
    return fresh;
}

int mdec_snapshot_check(const void* buf, u32 size)
{
    const u8* p = static_cast<const u8*>(buf);
    // The size test comes before the first read of the block, so a short buffer is refused without
    // being touched beyond its end.
    if (!p || size < SNAP_HEADER || get32(p) != SNAP_VERSION)
        return 0;
    const u32 expected = get32(p + 8);
    const u32 output_pos = get32(p + 48);
    const u32 depth = p[62];
    const u32 n = get32(p + 324);
    const u32 m = get32(p + 328);
    // Sums in 64 bits, so huge counts cannot wrap past the length test. A buffer longer than the
    // block needs is accepted and its tail ignored.
    if (n > 0x400000u || m > 0x800000u || m < output_pos || u64{size} - SNAP_HEADER < 2 * u64{n} + m)
        return 0;
    // A busy command always waits for a parameter (its last one runs it), and
    // waits for as many as its word asks: otherwise DMA input would stall for good.
    if (p[64] && (n >= expected || expected != mdec_params_of(get32(p + 4))))
        return 0;
    // A parameter count beyond what any command takes, or more queued than
    // expected, would let the remaining parameters run past the buffer.
    return expected <= 2u * 0xFFFFu && n <= expected && depth <= 3;
}

int mdec_snapshot_read(const void* buf, u32 size)
{
    if (!mdec_snapshot_check(buf, size))
        return 0;
    const u8* p = static_cast<const u8*>(buf);
    const u32 expected = get32(p + 8);
    const u32 output_pos = get32(p + 48);
    const u32 n = get32(p + 324);
    const u32 m = get32(p + 328);

    u32 in_cap, out_cap;
    // Room is made for all expected halfwords, not just the n queued ones, because
    // mdec_dma_write_words appends the rest without checking capacity. Asking for at least one
    // item keeps an empty decoder's null buffer from looking like a failed allocation.
    s16* input = restore_buffer(mdec.input, mdec.input_capacity, 256, expected ? expected : 1, &in_cap);
    u8* output = restore_buffer(mdec.output, mdec.output_capacity, 4096, m ? m : 1, &out_cap);
    // Decoder state is still untouched here. Only buffers allocated by this call are freed, and
    // deleting a null pointer is harmless.
    if (!input || !output) {
        if (input != mdec.input)
            delete[] input;
        if (output != mdec.output)
            delete[] output;
        return 0;
    }
    // From here on nothing can fail, so the old buffers can be released and the fields replaced.
    if (input != mdec.input)
        delete[] mdec.input;
    if (output != mdec.output)
        delete[] mdec.output;
    mdec.input = input;
    mdec.input_capacity = in_cap;
    mdec.output = output;
    mdec.output_capacity = out_cap;

    mdec.command = get32(p + 4);
    mdec.expected_halfwords = expected;
    mdec.last_status = get32(p + 12);
    mdec.decode_macroblocks = get32(p + 16);
    mdec.decode_blocks = get32(p + 20);
    mdec.decode_stop_reason = get32(p + 24);
    mdec.decode_input_pos = get32(p + 28);
    mdec.decode_input_end = get32(p + 32);
    mdec.dma_in_words = get32(p + 36);
    mdec.dma_out_words = get32(p + 40);
    mdec.dma_read_underflows = get32(p + 44);
    mdec.output_pos = output_pos;
    mdec.output_bit15 = p[60];
    mdec.output_signed = p[61];
    mdec.output_depth = p[62];
    mdec.current_block = p[63];
    mdec.busy = p[64];
    mdec.input_full = p[65];
    mdec.enable_dma_in = p[66];
    mdec.enable_dma_out = p[67];
    std::memcpy(mdec.quant_luma, p + 68, 64);
    std::memcpy(mdec.quant_chroma, p + 132, 64);
    for (int i = 0; i < 64; i++)
        mdec.scale[i] = static_cast<s16>(p[196 + 2 * i] | p[197 + 2 * i] << 8);
    const u8* q = p + SNAP_HEADER;
    for (u32 i = 0; i < n; i++)
        mdec.input[i] = static_cast<s16>(q[2 * i] | q[2 * i + 1] << 8);
    mdec.input_count = n;
    if (m)
        std::memcpy(mdec.output, q + 2 * n, m);
    mdec.output_size = m;

    const u64 age = get64(p + 332);
    if (age == SNAP_AGE_NEVER) {
        mdec_last_color_decode_cycle = MDEC_NEVER;
    } else {
        // The age is capped at 2^40 and the resulting time floored at 0. At cycle 5000, a stored
        // age of 1200 gives 3800, while an age of 9000 gives 0 and so reads back as 5000.
        const u64 a = age < (u64{1} << 40) ? age : u64{1} << 40;
        mdec_last_color_decode_cycle = a < psx_cycle_count ? psx_cycle_count - a : 0;
    }
    return 1;
}

// ---- debug ----

void mdec_debug_get_state(MdecDebugState* out)
{
    if (!out)
        return;
    *out = MdecDebugState{mdec.command,         mdec.expected_halfwords, mdec.input_count,
                          mdec.output_size,     mdec.output_pos,         mdec.output_depth,
                          mdec.output_signed,   mdec.output_bit15,       mdec.busy,
                          mdec.input_full,      mdec.enable_dma_in,      mdec.enable_dma_out,
                          mdec.last_status,     mdec.decode_macroblocks, mdec.decode_blocks,
                          mdec.decode_stop_reason, mdec.decode_input_pos, mdec.decode_input_end,
                          mdec.dma_in_words,    mdec.dma_out_words,      mdec.dma_read_underflows};
}

u64 mdec_debug_get_event_total(void) { return mdec_trace_seq; }

// Copies events first up to but not including end, oldest first. Numbers already overwritten are
// skipped silently, so a caller detects the loss from the seq of the first event copied.
u32 mdec_debug_copy_events(u64 first, u64 end, MdecTraceEvent* out, u32 max)
{
    if (!out || max == 0)
        return 0;
    const u64 total = mdec_trace_seq;
    const u64 oldest = total > MDEC_TRACE_RING_SIZE ? total - MDEC_TRACE_RING_SIZE : 0;
    u64 from = first > oldest ? first : oldest;
    const u64 to = end < total ? end : total;
    u32 copied = 0;
    for (; from < to && copied < max; from++)
        out[copied++] = mdec_trace[from % MDEC_TRACE_RING_SIZE];
    return copied;
}

void mdec_debug_clear(void)
{
    std::memset(mdec_trace, 0, sizeof mdec_trace);
    mdec_trace_seq = 0;
    mdec_trace_head = 0;
}

void mdec_debug_dma_in_start(u32, u32 words) { mdec_trace_note(MDEC_TRACE_DMA_IN_START, words); }
// Input words are added per transfer here, whereas output words are counted one by one in
// mdec_dma_read_word, so mdec_debug_dma_out_end must not add them again.
void mdec_debug_dma_in_end(u32, u32 words)
{
    mdec.dma_in_words += words;
    mdec_trace_note(MDEC_TRACE_DMA_IN_END, words);
}
void mdec_debug_dma_out_start(u32, u32 words) { mdec_trace_note(MDEC_TRACE_DMA_OUT_START, words); }
void mdec_debug_dma_out_end(u32, u32 words) { mdec_trace_note(MDEC_TRACE_DMA_OUT_END, words); }
