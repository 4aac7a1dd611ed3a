// Substitution at dispatch. The game hands its strings to its text routines
// in a0..a3; a register that points at a string with a translation is pointed
// at a translated copy written into free stack space below the stack pointer,
// so the game's own string is never changed. Every 512th call the fixed
// patches (glyph labels, in-place messages, separators) are written wherever
// their source bytes have appeared in RAM.
//
// The hook runs on every dispatched call: with both modes off it costs two
// flag loads, and it allocates only when a translation is found.

#include <cstring>

#include "common/env.h"
#include "config/text_xlate.h"
#include "config/text_xlate_tables.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"

namespace QuorvalinV4 {
std::atomic<u64> g_calls{0};
std::atomic<u64> g_hits{0};
} // namespace QuorvalinV4

using namespace QuorvalinV4;

static constexpr u64 kPassPeriod = 512;
static constexpr u32 kAreaBelowStack = 2304;
static constexpr u32 kLowestStack = 0x80001000u;
static constexpr u32 kMaxSubstitution = 512;
static constexpr u32 kRingGuard = 516;
static constexpr size_t kInventoryLimit = 60000;

static u32 g_scratch_ring[32];
static std::atomic<int> g_scratch_pos{0};
static int s_allow_nul = -1;

static const u8 kFullWidthSpaceLE[2] = {0x40, 0x81};

// Reads from where a recent substitution was written are our own text.
static bool near_recent_substitution(u32 v)
{
    for (u32 s : g_scratch_ring)
        if (s != 0 && v - s < kRingGuard)
            return true;
    return false;
}

// Writes game text at its RAM offset and blesses it there, so that the
// code-validity tracking takes the change for the game's own.
static void write_and_bless(u8* ram, u32 addr, const u8* bytes, u32 len)
{
    const u32 offset = addr & SJ_RAM_MASK;
    std::memcpy(ram + offset, bytes, len);
    dirty_ram_text_bless(offset, ram + offset, len);
}

static bool span_ok(u32 addr, u32 len)
{
    return sj_addr_ok(addr) && sj_addr_ok(addr + len - 1) && xlate_fits_ram(addr, len);
}

static int glyph_pass(u8* ram)
{
    int unresolved = 0;
    std::vector<u8> code;
    for (GlyphLabel& g : g_glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0)
            continue;
        const u32 cap = g.width & ~1u;
        if (!span_ok(g.addr, g.width) || g.width < g.src.size() ||
            std::memcmp(ram + (g.addr & SJ_RAM_MASK), g.src.data(), g.src.size()) != 0 || cap == 0) {
            unresolved++;
            continue;
        }
        sj_encode_glyph(g.text, cap, code);
        write_and_bless(ram, g.addr, code.data(), cap);
        g.patched = true;
    }
    return unresolved;
}

static int inplace_pass(u8* ram)
{
    int unresolved = 0;
    std::vector<u8> code;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.src.empty() || m.text.empty())
            continue;
        const u32 n = static_cast<u32>(m.src.size());
        const u32 term_len = xlate_term_len(m.term);
        if (!span_ok(m.ram_addr, n) || !xlate_fits_ram(m.ram_addr, n + term_len) ||
            std::memcmp(ram + (m.ram_addr & SJ_RAM_MASK), m.src.data(), n) != 0) {
            unresolved++;
            continue;
        }
        code.clear();
        sj_encode_inplace(m.text, code);
        if (code.size() > n) // whole codes only, never past the source
            code.erase(code.begin() + (n & ~1u), code.end());
        if (code.empty()) {
            m.patched = true;
            continue;
        }
        if (m.term != TERM_NONE)
            while (n >= code.size() + 2)
                code.insert(code.end(), kFullWidthSpaceLE, kFullWidthSpaceLE + 2);
        const size_t text_len = code.size();
        code.insert(code.end(), term_len, static_cast<u8>(m.term == TERM_FFFF ? 0xFF : 0x00));
        write_and_bless(ram, m.ram_addr, code.data(), static_cast<u32>(text_len + term_len));
        m.patched = true;
    }
    return unresolved;
}

static int separator_pass(u8* ram)
{
    static const u8 kSeparator[2] = {0xFF, 0xFF};
    int unresolved = 0;
    for (MsgSep& s : g_msg_seps) {
        if (s.done)
            continue;
        const u8* p = ram + (s.addr & SJ_RAM_MASK);
        if (!span_ok(s.addr, 2) || p[0] != 0x40 || p[1] != 0x81) {
            unresolved++;
            continue;
        }
        write_and_bless(ram, s.addr, kSeparator, 2);
        s.done = true;
    }
    return unresolved;
}

static void fixed_patch_passes(u8* ram)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_glyph_pending > 0)
        g_glyph_pending = glyph_pass(ram);
    if (g_msg_inplace_pending > 0)
        g_msg_inplace_pending = inplace_pass(ram);
    if (g_msg_sep_pending > 0)
        g_msg_sep_pending = separator_pass(ram);
}

static void capture(const u8* ram, u32 v, const u8* rec, u32 len, Term term, u64 hash, u32 target, u32 ra)
{
    // Only the start of a string counts: a pointer into the middle of one is no new string.
    if (sj_addr_ok(v - 1)) {
        const u8 before = ram[(v - 1) & SJ_RAM_MASK];
        const bool ffff = before == 0xFF && sj_addr_ok(v - 2) && ram[(v - 2) & SJ_RAM_MASK] == 0xFF;
        if (before != 0 && !ffff)
            return;
    }
    if (!sj_capture_worthy(rec, len))
        return;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_inv.find(hash);
    if (it != g_inv.end()) {
        it->second.addr = v;
        it->second.pc = target;
        it->second.ra = ra;
        it->second.count++;
        return;
    }
    if (g_inv.size() >= kInventoryLimit)
        return;
    InvRecord r{};
    r.nbytes = static_cast<u8>(len < sizeof r.bytes ? len : sizeof r.bytes);
    std::memcpy(r.bytes, rec, r.nbytes);
    r.len = static_cast<u16>(len);
    r.addr = v;
    r.pc = target;
    r.ra = ra;
    r.count = 1;
    r.term = term;
    r.translated = xlate_find_locked(hash, rec, len) != nullptr;
    g_inv.emplace(hash, r);
}

// Control bytes in a nul-terminated string mean it is no plain text: the game
// may be reading it as data.
static bool has_control_bytes(const u8* rec, u32 len)
{
    for (u32 i = 0; i < len; i++) {
        const u8 b = rec[i];
        if (sj_is_lead(b)) {
            if (i + 1 == len)
                return false;
            if (sj_is_trail(rec[i + 1])) {
                i++;
                continue;
            }
        }
        if (b < 0x20 && b != 0x0A && b != 0x10)
            return true;
    }
    return false;
}

// Writes the translation into the area below the stack at *slot and points
// the register at it; the next substitution of this call goes after it.
static void substitute(CPUState* cpu, int reg, u8* ram, const u8* rec, u32 len, Term rec_term, u64 hash, u32 sp,
                       u32* slot)
{
    std::string text;
    Term entry_term;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const XlateEntry* e = xlate_find_locked(hash, rec, len);
        if (!e)
            return;
        text = e->text;
        entry_term = e->term;
    }
    if (rec_term == TERM_NUL && !env_switch(&s_allow_nul, "PSX_XLATE_ALLOW_NUL", ENV_ON_WHEN_1) &&
        has_control_bytes(rec, len))
        return;
    std::vector<u8> code;
    sj_transcode(text, code);
    if (code.empty())
        return;
    const Term style = entry_term == TERM_NUL ? rec_term : entry_term;
    std::vector<u8> out;
    out.reserve(code.size() + 2);
    for (u8 b : code) {
        if (b == 0x0A) {
            if (style == TERM_FFFF)
                out.insert(out.end(), {0xFE, 0xFF});
        } else if (b == 0x0C) {
            out.insert(out.end(), {0x30, 0xFC});
        } else if (b == 0x0D) {
            out.insert(out.end(), {0x10, 0xFC});
        } else {
            out.push_back(b);
        }
    }
    const u32 n = static_cast<u32>(out.size());
    const u32 term_len = style == TERM_FFFF ? 2 : 1;
    if (n == 0 || n > kMaxSubstitution || sp < kLowestStack || !sj_addr_ok(sp - kAreaBelowStack))
        return;
    const u32 dest = ((sp - kAreaBelowStack) & ~7u) + *slot;
    if (!sj_addr_ok(dest + n + 2) || !xlate_fits_ram(dest, n + term_len))
        return;
    u8* p = ram + (dest & SJ_RAM_MASK);
    std::memcpy(p, out.data(), n);
    p[n] = style == TERM_FFFF ? 0xFF : 0x00;
    if (style == TERM_FFFF)
        p[n + 1] = 0xFF;
    // Stack space, not code: not blessed.
    g_scratch_ring[static_cast<unsigned>(g_scratch_pos.fetch_add(1)) % 32] = dest;
    cpu->gpr[reg] = dest;
    g_hits.fetch_add(1);
    // Four slots of at most 514 bytes, each on 8 bytes, stay below the stack pointer.
    *slot += (n + term_len + 7) & ~7u;
}

static __attribute__((noinline)) void on_dispatch_armed(CPUState* cpu, u32 target, bool capture_on, bool apply);

// Every dispatch comes here: with nothing armed it costs two loads, not the
// record buffer's frame.
int text_xlate_dispatch_armed(void)
{
    return g_capture_on.load(std::memory_order_relaxed) || g_apply_armed.load(std::memory_order_relaxed);
}

void text_xlate_on_dispatch(CPUState* cpu, u32 target)
{
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    const bool apply = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture_on && !apply)
        return;
    on_dispatch_armed(cpu, target, capture_on, apply);
}

static void on_dispatch_armed(CPUState* cpu, u32 target, bool capture_on, bool apply)
{
    u8* ram = memory_get_ram_ptr();
    if (!ram)
        return;
    const u64 n = g_calls.fetch_add(1);
    if (apply && n % kPassPeriod == 0)
        fixed_patch_passes(ram);
    const u32 sp = cpu->gpr[29];
    u32 slot = 0;
    for (int reg = 4; reg <= 7; reg++) {
        const u32 v = cpu->gpr[reg];
        if (!sj_addr_ok(v) || !sj_first_byte_textish(ram[v & SJ_RAM_MASK]) || near_recent_substitution(v))
            continue;
        u8 rec[SJ_RECORD_MAX];
        u32 len = 0;
        Term term = TERM_NUL;
        if (!sj_read_record(ram, v, rec, len, term))
            continue;
        const u64 hash = xlate_hash(rec, len);
        if (capture_on)
            capture(ram, v, rec, len, term, hash, target, cpu->gpr[31]);
        if (apply)
            substitute(cpu, reg, ram, rec, len, term, hash, sp, &slot);
    }
}
