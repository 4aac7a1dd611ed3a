// The plugins' guest interface: function-entry registration and dispatch
// (including a callback that registers another entry) and the masking of
// guest stores.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_hooks.h"
#include "mods/mod_plugin_api.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"

namespace {

std::vector<std::string> s_calls;
CPUState s_cpu{};

void note_a(CPUState* cpu, u32 pc) { s_calls.push_back("a " + std::to_string(pc) + (cpu == &s_cpu ? "" : " ?")); }
void note_b(CPUState*, u32 pc) { s_calls.push_back("b " + std::to_string(pc)); }

// Registers enough entries to make the list grow while the walk is on it.
void register_more(CPUState*, u32 pc)
{
    s_calls.push_back("grow " + std::to_string(pc));
    for (int i = 0; i < 64; i++)
        psx_mod_register_function_entry_plugin(("late" + std::to_string(i)).c_str(), 0x3000, note_b);
}

TEST(ModPluginApi, FunctionEntryRegistrationAndDispatch)
{
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x1000, note_a), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x80001000u, note_a), 1) << "another pc";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hook", 0x1000, note_b), 0) << "same name, same pc";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("other", 0x1000, note_b), 1);
    const struct {
        const char* name;
        u32 pc;
        PsxModFunctionEntryCallback callback;
    } refused[] = {{nullptr, 0x1000, note_a}, {"", 0x1000, note_a}, {"zero", 0, note_a}, {"none", 0x1000, nullptr}};
    for (const auto& r : refused)
        EXPECT_EQ(psx_mod_register_function_entry_plugin(r.name, r.pc, r.callback), 0);

    s_calls.clear();
    psx_mod_function_entry(&s_cpu, 0x1000);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"a 4096", "b 4096"})) << "registration order";
    s_calls.clear();
    psx_mod_function_entry(&s_cpu, 0xA0001000u); // no masking: another address
    psx_mod_function_entry(nullptr, 0x1000);
    EXPECT_TRUE(s_calls.empty());

    // An entry registered during a dispatch runs from the next dispatch on;
    // the walk goes on past the callback that grew the list.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("grow", 0x3000, register_more), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("after", 0x3000, note_a), 1);
    s_calls.clear();
    psx_mod_function_entry(&s_cpu, 0x3000);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"grow 12288", "a 12288"}));
    s_calls.clear();
    psx_mod_function_entry(&s_cpu, 0x3000);
    ASSERT_EQ(s_calls.size(), 66u);
    EXPECT_EQ(s_calls[1], "a 12288");
    EXPECT_EQ(s_calls.back(), "b 12288");
}

TEST(ModPluginApi, GuestStoresTakeTheLowBitsAndCodeWordsMarkTheirPage)
{
    const u32 at = 0x80030000u;
    std::memset(memory_get_ram_ptr() + 0x30000, 0, 8);
    dirty_ram_reset_for_boot();
    psx_mod_write_byte(at, 0x1FF);
    EXPECT_EQ(psx_mod_read_word(at), 0xFFu);
    psx_mod_write_half(at + 4, 0x12345678u);
    EXPECT_EQ(psx_mod_read_word(at + 4), 0x5678u);
    EXPECT_FALSE(dirty_ram_is_dirty(0x30000));
    psx_mod_write_code_word(0xA0030000u, 0x24020001u);
    EXPECT_EQ(psx_mod_read_word(at), 0x24020001u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x30000));
}

} // namespace
