// The plugin interface's guest side: function-entry callbacks and their
// dispatch, guest memory, the mod memory areas and the display queries.
//
// The function-entry list is made on the first registration and kept until
// exit; entries are never removed. A callback may register another entry
// (registration belongs to start-up, but nothing stops it): the dispatch
// walks the list by index up to the length it had when it began, so a
// registration that grows the list never leaves the walk on freed storage,
// and the new entry runs from the next dispatch on.

#include "mods/mod_plugin_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "debug/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "mods/mod_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"

namespace {

struct FunctionEntryPlugin {
    std::string name;
    u32 pc;
    PsxModFunctionEntryCallback callback;
};

// Null until the first registration: the dispatcher's test is one load.
std::vector<FunctionEntryPlugin>* s_entries;

} // namespace

int psx_mod_register_function_entry_plugin(const char* name, u32 pc, PsxModFunctionEntryCallback callback)
{
    if (!name || !*name || pc == 0 || !callback)
        return 0;
    if (!s_entries)
        s_entries = new std::vector<FunctionEntryPlugin>();
    for (const FunctionEntryPlugin& e : *s_entries)
        if (e.pc == pc && e.name == name)
            return 0;
    s_entries->push_back({name, pc, callback});
    return 1;
}

void psx_mod_function_entry(CPUState* cpu, u32 pc)
{
    if (!cpu || !s_entries)
        return;
    const std::size_t n = s_entries->size();
    for (std::size_t i = 0; i < n; i++) {
        const FunctionEntryPlugin& e = (*s_entries)[i];
        if (e.pc == pc)
            e.callback(cpu, pc);
    }
}

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

u32 psx_mod_read_byte(u32 address) { return psx_read_byte(address); }
void psx_mod_write_byte(u32 address, u32 value) { psx_write_byte(address, value & 0xFFu); }
u32 psx_mod_read_half(u32 address) { return psx_read_half(address); }
void psx_mod_write_half(u32 address, u32 value) { psx_write_half(address, value & 0xFFFFu); }
// Word reads skip the bus's logging hooks: the mouse controls take a
// host-side look at guest code that must not show up in the lockstep or
// store records.
u32 psx_mod_read_word(u32 address) { return psx_read_word_raw(address); }
void psx_mod_write_word(u32 address, u32 value) { psx_write_word(address, value); }

void psx_mod_write_code_word(u32 address, u32 value)
{
    psx_write_word(address, value);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment) { return psx_mod_memory_alloc(length, alignment); }
u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment) { return psx_mod_gpu_dma_memory_alloc(length, alignment); }

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }

int psx_mod_display_width(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height;
}
