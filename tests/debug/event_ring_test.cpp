// The event ring through its three commands in process: the file dump and
// its refusals, the inline tail and its clamps, the execution mode stamped
// into each event, and clear. The ring is static, so each case runs in a
// fresh process (and in a scratch working directory for the files).

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interrupts.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

// The native overlay function in progress as the event ring sees it.
static u32 s_fake_overlay_inprogress;
extern "C" u32 __wrap_overlay_loader_get_inprogress(void) { return s_fake_overlay_inprogress; }

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }

std::string file_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The events of a tail reply, oldest first, as their seq numbers.
std::vector<u64> tail_seqs(const std::string& reply)
{
    std::vector<u64> seqs;
    for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
        seqs.push_back(std::strtoull(reply.c_str() + at + 7, nullptr, 10));
    return seqs;
}

// Runs body with the working directory in a fresh scratch folder.
template <class Body> void in_scratch_folder(Body body)
{
    expect_in_own_process([&] {
        ScratchDir dir;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        body(dir.path());
    });
}

TEST(EventRing, DumpsTailsAndClears)
{
    in_scratch_folder([](const std::filesystem::path& dir) {
        // Empty: an empty array on file, an empty list inline.
        EXPECT_EQ(rq("\"cmd\":\"event_ring_dump\""),
                  "{\"id\":1,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":0}\n\n");
        EXPECT_EQ(file_text(dir / "event_ring.json"), "[]\n");
        EXPECT_EQ(rq("\"cmd\":\"event_ring_tail\""), "{\"id\":1,\"ok\":true,\"ring\":{\"total\":0,\"events\":[]}}\n");

        // 70000 events, aux = the event's number: the ring holds the newest 65536.
        for (u32 n = 0; n < 70000; n++)
            event_ring_record_aux(EVENT_ENQ, 16, n);
        EXPECT_EQ(rq("\"cmd\":\"event_ring_dump\",\"path\":\"er.json\""),
                  "{\"id\":1,\"ok\":true,\"file\":\"er.json\",\"entries\":65536}\n\n");
        const std::string dump = file_text(dir / "er.json");
        EXPECT_TRUE(json_parses(dump));
        EXPECT_EQ(count_of(dump, "\n"), 65536u) << "one event a line";
        EXPECT_EQ(dump.rfind("[{\"seq\":4464,", 0), 0u) << dump.substr(0, 80);
        EXPECT_NE(dump.find(",\n{\"seq\":4465,"), std::string::npos);
        EXPECT_NE(dump.find("{\"seq\":69999,"), std::string::npos);
        EXPECT_TRUE(dump.ends_with("\"aux\":\"0x0001116F\"}]\n")) << "69999 last";

        // The tail: n clamped to 1..4000, 64 without n.
        const struct {
            const char* keys;
            size_t events;
        } tails[] = {
            {"", 64}, {",\"n\":0", 1}, {",\"n\":-5", 1}, {",\"n\":3", 3}, {",\"n\":10000", 4000},
        };
        for (const auto& t : tails) {
            const std::string reply = rq(std::string("\"cmd\":\"event_ring_tail\"") + t.keys);
            const std::vector<u64> seqs = tail_seqs(reply);
            ASSERT_EQ(seqs.size(), t.events) << t.keys;
            EXPECT_EQ(seqs.front(), 70000 - t.events) << t.keys;
            EXPECT_EQ(seqs.back(), 69999u) << t.keys;
            EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"ring\":{\"total\":70000,\"events\":[{", 0), 0u) << t.keys;
            EXPECT_TRUE(json_parses(reply)) << t.keys;
        }

        // Anything but a plain name in this folder writes nothing, and the ring stays.
        std::filesystem::create_directory(dir / "sub");
        std::ofstream(dir / "target.json") << "keep";
        std::filesystem::create_symlink(dir / "target.json", dir / "link.json");
        for (const char* name : {"sub/x.json", "../x.json", "..", "", "link.json", "missing/x.json"}) {
            EXPECT_EQ(rq(std::string("\"cmd\":\"event_ring_dump\",\"path\":\"") + name + "\""),
                      error_reply("event_ring file open failed"))
                << name;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "x.json"));
        EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.json"));
        EXPECT_EQ(file_text(dir / "target.json"), "keep");
        EXPECT_EQ(event_ring_total(), 70000u);

        // A plain name may hold a quote: the reply escapes it.
        const std::string quoted = rq("\"cmd\":\"event_ring_dump\",\"path\":a\"b.json");
        EXPECT_EQ(quoted, "{\"id\":1,\"ok\":true,\"file\":\"a\\\"b.json\",\"entries\":65536}\n\n");
        EXPECT_TRUE(json_parses(quoted));
        EXPECT_TRUE(std::filesystem::exists(dir / "a\"b.json"));

        EXPECT_EQ(rq("\"cmd\":\"event_ring_clear\""), "{\"id\":1,\"ok\":true,\"cleared\":true}\n\n");
        EXPECT_EQ(rq("\"cmd\":\"event_ring_tail\""), "{\"id\":1,\"ok\":true,\"ring\":{\"total\":0,\"events\":[]}}\n");
    });
}

TEST(EventRing, StampsTheExecutionModeOverlayFirst)
{
    expect_in_own_process([] {
        guest_time_reset();
        i_stat = 0x5;
        i_mask = 0xD;
        g_debug_last_store_pc = 0x80012340u;
        g_debug_current_func_addr = 0x80012000u;
        event_ring_record(EVENT_ISTAT_RAISE, 2); // compiled code
        g_dirty_interp_active = 1;
        event_ring_record_aux(EVENT_DMA_KICK, 2, 0x01000401u);
        s_fake_overlay_inprogress = 0x80123450u; // an overlay under the interpreter's control
        event_ring_record_aux(EVENT_DEQ, 19, 3);
        g_dirty_interp_active = 0;
        event_ring_record_aux(77, 0, 0); // an unknown kind
        const std::string cycle = std::to_string(psx_get_cycle_count());
        const std::string common = "\"pc\":\"0x80012340\",\"func\":\"0x80012000\",";
        EXPECT_EQ(rq("\"cmd\":\"event_ring_tail\",\"n\":4"),
                  "{\"id\":1,\"ok\":true,\"ring\":{\"total\":4,\"events\":[{\"seq\":0,\"cycle\":" + cycle +
                      ",\"kind\":\"ISTAT_RAISE\",\"mode\":\"STATIC\"," + common +
                      "\"ovl\":\"0x00000000\",\"istat\":\"0x00000005\",\"imask\":\"0x0000000D\",\"detail\":2,\"aux\":"
                      "\"0x00000000\"},{\"seq\":1,\"cycle\":" +
                      cycle + ",\"kind\":\"DMA_KICK\",\"mode\":\"INTERP\"," + common +
                      "\"ovl\":\"0x00000000\",\"istat\":\"0x00000005\",\"imask\":\"0x0000000D\",\"detail\":2,\"aux\":"
                      "\"0x01000401\"},{\"seq\":2,\"cycle\":" +
                      cycle + ",\"kind\":\"DEQ\",\"mode\":\"NATIVE_OVERLAY\"," + common +
                      "\"ovl\":\"0x80123450\",\"istat\":\"0x00000005\",\"imask\":\"0x0000000D\",\"detail\":19,\"aux\":"
                      "\"0x00000003\"},{\"seq\":3,\"cycle\":" +
                      cycle + ",\"kind\":\"NONE\",\"mode\":\"NATIVE_OVERLAY\"," + common +
                      "\"ovl\":\"0x80123450\",\"istat\":\"0x00000005\",\"imask\":\"0x0000000D\",\"detail\":0,\"aux\":"
                      "\"0x00000000\"}]}}\n");
    });
}

} // namespace
