// The last-run report psx_last_run_report.json: pretty-printed JSON composed
// in a static buffer with the report's own text writers, so that the same
// code serves the exit handler, the fatal halt and the signal handlers. A
// signal handler composes into its own buffer (it may have interrupted a
// dump on its own thread), reads only plain memory and the tables made at
// install, and writes with write(2). The exit and fatal paths also frame the
// text fragments other modules supply.
//
// The report is written once before the native stack scan, so a fault
// during the scan still leaves a whole file.

#include "debug/crash_report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/plain_name.h"
#include "debug/crash_native.h"
#include "debug/crash_report_text.h"
#include "debug/debug_calls.h"
#include "debug/debug_frames.h"
#include "debug/debug_records.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "overlay/overlay_hooks.h"
#include "runtime/boundary_probe.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/interp_diag.h"
#include "runtime/memory.h"
#include "savestate/netplay.h"

using namespace report_text;

// Composes the last-run report as JSON text in memory, section by section, and writes it to disk
// twice in one dump. crash_report_write drives it: it claims a buffer, runs the put_ functions in
// the order the members appear, and releases the buffer after the last write. Each section appends
// through a ReportText, where piece marks the current length and end_piece cuts back to that mark
// when something did not fit, so a member line is either whole or absent. Buffer, owner and scan
// scratch come in pairs, index 0 for ordinary callers and 1 for signal handlers, and claiming the
// owner also guards the scratch.
static const char k_report_name[] = "psx_last_run_report.json";

// ---- the pieces of the report ----

struct ScanScratch {
    u8 page[4096];
    // Page addresses are multiples of 4096, so the value 1 can never match one and forces the next
    // read_slot to fetch.
    uintptr_t page_at; // the address page holds, 1 when none
    // Counts for the first 24 distinct return addresses met in the stack scan; the two arrays are
    // parallel.
    u32 hist_rva[24], hist_n[24];
    // The same addresses in stack order, with neighbouring repeats folded into one entry and its
    // count.
    u32 run_rva[256], run_n[256];
};
static ScanScratch s_scratch[2]; // [1] for signal handlers

// The 8-byte slot at address, read through its page; 0 when unreadable.
static int read_slot(ScanScratch* s, uintptr_t address, u64* out)
{
    // Callers pass addresses rounded down to 8, so the slot cannot cross a page: the last one
    // starts at offset 4088 and ends at 4096. One crash_native_read thus serves up to 512
    // consecutive slots.
    const uintptr_t page = address & ~(uintptr_t)4095;
    if (page != s->page_at) {
        if (!crash_native_read(s->page, page, sizeof s->page))
            return 0;
        s->page_at = page;
    }
    std::memcpy(out, s->page + (address - page), 8);
    return 1;
}

static void put_header(ReportText* t, const char* reason)
{
    const char* degraded = autocompile_degraded_reason();
    fixed(t, "{\n");
    member_string(t, 2, "reason", reason && *reason ? reason : "(unknown)", 383);
    member_string(t, 2, "exit_origin", psx_crash_trace_exit_origin(), 383);
    member_dec(t, 2, "autocompile_degraded", degraded ? 1 : 0);
    // Written out by hand because member_string drops control characters, while here they become
    // spaces and keep the words of a multi-line reason apart. A null reason gives an empty string,
    // since put_escaped stops at once on null.
    size_t m = piece(t);
    key(t, 2, "autocompile_degraded_reason");
    put(t, "\"");
    put_escaped(t, degraded, 639, 1);
    put(t, "\",\n");
    end_piece(t, m);
    fixed(t, "  \"build\": \"unknown (" __DATE__ " " __TIME__ ")\",\n");
    m = piece(t);
    key(t, 2, "timestamp");
    put(t, "\"");
    put_timestamp(t);
    put(t, "\",\n");
    end_piece(t, m);
    member_dec(t, 2, "frame", s_frame_count);
    m = piece(t);
    key(t, 2, "dispatch_depth");
    if (g_psx_dispatch_depth < 0)
        put(t, "-");
    // The cast to 64 bits comes before the negation, so even the lowest 32-bit depth has a
    // positive counterpart. A depth of -3 comes out as the minus sign above and then 3.
    put_dec(t, (u64)(g_psx_dispatch_depth < 0 ? -(s64)g_psx_dispatch_depth : g_psx_dispatch_depth));
    put(t, ",\n");
    end_piece(t, m);
    member_word(t, 2, "last_func_addr", g_debug_current_func_addr);
    member_word(t, 2, "last_store_pc", g_debug_last_store_pc);
    fixed(t, "  \"interp_unsupported\": {\n");
    member_dec(t, 4, "midblock_count", g_dirty_ram_unsupported_midblock);
    member_word(t, 4, "pc", g_dirty_ram_last_unsupported_pc);
    member_word(t, 4, "insn", g_dirty_ram_last_unsupported_insn);
    member_string(t, 4, "reason",
                  g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)", 383);
    member_word(t, 4, "block_entry", g_dirty_ram_last_unsupported_entry);
    member_word(t, 4, "entry_ra", g_dirty_ram_last_unsupported_entry_ra);
    member_word(t, 4, "entry_sp", g_dirty_ram_last_unsupported_entry_sp);
    // The last member of an object passes a bare newline as its end, because JSON allows no comma
    // before the closing brace.
    member_dec(t, 4, "insns_into_block", g_dirty_ram_last_unsupported_insns, "\n");
    fixed(t, "  },\n");
}

// The code a fault of this signal has where the design has exception codes.
static u32 exception_code(const PsxCrashException* e)
{
    // SIGSEGV and SIGBUS must keep sharing one code: put_exception compares against it to decide
    // whether the access kind and fault address are reported. Only SIGFPE looks at si_code, and
    // without a siginfo it takes the last of its three values.
    switch (e->signal) {
    case SIGSEGV:
    case SIGBUS:
        return 0xC0000005u; // access violation
    case SIGILL:
        return 0xC000001Du;
    case SIGFPE:
        return e->info && e->info->si_code == FPE_INTDIV   ? 0xC0000094u
               : e->info && e->info->si_code == FPE_INTOVF ? 0xC0000095u
                                                            : 0xC0000090u;
    default:
        return 0xC0000001u;
    }
}

static const char* file_name_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void put_exception(ReportText* t, const PsxCrashException* e, int signal_safe)
{
    const mcontext_t* mc = e->context ? &e->context->uc_mcontext : nullptr;
    const u64 rip = mc ? (u64)mc->gregs[REG_RIP] : 0, rsp = mc ? (u64)mc->gregs[REG_RSP] : 0;
    const u32 code = exception_code(e);
    const int access_violation = code == 0xC0000005u;
    uintptr_t stack_lo, stack_hi;
    // The bounds are asked for the interrupted code's stack pointer, not for this function's own,
    // because a handler may be running on the alternate stack.
    crash_native_stack_bounds((uintptr_t)rsp, signal_safe, &stack_lo, &stack_hi);
    fixed(t, "  \"seh\": {\n");
    size_t m = piece(t);
    key(t, 4, "code");
    put(t, "\"0x");
    put_hex(t, code, 8);
    put(t, "\",\n");
    end_piece(t, m);
    member_ptr(t, "address", rip);
    m = piece(t);
    key(t, 4, "access");
    const u64 err = mc ? (u64)mc->gregs[REG_ERR] : 0;
    // On x86-64 the page-fault error code has bit 1 set for a write and bit 4 for an instruction
    // fetch. An error of 6 is therefore a write, 0x14 an execute and 4 a read.
    put(t, !access_violation ? "\"?\"" : err & 2 ? "\"write\"" : err & 16 ? "\"execute\"" : "\"read\"");
    put(t, ",\n");
    end_piece(t, m);
    m = piece(t);
    key(t, 4, "fault_addr");
    put(t, "\"0x");
    // For SIGILL and SIGFPE si_addr names the faulting instruction rather than a data address, so
    // those signals report zero here.
    put_hex(t, access_violation && e->info ? (u64)(uintptr_t)e->info->si_addr : 0, 16);
    put(t, "\",\n");
    end_piece(t, m);
    member_ptr(t, "rip", rip);
    member_ptr(t, "rsp", rsp);
    // The stack grows downwards, so its base is the high bound and its limit the low one.
    member_ptr(t, "stack_base", stack_hi);
    member_ptr(t, "stack_limit", stack_lo);
    member_dec(t, 4, "thread_id", (u64)syscall(SYS_gettid));
    m = piece(t);
    key(t, 4, "registers");
    static const char* const names[] = {"rax", "rcx", "rdx", "r8", "r9"};
    static const int regs[] = {REG_RAX, REG_RCX, REG_RDX, REG_R8, REG_R9};
    for (int i = 0; i < 5; i++) {
        put(t, i ? ",\"" : "{\"");
        put(t, names[i]);
        put(t, "\":");
        put_ptr(t, mc ? (u64)mc->gregs[regs[i]] : 0);
    }
    put(t, "},\n");
    end_piece(t, m);
    CrashModule module = {};
    const int known = crash_native_module_of((uintptr_t)rip, &module);
    member_string(t, 4, "module", known ? module.path : "?", 519);
    member_ptr(t, "module_base", known ? module.base : 0);
    // The offset from the module's lowest mapping stays the same wherever the file is loaded: rip
    // 0x7f0000012345 in a module at 0x7f0000000000 gives 0x12345.
    member_hex(t, "module_offset", known ? rip - module.base : 0);

    // Values on the stack that point into program or library code.
    ScanScratch* s = &s_scratch[signal_safe ? 1 : 0];
    // The scratch is static and may still hold a page from an earlier dump, whose stack contents
    // have changed since; this reset forces a new read.
    s->page_at = 1;
    fixed(t, "    \"stack_scan\": [\n");
    int listed = 0;
    u64 value = 0;
    // At most 512 slots, the 4096 bytes from rsp upwards, are examined. The scan ends sooner after
    // 24 entries or at the first unreadable page, and read_slot stands last in the condition so
    // that value is filled only when the body will run.
    for (int slot = 0; slot < 512 && listed < 24 && read_slot(s, (uintptr_t)(rsp & ~7ull) + 8u * (u32)slot, &value);
         slot++) {
        CrashModule code = {};
        // Small integers are common on a stack and are turned away first, which saves a module
        // lookup for each of them.
        if (value <= 0xFFFF || !crash_native_module_of((uintptr_t)value, &code) || !code.exec)
            continue;
        m = piece(t);
        put(t, listed ? ",\n      {\"module\":\"" : "      {\"module\":\"");
        put_escaped(t, file_name_of(code.path), 519, 0);
        put(t, "\",\"offset\":");
        put_hex_min(t, value - code.base);
        put(t, "}");
        end_piece(t, m);
        listed++;
    }
    // Entries put their line break before themselves, so a list that has entries still needs one
    // ahead of the bracket.
    fixed(t, listed ? "\n    ]\n  },\n" : "    ]\n  },\n");
}

static void put_cpu(ReportText* t)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        fixed(t, "  \"cpu\": null,\n");
        return;
    }
    fixed(t, "  \"cpu\": {\n");
    member_word(t, 4, "pc", cpu->pc);
    member_word(t, 4, "hi", cpu->hi);
    member_word(t, 4, "lo", cpu->lo);
    member_word(t, 4, "sr", cpu->cop0[12]);
    member_word(t, 4, "cause", cpu->cop0[13]);
    member_word(t, 4, "epc", cpu->cop0[14]);
    // Bit 0 and bit 10 of the status register are pulled out as separate members; the shift binds
    // tighter than the mask. A status of 0x00000401 gives 1 for both.
    member_dec(t, 4, "iec", cpu->cop0[12] & 1);
    member_dec(t, 4, "im2", cpu->cop0[12] >> 10 & 1);
    const size_t m = piece(t);
    key(t, 4, "gpr");
    for (int i = 0; i < 32; i++) {
        put(t, i ? "," : "[");
        put_word(t, cpu->gpr[i]);
    }
    put(t, "]\n");
    end_piece(t, m);
    fixed(t, "  },\n");
}

// Where a guest address lies for a peek: the scratchpad (cut at its end),
// RAM through its 2 MiB mirror (cut at the end of RAM), or nowhere.
static const u8* peek_source(u32 address, int* len)
{
    // Dropping the top three bits makes the cached, uncached and user views of an address equal,
    // so 0x80165000 and 0xA0165000 both become 0x00165000.
    const u32 p = address & 0x1FFFFFFFu;
    const u8* spad = memory_get_scratchpad_ptr();
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
        // The length shrinks to what is left before the end: 64 bytes asked for at 0x1F8003F0
        // become 16.
        const int left = (int)(0x1F800400u - p);
        *len = spad ? (*len < left ? *len : left) : 0;
        return spad ? spad + (p - 0x1F800000u) : nullptr;
    }
    // Bits 23 to 28 must be clear, which limits the physical address to the first 8 MiB. The mask
    // below folds the mirrors together, so 0x80365000 reads offset 0x165000.
    if ((address & 0x1F800000u) == 0 && g_psx_ram) {
        const u32 offset = address & 0x1FFFFFu;
        const int left = (int)(PSX_RAM_SIZE - offset);
        *len = *len < left ? *len : left;
        return g_psx_ram + offset;
    }
    *len = 0;
    return nullptr;
}

static void put_peek(ReportText* t, const char* name, u32 address, int len, int first)
{
    // len is rewritten here before it is printed, so the reported length matches the hex digits. A
    // null source comes with length 0, which keeps the loop below from touching it.
    const u8* bytes = peek_source(address, &len);
    put(t, first ? "\"" : ",\"");
    put(t, name);
    put(t, "\":{\"addr\":");
    put_word(t, address);
    put(t, ",\"len\":");
    put_dec(t, (u64)len);
    put(t, ",\"hex\":\"");
    for (int i = 0; i < len; i++) {
        const char pair[2] = {"0123456789abcdef"[bytes[i] >> 4], "0123456789abcdef"[bytes[i] & 0xF]};
        put_bytes(t, pair, 2);
    }
    put(t, "\"}");
}

// The guest word at address from the scratchpad or RAM (physical below 8 MiB); 0 elsewhere.
static u32 guest_word(u32 address)
{
    const u32 p = address & 0x1FFFFFFFu;
    const u8* spad = memory_get_scratchpad_ptr();
    const u8* at = nullptr;
    // The bound stops at 0x1F8003FC so that all four bytes lie inside the scratchpad.
    if (p >= 0x1F800000u && p <= 0x1F8003FCu)
        at = spad ? spad + (p - 0x1F800000u) : nullptr;
    else if (p < 0x800000u && g_psx_ram)
        at = g_psx_ram + (p & 0x1FFFFCu);
    // The guest is little-endian, so the lowest address supplies the lowest byte, whatever the
    // alignment of the host pointer.
    return at ? (u32)at[0] | (u32)at[1] << 8 | (u32)at[2] << 16 | (u32)at[3] << 24 : 0;
}

// The peeks object: around ra and s0, the J/JAL target before ra, the
// overlay window and (with_scratchpad) the scratchpad.
static void put_ram_peek_object(ReportText* t, int with_scratchpad)
{
    const CPUState* cpu = debug_cpu_ptr;
    const u32 ra = cpu ? cpu->gpr[31] & ~3u : 0, s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    put(t, "{");
    // The window covers 32 bytes on either side of ra; the test keeps a small ra from wrapping
    // below zero.
    put_peek(t, "ra", ra >= 32 ? ra - 32 : ra, 64, 1);
    put_peek(t, "s0", s0 >= 16 ? s0 - 16 : s0, 48, 0);
    u32 target = 0;
    if (ra >= 8) {
        // A MIPS call returns past its delay slot, so the jump itself sits 8 bytes before ra. With
        // ra 0x80020008 and the word 0x0C004000 at 0x80020000, the opcode is 3, the field times 4
        // gives 0x00010000, and the top four address bits make the target 0x80010000.
        const u32 word = guest_word(ra - 8);
        if (word >> 26 == 2 || word >> 26 == 3) // J or JAL
            target = ((word * 4) & 0x0FFFFFFCu) | ((ra - 8) & 0xF0000000u);
    }
    // A target of zero means that no jump was found; the member is still written, empty, so
    // readers can rely on the key.
    if (target)
        put_peek(t, "jal_target", target, 64, 0);
    else
        put(t, ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    put_peek(t, "overlay_80165000", 0x80165000u, 64, 0);
    if (with_scratchpad)
        put_peek(t, "scratchpad", 0x1F800000u, 1024, 0);
    put(t, "}");
}

static void put_ram_peeks(ReportText* t)
{
    const size_t m = piece(t);
    put(t, "  \"ram_peeks\": ");
    put_ram_peek_object(t, 1);
    put(t, ",\n");
    end_piece(t, m);
}

// The failed flag covers the whole object because put_ram_peek_object uses only plain puts. A call
// to piece or to a member writer in there would clear the flag and let a truncated object be
// returned as complete.
int crash_report_ram_peeks_json(char* buf, int size, int with_scratchpad)
{
    if (!buf || size <= 0)
        return 0;
    ReportText t = {buf, (size_t)size, 0, 0};
    put_ram_peek_object(&t, with_scratchpad);
    if (t.failed)
        t.len = 0;
    buf[t.len] = '\0';
    return (int)t.len;
}

static void put_overlay_loader(ReportText* t)
{
    int active = 0, valid = 0, regions = 0, last_found = 0, region_count = 0;
    u32 last_crc = 0;
    overlay_loader_get_status(&active, &valid, &regions, nullptr, 0, nullptr, 0, nullptr, 0, &region_count, &last_crc,
                              &last_found);
    u32 loads = 0, invalidations = 0, revalidations = 0;
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &invalidations, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    const int frozen = overlay_loader_load_frozen() != 0, resim = psx_netplay_is_resimulating() != 0;
    fixed(t, "  \"overlay_loader\": {\n");
    member_word(t, 4, "inprogress", overlay_loader_get_inprogress());
    member_dec(t, 4, "load_freeze", (u64)frozen);
    member_dec(t, 4, "resimulating", (u64)resim);
    member_dec(t, 4, "loads_allowed", (u64)(!frozen && !resim));
    member_dec(t, 4, "active", (u64)(active != 0));
    member_dec(t, 4, "valid_count", (u64)valid);
    member_dec(t, 4, "registered", (u64)overlay_loader_registered_count());
    member_dec(t, 4, "regions_checked", (u64)regions);
    member_word(t, 4, "last_crc", last_crc);
    member_dec(t, 4, "last_file_found", (u64)(last_found != 0));
    member_dec(t, 4, "loads", loads);
    member_dec(t, 4, "invalidations", invalidations);
    member_dec(t, 4, "revalidations", revalidations);
    member_dec(t, 4, "stale_blocked", stale);
    member_dec(t, 4, "disp_native", native);
    member_dec(t, 4, "disp_interp", interp, "\n");
    fixed(t, "  },\n");
}

// Fragments of other modules, framed as members; each only when its writer
// produced something that fits its buffer.
static void put_fragments(ReportText* t)
{
    // Together these take over a megabyte, too much for a thread's stack. Being static they are
    // shared, and the claim on buffer 0 in crash_report_write keeps two dumps from filling them at
    // once.
    static char re954[8192], stack_profile[24576], xprobe[1048576], ce_profile[49152];
    int n = dirty_ram_re954_json(re954, sizeof re954);
    // This text goes in without a key or comma added, so its writer has to supply complete member
    // lines. A length equal to the buffer size or above counts as cut off, and the fragment is
    // left out.
    if (n > 0 && n < (int)sizeof re954)
        fixed(t, re954);
    const struct {
        const char* name;
        char* buf;
        int size;
        int (*writer)(char*, int);
    } framed[] = {
        {"stack_profile", stack_profile, (int)sizeof stack_profile, debug_stack_profile_json},
        {"xprobe", xprobe, (int)sizeof xprobe, dirty_ram_xprobe_json},
        {"ce_profile", ce_profile, (int)sizeof ce_profile, debug_ce_profile_json},
    };
    for (const auto& f : framed) {
        n = f.writer(f.buf, f.size);
        if (n <= 0 || n >= f.size)
            continue;
        const size_t m = piece(t);
        key(t, 2, f.name);
        put_bytes(t, f.buf, (size_t)n);
        put(t, ",\n");
        end_piece(t, m);
    }
}

// "name": [{"rva":"0x%X","n":%u},...] as one member line of native_stack.
static void put_rva_counts(ReportText* t, const char* name, const u32* rva, const u32* n, int count, const char* end)
{
    const size_t m = piece(t);
    key(t, 4, name);
    put(t, "[");
    for (int i = 0; i < count; i++) {
        put(t, i ? ",{\"rva\":" : "{\"rva\":");
        put_hex_min(t, rva[i]);
        put(t, ",\"n\":");
        put_dec(t, n[i]);
        put(t, "}");
    }
    put(t, "]");
    put(t, end);
    end_piece(t, m);
}

// An x86-64 call instruction ends right before R: call rel32, call [rip+d32],
// call reg / call [reg], call [reg+d8].
static int follows_call(uintptr_t r)
{
    // Reads up to 6 bytes before r, so the caller must first make sure that they lie inside the
    // program's text. For a call through rax the bytes are FF D0; a register prefix stands before
    // the FF and does not disturb the match. Other bytes that happen to look alike pass too, so a
    // match is a hint rather than proof of a return address.
    const u8* b = (const u8*)r;
    return b[-5] == 0xE8 || (b[-6] == 0xFF && b[-5] == 0x15) ||
           (b[-2] == 0xFF && ((b[-1] >= 0xD0 && b[-1] <= 0xD7) || (b[-1] >= 0x10 && b[-1] <= 0x17))) ||
           (b[-3] == 0xFF && b[-2] >= 0x50 && b[-2] <= 0x57);
}

// Used by put_native_stack only when the exception record brings no context of its own; it is a
// borrowed pointer that must stay valid through the dump.
static const ucontext_t* s_stack_context;

void crash_report_set_stack_context(const ucontext_t* context) { s_stack_context = context; }

static void put_native_stack(ReportText* t, const PsxCrashException* e, int signal_safe)
{
    uintptr_t image_base, text_lo, text_hi;
    crash_native_program_text(&image_base, &text_lo, &text_hi);
    ScanScratch* s = &s_scratch[signal_safe ? 1 : 0];
    s->page_at = 1;
    u64 total = 0;
    int hist = 0, runs = 0;
    u32 run_rva = 0, run_n = 0;
    // Without a known text range no value can be classified, so the scan is skipped and the
    // section is written with zero counts and empty lists.
    if (text_hi) {
        const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
        const uintptr_t start =
            (e && e->context       ? (uintptr_t)e->context->uc_mcontext.gregs[REG_RSP]
             : s_stack_context ? (uintptr_t)s_stack_context->uc_mcontext.gregs[REG_RSP]
                               : here) &
            ~(uintptr_t)7;
        uintptr_t lo, hi;
        crash_native_stack_bounds(start, signal_safe, &lo, &hi);
        // The end is the top of the stack when known; otherwise at most 16 MiB are walked, and
        // read_slot failing at an unmapped page usually ends it sooner.
        const uintptr_t end = hi ? hi : start + 16u * 1024 * 1024; // unknown bounds: until unreadable
        u64 value = 0;
        for (uintptr_t slot = start; slot + 8 <= end && total < 300000 && read_slot(s, slot, &value); slot += 8) {
            // The order matters: the range tests run first because follows_call dereferences the
            // value. The margin of 7 keeps its look back inside the text section.
            if (value < text_lo + 7 || value >= text_hi || !follows_call((uintptr_t)value))
                continue;
            // Offsets from the image base stay comparable between runs that load the program at
            // different addresses.
            const u32 rva = (u32)(value - image_base);
            total++;
            int h = 0;
            // Linear search over at most 24 entries. Once the table is full a new address is
            // counted only in total, while those already listed go on counting.
            while (h < hist && s->hist_rva[h] != rva)
                h++;
            if (h < hist)
                s->hist_n[h]++;
            else if (hist < 24) {
                s->hist_rva[hist] = rva;
                s->hist_n[hist++] = 1;
            }
            // Equal neighbours among the accepted addresses fold into one run. The sequence A A B
            // A gives the runs A 2, B 1, A 1 and the histogram A 3, B 1.
            if (run_n && rva == run_rva) {
                run_n++;
                continue;
            }
            if (run_n && runs < 256) {
                s->run_rva[runs] = run_rva;
                s->run_n[runs++] = run_n;
            }
            run_rva = rva;
            run_n = 1;
        }
        // The loop stores a run only when a different address follows, so the last one has to be
        // stored here.
        if (run_n && runs < 256) {
            s->run_rva[runs] = run_rva;
            s->run_n[runs++] = run_n;
        }
    }
    fixed(t, "  \"native_stack\": {\n");
    member_ptr(t, "module_base", image_base);
    member_hex(t, "text_lo_rva", text_hi ? text_lo - image_base : 0);
    member_hex(t, "text_hi_rva", text_hi ? text_hi - image_base : 0);
    put_rva_counts(t, "frames", s->run_rva, s->run_n, runs, ",\n");
    member_dec(t, 4, "total_frames", total);
    member_dec(t, 4, "runs_emitted", (u64)runs);
    put_rva_counts(t, "histogram", s->hist_rva, s->hist_n, hist, "\n");
    fixed(t, "  },\n");
}

// Opens "name": {"total", "count", and the list's member line; the list's piece.
static size_t open_tail(ReportText* t, const char* name, u64 total, u64 count, const char* list)
{
    // The opening lines get a piece of their own because member_dec below calls piece and would
    // clear a failure still pending. For the same reason only plain puts may run between open_tail
    // and close_tail: the list is one piece, kept or removed as a whole.
    const size_t m = piece(t);
    put(t, "  \"");
    put(t, name);
    put(t, "\": {\n");
    end_piece(t, m);
    member_dec(t, 4, "total", total);
    member_dec(t, 4, "count", count);
    const size_t list_mark = piece(t);
    key(t, 4, list);
    put(t, "[");
    return list_mark;
}

static void close_tail(ReportText* t, size_t list_mark, const char* end)
{
    put(t, "]\n");
    end_piece(t, list_mark);
    fixed(t, end);
}

// {"seq":N, the words under their keys, "frame":N}: one entry of a tail list.
static void put_tail_entry(ReportText* t, int first, u64 seq, const char* const* keys, const u32* words, int n,
                           u32 frame)
{
    // The keys passed in carry their own leading comma, quotes and colon, so each word needs no
    // more than its value after it.
    put(t, first ? "{\"seq\":" : ",{\"seq\":");
    put_dec(t, seq);
    for (int i = 0; i < n; i++) {
        put(t, keys[i]);
        put_word(t, words[i]);
    }
    put(t, ",\"frame\":");
    put_dec(t, frame);
    put(t, "}");
}

static void put_recent_functions(ReportText* t)
{
    member_word(t, 2, "recursion_func", g_psx_recursion_func);
    // The counter keeps rising while the ring holds 64 entries. With a total of 70 the loop runs
    // from 6 to 69 and reads slots 6 to 63 and then 0 to 5, oldest first.
    const u64 total = g_psx_recent_fn_i, count = total < 64 ? total : 64;
    const size_t m = open_tail(t, "recent_fn", total, count, "addrs");
    for (u64 n = total - count; n < total; n++) {
        put(t, n > total - count ? "," : "");
        put_word(t, g_psx_recent_fn[n % 64]);
    }
    close_tail(t, m, "  },\n");
}

static void put_tails(ReportText* t)
{
    u64 total = crash_trace_dispatch_seq_get(), count = total < 256 ? total : 256;
    size_t m = open_tail(t, "dispatch_tail", total, count, "addrs");
    for (u64 n = total - count; n < total; n++) {
        put(t, n > total - count ? "," : "");
        put_word(t, crash_trace_dispatch_ring_get((u32)n));
    }
    close_tail(t, m, "  },\n");

    total = crash_trace_unknown_seq_get();
    count = total < 50 ? total : 50;
    m = open_tail(t, "unknown_dispatch_tail", total, count, "entries");
    static const char* const unknown_keys[] = {",\"addr\":", ",\"phys\":", ",\"ra\":", ",\"a0\":", ",\"a1\":"};
    for (u64 n = total - count; n < total; n++) {
        const UnknownDispatchRecord r = crash_trace_unknown_get((u32)n);
        const u32 words[] = {r.addr, r.phys, r.ra, r.a0, r.a1};
        put_tail_entry(t, n == total - count, r.seq, unknown_keys, words, 5, r.frame);
    }
    close_tail(t, m, "  },\n");

    total = g_dirty_ram_block_log_seq;
    count = total < 100 ? total : 100;
    m = open_tail(t, "dirty_block_tail", total, count, "entries");
    static const char* const block_keys[] = {",\"target\":", ",\"ra\":", ",\"a0\":", ",\"a1\":"};
    for (u64 n = total - count; n < total; n++) {
        const DirtyBlockLogEntry& r = g_dirty_ram_block_log[n % DIRTY_BLOCK_LOG_SIZE];
        const u32 words[] = {r.target, r.ra, r.a0, r.a1};
        put_tail_entry(t, n == total - count, r.seq, block_keys, words, 4, r.frame);
    }
    // This is the report's last member, so it ends without a comma and crash_report_write adds the
    // final brace.
    close_tail(t, m, "  }\n");
}

// ---- writing ----

// Created or truncated, never through a link planted at the name (nor into
// anything but a regular file); a file that cannot be opened is skipped.
static void write_report_file(const ReportText* t)
{
    const int fd = plain_file_open_fd(AT_FDCWD, k_report_name);
    if (fd < 0)
        return;
    size_t done = 0;
    // write may accept only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error, or no progress, ends it with the file as far
    // as it got.
    while (done < t->len) {
        const ssize_t n = write(fd, t->buf + done, t->len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    close(fd);
}

static char s_report_buf[8388608];
static char s_signal_buf[262144]; // no fragments: the signal report stays far below this
// Each holds the id of the thread using that buffer, or 0 when it is free; thread ids are never 0.
static std::atomic<long> s_owner[2];

// Takes buffer `which` for this thread; 0 when this thread already holds it
// (a dump inside a dump) or another thread keeps it past the wait.
static int take_buffer(int which)
{
    const long me = (long)syscall(SYS_gettid);
    for (int tries = 0; tries < 5000; tries++) {
        long expected = 0;
        // On failure the exchange stores the current owner in expected, which is what the next
        // test compares. Without that test a thread that re-enters its own dump would wait for
        // itself until the tries ran out.
        if (s_owner[which].compare_exchange_strong(expected, me))
            return 1;
        if (expected == me)
            return 0;
        // One million nanoseconds between tries makes the whole wait about five seconds.
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return 0;
}

void crash_report_write(const char* reason, const PsxCrashException* exc, int signal_safe)
{
    // With separate buffers, a signal that arrives during an ordinary dump on the same thread can
    // still write its own report.
    const int which = signal_safe ? 1 : 0;
    if (!take_buffer(which))
        return;
    // Done only after the buffer is claimed, so that ordinary dumps refresh the module table one
    // at a time.
    if (!signal_safe)
        crash_native_refresh_modules(); // modules loaded since the last dump
    ReportText text = {signal_safe ? s_signal_buf : s_report_buf,
                       signal_safe ? sizeof s_signal_buf : sizeof s_report_buf, 0, 0};
    ReportText* t = &text;
    t->buf[0] = '\0';
    put_header(t, reason);
    if (exc)
        put_exception(t, exc, signal_safe);
    put_cpu(t);
    put_ram_peeks(t);
    put_overlay_loader(t);
    put_recent_functions(t);
    if (!signal_safe)
        put_fragments(t);
    // The length is remembered so that the null placeholder and closing brace can be taken back
    // after the first write. The text before this point is composed once and serves both files.
    const size_t before_stack = t->len;
    fixed(t, "  \"native_stack\": null\n}\n");
    write_report_file(t);
    t->len = before_stack;
    t->buf[before_stack] = '\0';
    // Appends over the placeholder; if the scan faults, the file on disk already ends properly,
    // only without the stack and the tails.
    put_native_stack(t, exc, signal_safe);
    put_tails(t);
    fixed(t, "}\n");
    write_report_file(t);
    // Released only after the last write, since another thread may start overwriting the buffer at
    // once.
    s_owner[which].store(0);
}
