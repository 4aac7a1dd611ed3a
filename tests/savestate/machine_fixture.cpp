#include "tests/savestate/machine_fixture.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "savestate/boot_state.h"

static u32 get32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static void put32(std::vector<u8>& b, u32 v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((u8)(v >> (8 * i)));
}

Container parse_container(const std::vector<u8>& bytes)
{
    Container c;
    if (bytes.size() < 36)
        return c;
    c.header.assign(bytes.begin(), bytes.begin() + 36);
    size_t off = 36;
    for (u32 i = 0; i < get32(&bytes[28]) && off + 16 <= bytes.size(); i++) {
        Record r;
        r.id = get32(&bytes[off]);
        r.flag = get32(&bytes[off + 4]);
        const u64 len = get32(&bytes[off + 8]) | (u64)get32(&bytes[off + 12]) << 32;
        r.payload.assign(bytes.begin() + (long)off + 16, bytes.begin() + (long)(off + 16 + len));
        c.records.push_back(std::move(r));
        off += 16 + len;
    }
    return c;
}

std::vector<u8> join_container(const Container& c)
{
    std::vector<u8> out = c.header;
    const u32 n = (u32)c.records.size();
    std::memcpy(&out[28], &n, 4);
    for (const Record& r : c.records) {
        put32(out, r.id);
        put32(out, r.flag);
        put32(out, (u32)r.payload.size());
        put32(out, 0);
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

Record* find_record(Container& c, u32 id)
{
    for (Record& r : c.records)
        if (r.id == id)
            return &r;
    return nullptr;
}

std::vector<u8> inflate_payload(const Record& r)
{
    if (r.flag == 0)
        return r.payload;
    std::vector<u8> out(get32(r.payload.data()));
    uLongf n = out.size();
    if (uncompress(out.data(), &n, r.payload.data() + 4, r.payload.size() - 4) != Z_OK || n != out.size())
        out.clear();
    return out;
}

static std::vector<u8> take(u8* data, size_t size)
{
    std::vector<u8> v(data, data + size);
    std::free(data);
    return v;
}

std::vector<u8> save_raw(const CPUState& cpu)
{
    u8* data;
    size_t size;
    EXPECT_EQ(boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &size), 1);
    return take(data, size);
}

std::vector<u8> save_compressed(const CPUState& cpu)
{
    u8* data;
    size_t size;
    EXPECT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &data, &size), 1);
    return take(data, size);
}

void Machine::SetUp()
{
    machine_power_on();
    cpu = CPUState{};
    cpu.pending_load_reg = PSX_NO_REG;
    machine_fill(cpu, 1);
}
