// The save slots: the folder, file names and the legacy move, whole-file
// reads, thumbnails, the request rules, and the executor's save half with a
// clock seam (deferral, fallback pc, give-up) and the failures of its load
// half. A save that meets a full disk leaves the slot's old files as they
// were (a child process under RLIMIT_FSIZE). A save served from inside a
// native interrupt check that holds the CD-ROM line back keeps the line.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <unistd.h>

#include "gpu/gpu.h"
#include "overlay/overlay_calls.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "savestate/boot_state.h"
#include "savestate/savestate.h"
#include "tests/config/config_fixture.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/savestate/machine_fixture.h"

namespace fs = std::filesystem;

// A disk that fills up between a slot's state and its thumbnail: while set,
// no thumbnail's temporary file can be made.
static int s_thumb_temp_fails;
// This definition in the test program takes the place of the C library's for the whole process. C
// linkage gives it the name the library's callers look for.
extern "C" int mkostemp(char* name, int flags)
{
    using Real = int (*)(char*, int);
    // RTLD_NEXT finds the next definition after this one; a plain lookup could find this function
    // again and recurse without end. The static keeps the result, so the lookup is done once.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "mkostemp"));
    // Only the thumbnail's temporary name matches, so the slot's state file can still be created
    // while the switch is on.
    if (s_thumb_temp_fails && std::strstr(name, ".thumb.tmp-")) {
        // The caller sees the error a full disk would give, with -1 in place of a descriptor.
        errno = ENOSPC;
        return -1;
    }
    return real(name, flags);
}

namespace {

// Milliseconds that move only when a test sets them, so the two-second wait takes no real time.
u64 s_now;
u64 fake_clock() { return s_now; }

// One finished operation as the frontend hears of it. A load from a staged container is reported
// with slot 0. The comparison lets a test check the whole sequence, order included.
struct Note {
    int is_load, slot, ok;
    bool operator==(const Note&) const = default;
};
std::vector<Note> s_notes;
// Counts completed loads apart from the notes, so a test can show that no failure was taken for
// one.
int s_loaded_calls;
void record_notify(int is_load, int slot, int ok) { s_notes.push_back({is_load, slot, ok}); }
void record_loaded() { s_loaded_calls++; }
const SavestateFrontend k_recording = {record_notify, record_loaded, nullptr, nullptr, nullptr};

std::string slot_path(int slot)
{
    // The helper returns a string, so it uses EXPECT: gtest's ASSERT macros need a void function.
    char buf[600];
    EXPECT_EQ(savestate_slot_path(slot, buf, sizeof buf), 1);
    return buf;
}

std::string thumb_path(int slot)
{
    char buf[600];
    EXPECT_EQ(savestate_thumb_path(slot, buf, sizeof buf), 1);
    return buf;
}

// A list of JSON members without the braces around it, compared as text by the tests.
std::string status()
{
    char buf[160];
    savestate_status_json(buf, sizeof buf);
    return buf;
}

// Slot files go to a scratch folder of the test's own, time comes from s_now, and results land in
// s_notes.
class Slots : public Machine {
protected:
    ScratchDir dir;
    // The recording frontend and the clock are in place before any test configures or requests
    // anything. The start time of 1000 puts the end of a two-second wait at 3000.
    void SetUp() override
    {
        Machine::SetUp();
        savestate_reset();
        savestate_set_clock(fake_clock);
        savestate_set_frontend(&k_recording);
        s_now = 1000;
        s_notes.clear();
        s_loaded_calls = 0;
    }
    void TearDown() override { savestate_reset(); }
    // The checksum is a parameter so that a test can configure again as if another BIOS were in
    // use.
    void configure(u32 bios = kBios, u32 entry = kEntry)
    {
        savestate_configure((dir.path() / "cards").c_str(), bios, entry, "openbios", 0);
    }
    // One poll with its stderr.
    std::string poll(u32 hint)
    {
        // Capturing one poll at a time shows which poll printed a line, and also that a poll
        // printed nothing.
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, hint);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Slots, FolderAndFileNames)
{
    // Folder and path are written relative to the scratch folder, which is put in front of them
    // below.
    struct Case {
        const char* root;
        const char* token;
        int disc;
        std::string dir, slot3;
    };
    const std::string r = dir.path().string();
    // Trailing slashes and backslashes are trimmed from the root when a token follows. Without a
    // token the folder keeps its slash, so the slot's path has two. Disc 0 adds no disc part to
    // the name, and an empty root leaves the bare file name.
    const Case cases[] = {
        {"/cards", "openbios", 0, "/cards/openbios", "/cards/openbios/state_80010000_slot03.pst"},
        {"/cards//\\", "scph1001", 2, "/cards/scph1001", "/cards/scph1001/state_80010000_disc2_slot03.pst"},
        {"/cards/", "", 0, "/cards/", "/cards//state_80010000_slot03.pst"},
        {"", "openbios", 1, "", "state_80010000_disc1_slot03.pst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        savestate_reset();
        savestate_set_disc_scope(c.disc);
        // An empty root must stay empty. Joined to the scratch folder it would become a real path
        // and test something else.
        const std::string root = *c.root ? r + c.root : "";
        testing::internal::CaptureStdout();
        savestate_configure(root.c_str(), kBios, kEntry, c.token, 0);
        testing::internal::GetCapturedStdout();
        const std::string want_dir = *c.root ? r + c.dir : "";
        EXPECT_EQ(savestate_dir(), want_dir);
        EXPECT_EQ(slot_path(3), (*c.root ? r : "") + c.slot3);
        if (*c.root) {
            EXPECT_TRUE(fs::is_directory(want_dir));
        }
    }
    // Back to no disc, or the thumbnail name expected below would carry a disc part.
    savestate_set_disc_scope(0);
    char buf[600];
    // Slots run from 0 to 11, so 12 and -1 are the nearest values outside.
    EXPECT_EQ(savestate_slot_path(12, buf, sizeof buf), 0);
    EXPECT_EQ(savestate_slot_path(-1, buf, sizeof buf), 0);
    configure();
    EXPECT_EQ(thumb_path(11), (dir.path() / "cards/openbios/state_80010000_slot11.thumb").string());
    u32 checksum = 0, entry = 0;
    savestate_get_integrity(&checksum, &entry);
    EXPECT_EQ(checksum, kBios);
    EXPECT_EQ(entry, kEntry);
    // After a reset there is no folder or entry to build a name from, so even a valid slot is
    // refused.
    savestate_reset();
    EXPECT_EQ(savestate_slot_path(3, buf, sizeof buf), 0);
}

TEST_F(Slots, LegacyStatesMoveIntoTheFolderOfTheirBios)
{
    const fs::path root = dir.path() / "root";
    // Writes three 32-bit header words and a few bytes of text. Sorting needs no more than the
    // header, so the files need not be states that would load.
    auto state = [&](const std::string& name, u32 checksum, u32 version = 7) {
        const u32 head[3] = {0x50535842u, version, checksum};
        dir.write("root/" + name, std::string((const char*)head, 12) + "rest");
    };
    // The same value goes to savestate_configure as the built-in BIOS's checksum. A version 7 file
    // that carries it goes to openbios; the other legacy names go to scph1001.
    const u32 wordsum = 0x0BADF00Du;
    state("state_80010000_slot03.pst", wordsum);      // the built-in BIOS wrote it
    state("state_8001000f_slot04.pst", 0x11111111u);  // another BIOS
    state("state_80010000_disc1_slot03.pst", wordsum); // a disc token: not a legacy name
    state("state_8001XYZ0_slot03.pst", wordsum);       // not hexadecimal
    state("state_80010000_slot05.pst", wordsum);
    state("state_123456789_slot03.pst", wordsum);      // nine digits: not a legacy name
    state("state_80010001_slot03.pst", wordsum, 6);    // another version: not known as the built-in BIOS's
    dir.write("root/openbios/state_80010000_slot05.pst", "newer"); // already there: skipped
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", wordsum);
    const std::string out = testing::internal::GetCapturedStdout();
    // Moved are slot 3 of entry 80010000, slot 4 of 8001000f and slot 3 of 80010001. Slot 5 is the
    // one skipped, and names that are not legacy ones are not counted.
    EXPECT_EQ(out, "quorvalin: savestate BIOS isolate — migrated 3 legacy .pst (skipped 1) under " + root.string() +
                       "\n");
    EXPECT_TRUE(fs::exists(root / "openbios/state_80010000_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001/state_8001000f_slot04.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_disc1_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "state_8001XYZ0_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "state_123456789_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001/state_80010001_slot03.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot05.pst"));
    // The file already in the folder wins, and the older one stays in the root, so neither is
    // lost.
    EXPECT_EQ(read_file(root / "openbios/state_80010000_slot05.pst"), "newer");
    // This marker is what makes the second configure below leave the new slot 7 file alone.
    EXPECT_EQ(read_file(root / ".pst_bios_isolated"), "quorvalin-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");

    // Once marked, the root is left alone.
    state("state_80010000_slot07.pst", wordsum);
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", wordsum);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot07.pst"));
}

TEST_F(Slots, MultiDiscGamesNameStatesWithoutADisc)
{
    dir.write("cards/openbios/state_80010000_slot00.pst", "x");
    dir.write("cards/openbios/state_80010000_slot01.pst", "x");
    dir.write("cards/openbios/state_80010000_disc1_slot00.pst", "x");
    // Set before configure, which is where states without a disc in their names are counted. The
    // third file names its disc, so the count is 2.
    savestate_set_disc_scope(1);
    testing::internal::CaptureStdout();
    configure();
    const std::string out = testing::internal::GetCapturedStdout();
    // The scope is global, so it goes back to 0 for the tests that follow.
    savestate_set_disc_scope(0);
    EXPECT_NE(out.find("quorvalin: 2 savestate(s) in " + (dir.path() / "cards/openbios").string() +
                       " predate per-disc naming and are not listed; nothing in them says which disc they were "
                       "taken on, so rename with the disc token to use one.\n"),
              std::string::npos)
        << out;
}

TEST_F(Slots, SlotFilesAreReadWholeWithinTheirLimit)
{
    configure();
    struct Case {
        size_t size;
        int exists, read;
    };
    // The limit is 8 MiB, 8388608 bytes: a file of that size is read, and one byte more still
    // exists but is refused. An empty file counts as no state at all.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{8388608, 1, 1}, Case{8388609, 1, 0}}) {
        SCOPED_TRACE(c.size);
        std::ofstream(slot_path(4), std::ios::binary) << std::string(c.size, 'S');
        EXPECT_EQ(savestate_slot_exists(4), c.exists);
        s64 t = -1;
        EXPECT_EQ(savestate_slot_mtime(4, &t), c.exists);
        EXPECT_EQ(t > 0, c.exists == 1);
        // Both outputs start with values that are plainly wrong. A failed read has to set the
        // pointer to null, or the free below would be handed address 1, and the size to 0.
        u8* data = (u8*)1;
        size_t n = 9;
        EXPECT_EQ(savestate_read_slot(4, &data, &n), c.read);
        EXPECT_EQ(n, c.read ? c.size : 0u);
        std::free(data);
    }
    EXPECT_EQ(savestate_slot_exists(5), 0);
    EXPECT_EQ(savestate_read_slot(4, nullptr, nullptr), 0);

    // A ready container into a slot, and the header check against this build.
    const std::vector<u8> state = save_compressed(cpu);
    ASSERT_EQ(savestate_write_slot(6, state.data(), state.size()), 1);
    char msg[128];
    EXPECT_EQ(savestate_slot_compatible(6, msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(savestate_slot_compatible(7, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "missing");
    // The file now belongs to another BIOS: the message names the checksum found first and the
    // wanted one after it.
    configure(kBios + 1);
    EXPECT_EQ(savestate_slot_compatible(6, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "bios=1234ABCD(want 1234ABCE)");
    savestate_reset();
    EXPECT_EQ(savestate_slot_compatible(6, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "not_configured");
}

TEST_F(Slots, ThumbnailsSampleTheDisplay)
{
    configure();
    // A 320 x 240 display whose left half is red and right half green, with
    // the left half's lower 120 rows blue.
    gpu_write_gp1(0x05000000u);
    // GP0(02h) fills a rectangle from three words: colour with red in the low byte, then y and x,
    // then height and width. The halves start at x 0 and x 160.
    for (u32 half = 0; half < 2; half++) {
        gpu_write_gp0(0x02000000u | (half ? 0x00FF00u : 0x0000FFu));
        gpu_write_gp0(0u << 16 | (half * 160));
        gpu_write_gp0(240u << 16 | 160u);
    }
    gpu_write_gp0(0x02FF0000u);
    gpu_write_gp0(120u << 16 | 0u);
    gpu_write_gp0(120u << 16 | 160u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    // The expected colours are read back from the GPU, as it may keep fewer bits than were sent.
    // Alpha is set because thumbnails are opaque.
    const u32 left = gpu_display_pixel_argb(&info, 0, 0) | 0xFF000000u;
    const u32 right = gpu_display_pixel_argb(&info, 200, 0) | 0xFF000000u;
    const u32 lower_left = gpu_display_pixel_argb(&info, 0, 120) | 0xFF000000u;
    // If two of the areas came out alike, the sampling checks below would pass without proving
    // anything.
    ASSERT_NE(left, right);
    ASSERT_NE(left, lower_left);
    ASSERT_EQ(savestate_capture_thumb(2), 1);
    // A 12-byte header and 128 * 96 pixels of 4 bytes: 12 + 49152 = 49164.
    EXPECT_EQ(fs::file_size(thumb_path(2)), 49164u);
    std::vector<u32> px(128 * 96);
    ASSERT_EQ(savestate_read_thumb(2, px.data(), 128, 96), 1);
    // Column 63 samples x 157, column 64 samples x 160.
    EXPECT_EQ(px[63], left);
    EXPECT_EQ(px[64], right);
    // Column 127 samples x 317, in the right half, which stays green below row 120 as well.
    EXPECT_EQ(px[48 * 128 + 127], right);
    // Row 47 samples y 117, row 48 samples y 120.
    EXPECT_EQ(px[47 * 128], left);
    EXPECT_EQ(px[48 * 128], lower_left);
    const std::string file = read_file(thumb_path(2));
    // After four letters come width 128 (0x80) and height 96 (0x60), low byte first. The length is
    // given because the text contains zero bytes.
    EXPECT_EQ(file.substr(0, 12), std::string("PSTH\x80\0\0\0\x60\0\0\0", 12));

    gpu_write_gp1(0x03000001u); // display off: opaque black
    ASSERT_EQ(savestate_capture_thumb(2), 1);
    ASSERT_EQ(savestate_read_thumb(2, px.data(), 128, 96), 1);
    EXPECT_EQ(px[64], 0xFF000000u);
    EXPECT_EQ(px[5000], 0xFF000000u);

    // 96 x 128 has the same number of pixels, yet the sides must match and not just the total.
    EXPECT_EQ(savestate_read_thumb(2, px.data(), 96, 128), 0);
    EXPECT_EQ(savestate_read_thumb(2, nullptr, 128, 96), 0);
    EXPECT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 0);
    std::ofstream(thumb_path(3), std::ios::binary) << file.substr(0, 1000); // short
    EXPECT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 0);
    std::string tall = file;
    // Byte 8 is the low byte of the height. With 97 there, the header no longer agrees with the
    // size asked for.
    tall[8] = 97;
    std::ofstream(thumb_path(3), std::ios::binary) << tall;
    EXPECT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 0);
}

// A request is only noted here; nothing runs before a poll, so the generation stays at 0
// throughout.
TEST_F(Slots, RequestRules)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(savestate_request_load(1), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol("x", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\nsavestate: not configured\n"
                                                      "savestate: load_blob — not configured\n");
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1");
    configure();
    testing::internal::CaptureStderr();
    // The values just outside either end of the range are refused without a message, unlike the
    // missing configuration above.
    for (int slot : {-1, 12}) {
        EXPECT_EQ(savestate_request_save(slot), 0);
        EXPECT_EQ(savestate_request_load(slot), 0);
    }
    EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 10), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol("x", 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(savestate_pending(), 0);

    EXPECT_EQ(savestate_request_save(4), 1);
    EXPECT_EQ(savestate_request_save(9), 1); // the last request wins
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":9");
    // The status follows the newest request of either kind. The save is not cancelled by it: a
    // later test shows one poll serving both.
    EXPECT_EQ(savestate_request_load(2), 1);
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":2");
    // The text is cut to seven characters and still ends in a zero byte.
    char small[8];
    savestate_status_json(small, sizeof small);
    EXPECT_STREQ(small, "\"genera");
}

// The thread model is fixed at its first query, so the case runs in a process of its own.
TEST_F(Slots, LoadsNeedTheHleScheduler)
{
    expect_in_own_process([this] {
        // This has to be set before anything in the process asks for the thread model.
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        configure();
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_request_load(1), 0);
        EXPECT_EQ(savestate_request_load_blob_protocol("x", 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n"
                  "savestate: load_blob requires the HLE scheduler\n");
        EXPECT_EQ(savestate_pending(), 0);
        // Saving does not depend on the scheduler, so it is still accepted.
        EXPECT_EQ(savestate_request_save(1), 1);
    });
}

// A save needs an address at which the guest can restart. Until a poll offers one the request
// waits, and a load filed behind it waits too.
TEST_F(Slots, SaveWaitsForAResumablePcAndGivesUpAfterTwoSeconds)
{
    configure();
    cpu.pc = 0;
    cpu.gpr[31] = 0x80020000u; // usable, but not the CPU's own pc
    ASSERT_EQ(savestate_request_save(2), 1);
    ASSERT_EQ(savestate_request_load(5), 1);
    const std::string values =
        "(hint=0x00000000 cpu=0x00000000 compiled=0x00000000 last=0x00000000 sticky=0x00000000 ra=0x80020000 "
        "safe=1 site=0)\n";
    // The first poll explains the delay. Later ones stay silent while the wait lasts, as the empty
    // text at 2999 shows.
    EXPECT_EQ(poll(0), "savestate: deferring slot 2 — no safe resume PC " + values);
    s_now = 2999;
    EXPECT_EQ(poll(0), ""); // still waiting, and the load behind it too
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_TRUE(s_notes.empty());
    // 3000 - 1000 is the full 2000 ms; one millisecond earlier the request was still pending.
    s_now = 3000;
    const std::string err = poll(0);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "savestate: SAVE FAILED slot 2 — no safe resume PC " + values);
    // The load went on in the same poll: its slot is empty.
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 5 " + slot_path(5) + "\n"), std::string::npos) << err;
    // The save is settled before the load, whatever their outcome.
    EXPECT_EQ(s_notes, (std::vector<Note>{{0, 2, 0}, {1, 5, 0}}));
    // Taking the flag also clears it, so the second call gives 0.
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    // The generation counts finished operations, failures included: one save and one load make 2.
    EXPECT_EQ(status(), "\"generation\":2,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":5");
    EXPECT_FALSE(fs::exists(slot_path(2)));
}

TEST_F(Slots, SaveProceedsOnceAResumablePcTurnsUp)
{
    configure();
    cpu.pc = 0;
    cpu.gpr[31] = 0x80020000u;
    ASSERT_EQ(savestate_request_save(2), 1);
    EXPECT_NE(poll(0).find("deferring slot 2"), std::string::npos);
    // 1500 ms into the wait, so the request is still alive when the poll brings a usable address.
    s_now = 2500;
    const std::string err = poll(0x80030000u);
    EXPECT_EQ(err, "savestate: SAVED slot 2 @ pc=0x80030000 -> " + slot_path(2) + "\n");
    EXPECT_EQ(savestate_last_save_pc(), 0x80030000u);
    EXPECT_EQ(s_notes, (std::vector<Note>{{0, 2, 1}}));
    EXPECT_EQ(fs::file_size(thumb_path(2)), 49164u);
    // The container resumes at the chosen pc; the live record is untouched.
    const Container c = parse_container([&] {
        const std::string f = read_file(slot_path(2));
        return std::vector<u8>(f.begin(), f.end());
    }());
    ASSERT_FALSE(c.records.empty());
    const std::vector<u8> regs = inflate_payload(c.records[0]);
    // The pc lies at byte 128 of the first record once inflated. It is copied out because the
    // buffer holds plain bytes.
    u32 pc;
    std::memcpy(&pc, &regs[128], 4);
    EXPECT_EQ(pc, 0x80030000u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":2");
}

// With a hint of 0 the save falls back on cpu.pc alone. The last row has a usable return address,
// and it must not be taken instead.
TEST_F(Slots, WithoutAHintOnlyTheCpusOwnPcWillDo)
{
    configure();
    struct Case {
        u32 pc, ra;
        const char* line;
    };
    const Case cases[] = {
        {kEntry + 0x40, 0, "savestate: slot 1 resume_pc was 0 — using fallback pc=0x80010040\n"},
        // A vector is no resume pc, but its KSEG0 alias is the same physical address.
        {0xBFC00180u, 0x9FC00180u, "savestate: slot 1 resume_pc was 0 — using fallback pc=0x9FC00180\n"},
        {0x80000080u, 0x80020000u, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        savestate_request_save(1);
        cpu.pc = c.pc;
        cpu.gpr[31] = c.ra;
        const std::string err = poll(0);
        // A null line marks the row that expects a delay and not a save.
        if (c.line) {
            EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.line);
            EXPECT_NE(err.find("savestate: SAVED slot 1"), std::string::npos);
        } else {
            EXPECT_NE(err.find("savestate: deferring slot 1"), std::string::npos) << err;
            // Moves past the deadline so that the next poll gives the save up and leaves no
            // request pending.
            s_now += SAVESTATE_DEFER_MS;
            poll(0);
        }
    }
}

TEST_F(Slots, LoadsThatFailLeaveTheMachineRunningOn)
{
    configure();
    // A good state is needed first, so that the refusal below is about the BIOS and not about a
    // missing file. The fingerprint taken next is the one compared at the end.
    savestate_request_save(3);
    poll(0x80030000u);
    ASSERT_TRUE(savestate_slot_exists(3));
    const std::vector<u32> before = machine_fingerprint(cpu);

    // Another BIOS's state: the header check refuses it.
    configure(kBios + 1);
    ASSERT_EQ(savestate_request_load(3), 1);
    std::string err = poll(0);
    EXPECT_EQ(err, "boot_state: reject — bios=1234ABCD(want 1234ABCE)\nsavestate: LOAD FAILED slot 3 " + slot_path(3) +
                       "\n");
    // A staged container that is not one, and one whose pc no guest can resume at.
    configure();
    const std::vector<u8> junk(40, 'j');
    ASSERT_EQ(savestate_request_load_blob_protocol(junk.data(), junk.size()), 1);
    err = poll(0);
    EXPECT_NE(err.find("savestate: LOAD FAILED blob (40 bytes, entry=80010000)\n"), std::string::npos) << err;
    // The uncompressed form is used because its pc can be overwritten in place, at the same byte
    // 128. Everything else in the container stays valid, so the load gets as far as checking the
    // pc.
    Container c = parse_container(save_raw(cpu));
    std::memset(&c.records[0].payload[128], 0, 4);
    const std::vector<u8> no_pc = join_container(c);
    ASSERT_EQ(savestate_request_load_blob_protocol(no_pc.data(), no_pc.size()), 1);
    err = poll(0);
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 0 — resume pc=0x00000000 (null/undispatchable) [blob]\n"),
              std::string::npos)
        << err;
    // A slot asked for over a staged container is the slot that loads.
    ASSERT_EQ(savestate_request_load_blob_protocol(junk.data(), junk.size()), 1);
    ASSERT_EQ(savestate_request_load(5), 1);
    EXPECT_EQ(poll(0), "boot_state: reject — missing " + slot_path(5) + "\nsavestate: LOAD FAILED slot 5 " +
                           slot_path(5) + "\n");
    // One good save and four failed loads, of which the two staged containers report slot 0.
    EXPECT_EQ(s_notes, (std::vector<Note>{{0, 3, 1}, {1, 3, 0}, {1, 0, 0}, {1, 0, 0}, {1, 5, 0}}));
    EXPECT_EQ(s_loaded_calls, 0);
    // Registers and memory match the fingerprint from before the failures, so none of them left a
    // half-loaded machine.
    EXPECT_EQ(machine_fingerprint(cpu), before);
    EXPECT_EQ(savestate_take_load_completed(), 0);
}

// Runs check in a child whose files cannot grow past 64 KiB (writes past it
// fail with EFBIG, as on a full disk); true when the check held there.
template <class Check> static bool holds_on_a_full_disk(Check check)
{
    // The limit lasts for the life of the process that sets it, so a child takes it. The child
    // also has its own copy of memory: what the check changes is not seen here, and only files and
    // the exit status come back.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // By default this signal ends the process at the limit. Ignored, it lets the write return
        // an error for the code under test to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the exit handlers and buffered output inherited from the test program, which
        // would otherwise run or appear twice.
        _exit(check() ? 0 : 1);
    }
    int st = 0;
    // A child ended by a signal counts as a failure, since it has no exit status to judge by.
    return waitpid(child, &st, 0) == child && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Looks through the slot's whole folder, as a temporary file has a name of its own beside the
// final one.
static void expect_no_temporary_files(int slot)
{
    for (const auto& e : fs::directory_iterator(fs::path(slot_path(slot)).parent_path()))
        EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

// The state is saved but its picture is not: the slot's older picture would
// stand for a moment no longer in it, so it goes and the menu shows "NEW".
TEST_F(Slots, ASaveWhoseThumbnailFailsLeavesNoOlderPicture)
{
    configure();
    savestate_request_save(3);
    ASSERT_NE(poll(0x80030000u).find("SAVED slot 3"), std::string::npos);
    std::vector<u32> px(128 * 96);
    ASSERT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 1);
    const std::string old_state = read_file(slot_path(3));

    // Changes the machine so that the second state differs from the first and its replacement can
    // be seen in the file.
    machine_fill(cpu, 9);
    s_thumb_temp_fails = 1;
    savestate_request_save(3);
    const std::string err = poll(0x80030000u);
    // Off again before the checks, so that nothing later in the process meets the false error.
    s_thumb_temp_fails = 0;
    EXPECT_NE(err.find("savestate: slot 3 thumbnail not written\n"), std::string::npos) << err;
    EXPECT_NE(err.find("SAVED slot 3"), std::string::npos) << err;
    EXPECT_EQ(s_notes.back(), (Note{0, 3, 1})) << "the state itself is saved";
    EXPECT_NE(read_file(slot_path(3)), old_state);
    EXPECT_FALSE(fs::exists(thumb_path(3)));
    EXPECT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 0);
    expect_no_temporary_files(3);
}

TEST_F(Slots, SaveOnAFullDiskKeepsTheOldSlot)
{
    configure();
    savestate_request_save(3);
    poll(0x80030000u);
    const std::string old_state = read_file(slot_path(3)), old_thumb = read_file(thumb_path(3));
    // The state has to be well over the child's 64 KiB limit, or the save would fit and the test
    // would show nothing.
    ASSERT_GT(old_state.size(), 256u * 1024);

    // Room for far less than a container.
    EXPECT_TRUE(holds_on_a_full_disk([&] {
        machine_fill(cpu, 7);
        savestate_request_save(3);
        savestate_poll(&cpu, 0x80030000u);
        // Judged inside the child, because the flag and the notes set there never reach the
        // parent.
        return savestate_take_save_failed() == 1 && s_notes.back() == Note{0, 3, 0};
    }));
    // The disk is shared with the child, so these reads show what its failed save left behind.
    EXPECT_EQ(read_file(slot_path(3)), old_state);
    EXPECT_EQ(read_file(thumb_path(3)), old_thumb);
    expect_no_temporary_files(3);
}

TEST_F(Slots, AReadyContainerCutShortByAFullDiskSaysHowFarItGot)
{
    configure();
    // 200 * 1024 is 204800 bytes, while the limit lets 65536 through: the two numbers in the
    // expected message.
    const std::vector<u8> state(200 * 1024, 0x5A);
    EXPECT_TRUE(holds_on_a_full_disk([&] {
        testing::internal::CaptureStderr();
        const int ok = savestate_write_slot(6, state.data(), state.size());
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string want = "savestate: write_slot fwrite('" + slot_path(6) + "') 65536/204800 failed: " +
                                 std::strerror(EFBIG) + "\n";
        // The parent learns no more than pass or fail, so the child prints the text that did not
        // match.
        if (err != want)
            std::fprintf(stderr, "got: %s", err.c_str());
        return ok == 0 && err == want;
    }));
    EXPECT_FALSE(fs::exists(slot_path(6)));
    expect_no_temporary_files(6);
}

// With CD-ROM deferral on, a native check clears the line in the live status
// for its length; the request it polls must still save the line the guest has.
TEST_F(Slots, ASaveFromACheckHoldingTheCdromLineKeepsTheLine)
{
    configure();
    setenv("PSX_OVERLAY_IRQ_DEFER_CDROM", "1", 1);
    // The switch is read from the environment here and kept, so the variable can be removed at
    // once. The second call, further down, finds it gone and turns deferral off.
    overlay_irq_env_init();
    unsetenv("PSX_OVERLAY_IRQ_DEFER_CDROM");
    cpu.cop0[12] = 0x401; // IEc and IM2
    cpu.cop0[13] = 0;
    i_stat = 0;
    // Bit 2 is the CD-ROM line. It is unmasked but not raised yet, so the checks in the loop below
    // have no interrupt to deliver.
    i_mask = 0x4;
    // The host polls run at every 0x4000th fast exit: the held check's is the next.
    while ((psx_interrupt_fast_maintenance() & 0x3FFFu) != 0x3FFFu)
        psx_check_interrupts(&cpu);
    // Requested after the loop, so that none of its checks can serve the save. The counter now
    // stands at 0x3FFF in its low bits, and the next fast exit polls.
    ASSERT_EQ(savestate_request_save(2), 1);
    // Raised only now, for the wrapper to hold back. The address passed to the wrapper is the one
    // the save should resume at.
    i_stat = 0x4;
    testing::internal::CaptureStderr();
    overlay_ci_at_wrapper(&cpu, 0x80030000u);
    const std::string err = testing::internal::GetCapturedStderr();
    overlay_irq_env_init(); // the switch off again
    ASSERT_NE(err.find("SAVED slot 2 @ pc=0x80030000"), std::string::npos) << err;
    EXPECT_EQ(i_stat, 0x4u) << "the live line is back after the check";

    const std::string file = read_file(slot_path(2));
    Container c = parse_container(std::vector<u8>(file.begin(), file.end()));
    // Record 4 holds the interrupt state in 12 bytes, with the status word first.
    const Record* irq = find_record(c, 4);
    ASSERT_NE(irq, nullptr);
    const std::vector<u8> block = inflate_payload(*irq);
    ASSERT_EQ(block.size(), 12u);
    u32 saved_stat;
    std::memcpy(&saved_stat, block.data(), 4);
    EXPECT_EQ(saved_stat, 0x4u) << "the saved status has the CD-ROM line";

    // Cleared so that the line seen after the load must come from the file.
    i_stat = 0;
    testing::internal::CaptureStderr();
    const int ok = boot_state_load_buffer(file.data(), file.size(), kBios, kEntry, &cpu);
    const std::string load_err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, 1) << load_err;
    EXPECT_EQ(i_stat, 0x4u);
    // The line, its mask and the CPU's enable bits all have to be back for this to hold, so it
    // covers more than the status word alone.
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 1) << "the loaded machine takes the CD-ROM interrupt";
}

} // namespace
