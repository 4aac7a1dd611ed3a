// docs/debug-commands.md lists every command the program answers, no more:
// the page is written from the table itself (QV_WRITE_DEBUG_COMMANDS=1 runs
// this test as the writer), so the test fails when the two drift apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "debug/debug_commands.h"
#include "host/debug_present_commands.h"

namespace {

const std::string kPage = std::string(QV_SOURCE_DIR) + "/docs/debug-commands.md";

// The runtime's families and the launcher's, as the program answers them.
std::set<std::string> table_names()
{
    debug_present_commands_install();
    std::set<std::string> names;
    for (int i = 0; i < debug_command_count(); i++)
        names.insert(debug_command_at(i)->name);
    return names;
}

std::string page_text(const std::set<std::string>& names)
{
    std::ostringstream out;
    out << "# Debug server commands\n\n"
           "The server listens on 127.0.0.1 (port 4370, or `--debug-port`) and answers\n"
           "connections of the same user only. A connection carries one request line,\n"
           "a JSON object with `cmd`, `id` and the command's own keys, and gets one\n"
           "reply: a JSON text with the same `id` (`ping` always answers with `id` 0).\n\n"
           "    scripts/debug_request.py '{\"cmd\":\"ping\",\"id\":1}'\n\n"
           "Files the commands write go to the working folder, by plain names only.\n"
           "The commands, in alphabetical order:\n\n";
    char initial = 0;
    std::string line;
    for (const std::string& name : names) {
        if (name[0] != initial && !line.empty()) {
            out << line << "\n";
            line.clear();
        }
        initial = name[0];
        line += (line.empty() ? "- " : ", ") + ("`" + name + "`");
    }
    if (!line.empty())
        out << line << "\n";
    return out.str();
}

TEST(DebugCommandList, ThePageListsEveryCommandOfTheTable)
{
    const std::set<std::string> names = table_names();
    ASSERT_GT(names.size(), 10u);
    if (std::getenv("QV_WRITE_DEBUG_COMMANDS")) {
        std::ofstream(kPage) << page_text(names);
        GTEST_SKIP() << "wrote " << kPage;
    }
    std::ifstream in(kPage);
    ASSERT_TRUE(in.is_open()) << kPage;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), page_text(names))
        << kPage << " is out of date: rewrite it with QV_WRITE_DEBUG_COMMANDS=1 and this test";
}

} // namespace
