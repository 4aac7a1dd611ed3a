/*
 * Gives runtime tests a known starting state and helpers for guest memory, BIOS boot, reports and
 * expectation files. Before each test the fixture puts fake devices behind the scheduler, resets
 * guest time and RAM, and builds a fresh CPU. The scheduler's callbacks then work on g_fake, where
 * a test sets countdowns and reads back the logged advances and firings. This state is global, so
 * teardown detaches the fakes and resets the clock again.
 */
#include "tests/runtime/runtime_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "debug/diagnostics.h"
#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"

FakeDevice g_fake[PSX_SCHED_DEVICE_COUNT];
int g_fake_service_calls;

template <int I> static u32 fake_event() { return g_fake[I].countdown; }

// A device whose line is masked out answers 0xFFFFFFFF, the same value that marks an idle
// countdown.
template <int I> static u32 fake_irq(u32 imask)
{
    return (imask & (1u << g_fake[I].irq_bit)) ? g_fake[I].countdown : 0xFFFFFFFFu;
}

// Logs each step, even one of 0 cycles, and fires at most once per call. Overshoot is dropped: a
// countdown of 100 advanced by 130 restarts at the full period.
template <int I> static void fake_advance(u32 k)
{
    FakeDevice& d = g_fake[I];
    d.advances.push_back(k);
    if (d.countdown == 0xFFFFFFFFu || k == 0)
        return;
    if (k < d.countdown) {
        d.countdown -= k;
        return;
    }
    d.fired_at.push_back(psx_cycle_count);
    d.countdown = d.period ? d.period : 0xFFFFFFFFu;
    // Runs after the countdown is rearmed, so a countdown set by the callback stays in force.
    if (d.on_fire)
        d.on_fire();
}

static void fake_service() { g_fake_service_calls++; }

static const PsxSchedDevices s_fakes = {
    {
        {"sio", fake_event<0>, fake_irq<0>, fake_advance<0>},
        {"cdrom", fake_event<1>, fake_irq<1>, fake_advance<1>},
        {"dma", fake_event<2>, fake_irq<2>, fake_advance<2>},
        {"timers", fake_event<3>, fake_irq<3>, fake_advance<3>},
        {"interrupts", fake_event<4>, fake_irq<4>, fake_advance<4>},
        {"spu", fake_event<5>, fake_irq<5>, fake_advance<5>},
    },
    fake_service,
};

void fake_devices_install()
{
    // Interrupt lines in the order of s_fakes, so "sio" gets 7 and "spu" gets 9; reorder both
    // together.
    static const u32 bits[PSX_SCHED_DEVICE_COUNT] = {7, 2, 3, 4, 0, 9};
    for (int i = 0; i < PSX_SCHED_DEVICE_COUNT; i++) {
        g_fake[i] = FakeDevice{};
        g_fake[i].irq_bit = bits[i];
    }
    g_fake_service_calls = 0;
    psx_sched_set_devices(&s_fakes);
}

// Leaves g_fake and existing CPU states alone, so a loop over cases also needs a new make_cpu().
void guest_time_reset()
{
    psx_cycles_reset_for_boot();
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    g_ls_mode = 0;
    g_psx_load_delay = 1;
    psx_modes_refresh();
    g_plp_cycle_diag = 0;
    g_plp_svc_calls = 0;
    i_mask = 0;
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
}

CPUState make_cpu()
{
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.pc = 0xBFC00000u;
    cpu.cop0[12] = 0x00400000u;
    // The zero left by memset would name register 0 instead of no pending load.
    cpu.pending_load_reg = PSX_NO_REG;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    return cpu;
}

int bios_boot()
{
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    fntrace_set_game_range(0, 0);
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = 0;
    g_psx_dispatch_depth = 0;
    psx_next_service_cycle = 1u << 30;
    return psx_bios_activate(psx_bios_find("OPENBIOS"));
}

void RuntimeTest::SetUp()
{
    fake_devices_install();
    guest_time_reset();
    cpu = make_cpu();
}

void RuntimeTest::TearDown()
{
    psx_sched_set_devices(nullptr);
    psx_cycles_reset_for_boot();
}

void guest_code(u32 address, std::initializer_list<u32> words)
{
    for (u32 w : words) {
        // The mask drops the segment bits and aligns to a word within 2 MiB, so 0x80010000 and
        // 0x00010000 both land at offset 0x10000.
        std::memcpy(g_psx_ram + (address & 0x1FFFFCu), &w, 4);
        address += 4;
    }
}

std::string report_text(int (*writer)(char* buf, int size))
{
    static char buf[65536];
    const int n = writer(buf, (int)sizeof buf);
    // The writer must return the bytes it stored, at most the buffer size; zero or a negative
    // result gives an empty string.
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

bool json_parses(const std::string& text)
{
    const ScratchDir dir;
    const std::string command = "python3 -m json.tool " + dir.write("text.json", text).string() + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<u8> read_binary_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<u32> read_guest_expectations(const std::string& path)
{
    std::ifstream f(path);
    std::vector<u32> words;
    std::string line;
    while (std::getline(f, line)) {
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            words.push_back((u32)std::stoul(line, nullptr, 16));
    }
    return words;
}

void write_tcb(u32 tcb, u32 resume, u32 seed, u32 sr)
{
    psx_write_word(tcb, PSX_TCB_IN_USE);
    // Register r sits at 8 + 4 * r, so r31 ends just below 0x88. With r5 holding seed + 5, a
    // misplaced register shows by its value.
    for (u32 r = 1; r < 32; r++)
        psx_write_word(tcb + 8 + 4 * r, seed + r);
    psx_write_word(tcb + 0x88, resume);
    psx_write_word(tcb + 0x8C, seed + 0x100);
    psx_write_word(tcb + 0x90, seed + 0x200);
    psx_write_word(tcb + 0x94, sr);
    psx_write_word(tcb + 0x98, 0);
}
