// The recompiler runner. One run is one child process and two threads: the
// watch thread reads the child's output, keeps its last 8 KiB and turns
// protocol lines into queued announcements; the prepare thread checks and
// maps announced modules one at a time. The hand-off to the main thread is a
// single slot: a module is prepared only once the previous one was
// committed, so the main thread never holds more than one mapped module it
// has not looked at. All three share one mutex and one condition variable.
//
// A run succeeds when the child exited 0 with a result line that counts no
// failures and every announcement was read, prepared and committed. A module
// the loader already holds (its path loaded, or a validated duplicate pair)
// counts as committed: its code is covered. Failures back off 1 s, 2 s, 4 s
// ... up to 5 minutes.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "overlay/autocompile.h"
#include "overlay/autocompile_state.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

// Never destroyed: an exit that skips the shut-down (a fatal halt's, a
// watchdog's) must not terminate in a running thread's destructor. A static
// object (zeroed, and bound to the reference before any file's dynamic
// initialisation), whose destructor does nothing.
union StateHolder {
    AutocompileState state;
    // Value-initialising the member zeroes the counters, flags and queue pointers and then applies
    // its default initialisers, so exit_code starts at -1 and the rest at 0 or null. A union does
    // not construct such a member unless told to.
    StateHolder() : state() {}
    ~StateHolder() {}
};
StateHolder s_holder;

} // namespace

AutocompileState& g_autocompile = s_holder.state;

namespace {

AutocompileState& S = g_autocompile;
uint64_t (*s_clock)(void);

// The trailing space is part of the prefix. The length leaves out the terminating zero, so it is
// 20, and everything from byte 20 of the line on is the module's path.
constexpr char kPublished[] = "PSX_SHARD_PUBLISHED ";
constexpr std::size_t kPublishedLen = sizeof kPublished - 1;
constexpr int kPrepareAttempts = 3;

int provider_configured(void) { return autocompile_configured(); }
int provider_request(void) { return autocompile_request(); }
int provider_busy(void) { return autocompile_busy(); }
void provider_poll_main(void) { autocompile_poll_main(); }

const CodeProvider s_gcc = {"gcc", provider_configured, provider_request, provider_busy, provider_poll_main};
const CodeProvider* s_active = &s_gcc;

// Appends text to the output tail, keeping its last kAutocompileTailMax bytes. Under the lock.
void tail_append(const char* data, std::size_t n)
{
    // A piece at least as large as the buffer replaces it whole. Below that size, just enough old
    // bytes are dropped: with 8000 held and 500 new, keep is min(8000, 7692) = 7692, and the
    // length ends at 8192.
    if (n >= (std::size_t)kAutocompileTailMax) {
        std::memcpy(S.out, data + n - kAutocompileTailMax, kAutocompileTailMax);
        S.out_len = kAutocompileTailMax;
        return;
    }
    const std::size_t keep = std::min<std::size_t>((std::size_t)S.out_len, kAutocompileTailMax - n);
    // The old and new places of the kept bytes can overlap, hence memmove. It must run before the
    // new bytes are copied in behind them.
    std::memmove(S.out, S.out + S.out_len - keep, keep);
    std::memcpy(S.out + keep, data, n);
    S.out_len = (int)(keep + n);
}

// Frees a whole chain along with the modules its nodes hold. It calls into the loader, so callers
// detach the nodes and release the lock first. Nodes from the raw queue arrive with a null
// prepared pointer.
void free_queue(PublishNode* node)
{
    while (node) {
        PublishNode* next = node->next;
        overlay_loader_discard_prepared(node->prepared);
        std::free(node);
        node = next;
    }
}

// Empties both queues; 0 while a module is being prepared or committed.
int publish_discard_all(void)
{
    std::unique_lock<std::mutex> hold(S.lock);
    // A node being prepared or committed is in neither queue and belongs to the thread working on
    // it. Refusing here keeps autocompile_request from resetting the counters and flags under that
    // work.
    if (S.preparing || S.commit_active)
        return 0;
    PublishNode* raw = S.raw_head;
    PublishNode* ready = S.ready_head;
    S.raw_head = S.raw_tail = S.ready_head = S.ready_tail = nullptr;
    S.ready_count = 0;
    // Wakes the prepare thread, which may be waiting for the ready slot to empty or for the raw
    // queue to change.
    S.cv.notify_all();
    hold.unlock();
    free_queue(raw);
    free_queue(ready);
    return 1;
}

// Counts one failed run and sets the earliest time of the next. The first failure waits 1000 ms,
// the fourth 1000 << 3 = 8000 ms, the ninth 256000 ms; the tenth would be 512000 ms and is cut to
// 300000.
void count_failed_run(void)
{
    S.fails++;
    uint64_t delay = 300000;
    // The streak stops growing at 31, which bounds the shift at 30 so it cannot overflow. Later
    // failures keep the 300000 ms set above.
    if (S.consecutive_fails <= 30) {
        const uint32_t n = ++S.consecutive_fails;
        delay = n == 1 ? 1000 : std::min<uint64_t>(1000ull << (n - 1), 300000);
    }
    S.retry_not_before_ms = autocompile_now_ms() + delay;
    autocompile_report_broken_once();
}

// One finished output line. Under the lock.
void take_line(void)
{
    // The reader stores at most kAutocompileLineMax - 1 characters, so there is room for this
    // zero. The parser and strlen below depend on it.
    S.line[S.line_len] = '\0';
    uint32_t ok, failed, skipped;
    // An overlong line is dropped whole, even if its beginning looks like a valid announcement,
    // since its path would be cut short. The one parse failure counted here is enough to fail the
    // run.
    if (S.line_overflow) {
        S.parse_fail_run++;
    } else if (autocompile_parse_result_line(S.line, &ok, &failed, &skipped)) {
        // A later result line overwrites an earlier one, so the last one parsed decides the run.
        S.shard_result_seen = 1;
        S.shard_ok = ok;
        S.shard_fail = failed;
        S.shard_skipped = skipped;
    } else if ((std::size_t)S.line_len > kPublishedLen && std::memcmp(S.line, kPublished, kPublishedLen) == 0) {
        const char* path = S.line + kPublishedLen;
        // The path must fit the node with its terminating zero: 767 characters pass, 768 count as
        // a parse failure.
        if (std::strlen(path) >= (std::size_t)kAutocompilePathMax) {
            S.parse_fail_run++;
        } else if (auto* node = static_cast<PublishNode*>(std::calloc(1, sizeof(PublishNode)))) {
            std::memcpy(node->path, path, std::strlen(path) + 1);
            (S.raw_tail ? S.raw_tail->next : S.raw_head) = node;
            S.raw_tail = node;
            S.cv.notify_all();
        } else {
            // Without memory for the node the announcement is lost. The run goes on, but the drop
            // count keeps it from being a success.
            S.drops_run++;
        }
    }
    S.line_len = 0;
    S.line_overflow = 0;
}

// Owns the read end of the pipe and the reaping of the child. It reads to the end of the output,
// collects the exit code, and only then sets input_done, which lets the prepare thread finish once
// its queue is empty.
void watch_main(int fd, pid_t pid)
{
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the output and any read error other than an interrupted call both end the
        // reading.
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> hold(S.lock);
        for (ssize_t i = 0; i < n; i++) {
            const char c = chunk[i];
            // Carriage returns are left out of the assembled line, so CR LF endings parse like
            // plain LF. The output tail still receives the raw bytes.
            if (c == '\r')
                continue;
            if (c == '\n')
                take_line();
            else if (S.line_len < kAutocompileLineMax - 1)
                S.line[S.line_len++] = c;
            else
                S.line_overflow = 1;
        }
        tail_append(chunk, (std::size_t)n);
    }
    ::close(fd);
    // Wait without reaping, so that the group id stays ours until shut-down can no longer signal it.
    siginfo_t info;
    while (::waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> hold(S.lock);
        // Text left without a final newline may be a cut-off protocol line, so it is not parsed
        // and counts as a failure.
        if (S.line_len || S.line_overflow) {
            S.parse_fail_run++;
            S.line_len = S.line_overflow = 0;
        }
        if (S.child == pid)
            S.child = 0;
        process_group_forget(pid);
    }
    // The reaping may wait, so it happens outside the lock. The code is stored before input_done
    // is set, so whoever sees the run as done also sees its final exit code.
    S.exit_code.store(process_wait_exit_code(pid));
    std::lock_guard<std::mutex> hold(S.lock);
    S.input_done = 1;
    S.cv.notify_all();
}

// Puts a prepared node into the single ready slot, or discards it on stop.
void hand_over(std::unique_lock<std::mutex>& hold, PublishNode* node)
{
    S.cv.wait(hold, [] { return S.stop || S.ready_count == 0; });
    if (S.stop) {
        hold.unlock();
        free_queue(node);
        hold.lock();
        return;
    }
    node->next = nullptr;
    S.ready_head = S.ready_tail = node;
    S.ready_count = 1;
    S.ready_highwater = 1;
}

void prepare_main(void)
{
    std::unique_lock<std::mutex> hold(S.lock);
    for (;;) {
        // Sleeps until there is a module, the output has ended, or a stop is asked for. Queued
        // modules are handled before input_done is considered, so a child that exits early loses
        // none of its announcements.
        S.cv.wait(hold, [] { return S.stop || S.raw_head || S.input_done; });
        if (S.stop)
            return;
        if (!S.raw_head) {
            // Reached only with an empty queue and finished input. DONE is not yet idle:
            // autocompile_poll_main still has to join the threads and judge the run.
            S.state.store(AUTOCOMPILE_DONE);
            return;
        }
        // Also waits for a running commit, since the slot is already empty while the main thread
        // works on the module it took. The queue may be emptied during this wait, hence the second
        // test of raw_head below.
        S.cv.wait(hold, [] { return S.stop || !S.raw_head || (S.ready_count == 0 && !S.commit_active); });
        if (S.stop)
            return;
        if (!S.raw_head)
            continue;
        PublishNode* node = S.raw_head;
        S.raw_head = node->next;
        if (!S.raw_head)
            S.raw_tail = nullptr;
        node->next = nullptr;
        // The flag marks the node as held outside both queues while the lock is released for the
        // slow loader call. It must be set before the unlock.
        S.preparing = 1;
        hold.unlock();

        OverlayPrepared* prepared = nullptr;
        uint64_t took_us = 0;
        // Up to three tries with 100 ms between them, so at most 200 ms of waiting. A stop cuts
        // the wait short and leaves prepared null. took_us keeps the time of the last try only.
        for (int attempt = 0; attempt < kPrepareAttempts; attempt++) {
            if (attempt > 0) {
                hold.lock();
                S.prepare_retry++;
                const bool stopped = S.cv.wait_for(hold, std::chrono::milliseconds(100), [] { return S.stop != 0; });
                hold.unlock();
                if (stopped)
                    break;
            }
            const uint64_t start = platform_monotonic_ns();
            prepared = overlay_loader_prepare_published(node->path);
            took_us = (platform_monotonic_ns() - start) / 1000;
            if (prepared)
                break;
        }

        hold.lock();
        S.preparing = 0;
        // Counts modules, not tries; the extra tries are in prepare_retry.
        S.prepare_count++;
        S.prepare_total_us += took_us;
        S.prepare_last_us = took_us;
        S.prepare_max_us = std::max(S.prepare_max_us, took_us);
        if (!prepared) {
            S.prepare_fail++;
            S.prepare_giveup++;
            // This count, unlike the two statistics above, makes the run fail. The thread goes on
            // with the next module all the same.
            S.load_fail_run++;
            hold.unlock();
            std::free(node);
            hold.lock();
            continue;
        }
        node->prepared = prepared;
        // A stop may have come while the lock was released. The module is then given back here, as
        // no commit will follow.
        if (S.stop) {
            hold.unlock();
            free_queue(node);
            return;
        }
        hand_over(hold, node);
        if (S.stop)
            return;
    }
}

// Must be called without the lock, which both threads need in order to finish. A joined or never
// started thread is not joinable, so repeated calls do nothing.
void join_run_threads(void)
{
    if (S.prepare_thread.joinable())
        S.prepare_thread.join();
    if (S.watch_thread.joinable())
        S.watch_thread.join();
}

// Why the command cannot start, or "" with the spawn filled in.
std::string plan_spawn(ProcessSpawn* spawn)
{
    std::string error;
    if (!process_split_words(S.cmd, &spawn->argv, &error))
        return error;
    if (spawn->argv.empty())
        return "the command is empty";
    // A relative name is started from the child's folder: check the file found there.
    const std::string& name = spawn->argv[0];
    // With the folder /work, the name tools/cc is looked up as /work/tools/cc. A bare name such as
    // cc, or one starting with a slash, is passed on unchanged.
    spawn->program = S.cwd[0] && name.find('/') != std::string::npos && name[0] != '/'
                         ? process_find_program((std::string(S.cwd) + "/" + name).c_str())
                         : process_find_program(name.c_str());
    if (spawn->program.empty())
        return "\"" + spawn->argv[0] + "\" is not found";
    const std::string unsafe = process_program_unsafe(spawn->program.c_str());
    if (!unsafe.empty())
        return "\"" + spawn->program + "\" " + unsafe;
    // The two folders are passed on only when set; the variables after them are given to every
    // run.
    if (S.cache_dir[0])
        spawn->env.push_back(std::string("PSX_OVERLAY_CACHE_DIR=") + S.cache_dir);
    if (S.captures[0])
        spawn->env.push_back(std::string("PSX_OVERLAY_CAPTURES=") + S.captures);
    spawn->env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    spawn->env.push_back("PSX_OVERLAY_FLAVOR=0");
    spawn->cwd = S.cwd;
    spawn->nice = 10;
    return "";
}

// A run that could not start: its reason goes into the output tail, so the
// broken report shows it.
void refuse_run(const std::string& why)
{
    {
        std::lock_guard<std::mutex> hold(S.lock);
        const std::string line = "quorvalin: overlay autocompile run not started: " + why + "\n";
        tail_append(line.data(), line.size());
    }
    autocompile_set_degraded("overlay autocompile cannot start: %s. Every compile will fail and overlay execution "
                             "will stay in the interpreter.",
                             why.c_str());
    count_failed_run();
}

// Copies text with its terminating zero if it is shorter than the array, so a 512-byte field takes
// at most 511 characters. Null is stored as an empty string. If it does not fit, the old content
// stays and the caller has to clear it.
template <std::size_t N> bool fits(const char* text, char (&out)[N])
{
    const std::size_t len = text ? std::strlen(text) : 0;
    if (len >= N)
        return false;
    std::memcpy(out, text ? text : "", len + 1);
    return true;
}

} // namespace

uint64_t autocompile_now_ms(void) { return s_clock ? s_clock() : platform_monotonic_ns() / 1000000; }
// A null function brings back the monotonic platform clock.
void autocompile_set_clock(uint64_t (*now_ms)(void)) { s_clock = now_ms; }

void code_provider_init(const char* backend, int gcc_toolchain)
{
    overlay_backend_resolve(backend, gcc_toolchain);
    s_active = &s_gcc;
}

const CodeProvider* code_provider_active(void) { return s_active; }

void code_provider_set_active_for_test(const CodeProvider* provider) { s_active = provider ? provider : &s_gcc; }

void autocompile_configure(const char* cmd, const char* cwd)
{
    S.lock_init = 1;
    if (!fits(cmd, S.cmd) || !fits(cwd, S.cwd)) {
        const bool long_cmd = cmd && std::strlen(cmd) >= sizeof S.cmd;
        autocompile_set_degraded("overlay autocompile %s is too long (%zu bytes, at most %zu); nothing will be "
                                 "compiled and overlay execution stays in the interpreter.",
                                 long_cmd ? "command" : "working folder", std::strlen(long_cmd ? cmd : cwd),
                                 (long_cmd ? sizeof S.cmd : sizeof S.cwd) - 1);
        // An empty command is what marks the runner as not configured, so clearing it turns
        // requests away until a later configure succeeds.
        S.cmd[0] = S.cwd[0] = '\0';
        return;
    }
    // Keeps a command from being accepted after the cache paths were refused. Setting fitting
    // paths later does not bring the command back: configure must be called again.
    if (S.paths_refused)
        S.cmd[0] = '\0';
    if (S.cmd[0]) {
        autocompile_report_interpreter();
        autocompile_check_path_args();
    }
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures)
{
    S.paths_refused = 0;
    if (fits(cache_dir, S.cache_dir) && fits(captures, S.captures))
        return;
    S.paths_refused = 1;
    const char* longer = cache_dir && std::strlen(cache_dir) >= sizeof S.cache_dir ? cache_dir : captures;
    autocompile_set_degraded("overlay autocompile path \"%.80s...\" is too long (%zu bytes, at most %zu); nothing "
                             "will be compiled and overlay execution stays in the interpreter.",
                             longer, std::strlen(longer), sizeof S.cache_dir - 1);
    // One path may have been copied before the other failed. Both are cleared, along with any
    // command configured earlier, so no run starts with half of its folders.
    S.cache_dir[0] = S.captures[0] = S.cmd[0] = '\0';
}

int autocompile_configured(void) { return S.cmd[0] != '\0'; }
// A run whose threads are done still counts as busy until the main thread has polled and closed
// it.
int autocompile_busy(void) { return S.state.load() != AUTOCOMPILE_IDLE; }

// Starts a run and returns 1 only once the child and both threads are going. It returns 0 without
// a command, while a run is open, before the back-off has passed, or when the start fails. A retry
// time of 0 means no back-off.
int autocompile_request(void)
{
    if (!S.cmd[0] || S.state.load() != AUTOCOMPILE_IDLE ||
        (S.retry_not_before_ms && autocompile_now_ms() < S.retry_not_before_ms))
        return 0;
    if (!publish_discard_all())
        return 0;
    {
        std::lock_guard<std::mutex> hold(S.lock);
        S.parse_fail_run = S.load_fail_run = S.drops_run = 0;
        S.ready_highwater = 0;
        S.prepare_count = S.prepare_fail = S.prepare_retry = S.prepare_giveup = 0;
        S.prepare_total_us = S.prepare_max_us = S.prepare_last_us = 0;
        // Clearing stop matters after a shut-down or a failed start, which leave it set; new
        // threads would otherwise return at once.
        S.commit_active = S.input_done = S.stop = 0;
        S.line_len = S.line_overflow = 0;
        S.out_len = 0;
        S.exit_code.store(-1);
        S.shard_result_seen = 0;
        S.shard_ok = S.shard_fail = S.shard_skipped = 0;
    }
    ProcessSpawn spawn;
    const std::string why = plan_spawn(&spawn);
    if (!why.empty()) {
        refuse_run(why);
        return 0;
    }
    int fd = -1;
    const pid_t pid = process_spawn(spawn, &fd);
    if (pid < 0) {
        // Returning here leaves the back-off and the failure counts alone, so the next request may
        // try again at once.
        if (errno == EMFILE || errno == ENFILE) // no pipe: not the command's fault
            return 0;
        refuse_run(std::string("starting \"") + spawn.program + "\" failed: " + std::strerror(errno));
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(S.lock);
        S.child = pid;
        process_group_note(pid);
    }
    // Set before the threads start, because a very short run can reach DONE at once, and a later
    // store would overwrite that and leave the run open for good.
    S.state.store(AUTOCOMPILE_RUNNING);
    S.runs++;
    try {
        // The prepare thread starts first because it owns nothing yet and can be ended with stop
        // alone. The watch thread takes over the pipe and the child, so it comes last.
        S.prepare_thread = std::thread(prepare_main);
        S.watch_thread = std::thread(watch_main, fd, pid);
    } catch (const std::system_error&) {
        ::killpg(pid, SIGKILL);
        process_group_forget(pid); // before the reap below or the watch thread's
        // With no watch thread, nobody else would close the pipe or reap the killed child.
        if (!S.watch_thread.joinable()) {
            ::close(fd);
            process_wait_exit_code(pid);
        }
        {
            std::lock_guard<std::mutex> hold(S.lock);
            S.stop = 1;
            S.child = 0;
            S.cv.notify_all();
        }
        join_run_threads();
        S.state.store(AUTOCOMPILE_IDLE);
        count_failed_run();
        return 0;
    }
    return 1;
}

void autocompile_poll_main(void)
{
    // Until the first configure there is nothing to commit or finish.
    if (!S.lock_init)
        return;
    std::unique_lock<std::mutex> hold(S.lock);
    if (PublishNode* node = S.ready_head) {
        S.ready_head = S.ready_tail = nullptr;
        S.ready_count--;
        // Set in the same locked step that empties the slot. Otherwise the prepare thread could
        // see the slot free and start on the next module during this commit.
        S.commit_active++;
        hold.unlock();
        char canon[OVERLAY_PATH_MAX];
        // The path is copied before the commit because the prepared module is not touched
        // afterwards. Only the node itself is freed below.
        std::snprintf(canon, sizeof canon, "%s", overlay_loader_prepared_path(node->prepared));
        const int result = overlay_loader_commit_published(node->prepared);
        // Refused because the loader holds the code already: covered, not failed.
        const bool covered = result >= 1 || result == -1 || (result == 0 && overlay_loader_path_loaded(canon));
        std::free(node);
        hold.lock();
        // One module that was not taken in fails the whole run, though those already committed
        // stay in use.
        if (!covered)
            S.load_fail_run++;
        S.commit_active = 0;
        S.cv.notify_all();
        S.rescans++;
    }
    if (S.state.load() != AUTOCOMPILE_DONE || S.raw_head || S.ready_head || S.preparing || S.commit_active)
        return;
    hold.unlock();
    join_run_threads();

    hold.lock();
    // Fallback for a result that take_line did not recognise: the last occurrence of the marker in
    // the kept output is parsed, wherever in its line it starts. If the line was overlong or
    // unterminated, its parse failure still fails the run.
    if (!S.shard_result_seen) {
        static constexpr char kResult[] = "PSX_SHARD_RESULT";
        const std::string tail(S.out, (std::size_t)S.out_len);
        const std::size_t at = tail.rfind(kResult);
        if (at != std::string::npos) {
            const std::size_t end = tail.find('\n', at);
            std::string line = tail.substr(at, (end == std::string::npos ? tail.size() : end) - at);
            line.resize(std::min<std::size_t>(line.size(), 255));
            uint32_t ok, failed, skipped;
            if (autocompile_parse_result_line(line.c_str(), &ok, &failed, &skipped)) {
                S.shard_result_seen = 1;
                S.shard_ok = ok;
                S.shard_fail = failed;
                S.shard_skipped = skipped;
            }
        }
    }
    // The per-run count is reset by the next request; this total goes on across runs.
    if (S.shard_result_seen)
        S.shard_fail_total += S.shard_fail;
    // The exit code alone is not enough: a child that exits 0 without a result line, or with one
    // lost announcement, still leads to the back-off.
    const bool success = S.shard_result_seen && S.shard_fail == 0 && S.drops_run == 0 && S.load_fail_run == 0 &&
                         S.parse_fail_run == 0 && S.exit_code.load() == 0;
    hold.unlock();
    S.state.store(AUTOCOMPILE_IDLE);
    overlay_loader_rescan();
    S.rescans++;
    if (success) {
        // One success ends the streak, so the next failure waits 1 s again.
        S.consecutive_fails = 0;
        S.retry_not_before_ms = 0;
    } else {
        count_failed_run();
    }
}

// Kills the child's process group, ends both threads and returns the state the run was in. stop
// stays set until the next request clears it.
int autocompile_shutdown(void)
{
    if (!S.lock_init)
        return AUTOCOMPILE_IDLE;
    pid_t child;
    {
        std::lock_guard<std::mutex> hold(S.lock);
        S.stop = 1;
        S.cv.notify_all();
        child = S.child;
        // Signalled under the lock: the watch thread clears the child only
        // under it, before reaping, so the group id cannot have been reused.
        if (child > 0)
            ::killpg(child, SIGKILL);
    }
    join_run_threads();
    // Runs after the join, when no thread can be preparing a module or adding to the queues. It
    // gives back what was announced or prepared but never committed.
    publish_discard_all();
    return S.state.exchange(AUTOCOMPILE_IDLE);
}

void autocompile_reset_for_test(void)
{
    autocompile_shutdown();
    // The shut-down returns early when nothing was configured, so the queues are emptied here in
    // that case too.
    publish_discard_all();
    std::lock_guard<std::mutex> hold(S.lock);
    S.cmd[0] = S.cwd[0] = S.cache_dir[0] = S.captures[0] = '\0';
    S.runs = S.fails = S.rescans = S.consecutive_fails = 0;
    S.retry_not_before_ms = 0;
    S.exit_code.store(-1);
    S.shard_result_seen = 0;
    S.shard_ok = S.shard_fail = S.shard_skipped = S.shard_fail_total = 0;
    S.out_len = S.line_len = S.line_overflow = 0;
    S.ready_highwater = S.preparing = S.commit_active = S.input_done = S.stop = 0;
    S.parse_fail_run = S.load_fail_run = S.drops_run = 0;
    S.prepare_count = S.prepare_fail = S.prepare_retry = S.prepare_giveup = 0;
    S.prepare_total_us = S.prepare_max_us = S.prepare_last_us = 0;
    // Clearing lock_init makes polling and shut-down do nothing again until the next configure.
    S.lock_init = S.paths_refused = 0;
    s_clock = nullptr;
    autocompile_diag_reset_for_test();
}
