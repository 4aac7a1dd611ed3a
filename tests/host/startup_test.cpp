// The main program's start-up, in-process: every stage in its order (a call
// log of the stages, recorded by link-time wrappers), every exit-1 path with
// its message and the service threads stopped after they started, the
// configuration steps whose values are easy to get wrong, the exit trace,
// the exit handlers' order in a child process, and a native boot of the
// built-in sample through the whole start-up.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/game_options.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "disc/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "guest/sample-bios/sample_bios.h"
#include "gpu/gpu_render.h"
#include "gte/gte.h"
#include "host/boot_settings.h"
#include "host/host_frame.h"
#include "host/launcher_dialogs.h"
#include "host/launch_settings.h"
#include "host/pad_input.h"
#include "host/startup.h"
#include "overlay/overlay_setup.h"
#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "savestate/savestate.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/guest/sample_demo.h"

namespace fs = std::filesystem;

// ---- recording wrappers (each name is wrapped at link time) ----

static std::vector<std::string> s_log;
static int s_scheduler_mode;    // 0 run the guest, 1 return at once, 2 exit(0) as a window close does
static bool s_echo_exit_handlers;
static std::string s_fail_commit, s_fail_clear, s_fail_init; // non-empty: that mod call fails with it
static fs::path s_commit_disc; // the disc the mod plan was last committed for
static bool s_overlay_throws;
// The drive mounts nothing, as with an image it cannot read ("" empties the
// drive; a null image would keep what an earlier case mounted).
static bool s_mount_refused;
static u32 s_stop_pc;
static u32 s_handoff_pc, s_handoff_sr; // the CPU record the scheduler is handed

#define WRAP(ret, name, params, args)                  \
    extern "C" ret __real_##name params;               \
    extern "C" ret __wrap_##name params                \
    {                                                  \
        s_log.push_back(#name);                        \
        return __real_##name args;                     \
    }

WRAP(void, psx_crash_trace_install_handlers, (void), ())
WRAP(void, psx_netplay_config_defaults, (PsxNetplayConfig * c), (c))
WRAP(void, psx_netplay_apply_env, (PsxNetplayConfig * c), (c))
WRAP(void, text_xlate_init, (const char* d, const char* l), (d, l))
WRAP(void, mod_runtime_activate_plugins, (void), ())
WRAP(void, text_xlate_set_language, (const char* l), (l))
WRAP(void, psx_cycles_reset_for_boot, (void), ())
WRAP(void, starvation_ring_reset, (void), ())
// A test may replace the shipped BIOS file right after the launch check has
// activated it (the second activation: the first is the BIOS choice).
static fs::path s_replace_bios_after_check;
static int s_activations;
extern "C" int __real_psx_bios_activate(const PsxBiosBackend* b);
extern "C" int __wrap_psx_bios_activate(const PsxBiosBackend* b)
{
    s_log.push_back("psx_bios_activate");
    const int r = __real_psx_bios_activate(b);
    if (!s_replace_bios_after_check.empty() && ++s_activations == 2)
        std::ofstream(s_replace_bios_after_check, std::ios::binary) << std::string(PSX_BIOS_SIZE, '\xEE');
    return r;
}
WRAP(void, memory_init_rom, (const u8* r, size_t n), (r, n))
WRAP(void, gr_set_backend, (int b), (b))
static int s_requested_scale;
extern "C" void __real_gr_set_scale(int scale);
extern "C" void __wrap_gr_set_scale(int scale)
{
    s_requested_scale = scale;
    __real_gr_set_scale(scale);
}
WRAP(void, gpu_init, (void), ())
WRAP(void, dma_init, (void), ())
WRAP(void, mdec_init, (void), ())
WRAP(void, timers_init, (void), ())
WRAP(void, interrupts_init, (void), ())
WRAP(void, sio_init, (void), ())
WRAP(void, psx_event_step_conservative_env_init, (void), ())
WRAP(void, sio_set_pad_connected, (int s, int c), (s, c))
WRAP(void, spu_shadow_set_enabled, (int on), (on))
WRAP(void, spu_init, (void), ())
extern "C" void __real_cdrom_init(const char* p);
extern "C" void __wrap_cdrom_init(const char* p)
{
    s_log.push_back("cdrom_init");
    __real_cdrom_init(s_mount_refused ? "" : p);
}
WRAP(void, mod_runtime_enable_disc_patches, (void), ())
WRAP(void, cdrom_set_game_speed, (int d), (d))
WRAP(void, memcard_init_slots, (const char* f, const MemcardOptions* o), (f, o))
// Whether the debug server really started: a port taken by another process fails its bind.
static int s_debug_init_result = -1;
extern "C" int __real_debug_server_init(int port);
extern "C" int __wrap_debug_server_init(int port)
{
    s_log.push_back("debug_server_init");
    return s_debug_init_result = __real_debug_server_init(port);
}
WRAP(void, freeze_heartbeat_start, (const char* n), (n))
WRAP(void, fntrace_set_game_range, (u32 a, u32 b), (a, b))
WRAP(void, audio_trace_init, (void), ())
WRAP(void, psx_set_midframe_audio_pump, (void (*p)(void)), (p))
WRAP(void, gpu_set_vblank_callback, (void (*p)(void)), (p))
WRAP(void, psx_icache_reset, (void), ())
WRAP(void, psx_bios_hle_configure, (int a, int b), (a, b))
WRAP(void, savestate_configure, (const char* r, u32 c, u32 e, const char* t, u32 w), (r, c, e, t, w))
WRAP(void, psx_rewind_configure, (u32 c, u32 e), (c, e))
WRAP(void, memory_set_sr_ptr, (u32 * p), (p))
WRAP(void, psx_irq_set_cause_ptr, (u32 * p), (p))
WRAP(void, debug_server_set_cpu, (CPUState * c), (c))
WRAP(void, psx_selfcheck_init, (CPUState * c, u32 a, u32 b), (c, a, b))
WRAP(void, psx_netplay_shutdown, (void), ())
WRAP(void, psx_rewind_shutdown, (void), ())
WRAP(int, autocompile_shutdown, (void), ())
WRAP(void, overlay_autocapture_shutdown, (void), ())
WRAP(void, overlay_capture_wait_pending, (void), ())
WRAP(void, overlay_capture_write_json, (void), ())
WRAP(void, debug_server_shutdown, (void), ())
WRAP(void, freeze_heartbeat_stop, (void), ())
WRAP(int, SDL_Init, (u32 f), (f))
WRAP(void, SDL_Quit, (void), ())

// The exit handlers also say so on stderr, for the child-process case.
extern "C" void __real_memcard_flush_all(void);
extern "C" void __wrap_memcard_flush_all(void)
{
    s_log.push_back("memcard_flush_all");
    if (s_echo_exit_handlers)
        std::fprintf(stderr, "memcard_flush_all\n");
    __real_memcard_flush_all();
}
extern "C" void __real_game_options_save_now(void);
extern "C" void __wrap_game_options_save_now(void)
{
    if (s_echo_exit_handlers)
        std::fprintf(stderr, "game_options_save_now\n");
    __real_game_options_save_now();
}

extern "C" u32 __real_psx_scheduler_run(CPUState* cpu);
extern "C" u32 __wrap_psx_scheduler_run(CPUState* cpu)
{
    s_log.push_back("psx_scheduler_run");
    s_handoff_pc = cpu->pc;
    s_handoff_sr = cpu->cop0[12];
    if (s_scheduler_mode == 2) {
        s_echo_exit_handlers = true;
        std::exit(0);
    }
    if (s_scheduler_mode == 3 || s_scheduler_mode == 4) {
        // Stop signals while the guest runs, then the next vblank's host frame.
        s_echo_exit_handlers = true;
        for (int i = 3; i <= s_scheduler_mode; i++)
            raise(SIGTERM);
        sdl_vblank_present();
        std::exit(3);
    }
    if (s_scheduler_mode == 1) {
        cpu->pc = 0;
        cpu->gpr[29] = 0x801FFF00u;
        return 0;
    }
    return __real_psx_scheduler_run(cpu);
}

// The demo parks in its exit loop; a leader there ends the guest's run.
extern "C" void __wrap_debug_server_cyc_observe(u32 pc)
{
    if (s_stop_pc && ((pc ^ s_stop_pc) & 0x1FFFFFFFu) == 0)
        psx_request_return_to_lobby();
}

// The mod runtime and the overlay set-up are C++: their mangled names are wrapped.
using std::string;
extern "C" bool
__real__ZN11QuorvalinV418mod_runtime_commitERKNSt10filesystem7__cxx114pathEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const fs::path&, string*);
extern "C" bool
__wrap__ZN11QuorvalinV418mod_runtime_commitERKNSt10filesystem7__cxx114pathEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const fs::path& disc, string* error)
{
    s_log.push_back("mod_runtime_commit");
    s_commit_disc = disc;
    if (!s_fail_commit.empty()) {
        *error = s_fail_commit;
        return false;
    }
    return __real__ZN11QuorvalinV418mod_runtime_commitERKNSt10filesystem7__cxx114pathEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
        disc, error);
}
extern "C" bool
__wrap__ZN11QuorvalinV429mod_runtime_clear_for_netplayEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    string* error)
{
    s_log.push_back("mod_runtime_clear_for_netplay");
    *error = s_fail_clear;
    return s_fail_clear.empty();
}
extern "C" bool
__wrap__ZN11QuorvalinV422mod_runtime_initializeERKNSt10filesystem7__cxx114pathERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEjS4_PSA_(
    const fs::path&, const string&, u32, const fs::path&, string* error)
{
    s_log.push_back("mod_runtime_initialize");
    *error = s_fail_init;
    return s_fail_init.empty();
}
extern "C" void __wrap__Z17overlay_setup_runRK16OverlaySetupArgsPNSt15__exception_ptr13exception_ptrE(
    const OverlaySetupArgs&, std::exception_ptr* error)
{
    s_log.push_back("overlay_setup_run");
    if (s_overlay_throws)
        *error = std::make_exception_ptr(std::runtime_error("no cache folder"));
}

namespace {

struct MainRun {
    int rc;
    std::string out, err;
};

// One start-up with the given arguments after "quorvalin-game"; the debug
// server gets a free port unless the arguments name one, never the fixed
// default another program may listen on.
int call_main(std::vector<std::string> args)
{
    if (std::find(args.begin(), args.end(), "--debug-port") == args.end()) {
        args.push_back("--debug-port");
        args.push_back(std::to_string(free_loopback_port()));
    }
    args.insert(args.begin(), "quorvalin-game");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    startup_reset_for_tests();
    s_log.clear();
    return quorvalin_main((int)args.size(), argv.data());
}

// The same with its output captured.
MainRun run_main(std::vector<std::string> args)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = call_main(std::move(args));
    MainRun r{rc, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

size_t log_index(const std::string& name)
{
    return (size_t)(std::find(s_log.begin(), s_log.end(), name) - s_log.begin());
}
bool logged(const std::string& name) { return log_index(name) < s_log.size(); }

// The names of this process's threads.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The threads once those just joined are gone: a joined thread can stay listed
// for a moment, since the kernel wakes the joiner before it removes the task.
std::vector<std::string> settled_thread_names(const std::vector<std::string>& want)
{
    std::vector<std::string> names = thread_names();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (names != want && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        names = thread_names();
    }
    return names;
}

class Startup : public testing::Test {
protected:
    void SetUp() override
    {
        s_scheduler_mode = 1;
        s_fail_commit = s_fail_clear = s_fail_init = {};
        s_overlay_throws = false;
        // Output files of the exit path land in the scratch folder.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        // The program folder holds the shipped BIOS image, as the build lays it out.
        fs::create_directories(dir_.path() / "prog/bios");
        fs::copy_file(QV_SAMPLE_ROM, dir_.path() / "prog/bios/openbios.bin");
        launcher_set_program_folder(dir_.path() / "prog");
        floor_ = g_overlay_region_floor;
        text_lo_ = g_text_image_lo;
        idle_skip_ = g_idle_skip_enabled;
    }
    void TearDown() override
    {
        fs::current_path(old_cwd_);
        launcher_set_program_folder({});
        // A game configuration sets these runtime globals; later cases start from the defaults.
        vblank_cycles = 564480;
        g_overlay_region_floor = floor_;
        g_text_image_lo = text_lo_;
        g_idle_skip_enabled = idle_skip_;
        psx_modes_refresh();
    }
    u32 floor_ = 0, text_lo_ = 0;
    int idle_skip_ = 0;
    // A game with one disc image beside its game.toml.
    fs::path write_game(const std::string& extra = "")
    {
        dir_.write("disc.bin", std::string(2352, '\0'));
        return dir_.write("game/game.toml", "[game]\nname = \"Sample\"\nid = \"QVS\"\nexe = \"SAMPLE.EXE\"\n"
                                            "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                            "text_size = \"0x1000\"\ndiscs = [\"../disc.bin\"]\n"
                                            "[recompiler]\nseeds = \"seeds.txt\"\n" +
                                                extra);
    }
    ScratchDir dir_;
    fs::path old_cwd_;
};

TEST_F(Startup, RunsEveryStageInOrderWithoutSdlAndTearsDownAfterTheGuest)
{
    dir_.write("game/game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"0x800A0000\"\nsize = 1\n");
    const MainRun r = run_main({"--headless", "--game", write_game().string(), "--bios", QV_SAMPLE_ROM, "--memcard-dir",
                            (dir_.path() / "cards").string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::vector<std::string> expected = {
        "psx_crash_trace_install_handlers", "psx_netplay_config_defaults", "psx_netplay_apply_env",
        "text_xlate_init", "mod_runtime_initialize",
        "psx_bios_activate" /* the BIOS choice activates it */, "psx_bios_hle_configure",
        "mod_runtime_commit" /* for the disc chosen */, "mod_runtime_activate_plugins",
        "text_xlate_set_language" /* with the command line, after the mods */, "psx_cycles_reset_for_boot",
        "starvation_ring_reset", "psx_bios_activate",
        "psx_bios_hle_configure" /* activation resets it */, "memory_init_rom", "gr_set_backend", "gpu_init", "dma_init", "mdec_init", "timers_init", "interrupts_init",
        "sio_init", "psx_event_step_conservative_env_init", "sio_set_pad_connected", "spu_shadow_set_enabled",
        "spu_init", "cdrom_init", "mod_runtime_enable_disc_patches", "cdrom_set_game_speed", "memcard_init_slots",
        "debug_server_init", "freeze_heartbeat_start", "fntrace_set_game_range", "audio_trace_init",
        "psx_set_midframe_audio_pump", "gpu_set_vblank_callback", "psx_icache_reset", "psx_bios_hle_configure",
        "savestate_configure", "psx_rewind_configure", "memory_set_sr_ptr", "psx_irq_set_cause_ptr",
        "debug_server_set_cpu", "psx_selfcheck_init", "psx_scheduler_run",
        // shutdown_runtime, then SDL_Quit
        "psx_netplay_shutdown", "psx_rewind_shutdown", "memcard_flush_all", "autocompile_shutdown",
        "overlay_autocapture_shutdown", "overlay_capture_wait_pending", "overlay_capture_write_json",
        "debug_server_shutdown", "freeze_heartbeat_stop", "SDL_Quit"};
    EXPECT_EQ(s_log, expected);
    // The guest starts as the console leaves reset: at the ROM's reset vector
    // with the exception vectors in ROM (SR.BEV, bit 22).
    EXPECT_EQ(s_handoff_pc, 0xBFC00000u);
    EXPECT_EQ(s_handoff_sr, 0x00400000u);
    EXPECT_FALSE(logged("SDL_Init"));
    EXPECT_NE(r.out.find("quorvalin: loaded game config"), std::string::npos);
    EXPECT_NE(r.out.find("quorvalin: headless frontend enabled\n"), std::string::npos);
    EXPECT_NE(r.out.find("quorvalin runtime: executing from PC=0xBFC00000\n"), std::string::npos);
    EXPECT_NE(r.out.find("quorvalin runtime: execution completed, PC=0x00000000\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_.path() / "psx_cps_exit_trace.json"));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "cards"));
    // Game options are armed with the memory-card folder, before the BIOS is loaded.
    const size_t armed = r.out.find("quorvalin: game options persistence armed (1 field(s)) -> " +
                                    (dir_.path() / "cards/QVS.options").string() + "\n");
    EXPECT_NE(armed, std::string::npos);
    EXPECT_LT(r.out.find("quorvalin: CLI writable-state directory = "), armed);
    EXPECT_LT(armed, r.out.find("quorvalin runtime: loading BIOS from "));
}

TEST_F(Startup, EveryFailureExitsOneAndStopsTheServiceThreadsItStarted)
{
    const fs::path game = write_game();
    const std::string body = "exe = \"SAMPLE.EXE\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const fs::path no_disc_game = dir_.write("nodisc/game.toml", "[game]\nname = \"N\"\nid = \"N\"\n" + body);
    const fs::path overlay_game = dir_.write(
        "ov/game.toml", "[game]\nname = \"O\"\nid = \"O\"\ndiscs = [\"../disc.bin\"]\n" + body +
                            "[runtime]\noverlay_cache = true\n");
    const fs::path blocker = dir_.write("blocker", "a file");
    const std::string rom = QV_SAMPLE_ROM;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* netplay_env;
        std::string* mod_failure;
        bool overlay_throws;
        std::string message;
        bool services_started;
        bool no_shipped_image = false;
        bool mount_refused = false;
    };
    const Case cases[] = {
        {"missing game.toml", {"--game", (dir_.path() / "none.toml").string()}, nullptr, nullptr, false,
         "quorvalin: failed to load --game " + (dir_.path() / "none.toml").string() + ": ", false},
        {"memcard folder under a file", {"--bios", rom, "--memcard-dir", (blocker / "cards").string()}, nullptr,
         nullptr, false, "quorvalin: cannot create --memcard-dir " + (blocker / "cards").string() + ": ", false},
        {"overlay set-up throws", {"--game", overlay_game.string(), "--bios", rom}, nullptr, nullptr, true,
         "quorvalin: overlay cache init failed: no cache folder\n", false},
        {"mod plan refused", {"--bios", rom}, nullptr, &s_fail_commit, false,
         "quorvalin: cannot launch with selected mods: plan conflict\n", false},
        {"mods not cleared for netplay", {"--bios", rom}, "1", &s_fail_clear, false,
         "quorvalin: cannot clear mods for netplay: plan conflict\n", false},
        {"no BIOS", {"--bios", (dir_.path() / "none.rom").string()}, nullptr, nullptr, false,
         "quorvalin: no BIOS selected; exiting.\n", false, true},
        {"game without a disc", {"--game", no_disc_game.string(), "--bios", rom}, nullptr, nullptr, false,
         "quorvalin: no disc image selected; exiting.\n", false},
        {"disc the drive cannot mount", {"--bios", rom, "--disc", (dir_.path() / "disc.bin").string()}, nullptr,
         nullptr, false, "Disc Could Not Be Mounted: The disc image was found and verified", false, false, true},
        {"netplay requested", {"--bios", rom}, "1", nullptr, false,
         "quorvalin: netplay refused — no verified disc TOC fingerprint", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvVar netplay("PSX_NETPLAY", c.netplay_env);
        if (c.mod_failure)
            *c.mod_failure = "plan conflict";
        s_overlay_throws = c.overlay_throws;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--headless");
        if (c.no_shipped_image)
            launcher_set_program_folder(dir_.path());
        s_mount_refused = c.mount_refused;
        const std::vector<std::string> threads_before = thread_names();
        MainRun r = run_main(args);
        // A port another process took fails the server's bind: then the case runs again on another.
        for (int retry = 0; retry < 5 && c.services_started && s_debug_init_result != 0; retry++)
            r = run_main(args);
        s_mount_refused = false;
        launcher_set_program_folder(dir_.path() / "prog");
        s_fail_commit = s_fail_clear = {};
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(logged("psx_scheduler_run"));
        EXPECT_EQ(logged("debug_server_init"), c.services_started);
        if (c.services_started) {
            ASSERT_EQ(s_debug_init_result, 0) << "the debug server never started";
            ASSERT_TRUE(logged("debug_server_shutdown"));
            ASSERT_TRUE(logged("freeze_heartbeat_stop"));
            EXPECT_GT(log_index("debug_server_shutdown"), log_index("freeze_heartbeat_start"));
            EXPECT_GT(log_index("freeze_heartbeat_stop"), log_index("freeze_heartbeat_start"));
            EXPECT_EQ(freeze_heartbeat_running(), 0);
        }
        // What was started is stopped: the server listens no more and no thread it started is left.
        EXPECT_EQ(debug_server_listening_port(), 0);
        EXPECT_EQ(settled_thread_names(threads_before), threads_before);
    }
}

TEST_F(Startup, UnavailableModsOnlyReport)
{
    s_fail_init = "no mods folder";
    const MainRun r = run_main({"--headless", "--bios", QV_SAMPLE_ROM});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("quorvalin: mods unavailable: no mods folder\n"), std::string::npos);
}

TEST_F(Startup, BrokenSettingsFileIsMovedAsideAndChangesNothing)
{
    const fs::path settings = dir_.write("settings.toml", "[video\nrenderer = 0\n");
    dir_.write("settings.toml.bad", "older backup");
    launcher_settings_reset();
    StartupContext ctx;
    testing::internal::CaptureStderr();
    apply_user_settings(ctx, settings);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(read_file(settings.string() + ".bad"), "[video\nrenderer = 0\n");
    EXPECT_NE(err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos);
    EXPECT_NE(err.find("The broken file was preserved as:\n" + settings.string() + ".bad\n"), std::string::npos);
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(g_offline_pad_count, 1);
}

TEST_F(Startup, DiscChoiceFromSettingsAgainstTheGamesList)
{
    const std::vector<fs::path> three = {"game/DISC1.cue", "game/disc2.cue", "game/disc3.cue"};
    const struct {
        const char* what;
        std::vector<fs::path> discs;
        std::string settings;
        const char* cli;
        int number;
        fs::path path;
    } cases[] = {
        {"selected above the list", three, "[disc]\nselected = 7\n", nullptr, 3, "game/disc3.cue"},
        {"selected with --disc", three, "[disc]\nselected = 7\n", "cli.cue", 3, "game/DISC1.cue"},
        {"settings path names a listed disc", three, "[disc]\npath = \"other/./Disc2.cue\"\n", nullptr, 2,
         "other/Disc2.cue"},
        {"settings path kept for the selected disc", three, "[disc]\npath = \"x/disc3.cue\"\nselected = 3\n", nullptr,
         3, "x/disc3.cue"},
        {"no list", {}, "[disc]\nselected = 5\n", nullptr, 1, ""},
        // --disc outranks the settings path: the game's first disc stays the configured one.
        {"settings path with --disc", three, "[disc]\npath = \"x/disc3.cue\"\nselected = 2\n", "cli.cue", 2,
         "game/DISC1.cue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        launcher_settings_reset();
        StartupContext ctx;
        ctx.discs = c.discs;
        if (!c.discs.empty())
            ctx.disc_path = c.discs.front();
        ctx.disc_arg = c.cli;
        apply_user_settings(ctx, dir_.write("settings.toml", c.settings));
        EXPECT_EQ(ctx.disc_selected, c.number);
        // Chosen paths are made absolute for the launch; compare them as files.
        const auto as_file = [](const fs::path& p) { return p.empty() ? p : fs::absolute(p).lexically_normal(); };
        EXPECT_EQ(as_file(ctx.disc_path), as_file(c.path));
    }
}

// settings.toml's BIOS is taken only when the command line chose none; a
// pad mode locked by game.toml replaces the player's.
TEST_F(Startup, SettingsGiveWayToTheCommandLineBiosAndALockedPadMode)
{
    const fs::path settings =
        dir_.write("settings.toml", "[bios]\npath = \"set.bin\"\n[controller]\np1_analog = true\nmultitap_analog = true\n");
    launcher_settings_reset();
    StartupContext ctx;
    ctx.bios_arg = "cli.bin";
    ctx.bios_explicit = true;
    ctx.pad_mode_locked = true;
    ctx.game_pad_mode = 2;
    apply_user_settings(ctx, settings);
    EXPECT_STREQ(ctx.bios_arg, "cli.bin");
    EXPECT_EQ(ctx.pad_mode, 2);
    EXPECT_EQ(sio_get_multitap_analog(), 0);

    StartupContext free_ctx;
    free_ctx.game_pad_mode = 2;
    apply_user_settings(free_ctx, settings);
    EXPECT_STREQ(free_ctx.bios_arg, "set.bin");
    EXPECT_TRUE(free_ctx.bios_explicit);
    EXPECT_EQ(free_ctx.pad_mode, 1); // analog
    EXPECT_EQ(sio_get_multitap_analog(), 1);
    sio_set_multitap_analog(0);
}

// The command line is applied last; port 0 is a port, and a relative card
// folder lies in the program's folder whatever the working folder.
TEST_F(Startup, CommandLineOverridesReplaceTheConfiguredValues)
{
    launcher_settings_reset();
    StartupContext ctx;
    ctx.debug_port = 4370;
    ctx.window_title = "From game.toml";
    ctx.memcard_dir = "/configured/cards";
    ctx.debug_port_arg = 0;
    ctx.renderer_arg = 0;
    ctx.window_title_arg = "From the command line";
    ctx.memcard_dir_arg = "cards/../saves";
    apply_cli_overrides(ctx, "/opt/game");
    EXPECT_EQ(ctx.debug_port, 0);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(ctx.window_title, "From the command line");
    EXPECT_EQ(ctx.memcard_dir, fs::path("/opt/game/saves"));

    StartupContext none;
    none.debug_port = 4370;
    none.memcard_dir = "/configured/cards";
    launcher_settings_reset();
    apply_cli_overrides(none, "/opt/game");
    EXPECT_EQ(none.debug_port, 4370);
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(none.memcard_dir, fs::path("/configured/cards"));

    none.memcard_dir_arg = "cards";
    ASSERT_TRUE(resolve_memcard_dir(none, dir_.path() / "prog"));
    EXPECT_EQ(none.memcard_dir, dir_.path() / "prog" / "cards");
    EXPECT_TRUE(fs::is_directory(dir_.path() / "prog" / "cards"));
}

// The number that scopes the savestates names the disc mounted, whoever chose it.
TEST_F(Startup, TheDiscNumberFollowsTheDiscMounted)
{
    const std::vector<fs::path> three = {"game/DISC1.cue", "game/disc2.cue", "game/disc3.cue"};
    const struct {
        const char* what;
        std::vector<fs::path> discs;
        fs::path mounted;
        int number;
    } cases[] = {
        {"a listed disc from the command line", three, "/elsewhere/Disc3.cue", 3},
        {"a listed disc by another extension", three, "game/disc1.bin", 1},
        {"a disc not in the list", three, "/elsewhere/other.cue", 2},
        {"no disc", three, "", 2},
        {"one disc", {"game/disc1.cue"}, "game/disc1.cue", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartupContext ctx;
        ctx.discs = c.discs;
        ctx.disc_selected = 2; // what settings.toml chose
        ctx.disc_path = c.mounted;
        note_mounted_disc(ctx);
        EXPECT_EQ(ctx.disc_selected, c.number);
    }
}

TEST_F(Startup, VulkanFromSettingsNeedsTheGamesOffer)
{
    for (bool offered : {false, true}) {
        launcher_settings_reset();
        StartupContext ctx;
        ctx.have_game_config = true;
        ctx.offer_vulkan = offered;
        testing::internal::CaptureStdout();
        apply_user_settings(ctx, dir_.write("settings.toml", "[video]\nrenderer = \"vulkan\"\n"));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_video_renderer, offered ? 2 : 1) << out;
        EXPECT_EQ(out.find("settings requested Vulkan") != std::string::npos, !offered);
    }
    // At boot, Vulkan is replaced by OpenGL with its line.
    testing::internal::CaptureStdout();
    boot_renderer_and_gpu(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_renderer, 1);
    const size_t fallback = out.find("quorvalin: Vulkan renderer is not available in this build "
                                     "(PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n");
    EXPECT_NE(fallback, std::string::npos) << out;
    EXPECT_GT(out.find("quorvalin: renderer backend requested: opengl\n"), fallback);
}

TEST_F(Startup, BootClampsScaleAndIgnoresStrengthOutsideItsRange)
{
    const struct {
        int scale;
        const char* strength;
        int expected_scale;
        float expected_strength;
    } cases[] = {{0, "1.5", 1, 0.5f}, {9, "1.0", 4, 1.0f}, {2, "-0.1", 2, 0.5f}};
    for (const auto& c : cases) {
        launcher_settings_reset();
        g_video_scale = c.scale;
        EnvVar strength("PSX_SCANLINE_STRENGTH", c.strength);
        testing::internal::CaptureStdout();
        boot_renderer_and_gpu(false);
        testing::internal::GetCapturedStdout();
        // The scale asked of the renderer; it answers with what it supports.
        EXPECT_EQ(s_requested_scale, c.expected_scale);
        EXPECT_EQ(g_video_scale, gr_scale());
        EXPECT_EQ(g_video_scanline_strength, c.expected_strength);
    }
}

// The setting, replaced by the environment variable when that is set.
TEST_F(Startup, BootSwitchesGeometryCorrectionFromTheSettingOrTheEnvironment)
{
    const struct {
        int setting;
        const char* env;
        int on;
    } cases[] = {{1, nullptr, 1}, {0, nullptr, 0}, {1, "0", 0}, {1, "", 0}, {0, "1", 1}, {0, "yes", 1}};
    for (const auto& c : cases) {
        launcher_settings_reset();
        g_video_geometry_correction = c.setting;
        EnvVar env("PSX_GEOMETRY_CORRECTION", c.env);
        testing::internal::CaptureStdout();
        boot_renderer_and_gpu(false);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gte_geometry_correction_enabled(), c.on) << c.setting << " " << (c.env ? c.env : "(unset)");
        EXPECT_EQ(pgxp_enabled(), c.on) << "the shadow runs for the correction";
    }
    gte_geometry_correction_set(0);
}

// PGXP's cpu mode the same way; its tolerance from the setting.
TEST_F(Startup, BootPassesPgxpCpuModeAndTolerance)
{
    const struct {
        int setting;
        const char* env;
        int on;
    } cases[] = {{1, nullptr, 1}, {0, nullptr, 0}, {1, "0", 0}, {1, "", 0}, {0, "1", 1}};
    for (const auto& c : cases) {
        launcher_settings_reset();
        g_video_pgxp_cpu_mode = c.setting;
        g_video_pgxp_tolerance = -1.0f;
        EnvVar env("PSX_PGXP_CPU_MODE", c.env);
        testing::internal::CaptureStdout();
        boot_renderer_and_gpu(false);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pgxp_cpu_mode(), c.on) << c.setting << " " << (c.env ? c.env : "(unset)");
        EXPECT_EQ(pgxp_tolerance(), -1.0f);
    }
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(0.5f);
}

// The device text gives the kind; the kind and the pad mode (1 analog,
// 2 digital) give port 1's pad: the keyboard's is digital, no device leaves
// the port empty unless PSX_DEV_INPUT wants input from any device.
TEST_F(Startup, PlayerOnesDeviceText)
{
    const struct {
        const char* text;
        int mode;
        const char* dev_input;
        int kind;
        const char* id;
        int connected, analog;
    } cases[] = {{" Keyboard ", 2, nullptr, 1, "", 1, 0},
                 {" Keyboard ", 1, nullptr, 1, "", 1, 0},
                 {"none", 2, nullptr, 0, "", 0, 0},
                 {"", 2, "1", 0, "", 1, 0},
                 {"Gamepad", 2, nullptr, 2, "", 1, 0},
                 {"auto", 1, nullptr, 2, "", 1, 1},
                 {" 030000005e0400008e02 ", 2, nullptr, 2, "030000005e0400008e02", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        EnvVar dev("PSX_DEV_INPUT", c.dev_input);
        pad_input_reset_dev_cache();
        StartupContext ctx;
        ctx.controller_device = c.text;
        ctx.pad_mode = c.mode;
        ctx.stick_deadzone = 1234;
        boot_player1_pad(ctx, false);
        EXPECT_EQ(g_players[0].device, c.kind);
        EXPECT_STREQ(g_players[0].guid, c.id);
        EXPECT_EQ(g_players[0].mode, c.mode);
        EXPECT_EQ(g_players[0].deadzone, 1234);
        EXPECT_EQ(sio_get_pad_connected(0), c.connected);
        EXPECT_EQ(sio_get_pad_analog(0), c.analog);
    }
    pad_input_reset_dev_cache();
}

// A wide configured aspect holds widescreen back until the game starts; 4:3 leaves it engaged.
TEST_F(Startup, AWideAspectWaitsForTheGameToEngage)
{
    const struct {
        int num, den, engaged;
    } cases[] = {{4, 3, 1}, {8, 6, 1}, {16, 9, 0}, {21, 9, 0}};
    for (const auto& c : cases) {
        launcher_settings_reset();
        boot_settings_reset();
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        testing::internal::CaptureStdout();
        boot_renderer_and_gpu(false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_ws_engaged, c.engaged) << c.num << ":" << c.den;
        EXPECT_EQ(out.find("; engages at game entry)") != std::string::npos, !c.engaged) << out;
    }
    launcher_settings_reset();
    boot_settings_reset();
}

// The disc speed text, and a mod's divisor over it (0, instant reads, too).
TEST_F(Startup, DiscSpeedFromTheTextOrTheMod)
{
    const struct {
        const char* text;
        int divisor;
    } texts[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"1x", 1}, {"", 1}, {"8x", 1}, {"4X", 1}};
    for (const auto& t : texts)
        EXPECT_EQ(disc_speed_divisor(t.text), t.divisor) << t.text;

    const struct {
        const char* text;
        int mod;
        const char* line;
    } cases[] = {{"2x", -1, "2 "}, {"2x", 0, "0 "}, {"instant", 4, "4 "}, {"4x", 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mod " + std::to_string(c.mod));
        StartupContext ctx;
        ctx.have_game_config = false;
        ctx.disc_speed = c.text;
        g_mod_disc_speed_divisor = c.mod;
        testing::internal::CaptureStdout();
        boot_disc_setup(ctx, "");
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line)
            EXPECT_NE(out.find(std::string("quorvalin: disc speed divisor=") + c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("disc speed divisor"), std::string::npos) << out;
    }
    g_mod_disc_speed_divisor = -1;
    cdrom_set_game_speed(1);
}

// PSX_LOAD_SLOT stages a load of slots 0 to 11, the last one included.
TEST_F(Startup, LoadSlotFromTheEnvironmentStagesSlotsZeroToEleven)
{
    const struct {
        const char* value;
        bool staged;
    } cases[] = {{"0", true}, {"11", true}, {"12", false}, {"-1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EnvVar slot("PSX_LOAD_SLOT", c.value);
        StartupContext ctx;
        ctx.memcard_dir = dir_.path() / "cards";
        testing::internal::CaptureStdout();
        boot_savestates(ctx, 0x80010000u, false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(std::string("quorvalin: PSX_LOAD_SLOT=") + c.value + " staged\n") != std::string::npos,
                  c.staged)
            << out;
        EXPECT_EQ(savestate_pending(), c.staged ? 1 : 0);
        savestate_reset();
    }
}

// The BIOS boot skip needs the game's entry pc: without one the real intro
// plays, though the shipped image has the shell entry the skip jumps past.
TEST_F(Startup, BootSkipNeedsAnEntryPc)
{
    ASSERT_EQ(psx_bios_activate(psx_bios_find("OPENBIOS")), 1);
    ASSERT_NE(psx_bios_image.shell_entry, 0u);
    const struct {
        u32 entry_pc;
        const char* boot;
    } cases[] = {{0x80010000u, "bios_boot=HLE (shell skipped)"}, {0, "bios_boot=LLE (real intro)"}};
    for (const auto& c : cases) {
        StartupContext ctx;
        ctx.fast_boot = true;
        ctx.entry_pc = c.entry_pc;
        testing::internal::CaptureStdout();
        boot_bios_plan(ctx);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.boot), std::string::npos) << std::hex << c.entry_pc << ": " << out;
        EXPECT_EQ(out.find("boot-skip unavailable"), std::string::npos) << out;
    }
    psx_bios_activate(psx_bios_find("OPENBIOS")); // the skip off again
}

TEST_F(Startup, HeadlessFromTheEnvironment)
{
    // Without headless the window comes up, here on SDL's dummy driver (no GL
    // driver is loaded, so nothing of Mesa's stays behind for the leak check).
    EnvVar video("SDL_VIDEODRIVER", "dummy");
    for (const char* value : {"0", "", "1"}) {
        EnvVar headless("PSX_HEADLESS", value);
        g_headless = 0;
        const MainRun r = run_main({"--bios", QV_SAMPLE_ROM});
        EXPECT_EQ(r.rc, 0) << r.err;
        const bool windowed = r.out.find("quorvalin: present cadence: ") != std::string::npos;
        EXPECT_EQ(windowed, *value != '1') << value << ":\n" << r.out;
        EXPECT_EQ(r.out.find("quorvalin: headless frontend enabled\n") != std::string::npos, *value == '1');
    }
}

TEST_F(Startup, VideoThatCannotStartEndsStartUp)
{
    EnvVar video("SDL_VIDEODRIVER", "no_such_driver");
    EnvVar headless("PSX_HEADLESS", nullptr);
    g_headless = 0;
    SDL_Quit();
    const MainRun r = run_main({"--bios", QV_SAMPLE_ROM});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("executing from"), std::string::npos);
}

TEST_F(Startup, PadHotkeyValuesPassTheBindingCheck)
{
    const struct {
        int value, expected;
    } cases[] = {{50, 1528}, {105, 105}, {1000, 1528}, {1001, 1001}, {-3, 1528}, {0, 0}, {26, 26}, {112, 1528}};
    for (const auto& c : cases)
        EXPECT_EQ(pad_hotkey_binding(c.value, 1528), c.expected) << c.value;
    EXPECT_EQ(pad_hotkey_binding(50, 0), 0) << "the toggle's rejected values give 0";

    // settings.toml's values go through the check.
    launcher_settings_reset();
    StartupContext ctx;
    apply_user_settings(ctx, dir_.write("settings.toml", "[hotkeys]\nfast_forward_pad = 50\nrewind_pad = 105\n"));
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1528);
    EXPECT_EQ(g_hotkey_pad_rewind, 105);
}

TEST_F(Startup, InterpolationFpsFromTheEnvironment)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"60", 30}, {"89", 30}, {"0", 0}, {"90", 90}, {"120", 120}};
    for (const auto& c : cases) {
        EnvVar fps("PSX_FRAME_INTERPOLATION_FPS", c.value);
        g_frame_interpolation_fps = 30;
        apply_env_overrides();
        EXPECT_EQ(g_frame_interpolation_fps, c.expected) << c.value;
    }
    // The environment turns interpolation on after the mod-owned clamp.
    g_frame_interpolation = 1;
    testing::internal::CaptureStdout();
    apply_mod_owned_clamps();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_frame_interpolation, 0);
    EnvVar on("PSX_FRAME_INTERPOLATION", "1");
    apply_env_overrides();
    EXPECT_EQ(g_frame_interpolation, 1);
}

// Start-up applies the environment after the mod-owned clamps: the
// environment's frame interpolation survives them.
TEST_F(Startup, TheEnvironmentOutranksTheModOwnedClamps)
{
    EnvVar on("PSX_FRAME_INTERPOLATION", "1");
    EnvVar fps("PSX_FRAME_INTERPOLATION_FPS", "120");
    const MainRun r = run_main({"--headless", "--bios", QV_SAMPLE_ROM});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    g_frame_interpolation = g_frame_interpolation_fps = 0;
}

TEST_F(Startup, PalDiscSlowsTheFrame)
{
    boot_settings_reset();
    testing::internal::CaptureStdout();
    boot_apply_disc_region("NTSC-U", "SLUS-00001");
    EXPECT_EQ(vblank_cycles, 564480u);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 16.683350016683352);
    boot_apply_disc_region("PAL", "SLES-00001");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vblank_cycles, 677376u);
    EXPECT_EQ(g_frame_period_ms, 20.0);
    EXPECT_EQ(g_guest_frame_period_ms, 20.0);
    EXPECT_NE(out.find("quorvalin: disc region PAL (serial SLES-00001)\n"), std::string::npos);
}

u32 fake_read_word(u32 address) { return address ^ 0xA5A5A5A5u; }

TEST_F(Startup, ExitTraceHoldsTheLastCallsAndFortyStackWords)
{
    CPUState cpu{};
    cpu.pc = 0x80012345u;
    cpu.gpr[29] = 0x801FFF02u; // not word-aligned: the window starts rounded down
    cpu.read_word = fake_read_word;
    for (u64 total : {200ull, 5ull}) {
        SCOPED_TRACE(total);
        for (u64 n = 0; n < total; n++)
            g_fntrace_ring[n] = FntraceRecord{(u32)n, 0x80010000u + (u32)n, 0, 0, 0, 0, 0, 0, 0};
        g_fntrace_seq = total;
        ASSERT_TRUE(write_exit_trace(cpu, "trace.json"));
        const std::string text = read_file("trace.json");
        const u64 tail = std::min<u64>(total, 128);
        size_t records = 0, pos = 0;
        while ((pos = text.find("{\"seq\":", pos)) != std::string::npos)
            records++, pos++;
        EXPECT_EQ(records, tail);
        EXPECT_NE(text.find("{\"seq\":" + std::to_string(total - tail) + ",\"frame\":" +
                            std::to_string(total - tail) + ","),
                  std::string::npos);
        EXPECT_NE(text.find("{\"seq\":" + std::to_string(total - 1) + ","), std::string::npos);
        EXPECT_NE(text.find("\"a1\":\"0x00000000\"}\n  ],\n  \"stack\": [\n"), std::string::npos)
            << "no comma after the last record";
        size_t words = 0;
        pos = 0;
        while ((pos = text.find("{\"addr\":", pos)) != std::string::npos)
            words++, pos++;
        EXPECT_EQ(words, 40u);
        EXPECT_NE(text.find("{\"addr\":\"0x801FFEC0\",\"val\":\"0x25BA5B65\"},"), std::string::npos);
        EXPECT_NE(text.find("{\"addr\":\"0x801FFF5C\",\"val\":\"0x25BA5AF9\"}\n  ]\n}\n"), std::string::npos);
    }
    g_fntrace_seq = 0;
}

// The BIOS bytes loaded into the memory map are the ones the launch check
// accepted, even when the file changes right after the check.
TEST_F(Startup, LoadsTheBiosBytesItChecked)
{
    const fs::path shipped = dir_.path() / "prog/bios/openbios.bin";
    const std::string rom = read_file(shipped);
    ASSERT_EQ(rom.size(), (size_t)PSX_BIOS_SIZE);
    s_replace_bios_after_check = shipped;
    s_activations = 0;
    const MainRun r = run_main({"--headless"});
    s_replace_bios_after_check.clear();
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(read_file(shipped), std::string(PSX_BIOS_SIZE, '\xEE')) << "the file was replaced";
    EXPECT_TRUE(std::memcmp(memory_get_bios_rom_ptr(), rom.data(), rom.size()) == 0) << "the replaced file was loaded";
}

// Window close (mode 2), a first SIGTERM while the guest runs (mode 3) and
// two that come together (mode 4) end alike: status 0, game options saved
// before memory cards are flushed. A repeat once the first has gone unheard
// for long ends the process at once, with status 0 and the report the signal
// handler writes.
TEST_F(Startup, ExitHandlersSaveGameOptionsBeforeFlushingMemoryCards)
{
    const auto boot = [] {
        call_main({"--headless", "--bios", QV_SAMPLE_ROM});
        std::exit(4);
    };
    for (int mode : {2, 3, 4}) {
        s_scheduler_mode = mode;
        EXPECT_EXIT(boot(), testing::ExitedWithCode(0), "game_options_save_now\nmemcard_flush_all\n") << mode;
    }
    s_scheduler_mode = 4;
    std::remove("psx_last_run_report.json");
    const auto boot_unheard = [&] {
        psx_crash_trace_set_stop_escape_ms(0);
        boot();
    };
    EXPECT_EXIT(boot_unheard(), testing::ExitedWithCode(0), "");
    const std::string report = read_file("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"signal_15\",\n  \"exit_origin\": \"sigterm\","), std::string::npos) << report;
}

// Runs main with args until the sample demo parks in its exit loop; the
// text ring and how many guest instructions ran interpreted meanwhile.
struct SampleRun {
    MainRun main;
    std::string text;
    u64 interpreted;
};
SampleRun run_sample(std::vector<std::string> args)
{
    const std::vector<u8> exe = [] {
        std::ifstream in(QV_SAMPLE_EXE, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    EXPECT_GT(exe.size(), 2048u);
    u32 entry = 0;
    if (exe.size() > 0x14)
        std::memcpy(&entry, &exe[0x10], 4);
    s_scheduler_mode = 0;
    s_stop_pc = entry + 0x10;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); // block leaders reach the wrapped hook only when armed
    psx_clear_return_to_lobby();
    const u64 interpreted = g_dirty_ram_insns_run;
    SampleRun r;
    r.main = run_main(std::move(args));
    s_stop_pc = 0;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0);
    psx_clear_return_to_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    r.text = sample_text_ring();
    r.interpreted = g_dirty_ram_insns_run - interpreted;
    return r;
}

TEST_F(Startup, BootsTheSampleBiosNativelyWithNoArgumentsButTheRom)
{
    const SampleRun r = run_sample({"--headless", "--bios", QV_SAMPLE_ROM});
    ASSERT_EQ(r.main.rc, 0) << r.main.err;
    ASSERT_NE(r.text.find("demo: start"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.substr(r.text.find("demo: start")), kSampleDemoText);
    EXPECT_EQ(r.interpreted, 0u) << "guest code ran interpreted";
    EXPECT_NE(
        r.main.out.find("quorvalin: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=OPENBIOS\n"),
        std::string::npos);
    EXPECT_NE(r.main.out.find("quorvalin runtime: execution completed"), std::string::npos);
}

// With no arguments at all the shipped sample BIOS boots the sample disc
// shipped beside it: it finds SYSTEM.CNF, loads the EXE it names through the
// drive and runs it natively.
TEST_F(Startup, WithNoArgumentsBootsTheShippedSampleDiscNatively)
{
    const fs::path disc = dir_.path() / "prog/disc";
    fs::create_directories(disc);
    const fs::path cue = fs::path(QV_SAMPLE_DISC);
    fs::copy_file(cue, disc / cue.filename());
    fs::copy_file(fs::path(cue).replace_extension(".bin"), disc / fs::path(cue).replace_extension(".bin").filename());
    const SampleRun r = run_sample({"--headless"});
    cdrom_init("");
    ASSERT_EQ(r.main.rc, 0) << r.main.err;
    const std::string line =
        "quorvalin: no disc given; using the built-in sample disc " + (disc / "sample_disc.cue").string();
    EXPECT_NE(r.main.out.find(line), std::string::npos) << r.main.out;
    EXPECT_EQ(s_commit_disc, disc / "sample_disc.cue"); // the mod plan is made for the disc that boots
    EXPECT_NE(r.text.find("sbios: booting SAMPLE.EXE from the disc: EXE at "), std::string::npos) << r.text;
    ASSERT_NE(r.text.find("demo: start"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.substr(r.text.find("demo: start")), kSampleDemoText);
    EXPECT_EQ(r.interpreted, 0u) << "guest code ran interpreted";
}

// The sample disc as a bare image of raw Mode 1 sectors boots as the Mode 2
// disc does: every sector's data is read where its own mode keeps it.
TEST_F(Startup, SampleDiscAsRawMode1SectorsBoots)
{
    const fs::path m1 = fs::path(QV_SAMPLE_DISC).parent_path() / "sample_disc_m1.bin";
    ASSERT_TRUE(fs::exists(m1)) << m1;
    const SampleRun r = run_sample({"--headless", "--bios", QV_SAMPLE_ROM, "--disc", m1.string()});
    cdrom_init("");
    ASSERT_EQ(r.main.rc, 0) << r.main.err;
    EXPECT_EQ(s_commit_disc, m1);
    EXPECT_NE(r.text.find("sbios: booting SAMPLE.EXE from the disc: EXE at "), std::string::npos) << r.text;
    ASSERT_NE(r.text.find("demo: start"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.substr(r.text.find("demo: start")), kSampleDemoText);
}

// A disc the BIOS cannot boot is reported and the EXE in the ROM runs instead.
TEST_F(Startup, DiscWithoutSystemCnfFallsBackToTheRomExe)
{
    std::ifstream in(fs::path(QV_SAMPLE_DISC).replace_extension(".iso"), std::ios::binary);
    std::string iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = iso.find("SYSTEM.CNF;1");
    ASSERT_NE(at, std::string::npos);
    iso[at + 9] = 'X';
    const fs::path broken = dir_.write("broken.iso", iso);
    const SampleRun r = run_sample({"--headless", "--bios", QV_SAMPLE_ROM, "--disc", broken.string()});
    cdrom_init("");
    ASSERT_EQ(r.main.rc, 0) << r.main.err;
    EXPECT_NE(r.text.find("sbios: no SYSTEM.CNF on the disc\n"
                          "sbios: booting the EXE in the ROM instead\n"
                          "sbios: booting EXE at "),
              std::string::npos)
        << r.text;
    ASSERT_NE(r.text.find("demo: start"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.substr(r.text.find("demo: start")), kSampleDemoText);
}

} // namespace

#include <poll.h>

#include "tests/host/game_process.h"

extern char** environ;

namespace {

// The built program with no arguments but --headless finds the shipped BIOS
// beside itself and enters the guest; it runs until it is stopped.
TEST(GameProgram, BootsTheShippedSampleBiosHeadless)
{
    ScratchDir dir;
    GameProcess game;
    ASSERT_TRUE(game.start(dir.path(), {"--headless"}, environ));
    // Everything up to the hand-off to the guest.
    game.read_until("quorvalin: thread scheduler = ");
    const std::string& text = game.text;
    EXPECT_TRUE(game.running()) << text;
    const fs::path shipped = fs::path(QV_GAME_PROGRAM).parent_path() / "bios/openbios.bin";
    const std::vector<std::string> lines = {
        "quorvalin: main() entered\n",
        "quorvalin: no disc given; using the built-in sample disc " +
            (fs::path(QV_GAME_PROGRAM).parent_path() / "disc/sample_disc.cue").string() + "\n",
        "quorvalin runtime: loading BIOS from " + shipped.string() + "\n",
        "quorvalin: headless frontend enabled\n",
        "quorvalin: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=OPENBIOS\n",
        "quorvalin runtime: executing from PC=0xBFC00000\n"};
    for (const std::string& line : lines)
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    EXPECT_EQ(text.find("no window frontend"), std::string::npos);
}

// This process's environment (less PSX_HEADLESS) with each of `changes`
// applied: "NAME=value" sets, a bare "NAME" removes; env() is the array for
// posix_spawn.
class ChildEnv {
public:
    explicit ChildEnv(std::vector<std::string> changes)
    {
        for (char** e = environ; *e; e++) {
            const char* eq = std::strchr(*e, '=');
            const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
            bool changed = name == "PSX_HEADLESS";
            for (const std::string& c : changes)
                changed = changed || c == name || c.compare(0, name.size() + 1, name + "=") == 0;
            if (!changed)
                vars_.push_back(*e);
        }
        for (const std::string& c : changes)
            if (c.find('=') != std::string::npos)
                vars_.push_back(c);
        for (std::string& v : vars_)
            ptrs_.push_back(v.data());
        ptrs_.push_back(nullptr);
    }
    char** env() { return ptrs_.data(); }

private:
    std::vector<std::string> vars_;
    std::vector<char*> ptrs_;
};

// DISPLAY empty and no --headless: SDL would open a window nobody sees; the
// program says so, runs headless, and its debug server answers.
TEST(GameProgram, WithoutADisplayRunsHeadless)
{
    ScratchDir dir;
    ChildEnv env({"DISPLAY=", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy"});
    GameProcess game;
    ASSERT_TRUE(game.start(dir.path(), {"--debug-port", std::to_string(free_loopback_port())}, env.env()));
    const std::string listening = "quorvalin: debug server LISTENING on 127.0.0.1:";
    ASSERT_TRUE(game.read_until(listening)) << game.text;
    game.read_until("quorvalin runtime: executing from");
    const size_t at = game.text.find(listening) + listening.size();
    const int port = std::atoi(game.text.c_str() + at);
    const std::string reply = request_raw(port, "{\"cmd\":\"ping\",\"id\":7}\n");
    EXPECT_NE(reply.find("\"ok\":true,\"pong\":true"), std::string::npos) << reply;
    EXPECT_TRUE(game.running()) << game.text;
    const std::string& text = game.text;
    EXPECT_NE(text.find("quorvalin: no display to open a window on (SDL fell back to its offscreen video driver); "
                        "running headless\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("quorvalin: headless frontend enabled\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("present cadence"), std::string::npos) << text;
}

// --renderer opengl: on SDL's offscreen driver the window carries the GL
// context and the renderer's pipeline; on a driver without OpenGL the run
// falls back to the software renderer and still opens its window.
TEST(GameProgram, OpenGLRendererOnTheWindowOrSoftwareWithoutIt)
{
    const struct {
        const char* driver;
        const char* line;
    } cases[] = {
        {"offscreen", "quorvalin: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                      "copy/upload)\n"},
        {"dummy", "quorvalin: GL context creation failed (OpenGL support is either not configured in SDL or not "
                  "available in current SDL video driver (dummy) or platform)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        ScratchDir dir;
        ChildEnv env({std::string("SDL_VIDEODRIVER=") + c.driver, "SDL_AUDIODRIVER=dummy"});
        GameProcess game;
        ASSERT_TRUE(game.start(dir.path(), {"--renderer", "opengl", "--memcard-dir", dir.path().string()},
                               env.env()));
        ASSERT_TRUE(game.read_until("quorvalin runtime: executing from")) << game.text;
        EXPECT_TRUE(game.running()) << game.text;
        EXPECT_NE(game.text.find(c.line), std::string::npos) << game.text;
        EXPECT_NE(game.text.find("quorvalin: present cadence: "), std::string::npos) << game.text;
    }
}

// The plain sample has no game.toml: its states are named by the entry of
// the executable it boots, and a slot saved through the debug server loads.
// Another disc without a game.toml has none (even a copy of the sample's: the
// program cannot tell it is one).
TEST(GameProgram, TheBuiltInSampleSavesAndLoadsASlotAndOtherDiscsHaveNone)
{
    ScratchDir dir;
    const fs::path copy = dir.path() / "copy.cue";
    fs::copy_file(QV_SAMPLE_DISC, copy);
    fs::copy_file(fs::path(QV_SAMPLE_DISC).replace_extension(".bin"), dir.path() / "sample_disc.bin");
    const fs::path shipped = fs::path(QV_GAME_PROGRAM).parent_path() / "disc/sample_disc.cue";
    const struct {
        std::vector<std::string> disc;
        bool states;
    } cases[] = {{{}, true}, {{"--disc", shipped.string()}, true}, {{"--disc", copy.string()}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc.empty() ? "no disc" : c.disc[1]);
        ChildEnv env({"SDL_AUDIODRIVER=dummy"});
        const fs::path cards = dir.path() / "cards";
        const int port = free_loopback_port();
        std::vector<std::string> args = {"--headless", "--memcard-dir", cards.string(), "--debug-port",
                                         std::to_string(port)};
        args.insert(args.end(), c.disc.begin(), c.disc.end());
        GameProcess game;
        ASSERT_TRUE(game.start(dir.path(), args, env.env()));
        ASSERT_TRUE(game.read_until("quorvalin: thread scheduler = ")) << game.text;
        // Each reply before its line: a refused request prints none.
        std::string reply = request_raw(port, "{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}\n");
        if (!c.states) {
            EXPECT_NE(reply.find("\"ok\":false"), std::string::npos) << reply;
            EXPECT_FALSE(game.read_line("savestate: not configured").empty()) << game.text;
            continue;
        }
        ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        const fs::path state = cards / "openbios/state_80010000_slot01.pst";
        std::string line = game.read_line("savestate: SAVE");
        EXPECT_EQ(line.rfind("savestate: SAVED slot 1 @ pc=", 0), 0u) << game.text;
        EXPECT_NE(line.find(" -> " + state.string()), std::string::npos) << line;
        EXPECT_TRUE(fs::exists(state));
        reply = request_raw(port, "{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load\"}\n");
        ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        line = game.read_line("savestate: LOAD");
        EXPECT_EQ(line.rfind("savestate: LOADED slot 1 -> resuming pc=", 0), 0u) << game.text;
        EXPECT_TRUE(game.running()) << game.text;
        fs::remove(state);
    }
}

// SIGTERM to the built program ends it like a window close: status 0, and the
// exit handlers have run (the game options file is rewritten in its format).
// The rollback self-check on the sample: its first window's reload, at the
// first check point after the power-on record was set up, finds the machine
// as the saving run had it (the GTE's LZCR too).
TEST(GameProgram, SelfCheckFindsNoDriftInItsFirstWindow)
{
    ScratchDir dir;
    ChildEnv env({"SDL_AUDIODRIVER=dummy", "PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120"});
    GameProcess game;
    ASSERT_TRUE(game.start(dir.path(), {"--headless"}, env.env()));
    const std::string line = game.read_line("selfcheck win#1 PASS");
    ASSERT_FALSE(line.empty()) << game.text;
    EXPECT_NE(line.find("cold(#1vs#2) mismatched=0/32; restore-drift 0/32 (pass=1 fail=0)"), std::string::npos)
        << line;
}

TEST(GameProgram, SigtermEndsTheRunThroughTheExitHandlers)
{
    ScratchDir dir;
    const fs::path game = dir.write("game/game.toml", "[game]\nname = \"Sample\"\nid = \"QVS\"\nexe = \"" +
                                                          std::string(QV_SAMPLE_EXE) + "\"\ndiscs = [\"" +
                                                          std::string(QV_SAMPLE_DISC) +
                                                          "\"]\n[recompiler]\nseeds = \"seeds.txt\"\n");
    dir.write("game/game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"0x800F0000\"\nsize = 1\n");
    const fs::path cards = dir.path() / "cards";
    const fs::path options = dir.write("cards/QVS.options", "volume=7\n");
    GameProcess run;
    ASSERT_TRUE(run.start(dir.path(),
                          {"--headless", "--game", game.string(), "--memcard-dir", cards.string(), "--debug-port",
                           std::to_string(free_loopback_port())},
                          environ));

    // Once the guest runs, one SIGTERM; then everything up to the end (a
    // minute without output is a hang, not a slow machine).
    std::string& text = run.text;
    char buf[4096];
    bool sent = false;
    for (;;) {
        if (!sent && text.find("quorvalin: thread scheduler = ") != std::string::npos) {
            kill(run.pid, SIGTERM);
            sent = true;
        }
        pollfd p = {run.out, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            kill(run.pid, SIGKILL);
            ADD_FAILURE() << "no end after SIGTERM:\n" << text;
            break;
        }
        const ssize_t n = read(run.out, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
    }
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    run.pid = 0;
    ASSERT_TRUE(sent) << text;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal:\n" << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("quorvalin: SIGTERM received; shutting down\n"), std::string::npos) << text;
    const std::string saved = read_file(options);
    EXPECT_EQ(saved.substr(saved.find('\n') + 1), "format_version=1\nvolume=7\n") << saved;
    EXPECT_EQ(saved.rfind("# ", 0), 0u) << "written by the exit handler in its own format";
    EXPECT_EQ(fs::file_size(cards / "card1.mcd"), 131072u);
}

} // namespace
