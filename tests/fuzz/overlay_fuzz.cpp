// libFuzzer target over the overlay cache's outside inputs: the first byte
// picks a ".ranges" manifest (0), a ".dss" shard file (1, its key taken from
// offset 4 so that the header check passes) or an ELF module's dynamic
// symbols (2). The readers' promises are checked on what they accept: every
// manifest function valid with its entry inside its ranges, every shard range
// inside the byte space with its data accounted for, and a shard re-encoded
// to the bytes it came from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "overlay/datashard.h"
#include "overlay/overlay_elf.h"
#include "overlay/overlay_manifest.h"

static void fuzz_manifest(const char* text, std::size_t size)
{
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    OverlayManifestFunc* funcs = parse_manifest_text(text, size, &count, &pair, &has_pair, &provenance);
    if (!funcs) {
        if (count || pair || has_pair || provenance)
            __builtin_trap();
        return;
    }
    if (count < 1 || count > OVERLAY_MANIFEST_MAX_FUNCS || provenance < -1 || provenance > 2 ||
        !man_structurally_valid(&funcs[count - 1]))
        __builtin_trap();
    for (int i = 0; i < count; i++) {
        const OverlayManifestFunc& f = funcs[i];
        if (f.count < 1 || f.count > OVERLAY_MANIFEST_MAX_RANGES || (f.entry & 0xE0000000u) != 0x80000000u)
            __builtin_trap();
        bool inside = false;
        for (int r = 0; r < f.count; r++) {
            const u64 start = f.start[r] & 0x1FFFFFFFu;
            if (f.len[r] == 0 || start + f.len[r] > 0x200000u)
                __builtin_trap();
            inside |= start <= (f.entry & 0x1FFFFFFFu) && (f.entry & 0x1FFFFFFFu) < start + f.len[r];
        }
        if (!inside)
            __builtin_trap();
    }
    std::free(funcs);
}

static void fuzz_shard(const u8* data, std::size_t size)
{
    u32 key = 0;
    if (size >= 8)
        std::memcpy(&key, data + 4, 4);
    DataShard s;
    if (!ds_shard_parse(data, size, key, &s))
        return;
    u64 read_total = 0, write_total = 0;
    for (const DsRange& r : s.reads) {
        if ((u64)r.offset + r.length > DS_SPACE_BYTES)
            __builtin_trap();
        read_total += r.length;
    }
    for (const DsRange& r : s.writes) {
        if ((u64)r.offset + r.length > DS_SPACE_BYTES)
            __builtin_trap();
        write_total += r.length;
    }
    if (read_total != s.read_data.size() || write_total != s.write_data.size())
        __builtin_trap();
    std::vector<u8> again;
    ds_shard_encode(s, &again);
    if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
        __builtin_trap();
}

static void fuzz_elf(const u8* data, std::size_t size)
{
    OverlayExports e;
    if (!overlay_elf_exports_bytes(data, size, &e) && !e.names.empty())
        __builtin_trap();
    for (std::size_t i = 0; i < e.names.size(); i++)
        if (e.names[i].empty() || e.names[i].size() > 255 || (i > 0 && !(e.names[i - 1] < e.names[i])))
            __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const u8* body = data + 1;
    const std::size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: fuzz_manifest(reinterpret_cast<const char*>(body), n); break;
    case 1: fuzz_shard(body, n); break;
    default: fuzz_elf(body, n); break;
    }
    return 0;
}
