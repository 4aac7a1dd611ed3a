// The card recorders and the serial-port, memory-card, EvCB, SPU and audio
// commands in process, against the real devices: writes reach the traces
// through the port's registers, card reads through the card protocol and
// stores through the guest bus. The rings are static, so every case runs in
// a fresh process.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "debug/card_read_summary.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/sio_card_trace.h"
#include "devices/audio_trace.h"
#include "devices/sio_diag.h"
#include "devices/spu.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_reads.h"
#include "tests/devices/card_fixture.h"

using namespace card_test;

namespace {

// Drives the emulated devices, then reads the results back both from the recorders' own getters
// and as JSON replies of the debug server. A case starts with machine_up, except where it first
// checks a pure function, and then produces records through card scripts, port writes, guest
// stores or faked kernel dispatches. The cases are tables of named lambdas, and one parameterised
// test runs each in its own process, so counts and sequence numbers can be compared with absolute
// values. The last case sends a whole list of commands and checks that the replies are valid JSON.
std::string rq(const std::string& keys) { return request_keys(keys); }
u64 field(const std::string& reply, const std::string& key) { return reply_field(reply, key); }

// A reply's pieces joined into the one JSON text they form.
std::string joined(std::string reply)
{
    // Dropping every raw newline loses no content, since inside a JSON string a newline can only
    // stand escaped.
    std::string out;
    for (char c : reply)
        if (c != '\n')
            out += c;
    return out;
}

// The debug server is given this object's address and reads it when it records, so a register
// changed after machine_up shows up in the next record.
CPUState s_cpu;

// Devices reset, guest RAM clear and a CPU registered with recognisable registers.
void machine_up()
{
    fake_devices_install();
    guest_time_reset();
    interrupts_init();
    // Starts without card directories. A case that needs a card calls memcard_init_slots again
    // with a scratch directory.
    memcard_init_slots(nullptr, nullptr);
    sio_init();
    spu_init();
    audio_trace_init();
    i_mask = i_stat = 0;
    s_cpu = make_cpu();
    // Register i holds 0x100 * i, so a reply shows which register a field came from: v0 (2) is
    // 0x200, sp (29) is 0x1D00 and ra (31) is 0x1F00.
    for (int i = 1; i < 32; i++)
        s_cpu.gpr[i] = 0x100u * (u32)i;
    s_cpu.pc = 0x80011000u;
    debug_server_set_cpu(&s_cpu);
}

// A kernel dispatch with a given return address.
void dispatch(u32 target, u32 ra)
{
    // The return address has to be in the register before the trace call, because the recorder
    // takes it from the CPU and not from an argument.
    s_cpu.gpr[31] = ra;
    debug_server_trace_dispatch(target);
}

// One row of a test table. The name also becomes part of the test's name through case_name, so two
// names in a table must still differ once their punctuation is replaced.
struct Case {
    const char* name;
    std::function<void()> body;
};
// googletest finds this overload by argument lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Cases for the recorders themselves: the summary of card reads and the one-shot watch that looks
// for a card byte being stored to RAM.
const Case k_recorder_cases[] = {
    {"the summary keeps the first 32 reads and set_dest needs a record",
     [] {
         machine_up();
         card_read_summary_set_dest(0x80100000u); // no record: nothing to change
         const CardReadSummary* t;
         EXPECT_EQ(card_read_summary_get(&t), 0);
         u8 data[128];
         // The bytes count up from 0xA0, so the 16 bytes of data_peek must read A0 to AF. The cast
         // wraps the later ones.
         for (int i = 0; i < 128; i++)
             data[i] = (u8)(0xA0 + i);
         // Reads 0 to 32 carry sectors 100 to 132. The summary is full after sector 131 and does
         // not overwrite older reads.
         for (int i = 0; i < 33; i++)
             card_read_summary_record(i & 1, 0x52, (u16)(100 + i), (u8)i, 128, data);
         ASSERT_EQ(card_read_summary_get(&t), 32);
         EXPECT_EQ(t[31].seq, 31u);
         EXPECT_EQ(t[31].sector, 131u) << "the 33rd read is ignored";
         EXPECT_EQ(t[0].dest, 0u);
         // The destination goes to the newest record alone; the record before it keeps 0.
         card_read_summary_set_dest(0x80100000u);
         EXPECT_EQ(t[31].dest, 0x80100000u);
         EXPECT_EQ(t[30].dest, 0u);
         const std::string r = rq("\"cmd\":\"card_read_summary\"");
         EXPECT_EQ(field(r, "count"), 32u) << r;
         EXPECT_NE(r.find("\"sector\":100,\"checksum\":\"0x00\",\"data_idx\":128,"), std::string::npos) << r;
         EXPECT_NE(r.find("\"data_peek\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\""), std::string::npos) << r;
         EXPECT_EQ(rq("\"cmd\":\"card_read_summary_reset\""), "{\"id\":1,\"ok\":true}\n\n");
         // A null pointer is allowed when only the count is wanted.
         EXPECT_EQ(card_read_summary_get(nullptr), 0);
         // A read without data still makes a record.
         card_read_summary_record(0, 0x52, 7, 0, 128, nullptr);
         ASSERT_EQ(card_read_summary_get(&t), 1);
         EXPECT_EQ(t[0].seq, 0u) << "a reset restarts the numbering";
     }},
    {"the watch catches the first store whose low byte matches, through the bus",
     [] {
         machine_up();
         // Waits for a store whose low byte is 0x5A. The other three arguments are not compared
         // with anything; they are copied into the record as mc_state, mc_idx and slot.
         card_data_writes_arm(0x5A, 10, 17, 1);
         // 0x5A sits in the second byte here and the low byte is 0, so a match at another byte
         // position does not count.
         psx_write_word(0x80100000u, 0x5A00u); // the low byte differs: still armed
         EXPECT_EQ(card_data_writes_get(nullptr, nullptr, nullptr), 0);
         EXPECT_EQ(g_card_data_watch_armed, 1);
         // The record takes its store pc from this global. No guest code runs here, so the test
         // sets it by hand.
         g_debug_last_store_pc = 0x80012344u;
         psx_write_word(0x80100010u, 0x1234565Au);
         const CardDataWrite* ring;
         u64 total;
         int head;
         ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1);
         // The address is recorded without its segment bits, while the value is the whole stored
         // word and not just the byte that matched.
         EXPECT_EQ(ring[0].addr, 0x100010u);
         EXPECT_EQ(ring[0].value, 0x1234565Au);
         EXPECT_EQ(ring[0].width, 4u);
         EXPECT_EQ(ring[0].mc_state, 10u);
         EXPECT_EQ(ring[0].mc_idx, 17u);
         EXPECT_EQ(ring[0].slot, 1u);
         EXPECT_EQ(ring[0].store_pc, 0x80012344u);
         psx_write_byte(0x80100020u, 0x5A); // one-shot: disarmed now
         EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 1);
         const std::string r = rq("\"cmd\":\"card_data_writes\"");
         EXPECT_NE(r.find("\"addr\":\"0x00100010\",\"value\":\"0x1234565A\",\"width\":4,\"mc_state\":10,\"mc_idx\":17,"
                          "\"slot\":1,\"store_pc\":\"0x80012344\""),
                   std::string::npos)
             << r;
     }},
    {"the write ring keeps the newest 4096 and a reset disarms",
     [] {
         machine_up();
         // The watch disarms itself on a hit, so it has to be armed again before each store to get
         // 5000 records.
         for (u32 i = 0; i < 5000; i++) {
             card_data_writes_arm((u8)i, 10, 0, 0);
             psx_write_byte(0x80100000u + i, (u8)i);
         }
         const CardDataWrite* ring;
         u64 total;
         int head;
         EXPECT_EQ(card_data_writes_get(&ring, &total, &head), 4096);
         EXPECT_EQ(total, 5000u);
         // The head is the next slot to write: 5000 - 4096 = 904. The newest record, number 4999,
         // is therefore in slot 903.
         EXPECT_EQ(head, 904);
         EXPECT_EQ(ring[903].seq, 4999u);
         // The reply lists the newest two, oldest first, so it begins at 4998.
         const std::string r = rq("\"cmd\":\"card_data_writes\",\"count\":2");
         EXPECT_NE(r.find("\"total_seq\":5000,\"avail\":4096,\"count\":2,\"entries\":[{\"seq\":4998,"),
                   std::string::npos)
             << r;
         // Armed on purpose before the reset: the matching store that follows would be recorded if
         // the reset cleared only the ring.
         card_data_writes_arm(0x77, 10, 0, 0);
         EXPECT_EQ(rq("\"cmd\":\"card_data_writes_reset\""), "{\"id\":1,\"ok\":true}\n\n");
         psx_write_byte(0x80100000u, 0x77);
         EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 0);
         EXPECT_EQ(head, 0);
     }},
    {"a sector read through the port is summarised and arms the watch",
     [] {
         machine_up();
         ScratchDir dir;
         memcard_init_slots(dir.path().c_str(), nullptr);
         const std::vector<u8> data = pattern(9);
         // Puts known data on the card first, so that the recorded bytes and checksum can be
         // compared with it.
         ASSERT_EQ(memcard_write_sector(0, 0x45, data.data()), 0);
         send(0, read_script(0x45));
         const CardReadSummary* t;
         ASSERT_EQ(card_read_summary_get(&t), 1);
         EXPECT_EQ(t[0].sector, 0x45u);
         EXPECT_EQ(t[0].cmd, 0x52u);
         EXPECT_EQ(t[0].data_idx, 128u);
         // The checksum is the XOR of the sector number's high byte, its low byte and the 128 data
         // bytes.
         EXPECT_EQ(t[0].checksum, xor_of(0x00, 0x45, data));
         EXPECT_EQ(std::memcmp(t[0].data, data.data(), 16), 0);
         EXPECT_EQ(g_card_data_watch_armed, 1) << "the data bytes read arm the watch";
     }},
};

// Five SIO writes: MODE, CTRL (0x0013), TX, BAUD and CTRL again.
void sio_writes()
{
    // Stands in for the pc of a guest store, since the writes below call the port directly.
    g_debug_last_store_pc = 0x80030000u;
    sio_write(0x1F801048u, 0x000D);
    sio_write(0x1F80104Au, 0x0013);
    sio_write(0x1F801040u, 0x0001);
    sio_write(0x1F80104Eu, 0x0088);
    sio_write(0x1F80104Au, 0x0000);
}

// Cases for the commands that read the serial-port, card, EvCB, audio and SPU state. Most compare
// exact reply text, so a change of field order or spacing shows up here.
const Case k_command_cases[] = {
    {"a CTRL write lands in both write traces, a TX write in one",
     [] {
         machine_up();
         // 0x5C is the 92 expected as ctr at the end. The different byte next to it shows that a
         // single byte is sampled.
         psx_write_byte(0x80007514u, 0x5C); // the kernel's card counter, sampled by a CTRL write
         psx_write_byte(0x80007515u, 0x77);
         sio_write(0x1F80104Au, 0x0013);
         EXPECT_EQ(field(rq("\"cmd\":\"sio_pc_trace\""), "total"), 1u);
         EXPECT_EQ(field(rq("\"cmd\":\"sio_ctrl_reg_trace\""), "total"), 1u);
         // TX is not CTRL: the general write trace grows to 2 and the CTRL trace stays at 1.
         sio_write(0x1F801040u, 0x0001);
         EXPECT_EQ(field(rq("\"cmd\":\"sio_pc_trace\""), "total"), 2u);
         const std::string ctrl = rq("\"cmd\":\"sio_ctrl_reg_trace\"");
         EXPECT_EQ(field(ctrl, "total"), 1u);
         EXPECT_NE(ctrl.find("\"value\":\"0x00000013\","), std::string::npos) << ctrl;
         // These are the values machine_up gave the registers 31, 29 and 2.
         EXPECT_NE(ctrl.find("\"ra\":\"0x00001F00\",\"sp\":\"0x00001D00\",\"v0\":\"0x00000200\""), std::string::npos)
             << ctrl;
         EXPECT_NE(ctrl.find(",\"ctr\":92}"), std::string::npos) << ctrl;
     }},
    {"the write-trace address filter and counts",
     [] {
         machine_up();
         sio_writes();
         // The range is half open. MODE at 0x1F801048 and the two CTRL writes at 0x1F80104A are
         // inside; TX lies below it, and BAUD at 0x1F80104E equals the upper bound and is left
         // out.
         const std::string lo_hi = rq("\"cmd\":\"sio_pc_trace\",\"addr_lo\":\"0x1F801048\",\"addr_hi\":\"0x1F80104E\"");
         EXPECT_EQ(count_of(lo_hi, "\"addr\":"), 3u) << lo_hi;
         EXPECT_EQ(count_of(lo_hi, "\"addr\":\"0x1F801040\""), 0u) << lo_hi;
         EXPECT_EQ(count_of(lo_hi, "\"addr\":\"0x1F80104E\""), 0u) << lo_hi;
         const std::string off = rq("\"cmd\":\"sio_pc_trace\",\"addr_lo\":\"0x1F80104E\",\"addr_hi\":\"0x1F801048\"");
         EXPECT_EQ(count_of(off, "\"addr\":"), 5u) << "hi not above lo: no filter\n" << off;
         // A count of zero or less lists nothing, but the totals still report the two CTRL writes
         // of sio_writes.
         for (const char* count : {"0", "-5"}) {
             const std::string r = rq(std::string("\"cmd\":\"sio_ctrl_reg_trace\",\"count\":") + count);
             EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"total\":2,\"available\":2,\"entries\":[\n]}\n\n") << count;
         }
         // Clearing the CTRL trace must leave the general write trace with its five records, as
         // the two are kept apart.
         EXPECT_EQ(rq("\"cmd\":\"sio_ctrl_reg_clear\""), "{\"id\":1,\"ok\":true}\n");
         EXPECT_EQ(field(rq("\"cmd\":\"sio_ctrl_reg_trace\""), "total"), 0u);
         EXPECT_EQ(field(rq("\"cmd\":\"sio_pc_trace\""), "total"), 5u) << "the write trace is kept";
         EXPECT_EQ(rq("\"cmd\":\"sio_pc_window\""), error_reply("missing byte_seq"));
     }},
    {"sio_trace_window starts at the oldest held byte",
     [] {
         machine_up();
         send(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); // a pad poll: eight bytes
         // 5 - 8 would fall below zero, so the window starts at byte 0 instead of wrapping to a
         // huge unsigned number. The default reach after seq covers the rest, up to byte 7.
         const std::string r = rq("\"cmd\":\"sio_trace_window\",\"seq\":5,\"before\":8");
         EXPECT_EQ(field(r, "oldest"), 0u) << r;
         EXPECT_NE(r.find("\"entries\":[\n{\"seq\":0,"), std::string::npos) << r;
         EXPECT_EQ(field(r, "emitted"), 8u) << r;
         // Inside the ring: seq - before .. seq + after, the end cut at the newest byte.
         const std::string inner = rq("\"cmd\":\"sio_trace_window\",\"seq\":5,\"before\":2,\"after\":1");
         // Bytes 3, 4, 5 and 6: two before, the byte itself and one after.
         EXPECT_NE(inner.find("\"entries\":[\n{\"seq\":3,"), std::string::npos) << inner;
         EXPECT_EQ(field(inner, "emitted"), 4u) << inner;
         // Byte 7 is the newest, so an after of 100 yields bytes 3 to 7, five in all.
         EXPECT_EQ(field(rq("\"cmd\":\"sio_trace_window\",\"seq\":5,\"before\":2,\"after\":100"), "emitted"), 5u);
         EXPECT_EQ(rq("\"cmd\":\"sio_trace_window\""), error_reply("missing seq"));
     }},
    {"card-manager folding: polling loops and repeated calls",
     [] {
         machine_up();
         // Five dispatches give three records: the first two fold into one with rep 1, 0x4A00
         // stands alone, and 0x659C folds into the record of 0x1EC8 although function and return
         // address both differ.
         dispatch(0x641C, 0x80001234u);
         dispatch(0x641C, 0x80001234u); // same function, source and ra
         dispatch(0x4A00, 0x80001000u);
         dispatch(0x1EC8, 0x80005678u);
         dispatch(0x659C, 0x80009999u); // polling after polling, whatever the ra
         u64 total;
         const CardMgrTraceEntry* ring;
         card_mgr_trace_get(&ring, &total);
         // The indexes used below are only meaningful with this total, so a mismatch ends the case
         // here.
         ASSERT_EQ(total, 3u);
         EXPECT_EQ(ring[0].rep, 1u);
         EXPECT_EQ(ring[1].rep, 0u);
         EXPECT_EQ(ring[2].func, 0x1EC8u);
         EXPECT_EQ(ring[2].rep, 1u);
         // Opens record 3. The call hook then reports the same function with the same return
         // address, but its source is 0, so it becomes record 4 instead of a repeat.
         dispatch(0x4B00, 0x80001000u);
         debug_server_log_call_entry(0x80004B00u); // the call hook: another source, same ra
         card_mgr_trace_get(&ring, &total);
         ASSERT_EQ(total, 5u);
         EXPECT_EQ(ring[4].src, 0u);
         EXPECT_EQ(ring[4].rep, 0u);
         // Folding looks only at the newest record. That one came from the call hook, so the first
         // dispatch opens record 5 and the second folds into it.
         dispatch(0x4B00, 0x80001000u);
         dispatch(0x4B00, 0x80001000u); // repeats of the dispatch fold again
         card_mgr_trace_get(&ring, &total);
         EXPECT_EQ(total, 6u);
         EXPECT_EQ(ring[5].rep, 1u);
         // 0x8000 lies between the code ranges that card_mgr_code accepts, so the total stays at
         // 6.
         dispatch(0x8000, 0x80001000u); // outside the card code
         card_mgr_trace_get(&ring, &total);
         EXPECT_EQ(total, 6u);
         EXPECT_EQ(rq("\"cmd\":\"card_mgr_clear\""), "{\"id\":1,\"ok\":true}\n");
         card_mgr_trace_get(&ring, &total);
         EXPECT_EQ(total, 0u);
     }},
    {"card-manager code ranges, and what a fold refreshes",
     [] {
         // The addresses around both ends of the three ranges: the one below the start, the start,
         // the last one inside and the first one past the end. The end is exclusive.
         const struct {
             u32 phys;
             int inside;
         } edges[] = {{0x00000FFFu, 0}, {0x00001000u, 1}, {0x00006C7Fu, 1}, {0x00006C80u, 0},
                      {0x0001BFFFu, 0}, {0x0001C000u, 1}, {0x0001CFFFu, 1}, {0x0001D000u, 0},
                      {0x1FC085FFu, 0}, {0x1FC08600u, 1}, {0x1FC0DFFFu, 1}, {0x1FC0E000u, 0}};
         for (const auto& e : edges)
             EXPECT_EQ(card_mgr_code(e.phys), e.inside) << std::hex << e.phys;
         machine_up();
         s_cpu.gpr[2] = 0x1111u;
         // 0x6C7C is the last word of the first range, so the dispatch is still recorded.
         dispatch(0x6C7C, 0x80001000u);
         s_cpu.gpr[2] = 0x2222u;
         dispatch(0x6C7C, 0x80001000u); // folded: v0 is the newest
         dispatch(0x6C7C, 0x80001008u); // another return address: a record of its own
         u64 total;
         const CardMgrTraceEntry* ring;
         card_mgr_trace_get(&ring, &total);
         ASSERT_EQ(total, 2u);
         EXPECT_EQ(ring[0].rep, 1u);
         // A fold raises rep and also overwrites the recorded v0: 0x1111 from the first dispatch
         // is gone.
         EXPECT_EQ(ring[0].v0, 0x2222u);
         EXPECT_EQ(ring[1].ra, 0x80001008u);
         EXPECT_EQ(ring[1].rep, 0u);
     }},
    {"card_mgr_trace before 10 lists the four before it",
     [] {
         machine_up();
         // The trace samples kernel words along with each entry; this one must come back as s7514.
         psx_write_word(0x80007514u, 0xCAFE0001u);
         // Each target differs from the one before it, so nothing folds and the records are
         // numbered 0 to 99.
         for (u32 i = 0; i < 100; i++)
             dispatch(0x1000 + 4 * i, 0x80002000u);
         // The before bound is exclusive: with a count of 4 the entries are 6, 7, 8 and 9, in
         // ascending order.
         const std::string r = rq("\"cmd\":\"card_mgr_trace\",\"before\":10,\"count\":4");
         EXPECT_EQ(count_of(r, "\"seq\":"), 4u) << r;
         EXPECT_NE(r.find("\"entries\":[{\"seq\":6,"), std::string::npos) << r;
         EXPECT_NE(r.find("{\"seq\":9,"), std::string::npos) << r;
         EXPECT_NE(r.find("\"s7514\":\"0xCAFE0001\""), std::string::npos) << r;
         // With newest set the order is reversed, so the list begins at the last record, 99.
         const std::string newest = rq("\"cmd\":\"card_mgr_trace\",\"count\":2,\"newest\":1");
         EXPECT_NE(newest.find("\"entries\":[{\"seq\":99,"), std::string::npos) << newest;
         // A full window of entries with every field as wide as it gets: all listed, and the reply whole.
         for (u32 w = 0; w < 24; w++)
             psx_write_word(0x80000000u | card_mgr_word_addr((int)w), 0xFFFFFFFFu);
         // The return address changes on each pass as well, so all 300 dispatches become records
         // of their own on top of the 100 above.
         for (u32 i = 0; i < 300; i++)
             dispatch(0x1000 + 4 * (i & 1), 0x80002000u + 4 * i); // alternating: no folding
         const std::string full = rq("\"cmd\":\"card_mgr_trace\",\"count\":300");
         EXPECT_EQ(count_of(full, "\"seq\":"), 300u);
         // Counting entries would not notice a lost tail, so the reply must also parse as a whole.
         EXPECT_TRUE(json_parses(full)) << full.substr(full.size() > 300 ? full.size() - 300 : 0);
     }},
    {"the event delivery: entry and exit snapshots, an unwound delivery",
     [] {
         machine_up();
         // The walk ring has to be allocated first; without it evcb_walk_dump answers with an
         // error.
         evcb_ring_init();
         // A delivery stays pending until its return address is dispatched. The second entry finds
         // the first still pending, counts it as unwound and takes its place.
         dispatch(EVCB_DELIVER, 0x80001100u);
         dispatch(EVCB_DELIVER, 0x80001200u); // the first never returned
         std::string stats = rq("\"cmd\":\"evcb_walk_stats\"");
         EXPECT_EQ(field(stats, "unwound_count"), 1u) << stats;
         EXPECT_EQ(field(stats, "pending_active"), 1u) << stats;
         // 0x1100 is the return address of the first delivery, which is no longer awaited, so this
         // must not count as an exit.
         dispatch(0x1100, 0); // the replaced return address
         EXPECT_EQ(field(rq("\"cmd\":\"evcb_walk_stats\""), "exit_count"), 0u);
         // The pending return address is 0x80001200. The dispatch gives it without segment bits
         // and still matches, which closes the delivery.
         dispatch(0x1200, 0);
         stats = rq("\"cmd\":\"evcb_walk_stats\"");
         EXPECT_EQ(field(stats, "entry_count"), 2u) << stats;
         EXPECT_EQ(field(stats, "exit_count"), 1u) << stats;
         EXPECT_EQ(field(stats, "pending_active"), 0u) << stats;
         const std::string dump = rq("\"cmd\":\"evcb_walk_dump\",\"count\":1");
         EXPECT_NE(dump.find("\"tag\":\"exit\""), std::string::npos) << dump;
     }},
    {"EvCB table sizes and a table at the end of RAM",
     [] {
         machine_up();
         // 27 bytes are too short for one entry, and 2000 bytes are cut to 32 entries. The third
         // base leaves 0x28 = 40 bytes before the end of the 2 MiB RAM at 0x80200000, room for one
         // entry, so the walk must not follow the claimed size past RAM.
         struct {
             u32 base, bytes, entries;
         } const sizes[] = {{0x80100000u, 27, 0}, {0x80100000u, 2000, 32}, {0x801FFFD8u, 2000, 1}};
         for (const auto& s : sizes) {
             // The snapshot reads the table's address from guest word 0x120 and its size in bytes
             // from 0x124.
             psx_write_word(0x80000120u, s.base);
             psx_write_word(0x80000124u, s.bytes);
             for (u32 w = 0; w < 5; w++)
                 psx_write_word(s.base + 4 * w, 0xE0000000u + w);
             const std::string r = rq("\"cmd\":\"evcb_snapshot\"");
             EXPECT_EQ(field(r, "entry_count"), s.entries) << r;
             EXPECT_EQ(count_of(r, "\"fhandler\""), s.entries) << r;
             // A snapshot made on request is not a ring record, so both sequence numbers are the
             // largest u64 value.
             EXPECT_NE(r.find("\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\""),
                       std::string::npos)
                 << r;
             // The five words written above appear in order as class, status, spec, mode and
             // fhandler of entry 0.
             if (s.entries) {
                 EXPECT_NE(r.find("{\"i\":0,\"class\":\"0xE0000000\",\"status\":\"0xE0000001\",\"spec\":\"0xE0000002\","
                                  "\"mode\":\"0xE0000003\",\"fhandler\":\"0xE0000004\"}"),
                           std::string::npos)
                     << r;
             }
         }
         // This case does not call evcb_ring_init. The snapshot works without the ring, but the
         // dump needs it.
         EXPECT_EQ(rq("\"cmd\":\"evcb_walk_dump\""), error_reply("evcb ring not allocated"));
         debug_server_set_cpu(nullptr);
         EXPECT_EQ(rq("\"cmd\":\"evcb_snapshot\""), error_reply("no cpu ptr"));
     }},
    {"card_buffer_dump checks in order, card_txn_dump on an idle card",
     [] {
         machine_up();
         ScratchDir dir;
         memcard_init_slots(dir.path().c_str(), nullptr);
         const std::vector<u8> data = pattern(9); // ends 0x7B 0x82
         // A card has 1024 sectors of 128 bytes, 131072 in all, so sector 1023 puts known bytes at
         // its very end.
         ASSERT_EQ(memcard_write_sector(0, 1023, data.data()), 0);
         // Slot, offset and len are all out of range here; the answer names the slot, which is
         // checked first.
         EXPECT_EQ(rq("\"cmd\":\"card_buffer_dump\",\"slot\":2,\"offset\":999999,\"len\":0"), error_reply("bad slot"));
         EXPECT_EQ(rq("\"cmd\":\"card_buffer_dump\",\"offset\":131073"), error_reply("bad offset"));
         EXPECT_EQ(rq("\"cmd\":\"card_buffer_dump\",\"len\":0"), error_reply("bad len"));
         // The offset check allows the card size itself, so this request gets past it and fails at
         // the read, with a different message from 131073 above.
         EXPECT_EQ(rq("\"cmd\":\"card_buffer_dump\",\"offset\":131072"), error_reply("slot empty or read failed"));
         // Only 2 bytes remain from 131070, so the requested 8 are cut and len reports what was
         // delivered.
         EXPECT_EQ(rq("\"cmd\":\"card_buffer_dump\",\"offset\":131070,\"len\":8"),
                   "{\"id\":1,\"ok\":true,\"slot\":0,\"offset\":131070,\"len\":2,\"hex\":\"7b82\"}\n");
         // 0x4D 0x43 is "MC", the mark at the start of a formatted card.
         EXPECT_EQ(value_of(rq("\"cmd\":\"card_buffer_dump\",\"len\":2"), "hex"), "\"4d43\"");
         EXPECT_EQ(rq("\"cmd\":\"card_txn_dump\""),
                   "{\"id\":1,\"ok\":true,\"total_closed\":0,\"open\":false,\"slot_filter\":-1,\"count\":0,"
                   "\"entries\":[\n],\"emitted\":0}\n\n");
         // One complete sector read makes one closed transaction.
         send(0, read_script(3));
         const std::string txn = joined(rq("\"cmd\":\"card_txn_dump\""));
         EXPECT_EQ(field(txn, "emitted"), 1u) << txn;
         EXPECT_NE(txn.find("\"cmd\":\"0x52\",\"sector\":\"0x0003\""), std::string::npos) << txn;
         EXPECT_NE(txn.find("\"end_reason\":\"success\""), std::string::npos) << txn;
         EXPECT_NE(txn.find("\"tx\":[\"0x81\",\"0x52\","), std::string::npos) << txn;
     }},
    {"mc_status escapes the card path",
     [] {
         machine_up();
         ScratchDir dir;
         // The quote in the file name would end the JSON string early if the reply did not escape
         // it.
         const std::string quoted = (dir.path() / "a\"b.mcd").string();
         memcard_init_slots(dir.path().c_str(), nullptr);
         // The rebind moves slot 0 to the file with the quoted name, which mc_status then reports.
         ASSERT_EQ(memcard_rebind_paths(quoted.c_str(), nullptr), 0);
         const std::string r = rq("\"cmd\":\"mc_status\"");
         EXPECT_TRUE(json_parses(r)) << r;
         EXPECT_NE(r.find("a\\\"b.mcd\""), std::string::npos) << r;
         EXPECT_NE(r.find("\"slot0\":{\"present\":true,"), std::string::npos) << r;
         EXPECT_NE(r.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << r;
     }},
    {"audio_wav: the whole tap, a start at the total, a bad tap",
     [] {
         machine_up();
         ScratchDir dir;
         char cwd[4096];
         ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
         // The command accepts a plain file name and writes to the current directory, so the case
         // moves into its scratch directory and goes back at the end.
         ASSERT_EQ(chdir(dir.path().c_str()), 0);
         StereoFrame frames[5];
         // The two channels have opposite signs, so swapped or mixed channels would fail the byte
         // comparison below.
         for (int i = 0; i < 5; i++)
             frames[i] = StereoFrame{(s16)(100 * i), (s16)(-100 * i)};
         audio_trace_set_tap_rate(1, 37800);
         audio_trace_pcm(1, frames, 5);
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\",\"path\":\"all.wav\",\"tap\":1"),
                   "{\"id\":1,\"ok\":true,\"tap\":1,\"frames\":5,\"rate\":37800,\"tap_total\":5}\n");
         const std::vector<u8> wav = read_binary_file("all.wav");
         // A 44-byte WAV header, then 5 frames of two 16-bit samples: 5 * 4 = 20 bytes.
         ASSERT_EQ(wav.size(), 44u + 20u);
         EXPECT_EQ(std::memcmp(wav.data() + 44, frames, 20), 0) << "oldest first";
         // Reads the header back with Python's wave module, a reader independent of the writer.
         // The case therefore needs python3 on the path.
         EXPECT_EQ(std::system("python3 -c \"import wave,sys; w=wave.open('all.wav'); sys.exit(0 if (w.getnchannels(),"
                               "w.getsampwidth(),w.getframerate(),w.getnframes())==(2,2,37800,5) else 1)\""),
                   0);
         const std::string failed = "{\"id\":1,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n";
         // A start equal to the total leaves no frame to write. That gets the same answer as a tap
         // number out of range, a path with a directory or a tap that has no frames.
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\",\"path\":\"end.wav\",\"tap\":1,\"start\":5"), failed);
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\",\"path\":\"four.wav\",\"tap\":4"), failed);
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\",\"path\":\"../up.wav\",\"tap\":1"), failed) << "a plain name only";
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\",\"path\":\"empty.wav\",\"tap\":2"), failed);
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\""), "{\"id\":1,\"ok\":false,\"err\":\"missing path\"}\n");
         // The start may be a hex string. From frame 3 only 2 of the 5 frames remain, although 9
         // are asked for.
         EXPECT_EQ(rq("\"cmd\":\"audio_wav\",\"path\":\"two.wav\",\"tap\":1,\"start\":\"0x3\",\"count\":9"),
                   "{\"id\":1,\"ok\":true,\"tap\":1,\"frames\":2,\"rate\":37800,\"tap_total\":5}\n");
         EXPECT_EQ(chdir(cwd), 0);
     }},
    {"spu_ram stops at the end of sound RAM",
     [] {
         machine_up();
         // The last byte of the 512 KiB sound RAM.
         spu_get_ram()[0x7FFFF] = 0xAB;
         const std::string r = rq("\"cmd\":\"spu_ram\",\"addr\":\"0x7FFF0\",\"len\":64");
         // From 0x7FFF0 to the end at 0x80000 there are 16 bytes, so the requested 64 are cut.
         EXPECT_EQ(field(r, "len"), 16u) << r;
         // 15 zero bytes make 30 digits, followed by the marker byte.
         EXPECT_EQ(value_of(r, "hex"), "\"" + std::string(30, '0') + "AB\"") << r;
         EXPECT_EQ(count_of(rq("\"cmd\":\"spu_voices\""), "{\"v\":"), 24u);
     }},
    {"sio_irq_dump filters by any source, 0 included; card_handoff counts no fewer than 0",
     [] {
         machine_up();
         for (u8 src : {0, 1, 2, 1})
             sio_irq_note(0, 0, 0, src, 0, 0);
         // -1 means no filter. 0 is a source like the others and must select its single record,
         // not all four.
         const struct {
             int src;
             u64 emitted;
         } filters[] = {{-1, 4}, {0, 1}, {1, 2}, {2, 1}, {3, 0}};
         for (const auto& f : filters)
             EXPECT_EQ(field(rq("\"cmd\":\"sio_irq_dump\",\"src\":" + std::to_string(f.src)), "emitted"), f.emitted)
                 << f.src;
         EXPECT_NE(rq("\"cmd\":\"card_handoff\",\"count\":-5").find(",\"count\":0,\"entries\":["), std::string::npos);
     }},
    {"a full ring is cut to what one reply holds, which stays one JSON text",
     [] {
         machine_up();
         // Fills the whole ring, so that the request below can ask for more records than a reply
         // can carry.
         for (u32 i = 0; i < SIO_IRQ_RING; i++)
             sio_irq_note(0, i, 0, 1, 0, 0);
         // A million records of 200 bytes and more pass the 64 MiB a reply holds.
         const std::string irq = rq("\"cmd\":\"sio_irq_dump\",\"count\":1048576");
         // The count is taken from the reply and only bounded here, because how many records fit
         // depends on how wide each one prints.
         const u64 emitted = field(irq, "emitted");
         EXPECT_GT(emitted, 100000u);
         EXPECT_LT(emitted, 1048576u);
         EXPECT_EQ(count_of(irq, "{\"seq\":"), emitted);
         // The emitted count stands after the list, so it must report the entries actually
         // written, and the closing brackets must still find room.
         const std::string closing = "],\"emitted\":" + std::to_string(emitted) + "}\n\n";
         EXPECT_EQ(irq.substr(irq.size() - closing.size()), closing);
     }},
};

// Every command of both families answers one JSON text, with records in the rings.
const char* const k_all_commands[] = {
    "sio_state", "sio_trace", "sio_trace_window\",\"seq\":\"2", "sio_pc_trace", "sio_pc_window\",\"byte_seq\":\"1",
    "sio_ctrl_reg_trace", "sio_ctrl_reg_window\",\"byte_seq\":\"0", "sio_irq_dump",
    "sio_irq_window\",\"byte_seq\":\"0", "sio_arm_audit", "sio_burst_stats", "pace_state", "chain_trace", "mc_status",
    "card_buffer_dump", "card_trace_dump", "card_txn_dump", "card_handoff", "card_mgr_trace", "card_read_summary",
    "card_data_writes", "evcb_snapshot", "evcb_walk_dump", "evcb_walk_stats", "spu_status", "spu_voices", "spu_ram",
    "spu_events", "audio_stats", "audio_events", "card_mgr_clear", "card_read_summary_reset",
    "card_data_writes_reset", "spu_events_reset", "sio_ctrl_reg_clear"};

// Fills the rings first, because a misplaced comma or an unescaped value shows up only in a reply
// that has entries.
const Case k_json_case = {"every reply parses", [] {
                              machine_up();
                              ScratchDir dir;
                              memcard_init_slots(dir.path().c_str(), nullptr);
                              // Without this evcb_walk_dump would answer with an error and fail
                              // the ok check below.
                              evcb_ring_init();
                              sio_writes();
                              send(0, read_script(3));
                              // A delivery followed by the dispatch of its return address leaves
                              // both an entry and an exit record in the walk ring.
                              dispatch(EVCB_DELIVER, 0x80001100u);
                              dispatch(0x1100, 0);
                              dispatch(0x4A00, 0x80001000u);
                              card_data_writes_arm(0x11, 10, 0, 0);
                              psx_write_byte(0x80100000u, 0x11);
                              key_on(1);
                              std::string all = "[";
                              std::vector<std::string> replies;
                              // The clearing commands stand last in the list, so they do not empty
                              // a ring before its dump is taken.
                              for (const char* cmd : k_all_commands) {
                                  // A command with arguments is listed without its final quote,
                                  // which is added here: sio_trace_window","seq":"2 becomes two
                                  // complete keys.
                                  replies.push_back(joined(rq(std::string("\"cmd\":\"") + cmd + "\"")));
                                  EXPECT_NE(replies.back().find("\"ok\":true"), std::string::npos)
                                      << cmd << "\n" << replies.back();
                                  // The first reply gets no comma before it; at that point the
                                  // text is just the opening bracket.
                                  all += (all.size() > 1 ? "," : "") + replies.back();
                              }
                              // The replies are parsed together as one array. They are parsed
                              // singly only when that fails, to name the command at fault.
                              if (!json_parses(all + "]")) {
                                  for (size_t i = 0; i < replies.size(); i++)
                                      EXPECT_TRUE(json_parses(replies[i])) << k_all_commands[i] << "\n" << replies[i];
                              }
                          }};

class SioCardCommands : public ::testing::TestWithParam<Case> {};

TEST_P(SioCardCommands, Case)
{
    const Case& c = GetParam();
    // The reference to the parameter stays valid because the body runs before this call returns.
    expect_in_own_process([&] { c.body(); });
}

// googletest allows only letters, digits and underscores in a parameter's name, so the other
// characters become underscores.
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string n;
    // The cast matters because isalnum is undefined for the negative values a plain char may have.
    for (const char* p = info.param.name; *p; p++)
        n += std::isalnum((unsigned char)*p) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Recorders, SioCardCommands, ::testing::ValuesIn(k_recorder_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Commands, SioCardCommands, ::testing::ValuesIn(k_command_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Json, SioCardCommands, ::testing::Values(k_json_case), case_name);

} // namespace
