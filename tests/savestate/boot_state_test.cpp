// The savestate container over the real devices' blocks: the header and the
// section table, round trips that re-save byte for byte, the header check's
// messages, containers that are refused whole (every digest unchanged) and
// the variants that load, the compression threshold, the VRAM mirror, and a
// device without a block failing the save.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <zlib.h>

#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/icache.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "savestate/boot_state.h"
#include "tests/config/config_fixture.h"
#include "tests/savestate/machine_fixture.h"

// A device that has nothing to report: the MDEC's size, when the test says so.
static bool s_mdec_reports_nothing;
// These two names follow the linker's --wrap convention: calls to mdec_snapshot_bytes arrive at
// the __wrap_ function, and __real_ reaches the device's own one. Both need C linkage, because the
// linker matches the plain symbol name.
extern "C" u32 __real_mdec_snapshot_bytes(void);
extern "C" u32 __wrap_mdec_snapshot_bytes(void) { return s_mdec_reports_nothing ? 0 : __real_mdec_snapshot_bytes(); }

namespace {

// Goes through memcpy because offsets into a byte vector need not be aligned for a u32. The offset
// is not checked: the caller must know that at + 4 bytes exist.
u32 word(const std::vector<u8>& b, size_t at)
{
    u32 v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// The counterpart of word(): overwrites four bytes in place and never grows the vector, so the
// offset must already lie inside it.
void put_word(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(&b[at], &v, 4); }

// The raw section sizes of this build's devices, in write order.
const u32 kIds[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14};
// Paired with kIds by index, not by id: section 14 is written last, so its 64 bytes stand at index
// 15, while index 13 belongs to section 15. A device whose block changes size must change its
// entry here.
const u32 kRawSizes[16] = {524, 2097152, 1024, 12, 48, 8, 288, 1048576, 3120, 524288, 4935, 253, 546, 340, 4096, 64};

// Saves the same machine twice, raw and compressed. The raw container is compared with the live
// state, and then serves as the reference for the inflated sections of the compressed one.
TEST_F(Machine, HeaderAndSectionsInWriteOrder)
{
    const std::vector<u8> raw = save_raw(cpu);
    // Nine words, 36 bytes: magic, version, BIOS, entry, codegen hash, ABI tag, codegen version,
    // section count and a reserved zero. The count of 16 must agree with the records parsed below.
    const u32 header[9] = {0x50535842u, 7, kBios, kEntry, 0xEA3D3259u, 22, 10, 16, 0};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(word(raw, 4 * i), header[i]) << i;
    // The magic is stored low byte first, so 0x50535842 lies in the file as 42 58 53 50.
    EXPECT_EQ(std::memcmp(raw.data(), "BXSP", 4), 0);

    Container c = parse_container(raw);
    ASSERT_EQ(c.records.size(), 16u);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(c.records[i].id, kIds[i]) << i;
        EXPECT_EQ(c.records[i].flag, 0u) << i;
        EXPECT_EQ(c.records[i].payload.size(), kRawSizes[i]) << c.records[i].id;
    }
    // Section 1 is the record in its order: gpr, pc, hi, lo, cop0, GTE data, GTE control.
    const std::vector<u8>& regs = find_record(c, 1)->payload;
    EXPECT_EQ(word(regs, 4 * 5), cpu.gpr[5]);
    EXPECT_EQ(word(regs, 4 * 32), cpu.pc);
    EXPECT_EQ(word(regs, 4 * 34), cpu.lo);
    // gpr, pc, hi and lo take words 0 to 34, so cop0 starts at 35, the GTE data at 67 and the GTE
    // control at 99. Words 98 and 130 are therefore the last of their blocks, and 131 words give
    // the section's 524 bytes.
    EXPECT_EQ(word(regs, 4 * (35 + 12)), cpu.cop0[12]);
    EXPECT_EQ(word(regs, 4 * 98), cpu.cop2d[31]);
    EXPECT_EQ(word(regs, 4 * 130), cpu.cop2c[31]);
    EXPECT_EQ(std::memcmp(find_record(c, 2)->payload.data(), memory_get_ram_ptr(), 0x200000), 0);
    EXPECT_EQ(word(find_record(c, 4)->payload, 0), i_stat);
    EXPECT_EQ(word(find_record(c, 4)->payload, 4), i_mask);
    // The section holds a 64-bit count; only its low half is compared here.
    EXPECT_EQ(word(find_record(c, 6)->payload, 0), (u32)psx_cycle_count);

    // Compressed: sections of 256 bytes or more are zlib streams behind their raw length.
    Container z = parse_container(save_compressed(cpu));
    ASSERT_EQ(z.records.size(), 16u);
    for (int i = 0; i < 16; i++) {
        const Record& r = z.records[i];
        EXPECT_EQ(r.id, kIds[i]);
        // The 12, 48, 8, 253 and 64 byte sections stay raw even in a compressed save; the 288
        // bytes of section 7 are the smallest that get packed.
        EXPECT_EQ(r.flag, kRawSizes[i] >= 256 ? 1u : 0u) << r.id;
        EXPECT_EQ(inflate_payload(r), c.records[i].payload) << r.id;
    }
    EXPECT_LT(save_compressed(cpu).size(), raw.size() / 2);
}

// Takes state 1, overwrites the machine with state 2 and loads state 1 back. Both the fingerprint
// and a second save must match, so a field that is saved but not restored shows up in at least one
// of them.
TEST_F(Machine, LoadedStateResavesByteForByte)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        machine_fill(cpu, 1);
        const std::vector<u8> first = compressed ? save_compressed(cpu) : save_raw(cpu);
        const std::vector<u32> taken = machine_fingerprint(cpu);
        machine_fill(cpu, 2);
        // Without this guard a load that did nothing could pass the comparison below.
        ASSERT_NE(machine_fingerprint(cpu), taken);
        testing::internal::CaptureStderr();
        const int ok = boot_state_load_buffer(first.data(), first.size(), kBios, kEntry, &cpu);
        const std::string err = testing::internal::GetCapturedStderr();
        // The capture has ended by now, so a refused load can print its reason with the failure.
        ASSERT_EQ(ok, 1) << err;
        EXPECT_NE(err.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << err;
        EXPECT_NE(err.find(" ms (file=" + std::to_string(first.size()) + ")"), std::string::npos) << err;
        // Runs before the machine is compared with its saved state, as in the other tests here
        // that compare after a successful load.
        psx_cycles_resync_after_restore(&cpu);
        EXPECT_EQ(machine_fingerprint(cpu), taken);
        EXPECT_EQ(compressed ? save_compressed(cpu) : save_raw(cpu), first);
    }
}

// Needs no machine: the check looks at the size and the header only, so 36 bytes without a single
// section are accepted. Sizes from 36 to 67108864 bytes pass, and mismatches are listed in header
// order, separated by commas.
TEST(BootStateCheck, MessagesNameEveryMismatchInOrder)
{
    auto header = [](size_t size) {
        std::vector<u8> b(size);
        const u32 h[9] = {0x50535842u, 7, kBios, kEntry, 0xEA3D3259u, 22, 10, 16, 0};
        // The 35-byte case has room for only part of the header, so the copy is cut to the buffer.
        std::memcpy(b.data(), h, size < 36 ? size : 36);
        return b;
    };
    struct Case {
        const char* name;
        size_t size;
        std::function<void(std::vector<u8>&)> edit;
        // The space offered to the check, terminator included; it may be smaller than the real msg
        // array to force a cut.
        size_t msg_size;
        int ok;
        const char* msg;
    };
    // A msg_size of 12 leaves 11 characters, exactly "magic=12345". With 32 there are 31: the
    // first item takes 29, the comma one, and the "v" of "version" the last.
    const Case cases[] = {
        {"35 bytes", 35, nullptr, 256, 0, "missing_or_truncated"},
        {"largest", 67108864, nullptr, 256, 1, ""},
        {"one byte more", 67108865, nullptr, 256, 0, "too_large"},
        {"magic and version", 36, [](auto& b) { put_word(b, 0, 0x12345678u), put_word(b, 4, 6); }, 256, 0,
         "magic=12345678(want 50535842),version=6(want 7..7)"},
        {"bios and entry", 36, [](auto& b) { put_word(b, 8, 1), put_word(b, 12, 0x80020000u); }, 256, 0,
         "bios=00000001(want 1234ABCD),entry=80020000(want 80010000)"},
        {"code set", 36, [](auto& b) { put_word(b, 16, 0), put_word(b, 20, 21), put_word(b, 24, 9); }, 256, 0,
         "codegen_hash=00000000(want EA3D3259),abi_tag=21(want 22),codegen_ver=9(want 10)"},
        // The first item is cut to the space left; the second finds none.
        {"short message", 36, [](auto& b) { put_word(b, 0, 0x12345678u), put_word(b, 4, 6); }, 12, 0, "magic=12345"},
        // Room for the comma and one character of the second item.
        {"one character left", 36, [](auto& b) { put_word(b, 0, 0x12345678u), put_word(b, 4, 6); }, 32, 0,
         "magic=12345678(want 50535842),v"},
        {"section count and reserved are not checked", 36, [](auto& b) { put_word(b, 28, 3), put_word(b, 32, 9); },
         256, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> b = header(c.size);
        if (c.edit)
            c.edit(b);
        char msg[256];
        // The buffer starts without a terminator, so the empty message of an accepted header
        // proves that the check writes one itself.
        std::memset(msg, 'x', sizeof msg);
        EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kBios, kEntry, msg, c.msg_size), c.ok);
        EXPECT_STREQ(msg, c.msg);
        // The message is optional: a null buffer of size 0 must give the same verdict.
        EXPECT_EQ(boot_state_check_buffer(b.data(), b.size(), kBios, kEntry, nullptr, 0), c.ok);
    }
    char msg[64];
    // A null pointer counts as missing even when the stated size would be acceptable.
    EXPECT_EQ(boot_state_check_buffer(nullptr, 100, kBios, kEntry, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "missing_or_truncated");
}

// A container of state 1 loaded over state 2: refused whole, or applied.
class Load : public Machine {
protected:
    std::vector<u8> raw1, compressed1;
    // The fingerprint that belongs to both containers, for cases where the load must bring back
    // exactly the saved machine.
    std::vector<u32> state1;
    void SetUp() override
    {
        // The order matters: both containers and the fingerprint are taken before the machine
        // moves to state 2, so each test starts with contents that differ from what it loads.
        Machine::SetUp();
        raw1 = save_raw(cpu);
        compressed1 = save_compressed(cpu);
        state1 = machine_fingerprint(cpu);
        machine_fill(cpu, 2);
    }
    int load(const std::vector<u8>& bytes, std::string* err = nullptr)
    {
        // GoogleTest allows one stderr capture at a time, so it is opened and closed within this
        // call, and callers must not hold one of their own.
        testing::internal::CaptureStderr();
        const int ok = boot_state_load_buffer(bytes.data(), bytes.size(), kBios, kEntry, &cpu);
        const std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        return ok;
    }
};

// Each case damages one thing in an otherwise good container and expects the load to fail with the
// matching reason and leave the machine as it was.
TEST_F(Load, DamagedOrRefusedContainersChangeNothing)
{
    struct Case {
        const char* name;
        bool compressed;
        std::function<void(Container&)> edit;
        // Matched as the text right after the reject prefix; it may be just the start of the full
        // message.
        const char* reason;
    };
    // In a compressed section the first payload word is the raw length: section 11 really holds
    // 4935 bytes and is made to state 4936. In section 1, offset 128 is word 32, the pc. Index 13
    // in the record list is section 15, because section 14 comes last.
    const Case cases[] = {
        {"no section 14", false, [](Container& c) { c.records.pop_back(); }, "section 14 missing"},
        {"no section 15", false, [](Container& c) { c.records.erase(c.records.begin() + 13); }, "section 15 missing"},
        {"compressed flag 2", false, [](Container& c) { find_record(c, 13)->flag = 2; }, "section 13 compressed flag 2"},
        {"inflates to fewer bytes than it states", true,
         [](Container& c) { put_word(find_record(c, 11)->payload, 0, 4936); }, "section 11 does not inflate to 4936"},
        {"fixed size stated wrong", true, [](Container& c) { put_word(find_record(c, 10)->payload, 0, 524289); },
         "section 10 has 524289 bytes"},
        {"compressed to a raw length of 0", true,
         [](Container& c) {
             Record& r = *find_record(c, 14);
             u8 z[16];
             uLongf zn = sizeof z;
             // The source length is 0, so nothing is read from z and it can serve as input and
             // output. zn goes in as the capacity and comes back as the stream's length.
             ASSERT_EQ(compress2(z, &zn, z, 0, 1), Z_OK);
             // The writer would leave these 64 bytes raw, so the flag is set by hand. The stream
             // itself is valid, which leaves the stated length of 0 as the only ground for
             // refusal.
             r.flag = 1;
             r.payload.assign(4, 0);
             r.payload.insert(r.payload.end(), z, z + zn);
         },
         "section 14 raw length 0 out of range"},
        {"broken zlib stream", true, [](Container& c) { find_record(c, 2)->payload[40] ^= 0xFF; },
         "section 2 does not inflate"},
        {"resume pc 0", false, [](Container& c) { put_word(find_record(c, 1)->payload, 128, 0); },
         "resume pc=0x00000000 (null/undispatchable)"},
        {"resume pc an exception vector", false,
         [](Container& c) { put_word(find_record(c, 1)->payload, 128, 0x80000080u); }, "resume pc=0x80000080"},
        {"resume pc not word-aligned", false,
         [](Container& c) { put_word(find_record(c, 1)->payload, 128, 0x80010042u); }, "resume pc=0x80010042"},
        {"resume pc the vector base", false,
         [](Container& c) { put_word(find_record(c, 1)->payload, 128, 0x80000000u); }, "resume pc=0x80000000"},
        {"GPU block out of range", false, [](Container& c) { put_word(find_record(c, 7)->payload, 0, 16); },
         "section 7 (288 bytes) refused"},
        {"SPU block one byte short", false, [](Container& c) { find_record(c, 9)->payload.pop_back(); },
         "section 9 (3119 bytes) refused"},
        {"DMA walk inconsistent", false, [](Container& c) { find_record(c, 12)->payload[7 * 12 + 8 + 3 * 18 + 1] = 9; },
         "section 12 (253 bytes) refused"},
        {"MDEC block of another version", false, [](Container& c) { find_record(c, 15)->payload[0] = 2; },
         "section 15 (340 bytes) refused"},
        {"section 4 of 4 bytes", false, [](Container& c) { find_record(c, 4)->payload.resize(4); },
         "section 4 (4 bytes) refused"},
        {"interrupt status with a line past 10", false, [](Container& c) { put_word(find_record(c, 4)->payload, 0, 0x804); },
         "section 4 (12 bytes) refused"},
        {"interrupt mask with a line past 10", false,
         [](Container& c) { put_word(find_record(c, 4)->payload, 4, 0x80000000u); }, "section 4 (12 bytes) refused"},
        {"interrupt mask with line 11", false,
         [](Container& c) { put_word(find_record(c, 4)->payload, 4, 0x800u); }, "section 4 (12 bytes) refused"},
        {"sixteen frames since the last vblank", false,
         [](Container& c) { put_word(find_record(c, 4)->payload, 8, 16u * 677376u); }, "section 4 (12 bytes) refused"},
        {"cycle count at 2^62", false,
         [](Container& c) {
             // Low word 0 and high word 0x40000000 make exactly 2^62, the first count refused;
             // VariantsThatLoad accepts the value one below it.
             put_word(find_record(c, 6)->payload, 0, 0);
             put_word(find_record(c, 6)->payload, 4, 0x40000000u);
         },
         "section 6 (8 bytes) refused"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Refilled for each case, so that a case that did change the machine cannot affect the
        // next one's starting point.
        machine_fill(cpu, 2);
        const std::vector<u32> before = machine_fingerprint(cpu);
        Container c = parse_container(k.compressed ? compressed1 : raw1);
        k.edit(c);
        std::string err;
        EXPECT_EQ(load(join_container(c), &err), 0);
        EXPECT_NE(err.find(std::string("boot_state: reject — ") + k.reason), std::string::npos) << err;
        // The timing report belongs to a successful load, as the round trip test checks; a refused
        // one must not print it.
        EXPECT_EQ(err.find("load_timing"), std::string::npos);
        // The sections ahead of the damaged one are good, for instance 1 to 11 when section 12 is
        // refused, and must not have been applied either.
        EXPECT_EQ(machine_fingerprint(cpu), before);
    }
}

TEST_F(Load, TruncatedContainersChangeNothing)
{
    // Taken once for all cuts, since none of these loads may alter the machine.
    const std::vector<u32> before = machine_fingerprint(cpu);
    // Inside a section header, inside a payload (and its last byte), and a payload length beyond the file.
    for (size_t cut : {raw1.size() - 64 - 8, raw1.size() - 10, raw1.size() - 1, (size_t)36 + 16 + 100}) {
        SCOPED_TRACE(cut);
        std::vector<u8> b(raw1.begin(), raw1.begin() + (long)cut);
        std::string err;
        EXPECT_EQ(load(b, &err), 0);
        EXPECT_NE(err.find("boot_state: reject — "), std::string::npos) << err;
        EXPECT_EQ(machine_fingerprint(cpu), before);
    }
    std::vector<u8> huge = raw1;
    // A section header is id, flag and a 64-bit length, so offset 12 is the length's high word.
    // The length becomes 2^32 + 524; a reader using only the low word would take the section as
    // intact.
    put_word(huge, 36 + 12, 1); // section 1's length above 4 GiB
    EXPECT_EQ(load(huge), 0);
    EXPECT_EQ(machine_fingerprint(cpu), before);
}

// The accepting side of the limits tested above: unknown ids, a missing section 16, a shorter
// section 4, the highest permitted values and repeated sections.
TEST_F(Load, VariantsThatLoad)
{
    struct Case {
        const char* name;
        std::function<void(Container&)> edit;
        bool as_saved; // the machine is state 1 again
        std::function<void()> check;
    };
    // The tags of state 2. Section 16 is optional, and when it is absent the load must leave these
    // untouched.
    const std::vector<u32> icache2(g_psx_icache_tv, g_psx_icache_tv + 1024);
    const Case cases[] = {
        {"ids 0, 20 and 40 skipped",
         [](Container& c) {
             // Each goes in at index 3, ahead of section 4, so the reader has to step over 77
             // unknown bytes three times and still find the sections behind them.
             for (u32 id : {0u, 20u, 40u})
                 c.records.insert(c.records.begin() + 3, Record{id, 0, std::vector<u8>(77, 0xEE)});
         },
         true, nullptr},
        {"sections 1 to 15 only", [](Container& c) { c.records.erase(c.records.begin() + 14); }, false,
         [&] { EXPECT_TRUE(std::equal(icache2.begin(), icache2.end(), g_psx_icache_tv)); }},
        {"8-byte section 4", [](Container& c) { find_record(c, 4)->payload.resize(8); }, false,
         [] { EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u); }},
        {"every interrupt line, and a cycle count just below 2^62",
         [](Container& c) {
             put_word(find_record(c, 4)->payload, 0, 0x7FF);
             put_word(find_record(c, 4)->payload, 4, 0x7FF);
             put_word(find_record(c, 6)->payload, 0, 0xFFFFFFFFu);
             put_word(find_record(c, 6)->payload, 4, 0x3FFFFFFFu);
         },
         false, [] { EXPECT_EQ(i_stat & i_mask, 0x7FFu); }},
        {"a later duplicate wins",
         [](Container& c) {
             // A copy rather than a pointer into the list, because push_back may move the records.
             // The original section 3 stays in place, so the container holds two of them.
             Record r = *find_record(c, 3);
             r.payload.assign(1024, 0x5A);
             c.records.push_back(r);
         },
         false, [] { EXPECT_EQ(memory_get_scratchpad_ptr()[700], 0x5A); }},
        {"the last dirty-bitmap word", [](Container& c) { put_word(find_record(c, 14)->payload, 60, 0x80000001u); },
         false,
         [] {
             // Byte 60 of the section is word 15, the last of the bitmap's 16.
             EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000001u);
             const u32 zero[16] = {};
             // Clears the bitmap again, so the bits set by this case do not outlast it.
             dirty_ram_set_bitmap_words(zero, 16);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        machine_fill(cpu, 2);
        Container c = parse_container(raw1);
        k.edit(c);
        std::string err;
        ASSERT_EQ(load(join_container(c), &err), 1) << err;
        psx_cycles_resync_after_restore(&cpu);
        // Read from the edited container, not from state 1, so the check holds for each variant
        // whatever its edit was.
        EXPECT_EQ(cpu.pc, word(find_record(c, 1)->payload, 128));
        if (k.as_saved) {
            EXPECT_EQ(machine_fingerprint(cpu), state1);
        }
        if (k.check)
            k.check();
    }
}

// The loaded slots are new to every tag test a block run remembered: without
// the generation moving, a block built before the load would count its lines
// as hits the restored cache does not hold, and skip their fills' cycles.
TEST_F(Load, TheIcacheSlotsComeBackWithANewGeneration)
{
    machine_fill(cpu, 2);
    // Read after the fill, so the load is the only step between the two readings.
    const u32 gen = g_psx_icache_gen;
    std::string err;
    ASSERT_EQ(load(raw1, &err), 1) << err;
    EXPECT_NE(g_psx_icache_gen, gen);
}

// The CD audio waiting for the mixer was decoded on the timeline the load
// leaves: a load drops it, a refused container (nothing applied) keeps it.
TEST_F(Load, TheCdAudioWaitingForTheMixerGoesWithTheLoad)
{
    const auto queued = [] {
        SpuRenderStats st{};
        spu_render_get_stats(&st);
        return st.cd_frame_count;
    };
    std::vector<StereoFrame> tail(300, StereoFrame{1200, -1200});
    spu_cd_audio_push(tail.data(), (int)tail.size());
    ASSERT_EQ(queued(), 300u);
    Container c = parse_container(raw1);
    // Dropping the last record removes section 14, which makes the container one that is refused.
    c.records.pop_back();
    EXPECT_EQ(load(join_container(c)), 0);
    EXPECT_EQ(queued(), 300u) << "refused";
    std::string err;
    ASSERT_EQ(load(raw1, &err), 1) << err;
    EXPECT_EQ(queued(), 0u);
}

// Writes single sections into a memory sink to pin the compression limit on both sides, 255 and
// 256 bytes, and the growth of the buffer.
TEST(BootStateWriter, SectionsFrom256BytesAreCompressed)
{
    std::vector<u8> block(256);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (u8)(i * 7 % 13);
    for (int no_compress : {0, 1}) {
        for (u32 n : {255u, 256u}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, no_compress " << no_compress);
            // Starts with no buffer and no capacity; the writer allocates as it goes, and the
            // caller releases data with free.
            BootStateWriter w{nullptr, nullptr, 0, 0, no_compress};
            ASSERT_EQ(boot_state_write_section(&w, 9, block.data(), n), 1);
            // Copied out before the buffer is freed, since the checks below still need the bytes.
            const std::vector<u8> out(w.data, w.data + w.size);
            std::free(w.data);
            EXPECT_EQ(word(out, 0), 9u);
            const bool packed = n == 256 && !no_compress;
            EXPECT_EQ(word(out, 4), packed ? 1u : 0u);
            // The length counts the stored bytes after the 16-byte header, not the raw size: 255
            // raw bytes give 271 in all, while a packed section counts its raw-length word and its
            // stream.
            EXPECT_EQ(word(out, 8) + 16u, out.size());
            EXPECT_EQ(word(out, 12), 0u);
            Record r{9, word(out, 4), std::vector<u8>(out.begin() + 16, out.end())};
            EXPECT_EQ(inflate_payload(r), std::vector<u8>(block.begin(), block.begin() + n));
        }
    }
    // A memory sink starts at 256 KiB and doubles until the write fits.
    BootStateWriter w{nullptr, nullptr, 0, 0, 1};
    std::vector<u8> big(300000, 1);
    ASSERT_EQ(boot_state_write_section(&w, 2, big.data(), (u32)big.size()), 1);
    // Header and data need 300016 bytes. The first 262144 are too few, and one doubling to 524288
    // is enough.
    EXPECT_EQ(w.capacity, 524288u);
    EXPECT_EQ(w.size, 300016u);
    std::free(w.data);
}

// Follows the row counters over a series of raw saves. Each save brings the mirror up to date, so
// the next one copies only the rows drawn since, and the order of the calls below is part of the
// test.
TEST_F(Machine, RawSavesKeepVramInAMirrorOfTheDirtyRows)
{
    gpu_vram_dirty_set_tracking(1);
    // With the mirror dropped, the first save has nothing to build on and must copy all 512 rows.
    boot_state_vram_mirror_reset();
    // Each call performs a whole raw save and so uses up the dirty rows; calling it just to look
    // would change the next count.
    auto vram_section = [&] {
        Container c = parse_container(save_raw(cpu));
        return find_record(c, 8)->payload;
    };
    vram_section();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    vram_section();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    // One filled row: copied alone, and the section shows it.
    gpu_write_gp0(0x02FF0000u); // blue
    // The fill takes three words: command with colour, y and x, then height and width. This one
    // covers row 7, x 16 to 31, so the pixel at x 20 lies inside it.
    gpu_write_gp0(7u << 16 | 16u);
    gpu_write_gp0(1u << 16 | 16u);
    const std::vector<u8> v = vram_section();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 1u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    u16 px;
    std::memcpy(&px, &v[(7 * 1024 + 20) * 2], 2);
    // Colour is cut from 8 to 5 bits a channel with blue on top: 255 becomes 31, and 31 << 10 is
    // 0x7C00. The green fill below gives 31 << 5, or 0x03E0.
    EXPECT_EQ(px, 0x7C00u);
    std::memcpy(&px, &v[(8 * 1024 + 20) * 2], 2);
    // Row 8 was not copied this time, so this shows that the mirror's older rows still match the
    // live VRAM.
    EXPECT_EQ(px, gpu_get_vram()[8 * 1024 + 20]);
    // Row 100 is bit 36 of the mask's second word.
    gpu_write_gp0(0x0200FF00u); // green
    gpu_write_gp0(100u << 16 | 16u);
    gpu_write_gp0(1u << 16 | 16u);
    const std::vector<u8> v100 = vram_section();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 1u);
    std::memcpy(&px, &v100[(100 * 1024 + 20) * 2], 2);
    EXPECT_EQ(px, 0x03E0u);
    // Compressed saves read the whole image and leave the mirror alone.
    save_compressed(cpu);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    // Without tracking nothing tells which rows changed, so even a raw save has to take the full
    // image.
    gpu_vram_dirty_set_tracking(0);
    vram_section();
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
}

// Both save paths must fail when a device reports a block of 0 bytes, and the file path must leave
// an earlier good save as it was.
TEST_F(Machine, DeviceWithoutABlockFailsTheSaveAndKeepsTheFile)
{
    ScratchDir dir;
    const std::string path = (dir.path() / "state.pst").string();
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Changes the machine, so that a file rewritten by mistake would differ from the old bytes.
    machine_fill(cpu, 3);
    s_mdec_reports_nothing = true;
    u8* data = nullptr;
    // Deliberately not 0, so the check below sees that a failed save resets the size itself.
    size_t size = 9;
    EXPECT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 0);
    // The switch is shared by the whole program and must go back before another save. The checks
    // above are EXPECTs, which do not leave the test early and skip this.
    s_mdec_reports_nothing = false;
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), old);
}

// A missing file, a file one byte shorter than the 36-byte header and a null path are each refused
// with their own message; after that a good file must still load.
TEST_F(Machine, FileLoadsRefuseMissingAndShortFiles)
{
    ScratchDir dir;
    const std::string missing = (dir.path() / "none.pst").string();
    const std::string short_file = dir.write("short.pst", std::string(35, 'B')).string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(missing.c_str(), kBios, kEntry, &cpu), 0);
    EXPECT_EQ(boot_state_load(short_file.c_str(), kBios, kEntry, &cpu), 0);
    EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &cpu), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject — missing " + missing + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject — bad size 35 for " + short_file + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject — missing (null)\n"), std::string::npos) << err;

    const std::string good = (dir.path() / "good.pst").string();
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, good.c_str()), 1);
    const std::vector<u32> taken = machine_fingerprint(cpu);
    machine_fill(cpu, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(good.c_str(), kBios, kEntry, &cpu), 1);
    // The text is not needed, but the call has to be made to end the capture.
    testing::internal::GetCapturedStderr();
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(machine_fingerprint(cpu), taken);
}

} // namespace
