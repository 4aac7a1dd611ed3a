// Executable writes and savestate reconciliation.
//
// A plan's main_exe writes are applied when the guest first dispatches the
// game's boot entry, once the boot code has loaded the executable: first a
// guard checks that RAM holds every expected (stock) byte, and a single
// differing byte refuses the whole plan for the run. After every savestate
// or rewind restore the writes are brought back into the restored RAM; a
// state taken before the boot entry may hold stock or already patched
// bytes, so it is checked against both. A plan refused at the boot entry
// stays off: the game was told it runs unmodified.

#include <cstdio>
#include <map>

#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/code_validity.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"

namespace QuorvalinV4 {

namespace {

// The boot entry (physical) while the writes wait for it, else 0: the
// dispatch hook's one test.
u32 s_boot_watch;

bool is_exe(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

// The guest address of byte i of a write.
u32 byte_address(const ModResolution::Write& w, std::uint64_t i) { return (u32)(w.offset + i); }

// The first main_exe byte, in plan order, that fails pass(address, expected); true when none does.
template <typename Pass> bool guard(const ModResolution& plan, u32* failed, Pass pass)
{
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_exe(w))
            continue;
        for (std::size_t i = 0; i < w.expected.size(); i++) {
            const u32 address = byte_address(w, i);
            if (!pass(address, (u8)psx_read_byte(address), w.expected[i])) {
                *failed = address;
                return false;
            }
        }
    }
    return true;
}

// Every main_exe write in plan order; whether there was one.
bool apply_all(const ModResolution& plan)
{
    bool any = false;
    for (const ModResolution::Write& w : plan.writes)
        if (is_exe(w)) {
            apply_main_write(w);
            any = true;
        }
    return any;
}

// What the plan's executable writes leave at each byte they change; the later write wins.
std::map<u32, u8> replacement_image(const ModResolution& plan)
{
    std::map<u32, u8> image;
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_exe(w))
            continue;
        if (w.fields.empty()) {
            for (std::size_t i = 0; i < w.replace.size(); i++)
                image[byte_address(w, i)] = w.replace[i];
            continue;
        }
        for (const ModResolution::Write::Field& f : w.fields)
            for (std::size_t i = 0; i < f.bytes.size(); i++)
                image[byte_address(w, f.offset + i)] = f.bytes[i];
    }
    return image;
}

void reapply(ModRuntimeState& s)
{
    s.main_writes_done = true;
    mod_exe_writes_watch(s);
    if (apply_all(s.active_plan))
        std::printf("quorvalin: reapplied mod plan %s after savestate restore\n", s.active_plan.fingerprint.c_str());
}

__attribute__((noinline)) void boot_entry_reached()
{
    ModRuntimeState& s = state();
    const ModResolution& plan = s.active_plan;
    s.main_writes_done = true;
    mod_exe_writes_watch(s);
    u32 failed = 0;
    if (!guard(plan, &failed, [](u32, u8 live, u8 expected) { return live == expected; })) {
        s.main_writes_rejected = true;
        std::fprintf(stderr, "quorvalin: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), failed);
        return;
    }
    s.boot_entry_cycle = psx_get_cycle_count();
    apply_all(plan);
    if (!plan.writes.empty())
        std::printf("quorvalin: applied mod plan %s\n", plan.fingerprint.c_str());
}

} // namespace

void mod_exe_writes_watch(const ModRuntimeState& s)
{
    s_boot_watch = s.initialized && !s.main_writes_done ? s.boot_entry : 0;
    psx_dispatch_arm(PSX_DISPATCH_ARM_MOD, s_boot_watch != 0);
}

void apply_main_write(const ModResolution::Write& w)
{
    if (w.fields.empty()) {
        for (std::size_t i = 0; i < w.replace.size(); i++)
            psx_write_byte(byte_address(w, i), w.replace[i]);
        dirty_ram_mark_executable_range(byte_address(w, 0) & 0x1FFFFFFFu, (u32)w.replace.size());
        return;
    }
    for (const ModResolution::Write::Field& f : w.fields) {
        for (std::size_t i = 0; i < f.bytes.size(); i++)
            psx_write_byte(byte_address(w, f.offset + i), f.bytes[i]);
        dirty_ram_mark_executable_range(byte_address(w, f.offset) & 0x1FFFFFFFu, (u32)f.bytes.size());
    }
}

} // namespace QuorvalinV4

using namespace QuorvalinV4;

void mod_runtime_on_dispatch(u32 pc)
{
    if (__builtin_expect(s_boot_watch != 0, 0) && (pc & 0x1FFFFFFFu) == s_boot_watch)
        boot_entry_reached();
}

void mod_runtime_on_savestate_loaded(void)
{
    ModRuntimeState& s = state();
    if (!s.initialized || !s.active_plan.ok || s.main_writes_rejected)
        return;
    if (s.main_writes_done) {
        // A state from before the boot entry applied the plan holds no game yet:
        // the BIOS would load the stock executable over the writes, so the entry
        // is watched again and the state checked as one from before it.
        if (!s.boot_entry_cycle || psx_get_cycle_count() >= s.boot_entry_cycle) {
            reapply(s);
            return;
        }
        s.main_writes_done = false;
        s.boot_entry_cycle = 0;
        mod_exe_writes_watch(s);
    }
    // The boot entry has not been reached in this run: the state may hold stock or patched bytes.
    if (s.active_plan.writes.empty()) {
        s.main_writes_done = true;
        mod_exe_writes_watch(s);
        return;
    }
    const std::map<u32, u8> image = replacement_image(s.active_plan);
    u32 failed = 0;
    const auto stock_or_patched = [&image](u32 address, u8 live, u8 expected) {
        if (live == expected)
            return true;
        const auto it = image.find(address);
        return it != image.end() && it->second == live;
    };
    if (!guard(s.active_plan, &failed, stock_or_patched)) {
        std::fprintf(stderr, "quorvalin: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                             "failed)\n",
                     s.active_plan.fingerprint.c_str(), failed);
        return;
    }
    reapply(s);
}
