// The starvation ring, its dump, the watchdog (in child processes, since it
// ends the run) and the starv_ring command.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/starvation_ring.h"
#include "platform/clock.h"
#include "runtime/interrupts.h"
#include "tests/common/scratch_dir.h"
#include "tests/debug/debug_client.h"

namespace {

// A file that can't be opened gives an empty vector, just like an empty file. The tests rely on
// that to show that no dump was written.
std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(StarvationRing, KeepsTheNewest16384)
{
    starvation_ring_reset();
    for (int i = 0; i < 20000; i++)
        starvation_ring_pc_sample();
    StarvationRingEntry e;
    EXPECT_EQ(starvation_ring_total(), 20000u);
    struct Case {
        u64 seq;
        int held;
    };
    // Recording 20000 samples into 16384 places leaves 20000 - 16384 = 3616 as the oldest held
    // sequence number. 3615 is the newest one already overwritten, and 20000 is one past the
    // newest, as numbering starts at 0.
    for (const Case& c : {Case{19999, 1}, Case{3616, 1}, Case{3615, 0}, Case{20000, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.seq);
        EXPECT_EQ(starvation_ring_get(c.seq, &e), c.held);
        // e is compared only on a hit; on a miss its contents are not part of what is tested, and
        // it starts uninitialised.
        if (c.held) {
            EXPECT_EQ(e.seq, c.seq);
        }
    }

    const ScratchDir dir;
    const std::string path = dir.file("ring.jsonl");
    starvation_ring_dump(path.c_str());
    const std::vector<std::string> lines = read_lines(path);
    // One meta line comes first, then one line per held entry: 1 + 16384.
    ASSERT_EQ(lines.size(), 16385u);
    // rfind with position 0 can match only at index 0, so this is a prefix test. The other rfind
    // checks work the same way.
    EXPECT_EQ(lines[0].rfind("{\"meta\":{\"total\":20000,\"shown\":16384,\"last_heartbeat_us\":0,", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"net_arch\":\"off\",\"max_players\":0,\"player_count\":0}}"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("{\"seq\":3616,\"kind\":\"PC_SAMPLE\",", 0), 0u) << lines[1];
    EXPECT_EQ(lines.back().rfind("{\"seq\":19999,", 0), 0u);

    // Once per reset.
    std::remove(path.c_str());
    // The file was removed first, so a second dump that wrote something would show up as lines
    // here.
    starvation_ring_dump(path.c_str());
    EXPECT_TRUE(read_lines(path).empty());
    starvation_ring_reset();
    EXPECT_EQ(starvation_ring_total(), 0u);
    starvation_ring_dump(path.c_str());
    // After the reset the dump works again, and an empty ring still yields its meta line.
    EXPECT_EQ(read_lines(path).size(), 1u);
}

TEST(StarvationRing, RecordsTheSerialPortState)
{
    starvation_ring_reset();
    // These globals are not arguments of the record call, but they appear in the entry as func,
    // pc, i_stat and i_mask, so they must be set before recording.
    g_debug_current_func_addr = 0x80010000;
    g_debug_last_store_pc = 0x80020004;
    i_stat = 0x81;
    i_mask = 0x0D;
    // After the kind, the arguments follow the order of the dumped fields from tx, rx, ctrl and
    // stat on, except that ctrl and stat are printed first and in_exc is not passed. tx_rdy and
    // tx_em are derived from stat: 0x0005 gives 1 and 1, while 0x0002 in the next call gives 0 and
    // 0.
    starvation_ring_record(1, 0xAB, 0xCD, 0x1234, 0x0005, 1, -7, 1, 0, 250, 2, 3, 1, 4, 5, 1, 1);
    // Kind 20 has no name, so the dump prints "?" for it.
    starvation_ring_record(20, 0, 0, 0, 0x0002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const ScratchDir dir;
    const std::string path = dir.file("ring.jsonl");
    starvation_ring_dump(path.c_str());
    // Cleared after the dump because the globals outlive this test, and the starv_ring test
    // expects zero addresses in its reply.
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    i_stat = i_mask = 0;
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    const std::string& first = lines[1];
    // The line is checked in two parts, as the cyc value between them is not fixed by the test.
    EXPECT_EQ(first.rfind("{\"seq\":0,\"kind\":\"TX_WRITE\",\"cyc\":", 0), 0u) << first;
    const std::string tail = "\"func\":\"0x80010000\",\"pc\":\"0x80020004\",\"ctrl\":\"0x1234\",\"stat\":\"0x0005\","
                             "\"tx\":\"0xAB\",\"rx\":\"0xCD\",\"in_exc\":0,\"shift_act\":1,\"shift_rem\":-7,\"buf\":1,"
                             "\"ack_pend\":0,\"ack_rem\":250,\"owner\":2,\"bbidx\":3,\"dev\":1,\"mc\":4,\"pad\":5,"
                             "\"slot\":1,\"gact\":1,\"tx_rdy\":1,\"tx_em\":1,\"i_stat\":\"0x00000081\","
                             "\"i_mask\":\"0x0000000D\"}";
    EXPECT_NE(first.find(tail), std::string::npos) << first;
    EXPECT_NE(lines[2].find("\"kind\":\"?\""), std::string::npos);
    EXPECT_NE(lines[2].find("\"tx_rdy\":0,\"tx_em\":0"), std::string::npos);
}

// Runs the watchdog in a child in dir: optional heartbeat, checks for 400 ms
// and one more; the exit status (0 when it never fired).
int run_watchdog_child(const std::string& dir, const char* timeout, bool beat)
{
    // Without this flush the child would inherit a copy of pending stdio output and could print it
    // a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The dump name is relative, so the change of directory puts it in the scratch directory.
        // Status 9 keeps a failed setup apart from the expected 0 and 2.
        if (chdir(dir.c_str()) != 0 || !std::freopen("stderr.txt", "w", stderr))
            _exit(9);
        setenv("PSX_STARVATION_TIMEOUT_US", timeout, 1);
        starvation_ring_reset();
        for (int i = 0; i < 3; i++)
            starvation_ring_pc_sample();
        if (beat)
            starvation_watchdog_heartbeat();
        const uint64_t start = platform_monotonic_ns();
        while (platform_monotonic_ns() - start < 400000000u)
            starvation_watchdog_check();
        // The process may be suspended inside the loop until the time is up, so this guarantees a
        // check after the full 400 ms, twice the 200000 us timeout.
        starvation_watchdog_check();
        // _exit keeps the child from returning into the test runner and going on with the parent's
        // tests.
        _exit(0);
    }
    int status = 0;
    // A child killed by a signal also gives -1, which matches no expected status.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(StarvationWatchdog, FiresOnlyAfterAHeartbeatAndWhenEnabled)
{
    struct Case {
        const char* what;
        const char* timeout;
        bool beat;
        int want_exit;
    };
    // With a timeout of 1 us the last case would fire almost at once if a heartbeat were not
    // needed to arm the watchdog.
    const Case cases[] = {
        {"fires after the timeout", "200000", true, 2},
        {"0 switches it off", "0", true, 0},
        {"no heartbeat since the reset", "1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory per case keeps the first case's dump from being found by the later
        // ones.
        const ScratchDir scratch;
        const std::string dir = scratch.path().string();
        ASSERT_EQ(run_watchdog_child(dir, c.timeout, c.beat), c.want_exit);
        const std::vector<std::string> dump = read_lines(dir + "/starvation_dump.jsonl");
        std::ifstream err_in(dir + "/stderr.txt");
        std::stringstream err;
        err << err_in.rdbuf();
        if (c.want_exit == 2) {
            ASSERT_EQ(dump.size(), 4u);
            EXPECT_EQ(dump[0].rfind("{\"meta\":{\"total\":3,\"shown\":3,", 0), 0u) << dump[0];
            EXPECT_EQ(dump[1].rfind("{\"seq\":0,\"kind\":\"PC_SAMPLE\"", 0), 0u);
            EXPECT_EQ(err.str().rfind("starvation_watchdog: ", 0), 0u) << err.str();
            // The elapsed time before this text varies and is not compared. The escapes are the
            // UTF-8 bytes of an em dash.
            EXPECT_NE(err.str().find(" us without heartbeat \xE2\x80\x94 ring dumped to starvation_dump.jsonl, "
                                     "aborting\n"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(dump.empty());
            EXPECT_EQ(err.str(), "");
        }
    }
}

TEST(StarvRingCommand, FiltersCountsAndOrder)
{
    const int port = debug_server_start_on_free_port();
    ASSERT_GT(port, 0);
    starvation_ring_reset();
    EXPECT_EQ(request_with_polls(port, "{\"cmd\":\"starv_ring\",\"id\":3}\n"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
    // seq 0..4: PC, TX, PC, TX, PC
    for (int i = 0; i < 5; i++) {
        if (i % 2)
            starvation_ring_record(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        else
            starvation_ring_pc_sample();
    }
    struct Case {
        const char* request;
        const char* returned;
        std::vector<int> seqs; // oldest first
    };
    // A count of 0 still returns the newest entry, and a count of 2 picks the newest two but lists
    // them oldest first.
    const Case cases[] = {
        {"{\"cmd\":\"starv_ring\",\"kind\":15}", "\"total\":5,\"returned\":3,", {0, 2, 4}},
        {"{\"cmd\":\"starv_ring\",\"kind\":257}", "\"total\":5,\"returned\":2,", {1, 3}}, // low 8 bits
        {"{\"cmd\":\"starv_ring\",\"kind\":0}", "\"total\":5,\"returned\":0,", {}},      // a kind, not "any"
        {"{\"cmd\":\"starv_ring\",\"count\":0}", "\"total\":5,\"returned\":1,", {4}},
        {"{\"cmd\":\"starv_ring\",\"count\":2}", "\"total\":5,\"returned\":2,", {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = request_with_polls(port, std::string(c.request) + "\n");
        EXPECT_NE(reply.find(c.returned), std::string::npos) << reply;
        size_t at = 0;
        for (int seq : c.seqs) {
            // Each search starts at the previous hit, so an entry out of order is not found. Extra
            // entries are caught by the returned count instead.
            at = reply.find("{\"seq\":" + std::to_string(seq) + ",", at);
            ASSERT_NE(at, std::string::npos) << reply;
        }
    }
    const std::string one = request_with_polls(port, "{\"cmd\":\"starv_ring\",\"count\":1,\"id\":4}\n");
    EXPECT_EQ(one.rfind("{\"id\":4,\"ok\":true,\"total\":5,\"returned\":1,\"entries\":[{\"seq\":4,\"kind\":15,\"cyc\":", 0),
              0u)
        << one;
    EXPECT_NE(one.find(",\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"in_exc\":0}]}\n"), std::string::npos);

    // A reply larger than the first reply buffer.
    for (int i = 0; i < 3000; i++)
        starvation_ring_pc_sample();
    // The ring now holds 5 + 3000 = 3005 entries. The count of 5000 is cut to 2048, so the oldest
    // one returned is 3005 - 2048 = 957.
    const std::string big = request_with_polls(port, "{\"cmd\":\"starv_ring\",\"count\":5000}\n");
    EXPECT_GT(big.size(), 65536u);
    EXPECT_NE(big.find("\"total\":3005,\"returned\":2048,\"entries\":[{\"seq\":957,"), std::string::npos);
    EXPECT_EQ(big.substr(big.size() - 3), "]}\n");
    debug_server_shutdown();
    starvation_ring_reset();
}

} // namespace
