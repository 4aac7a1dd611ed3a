// Frame history, snapshot windows, fingerprints, the display ring and the
// record-frame buffer, through the command table in process. Each case runs
// in a fresh process: the rings are static and outlive a case.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"
#include "gpu/gpu.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// A guest with known registers and a display at (1016, 500) that runs past
// VRAM's right and bottom edges; the history on, the display ring off.
CPUState& boot_frames(bool display_ring = false)
{
    // Static because the server keeps the pointer it is given below and reads the registers in
    // later calls, after this function has returned. The assignment that follows resets it on each
    // call.
    static CPUState cpu;
    cpu = CPUState{};
    // A different value in each register, so that a reply listing them in the wrong order cannot
    // match.
    for (int i = 0; i < 32; i++)
        cpu.gpr[i] = 0x1000u + (u32)i;
    // Coprocessor 0 registers 12, 13 and 14 are the status, cause and exception address; get_frame
    // reports them as cop0_sr, cop0_cause and cop0_epc.
    cpu.cop0[12] = 0x40000401u;
    cpu.cop0[13] = 0x00000400u;
    cpu.cop0[14] = 0x80012344u;
    i_stat = 0x5;
    i_mask = 0xD;
    gpu_init();
    gpu_write_gp1(0x03000000u);                          // display on
    // The command packs x into the low 10 bits and y from bit 10 up. From (1016, 500) only 8
    // columns and 12 rows are left in the 1024 by 512 VRAM.
    gpu_write_gp1(0x05000000u | (500u << 10) | 1016u);   // display area
    sio_init();
    sio_set_pad_state(0xFFBF);
    // The ring is switched and the counter zeroed before the init and the first recorded frame, so
    // a case starts at frame 0 with the ring in the state it asked for.
    debug_display_ring_set_enabled(display_ring);
    s_frame_count = 0;
    EXPECT_TRUE(debug_frames_init());
    debug_server_set_cpu(&cpu);
    return cpu;
}

// Ends n frames. Each call files the current state under the present s_frame_count and then raises
// the counter, so after frames(1) the record is number 0 and the counter reads 1.
void frames(int n)
{
    for (int i = 0; i < n; i++)
        debug_server_record_frame();
}

std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(FrameHistory, FirstFrameIsRecordedWithItsRegistersAndFingerprint)
{
    expect_in_own_process([] {
        boot_frames();
        // With nothing recorded, oldest and newest are both 0, just as they are with frame 0
        // alone; only count tells the two apart.
        EXPECT_EQ(rq("\"cmd\":\"history\""), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
        EXPECT_EQ(rq("\"cmd\":\"get_frame\",\"frame\":0"), error_reply("frame not in buffer"));
        frames(1);
        EXPECT_EQ(rq("\"cmd\":\"frame\""), "{\"id\":1,\"ok\":true,\"frame\":1}\n");
        // The display size and the serial port words are taken from the devices, not written out,
        // so the case checks that the record agrees with them whatever their values after the
        // init.
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        char sio[64];
        std::snprintf(sio, sizeof sio, "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\"",
                      (unsigned)(sio_peek_stat() & 0xFFFF), (unsigned)(sio_peek_ctrl() & 0xFFFF));
        std::string gpr;
        for (int i = 0; i < 32; i++) {
            char w[16];
            std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", 0x1000u + i);
            gpr += w;
        }
        EXPECT_EQ(rq("\"cmd\":\"get_frame\",\"frame\":0"),
                  "{\"id\":1,\"ok\":true,\"frame\":0,\"verify_pass\":-1,\"diff_count\":0,\"cop0_sr\":\"0x40000401\","
                  "\"cop0_cause\":\"0x00000400\",\"cop0_epc\":\"0x80012344\",\"i_stat\":\"0x00000005\","
                  "\"i_mask\":\"0x0000000D\",\"display\":{\"x\":1016,\"y\":500,\"w\":" +
                      std::to_string(d.width) + ",\"h\":" + std::to_string(d.height) +
                      ",\"disabled\":0},\"pad_buttons\":\"0xFFBF\"," + sio +
                      ",\"dispatch_count\":0,\"total_dispatches\":0,\"last_func\":\"(no tracking)\",\"gpr\":[" + gpr +
                      "]}\n");
        // A fingerprint carries the counter after the frame: this entry says 1 although the
        // history calls the same frame 0. No write was counted (wc is 0), and both hashes hold the
        // same value.
        const std::string fp = rq("\"cmd\":\"frame_fingerprint\"");
        EXPECT_EQ(fp.rfind("{\"id\":1,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[{\"frame\":1,"
                           "\"wr\":\"0x14650fb0739d0383\",\"pc\":\"0x14650fb0739d0383\",\"wc\":0,",
                           0),
                  0u)
            << fp;
        EXPECT_EQ(rq("\"cmd\":\"frame_fingerprint\",\"frame_lo\":1,\"frame_hi\":1"), fp) << "both bounds inclusive";
        // Bounds in the wrong order select nothing and are no error; total and available still
        // count the whole ring.
        EXPECT_EQ(rq("\"cmd\":\"frame_fingerprint\",\"frame_lo\":100,\"frame_hi\":99"),
                  "{\"id\":1,\"ok\":true,\"total\":1,\"available\":1,\"entries\":[]}\n\n");
    });
}

// 40000 frames with a snapshot window over RAM that changes every frame; frame
// 39990 is counted during an FMV, so its slot still held frame 3990's record.
TEST(FrameHistory, ARingOf36000FramesAndItsReaders)
{
    expect_in_own_process([] {
        boot_frames();
        u8* ram = memory_get_ram_ptr();
        EXPECT_EQ(rq("\"cmd\":\"set_snapshot\",\"slot\":0,\"addr\":\"0x80010000\""),
                  "{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"0x80010000\"}\n");
        for (int f = 0; f < 40000; f++) {
            // Byte i of the window holds (f + i) mod 256, so the content tells which frame a copy
            // was taken in.
            for (int i = 0; i < 128; i++)
                ram[0x10000 + i] = (u8)(f + i);
            // Quiet for this one frame: the counter still moves on, but no record is written. The
            // slot is shared with frame 39990 - 36000 = 3990.
            debug_server_set_fmv_quiet(f == 39990);
            debug_server_record_frame();
        }
        debug_server_set_fmv_quiet(0);
        // count is the frame counter, not the number of records kept: 40000 - 36000 gives the
        // oldest, 4000, and 39999 is the last one ended.
        EXPECT_EQ(rq("\"cmd\":\"history\""), "{\"id\":1,\"ok\":true,\"count\":40000,\"oldest\":4000,\"newest\":39999}\n");

        // The window of frame 39000: bytes 0x70.. of the 128 it copied.
        std::string hex, whole;
        // 39000 mod 256 is 0x58, so the window starts with 58 and its byte 0x70 is c8. The loop
        // puts the first 0x70 bytes into whole and the last 16 into hex; joined they are the full
        // 128.
        for (int i = 0; i < 0x80; i++) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", (u8)(39000 + i));
            (i >= 0x70 ? hex : whole) += b;
        }
        whole += hex;
        // The rows pair a request with its entire reply, mostly at the limits. 16 bytes from 0x70
        // end exactly at the window's end; 17 would need byte 128 and are refused, not shortened.
        // 3999 has just left the ring and 40000 has not ended yet, while 39990 lies within range
        // but its slot carries another number. Frames 10 to 210 are 201, one too many. Lists mark
        // an unusable frame with available false or null instead of failing as a whole.
        struct Case {
            std::string keys, want;
        } cases[] = {
            {"\"cmd\":\"read_frame_ram\",\"frame\":39000,\"addr\":\"0x80010070\",\"len\":16",
             "{\"id\":1,\"ok\":true,\"frame\":39000,\"addr\":\"0x80010070\",\"len\":16,\"hex\":\"" + hex + "\"}\n"},
            // A longer len reads the whole window from its first byte.
            {"\"cmd\":\"read_frame_ram\",\"frame\":39000,\"addr\":\"0x80010000\",\"len\":500",
             "{\"id\":1,\"ok\":true,\"frame\":39000,\"addr\":\"0x80010000\",\"len\":128,\"hex\":\"" + whole + "\"}\n"},
            {"\"cmd\":\"read_frame_ram\",\"frame\":39000,\"addr\":\"0x80010070\",\"len\":17",
             error_reply("address not in any snapshot region for this frame")},
            {"\"cmd\":\"read_frame_ram\",\"frame\":39990,\"addr\":\"0x80010070\",\"len\":16",
             error_reply("frame record mismatch")},
            {"\"cmd\":\"get_frame\",\"frame\":39990", error_reply("frame record mismatch")},
            {"\"cmd\":\"get_frame\",\"frame\":3999", error_reply("frame not in buffer")},
            {"\"cmd\":\"get_frame\",\"frame\":40000", error_reply("frame not in buffer")},
            {"\"cmd\":\"get_frame\"", error_reply("missing frame")},
            {"\"cmd\":\"read_frame_ram\",\"frame\":39000", error_reply("missing addr")},
            {"\"cmd\":\"frame_range\",\"start\":10,\"end\":210", error_reply("max 200 frames per request")},
            {"\"cmd\":\"frame_range\",\"start\":10", error_reply("missing start/end")},
            {"\"cmd\":\"frame_range\",\"start\":10,\"end\":5", "{\"id\":1,\"ok\":true,\"frames\":[]}\n"},
            // The top of int ends the list (a loop on f <= end never would).
            {"\"cmd\":\"frame_range\",\"start\":2147483646,\"end\":2147483647",
             "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":2147483646,\"available\":false},"
             "{\"frame\":2147483647,\"available\":false}]}\n"},
            {"\"cmd\":\"frame_timeseries\",\"start\":2147483647,\"end\":2147483647",
             "{\"id\":1,\"ok\":true,\"ts\":[null]}\n"},
            {"\"cmd\":\"frame_range\",\"start\":39989,\"end\":39990",
             "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":39989,\"verify\":-1,\"sr\":\"0x40000401\",\"i_stat\":"
             "\"0x00000005\",\"pad\":\"0xFFBF\"},{\"frame\":39990,\"available\":false}]}\n"},
            {"\"cmd\":\"frame_timeseries\",\"start\":39990,\"end\":39991",
             "{\"id\":1,\"ok\":true,\"ts\":[null,{\"f\":39991,\"v\":-1,\"sr\":\"0x40000401\",\"ist\":\"0x00000005\","
             "\"imk\":\"0x0000000D\",\"pad\":\"0xFFBF\",\"dc\":0}]}\n"},
            {"\"cmd\":\"first_failure\"", "{\"id\":1,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
            {"\"cmd\":\"set_snapshot\",\"slot\":4,\"addr\":\"0x80010000\"", error_reply("invalid slot (0-3)")},
            {"\"cmd\":\"set_snapshot\",\"slot\":1", error_reply("missing addr")},
        };
        for (const Case& c : cases)
            EXPECT_EQ(rq(c.keys), c.want) << c.keys;
        // Both ends are included, so 10000 to 10199 is exactly the 200 frames allowed. Each must
        // come back as a full record, since only those carry "verify".
        const std::string range = rq("\"cmd\":\"frame_range\",\"start\":10000,\"end\":10199");
        EXPECT_EQ(count_of(range, "\"verify\":-1"), 200u) << range.substr(0, 200);
        // Only slot 0 is active: the refused requests for slots 4 and 1 above have changed
        // nothing.
        EXPECT_EQ(rq("\"cmd\":\"get_snapshots\""),
                  "{\"id\":1,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x80010000\",\"active\":1},{\"slot\":1,"
                  "\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":3,"
                  "\"addr\":\"0x00000000\",\"active\":0}]}\n");
    });
}

// After a reboot the counter starts again at 0: a frame of the new run that
// was not recorded must not answer with the old run's frame of that number.
TEST(FrameHistory, ARebootDoesNotLendTheOldRunsFrames)
{
    expect_in_own_process([] {
        boot_frames();
        // Records frames 0 to 9 of the old run, whose slots the new run then reuses from 0.
        frames(10);
        s_frame_count = 0; // the main function's reset at boot
        frames(3);
        EXPECT_EQ(rq("\"cmd\":\"history\""), "{\"id\":1,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n");
        // Frame 3 of the new run is counted but not recorded, so its slot still holds the old
        // frame 3. The two numbers are equal, so comparing the number alone would not reveal the
        // stale record.
        debug_server_set_fmv_quiet(1);
        frames(1);
        debug_server_set_fmv_quiet(0);
        frames(1);
        EXPECT_EQ(rq("\"cmd\":\"get_frame\",\"frame\":3"), error_reply("frame record mismatch"));
        // The new counter stands at 5, so 7 is out of range although the old run did record a
        // frame 7.
        EXPECT_EQ(rq("\"cmd\":\"get_frame\",\"frame\":7"), error_reply("frame not in buffer"));
    });
}

TEST(FrameHistory, RecordFrameKeepsOnlyTheArmedFramesAccesses)
{
    expect_in_own_process([] {
        boot_frames();
        // The value is read as hexadecimal when it has the 0x prefix: 0x10 arms frame 16.
        setenv("PSX_RECORD_FRAME", "0x10", 1); // read when the server starts
        debug_frames_read_env();
        EXPECT_EQ(s_rec_frame, 16);
        frames(5);
        // Frame 0 is already over, and arming it is still accepted. Nothing can be recorded then,
        // because an access is kept only while the counter equals the armed frame.
        EXPECT_EQ(rq("\"cmd\":\"record_frame\",\"frame\":0"),
                  "{\"id\":1,\"ok\":true,\"armed_frame\":0,\"cur_frame\":5}\n");
        // The arguments are kind, address, value, pc and ra, as the dumps further down show.
        debug_rec_frame_append(0, 0x1000, 1, 2, 3); // a store hook during frame 5
        EXPECT_EQ(rq("\"cmd\":\"record_frame_dump\""),
                  "{\"id\":1,\"ok\":true,\"frame\":0,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
        // Arming the current frame records the rest of it.
        rq("\"cmd\":\"record_frame\",\"frame\":5");
        // The buffer stamps each access with the cycle counter, which comes back as "cyc".
        psx_cycle_count = 1234;
        // Three kinds in the order 0, 3, 2: a RAM store, a device load (mmior) and a device store
        // (mmiow). The mixed order makes an entry's index differ from its place in a filtered
        // list.
        debug_rec_frame_append(0, 0x1000, 0xAB, 0x80010010, 0x80020000);
        debug_rec_frame_append(3, 0x1F801070, 0x4, 0x80010020, 0x80020004);
        debug_rec_frame_append(2, 0x1F801074, 0xD, 0x80010024, 0x80020008);
        frames(1);
        debug_rec_frame_append(0, 0x2000, 1, 2, 3); // frame 6: not recorded
        // The filter hides entries without renumbering them: the one of kind 2 keeps i 2, and
        // total still counts the whole buffer. The frame has ended by now, yet its accesses stay
        // readable.
        EXPECT_EQ(rq("\"cmd\":\"record_frame_dump\",\"kind\":2"),
                  "{\"id\":1,\"ok\":true,\"frame\":5,\"total\":3,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":2,"
                  "\"kind\":\"mmiow\",\"addr\":\"0x1F801074\",\"val\":\"0x0000000D\",\"pc\":\"0x80010024\",\"ra\":"
                  "\"0x80020008\",\"cyc\":1234}]}\n\n");
        // This dump lists the loads alone, here the one of kind 3 at index 1.
        EXPECT_EQ(rq("\"cmd\":\"record_reads_dump\""),
                  "{\"id\":1,\"ok\":true,\"frame\":5,\"total\":3,\"offset\":0,\"entries\":[{\"i\":1,\"addr\":"
                  "\"0x1F801070\",\"val\":\"0x00000004\",\"pc\":\"0x80010020\"}]}\n\n");
        EXPECT_EQ(rq("\"cmd\":\"record_frame_dump\",\"offset\":1,\"count\":1"),
                  "{\"id\":1,\"ok\":true,\"frame\":5,\"total\":3,\"overflow\":0,\"offset\":1,\"entries\":[{\"i\":1,"
                  "\"kind\":\"mmior\",\"addr\":\"0x1F801070\",\"val\":\"0x00000004\",\"pc\":\"0x80010020\",\"ra\":"
                  "\"0x80020004\",\"cyc\":1234}]}\n\n");
        // offset skips that many loads, not records.
        rq("\"cmd\":\"record_frame\",\"frame\":6");
        // Arming frame 6 emptied the buffer, so total becomes 1 store + 3 loads = 4. The loads sit
        // at indices 1 to 3; skipping one load gives index 2 at 0x1F801074, while skipping one
        // record would give index 1 at 0x1F801070.
        debug_rec_frame_append(0, 0x1000, 1, 2, 3);
        for (u32 i = 0; i < 3; i++)
            debug_rec_frame_append(3, 0x1F801070 + 4 * i, i, 0x80010000 + 4 * i, 0);
        EXPECT_EQ(rq("\"cmd\":\"record_reads_dump\",\"offset\":1,\"count\":1"),
                  "{\"id\":1,\"ok\":true,\"frame\":6,\"total\":4,\"offset\":1,\"entries\":[{\"i\":2,\"addr\":"
                  "\"0x1F801074\",\"val\":\"0x00000001\",\"pc\":\"0x80010004\"}]}\n\n");
    });
}

// The displayed rectangle as raw halfwords (0 past VRAM's edges) and a copy of VRAM.
TEST(DisplayRing, KeepsTheDisplayedPictureAndVramOfTheLast64Frames)
{
    expect_in_own_process([] {
        boot_frames(true);
        u16* vram = gpu_get_vram();
        // VRAM is 1024 halfwords a row, so a pixel is at y * 1024 + x. This one is the display's
        // top left corner; the next is VRAM's last pixel, which lies 7 columns and 11 rows into
        // the picture.
        vram[500 * 1024 + 1016] = 0x1234;
        vram[511 * 1024 + 1023] = 0x7FFF;
        vram[0] = 0x0042;
        frames(1);
        const DebugDisplayEntry* e = debug_display_ring_get(0);
        ASSERT_NE(e, nullptr);
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        // Rows 11 and 12 of the picture are indexed below, so it must have more than 12.
        ASSERT_GT(d.height, 12);
        // An entry is at most 640 by 256; a larger display is cut to that.
        EXPECT_EQ(e->w, d.width < 640 ? d.width : 640);
        EXPECT_EQ(e->h, d.height < 256 ? d.height : 256);
        EXPECT_EQ(e->pixels[0], 0x1234);
        EXPECT_EQ(e->pixels[11 * e->w + 7], 0x7FFF);
        EXPECT_EQ(e->pixels[11 * e->w + 8], 0) << "past the right edge";
        EXPECT_EQ(e->pixels[12 * e->w], 0) << "past the bottom edge";
        EXPECT_EQ(e->vram[0], 0x0042);
        gpu_write_gp1(0x03000001u); // display off: the entry stays invalid
        // Frame 1 is still counted, so the next valid entry is number 2.
        frames(1);
        EXPECT_EQ(debug_display_ring_get(1), nullptr);
        // A rectangle inside VRAM: its corners.
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x05000000u | (8u << 10) | 16u);
        vram[8 * 1024 + 16] = 0x0ABC;
        // e is still frame 0's entry here. Only the position of the display has changed, not its
        // size, so its w and h also give the bottom right corner of the new rectangle.
        vram[(8 + e->h - 1) * 1024 + 16 + e->w - 1] = 0x0DEF;
        frames(1);
        const DebugDisplayEntry* inside = debug_display_ring_get(2);
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(inside->pixels[0], 0x0ABC);
        EXPECT_EQ(inside->pixels[inside->h * inside->w - 1], 0x0DEF);
        // Ends frames 3 to 65. Frame 64 takes the slot of frame 0, as 64 mod 64 is 0, which leaves
        // 2 to 65 as the last 64.
        frames(63);
        EXPECT_EQ(debug_display_ring_get(0), nullptr) << "overwritten";
        EXPECT_NE(debug_display_ring_get(2), nullptr) << "the oldest of the last 64";
        EXPECT_NE(debug_display_ring_get(65), nullptr);
        gpu_write_gp1(0x08000003u); // 640 wide: kept whole
        frames(1);
        const DebugDisplayEntry* wide = debug_display_ring_get(66);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(wide->w, 640);
    });
}

TEST(DisplayRing, OffAllocatesNothing)
{
    expect_in_own_process([] {
        setenv("PSX_DISPLAY_RING", "0", 1);
        boot_frames();
        // Has to follow boot_frames, which sets the switch itself; -1 hands the choice back to the
        // environment.
        debug_display_ring_set_enabled(-1); // read the variable
        frames(3);
        // Checked after three frames, so that memory taken only when a picture is first stored
        // would show as well.
        EXPECT_EQ(debug_display_ring_allocated(), 0);
        EXPECT_EQ(debug_display_ring_get(1), nullptr);
        // The frame history does not depend on the ring and goes on recording without it.
        EXPECT_EQ(rq("\"cmd\":\"history\""), "{\"id\":1,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n");
    });
}

} // namespace
