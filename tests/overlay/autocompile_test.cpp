// The recompiler runner with fake recompilers: Python scripts started by
// their shebang that print protocol lines and copy fixture modules into a
// scratch cache, as the real one publishes them. Runs are driven the way the
// frame loop drives them, by calling the main-thread step until idle.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "overlay/autocompile.h"
#include "overlay/autocompile_state.h"
#include "overlay/overlay_registry.h"
#include "platform/process.h"
#include "tests/overlay/loader_fixture.h"

namespace {

// The time, in milliseconds, that the back-off test hands to the runner through fake_clock. The
// test moves it by hand, so delays of seconds or minutes pass without sleeping.
uint64_t s_fake_now = 5000;
uint64_t fake_clock(void) { return s_fake_now; }

// Waits (bounded) until done() holds, stepping the main thread when asked.
bool wait_for(const std::function<bool()>& done, bool poll = false)
{
    // At least 20 seconds pass before giving up: 20000 rounds with a sleep of 1 ms each. The step
    // comes before the check, so done() sees what that same round has just changed.
    for (int i = 0; i < 20000; i++) {
        if (poll)
            autocompile_poll_main();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Copies one field of g_autocompile while its lock is held; the return value is built before the
// guard lets go. Two calls are two separate looks at the state, not one snapshot. The mutex is not
// recursive, so a caller must not hold it already.
template <typename T> T locked(const T& field)
{
    std::lock_guard<std::mutex> hold(g_autocompile.lock);
    return field;
}

// The output kept so far, copied under the lock by its length, so it can be read while a run is
// still adding to it.
std::string tail()
{
    std::lock_guard<std::mutex> hold(g_autocompile.lock);
    return std::string(g_autocompile.out, (std::size_t)g_autocompile.out_len);
}

// The runner's state is one global, g_autocompile, so it is reset both before and after each test;
// a run, a delay or a failure count left over would change the next test's result.
class Autocompile : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        autocompile_reset_for_test();
        staging = scratch.file("staging");
        std::filesystem::create_directory(staging);
    }
    void TearDown() override
    {
        autocompile_reset_for_test();
        LoaderTest::TearDown();
    }
    // A fake recompiler: a Python script, mode 0755.
    std::string fake(const std::string& name, const std::string& body) const
    {
        const std::string path = scratch.write(name, "#!/usr/bin/env python3\nimport os, sys, shutil, time\n"
                                                     "out = sys.stdout\n" +
                                                         body);
        // Executable, but not writable by group or others: the runner refuses to start a program
        // that is, as the 0775 and 0777 cases below show.
        chmod(path.c_str(), 0755);
        return path;
    }
    // Configures a command with no working folder of its own, then the cache paths. The opposite
    // order is tested separately with the texts that do not fit.
    void use(const std::string& command)
    {
        autocompile_configure(command.c_str(), nullptr);
        autocompile_set_cache_paths(root.c_str(), scratch.file("overlay_captures.json").c_str());
    }
    // One whole run; false when it did not start or end.
    bool run_once()
    {
        // A refused request returns at once instead of waiting out the limit. Otherwise the main
        // thread is stepped until the runner is idle, after which the tests read g_autocompile
        // without taking its lock.
        if (!autocompile_request())
            return false;
        return wait_for([] { return !autocompile_busy(); }, true);
    }

    std::string staging;
};

// The body of a fake that prints text and exits with code.
std::string prints(const std::string& text, int code = 0)
{
    // Turns text into the inside of a single-quoted Python string, so a line feed becomes the two
    // characters \n in the script. A backslash is passed through unescaped, so Python would read
    // it as the start of an escape.
    std::string quoted;
    for (char c : text)
        quoted += c == '\n' ? std::string("\\n")
                  : c == '\r' ? std::string("\\r")
                  : c == '\t' ? std::string("\\t")
                  : c == '\'' ? std::string("\\'")
                               : std::string(1, c);
    // os._exit ends Python without flushing its buffers, so the flush has to come before it or the
    // text would be lost.
    return "out.write('" + quoted + "')\nout.flush()\nos._exit(" + std::to_string(code) + ")\n";
}

} // namespace

TEST_F(Autocompile, ARunSucceedsOnlyWithACleanResultExitZeroAndEveryLineRead)
{
    const std::string ok = "PSX_SHARD_RESULT ok=3 failed=0 skipped=1";
    // What one run must leave behind: seen is the count of result lines accepted, shard_ok the ok=
    // value taken from them, and parse_fails the output that could not be read. The last one
    // defaults to 0 because most cases read every line.
    struct Case {
        const char* what;
        std::string body;
        bool success;
        int seen;
        u32 shard_ok;
        int exit_code;
        u32 parse_fails = 0;
    };
    // Each condition is broken on its own. In the overlong cases the result still says ok=3
    // failed=0 and the exit code is 0, yet one unread line fails the run; 1023 characters still
    // pass and 1024 do not. A word as a value, ms=fast, makes the whole result line not count, so
    // seen and shard_ok stay 0.
    const Case cases[] = {
        {"a clean result", prints(ok + "\n"), true, 1, 3, 0},
        {"extra items", prints(ok + " shards=4 ms=120\n"), true, 1, 3, 0},
        {"extra items without separators", prints(ok + "\tms=120x=1\r\n"), true, 1, 3, 0},
        {"a word value", prints(ok + " ms=fast\n"), false, 0, 0, 0},
        {"a result inside another line", prints("progress: " + ok + "\n"), true, 1, 3, 0},
        {"an empty announcement", prints("PSX_SHARD_PUBLISHED \n" + ok + "\n"), true, 1, 3, 0},
        {"a 768-byte announcement", prints("PSX_SHARD_PUBLISHED " + std::string(768, 'p') + "\n" + ok + "\n"), false,
         1, 3, 0, 1},
        {"an overlong line", prints(std::string(1100, 'x') + "\n" + ok + "\n"), false, 1, 3, 0, 1},
        {"a line of 1023 characters", prints(std::string(1023, 'x') + "\n" + ok + "\n"), true, 1, 3, 0},
        {"a line of 1024 characters", prints(std::string(1024, 'x') + "\n" + ok + "\n"), false, 1, 3, 0, 1},
        {"a last line without a line feed", prints(ok + "\nbye"), false, 1, 3, 0, 1},
        {"a failed count", prints("PSX_SHARD_RESULT ok=1 failed=2 skipped=0\n"), false, 1, 1, 0},
        {"no result", prints("nothing to do\n"), false, 0, 0, 0},
        {"a non-zero exit", prints(ok + "\n", 3), false, 1, 3, 3},
        {"death by signal", prints(ok + "\n") + "os.kill(os.getpid(), 9)\n", false, 1, 3, 137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        autocompile_reset_for_test();
        // The kill must come before the exit the printing body ends with.
        std::string body = c.body;
        // Only the signal case holds a kill. Its body is cut at os._exit and joined to the kill,
        // which gives write, flush, kill. The 137 expected for it is 128 plus signal 9.
        const std::size_t kill = body.find("os.kill");
        if (kill != std::string::npos)
            body = body.substr(0, body.find("os._exit")) + body.substr(kill);
        use(fake("fake.py", body));
        ASSERT_TRUE(run_once());
        // The reset at the top of the loop makes these counts belong to one case: a failure gives
        // exactly 1 here, and only a success leaves no retry time set.
        EXPECT_EQ(g_autocompile.consecutive_fails, c.success ? 0u : 1u) << tail();
        EXPECT_EQ(g_autocompile.retry_not_before_ms == 0, c.success);
        EXPECT_EQ(g_autocompile.shard_result_seen, c.seen);
        EXPECT_EQ(g_autocompile.shard_ok, c.shard_ok);
        EXPECT_EQ(g_autocompile.exit_code.load(), c.exit_code);
        EXPECT_EQ(g_autocompile.parse_fail_run, c.parse_fails);
        EXPECT_EQ(g_autocompile.runs, 1u);
    }
    EXPECT_EQ(g_autocompile.shard_fail_total, 0u);
}

// Splits a run into its stages: modules are prepared in the background while the main thread
// stands still, and loaded() grows only through autocompile_poll_main. The test therefore decides
// itself when each commit may happen.
TEST_F(Autocompile, ModulesArePreparedOneAheadCommittedOnePerStepAndRepublishingSucceeds)
{
    init();
    install(staging, "ovl_plain", "00020000_00000001", both_functions());
    install(staging, "ovl_plain", "00020000_00000002", both_functions());
    // argv[1] is the staging folder and argv[2] the one modules are published to. Both files of a
    // module are in place before the line that announces it, so the runner is never told of half a
    // module.
    use(fake("fake.py", "for name in ('00020000_00000001', '00020000_00000002'):\n"
                        "    for ext in ('.so', '.ranges'):\n"
                        "        target = sys.argv[2] + '/' + name + ext\n"
                        // Replaced by rename, never rewritten in place: a loaded module stays mapped.
                        "        shutil.copy(sys.argv[1] + '/' + name + ext, target + '.tmp')\n"
                        "        os.replace(target + '.tmp', target)\n"
                        "    print('PSX_SHARD_PUBLISHED ' + sys.argv[2] + '/' + name + '.so', flush=True)\n"
                        "print('PSX_SHARD_RESULT ok=2 failed=0 skipped=0')\n") +
        " " + staging + " " + gcc);
    ASSERT_EQ(autocompile_request(), 1);
    // Waits without stepping the main thread, since a step would commit the first module and hide
    // the state being checked. Waiting for input_done too means the second announcement has been
    // read, so a prepare count of 1 shows it being held back, not arriving late.
    ASSERT_TRUE(wait_for([] { return locked(g_autocompile.input_done) && locked(g_autocompile.ready_count) == 1; }))
        << tail() << overlay_loader_last_msg();
    // The second waits, unprepared, until the first is committed.
    EXPECT_EQ(locked(g_autocompile.prepare_count), 1u);
    EXPECT_NE(locked(g_autocompile.raw_head), nullptr);
    EXPECT_TRUE(loaded().empty());
    // One step commits one module, so loaded() goes from 0 to 1 here although another is queued.
    // That commit lets the second be prepared, again without a step, and the next step takes it to
    // 2.
    autocompile_poll_main();
    EXPECT_EQ(loaded().size(), 1u);
    ASSERT_TRUE(wait_for([] { return locked(g_autocompile.ready_count) == 1; })) << overlay_loader_last_msg();
    EXPECT_EQ(locked(g_autocompile.prepare_count), 2u);
    autocompile_poll_main();
    EXPECT_EQ(loaded().size(), 2u);
    // Here the main thread has to be stepped while waiting, so that the run can be brought to its
    // end.
    ASSERT_TRUE(wait_for([] { return !autocompile_busy(); }, true));
    EXPECT_EQ(g_autocompile.consecutive_fails, 0u);
    EXPECT_EQ(g_autocompile.rescans, 3u); // two commits and the end of the run

    // The same modules again: the loader holds them already, which is no failure.
    ASSERT_TRUE(run_once());
    EXPECT_EQ(g_autocompile.load_fail_run, 0u);
    EXPECT_EQ(g_autocompile.consecutive_fails, 0u);
    EXPECT_EQ(loaded().size(), 2u);
}

TEST_F(Autocompile, FailuresBackOffDoublingAndReportTheRunnerBrokenOnce)
{
    autocompile_set_clock(fake_clock);
    s_fake_now = 5000;
    use(fake("fails.py", prints("boom: no recompiler\n", 1)));
    testing::internal::CaptureStdout(); // no ASSERT until it is read back, or the report is lost
    // The first failure at 5000 sets the retry time to 6000: a request at 5999 is refused, and one
    // at 6000 starts the next turn's run. The later delays end at 8000 and 12000 in the same way.
    for (const uint64_t delay : {1000u, 2000u, 4000u}) {
        EXPECT_TRUE(run_once());
        EXPECT_EQ(g_autocompile.retry_not_before_ms, s_fake_now + delay);
        s_fake_now += delay - 1;
        EXPECT_EQ(autocompile_request(), 0);
        s_fake_now += 1;
    }
    EXPECT_TRUE(run_once()); // a fourth failure reports nothing more
    const std::string printed = testing::internal::GetCapturedStdout();
    // Compared whole over all four runs, so a warning after the first or second failure, or a
    // repeat after the fourth, would show up as extra text.
    EXPECT_EQ(printed,
              "quorvalin: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1).\n"
              "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
              "  frame times will be far worse than this build is capable of.\n"
              "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
              "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
              "  Last compiler output:\n"
              "boom: no recompiler\n");
    const std::string reason = autocompile_degraded_reason();
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the reason open.
    EXPECT_EQ(reason.rfind("overlay autocompile failed 3 consecutive runs (last exit 1); ", 0), 0u) << reason;

    // The fourth failure came at 12000 and doubled the delay to 8000, so the clock must reach
    // 20000 before another request is accepted.
    s_fake_now += 8000;
    autocompile_configure(fake("works.py", prints("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")).c_str(), nullptr);
    ASSERT_TRUE(run_once());
    EXPECT_EQ(g_autocompile.consecutive_fails, 0u);
    EXPECT_EQ(g_autocompile.retry_not_before_ms, 0u);
    EXPECT_EQ(std::string(autocompile_degraded_reason()), reason); // the first reason stays
    // The success cleared the run of failures but not this total. The three requests refused
    // during a delay are not in it either: it counts the four runs that failed.
    EXPECT_EQ(g_autocompile.fails, 4u);

    // The doubling stops at five minutes: the ninth failure in a row waits
    // 256 s, the tenth 300 s, and so does one far past the count kept.
    use(fake("fails.py", prints("boom\n", 1)));
    // Planting the number of failures so far makes the next run number before + 1. 1000 ms doubled
    // 8 times is 256000; doubled 9 times it would be 512000, so it is held at 300000. At 40
    // doublings the plain product would be far beyond 32 bits.
    for (const auto& [before, delay] : {std::pair<u32, uint64_t>{8, 256000}, {9, 300000}, {40, 300000}}) {
        g_autocompile.consecutive_fails = before;
        // The clock stands still in this loop, so the retry time left by the previous turn would
        // refuse the request.
        g_autocompile.retry_not_before_ms = 0;
        EXPECT_TRUE(run_once());
        EXPECT_EQ(g_autocompile.retry_not_before_ms, s_fake_now + delay) << before;
    }
}

TEST_F(Autocompile, TheChildGetsItsArgumentsAsGivenOnlyThreeDescriptorsAndItsOwnEnvironment)
{
    const int leaked = ::open("/dev/null", O_RDONLY); // inheritable, as a careless module might leave one
    const std::string marker = scratch.file("x");
    const std::string script =
        fake("args.py", "def fd_open(fd):\n    try:\n        os.fstat(fd)\n        return True\n    except OSError:\n"
                        "        return False\n"
                        "fds = [fd for fd in range(64) if fd_open(fd)]\n"
                        "print('ARG', sys.argv[1])\nprint('FDS', fds)\nprint('NICE', os.nice(0))\n"
                        "print('ENV', os.environ.get('PSX_OVERLAY_LIVE_AUTOCOMPILE'),"
                        " os.environ.get('PSX_OVERLAY_FLAVOR'), os.environ.get('PSX_OVERLAY_CACHE_DIR'))\n"
                        "print('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')\n");
    // The single quotes make one word out of a double quote, a semicolon and a command. It must
    // reach argv[1] unchanged, and the marker must not appear, which it would if any part were run
    // as a command.
    use(script + " '\"; touch " + marker + "'");
    ASSERT_TRUE(run_once());
    ::close(leaked);
    const std::string out = tail();
    EXPECT_TRUE(contains(out, ("ARG \"; touch " + marker + "\n").c_str())) << out;
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The leaked descriptor is closed only after the run, so it was open in this process when the
    // child was started. Its absence from the list shows that the child did not inherit it.
    EXPECT_TRUE(contains(out, "FDS [0, 1, 2]\n")) << out;
    // The child runs 10 steps nicer than this process, up to the limit of 19: from 0 it gets 10,
    // from 12 it gets 19. Reading the own value keeps the test right when it is itself started
    // with a changed priority.
    const int expected_nice = std::min(getpriority(PRIO_PROCESS, 0) + 10, 19);
    EXPECT_TRUE(contains(out, ("NICE " + std::to_string(expected_nice) + "\n").c_str())) << out;
    EXPECT_TRUE(contains(out, ("ENV 1 0 " + root + "\n").c_str())) << out;
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr); // the program's own stays clean
    EXPECT_EQ(g_autocompile.consecutive_fails, 0u);

    // A program others may rewrite is not started, and that counts.
    chmod(script.c_str(), 0775);
    EXPECT_EQ(autocompile_request(), 0);
    // The refusal counts as a failure but not as a run, so runs still shows only the one before.
    // The reason is put where the compiler's output would be, and tail() finds it there.
    EXPECT_EQ(g_autocompile.fails, 1u);
    EXPECT_EQ(g_autocompile.runs, 1u);
    EXPECT_TRUE(contains(tail(), "is writable by its group or others")) << tail();
}

// A relative program is started from the child's folder, so the file checked
// is the one found there: others may rewrite it, and it is not started, though
// a safe file of that name lies in the runtime's own folder.
TEST_F(Autocompile, ARelativeProgramIsCheckedWhereItIsStarted)
{
    const std::string here = scratch.file("here"), there = scratch.file("there");
    for (const std::string& d : {here, there}) {
        std::filesystem::create_directories(d + "/tools");
        // scratch.write takes a path relative to the scratch folder, hence only the last part of
        // d, here or there, is passed on.
        scratch.write(std::filesystem::path(d).filename().string() + "/tools/rc.sh", "#!/bin/sh\necho RAN\n");
    }
    chmod((here + "/tools/rc.sh").c_str(), 0755);
    chmod((there + "/tools/rc.sh").c_str(), 0777);
    const std::filesystem::path old = std::filesystem::current_path();
    // With here as the process's folder, a check made relative to the process would find the 0755
    // file and let the run start. Only a check relative to the configured folder finds the 0777
    // one.
    std::filesystem::current_path(here);
    autocompile_configure("tools/rc.sh", there.c_str());
    autocompile_set_cache_paths(root.c_str(), scratch.file("overlay_captures.json").c_str());
    const int started = autocompile_request();
    // Put back before the checks, so that a failing one cannot leave later tests in the scratch
    // folder.
    std::filesystem::current_path(old);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(contains(tail(), ("\"" + there + "/tools/rc.sh\" is writable by its group or others").c_str()))
        << tail();
}

TEST_F(Autocompile, ShutDownLeavesNoProcessOfTheChildsGroup)
{
    // The grandchild holds no end of the pipe: only the group signal reaches it.
    use(fake("hangs.py", "import subprocess\n"
                         "subprocess.Popen(['sleep', '300'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                         "print('READY', flush=True)\ntime.sleep(30)\n"));
    ASSERT_EQ(autocompile_request(), 1);
    // The script prints READY only after it has started the sleeping grandchild, so both processes
    // exist by now. The script then sleeps for 30 seconds, longer than this wait, and does not end
    // by itself first.
    ASSERT_TRUE(wait_for([] { return contains(tail(), "READY"); }));
    // The child leads its own process group, so its process ID is also the group's. It is read
    // before the shutdown, while the run still holds it.
    const pid_t group = locked(g_autocompile.child);
    ASSERT_GT(group, 0);
    // The state returned is the one the shutdown found, not the one it leaves: the next line
    // already sees the runner idle.
    EXPECT_EQ(autocompile_shutdown(), AUTOCOMPILE_RUNNING);
    EXPECT_FALSE(autocompile_busy());
    // Live members of the group, from /proc (a killed orphan may linger as a zombie until reaped).
    auto live_members = [group] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream in(e.path() / "stat");
            std::string stat;
            // Entries of /proc that are not processes have no such file, and a process may end
            // between the listing and the open; both are skipped.
            if (!std::getline(in, stat))
                continue;
            // The second field is the program's name in parentheses, which may itself hold spaces
            // and parentheses. Reading starts after the last one, where state, parent and group
            // follow in that order.
            const std::size_t close = stat.rfind(')');
            char state = 0;
            int ppid = 0, pgrp = 0;
            if (close != std::string::npos &&
                std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
                state != 'Z')
                n++;
        }
        return n;
    };
    // A killed process does not vanish at the moment the signal is sent, so the count is polled
    // until it reaches 0.
    EXPECT_TRUE(wait_for([&] { return live_members() == 0; }));
}

TEST_F(Autocompile, TextsThatDoNotFitAreRefusedAndLeaveTheProviderUnconfigured)
{
    struct Case {
        const char* what;
        std::string cmd, cwd, cache;
        const char* reason;
        bool paths_first = false;
    };
    const std::string ok_cmd = "/bin/true";
    // Each text is one byte past its limit: "/bin/true " is 10 characters, and 4086 more make 4096
    // against 4095 allowed. The rest of each case is valid, so the reason can come only from the
    // text under test.
    const Case cases[] = {
        {"a command of 4096 bytes", "/bin/true " + std::string(4086, 'a'), "", "",
         "overlay autocompile command is too long (4096 bytes, at most 4095)"},
        {"a folder of 512 bytes", ok_cmd, std::string(512, 'f'), "",
         "overlay autocompile working folder is too long (512 bytes, at most 511)"},
        {"a cache path of 512 bytes", ok_cmd, "", std::string(512, 'c'), "is too long (512 bytes, at most 511)"},
        {"a cache path of 512 bytes set before the command", ok_cmd, "", std::string(512, 'c'),
         "is too long (512 bytes, at most 511)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        autocompile_reset_for_test();
        testing::internal::CaptureStdout();
        if (c.paths_first) // the order the start-up set-up uses
            autocompile_set_cache_paths(c.cache.c_str(), "captures.json");
        // When the paths came first and were refused, this valid command must not make the
        // provider configured after all.
        autocompile_configure(c.cmd.c_str(), c.cwd.c_str());
        if (!c.cache.empty() && !c.paths_first)
            autocompile_set_cache_paths(c.cache.c_str(), "captures.json");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(autocompile_configured(), 0);
        EXPECT_EQ(autocompile_request(), 0);
        ASSERT_NE(autocompile_degraded_reason(), nullptr);
        EXPECT_TRUE(contains(autocompile_degraded_reason(), c.reason)) << autocompile_degraded_reason();
    }
}

TEST_F(Autocompile, BackendChoiceProbeAndConfigureTimeChecks)
{
    struct Backend {
        const char* env;
        const char* configured;
        int toolchain, expected;
    };
    // A known value in the environment wins over the configured one, an unknown one is ignored,
    // and an empty setting acts as auto. Auto takes gcc only with a toolchain, auto-no-gcc takes
    // tcc even with one, and an explicit gcc stands without one.
    const Backend backends[] = {
        {"bogus", "tcc", 1, OVERLAY_BACKEND_TCC}, {"bogus", "", 1, OVERLAY_BACKEND_GCC},
        {nullptr, "auto-no-gcc", 1, OVERLAY_BACKEND_TCC}, {nullptr, "auto", 0, OVERLAY_BACKEND_TCC},
        {"gcc", "tcc", 0, OVERLAY_BACKEND_GCC}, {"auto", "gcc", 0, OVERLAY_BACKEND_TCC},
    };
    for (const Backend& b : backends) {
        if (b.env)
            setenv("PSX_OVERLAY_BACKEND", b.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(b.configured, b.toolchain), b.expected) << b.env << " " << b.configured;
        EXPECT_EQ(overlay_backend_active(), b.expected);
    }
    unsetenv("PSX_OVERLAY_BACKEND");

    // The probe skips an empty entry and one of 480 characters, and keeps its first answer.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string long_dir = scratch.file("d");
    // Grows the path in parts of at most 100 letters, because a single file name of several
    // hundred would be refused by the file system.
    while (long_dir.size() < 480)
        long_dir += "/" + std::string(std::min<std::size_t>(100, 480 - long_dir.size() - 1), 'd');
    long_dir.resize(480);
    // From 479 characters the loop has room for a slash but no letter. Making that slash a letter
    // keeps the entry at 480 characters without a trailing separator.
    if (long_dir.back() == '/')
        long_dir.back() = 'd';
    std::filesystem::create_directories(long_dir);
    const std::string tools = scratch.file("tools");
    std::filesystem::create_directory(tools);
    // Both folders get an executable cc, so only the length of the entry can explain why the one
    // in long_dir is not found.
    for (const std::string& dir : {long_dir, tools}) {
        std::ofstream(dir + "/cc") << "";
        chmod((dir + "/cc").c_str(), 0755);
    }
    struct Probe {
        std::string path;
        int expected;
    };
    const Probe probes[] = {{"::" + long_dir, 0}, {long_dir + "::" + tools, 1}, {"", 0}};
    for (const Probe& p : probes) {
        autocompile_diag_reset_for_test();
        setenv("PATH", p.path.c_str(), 1);
        EXPECT_EQ(autocompile_toolchain_available(), p.expected) << p.path;
        // This PATH does hold a cc, so for the probes that expect 0 a fresh search would now
        // answer 1. Only the remembered answer passes; the diagnostic reset at the top of the loop
        // clears it for the next probe.
        setenv("PATH", tools.c_str(), 1);
        EXPECT_EQ(autocompile_toolchain_available(), p.expected); // cached
    }
    setenv("PATH", saved_path.c_str(), 1);

    // A quoted interpreter path with spaces; a relative --recompiler under a working folder.
    const std::string spaced = scratch.file("my tools");
    std::filesystem::create_directory(spaced);
    scratch.write("my tools/py", "#!/bin/sh\n");
    chmod((spaced + "/py").c_str(), 0755);
    autocompile_reset_for_test();
    testing::internal::CaptureStdout();
    // The quotes keep the space inside the interpreter's path. build/recomp is never created, so
    // the warning must name both the text as given and the path it resolves to under the working
    // folder.
    autocompile_configure(("\"" + spaced + "/py\" compile_overlays.py --recompiler=build/recomp").c_str(),
                          scratch.path().c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(printed, ("quorvalin: overlay autocompile interpreter: " + spaced + "/py\n").c_str()))
        << printed;
    const std::string resolved = scratch.file("build/recomp");
    EXPECT_TRUE(contains(printed, ("quorvalin: WARNING: overlay autocompile --recompiler \"build/recomp\" does not "
                                   "exist (resolved to \"" + resolved + "\").\n")
                                      .c_str()))
        << printed;
    EXPECT_TRUE(contains(autocompile_degraded_reason(), ("(resolved to \"" + resolved + "\")").c_str()));
    EXPECT_EQ(autocompile_configured(), 1); // reported, still attempted

    // A relative interpreter is started from the working folder, so it is looked for there.
    chmod(scratch.write("venv/bin/py", "#!/bin/sh\n").c_str(), 0755);
    // The first degraded reason stays once set, so without this reset the one from the missing
    // recompiler would still be there when none is expected below.
    autocompile_reset_for_test();
    testing::internal::CaptureStdout();
    autocompile_configure("venv/bin/py compile_overlays.py", scratch.path().c_str());
    const std::string relative = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(relative,
                         ("quorvalin: overlay autocompile interpreter: " + scratch.file("venv/bin/py") + "\n").c_str()))
        << relative;
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);

    autocompile_reset_for_test();
    testing::internal::CaptureStdout();
    // A bare name without a slash is searched for on PATH, unlike venv/bin/py above, and the
    // reason says so.
    autocompile_configure("no-such-interpreter-qv script.py", nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(autocompile_degraded_reason()),
              "overlay autocompile interpreter \"no-such-interpreter-qv\" does not resolve on PATH; every compile run "
              "will fail and overlay execution will stay in the interpreter.");
}

TEST_F(Autocompile, TheStatusObjectParsesAndEscapesTheTail)
{
    char buf[8192];
    ASSERT_GT(autocompile_status_json(buf, sizeof buf), 0);
    EXPECT_TRUE(json_parses(buf));
    EXPECT_TRUE(contains(buf, "\"configured\":0,\"state\":\"idle\""));
    EXPECT_TRUE(contains(buf, "\"output_tail\":\"\"}"));

    // Written through out.buffer so that the exact bytes reach the pipe, with no encoding by
    // Python's text layer.
    use(fake("odd.py", "out.buffer.write(b'tab\\there \"q\" \\\\ cr\\r\\n\\x01 caf\\xc3\\xa9\\n')\nout.flush()\n"
                       "os._exit(2)\n"));
    ASSERT_TRUE(run_once());
    const int n = autocompile_status_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, (int)sizeof buf);
    EXPECT_TRUE(json_parses(buf)) << buf;
    EXPECT_TRUE(contains(buf, "\"output_tail\":\"tab\\there \\\"q\\\" \\\\ cr\\n\\u0001 caf\\u00c3\\u00a9\\n\"}")) << buf;
    // A failed run still ends with a rescan. One failure is below the three that report the runner
    // broken, so degraded stays 0.
    EXPECT_TRUE(contains(buf, "\"runs\":1,\"fails\":1,\"rescans\":1,\"last_exit\":2,\"consecutive_fails\":1,"));
    EXPECT_TRUE(contains(buf, "\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1,\"state\":\"idle\""));
}

TEST(CommandWords, QuotesGroupAndNothingIsInterpreted)
{
    struct Case {
        const char* text;
        std::vector<std::string> words; // empty with ok false: refused
        bool ok;
    };
    // Inside double quotes a backslash escapes only a quote or another backslash, so \n there
    // stays two characters. Touching pieces join, a"b"c giving abc, and an empty pair of quotes
    // still makes a word.
    const Case cases[] = {
        {"py -3  tools/c.py\t--x", {"py", "-3", "tools/c.py", "--x"}, true},
        {"\"my tools/py\" 'a b' c\\ d", {"my tools/py", "a b", "c d"}, true},
        {"\"x\\\"y\\\\z\\n\"", {"x\"y\\z\\n"}, true},
        {"'a\\b' a\"b\"c \"\"", {"a\\b", "abc", ""}, true},
        {"'x\\\\y'", {"x\\\\y"}, true}, // no escape at all inside single quotes
        {"run; rm -rf $HOME `id`", {"run;", "rm", "-rf", "$HOME", "`id`"}, true},
        {"\"unterminated", {}, false},
        {"trailing\\", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_EQ(process_split_words(c.text, &words, &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(words, c.words) << c.text;
        else
            EXPECT_FALSE(error.empty()) << c.text;
    }
}

// A job's entry replaces the inherited one of the same name only, never one
// whose name is a prefix of it.
TEST(ChildProcess, JobEntriesReplaceOnlyTheSameName)
{
    EnvVar a("QV_CHILD_A", "inherited");
    EnvVar ab("QV_CHILD_AB", "inherited");
    ProcessSpawn job;
    job.program = "/usr/bin/env";
    job.argv = {"env"};
    // QV_CHILD_AB must be replaced, while the inherited QV_CHILD_A, a prefix of both names here,
    // must survive.
    job.env = {"QV_CHILD_AB=job", "QV_CHILD_ABC=job"};
    int fd = -1;
    const pid_t pid = process_spawn(job, &fd);
    ASSERT_GT(pid, 0);
    std::string out;
    char chunk[4096];
    // Reads to the end before waiting for the exit: a child with more output than the pipe holds
    // would otherwise block, and the wait would never return.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(process_wait_exit_code(pid), 0);
    // The line feeds on both sides make this match a whole line of the env output, not part of a
    // longer entry.
    EXPECT_NE(out.find("\nQV_CHILD_A=inherited\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("QV_CHILD_AB=inherited"), std::string::npos) << out;
    EXPECT_NE(out.find("\nQV_CHILD_AB=job\n"), std::string::npos) << out;
}

// An empty PATH entry is the working folder, as for execvp.
TEST(ChildProcess, AnEmptyPathEntryIsTheWorkingFolder)
{
    ScratchDir d;
    const std::filesystem::path tool = d.write("qv_m_tool", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(d.path());
    {
        // The middle entry, between the two colons, is the empty one. The second PATH has no such
        // entry and finds nothing from the same folder, so the first hit can only come from it.
        EnvVar path("PATH", "/nonexistent::/nonexistent2");
        EXPECT_EQ(process_find_program("qv_m_tool"), "./qv_m_tool");
        EnvVar none("PATH", "/nonexistent");
        EXPECT_EQ(process_find_program("qv_m_tool"), "");
    }
    std::filesystem::current_path(back);
}
