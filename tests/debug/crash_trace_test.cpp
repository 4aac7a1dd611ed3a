// Every end of a process and the report it leaves, each in a child: this
// test program run again as "CrashChild.Run" with the case in QV_CRASH_CHILD,
// in a scratch folder, its output and status read by the parent. The report
// is read back through Python's json module, so each check is also a parse.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/crash_trace.h"
#include "debug/debug_control.h"
#include "debug/debug_server.h"
#include "overlay/autocompile.h"
#include "overlay/autocompile_state.h"
#include "platform/process.h"
#include "runtime/memory.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/host/game_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

CPUState s_child_cpu;

void register_cpu(u32 ra, u32 s0)
{
    std::memset(&s_child_cpu, 0, sizeof s_child_cpu);
    for (int i = 0; i < 32; i++)
        s_child_cpu.gpr[i] = 0x11110000u + (u32)i;
    s_child_cpu.gpr[31] = ra;
    s_child_cpu.gpr[16] = s0;
    s_child_cpu.pc = 0x80010040u;
    s_child_cpu.cop0[12] = 0x00000401u; // IEc and IM2
    debug_server_set_cpu(&s_child_cpu);
}

void put_word(u32 address, u32 value)
{
    u8* ram = memory_get_ram_ptr();
    std::memcpy(ram + (address & 0x1FFFFFu), &value, 4);
}

[[gnu::noinline]] int recurse_without_end(int depth)
{
    volatile char pad[512];
    pad[0] = (char)depth;
    if (depth == -1) // never: only there so that the recursion is not infinite to the compiler
        return 0;
    return recurse_without_end(depth + 1) + pad[0];
}

// What each child does; it never returns.
void child_case(const std::string& name)
{
    const char* port = std::getenv("QV_CRASH_PORT");
    if (name == "exit") {
        psx_crash_trace_install_handlers();
        std::exit(0);
    }
    if (name == "exit_tcp_quit") {
        psx_crash_trace_install_handlers();
        psx_crash_trace_set_exit_origin("tcp_quit");
        std::exit(0);
    }
    if (name == "fatal") {
        psx_crash_trace_install_handlers();
        psx_fatal_halt("guest wedged at 0x80010040");
    }
    if (name == "fatal_server") {
        psx_crash_trace_install_handlers();
        register_cpu(0x80010108u, 0x80010200u);
        put_word(0x80010000u, 0xA5A55A5Au);
        if (debug_server_init(port ? std::atoi(port) : 0) != 0)
            std::_Exit(5);
        psx_fatal_halt("guest wedged at 0x80010040");
    }
    // A server whose quit runs the host's teardown before the exit.
    if (name == "quit_teardown") {
        psx_crash_trace_install_handlers();
        if (debug_server_init(port ? std::atoi(port) : 0) != 0)
            std::_Exit(5);
        debug_server_set_quit_teardown([] {
            std::printf("teardown\n");
            debug_server_shutdown();
        });
        std::printf("listening\n");
        std::fflush(stdout);
        for (;;) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A recompiler (a long sleep in its own group) running when the process crashes or halts.
    if (name == "crash_with_child" || name == "fatal_with_child") {
        psx_crash_trace_install_handlers();
        ProcessSpawn job;
        job.program = "/bin/sleep";
        job.argv = {"sleep", "60"};
        int fd = -1;
        const pid_t pid = process_spawn(job, &fd);
        process_group_note(pid);
        std::printf("child %d\n", (int)pid);
        std::fflush(stdout);
        if (name == "fatal_with_child")
            psx_fatal_halt("guest wedged at 0x80010040");
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(page, 4096);
        *(volatile int*)page = 1;
        std::_Exit(3);
    }
    // An exit or a halt that skips the shut-down while a recompiler run's
    // threads are going (the run is a long sleep; the parent ends it).
    if (name == "exit_during_recompiler_run" || name == "fatal_during_recompiler_run") {
        psx_crash_trace_install_handlers();
        autocompile_configure("/bin/sleep 30", nullptr);
        if (autocompile_request() != 1)
            std::_Exit(7);
        pid_t child;
        {
            std::lock_guard<std::mutex> hold(g_autocompile.lock); // the watch thread clears it when the run ends
            child = g_autocompile.child;
        }
        std::printf("child %d\n", (int)child);
        std::fflush(stdout);
        if (name == "fatal_during_recompiler_run")
            psx_fatal_halt("guest wedged at 0x80010040");
        std::exit(0);
    }
    if (name == "write_unmapped") {
        psx_crash_trace_install_handlers();
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(page, 4096);
        std::printf("unmapped at 0x%016llX\n", (unsigned long long)(uintptr_t)page);
        std::fflush(stdout);
        *(volatile int*)page = 1;
        std::_Exit(3);
    }
    if (name == "read_unmapped") {
        psx_crash_trace_install_handlers();
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(page, 4096);
        (void)*(volatile int*)page;
        std::_Exit(3);
    }
    if (name == "recursion") {
        psx_crash_trace_install_handlers();
        std::_Exit(recurse_without_end(0));
    }
    if (name == "sigterm" || name == "sigterm_twice" || name == "sigterm_twice_unheard") {
        psx_crash_trace_install_handlers();
        if (name == "sigterm_twice_unheard")
            psx_crash_trace_set_stop_escape_ms(0); // the first has waited too long
        raise(SIGTERM);
        if (name != "sigterm")
            raise(SIGTERM);
        for (int i = 0; i < 1000; i++)
            debug_server_poll();
        std::_Exit(3);
    }
    if (name == "abort") {
        psx_crash_trace_install_handlers();
        std::abort();
    }
    // Dumps of a chosen state, written by the exit and fatal paths' writer.
    if (name == "reason_escapes")
        psx_crash_trace_dump("say \"hi\" \\ now\nthen", nullptr);
    if (name == "reason_cut") // the cut at 383 bytes falls inside the euro sign
        psx_crash_trace_dump((std::string(381, 'a') + "\xE2\x82\xAC" + "b").c_str(), nullptr);
    if (name == "no_cpu") {
        debug_server_set_cpu(nullptr);
        psx_crash_trace_dump("no cpu", nullptr);
    }
    if (name == "jal" || name == "not_jal") {
        register_cpu(0x80010109u, 0x00000008u); // the low two bits are dropped
        put_word(0x80010100u, name == "jal" ? 0x0C008000u : 0x00000000u); // jal 0x80020000, or a nop
        put_word(0x80020000u, 0x44332211u);
        psx_crash_trace_dump("jal", nullptr);
    }
    if (name == "jal_mirror") { // ra in the third mirror of RAM
        register_cpu(0x80610108u, 0x00000008u);
        put_word(0x80010100u, 0x0C008000u);
        put_word(0x80020000u, 0x44332211u);
        psx_crash_trace_dump("jal", nullptr);
    }
    if (name == "scratchpad_end") {
        register_cpu(0x1F8003F0u + 32, 0x80010010u);
        u8* spad = memory_get_scratchpad_ptr();
        for (int i = 0; i < 1024; i++)
            spad[i] = (u8)i;
        psx_crash_trace_dump("scratchpad end", nullptr);
    }
    if (name == "planted_link") {
        std::ofstream("victim.txt") << "keep";
        if (symlink("victim.txt", "psx_last_run_report.json") != 0)
            std::_Exit(4);
        psx_crash_trace_dump("through the link", nullptr);
    }
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(CrashChild, Run)
{
    const char* name = std::getenv("QV_CRASH_CHILD");
    if (!name)
        GTEST_SKIP() << "runs only as a child of the crash report tests";
    child_case(name);
}

struct ChildRun {
    int status = -1;
    std::string out;
    fs::path report;
};

// One child case in dir; during (when given) talks to it while it runs.
ChildRun run_child(const std::string& name, const fs::path& dir, const std::vector<std::string>& extra_env = {},
                   const std::function<void(GameProcess&)>& during = {})
{
    std::vector<std::string> env_text = {"QV_CRASH_CHILD=" + name};
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(e.data());
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "QV_CRASH_", 9) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    GameProcess child;
    child.program = fs::read_symlink("/proc/self/exe").string();
    ChildRun run;
    run.report = dir / "psx_last_run_report.json";
    if (!child.start(dir, {"--gtest_filter=CrashChild.Run"}, env.data()))
        return run;
    if (during)
        during(child);
    child.read_until("(the output ends)");
    waitpid(child.pid, &run.status, 0);
    child.pid = 0;
    run.out = child.text;
    return run;
}

// A value of the report, through Python: strings as they are, anything else
// as JSON; "(unparsable)" when the file is no JSON, "(missing)" for no key.
std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Values of the report, through Python (one run for all): strings as they
// are, anything else as JSON; "(unparsable)" when the file is no JSON,
// "(missing)" for an expression that finds nothing.
std::vector<std::string> fields(const fs::path& report, const std::vector<std::string>& expressions)
{
    static const char script[] = "import json,sys\n"
                                 "def get(e):\n"
                                 " try:\n  v=eval(e)\n except Exception:\n  return '(missing)'\n"
                                 " return v if isinstance(v,str) else json.dumps(v)\n"
                                 "try:\n d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                 "except Exception:\n print('\\x1f'.join('(unparsable)' for e in sys.argv[2:]),end='')\n"
                                 "else:\n print('\\x1f'.join(get(e) for e in sys.argv[2:]),end='')\n";
    std::string command = "python3 -c " + shell_quoted(script) + " " + shell_quoted(report.string());
    for (const std::string& e : expressions)
        command += " " + shell_quoted(e);
    std::FILE* p = popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    if (p)
        pclose(p);
    std::vector<std::string> out;
    for (size_t from = 0;;) {
        const size_t sep = text.find('\x1f', from);
        out.push_back(text.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
        if (sep == std::string::npos)
            break;
        from = sep + 1;
    }
    out.resize(expressions.size(), "(no python)");
    return out;
}
std::string field(const fs::path& report, const std::string& expression) { return fields(report, {expression})[0]; }

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool killed_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

TEST(CrashReport, EveryEndOfAProcessLeavesItsReport)
{
    const std::string self = fs::canonical("/proc/self/exe").string();
    struct Case {
        const char* name;
        std::function<bool(int)> status;
        std::vector<std::pair<std::string, std::string>> fields; // expression, value
        const char* once = nullptr; // a line the output holds exactly once
    };
    const std::vector<Case> cases = {
        {"exit",
         [](int s) { return exited_with(s, 0); },
         {{"d['reason']", "atexit"},
          {"d['exit_origin']", "unknown"},
          {"sorted(d['ce_profile']['trip'])", "[\"base\", \"dealloc\", \"frame\", \"kb\", \"sp\"]"}}},
        {"exit_tcp_quit", [](int s) { return exited_with(s, 0); }, {{"d['exit_origin']", "tcp_quit"}}},
        // Without a debug server: the report keeps the fatal reason, not the exit handler's.
        {"fatal",
         [](int s) { return exited_with(s, 1); },
         {{"d['reason']", "guest wedged at 0x80010040"}, {"d['exit_origin']", "unknown"}},
         "quorvalin: fatal: guest wedged at 0x80010040\n"},
        // Not ended by a running recompiler thread's destructor.
        {"exit_during_recompiler_run", [](int s) { return exited_with(s, 0); }, {{"d['reason']", "atexit"}}},
        {"fatal_during_recompiler_run",
         [](int s) { return exited_with(s, 1); },
         {{"d['reason']", "guest wedged at 0x80010040"}}},
        {"recursion",
         [](int s) { return killed_by(s, SIGSEGV); },
         {{"d['reason']", "seh"}, {"d['seh']['code']", "0xC0000005"}, {"d['seh']['access']", "write"}}},
        {"read_unmapped", [](int s) { return killed_by(s, SIGSEGV); }, {{"d['seh']['access']", "read"}}},
        {"sigterm",
         [](int s) { return exited_with(s, 0); },
         {{"d['reason']", "atexit"}, {"d['exit_origin']", "sigterm"}}},
        // A repeat right after the first still lets the exit handlers run.
        {"sigterm_twice",
         [](int s) { return exited_with(s, 0); },
         {{"d['reason']", "atexit"}, {"d['exit_origin']", "sigterm"}}},
        {"sigterm_twice_unheard",
         [](int s) { return exited_with(s, 0); },
         {{"d['reason']", "signal_15"}, {"d['exit_origin']", "sigterm"}}},
        // The stack is scanned from where abort was called, not the handler's own alternate stack.
        {"abort",
         [](int s) { return killed_by(s, SIGABRT); },
         {{"d['reason']", "signal_6"}, {"d['native_stack']['total_frames'] > 4", "true"}, {"'seh' in d", "false"}}},
        {"reason_escapes",
         [](int s) { return exited_with(s, 0); },
         {{"d['reason']", "say \"hi\" \\ nowthen"}}},
        {"reason_cut", [](int s) { return exited_with(s, 0); }, {{"d['reason'] == 'a' * 381", "true"}}},
        {"no_cpu",
         [](int s) { return exited_with(s, 0); },
         {{"d['cpu']", "null"},
          {"d['ram_peeks']['ra']['addr']", "0x00000000"},
          {"d['ram_peeks']['s0']['addr']", "0x00000000"},
          {"d['ram_peeks']['jal_target']", "{\"addr\": \"0x00000000\", \"len\": 0, \"hex\": \"\"}"}}},
        {"jal",
         [](int s) { return exited_with(s, 0); },
         {{"d['cpu']['iec']", "1"},
          {"d['cpu']['im2']", "1"},
          {"d['ram_peeks']['ra']['addr']", "0x800100E8"},
          {"d['ram_peeks']['s0']['addr']", "0x00000008"}, // below 16: from s0 itself
          {"d['ram_peeks']['jal_target']['addr']", "0x80020000"},
          {"d['ram_peeks']['jal_target']['len']", "64"},
          {"d['ram_peeks']['jal_target']['hex'][:8]", "11223344"}}},
        {"not_jal",
         [](int s) { return exited_with(s, 0); },
         {{"d['ram_peeks']['jal_target']", "{\"addr\": \"0x00000000\", \"len\": 0, \"hex\": \"\"}"}}},
        {"jal_mirror",
         [](int s) { return exited_with(s, 0); },
         {{"d['ram_peeks']['ra']['addr']", "0x806100E8"},
          {"d['ram_peeks']['ra']['len']", "64"},
          {"d['ram_peeks']['ra']['hex'][48:56]", "0080000c"},
          {"d['ram_peeks']['jal_target']['addr']", "0x80020000"},
          {"d['ram_peeks']['jal_target']['hex'][:8]", "11223344"}}},
        {"scratchpad_end",
         [](int s) { return exited_with(s, 0); },
         {{"d['ram_peeks']['ra']['addr']", "0x1F8003F0"},
          {"d['ram_peeks']['ra']['len']", "16"},
          {"d['ram_peeks']['ra']['hex']", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"},
          {"d['ram_peeks']['scratchpad']['hex'][2040:]", "fcfdfeff"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const ChildRun run = run_child(c.name, dir.path());
        EXPECT_TRUE(c.status(run.status)) << "status " << run.status << "\n" << run.out;
        if (const size_t at = run.out.find("child "); at != std::string::npos)
            if (const pid_t group = (pid_t)std::atoi(run.out.c_str() + at + 6); group > 1)
                ::kill(-group, SIGKILL); // a recompiler the exit left
        std::vector<std::string> expressions;
        for (const auto& [expression, value] : c.fields)
            expressions.push_back(expression);
        const std::vector<std::string> got = fields(run.report, expressions);
        for (size_t i = 0; i < expressions.size(); i++)
            EXPECT_EQ(got[i], c.fields[i].second) << expressions[i];
        if (c.once) {
            EXPECT_EQ(count_of(run.out, c.once), 1u) << run.out;
        }
    }

    // A write to an unmapped page: where it was and which code did it.
    {
        ScratchDir dir;
        const ChildRun run = run_child("write_unmapped", dir.path());
        ASSERT_TRUE(killed_by(run.status, SIGSEGV)) << run.out;
        const size_t at = run.out.find("unmapped at 0x");
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(fields(run.report, {"d['seh']['fault_addr']", "d['seh']['access']", "d['seh']['module']",
                                      "d['native_stack']['total_frames'] > 0", "len(d['seh']['stack_scan']) > 0",
                                      "int(d['seh']['stack_base'],16) > int(d['seh']['rsp'],16) >= "
                                      "int(d['seh']['stack_limit'],16)"}),
                  (std::vector<std::string>{run.out.substr(at + 12, 18), "write", self, "true", "true", "true"}));
    }

    // A link planted at the report's name: the file it names stays as it was.
    {
        ScratchDir dir;
        const ChildRun run = run_child("planted_link", dir.path());
        EXPECT_TRUE(exited_with(run.status, 0)) << run.out;
        EXPECT_TRUE(fs::is_symlink(dir.path() / "psx_last_run_report.json"));
        std::ifstream victim(dir.path() / "victim.txt");
        std::stringstream text;
        text << victim.rdbuf();
        EXPECT_EQ(text.str(), "keep");
    }
}

// True once pid has ended (gone, or a zombie waiting for its new parent).
bool ended_soon(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(stat);
        std::string text;
        if (!std::getline(in, text))
            return true;
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return true;
        std::this_thread::yield();
    }
    return false;
}

// A crash or a fatal halt ends the recompiler's group with the process.
TEST(CrashReport, ACrashOrHaltTakesTheRecompilerWithIt)
{
    for (const char* name : {"crash_with_child", "fatal_with_child"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const ChildRun run = run_child(name, dir.path());
        const size_t at = run.out.find("child ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const pid_t pid = (pid_t)std::atoi(run.out.c_str() + at + 6);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ended_soon(pid)) << "the recompiler outlived the process";
        ::kill(pid, SIGKILL);
    }
}

// quit runs the host's ordered teardown (threads, the recompiler), then exits with 0.
TEST(CrashReport, QuitRunsTheHostsTeardown)
{
    ScratchDir dir;
    const int port = free_loopback_port();
    std::string quit;
    const ChildRun run = run_child("quit_teardown", dir.path(), {"QV_CRASH_PORT=" + std::to_string(port)},
                                   [&](GameProcess& child) {
                                       if (child.read_until("listening"))
                                           quit = request_raw(port, "{\"cmd\":\"quit\",\"id\":9}\n");
                                   });
    EXPECT_TRUE(exited_with(run.status, 0)) << run.out;
    EXPECT_EQ(quit, "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(count_of(run.out, "teardown\n"), 1u) << run.out;
    EXPECT_EQ(field(run.report, "d['exit_origin']"), "tcp_quit");
}

// With a listening server the halt prints one FATAL line and keeps answering;
// quit ends the process with 0.
TEST(CrashReport, AFatalHaltWithTheServerAnswersUntilQuit)
{
    ScratchDir dir;
    const int port = free_loopback_port();
    std::string registers, ram, quit;
    const ChildRun run = run_child("fatal_server", dir.path(), {"QV_CRASH_PORT=" + std::to_string(port)},
                                   [&](GameProcess& child) {
                                       if (!child.read_until("emulation halted"))
                                           return;
                                       registers = request_raw(port, "{\"cmd\":\"get_registers\",\"id\":3}\n");
                                       ram = request_raw(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":4}\n");
                                       quit = request_raw(port, "{\"cmd\":\"quit\",\"id\":9}\n");
                                   });
    EXPECT_TRUE(exited_with(run.status, 0)) << run.out;
    EXPECT_EQ(count_of(run.out, "FATAL: guest wedged at 0x80010040 \u2014 emulation halted; TCP debug server "
                                     "stays live on port " +
                                         std::to_string(port) + " for post-mortem ring queries.\n"),
              1u)
        << run.out;
    EXPECT_EQ(registers.rfind("{\"id\":3,\"ok\":true,", 0), 0u) << registers;
    EXPECT_NE(registers.find("\"0x80010108\""), std::string::npos) << registers;
    EXPECT_NE(ram.find("\"hex\":\"5a5aa5a5\""), std::string::npos) << ram;
    EXPECT_EQ(quit, "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(field(run.report, "d['reason']"), "guest wedged at 0x80010040");
}

} // namespace
