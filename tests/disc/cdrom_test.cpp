// The CD-ROM drive through its four ports, as the guest drives it: the
// FIFOs and the status port, interrupt presentation to the interrupt
// controller, the one-deep command queue, the commands with their answers
// and timing, and sector delivery into the data FIFO with its DMA face.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_state.h"
#include "runtime/memory.h"
#include "runtime/interrupts.h"
#include "tests/disc/cdrom_ports.h"
#include "tests/disc/disc_test_util.h"

namespace {

using namespace cdrom_ports;

TEST_F(Cdrom, StatusPortReflectsTheParameterFifo)
{
    EXPECT_EQ(status(), 0x18);
    index(2);
    EXPECT_EQ(status(), 0x1A) << "the index shows in bits 0-1";
    index(0);
    cdrom_write(P2, 1);
    EXPECT_EQ(status(), 0x10);
    for (int i = 1; i < 17; i++)
        cdrom_write(P2, (u32)i); // the 17th byte is dropped
    EXPECT_EQ(status(), 0x00);
    // Getparam answers five bytes; reading past them gives 0 and stays put.
    command(0x0F);
    EXPECT_EQ(status() & 0x18, 0x18) << "the command took and emptied the FIFO";
    EXPECT_EQ(response(), (Bytes{0x10, 0, 0, 0, 0}));
    EXPECT_EQ(cdrom_read(P1), 0u);
    EXPECT_EQ(status() & 0x20, 0);
    index(1);
    EXPECT_EQ(cdrom_read(P3), 0xE3u) << "the flag reads back with bits 5-7 set";
    index(0);
    EXPECT_EQ(cdrom_read(P3), 0x1Fu) << "the enable register at index 0";
}

TEST_F(Cdrom, FlagMirrorsAtIndexThreeEnableIsMaskedAndAckBitSixEmptiesTheParameters)
{
    index(1);
    cdrom_write(P2, 0xFF);
    for (u32 i : {0u, 2u}) {
        index(i);
        EXPECT_EQ(cdrom_read(P3), 0x1Fu) << "enable keeps bits 0-4 only, index " << i;
    }
    command(0x01);
    index(3);
    EXPECT_EQ(cdrom_read(P3), 0xE3u) << "index 3 mirrors the flag";
    ack();
    index(0);
    cdrom_write(P2, 0x01);
    ack(0x07);
    EXPECT_EQ(status() & 0x08, 0) << "an acknowledge without bit 6 keeps the parameters";
    ack(0x40);
    EXPECT_EQ(status() & 0x18, 0x18) << "bit 6 empties the parameter FIFO";
}

TEST_F(Cdrom, VolumeLatchIsAppliedOnlyByTheApplyBit)
{
    const struct {
        u32 port, index;
        u8 value;
    } writes[] = {{P2, 2, 0x11}, {P3, 2, 0x22}, {P2, 3, 0x33}, {P1, 3, 0x44}};
    for (const auto& w : writes) {
        index(w.index);
        cdrom_write(w.port, w.value);
    }
    u8 vol[4];
    cdrom_get_cd_volume(vol);
    EXPECT_EQ(Bytes(vol, vol + 4), (Bytes{0x80, 0, 0, 0x80}));
    index(3);
    cdrom_write(P3, 0xDF); // every bit but the apply bit
    cdrom_get_cd_volume(vol);
    EXPECT_EQ(Bytes(vol, vol + 4), (Bytes{0x80, 0, 0, 0x80}));
    cdrom_write(P3, 0x20);
    cdrom_get_cd_volume(vol);
    EXPECT_EQ(Bytes(vol, vol + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    cdrom_init("");
    cdrom_get_cd_volume(vol);
    EXPECT_EQ(vol[0], 0x11) << "a reset keeps the volume";
    // Back to the start-up volume for the cases that follow in this process.
    for (const auto& w : writes) {
        index(w.index);
        cdrom_write(w.port, w.value == 0x11 || w.value == 0x44 ? 0x80 : 0x00);
    }
    index(3);
    cdrom_write(P3, 0x20);
}

TEST_F(Cdrom, GetStatAfterResetWithAndWithoutADisc)
{
    EXPECT_EQ(ask(0x01), Bytes{0x10});
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    EXPECT_EQ(ask(0x01), Bytes{0x02});
}

TEST_F(Cdrom, InterruptReachesTheControllerFiveThousandCyclesAfterItIsRaisedAndOnce)
{
    command(0x01);
    EXPECT_EQ(flag(), 3) << "the flag is set at once";
    run(4999);
    EXPECT_EQ(i_stat & 4, 0u);
    run(1);
    EXPECT_EQ(i_stat & 4, 4u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "once presented, nothing to wake the scheduler for";
    i_stat = 0;
    run(20000);
    EXPECT_EQ(i_stat & 4, 0u) << "signalled only once until acknowledged";
    ack();
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "nothing left to present";

    // With the enable register cleared the flag is still readable, the line never rises.
    index(1);
    cdrom_write(P2, 0);
    command(0x01);
    run(10000);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(i_stat & 4, 0u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(Cdrom, CommandWrittenWhileTheFlagIsSetWaitsAndTheLastOneWins)
{
    command(0x01);
    command(0x19, {0x20}); // replaced by the next one
    EXPECT_EQ(status() & 0x80, 0x80);
    command(0x0F);
    EXPECT_EQ(status() & 0x80, 0x80);
    EXPECT_EQ(response(), Bytes{0x10}) << "the first response is still current";
    ack(0x07);
    EXPECT_EQ(status() & 0x80, 0) << "the acknowledge dispatched the queued command";
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response().size(), 5u) << "Getparam ran, not Test";
}

TEST_F(Cdrom, AnswersAndErrorsWithoutADisc)
{
    struct Case {
        u8 cmd;
        Bytes params;
        u8 type;
        Bytes bytes;
    };
    const Case cases[] = {
        {0x00, {}, 5, {0x11}},       {0x1C, {}, 5, {0x11}},         {0x1F, {}, 5, {0x11}},
        {0x03, {}, 5, {0x11}},       {0x06, {}, 5, {0x11}},         {0x1B, {}, 5, {0x11}},
        {0x15, {}, 5, {0x15}},       {0x16, {}, 5, {0x15}},         {0x14, {}, 5, {0x11, 0x80}},
        {0x13, {}, 3, {0x10, 1, 1}}, {0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {0x19, {0x04}, 3, {0x10}},   {0x0E, {}, 3, {0x10}},         {0x0D, {0x01}, 3, {0x10}},
        {0x1E, {}, 3, {0x10}},       {0x0D, {0x01, 0x02}, 3, {0x10}},
        {0x0F, {}, 3, {0x10, 0x00, 0x00, 0x01, 0x02}}, // Getparam: mode, 0, file, channel
        {0x10, {}, 3, {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}}, // GetlocL before any sector: mode byte 2
    };
    for (const Case& c : cases) {
        command(c.cmd, c.params);
        EXPECT_EQ(flag(), c.type) << std::hex << (int)c.cmd;
        EXPECT_EQ(response(), c.bytes) << std::hex << (int)c.cmd;
        ack();
    }
    // GetID's second response reports the missing disc.
    ask(0x1A);
    run(33868);
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x18, 0x80}));
}

TEST_F(Cdrom, GetIdAnswersEightBytesWithTheRegionOfTheDisc)
{
    disc_test::TempDir dir;
    disc_test::Bytes image = disc_test::iso_image(40, 20, 2048);
    const std::string licence = "          Licensed  by          Sony Computer Entertainment Euro pe   ";
    disc_test::put(image, 4, 0, disc_test::Bytes(licence.begin(), licence.end()));
    disc_test::write_file(dir / "eu.iso", image);
    mount((dir / "eu.iso").string().c_str());
    ASSERT_TRUE(cdrom_has_disc());
    EXPECT_EQ(ask(0x1A), Bytes{0x02});
    run(33867);
    EXPECT_EQ(flag(), 0);
    run(1);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}));
}

TEST_F(Cdrom, SecondResponseDelays)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const auto second_after = [](u8 cmd) {
        ask(cmd);
        const u64 t = until_flag(40000000);
        EXPECT_EQ(flag(), 2) << std::hex << (int)cmd;
        ack();
        return t;
    };
    EXPECT_EQ(second_after(0x09), 5000u) << "Pause from idle";
    EXPECT_EQ(second_after(0x0A), 131072u);
    EXPECT_EQ(second_after(0x08), 30000u);
    EXPECT_EQ(second_after(0x07), 30000u);
    EXPECT_EQ(ask(0x07), (Bytes{0x03, 0x20})) << "MotorOn with the motor on";
    // A Setloc 16 sectors from the reference (the last seek target, 00:00:00) is near, 17 is far.
    ask(0x02, {0x00, 0x00, 0x16});
    EXPECT_EQ(second_after(0x15), 2048u);
    ask(0x02, {0x00, 0x00, 0x33});
    EXPECT_EQ(second_after(0x16), 1806336u);

    // Instant mode: every scaled delay becomes a frame over the instant rate.
    cdrom_set_speed(0);
    cdrom_set_instant_rate(32);
    EXPECT_EQ(second_after(0x08), 17640u);
    EXPECT_EQ(second_after(0x07), 17640u);
    cdrom_set_instant_rate(4096);
    EXPECT_EQ(second_after(0x15), 500u);
    EXPECT_EQ(second_after(0x0A), 131072u) << "Init is never scaled";
}

TEST_F(Cdrom, PauseWhileReadingScalesWithTheLbaAndTheSpeed)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    for (const auto& [mode, delay] : {std::pair<u8, u64>{0x80, 1167180}, {0x00, 2334360}}) {
        start_read(4500, mode);
        ask(0x09);
        EXPECT_EQ(until_flag(3000000), delay) << std::hex << (int)mode;
        EXPECT_EQ(flag(), 2);
        ack();
    }
}

TEST_F(Cdrom, NewCommandCancelsTheSecondResponse)
{
    ask(0x1A);
    ask(0x01);
    run(100000);
    EXPECT_EQ(flag(), 0);
}

TEST_F(Cdrom, GetTdAndGetTnReadTheTrackTable)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const Bytes leadout = ask(0x14);
    ASSERT_EQ(leadout.size(), 3u);
    EXPECT_EQ(ask(0x14, {0xAA}), leadout);
    EXPECT_EQ(ask(0x14, {0x00}), leadout);
    EXPECT_EQ(ask(0x14, {0x01}), (Bytes{0x02, 0x00, 0x02}));
    EXPECT_EQ(ask(0x13), (Bytes{0x02, 0x01, 0x03}));
    // A fourth track, or a number that is not BCD, is an invalid parameter.
    EXPECT_EQ(ask(0x14, {0x04}), (Bytes{0x03, 0x10}));
    EXPECT_EQ(ask(0x14, {0x1A}), (Bytes{0x03, 0x10}));
    EXPECT_EQ(ask(0x14, {0xA0}), (Bytes{0x03, 0x10}));
    // Track 1 is data: Play of it is refused; track 3 plays.
    EXPECT_EQ(ask(0x03, {0x01}), (Bytes{0x03, 0x10}));
    EXPECT_EQ(ask(0x03, {0x03}), Bytes{0x82});
    EXPECT_EQ(ask(0x11)[0], 0x03) << "GetlocP names the playing track";
}

// The status byte each stage of a seek, a pause and a read start answers with,
// from 0x02 (motor on) after the mount.
TEST_F(Cdrom, StatusBytesOfSeekPauseAndReadStart)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    ask(0x02, {0x00, 0x02, 0x16});
    ask(0x02, {0x00, 0x03}); // too few bytes: the target stays
    EXPECT_EQ(cdrom_get_setloc_lba(), 16);
    EXPECT_EQ(ask(0x15), Bytes{0x42}) << "seeking";
    until_flag(2000000);
    ASSERT_EQ(flag(), 2);
    EXPECT_EQ(response(), Bytes{0x22}) << "seek done: reading, no longer seeking";
    ack();

    start_read(16, 0x80);
    until_flag(1000000);
    ack();
    EXPECT_EQ(ask(0x09), Bytes{0x02}) << "Pause's first answer already drops the reading bit";
    until_flag(3000000);
    ASSERT_EQ(flag(), 2);
    EXPECT_EQ(response(), Bytes{0x02});
    ack();

    EXPECT_EQ(ask(0x03, {0x03}), Bytes{0x82});
    ask(0x02, {0x00, 0x02, 0x16});
    request_data(true);
    EXPECT_EQ(ask(0x06), Bytes{0x22}) << "a read start ends play";
    until_flag(1000000);
    ASSERT_EQ(flag(), 1);
    EXPECT_EQ(status() & 0x40, 0) << "the read start cleared the data request";
    ack();
    // A Setloc to the sector the stream reads next lets ReadN continue it.
    ask(0x02, {0x00, 0x02, 0x17});
    EXPECT_EQ(ask(0x06), Bytes{0x22});
    EXPECT_EQ(until_flag(1000000), 225792u) << "one period, not a new first-sector delay";
    EXPECT_EQ(cdrom_get_delivered_lba(), 17);
}

TEST_F(Cdrom, ReadNDeliversTheFirstSectorAfterItsDelayAndThenOnePerPeriod)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    start_read(16, 0x00);
    EXPECT_EQ(until_flag(2000000), 903168u - 0) << "single speed";
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(response(), Bytes{0x22});
    request_data(true);
    u8 pvd[2048];
    read_bytes(pvd, sizeof pvd);
    EXPECT_EQ(std::memcmp(pvd, "\x01" "CD001", 6), 0);
    EXPECT_EQ(cdrom_read(P2), 0u) << "the sector is used up";
    EXPECT_EQ(status() & 0x40, 0);
    ack();
    EXPECT_EQ(until_flag(1000000), 451584u);
    // A second ReadN without a Setloc continues the stream where it is.
    ack();
    ask(0x06);
    EXPECT_EQ(until_flag(1000000), 451584u);
    EXPECT_EQ(cdrom_get_delivered_lba(), 18);
}

TEST_F(Cdrom, DataFifoSizesPerModeAndImageKind)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    ask(0x0E, {0x20});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);

    // The user data lies where each sector's own mode puts it: 16 bytes into a
    // raw Mode 1 sector, 24 into Mode 2; the whole-sector mode starts at byte 12.
    struct Case {
        const char* image;
        u8 mode;
        int bytes;
        u32 words;
        u8 sector_mode;
        int data_at;
    };
    for (const Case& c : {Case{"game_m2.cue", 0x00, 2048, 512, 2, 0}, Case{"game_m2.cue", 0x20, 2340, 585, 2, 12},
                          Case{"game_m1.cue", 0x00, 2048, 512, 1, 0}, Case{"game_m1.cue", 0x20, 2340, 585, 1, 4},
                          Case{"game_m1.bin", 0x00, 2048, 512, 1, 0}, Case{"game.iso", 0x20, 2060, 515, 2, 12}}) {
        ASSERT_TRUE(mount_fixture(c.image));
        start_read(16, c.mode | 0x80);
        until_flag(1000000);
        ASSERT_EQ(flag(), 1) << c.image;
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.words) << c.image;
        request_data(true);
        u8 data[2340];
        int n = 0;
        while (status() & 0x40)
            data[n++] = (u8)cdrom_read(P2);
        EXPECT_EQ(n, c.bytes) << c.image;
        if (c.mode & 0x20) { // the header: BCD 00:02:16 and the mode
            EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x00, 0x02, 0x16, c.sector_mode})) << c.image;
        }
        EXPECT_EQ(std::memcmp(data + c.data_at, "\x01" "CD001", 6), 0) << c.image;
    }
}

TEST_F(Cdrom, DmaWordsRewindAndTheFinalPartialWord)
{
    if (!mount_fixture("game.iso"))
        GTEST_SKIP() << "no disc fixtures";
    start_read(16, 0xA0); // 2060 bytes: 515 whole words
    until_flag(1000000);
    EXPECT_EQ(cdrom_dma_ready(), 0) << "nothing until the guest requests data";
    EXPECT_EQ(cdrom_dma_read(), 0u);
    request_data(true);
    ASSERT_EQ(cdrom_dma_ready(), 1);
    EXPECT_EQ(cdrom_dma_read(), 0x02160200u) << "the synthesised header, little-endian";
    for (int i = 1; i < 515; i++)
        cdrom_dma_read();
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
    // Clearing and setting the request bit reads the sector again from byte 0.
    request_data(false);
    request_data(true);
    EXPECT_EQ(cdrom_dma_read(), 0x02160200u);
    // With 1-3 bytes left a word is never handed out and the position stays.
    for (int i = 0; i < 2054; i++)
        cdrom_read(P2);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
    EXPECT_EQ(status() & 0x40, 0x40) << "two bytes are still there for the port";
    cdrom_read(P2);
    cdrom_read(P2);
    EXPECT_EQ(status() & 0x40, 0);
}

// The switches are read once per process, so each case runs in a fresh one.
TEST_F(Cdrom, ReadStartLineFollowsItsSwitch)
{
    if (!mount_fixture("game.iso"))
        GTEST_SKIP() << "no disc fixtures";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_RB_CD_BISECT", "yes", 1);
            start_read(16, 0x80);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "quorvalin: rb cd-bisect ReadN-arm cyc=1000 csv=[0-9]+ rd0=451584 mode=80 div=1 cmd=06 lba=16 "
        "seek=00:02:16 irq_f=00 present_d=[0-9]+\n");
    for (const char* value : {"0", "", "no"}) {
        SCOPED_TRACE(value);
        EXPECT_EXIT(
            {
                setenv("PSX_RB_CD_BISECT", value, 1);
                testing::internal::CaptureStderr();
                start_read(16, 0x80);
                const std::string err = testing::internal::GetCapturedStderr();
                std::exit(err.find("cd-bisect") == std::string::npos ? 0 : 1);
            },
            testing::ExitedWithCode(*value == 'n' ? 1 : 0), "");
    }
}

// A DMA word read is traced as 'D' with width 4 under any value but an empty one or one starting with '0'.
TEST_F(Cdrom, DmaWordTraceFollowsItsSwitch)
{
    if (!mount_fixture("game.iso"))
        GTEST_SKIP() << "no disc fixtures";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* value : {"yes", "1", "0"}) {
        SCOPED_TRACE(value);
        EXPECT_EXIT(
            {
                setenv("PSX_CD_DMA_TRACE", value, 1);
                start_read(16, 0x00);
                until_flag(1000000);
                request_data(true);
                const u32 word = cdrom_dma_read();
                const CdromTraceEntry* trace = nullptr;
                const u64 n = cdrom_debug_get_trace(&trace);
                const CdromTraceEntry& last = trace[(n - 1) % CDROM_TRACE_ENTRIES];
                std::exit(last.kind == 'D' && last.value == word && last.aux == 4 ? 0 : 1);
            },
            testing::ExitedWithCode(*value == '0' ? 1 : 0), "");
    }
}

TEST_F(Cdrom, SectorArrivingWhileTheGuestIsBusyIsHeldUntilTheAcknowledge)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    ask(0x0E, {0x80});
    ask(0x02, {0x00, 0x02, 0x16});
    command(0x06); // its INT3 stays unacknowledged
    run(451584);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(cdrom_get_delivered_lba(), 16) << "the sector became current at once";
    request_data(true);
    EXPECT_EQ(cdrom_read(P2), 0x01u);
    ack();
    EXPECT_EQ(until_flag(1000), 500u) << "the held INT1 follows the acknowledge";
    EXPECT_EQ(flag(), 1);
    i_stat = 0;
    run(4999);
    EXPECT_EQ(i_stat & 4, 0u);
    run(1);
    EXPECT_EQ(i_stat & 4, 4u);

    // Two sectors while the flag is held: only the second one's INT1 comes.
    run(225792 * 2);
    EXPECT_EQ(cdrom_get_delivered_lba(), 18);
    ack();
    EXPECT_EQ(until_flag(1000), 500u);
    EXPECT_EQ(flag(), 1);
    ack();
    EXPECT_EQ(until_flag(1000), 1000u) << "the first held interrupt was lost";
}

TEST_F(Cdrom, InstantReadsWaitForABusyConsumerAtMostOneNativePeriod)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    cdrom_set_speed(0);
    cdrom_set_instant_rate(32);
    start_read(16, 0x00);
    EXPECT_EQ(until_flag(1000000), 17640u) << "the first sector comes a frame over the rate later";
    // The INT1 stays unacknowledged: the next sector waits for the guest...
    run(451584);
    EXPECT_EQ(cdrom_get_delivered_lba(), 16);
    // ...but not longer than one native single-speed period (give or take a scheduler step).
    run(17640 + 4096);
    EXPECT_EQ(cdrom_get_delivered_lba(), 17);
}

TEST_F(Cdrom, ReadPositionCarriesIntoTheNextSecondAndMinute)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    // 00:59:73 is LBA 4348; the sectors after it are 00:59:74 and 01:00:00.
    start_read(4348, 0x80);
    for (int i = 0; i < 2; i++) {
        until_flag(1000000);
        ack();
    }
    const Bytes p = ask(0x11);
    EXPECT_EQ(Bytes(p.begin() + 5, p.end()), (Bytes{0x01, 0x00, 0x00}));
    const Bytes l = ask(0x10);
    EXPECT_EQ(Bytes(l.begin(), l.begin() + 3), (Bytes{0x00, 0x59, 0x74})) << "GetlocL names the last sector";
}

// Every command that stops the drive or ends XA decoding empties the SPU's
// CD ring at once, so no music plays on; commands that do neither keep it.
TEST_F(Cdrom, CommandsThatStopTheDriveEmptyTheCdAudioRing)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const std::vector<StereoFrame> music(4410, StereoFrame{1000, -1000});
    struct Case {
        const char* what;
        u8 cmd;
        Bytes params;
        bool empties;
    };
    const Case cases[] = {
        {"Stop", 0x08, {}, true},          {"Pause", 0x09, {}, true},
        {"Init", 0x0A, {}, true},          {"SeekL", 0x15, {}, true},
        {"SeekP", 0x16, {}, true},         {"Setmode without XA", 0x0E, {0x80}, true},
        {"the reinsert key", 0, {}, true}, {"Setmode with XA", 0x0E, {0xC0}, false},
        {"GetStat", 0x01, {}, false},      {"Setloc", 0x02, {0x00, 0x02, 0x10}, false},
    };
    for (const Case& c : cases) {
        mount_fixture("game_m2.cue");
        ask(0x0E, {0x40});
        spu_cd_audio_push(music.data(), (int)music.size());
        if (c.cmd)
            ask(c.cmd, c.params);
        else
            debug_force_cd_reinsert();
        SpuRenderStats s{};
        spu_render_get_stats(&s);
        EXPECT_EQ(s.cd_frame_count, c.empties ? 0u : 4410u) << c.what;
    }
    spu_cd_audio_reset();
}

// A data end found while the flag register is busy is raised as soon as the
// guest acknowledges: the scheduler is told to come back at once, not after
// its longest step.
TEST_F(Cdrom, PendingDataEndWakesTheSchedulerOnceTheFlagClears)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    command(0x01);
    g_cd.data_end_pending = 1;
    EXPECT_NE(cdrom_cycles_to_irq(0xFFFFFFFFu), 0u) << "the flag register is still busy";
    ack();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0u);
    cdrom_advance(0);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), Bytes{0x02});
}

// xa.cue's last sector (LBA 11) carries the end mark: read as data it raises
// INT4 in place of INT1, and auto-pause (mode bit 1) ends the stream there.
TEST_F(Cdrom, EndMarkRaisesDataEndAndAutoPauseStopsTheStream)
{
    for (const auto& [mode, want] : {std::pair<u8, std::vector<int>>{0xA2, {9, 10, -104, -1}},
                                     {0xA0, {9, 10, -104, 12}}}) {
        if (!mount_fixture("xa.cue"))
            GTEST_SKIP() << "no disc fixtures";
        start_read(9, mode);
        EXPECT_EQ(sectors_read(4), want) << std::hex << (int)mode;
    }
}

TEST_F(Cdrom, ReinsertDefersItsInterruptUntilTheFlagClearsAndLatchesTheShell)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    command(0x01);
    debug_force_cd_reinsert();
    run(10000);
    EXPECT_EQ(response(), Bytes{0x02}) << "the GetStat answer is not replaced";
    ack();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
    ack();
    EXPECT_FALSE(cdrom_has_disc());
    EXPECT_EQ(ask(0x06), Bytes{0x11}) << "no disc while the lid is open";
    EXPECT_EQ(ask(0x01), Bytes{0x11}) << "the shell latch holds while the lid is open";
    run(67737600);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(ask(0x01), Bytes{0x12});
    EXPECT_EQ(ask(0x01), Bytes{0x02});
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu) << "line 2 masked: nothing to wait for";
}

} // namespace

namespace {

// DMA channel 3 through the real controller: a sector lands in RAM word for word.
TEST_F(Cdrom, DmaChannelThreeCopiesASectorIntoRam)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    start_read(16, 0x80);
    until_flag(1000000);
    ASSERT_EQ(flag(), 1);
    request_data(true);
    std::memset(g_psx_ram + 0x1000, 0xEE, 2048 + 16);
    dma_write(0x1F8010F0, dma_read(0x1F8010F0) | 0x8000u); // channel 3 enabled
    dma_write(0x1F8010B0, 0x1000);                         // MADR
    dma_write(0x1F8010B4, 0x00010200);                     // one block of 512 words
    dma_write(0x1F8010B8, 0x11000000);                     // to RAM, start and trigger
    for (int i = 0; i < 64 && (dma_read(0x1F8010B8) & 0x01000000u); i++) {
        psx_cycle_count += 1024;
        dma_advance(1024);
    }
    EXPECT_EQ(dma_read(0x1F8010B8) & 0x01000000u, 0u) << "the transfer completes";
    EXPECT_EQ(std::memcmp(g_psx_ram + 0x1000, "\x01" "CD001", 6), 0);
    EXPECT_EQ(g_psx_ram[0x1000 + 2048], 0xEE) << "nothing beyond the sector";
}

// A sector that arrives while an INT1 is still held for an older one is what
// the guest reads next; the held INT1 never makes the older sector current
// again: neither when the flag has cleared in its 500 cycles after the
// acknowledge, nor after a running transfer went on into the newer sector.
TEST_F(Cdrom, AHeldInt1NeverMakesAnOlderSectorCurrentAgain)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    for (const bool dma : {false, true}) {
        SCOPED_TRACE(dma ? "a transfer running" : "the flag clear");
        mount_fixture("game_m2.cue");
        ask(0x0E, {0xA0});
        ask(0x02, {0x00, 0x02, 0x16}); // LBA 16
        command(0x06);                 // ReadN's INT3 left unacknowledged
        run(451584);
        ASSERT_EQ(flag(), 3);
        ASSERT_EQ(g_cd.pending_dataready, 1) << "sector 16's INT1 is held";
        if (!dma) {
            run(225792 - 200); // sector 17 is 200 cycles away
            response();
            ack(); // the held INT1 may go 500 cycles from now
            EXPECT_EQ(sectors_read(3), (std::vector<int>{17, 18, 19}));
            continue;
        }
        request_data(true);
        dma_write(0x1F8010F0, dma_read(0x1F8010F0) | 0x8000u);
        dma_write(0x1F8010B0, 0x1000);
        dma_write(0x1F8010B4, 0x00010400); // 1024 words: on into the next sector
        dma_write(0x1F8010B8, 0x11000000);
        ASSERT_TRUE(dma_cdrom_transfer_active());
        run(225792); // sector 17 arrives while the transfer runs
        EXPECT_EQ(header_lba(), 17);
        dma_write(0x1F8010B8, 0); // the transfer stopped
        response();
        ack();
        until_flag(2000);
        ASSERT_EQ(flag(), 1);
        EXPECT_EQ(header_lba(), 17) << "the held INT1 announces the current sector";
        dma_init();
    }
}

// A warm route holding the stream for a busy consumer does not count the read
// delay down, so the delay is no deadline and idle time passes in long steps.
TEST_F(Cdrom, ARouteHoldingTheStreamSetsNoDeadline)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const u32 lbas[1] = {16};
    cdrom_register_warm_route(30, lbas, 1, 32);
    ask(0x02, {0x00, 0x02, 0x30}); // LBA 30: armed
    ask(0x02, {0x00, 0x02, 0x16}); // LBA 16: active
    ASSERT_TRUE(cd_warm_route_active());
    ask(0x06);
    until_flag(100000);
    ASSERT_EQ(flag(), 1);
    ack();
    run(17640 - 10); // 10 cycles before sector 17
    ASSERT_EQ(g_cd.read_delay, 10);
    command(0x01); // GetStat's INT3 left unacknowledged: the consumer is busy
    run(6000);     // presented
    ASSERT_NE(i_stat & 4, 0u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "nothing happens before the acknowledge";
    EXPECT_EQ(g_cd.read_delay, 10) << "the route still holds the stream";
    cdrom_warm_route_set_enabled(0);
}

// A sector before LBA 0 (track 1's pregap, 00:00:00-00:01:74) is a delivered
// sector like any other: GetlocL names it, and GetlocP after a Pause names the
// last one, not the Setloc target.
TEST_F(Cdrom, SectorsBeforeLbaZeroAreDeliveredSectors)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    ask(0x0E, {0x80});
    ask(0x02, {0x00, 0x01, 0x65}); // LBA -10
    ask(0x06);
    until_flag(1000000);
    ASSERT_EQ(flag(), 1);
    ack();
    EXPECT_EQ(cdrom_get_delivered_lba(), -10);
    const Bytes l = ask(0x10);
    EXPECT_EQ(Bytes(l.begin(), l.begin() + 3), (Bytes{0x00, 0x01, 0x65}));
    until_flag(1000000);
    ASSERT_EQ(flag(), 1);
    ack();
    EXPECT_EQ(cdrom_get_delivered_lba(), -9);
    ask(0x09);
    EXPECT_EQ(until_flag(5000000), 1124584u) << "Pause before LBA 0 takes as long as from LBA 0";
    ack();
    const Bytes p = ask(0x11);
    EXPECT_EQ(Bytes(p.begin() + 5, p.end()), (Bytes{0x00, 0x01, 0x66}));
}

} // namespace
