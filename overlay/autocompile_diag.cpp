// What surrounds the recompiler runner without running the child: the
// backend choice, the compiler probe, the checks made when a command is
// configured, the degraded reason and the status object.
//
// A degraded reason is the first thing that makes every compile fail; it is
// kept for the whole process (a later success does not clear it), so the
// crash report and the debug server show why native overlay code is
// missing even after the console scrolled away.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "overlay/autocompile.h"
#include "overlay/autocompile_state.h"
#include "platform/process.h"

namespace {

// The runner's shared state. In this file its output buffer and publish counters are read under
// S.lock, and only once lock_init is set.
AutocompileState& S = g_autocompile;

int s_backend;
// -1 until PATH has been searched, then the kept answer, 0 or 1.
int s_toolchain = -1;
// An empty string means that no reason has been recorded.
char s_degraded[600];
int s_reported_broken;
std::mutex s_degraded_lock;

// fallback applies only to a null or empty name; an unknown name gives AUTO whatever the fallback
// is.
int backend_want(const char* name, int fallback)
{
    if (!name || !*name)
        return fallback;
    if (!std::strcmp(name, "gcc"))
        return OVERLAY_BACKEND_GCC;
    if (!std::strcmp(name, "tcc"))
        return OVERLAY_BACKEND_TCC;
    if (!std::strcmp(name, "auto-no-gcc"))
        return OVERLAY_BACKEND_AUTO_NO_GCC;
    return OVERLAY_BACKEND_AUTO;
}

// stat follows symbolic links, so a dangling link counts as missing, while a directory counts as
// existing.
bool path_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

const char* state_name(int state)
{
    return state == AUTOCOMPILE_RUNNING ? "running" : state == AUTOCOMPILE_DONE ? "done" : "idle";
}

// Two passes: the first, without a buffer, only measures, and the second writes into room for the
// text and its terminator, which the resize then drops. Both must get the same data and limit, or
// the measured length would not fit.
std::string escaped(const char* data, std::size_t len, std::size_t limit)
{
    const std::size_t n = json_escape_into(JSON_ESCAPE_STATUS, data, len, limit, nullptr, 0);
    std::string out(n + 1, '\0');
    json_escape_into(JSON_ESCAPE_STATUS, data, len, limit, out.data(), out.size());
    out.resize(n);
    return out;
}

} // namespace

int overlay_backend_resolve(const char* configured, int gcc_toolchain)
{
    int want = backend_want(configured, OVERLAY_BACKEND_AUTO);
    const char* env = std::getenv("PSX_OVERLAY_BACKEND");
    if (env && *env) {
        // backend_want turns unknown names into AUTO, so the variable is checked first. With "gcc"
        // configured, a misspelt value leaves gcc in force, while an explicit "auto" replaces it.
        const bool known = !std::strcmp(env, "gcc") || !std::strcmp(env, "tcc") || !std::strcmp(env, "auto-no-gcc") ||
                           !std::strcmp(env, "auto");
        if (known)
            want = backend_want(env, OVERLAY_BACKEND_AUTO);
    }
    // The wish is reduced to a real backend: auto-no-gcc becomes tcc, and auto depends on whether
    // the caller has a gcc toolchain. After this, s_backend is either gcc or tcc.
    switch (want) {
    case OVERLAY_BACKEND_GCC:
        s_backend = OVERLAY_BACKEND_GCC;
        break;
    case OVERLAY_BACKEND_TCC:
    case OVERLAY_BACKEND_AUTO_NO_GCC:
        s_backend = OVERLAY_BACKEND_TCC;
        break;
    default:
        s_backend = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    }
    return s_backend;
}

const char* overlay_backend_name(int code)
{
    switch (code) {
    case OVERLAY_BACKEND_GCC:
        return "gcc";
    case OVERLAY_BACKEND_TCC:
        return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

int overlay_backend_active(void) { return s_backend; }

int autocompile_toolchain_available(void)
{
    if (s_toolchain >= 0)
        return s_toolchain;
    // Stored before the search, so that a search that finds nothing is remembered too and later
    // calls do not walk PATH again.
    s_toolchain = 0;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "";
    std::size_t at = 0;
    // For "/a:/b" the position goes 0, 3, 6 and the loop ends as 6 passes the length of 5. A
    // trailing colon gives one more, empty folder, which is skipped below.
    while (!s_toolchain && at <= folders.size() && !folders.empty()) {
        std::size_t colon = folders.find(':', at);
        if (colon == std::string::npos)
            colon = folders.size();
        const std::string folder = folders.substr(at, colon - at);
        at = colon + 1;
        // An empty PATH element traditionally means the current folder; it is not searched here.
        if (folder.empty() || folder.size() >= 480)
            continue;
        for (const char* compiler : {"gcc", "cc", "clang"}) {
            const std::string candidate = folder + "/" + compiler;
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), R_OK) == 0) {
                s_toolchain = 1;
                break;
            }
        }
    }
    return s_toolchain;
}

// Checks that the first word of the command can be found, and prints where. With the working
// folder "/srv", "tools/run" is looked up as "/srv/tools/run", while a bare "python3" is passed on
// unchanged. Each failure is both recorded and printed, since the record keeps only the first
// reason and may already be taken.
void autocompile_report_interpreter(void)
{
    std::vector<std::string> words;
    std::string error;
    if (!process_split_words(S.cmd, &words, &error)) {
        autocompile_set_degraded("overlay autocompile command cannot be read: %s; every compile run will fail and "
                                 "overlay execution will stay in the interpreter.",
                                 error.c_str());
        std::printf("quorvalin: overlay autocompile command cannot be read: %s\n", error.c_str());
        std::fflush(stdout);
        return;
    }
    // An empty command has no program to look for, so nothing is reported.
    if (words.empty() || words[0].empty())
        return;
    const std::string token = words[0].substr(0, 259);
    // Looked for where the runner starts it: a relative name with a folder in the working folder.
    const std::string found = S.cwd[0] && token.find('/') != std::string::npos && token[0] != '/'
                                  ? process_find_program((std::string(S.cwd) + "/" + token).c_str())
                                  : process_find_program(token.c_str());
    if (found.empty()) {
        autocompile_set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run "
                                 "will fail and overlay execution will stay in the interpreter.",
                                 token.c_str());
        std::printf("quorvalin: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run "
                    "will fail.\n",
                    token.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf("quorvalin: overlay autocompile interpreter: %s\n", found.c_str());
    std::fflush(stdout);
}

// Looks for the value of each option, as the next word or after '=', and reports it when the path
// does not exist. An option that is absent or has no value is passed over. Both options are
// checked even if the first fails: each missing path is printed, but only the first can become the
// degraded reason.
void autocompile_check_path_args(void)
{
    std::vector<std::string> words;
    std::string error;
    if (!process_split_words(S.cmd, &words, &error))
        return; // the interpreter report told why
    for (const std::string option : {"--recompiler", "--runtime-include"}) {
        std::string value;
        for (std::size_t i = 0; i < words.size(); i++) {
            const std::string& w = words[i];
            // This is only a prefix test. A longer option such as "--recompiler-x" passes it and
            // is then rejected by the length and '=' tests, and the search goes on to the next
            // word.
            if (w.compare(0, option.size(), option) != 0)
                continue;
            if (w.size() == option.size())
                value = i + 1 < words.size() ? words[i + 1] : "";
            else if (w[option.size()] == '=')
                value = w.substr(option.size());
            else
                continue;
            // The first occurrence of the option decides; later repeats are not looked at.
            break;
        }
        // The joined form still carries its '=': "--recompiler=/opt/r" arrives as "=/opt/r" and
        // becomes "/opt/r". A value of nothing but '=' is erased entirely, because
        // find_first_not_of then returns npos.
        value.erase(0, value.find_first_not_of('='));
        value = value.substr(0, 259);
        if (value.empty())
            continue;
        // A relative path is taken from the child's working folder, not from this process's:
        // "bin/r" with the folder "/srv" is tested as "/srv/bin/r". Without a configured folder
        // the child inherits ours, so the value can be tested as it is.
        const std::string resolved = value[0] == '/' || !S.cwd[0] ? value : std::string(S.cwd) + "/" + value;
        if (path_exists(resolved))
            continue;
        autocompile_set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). "
                                 "Every compile will fail and overlay execution will stay in the interpreter. Fix "
                                 "the path in [runtime] overlay_autocompile_cmd, or build the recompiler where it "
                                 "points.",
                                 option.c_str(), value.c_str(), resolved.c_str());
        std::printf("quorvalin: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                    "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                    "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                    "console.\n",
                    option.c_str(), value.c_str(), resolved.c_str());
        std::fflush(stdout);
    }
}

void autocompile_set_degraded(const char* format, ...)
{
    // Held across both the test and the write, so that two threads cannot both find the buffer
    // empty and mix their messages.
    std::lock_guard<std::mutex> hold(s_degraded_lock);
    if (s_degraded[0])
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_degraded, sizeof s_degraded, format, args);
    va_end(args);
}

// Null when nothing was recorded. The pointer is to the static buffer, so callers must not free
// it.
const char* autocompile_degraded_reason(void) { return s_degraded[0] ? s_degraded : nullptr; }

void autocompile_report_broken_once(void)
{
    // Silent for the first two failures in a row. Once printed, the flag stays set even if a later
    // run succeeds, so a second streak prints nothing.
    if (s_reported_broken || S.consecutive_fails <= 2)
        return;
    s_reported_broken = 1;
    // Has no effect when a reason from the configure-time checks is already there; that one names
    // the cause more closely.
    autocompile_set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being "
                             "compiled to native code, so overlay execution stays in the interpreter. Check "
                             "[runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the "
                             "process working directory.",
                             S.consecutive_fails, S.exit_code.load());
    std::string tail;
    // The tail is copied under the lock and printed after its release, so slow console output does
    // not hold up a thread waiting for it.
    if (S.lock_init) {
        std::lock_guard<std::mutex> hold(S.lock);
        // Takes the end of the buffer, where the latest output is; with nothing captured n is 0
        // and the tail stays empty.
        const int n = std::min(S.out_len, kAutocompileTailMax - 1);
        tail.assign(S.out + S.out_len - n, (std::size_t)n);
    }
    // Must be worked out before the placeholder is put in: it adds a newline only to captured
    // output that lacks one, and the placeholder brings its own.
    const char* suffix = tail.empty() || tail.back() == '\n' ? "" : "\n";
    if (tail.empty())
        tail = "    (no output captured)\n";
    std::printf("quorvalin: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                "exist.\n"
                "  Last compiler output:\n%s%s",
                S.consecutive_fails, S.exit_code.load(), tail.c_str(), suffix);
    std::fflush(stdout);
}

// Fills buf with one JSON object and returns the length the whole object needs, as snprintf does.
// A result of size or more means that the text was cut and is not complete JSON.
int autocompile_status_json(char* buf, int size)
{
    const char* reason = autocompile_degraded_reason();
    const uint64_t now = autocompile_now_ms();
    // The times are unsigned, so a deadline already passed must give 0 instead of wrapping to a
    // huge wait. A deadline of 5000 at time 4200 gives 800.
    const unsigned long long retry_ms = S.retry_not_before_ms > now ? S.retry_not_before_ms - now : 0;
    // These zeros are what is reported while lock_init is not set.
    uint32_t ready = 0, highwater = 0, preparing = 0, count = 0, fail = 0, retry = 0, giveup = 0;
    unsigned long long total = 0, max = 0, last = 0;
    std::string tail;
    if (S.lock_init) {
        std::lock_guard<std::mutex> hold(S.lock);
        ready = (uint32_t)S.ready_count;
        highwater = (uint32_t)S.ready_highwater;
        preparing = (uint32_t)S.preparing;
        count = S.prepare_count;
        fail = S.prepare_fail;
        retry = S.prepare_retry;
        giveup = S.prepare_giveup;
        total = S.prepare_total_us;
        max = S.prepare_max_us;
        last = S.prepare_last_us;
        // At most the last 900 bytes of output. They are escaped while the lock is held, because
        // the source is the shared buffer itself.
        const int n = std::min(S.out_len, 900);
        tail = escaped(S.out + S.out_len - n, (std::size_t)n, 2040);
    }
    const std::string why = reason ? escaped(reason, std::strlen(reason), 712) : "";
    // A size of zero or less is passed as 0, so nothing is written and the needed length is still
    // returned.
    return std::snprintf(
        buf, (std::size_t)(size > 0 ? size : 0),
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        reason ? 1 : 0, why.c_str(), autocompile_configured(), state_name(S.state.load()), S.runs, S.fails, S.rescans,
        S.exit_code.load(), S.consecutive_fails, retry_ms, S.shard_ok, S.shard_fail, S.shard_skipped,
        S.shard_fail_total, S.shard_result_seen, ready, highwater, preparing, count, fail, retry, giveup, total, max,
        last, tail.c_str());
}

// Reads the child's summary line. The three counts must come first and in this order; further
// name=digits fields may follow and are checked but ignored, as in "skipped=1 cached=4". Anything
// else after the counts refuses the whole line, and the outputs are written only on success.
int autocompile_parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped)
{
    unsigned a = 0, b = 0, c = 0;
    int used = -1;
    // %n stores how many characters were consumed, without counting towards the 3, and so marks
    // where the extra fields start.
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &used) != 3 || used < 0)
        return 0;
    auto name_char = [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
    };
    for (const char* p = line + used; *p;) {
        // A carriage return is skipped but a newline is not, so the caller has to pass the line
        // without its '\n'.
        if (*p == ' ' || *p == '\t' || *p == '\r') {
            p++;
            continue;
        }
        const char* name = p;
        while (name_char(*p))
            p++;
        if (p == name || *p != '=')
            return 0;
        const char* digits = ++p;
        while (*p >= '0' && *p <= '9')
            p++;
        // A name needs at least one digit after its '=': "cached=" is refused.
        if (p == digits)
            return 0;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return 1;
}

// Clears only what this file keeps; the shared state S is not touched. Setting s_toolchain back to
// -1 makes the next call search PATH again.
void autocompile_diag_reset_for_test(void)
{
    s_backend = 0;
    s_toolchain = -1;
    s_degraded[0] = '\0';
    s_reported_broken = 0;
}
