// The runner's state, shared inside the overlay folder by the runner and the
// diagnostics that report on it. The per-run fields are touched under lock;
// the state word and the exit code are atomic for readers without it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct OverlayPrepared;

enum { AUTOCOMPILE_IDLE = 0, AUTOCOMPILE_RUNNING = 1, AUTOCOMPILE_DONE = 2 };

constexpr int kAutocompileCmdMax = 4096;
constexpr int kAutocompileFolderMax = 512;
constexpr int kAutocompileTailMax = 8192;
constexpr int kAutocompileLineMax = 1024;
constexpr int kAutocompilePathMax = 768;

struct PublishNode {
    PublishNode* next;
    OverlayPrepared* prepared; // null until prepared
    char path[kAutocompilePathMax];
};

struct AutocompileState {
    char cmd[kAutocompileCmdMax];
    char cwd[kAutocompileFolderMax];
    char cache_dir[kAutocompileFolderMax];
    char captures[kAutocompileFolderMax];
    std::atomic<int> state;
    uint32_t runs, fails, rescans;
    uint32_t consecutive_fails;
    uint64_t retry_not_before_ms;
    std::atomic<int> exit_code{-1};
    int shard_result_seen;
    uint32_t shard_ok, shard_fail, shard_skipped, shard_fail_total;
    char out[kAutocompileTailMax];
    int out_len;
    char line[kAutocompileLineMax];
    int line_len, line_overflow;
    PublishNode *raw_head, *raw_tail, *ready_head, *ready_tail;
    int ready_count, ready_highwater;
    int preparing, commit_active, input_done, stop;
    uint32_t parse_fail_run, load_fail_run, drops_run;
    uint32_t prepare_count, prepare_fail, prepare_retry, prepare_giveup;
    uint64_t prepare_total_us, prepare_max_us, prepare_last_us;
    std::mutex lock;
    std::condition_variable cv;
    int lock_init; // set by the first configure: before it nothing runs or is reported
    int paths_refused; // the cache paths did not fit: no command is taken until they do
    pid_t child;   // the running child and its process group; 0 for none
    std::thread watch_thread, prepare_thread;
};

extern AutocompileState& g_autocompile;

// The back-off clock in milliseconds.
uint64_t autocompile_now_ms(void);
// Parses one result line; 1 with the three values.
int autocompile_parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);
// Forgets the degraded reason, the broken report, the probe and the backend.
void autocompile_diag_reset_for_test(void);
