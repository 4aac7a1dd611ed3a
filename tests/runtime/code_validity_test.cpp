// Code validity: region rules, the text guard, kernel blessing, overlay watch.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/interp.h"
#include "runtime/memory.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;

class CodeValidity : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        dirty_ram_reset_for_boot();
        psx_kernel_bless_reset_for_boot();
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        psx_bios_kernel_bodies = nullptr;
        psx_bios_kernel_body_count = 0;
        psx_bios_image = PsxBiosImage{};
    }
};

TEST_F(CodeValidity, RegionRules)
{
    struct Case {
        u32 text_lo, offset;
        int dirty;
    };
    const Case cases[] = {
        {0x10000, 0x98000, 1}, {0x10000, 0x1FFFFF, 1}, {0x10000, 0x97FFC, 0}, {0x10000, 0x500, 0},
        {0x11000, 0x10800, 1}, {0x11000, 0x11000, 0}, {0x10000, 0x200000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.offset);
        g_text_image_lo = c.text_lo;
        EXPECT_EQ(dirty_ram_is_dirty(c.offset), c.dirty);
    }
}

TEST_F(CodeValidity, MarkingRangesSetsPagesAndGenerations)
{
    const u32 gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x1FF000, 0x2000);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u); // page 511 only
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    dirty_ram_mark_executable_range(0x20000, 0);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    dirty_ram_mark_executable_range(0x20000, 0x1001); // pages 32 and 33
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 3u);
    EXPECT_EQ(dirty_ram_is_dirty(0x21000), 1);
    dirty_ram_clear_image_baseline(); // game start: the text area is clean again
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u); // above the floor
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    const u32 words[2] = {5, 6};
    dirty_ram_set_bitmap_words(words, 2);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 6u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 3);

    dirty_ram_reset_for_boot();
    dirty_ram_mark_executable_range(0x10000, 4); // the text's first page, as by DMA before the game starts
    EXPECT_EQ(dirty_ram_is_dirty(0x10000), 1);
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x10000), 0);
    dirty_ram_mark_executable_range(0x1FF000, 0xFFFFFFFFu); // its end wraps: up to page 511, not round to page 0
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u);
}

// Stores at the ends of what they note: the kernel area's last byte dirties
// its page, the next byte is game RAM; a store's evidence clear covers the
// page's 128 bytes of executed-pc bits and no byte of the next page.
TEST_F(CodeValidity, StoresAtTheEdgesOfTheAreasTheyNote)
{
    const u32 gen = g_dirty_ram_code_gen;
    psx_write_byte(0x80010000u, 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u);
    psx_write_byte(0x8000FFFFu, 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 1u << 15);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);

    g_dirty_ram_exec_page_bitmap[0] = 1u << 20;
    g_ram_store_quiet[20] = 0;
    g_dirty_ram_exec_pc_bitmap[20 * 128 + 127] = 0x80;
    g_dirty_ram_dispatch_pc_bitmap[20 * 128 + 127] = 0x80;
    g_dirty_ram_exec_pc_bitmap[21 * 128] = 1;
    psx_write_byte(0x80014000u, 1);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[20 * 128 + 127], 0);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[20 * 128 + 127], 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[21 * 128], 1);
    g_dirty_ram_exec_pc_bitmap[21 * 128] = 0;
}

class TextGuard : public CodeValidity {
protected:
    void SetUp() override
    {
        CodeValidity::SetUp();
        reference.assign(0x3000, 0);
        for (size_t i = 0; i < reference.size(); i++)
            reference[i] = (u8)(i * 7);
        std::memcpy(g_psx_ram + 0x10000, reference.data(), reference.size());
        dirty_ram_register_text_image(0x10000, reference.data(), (u32)reference.size());
    }
    std::vector<u8> reference;
};

TEST_F(TextGuard, StoresOfOtherBytesMarkThePageAndDivergenceBlocks)
{
    u32 same;
    std::memcpy(&same, reference.data() + 0x100, 4);
    psx_write_word(0x80010100u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 1);

    psx_write_word(0x80010100u, same ^ 1);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 16);
    // The entry's 256 bytes are compared: an entry past the change still matches.
    EXPECT_EQ(dirty_ram_text_native_ok(0x10200), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10080), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10200), 0); // the page stays refused
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

    // Blessing the same bytes as the reference changes nothing.
    dirty_ram_text_bless(0x10000, reference.data(), 16);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 1u << 16);
    // Blessing the translated bytes accepts them.
    dirty_ram_text_bless(0x10100, g_psx_ram + 0x10100, 4);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10080), 1);
}

// An entry compares the 256 bytes from it once its page may have changed:
// by a store of other bytes, or a range mark (as by DMA) without one.
TEST_F(TextGuard, AnEntryComparesItsOwn256BytesOnceItsPageMayHaveChanged)
{
    struct Case {
        const char* name;
        u32 changed; // the byte changed
        bool stored; // by a store, else in RAM with its page marked
        u32 entry;
        int ok;
    };
    const Case cases[] = {
        {"a store into the entry's last compared byte", 0x10103, true, 0x10004, 0},
        {"a store just past them", 0x10104, true, 0x10004, 1},
        {"a marked page changed without a store", 0x11010, false, 0x11000, 0},
        {"a marked page changed past the entry's bytes", 0x11100, false, 0x11000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.stored) {
            psx_write_byte(0x80000000u | c.changed, reference[c.changed - 0x10000] ^ 0x5A);
        } else {
            g_psx_ram[c.changed] ^= 0x5A;
            dirty_ram_mark_executable_range(c.changed & ~0xFFFu, 0x1000);
        }
        EXPECT_EQ(dirty_ram_text_native_ok(c.entry), c.ok);
    }
}

// A range is compared when any of its pages may have changed, and may end
// at the reference's end.
TEST_F(TextGuard, RangesAreTestedOverEveryPageUpToTheReferencesEnd)
{
    struct Case {
        const char* name;
        u32 start, len;
        u32 stored; // a byte store of another value there (0: none)
        int ok;
    };
    const Case cases[] = {
        {"over two pages, the second changed", 0x80010F00u, 0x200, 0x11010, 0},
        {"over two pages, a byte past it changed", 0x80010F00u, 0x200, 0x11100, 1},
        {"ending at the reference's end", 0x80012F00u, 0x100, 0, 1},
        {"one byte past it", 0x80012F00u, 0x101, 0, 0},
        {"ending at the reference's end, its last byte changed", 0x80012F00u, 0x100, 0x12FFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.stored)
            psx_write_byte(0x80000000u | c.stored, reference[c.stored - 0x10000] ^ 0x5A);
        const u32 range[] = {c.start, c.len};
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), c.ok);
    }
}

TEST_F(TextGuard, RangeTests)
{
    const u32 clean[] = {0x80010000u, 0x100, 0x80011000u, 0x10};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(clean, 2), 1);
    const u32 empty[] = {0x80010000u, 0};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 1u);
    const u32 outside[] = {0x80012F00u, 0x200};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);

    g_psx_ram[0x11008] ^= 0xFF; // changed behind the guard's back (as by DMA)
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(clean, 2), 1); // no page suspect: not compared
    dirty_ram_mark_executable_range(0x11000, 4);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(clean, 2), 0);
    u64 count;
    TextExactMismatch last;
    dirty_ram_text_exact_mismatch_stats(&count, &last);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(last.range_lo, 0x11000u);
    EXPECT_EQ(last.mismatch, 0x11008u);
    EXPECT_EQ(last.ref, reference[0x1008]);
}

// A load puts RAM back whole: a text page is suspect after it exactly when its
// bytes differ from the reference then, whatever stores came before.
TEST_F(TextGuard, ARestoreMarksTheTextPagesThatDifferFromTheReference)
{
    const u32 first[] = {0x80010000u, 0x100}, second[] = {0x80011000u, 0x100}, third[] = {0x80012000u, 0x100};
    psx_write_byte(0x80012020u, reference[0x2020] ^ 0x11); // a store changed the third page before the load
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 18);
    g_psx_ram[0x12020] = reference[0x2020]; // the loaded RAM: the third page as it was, the second changed
    g_psx_ram[0x11010] ^= 0x55;
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 17);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(first, 1), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(second, 1), 0) << "changed text after a load runs compiled";
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(third, 1), 1);
}

// A failed range test is remembered, and given up when the bytes it compared
// may have changed: a store into executed code, a blessing, or a page that
// holds no executed code (whose stores leave no trace).
TEST_F(TextGuard, FailuresAreRememberedUntilTheComparedBytesMayChange)
{
    const u32 ranges[] = {0x80011000u, 0x20};
    const auto mark_executed = [] {
        g_dirty_ram_exec_page_bitmap[0] |= 1u << 17;
        g_ram_store_quiet[17] = 0;
    };
    psx_write_byte(0x80011008u, reference[0x1008] ^ 0xFF); // marks page 17 modified
    mark_executed();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    u64 count;
    TextExactMismatch last;
    dirty_ram_text_exact_mismatch_stats(&count, &last);
    EXPECT_EQ(count, 2u); // the remembered failure counts as a check
    EXPECT_EQ(last.mismatch, 0x11008u);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

    // Writing the reference byte back changes no bitmap; the store clears the executed mark.
    psx_write_byte(0x80011008u, reference[0x1008]);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);

    // Outside executed code a failure is compared again each time.
    g_psx_ram[0x11008] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    g_psx_ram[0x11008] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);

    // Blessing the live bytes ends a remembered failure.
    g_psx_ram[0x11010] ^= 0xFF;
    mark_executed();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
    dirty_ram_text_bless(0x11010, g_psx_ram + 0x11010, 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);
}

// A kernel of two bodies laid out as the backend describes it.
class KernelBless : public CodeValidity {
protected:
    void SetUp() override
    {
        CodeValidity::SetUp();
        psx_bios_image.kernel_lo = 0x500;
        psx_bios_image.kernel_hi = 0x600;
        psx_bios_image.kernel_rom_offset = 0x1000;
        bodies[0] = {0x500, 0x500, 0x540};
        bodies[1] = {0x540, 0x540, 0x600};
        bodies[2] = {0x560, 0x540, 0x600}; // a continuation inside body 2
        psx_bios_kernel_bodies = bodies;
        psx_bios_kernel_body_count = 3;
        // The BIOS copied the kernel from ROM (here: ROM bytes are zero).
        std::memcpy(g_psx_ram + 0x500, memory_get_bios_rom_ptr() + 0x1000, 0x100);
    }
    PsxBiosKernelBody bodies[3];
};

TEST_F(KernelBless, VerifiesOnceAndInvalidatesOnStores)
{
    // The counters live for the process: compare against a baseline.
    KernelBlessStats base, s;
    psx_kernel_bless_stats(&base);
    auto delta = [&](u64 KernelBlessStats::*field) {
        psx_kernel_bless_stats(&s);
        return s.*field - base.*field;
    };
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x544), 0); // not an entry
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 0); // outside the window
    EXPECT_EQ(delta(&KernelBlessStats::verifies), 1u);
    EXPECT_EQ(delta(&KernelBlessStats::native_hits), 2u);

    psx_write_byte(0x80000510u, 0x77); // inside the first body only, never verified
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0); // compared once
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1); // the other body stays verified
    EXPECT_EQ(delta(&KernelBlessStats::verifies), 2u);
    EXPECT_EQ(s.mismatched, 1u); // a state count, not a running counter
    EXPECT_EQ(delta(&KernelBlessStats::invalidations), 0u);

    // The same byte again, but the verified body must be checked again.
    psx_write_byte(0x80000550u, memory_get_bios_rom_ptr()[0x1050]);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(delta(&KernelBlessStats::invalidations), 1u);
    EXPECT_EQ(delta(&KernelBlessStats::verifies), 3u);

    g_psx_ram[0x510] = memory_get_bios_rom_ptr()[0x1010]; // restored, but nothing invalidated the mismatch
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    dirty_ram_mark_executable_range(0x5F0, 0x100); // a DMA into the window resets every body
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(delta(&KernelBlessStats::invalidations), 3u);

    // A store at the second body's first byte, where the first body ends, leaves the first verified.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    const u64 verifies = delta(&KernelBlessStats::verifies);
    psx_write_byte(0x80000540u, memory_get_bios_rom_ptr()[0x1040]);
    EXPECT_EQ(delta(&KernelBlessStats::invalidations), 4u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(delta(&KernelBlessStats::verifies), verifies);
}

TEST_F(KernelBless, SwitchOffAndWindowPastTheRom)
{
    setenv("PSX_KERNEL_BLESS", "0", 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    unsetenv("PSX_KERNEL_BLESS");
    psx_kernel_bless_reset_for_boot();
    psx_bios_image.kernel_rom_offset = 0x7FFFF;
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x540), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7FFFF,\\+0x100\\) exceeds the 524288-byte ROM");
}

TEST_F(CodeValidity, OverlayWatchPagesCountStores)
{
    // Generations only grow (a boot reset counts every page as changed): counted from here.
    const u32 three = overlay_watch_pagegen_sum(0xA0000, 0x3000), one = overlay_watch_pagegen_sum(0xA0000, 0x1000);
    overlay_watch_set_range(0xA0000, 0x1800);
    psx_write_word(0x800A0010u, 1);
    psx_write_word(0x800A1010u, 1);
    psx_write_word(0x800A2010u, 1); // not watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x3000) - three, 2u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0), 0u);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x1000) - one, 2u);
    overlay_watch_clear_range(0xA0000, 0x1800);
    psx_write_word(0x800A0010u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0xA0000, 0x1000) - one, 2u);
}

TEST_F(CodeValidity, StoresClearExecutedPcEvidenceOfTheirPage)
{
    g_dirty_ram_exec_page_bitmap[0] = 1u << 20;
    g_ram_store_quiet[20] = 0;
    g_dirty_ram_exec_pc_bitmap[20 * 128 + 5] = 0xFF;
    g_dirty_ram_dispatch_pc_bitmap[20 * 128] = 0xFF;
    psx_write_half(0x80014000u, 1);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[20 * 128 + 5], 0);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[20 * 128], 0);
}

// The page table that lets a store skip the exact test follows every change
// of what that test reads: code interpreted in the page (stepped or in a
// run), an overlay watch over it, a text reference over part of it. The
// store after each change leaves its note; the store that clears an executed
// page's mark, the end of a watch and a reference moved elsewhere let the
// page's stores skip the test again.
TEST_F(CodeValidity, ThePageTableFollowsEveryChangeOfWhatAStoreNotes)
{
    static const u8 zeros[0x100] = {};
    const u32 page = 0x40, range[] = {0x80040800u, 0x10};
    const auto executed = [] { return (g_dirty_ram_exec_page_bitmap[0x40 >> 5] >> (0x40 & 31)) & 1u; };
    enum Note { EXECUTED_CODE_GONE, WATCH_GENERATION, TEXT_MODIFIED };
    struct Case {
        const char* name;
        void (*mark)(CPUState& cpu);
        Note note;
        void (*unmark)(); // null: the noted store itself
    };
    const Case cases[] = {
        {"a stepped instruction",
         [](CPUState& cpu) {
             u32 next = 0;
             exec_one_fetched(&cpu, 0x80040000u, addiu(T0, T0, 1), &next);
         },
         EXECUTED_CODE_GONE, nullptr},
        {"a run",
         [](CPUState& cpu) {
             guest_code(0x80040000u, {addiu(T0, T0, 1), addiu(T0, T0, 2), addiu(T0, T0, 3), addiu(T0, T0, 4)});
             cpu.last_load_reg = PSX_NO_REG; // the countdowns quiet
             psx_next_service_cycle = psx_cycle_count + 100000; // and the batch open, with room
             g_psx_cyc_batch = 1;
             g_psx_cyc_batch_limit = 64;
             int branched = 0;
             EXPECT_EQ(exec_run_plain(&cpu, 0x80040000u, 0x80041000u, 3, &branched), 3u);
         },
         EXECUTED_CODE_GONE, nullptr},
        {"an overlay watch", [](CPUState&) { overlay_watch_set_range(0x40000, 0x1000); }, WATCH_GENERATION,
         [] { overlay_watch_clear_range(0x40000, 0x1000); }},
        {"a text reference over part of the page", [](CPUState&) {
             dirty_ram_register_text_image(0x40800, zeros, sizeof zeros);
         },
         TEXT_MODIFIED, [] { dirty_ram_register_text_image(0x1FF000, zeros, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        dirty_ram_register_text_image(0x1FF000, zeros, 4); // any reference of another test elsewhere
        // Never skipped: the kernel area and the page of the word the bus keeps a history of.
        EXPECT_EQ(g_ram_store_quiet[15], 0);
        EXPECT_EQ(g_ram_store_quiet[16], 1);
        EXPECT_EQ(g_ram_store_quiet[0x79], 0);
        EXPECT_EQ(g_ram_store_quiet[0x1FF], 0);
        ASSERT_EQ(g_ram_store_quiet[page], 1);
        CPUState cpu = make_cpu();
        const u32 gen = overlay_watch_pagegen_sum(0x40000, 0x1000);
        c.mark(cpu);
        EXPECT_EQ(g_ram_store_quiet[page], 0);
        EXPECT_EQ(executed(), c.note == EXECUTED_CODE_GONE ? 1u : 0u);
        if (c.note == TEXT_MODIFIED) {
            EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 1);
        }
        psx_write_word(0x80040804u, 5);
        switch (c.note) { // the store's note
        case EXECUTED_CODE_GONE: EXPECT_EQ(executed(), 0u); break;
        case WATCH_GENERATION: EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x1000) - gen, 1u); break;
        case TEXT_MODIFIED: EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 0); break;
        }
        if (c.unmark) {
            EXPECT_EQ(g_ram_store_quiet[page], 0);
            c.unmark();
        }
        EXPECT_EQ(g_ram_store_quiet[page], 1);
    }
}

} // namespace

namespace {

TEST(CodeValiditySwitchesDeathTest, DeveloperSwitches)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        u32 offset;
        int dirty;
    };
    const Case cases[] = {
        {"PSX_SHELLWIN_INTERP", 0x30000, 1}, {"PSX_SHELLWIN_INTERP", 0x5AFFF, 1}, {"PSX_SHELLWIN_INTERP", 0x5B000, 0},
        {"PSX_FORCE_INTERP", 0x10000, 1},    {"PSX_FORCE_INTERP", 0x500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << std::hex << c.offset);
        EXPECT_EXIT(
            {
                setenv(c.name, "1", 1);
                dirty_ram_reset_for_boot();
                g_text_image_lo = 0x10000;
                g_overlay_region_floor = 0x98000;
                std::exit(dirty_ram_is_dirty(c.offset) == c.dirty ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
