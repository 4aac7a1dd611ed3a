// Guest memory. Only RAM (with its mirrors) and the scratchpad exist so far;
// every other address reads 0 and ignores stores.

#include "runtime/memory.h"

#include <cstring>

static u8 ram[PSX_RAM_SIZE];
static u8 scratchpad[PSX_SCRATCHPAD_SIZE];
static MemoryStoreFilter store_filter;

extern "C" {
u8* g_psx_ram = ram;
u64 g_guest_store_count;
u64 g_mmio_access_count;
}

// Host pointer for an access of size bytes, or null when it does not lie wholly in RAM or scratchpad.
static u8* host_ptr(u32 address, u32 size)
{
    u32 phys = address & 0x1FFFFFFFu;
    if ((phys & 0x1F800000u) == 0) {
        u32 off = phys & (PSX_RAM_SIZE - 1);
        return off + size <= PSX_RAM_SIZE ? ram + off : nullptr;
    }
    if (phys >= 0x1F800000u && phys + size <= 0x1F800000u + PSX_SCRATCHPAD_SIZE)
        return scratchpad + (phys - 0x1F800000u);
    return nullptr;
}

static u32 read_n(u32 address, u32 size)
{
    u32 v = 0;
    if (u8* p = host_ptr(address, size))
        std::memcpy(&v, p, size);
    return v;
}

static void write_n(u32 address, u32 value, u32 size)
{
    g_guest_store_count++;
    if (store_filter)
        value = store_filter(address, value, size);
    if (u8* p = host_ptr(address, size))
        std::memcpy(p, &value, size);
}

u32 psx_read_word(u32 address) { return read_n(address, 4); }
u32 psx_read_half(u32 address) { return read_n(address, 2); }
u32 psx_read_byte(u32 address) { return read_n(address, 1); }
void psx_write_word(u32 address, u32 value) { write_n(address, value, 4); }
void psx_write_half(u32 address, u32 value) { write_n(address, value, 2); }
void psx_write_byte(u32 address, u32 value) { write_n(address, value, 1); }

void memory_set_store_filter(MemoryStoreFilter filter) { store_filter = filter; }

u8* memory_get_ram_ptr(void) { return ram; }
u8* memory_get_scratchpad_ptr(void) { return scratchpad; }
