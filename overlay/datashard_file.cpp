// The ".dss" shard file: its encoding and a reader that trusts nothing in
// it. A file comes from an earlier run and may be cut short or damaged, and
// a replay reads guest memory at every range it names, so each range must lie
// inside the byte space and every count inside the file before anything is
// allocated.

#include <sys/stat.h>

#include <cstdio>

#include "common/plain_name.h"
#include "overlay/datashard.h"
#include "runtime/hash.h"

namespace {

constexpr u64 kMaxShardFile = 64u << 20;

u32 get_u32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

void put_u32(std::vector<u8>* out, u32 v)
{
    for (int i = 0; i < 4; i++)
        out->push_back((u8)(v >> (8 * i)));
}

// count ranges at p, each inside the byte space, their lengths adding up to bytes.
bool parse_ranges(const u8* p, u32 count, u32 bytes, std::vector<DsRange>* out)
{
    out->resize(count);
    u64 total = 0;
    for (u32 i = 0; i < count; i++, p += 8) {
        const DsRange r{get_u32(p), get_u32(p + 4)};
        if ((u64)r.offset + r.length > DS_SPACE_BYTES)
            return false;
        total += r.length;
        (*out)[i] = r;
    }
    return total == bytes;
}

void put_ranges(std::vector<u8>* out, const std::vector<DsRange>& ranges)
{
    for (const DsRange& r : ranges) {
        put_u32(out, r.offset);
        put_u32(out, r.length);
    }
}

} // namespace

int ds_shard_parse(const u8* d, std::size_t size, u32 key, DataShard* out)
{
    if (!d || size < DS_HEADER_BYTES || get_u32(d) != DS_SHARD_MAGIC || get_u32(d + 4) != key)
        return 0;
    const u32 nread = get_u32(d + 16), nwrite = get_u32(d + 20);
    const u32 read_bytes = get_u32(d + 24), write_bytes = get_u32(d + 28);
    const u64 need = DS_HEADER_BYTES + 8ull * nread + read_bytes + 8ull * nwrite + write_bytes;
    if (need > size)
        return 0;
    DataShard s;
    s.key = key;
    s.cycles = (u64)get_u32(d + 8) | ((u64)get_u32(d + 12) << 32);
    for (int i = 0; i < 4; i++)
        s.args[i] = get_u32(d + 32 + 4 * i);
    for (int i = 0; i < 19; i++)
        s.regs[i] = get_u32(d + 48 + 4 * i);
    const u8* p = d + DS_HEADER_BYTES;
    if (!parse_ranges(p, nread, read_bytes, &s.reads))
        return 0;
    p += 8ull * nread;
    s.read_data.assign(p, p + read_bytes);
    p += read_bytes;
    if (!parse_ranges(p, nwrite, write_bytes, &s.writes))
        return 0;
    p += 8ull * nwrite;
    s.write_data.assign(p, p + write_bytes);
    s.crc = crc32_compute(s.read_data.data(), s.read_data.size());
    *out = std::move(s);
    return 1;
}

void ds_shard_encode(const DataShard& s, std::vector<u8>* out)
{
    out->clear();
    out->reserve(DS_HEADER_BYTES + 8 * (s.reads.size() + s.writes.size()) + s.read_data.size() + s.write_data.size());
    put_u32(out, DS_SHARD_MAGIC);
    put_u32(out, s.key);
    put_u32(out, (u32)s.cycles);
    put_u32(out, (u32)(s.cycles >> 32));
    put_u32(out, (u32)s.reads.size());
    put_u32(out, (u32)s.writes.size());
    put_u32(out, (u32)s.read_data.size());
    put_u32(out, (u32)s.write_data.size());
    for (u32 a : s.args)
        put_u32(out, a);
    for (u32 r : s.regs)
        put_u32(out, r);
    put_ranges(out, s.reads);
    out->insert(out->end(), s.read_data.begin(), s.read_data.end());
    put_ranges(out, s.writes);
    out->insert(out->end(), s.write_data.begin(), s.write_data.end());
}

int ds_shard_read_file(const char* path, std::vector<u8>* out)
{
    FILE* f = regular_file_open_read(path); // no FIFO, no link
    if (!f)
        return 0;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size <= kMaxShardFile;
    if (ok) {
        out->resize((std::size_t)st.st_size);
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}
