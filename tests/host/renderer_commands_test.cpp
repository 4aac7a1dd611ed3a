// The OpenGL renderer's switches and blend state through the host's debug
// command rows, without a context: the renderer keeps its settings anyway.

#include <gtest/gtest.h>

#include <string>

#include "debug/debug_commands.h"
#include "gpu/gl/gl_renderer.h"
#include "host/debug_present_commands.h"
#include "tests/debug/debug_client.h"

namespace {

// Sends JSON debug requests through the installed host command rows and compares the replies, then
// checks that the renderer's own getter and setter see the same state as those rows.
std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(RendererCommands, SwitchesKeepTheirValueWithoutAKeyAndTheRendererClampsTheAblation)
{
    debug_present_commands_install();
    // The order matters, since each row starts from the value the previous one left: mode 2
    // survives a request without the key and one with -3, while 9 comes back as 0.
    const struct {
        const char* keys;
        const char* reply;
    } cases[] = {
        {"\"cmd\":\"gl_ws_ablate\",\"mode\":2", "\"mode\":2}"},
        {"\"cmd\":\"gl_ws_ablate\"", "\"mode\":2}"},
        {"\"cmd\":\"gl_ws_ablate\",\"mode\":-3", "\"mode\":2}"},
        {"\"cmd\":\"gl_ws_ablate\",\"mode\":9", "\"mode\":0}"},
        {"\"cmd\":\"gl_wide_fast\",\"on\":0", "\"on\":0}"},
        {"\"cmd\":\"gl_wide_fast\"", "\"on\":0}"},
        {"\"cmd\":\"gl_wide_fast\",\"on\":7", "\"on\":1}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rq(c.keys), std::string("{\"id\":1,\"ok\":true,") + c.reply + "\n") << c.keys;
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
    gl_renderer_set_interpolation_suspended(1);
    const std::string blend = rq("\"cmd\":\"gl_interp\"");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the enabled value open.
    EXPECT_EQ(blend.rfind("{\"id\":1,\"ok\":true,\"enabled\":", 0), 0u) << blend;
    EXPECT_NE(blend.find(",\"suspended\":1,\"history\":0,\"host_hz\":"), std::string::npos) << blend;
    EXPECT_NE(blend.find(",\"swaps\":"), std::string::npos) << blend;
    // Renderer settings outlive the test, so later tests in this process would inherit them.
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_set_ws_ablate(0);
    debug_commands_set_host_family(nullptr);
}

} // namespace
