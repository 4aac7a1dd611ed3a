// The debug server's device commands: the interrupt controller, the root
// counters, the CD-ROM controller's state and instant-read rate, and the
// next-event horizon. All read between guest instructions; only
// cdrom_instant_rate changes anything.

#include <cstdio>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/root_counters.h"

namespace {

// Answers device queries by turning emulator state into a single JSON object per request. Each
// handler gets the request id and the raw request line, collects values from globals or from a
// device's snapshot call, and echoes the id in the reply it hands to the debug server. The
// handlers keep no state of their own and do not call one another, so requests may come in any
// order. The table at the end ties a command name to its handler.
typedef unsigned long long ull;

void cmd_irq_state(int id, const char* line)
{
    (void)line;
    // Cop0 register 12 is the status register. With no CPU registered it is taken as 0, so IEc,
    // IM2 and BEV then come out 0 as well.
    const u32 sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    // The three flags are bits 0, 10 and 22 of sr: 0x00400401 gives 1 for each. "pending" keeps
    // the sources both raised and enabled, so i_stat 0x05 with i_mask 0x04 gives 0x04.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                          "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\","
                          "\"dicr\":\"0x%08X\"}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u,
                          dma_get_dpcr(), dma_get_dicr());
}

void cmd_vblank_rate(int id, const char* line)
{
    (void)line;
    // No rate is worked out here; the counters go out as they stand. The casts match %llu where a
    // 64-bit integer is unsigned long.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u}",
                          id, static_cast<ull>(g_vblank_raise_count), static_cast<ull>(g_vblank_deliver_count),
                          static_cast<ull>(g_pollhack_vblank_count), g_doff_min_last, g_doff_max_last,
                          g_doff_cnt_last);
}

// The four device figures are asked for with the present i_mask, so set beside the overall figure
// they show which device is due first.
void cmd_cycles_to_next_event(int id, const char* line)
{
    (void)line;
    // Nothing due is all ones, which %u prints as 4294967295.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                          "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                          id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                          cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void cmd_timers_state(int id, const char* line)
{
    (void)line;
    u16 count[3], target[3];
    u32 mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    char text[640];
    // snprintf returns the length it wanted, not the length it wrote, so a len past the buffer
    // would make the remaining size wrap to a huge value. The longest reply here is under 350
    // characters, well inside the 640.
    int len = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ch++)
        len += std::snprintf(text + len, sizeof text - static_cast<size_t>(len),
                             "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
                             "\"frac\":%u}",
                             ch ? "," : "", ch, count[ch], mode[ch], target[ch], static_cast<int>(toggle[ch]),
                             frac[ch]);
    std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "]}");
    debug_server_send_line(text);
}

void cmd_cdrom_state(int id, const char* line)
{
    (void)line;
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    // The values are matched to the format by position alone, and several keys differ from their
    // fields: "seq" is trace_seq, "sector_read_pos" is data_pos, "int1_pended" is held_int1_count.
    // Add or move a key and its argument together. i_stat is read from the global, not from the
    // snapshot.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
        "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
        "\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,"
        "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
        "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
        "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, static_cast<ull>(s.trace_seq), s.disc_present ? 1 : 0, s.index, s.status, s.request, s.irq_enable,
        s.irq_flag, s.mode, static_cast<int>(s.param_count), static_cast<int>(s.response_read_pos),
        static_cast<int>(s.response_count), static_cast<int>(s.data_available), static_cast<int>(s.data_pos),
        static_cast<int>(s.data_length), static_cast<int>(s.reading), static_cast<int>(s.read_minute),
        static_cast<int>(s.read_second), static_cast<int>(s.read_sector), s.read_command, s.read_delay,
        // The controller keeps no read-hold counters: it never holds a read back.
        0ull, 0ull, static_cast<ull>(s.held_int1_count), static_cast<ull>(s.lost_int1_count), s.held_int1,
        static_cast<ull>(s.accel_waits), static_cast<ull>(s.accel_wait_cycles), static_cast<ull>(s.starvations),
        static_cast<ull>(s.drops), s.filter_file, s.filter_channel, s.muted, s.seek_minute, s.seek_second,
        s.seek_sector, s.second_response_command, static_cast<int>(s.second_response_active),
        s.cycles_until_second_response, static_cast<int>(s.second_response_armed), s.last_lba,
        static_cast<int>(s.last_size), s.last_frame, s.last_mode, s.raw_available, i_stat);
}

void cmd_cd_overwrite(int id, const char* line)
{
    (void)line;
    // The controller never records an overwritten interrupt, so the counts are zero.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,"
                          "\"frame\":0},\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n",
                          id);
}

void cmd_cdrom_instant_rate(int id, const char* line)
{
    // A missing n reads as 0, and zero or negative values leave the rate alone, so a request
    // without n is a plain query.
    const int n = json_get_int(line, "n", 0);
    if (n > 0)
        cdrom_set_instant_rate(n);
    // Reads the rate back instead of echoing n, so the client sees the one in effect.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

} // namespace

// The handlers are local to this file, so this table is the only way to reach them. The null pair
// closes it; new rows go above.
extern const DebugCommand debug_device_commands[] = {
    {"irq_state", cmd_irq_state},
    {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"timers_state", cmd_timers_state},
    {"cdrom_state", cmd_cdrom_state},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {nullptr, nullptr},
};
