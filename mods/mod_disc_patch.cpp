// Disc sector patches. The commit indexes the active plan's disc writes and
// overlays by the LBAs they touch, one index per kind and address space
// (raw: 2352 bytes a sector, user: 2048); the disc reader hands every sector
// it delivers to mod_runtime_patch_disc_sector, which applies what is listed
// under that LBA. A raw read of a Mode 2 Form 1 sector gets the user-space
// patches too, at its user data. An expected-byte guard that fails means the
// disc is not the one the plan was made for: it is reported once and turns
// every disc patch off for the rest of the run. Sector reads are hot, so the
// hook returns after a few flag tests when nothing is to be patched.

#include <cstdio>
#include <cstring>

#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace QuorvalinV4 {

namespace {

constexpr std::uint64_t kRawSector = 2352;
constexpr std::uint64_t kUserSector = 2048;
constexpr std::uint64_t kLastLba = 0xFFFFFFFFu;

// Set while the active plan has at least one disc patch: the hook's first test.
bool s_have_disc_patches;

void index_span(ModLbaIndex& index, std::uint64_t offset, std::uint64_t size, std::uint64_t sector,
                std::uint64_t position)
{
    if (size == 0 || offset / sector > kLastLba)
        return;
    const std::uint64_t first = offset / sector;
    const std::uint64_t last = std::min((offset + size - 1) / sector, kLastLba);
    for (std::uint64_t lba = first; lba <= last; lba++)
        index[static_cast<std::uint32_t>(lba)].push_back(position);
}

bool write_inside(const ModResolution::Write& w, std::uint64_t pos, std::uint64_t end)
{
    return w.offset >= pos && w.offset + w.expected.size() <= end;
}

// One pass over a sector of size bytes at buffer; false when a guard failed
// (the pass then changed nothing).
bool patch_pass(ModRuntimeState& s, std::uint32_t lba, std::uint8_t* buffer, std::uint64_t size,
                const ModLbaIndex& writes, const ModLbaIndex& overlays)
{
    const std::uint64_t pos = std::uint64_t(lba) * size, end = pos + size;
    const auto listed_writes = writes.find(lba);
    if (listed_writes != writes.end()) {
        for (const std::uint64_t i : listed_writes->second) {
            const ModResolution::Write& w = s.active_plan.writes[i];
            if (write_inside(w, pos, end) &&
                std::memcmp(buffer + (w.offset - pos), w.expected.data(), w.expected.size()) != 0) {
                std::fprintf(stderr,
                             "quorvalin: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             s.active_plan.fingerprint.c_str(), lba, static_cast<std::size_t>(w.offset - pos));
                s.disc_patching_disabled = true;
                return false;
            }
        }
        for (const std::uint64_t i : listed_writes->second) {
            const ModResolution::Write& w = s.active_plan.writes[i];
            if (!write_inside(w, pos, end))
                continue;
            if (w.fields.empty())
                std::memcpy(buffer + (w.offset - pos), w.replace.data(), w.replace.size());
            for (const ModResolution::Write::Field& f : w.fields)
                std::memcpy(buffer + (w.offset + f.offset - pos), f.bytes.data(), f.bytes.size());
        }
    }
    const auto listed_overlays = overlays.find(lba);
    if (listed_overlays != overlays.end()) {
        for (const std::uint64_t i : listed_overlays->second) {
            const ModResolution::Overlay& o = s.active_plan.overlays[i];
            const std::uint64_t from = std::max(o.offset, pos);
            const std::uint64_t to = std::min(o.offset + o.payload.size(), end);
            if (from < to)
                std::memcpy(buffer + (from - pos), o.payload.data() + (from - o.offset), to - from);
        }
    }
    return true;
}

} // namespace

void mod_disc_patch_build_indexes(ModRuntimeState& s)
{
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    const std::vector<ModResolution::Write>& writes = s.active_plan.writes;
    for (std::uint64_t i = 0; i < writes.size(); i++) {
        if (writes[i].target == ModPatchTarget::disc_raw)
            s.raw_write_index[static_cast<std::uint32_t>(writes[i].offset / kRawSector)].push_back(i);
        else if (writes[i].target == ModPatchTarget::disc_user)
            s.user_write_index[static_cast<std::uint32_t>(writes[i].offset / kUserSector)].push_back(i);
    }
    const std::vector<ModResolution::Overlay>& overlays = s.active_plan.overlays;
    for (std::uint64_t i = 0; i < overlays.size(); i++) {
        const bool raw = overlays[i].target == ModPatchTarget::disc_raw;
        index_span(raw ? s.raw_overlay_index : s.user_overlay_index, overlays[i].offset, overlays[i].payload.size(),
                   raw ? kRawSector : kUserSector, i);
    }
    s_have_disc_patches = !s.raw_write_index.empty() || !s.user_write_index.empty() ||
                          !s.raw_overlay_index.empty() || !s.user_overlay_index.empty();
}

} // namespace QuorvalinV4

void mod_runtime_enable_disc_patches(void)
{
    QuorvalinV4::state().disc_patches_enabled = true;
}

void mod_runtime_patch_disc_sector(u32 lba, int raw, u8* buffer, int length)
{
    using namespace QuorvalinV4;
    if (!s_have_disc_patches)
        return;
    ModRuntimeState& s = state();
    if (!s.initialized || !s.disc_patches_enabled || s.disc_patching_disabled || !buffer || length <= 0)
        return;
    if (raw == 0) {
        if (length >= static_cast<int>(kUserSector))
            patch_pass(s, lba, buffer, kUserSector, s.user_write_index, s.user_overlay_index);
        return;
    }
    const bool form1 = length > 2071 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
    if (patch_pass(s, lba, buffer, static_cast<std::uint64_t>(length), s.raw_write_index, s.raw_overlay_index) && form1)
        patch_pass(s, lba, buffer + 24, kUserSector, s.user_write_index, s.user_overlay_index);
}
