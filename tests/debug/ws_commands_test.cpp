// The widescreen debug commands through the command table in process.

#include <gtest/gtest.h>

#include <string>

#include "gpu/widescreen.h"
#include "tests/debug/debug_client.h"

namespace {

// Checks the replies of the widescreen commands as text, mostly whole lines, and that a setting
// made by one request is still there for the next. The state behind the commands belongs to the
// process and no fixture resets it, so the order of requests inside a test matters: later replies
// show what earlier requests set.
std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(DebugWsCommands, CensusSwitchAndDumpRefusals)
{
    EXPECT_EQ(rq("\"cmd\":\"ws_census\",\"action\":\"off\""), "{\"id\":1,\"ok\":true,\"on\":0,\"seq\":0}\n");
    EXPECT_EQ(rq("\"cmd\":\"ws_census\",\"action\":\"dump\",\"start\":0"),
              error_reply("missing start/end (or action on|off)"));
    // With action left out, start and end alone ask for a dump, and without out the reply names
    // the default file.
    EXPECT_EQ(rq("\"cmd\":\"ws_census\",\"start\":0,\"end\":5"),
              "{\"id\":1,\"ok\":true,\"rows\":0,\"path\":\"psx_census.csv\",\"seq\":0}\n")
        << "no record yet: nothing written";
    gpu_ws_census_set(1);
    ws_census_note(0x60, 1, 1);
    EXPECT_EQ(rq("\"cmd\":\"ws_census\",\"start\":0,\"end\":5,\"out\":\"../x.csv\""),
              error_reply("census dump: cannot open file"));
    // seq is 1 for the single record noted above; the failed dump did not change it.
    EXPECT_EQ(rq("\"cmd\":\"ws_census\",\"action\":\"on\""), "{\"id\":1,\"ok\":true,\"on\":1,\"seq\":1}\n");
}

TEST(DebugWsCommands, BackdropMarginKeepsItsValueWhenAbsent)
{
    EXPECT_EQ(rq("\"cmd\":\"ws_backdrop_margin\",\"m\":-1"),
              "{\"id\":1,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n");
    // Without m the command only reports, so the -1 set above comes back.
    EXPECT_EQ(rq("\"cmd\":\"ws_backdrop_margin\""), "{\"id\":1,\"ok\":true,\"margin\":-1,\"mode\":\"whole-row\"}\n");
    EXPECT_EQ(rq("\"cmd\":\"ws_backdrop_margin\",\"m\":12"),
              "{\"id\":1,\"ok\":true,\"margin\":12,\"mode\":\"widen-cols\"}\n");
    EXPECT_EQ(rq("\"cmd\":\"ws_backdrop_margin\",\"m\":0"), "{\"id\":1,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n");
    const std::string ring = rq("\"cmd\":\"ws_backdrop_ring\"");
    // rfind from position 0 is a prefix test; the entries themselves are left open.
    EXPECT_EQ(ring.rfind("{\"id\":1,\"ok\":true,\"seq\":", 0), 0u) << ring;
    EXPECT_NE(ring.find("\"ents\":["), std::string::npos) << ring;
    EXPECT_EQ(ring.substr(ring.size() - 3), "]}\n");
}

TEST(DebugWsCommands, FreshfixAndSplit)
{
    // validate_bad is -1 as long as no comparison was asked for, which keeps it apart from a
    // comparison that found 0 mismatches.
    const std::string tail = ",\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n";
    EXPECT_EQ(rq("\"cmd\":\"tolmar_freshfix\",\"on\":0"), "{\"id\":1,\"ok\":true,\"freshfix\":0" + tail);
    EXPECT_EQ(rq("\"cmd\":\"tolmar_freshfix\",\"on\":1"), "{\"id\":1,\"ok\":true,\"freshfix\":1" + tail);
    // validate 1 runs the comparison: nothing streamed, so no cell and no mismatch (not -1).
    EXPECT_EQ(rq("\"cmd\":\"tolmar_freshfix\",\"validate\":1"),
              "{\"id\":1,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":0}\n");
    EXPECT_EQ(rq("\"cmd\":\"ws_split\""),
              "{\"id\":1,\"ok\":true,\"split_active\":0,\"split_left_age\":255,\"split_right_age\":255}\n");
}

} // namespace
