// The overlay commands through the command table in process: the native-block
// list, the interrupt-check and event-stepping switches, the dirty-RAM region
// files, the code provider and the data-shard switch, and the file names
// they take from a client.

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "overlay/autocompile.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_msg.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

namespace fs = std::filesystem;

// Callers pass the inside of a JSON object, without braces or id; the replies compared below carry
// id 1 and a closing line feed.
std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(OverlayCommands, NativeBlockListMasksKeepsOnceAndHoldsSixtyFour)
{
    expect_in_own_process([] {
        const std::string head = "{\"id\":1,\"ok\":true,";
        EXPECT_EQ(rq("\"cmd\":\"overlay_native_block\",\"addr\":\"0x80012340\""),
                  head + "\"count\":1,\"hits\":0,\"blocked\":[\"0x00012340\"]}\n");
        EXPECT_EQ(rq("\"cmd\":\"overlay_native_block\",\"addr\":\"A0012340\""),
                  head + "\"count\":1,\"hits\":0,\"blocked\":[\"0x00012340\"]}\n")
            << "the KUSEG/KSEG1 alias of a listed address is the same entry";
        // Decimal digits serve as hex here: i = 1 sends 0x10010 and i = 63 sends 0x10630. These 63
        // distinct addresses and the first entry fill the list to 64.
        for (u32 i = 1; i < 64; i++)
            rq("\"cmd\":\"overlay_native_block\",\"addr\":\"0x" + std::to_string(1000 + i) + "0\"");
        const std::string full = rq("\"cmd\":\"overlay_native_block\",\"addr\":\"0x00099990\"");
        EXPECT_EQ(reply_field(full, "count"), 64u) << full;
        EXPECT_EQ(count_of(full, "\"0x"), 64u);
        EXPECT_EQ(full.find("0x00099990"), std::string::npos) << "a 65th address is not added";
        EXPECT_TRUE(json_parses(full)) << full;
        // clear first, then the new address.
        EXPECT_EQ(rq("\"cmd\":\"overlay_native_block\",\"clear\":1,\"addr\":\"0x1F0\""),
                  head + "\"count\":1,\"hits\":0,\"blocked\":[\"0x000001F0\"]}\n");
        EXPECT_EQ(rq("\"cmd\":\"overlay_native_block\",\"clear\":1"), head + "\"count\":0,\"hits\":0,\"blocked\":[]}\n");
    });
}

TEST(OverlayCommands, InterruptCheckAndEventSteppingSwitches)
{
    expect_in_own_process([] {
        // Start values that no row expects, so a getter that wrote nothing would fail at once.
        int on = -1;
        u32 limit = 99;
        // Rows share the switches and run in order, each from the state the row before left.
        // Suppression alone gives limit 0; a rate limit of 0, -7 or none becomes 1, while 5 is
        // kept; switching off puts the limit back to 0.
        struct Case {
            const char* keys;
            const char* reply;
            int on;
            u32 limit;
        } cases[] = {
            {"\"cmd\":\"overlay_irq_suppress_on\"", "{\"id\":1,\"ok\":true,\"irq_suppress\":1}\n", 1, 0},
            {"\"cmd\":\"overlay_irq_ratelimit\",\"n\":0", "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n", 1,
             1},
            {"\"cmd\":\"overlay_irq_ratelimit\",\"n\":-7", "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n",
             1, 1},
            {"\"cmd\":\"overlay_irq_ratelimit\"", "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n", 1, 1},
            {"\"cmd\":\"overlay_irq_ratelimit\",\"n\":5", "{\"id\":1,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":5}\n",
             1, 5},
            {"\"cmd\":\"overlay_irq_suppress_off\"",
             "{\"id\":1,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n", 0, 0},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(rq(c.keys), c.reply) << c.keys;
            overlay_loader_get_irq_suppress(&on, &limit, nullptr);
            EXPECT_EQ(on, c.on) << c.keys;
            EXPECT_EQ(limit, c.limit) << c.keys;
        }

        const std::string cmd = "\"cmd\":\"overlay_native_event_granularity\"";
        EXPECT_EQ(rq(cmd + ",\"mode\":\"conservative\""),
                  "{\"id\":1,\"ok\":true,\"event_granularity\":\"conservative\"}\n");
        EXPECT_EQ(g_event_step_conservative, 1);
        EXPECT_EQ(rq(cmd), error_reply("missing mode (conservative|normal)"));
        EXPECT_EQ(g_event_step_conservative, 1) << "an error changes nothing";
        // The mode is compared with its case: a capital C does not match and gives normal
        // stepping, with an ok reply instead of an error.
        EXPECT_EQ(rq(cmd + ",\"mode\":\"Conservative\""), "{\"id\":1,\"ok\":true,\"event_granularity\":\"normal\"}\n");
        EXPECT_EQ(g_event_step_conservative, 0);
    });
}

// RAM pages with distinct bytes, marked dirty in the bitmap.
void dirty_pages(std::initializer_list<u32> pages)
{
    // One bit per page, 32 to a word: page 0x98 is 152 and sets bit 24 of word 4, page 511 sets
    // bit 31 of word 15.
    u32 words[PSX_PAGE_WORDS] = {};
    u8* ram = memory_get_ram_ptr();
    for (u32 p : pages) {
        words[p >> 5] |= 1u << (p & 31);
        // The page number shifts the pattern so that pages differ, and i >> 8 breaks its repeat
        // after 256 bytes: in page 3 byte 0 is 21 and byte 256 is 22.
        for (u32 i = 0; i < 4096; i++)
            ram[p * 4096 + i] = (u8)(p * 7 + i * 13 + (i >> 8));
    }
    dirty_ram_set_bitmap_words(words, PSX_PAGE_WORDS);
}

std::string crc_name(u32 offset, u32 size)
{
    // The CRC is taken over RAM as it stands at the call, so a name matches a dump only while
    // those bytes stay unchanged.
    const uLong crc = crc32(0L, memory_get_ram_ptr() + offset, size);
    char name[16];
    std::snprintf(name, sizeof name, "%08lX.bin", crc);
    return name;
}

// One entry of the regions list. The CRC is filled in even when file is empty, which is how a
// region listed but not written appears; substr drops the .bin from the name.
std::string region(u32 offset, u32 size, const std::string& file)
{
    char text[160];
    std::snprintf(text, sizeof text, "{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%s\",\"file\":\"%s\"}", offset, size,
                  crc_name(offset, size).substr(0, 8).c_str(), file.c_str());
    return text;
}

TEST(OverlayCommands, DumpWritesEachDirtyRunAsAFileNamedByItsCrc)
{
    expect_in_own_process([] {
        ScratchDir dir;
        // Dump folders are relative to the working directory, which is state of the whole process;
        // this is one reason the body runs in its own.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);

        // No dirty pages: an empty list, and the folder made.
        EXPECT_EQ(rq("\"cmd\":\"overlay_dump\""), "{\"id\":1,\"ok\":true,\"regions\":[]}\n");
        EXPECT_TRUE(fs::is_directory(dir.path() / "overlays"));

        // Page 3 lies below the default start (0x98000); 0x98-0x99 is one run; 511 runs to the end of RAM.
        dirty_pages({3, 0x98, 0x99, 0xA0, 511});
        // Page 0x98 starts at 0x98 * 0x1000 = 0x98000 and its run of two pages is 0x2000 long.
        // Page 0xA0 does not touch 0x99, so it gets its own file.
        const std::string a = crc_name(0x98000, 0x2000), b = crc_name(0xA0000, 0x1000), c = crc_name(0x1FF000, 0x1000);
        EXPECT_EQ(rq("\"cmd\":\"overlay_dump\",\"dir\":\"ov\""),
                  "{\"id\":1,\"ok\":true,\"regions\":[" + region(0x98000, 0x2000, a) + "," +
                      region(0xA0000, 0x1000, b) + "," + region(0x1FF000, 0x1000, c) + "]}\n");
        // The length is passed explicitly because RAM bytes may be zero, which would end a C
        // string early.
        EXPECT_EQ(read_file(dir.path() / "ov" / a),
                  std::string((const char*)memory_get_ram_ptr() + 0x98000, 0x2000));
        EXPECT_EQ(fs::file_size(dir.path() / "ov" / c), 0x1000u);

        // A start of 0 is taken as given and not as missing, so page 3 joins the list.
        EXPECT_EQ(rq("\"cmd\":\"overlay_dump\",\"lo\":0,\"dir\":\"all\""),
                  "{\"id\":1,\"ok\":true,\"regions\":[" + region(0x3000, 0x1000, crc_name(0x3000, 0x1000)) + "," +
                      region(0x98000, 0x2000, a) + "," + region(0xA0000, 0x1000, b) + "," +
                      region(0x1FF000, 0x1000, c) + "]}\n");
        EXPECT_EQ(rq("\"cmd\":\"overlay_dump\",\"lo\":\"0x1FF000\",\"dir\":\"last\""),
                  "{\"id\":1,\"ok\":true,\"regions\":[" + region(0x1FF000, 0x1000, c) + "]}\n");
        // A start inside a page starts at that page.
        EXPECT_EQ(rq("\"cmd\":\"overlay_dump\",\"lo\":\"0x1FFFFF\",\"dir\":\"last\""),
                  "{\"id\":1,\"ok\":true,\"regions\":[" + region(0x1FF000, 0x1000, c) + "]}\n");
        // 0x200000 is the first address past the 2 MiB of RAM: no region is left, yet the folder
        // is made.
        EXPECT_EQ(rq("\"cmd\":\"overlay_dump\",\"lo\":\"0x200000\",\"dir\":\"past\""),
                  "{\"id\":1,\"ok\":true,\"regions\":[]}\n");
        EXPECT_TRUE(fs::is_empty(dir.path() / "past"));

        // A folder only by a plain name, never through a link: the regions listed, nothing written.
        fs::create_directory(dir.path() / "elsewhere");
        // The link's target lies in the scratch folder, so a dump that followed the link would
        // leave a file where the check below can see it.
        fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
        for (const char* bad : {"../up", "sub/ov", "..", "/tmp/ov", "link"}) {
            // The reply stays ok with address, size and CRC; the empty file name is the one sign
            // that nothing was written.
            EXPECT_EQ(rq(std::string("\"cmd\":\"overlay_dump\",\"lo\":\"0x1FF000\",\"dir\":\"") + bad + "\""),
                      "{\"id\":1,\"ok\":true,\"regions\":[" + region(0x1FF000, 0x1000, "") + "]}\n")
                << bad;
        }
        EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up"));
        EXPECT_FALSE(fs::exists(dir.path() / "sub"));
    });
}

TEST(OverlayCommands, FingerprintDumpTakesPlainNamesAndEscapesTheEcho)
{
    expect_in_own_process([] {
        ScratchDir dir;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        EXPECT_EQ(rq("\"cmd\":\"overlay_fp_dump\""),
                  "{\"id\":1,\"ok\":true,\"file\":\"overlay_fp.json\",\"entries\":0}\n");
        EXPECT_EQ(read_file(dir.path() / "overlay_fp.json"), "[]\n");
        // A bare value reaches the command with its quote; a backslash is no plain name.
        EXPECT_EQ(rq("\"cmd\":\"overlay_fp_dump\",\"path\":q\"x.json"),
                  "{\"id\":1,\"ok\":true,\"file\":\"q\\\"x.json\",\"entries\":0}\n");
        EXPECT_TRUE(fs::exists(dir.path() / "q\"x.json"));
        // The client sends one backslash, which the reply doubles as JSON requires. entries is -1
        // for a refused name, where 0 means a file written with nothing in it.
        EXPECT_EQ(rq("\"cmd\":\"overlay_fp_dump\",\"path\":\"a\\b\""),
                  "{\"id\":1,\"ok\":true,\"file\":\"a\\\\b\",\"entries\":-1}\n");
        // target.json does not exist, so the link dangles. Writing through it would create the
        // target, which the check after the loop would find.
        fs::create_symlink(dir.path() / "target.json", dir.path() / "link.json");
        for (const char* bad : {"../fp.json", "sub/fp.json", "..", "link.json"}) {
            const std::string reply = rq(std::string("\"cmd\":\"overlay_fp_dump\",\"path\":\"") + bad + "\"");
            EXPECT_TRUE(reply.ends_with(",\"entries\":-1}\n")) << reply;
        }
        EXPECT_FALSE(fs::exists(dir.path() / "target.json"));
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "fp.json"));
    });
}

TEST(OverlayCommands, ProviderDataShardsAndStatusReplies)
{
    expect_in_own_process([] {
        // Static, because the provider takes a plain function pointer: only a lambda without
        // captures converts to one, and it can still reach a static counter.
        static int requests = 0;
        static const CodeProvider plain = {"plain \"one\"", nullptr, nullptr, nullptr, nullptr};
        static const CodeProvider asking = {"asking", nullptr, [] { return ++requests; }, nullptr, nullptr};
        code_provider_set_active_for_test(&plain);
        EXPECT_EQ(rq("\"cmd\":\"autocompile_run\""),
                  "{\"id\":1,\"ok\":true,\"started\":0,\"backend\":\"plain \\\"one\\\"\"}\n");
        code_provider_set_active_for_test(&asking);
        EXPECT_EQ(rq("\"cmd\":\"autocompile_run\""), "{\"id\":1,\"ok\":true,\"started\":1,\"backend\":\"asking\"}\n");
        EXPECT_EQ(requests, 1);
        code_provider_set_active_for_test(nullptr);

        const auto enabled = [](const char* keys) {
            const std::string reply = rq(std::string("\"cmd\":\"data_shards\"") + keys);
            EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"enabled\":", 0), 0u) << reply;
            EXPECT_TRUE(json_parses(reply)) << reply;
            return reply_field(reply, "enabled");
        };
        // The switch's first value is not assumed but read and compared. Sending 2 again after
        // enabling shows that it keeps that state too.
        const unsigned long long start = enabled("");
        EXPECT_EQ(enabled(",\"enable\":2"), start) << "2 changes nothing";
        EXPECT_EQ(enabled(",\"enable\":1"), 1u);
        EXPECT_EQ(enabled(",\"enable\":2"), 1u);
        EXPECT_EQ(enabled(",\"enable\":0"), 0u);

        // Texts of the loader reach the reply escaped.
        overlay_loader_log("refused \"a\\b\"\n");
        // Before any cache was indexed too (the lazy lookup once circled its first slot).
        for (const char* keys :
             {"\"cmd\":\"overlay_loader_status\"", "\"cmd\":\"autocompile_status\"", "\"cmd\":\"overlay_candidates\"",
              "\"cmd\":\"overlay_candidates\",\"pc\":\"0x80010000\"",
              "\"cmd\":\"overlay_candidates\",\"pc\":\"0x80010000\",\"lazy\":1", "\"cmd\":\"overlay_native_ring\"",
              "\"cmd\":\"overlay_shadow_dump\"", "\"cmd\":\"overlay_shadow_detail\"",
              "\"cmd\":\"overlay_cps_probe\",\"addr\":\"0x80010000\""}) {
            // Nothing has been loaded, and the log text with its quotes, backslash and line feed
            // waits in the loader status. Each reply must still say ok and parse.
            const std::string reply = rq(keys);
            EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,", 0), 0u) << keys << ": " << reply;
            EXPECT_TRUE(json_parses(reply)) << keys << ": " << reply;
        }
        EXPECT_NE(rq("\"cmd\":\"overlay_loader_status\"").find("\"last_msg\":\"refused \\\"a\\\\b\\\"\\u000A\""),
                  std::string::npos);
    });
}

} // namespace
