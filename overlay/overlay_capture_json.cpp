// Capture snapshots and the capture file they are written as.
//
// A snapshot is a private copy of guest RAM and of the executed and dispatch
// bitmaps, so writer threads never read live guest state. The file is an
// array of records, one per run of selected pages, written in three windows
// (the first 64 KiB, then up to the overlay region floor, then the rest) so
// that no record straddles the floor; each record carries the page bytes in
// Base64, one guard word after the run for a branch's delay slot, and the
// executed and dispatch-entry addresses. The exact pieces matter: the
// signature is taken over the file's bytes.

#include "overlay/overlay_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"

namespace {

constexpr u32 kPageSize = 4096;
constexpr u32 kBitmapBytes = PSX_RAM_SIZE / 4 / 8;
constexpr u32 kFirstWindowPages = 16; // the first 64 KiB

std::atomic<u64> s_sequence;

inline bool word_bit(const u8* bits, u32 offset) { return (bits[offset >> 5] >> ((offset >> 2) & 7)) & 1; }
inline bool page_bit(const u32* page_bits, u32 page) { return (page_bits[page >> 5] >> (page & 31)) & 1; }

bool page_executed(const u8* exec_bits, u32 page)
{
    const u8* p = exec_bits + page * (kPageSize / 32); // 128 bitmap bytes per page
    for (u32 i = 0; i < kPageSize / 32; i++)
        if (p[i])
            return true;
    return false;
}

bool any_bit(const u8* bits, u32 offset, u32 size)
{
    for (u32 at = offset; at < offset + size; at += 4)
        if (word_bit(bits, at))
            return true;
    return false;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_base64(FILE* f, const u8* data, u32 size)
{
    char out[4096];
    std::size_t n = 0;
    u32 i = 0;
    for (; i + 3 <= size; i += 3) {
        const u32 v = (u32)data[i] << 16 | (u32)data[i + 1] << 8 | data[i + 2];
        out[n++] = kBase64[v >> 18];
        out[n++] = kBase64[(v >> 12) & 63];
        out[n++] = kBase64[(v >> 6) & 63];
        out[n++] = kBase64[v & 63];
        if (n == sizeof out) {
            std::fwrite(out, 1, n, f);
            n = 0;
        }
    }
    if (i < size) {
        const u32 v = (u32)data[i] << 16 | (i + 1 < size ? (u32)data[i + 1] << 8 : 0);
        out[n++] = kBase64[v >> 18];
        out[n++] = kBase64[(v >> 12) & 63];
        out[n++] = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        out[n++] = '=';
    }
    std::fwrite(out, 1, n, f);
}

// "0x%08X" items of the words in [offset, offset + size) whose bit is set.
void put_addresses(FILE* f, const u8* bits, u32 offset, u32 size)
{
    static const char hex[] = "0123456789ABCDEF";
    char item[16] = "\"0x";
    bool first = true;
    for (u32 at = offset; at < offset + size; at += 4) {
        if ((at & 31) == 0 && at + 32 <= offset + size && bits[at >> 5] == 0) {
            at += 28; // eight clear words
            continue;
        }
        if (!word_bit(bits, at))
            continue;
        const u32 address = 0x80000000u | at;
        for (int k = 0; k < 8; k++)
            item[3 + k] = hex[(address >> (28 - 4 * k)) & 15];
        item[11] = '"';
        if (!first)
            std::fputs(", ", f);
        std::fwrite(item, 1, 12, f);
        first = false;
    }
}

struct SnapshotView {
    const u32* page_bits;
    const u8* dispatch_bits;
    const u8* exec_bits;
    const u8* ram;
};

void write_record(FILE* f, const SnapshotView& v, u32 offset, u32 size, u32 guard)
{
    std::fprintf(f,
                 "  {\n"
                 "    \"schema\": \"quorvalin overlay capture v2\",\n"
                 "    \"load_addr\": \"0x%08X\",\n"
                 "    \"size\": %u,\n"
                 "    \"guard_bytes\": %u,\n"
                 "    \"bytes_b64\": \"",
                 0x80000000u | offset, size, guard);
    put_base64(f, v.ram + offset, size);
    std::fputs("\",\n    \"executed_pcs\": [", f);
    put_addresses(f, v.exec_bits, offset, size);
    std::fputs("],\n    \"dispatch_entry_pcs\": [", f);
    put_addresses(f, v.dispatch_bits, offset, size);
    std::fputs("],\n    \"function_entry_pcs\": [],\n    \"seeds\": [", f);
    put_addresses(f, v.dispatch_bits, offset, size);
    std::fputs("]\n  }", f);
}

// Each maximal run of selected pages in [first_page, end_page) is one record.
void write_window(FILE* f, const SnapshotView& v, u32 first_page, u32 end_page, bool* any)
{
    for (u32 p = first_page; p < end_page;) {
        if (!page_bit(v.page_bits, p)) {
            p++;
            continue;
        }
        const u32 s = p;
        while (p < end_page && page_bit(v.page_bits, p))
            p++;
        const u32 offset = s * kPageSize;
        u32 size = (p - s) * kPageSize;
        u32 guard = 0;
        if (offset + size <= PSX_RAM_SIZE - 4) {
            size += 4;
            guard = 4;
        }
        if (!any_bit(v.exec_bits, offset, size) && !any_bit(v.dispatch_bits, offset, size))
            continue;
        if (*any)
            std::fputs(",\n", f);
        write_record(f, v, offset, size, guard);
        *any = true;
    }
}

bool write_json_snapshot(const char* temp, u32 word_count, const SnapshotView& v)
{
    FILE* f = std::fopen(temp, "wb");
    if (!f)
        return false;
    // Large writes: a capture file of busy RAM runs to megabytes. The buffer outlives the close.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[1 << 20]);
    if (buffer)
        std::setvbuf(f, buffer.get(), _IOFBF, 1 << 20);
    const u32 pages = std::min(word_count * 32, PSX_RAM_PAGES);
    // The floor's window starts after the first one even for a floor below 64 KiB.
    const u32 floor_page = std::max(kFirstWindowPages, std::min(g_overlay_region_floor / kPageSize, pages));
    bool any = false;
    std::fputs("[\n", f);
    write_window(f, v, 0, std::min(kFirstWindowPages, pages), &any);
    write_window(f, v, kFirstWindowPages, floor_page, &any);
    write_window(f, v, floor_page, pages, &any);
    std::fputs("\n]\n", f);
    bool ok = !std::ferror(f) && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

void capture_executed_pages(u32* page_bits, u32 word_count, const u8* exec_bits, u32 first, u32 end, int widen)
{
    std::memset(page_bits, 0, word_count * sizeof *page_bits);
    end = std::min(end, PSX_RAM_SIZE);
    if (first >= end)
        return;
    u32 first_page = first / kPageSize, last_page = (end - 1) / kPageSize;
    if (widen) {
        if (first >= kPageSize)
            first_page--;
        last_page = end - 1 >= PSX_RAM_SIZE - kPageSize ? PSX_RAM_PAGES - 1 : last_page + 1;
    }
    last_page = std::min(last_page, word_count * 32 - 1);
    for (u32 p = first_page; p <= last_page; p++)
        if (page_executed(exec_bits, p))
            page_bits[p >> 5] |= 1u << (p & 31);
}

u64 overlay_capture_next_sequence(void) { return s_sequence.fetch_add(1) + 1; }

void capture_snapshot_free(CaptureSnapshot* snapshot)
{
    if (!snapshot)
        return;
    std::free(snapshot->ram);
    std::free(snapshot->dispatch_bits);
    std::free(snapshot->exec_bits);
    std::free(snapshot->page_bits);
    std::free(snapshot);
}

CaptureSnapshot* capture_snapshot_create(u32 first, u32 end)
{
    auto* s = static_cast<CaptureSnapshot*>(std::calloc(1, sizeof(CaptureSnapshot)));
    if (!s)
        return nullptr;
    s->page_words = dirty_ram_get_bitmap_word_count();
    s->ram = static_cast<u8*>(std::malloc(PSX_RAM_SIZE));
    s->dispatch_bits = static_cast<u8*>(std::malloc(kBitmapBytes));
    s->exec_bits = static_cast<u8*>(std::malloc(kBitmapBytes));
    s->page_bits = static_cast<u32*>(std::calloc(s->page_words ? s->page_words : 1, sizeof(u32)));
    if (!s->ram || !s->dispatch_bits || !s->exec_bits || !s->page_bits) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), PSX_RAM_SIZE);
    std::memcpy(s->dispatch_bits, g_dirty_ram_dispatch_pc_bitmap, kBitmapBytes);
    std::memcpy(s->exec_bits, g_dirty_ram_exec_pc_bitmap, kBitmapBytes);
    capture_executed_pages(s->page_bits, s->page_words, s->exec_bits, first, end, 1);
    s->sequence = overlay_capture_next_sequence();
    return s;
}

u64 write_and_commit_snapshot(u32 word_count, const u32* page_bits, const u8* dispatch_bits, const u8* exec_bits,
                              const u8* ram, const char* reason, u64 sequence)
{
    char temp[1024];
    std::snprintf(temp, sizeof temp, "%s.%lu.%llu.tmp", overlay_capture_path(), (unsigned long)::getpid(),
                  (unsigned long long)sequence);
    const SnapshotView view{page_bits, dispatch_bits, exec_bits, ram};
    if (!write_json_snapshot(temp, word_count, view)) {
        ::unlink(temp);
        return 0;
    }
    return capture_commit_temp(temp, reason, sequence);
}

void overlay_capture_write_json(void)
{
    if (!overlay_capture_active())
        return;
    const u32 words = std::min(dirty_ram_get_bitmap_word_count(), PSX_PAGE_WORDS);
    u32 page_bits[PSX_PAGE_WORDS];
    capture_executed_pages(page_bits, words, g_dirty_ram_exec_pc_bitmap, 0, PSX_RAM_SIZE, 0);
    write_and_commit_snapshot(words, page_bits, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                              memory_get_ram_ptr(), "shutdown-or-manual", overlay_capture_next_sequence());
}
