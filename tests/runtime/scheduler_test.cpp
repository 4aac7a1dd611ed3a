// The device scheduler against recording fake devices.

#include "tests/runtime/runtime_fixture.h"

namespace {

using Advances = std::vector<u32>;

class Scheduler : public RuntimeTest {
protected:
    // Every device must have seen the same advances, in service order.
    void expect_all_devices(const Advances& expected)
    {
        for (int i = 0; i < PSX_SCHED_DEVICE_COUNT; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g_fake[i].advances, expected);
        }
    }
    // Brings the devices to "synced at 0" with the service point far away.
    void settle()
    {
        psx_devices_mmio_sync();
        for (FakeDevice& d : g_fake)
            d.advances.clear();
        g_fake_service_calls = 0;
    }
};

TEST_F(Scheduler, ChunkEndingOnAnEventFiresItInAOneCycleStep)
{
    g_fake[3].countdown = 100; // a root counter target every 100 cycles
    g_fake[3].period = 100;
    psx_advance_cycles(250);
    expect_all_devices({99, 1, 99, 1, 50});
    EXPECT_EQ(g_fake[3].fired_at, (std::vector<u64>{100, 200}));
    EXPECT_EQ(psx_cycle_count, 250u);
    EXPECT_EQ(psx_devices_synced_cycle(), 250u);
    // One service before the span and one after each chunk.
    EXPECT_EQ(g_fake_service_calls, 1 + 3);
    // The next event is 50 cycles ahead.
    EXPECT_EQ(psx_next_service_cycle, 300u);
}

TEST_F(Scheduler, ChunkEndingExactlyAtTheTargetAndAnEventIsSplit)
{
    g_fake[1].countdown = 40;
    psx_advance_cycles(40);
    expect_all_devices({39, 1});
    EXPECT_EQ(g_fake[1].fired_at, (std::vector<u64>{40}));
}

TEST_F(Scheduler, DueEventCountsAsOneCycle)
{
    g_fake[2].countdown = 0; // due now: a one-cycle chunk, then the rest
    psx_advance_cycles(3);
    expect_all_devices({1, 2});
    EXPECT_EQ(g_fake[2].fired_at, (std::vector<u64>{1}));
}

TEST_F(Scheduler, WithNoEventsTheServicePointIsTheLookAheadCap)
{
    psx_advance_cycles(7);
    expect_all_devices({7});
    EXPECT_EQ(psx_next_service_cycle, 7u + 16384u);
    g_fake[5].countdown = 20000; // further than the cap changes nothing
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, 7u + 16384u);
    g_fake[5].countdown = 16385; // one past the cap
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, 7u + 16384u);
}

TEST_F(Scheduler, SyncedServiceOnlyRecomputesTheServicePoint)
{
    settle();
    g_fake[0].countdown = 30;
    psx_devices_mmio_sync();
    expect_all_devices({});
    EXPECT_EQ(g_fake_service_calls, 0);
    EXPECT_EQ(psx_next_service_cycle, 30u);
}

TEST_F(Scheduler, IoSyncAdvancesTheDevicesByBatchedCycles)
{
    settle();
    for (int i = 0; i < 10; i++)
        psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 10u);
    expect_all_devices({}); // the service point was not reached
    psx_devices_mmio_sync();
    expect_all_devices({10});
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

// A charge that would reach the service point is not held in the batch.
TEST_F(Scheduler, ChargeReachingTheServicePointServicesTheDevices)
{
    settle();
    g_fake[0].countdown = 10;
    psx_devices_mmio_sync();
    ASSERT_EQ(psx_next_service_cycle, 10u);
    psx_cyc_charge(10);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    expect_all_devices({9, 1});
    EXPECT_EQ(g_fake[0].fired_at, (std::vector<u64>{10}));
}

// With 64 or more cycles of room the opening charge enters the batch whole.
TEST_F(Scheduler, OpeningChargeWithFullRoomIsBatchedWhole)
{
    settle();
    g_fake[0].countdown = 64;
    psx_devices_mmio_sync();
    ASSERT_EQ(psx_next_service_cycle, 64u);
    psx_cyc_charge(64);
    EXPECT_EQ(g_psx_cyc_batch, 64u);
    expect_all_devices({});
    psx_cyc_charge(1); // the batch limit is 64: this one flushes it
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    expect_all_devices({63, 1, 1});
}

TEST_F(Scheduler, ConservativeModeStepsEveryDeviceEveryCycle)
{
    settle();
    g_event_step_conservative = 1;
    psx_modes_refresh();
    psx_advance_cycles(5);
    expect_all_devices({1, 1, 1, 1, 1});
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_devices_synced_cycle(), 5u);
}

TEST_F(Scheduler, ConservativeEnvSwitch)
{
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "0", 1);
    psx_event_step_conservative_env_init();
    EXPECT_EQ(g_event_step_conservative, 0);
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
    psx_event_step_conservative_env_init();
    EXPECT_EQ(g_event_step_conservative, 1);
    unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
    g_event_step_conservative = 0;
    psx_modes_refresh();
}

TEST_F(Scheduler, ReplayClockRunsAlone)
{
    settle();
    EXPECT_EQ(psx_cycle_replay_begin(1000), 0); // only while a replay is active
    g_ls_replay_active = 1;
    psx_modes_refresh();
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(5), 0);
    psx_advance_cycles(25);
    EXPECT_EQ(psx_cycle_replay_end(), 1025u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_advance_cycles(25); // no clock: nothing counts and no device moves
    EXPECT_EQ(psx_cycle_count, 0u);
    expect_all_devices({});
    g_ls_replay_active = 0;
    psx_modes_refresh();
}

TEST_F(Scheduler, RestoreResyncClearsBatchAndLoadDelay)
{
    u32 acc = 9;
    g_psx_cyc_local_acc = &acc;
    g_psx_cyc_batch = 12;
    g_psx_cyc_bb_defer = 3;
    psx_cycle_count = 5000;
    cpu.reg_delay[7] = 4;
    cpu.pending_load_reg = 7;
    cpu.pending_latency = 5;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_devices_synced_cycle(), 5000u);
    EXPECT_EQ(cpu.reg_delay[7], 0);
    EXPECT_EQ(cpu.pending_load_reg, PSX_NO_REG);
    EXPECT_EQ(cpu.last_load_reg, PSX_NO_REG);
    EXPECT_EQ(cpu.muldiv_ready_cycle, 5000u);
    EXPECT_EQ(cpu.gte_ready_cycle, 5000u);
    // The first advance after a restore services the devices, from the restored point.
    psx_advance_cycles(3);
    expect_all_devices({3});
}

} // namespace
