// Guest traps and fatal dispatch reports.

#include "runtime/traps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/env.h"
#include "common/plain_name.h"
#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"

extern "C" {
// Defined here for the code that shares them: no function in this file reads or changes the
// call-bail flag or the four bail counters.
int g_psx_call_bail;
u64 g_psx_bail_first;
u64 g_psx_bail_resolved;
u64 g_psx_bail_flattened;
u64 g_psx_bail_anomaly;
u32 g_bail_first_site_ra, g_bail_first_site_sp, g_bail_first_wild_pc, g_bail_first_guest_sp;
u32 g_bail_first_frame, g_bail_first_in_exc;
u32 g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
}

// A hash table with linear probing, keyed by site and target together. The size is a power of two
// so that an index wraps with & 0x3FF. Entries are never removed, which the probe in
// psx_bail_record relies on.
static BailLedgerEntry s_bail_ledger[1024];
// Counts the pairs that got a slot of their own; a pair counted on a full neighbourhood does not
// raise it.
static u32 s_bail_unique;
static int s_bail_first_latched;
static int s_fail_fast = -1;
static int s_adel_reports;

// A misaligned pc still passes here; psx_unknown_dispatch is where alignment is checked.
int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

// Never through a planted link or onto a FIFO (plain_file_open_fd).
int trap_write_crash_file(const char* msg)
{
    const int fd = plain_file_open_fd(AT_FDCWD, "psx_crash.txt");
    if (fd < 0)
        return 0;
    size_t len = strlen(msg);
    const char* p = msg;
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        // An interrupted write has taken no bytes, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Any other error ends the message early; a result of 1 means the file was opened, not
        // that every byte reached it.
        if (n <= 0)
            break;
        p += n;
        len -= (size_t)n;
    }
    const ssize_t nl = write(fd, "\n", 1);
    (void)nl;
    close(fd);
    return 1;
}

// The file comes first because nothing after psx_fatal_halt runs. A file that cannot be opened
// does not hold up the halt.
void trap_crash(const char* msg)
{
    trap_write_crash_file(msg);
    psx_fatal_halt(msg);
}

void psx_break(CPUState*, u32 code, u32 pc)
{
    char msg[128];
    snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(msg);
}

// The place reported is cpu->pc, so it must already hold the instruction's address when this is
// called.
void psx_arith_overflow(CPUState* cpu)
{
    char msg[128];
    snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
    trap_crash(msg);
}

// The callback table and mask word are fixed addresses of this build's game.
void psx_unaligned_access(CPUState* cpu, u32 addr, u32 pc)
{
    char msg[1024];
    int n = snprintf(msg, sizeof msg,
                     "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                     "  Callback table at 0x800DFEE0:",
                     addr, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], ++s_adel_reports);
    // snprintf returns the length it wanted, not what it stored, so n can pass the buffer's end.
    // It is tested before each use, since sizeof msg - n would otherwise wrap to a huge size.
    for (u32 i = 0; i <= 10 && n > 0 && (size_t)n < sizeof msg; i++)
        n += snprintf(msg + n, sizeof msg - n, " [%u]=0x%08X", i, cpu->read_word(0x800DFEE0u + 4 * i));
    if (n > 0 && (size_t)n < sizeof msg)
        snprintf(msg + n, sizeof msg - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                 cpu->read_word(0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    trap_crash(msg);
}

// ---- unrecognised dispatch targets ----

static u32 sext16(u32 imm) { return (u32)(s32)(s16)(imm & 0xFFFF); }

static void misaligned_target_report(CPUState* cpu, u32 target, u32 phys)
{
    // Static, so 16 KB do not come off a stack that may be a guest thread's fiber.
    static char buf[16384];
    size_t n = (size_t)snprintf(
        buf, sizeof buf,
        "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n  cpu->pc:      "
        "0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n  $a0:          0x%08X\n  "
        "$a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n  COP0_SR:      "
        "0x%08X\n  COP0_Cause:   0x%08X\n",
        target, target & ~3u, phys, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5],
        cpu->gpr[6], cpu->gpr[7], cpu->cop0[14], cpu->cop0[12], cpu->cop0[13]);
    const u64 count = crash_trace_dispatch_seq_get();
    const u64 k = count < 32 ? count : 32;
    n += (size_t)snprintf(buf + n, sizeof buf - n, "\n  dispatch_tail (last %d of %llu):\n", (int)k,
                          (unsigned long long)count);
    // With count 100, k is 32 and entries 68 to 99 are printed, oldest first. The limit on n
    // leaves 49 bytes, more than one line needs, so no line is cut and n stays inside the buffer.
    for (u64 i = 0; i < k && n <= 16335; i++)
        n += (size_t)snprintf(buf + n, sizeof buf - n, "    [%3d] 0x%08X\n", (int)i,
                              crash_trace_dispatch_ring_get((u32)(count - k + i)));
    const u8* ram = memory_get_ram_ptr();
    const u32 values[2] = {target, target & ~3u};
    // Guest memory may hold the pointer exactly as jumped to or in its aligned form, so both are
    // searched for, at word-aligned offsets and up to 16 hits each.
    for (u32 value : values) {
        if (n > 16319)
            break;
        n += (size_t)snprintf(buf + n, sizeof buf - n, "\n  RAM scan for 0x%08X:\n", value);
        int found = 0;
        for (u32 off = 0; off < PSX_RAM_SIZE && found < 16 && n <= 16319; off += 4) {
            u32 w;
            std::memcpy(&w, ram + off, 4);
            if (w == value) {
                n += (size_t)snprintf(buf + n, sizeof buf - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
                found++;
            }
        }
        if (!found && n <= 16319)
            n += (size_t)snprintf(buf + n, sizeof buf - n, "    (not found in 2MB PSX RAM)\n");
    }
    fputs(buf, stderr);
    fflush(stderr);
    trap_crash(buf);
}

// Small jump trampolines the recompiler could not follow: resolves next-pc.
static bool resolve_trampoline(CPUState* cpu, u32 target)
{
    const u32 w0 = cpu->read_word(target), w1 = cpu->read_word(target + 4), w2 = cpu->read_word(target + 8);
    const u32 op0 = w0 >> 26, rs0 = (w0 >> 21) & 31, rt0 = (w0 >> 16) & 31;
    if (op0 == 2) { // J
        // The jump stays in the target's 256 MB region: 0x08004000 at 0x80050000 gives 0x80010000.
        cpu->pc = (target & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
        return true;
    }
    if (op0 == 0 && (w0 & 0x3F) == 8) { // JR
        cpu->pc = cpu->gpr[rs0];
        return true;
    }
    if (op0 == 9 && rs0 == 0 && (w1 & 0xFC1FFFFFu) == 8 && ((w1 >> 21) & 31) == rt0) {
        // ADDIU rt, zero, imm / JR rt, with an optional ADDIU constant in the delay slot.
        if ((w2 & 0xFFE00000u) == 0x24000000u && ((w2 >> 16) & 31) != 0)
            cpu->gpr[(w2 >> 16) & 31] = sext16(w2);
        // The sign-extended immediate is itself the address: 0x240A00A0 gives pc 0xA0.
        cpu->pc = sext16(w0);
        return true;
    }
    if (op0 != 15)
        return false;
    const u32 rt = rt0, op1 = w1 >> 26;
    // The second word must be ADDIU or ORI, reading and writing the register LUI loaded; otherwise
    // value would not be what that register holds.
    if ((op1 != 9 && op1 != 13) || ((w1 >> 21) & 31) != rt || ((w1 >> 16) & 31) != rt)
        return false;
    // ADDIU sign-extends its immediate and ORI does not: halves 0x8002 and 0x8000 make 0x80018000
    // with ADDIU but 0x80028000 with ORI.
    const u32 value = op1 == 9 ? ((w0 & 0xFFFF) << 16) + sext16(w1) : ((w0 & 0xFFFF) << 16) | (w1 & 0xFFFF);
    if ((w2 >> 26) == 0 && (w2 & 0x3F) == 8) { // JR
        if (((w2 >> 21) & 31) != rt)
            return false;
        cpu->pc = value;
        return true;
    }
    // LUI/ADDIU base, SLL index, ADDU, LW, JR: a jump table.
    const u32 w3 = cpu->read_word(target + 12), w4 = cpu->read_word(target + 16);
    u32 w5 = cpu->read_word(target + 20);
    // A zero word here is a NOP filling the load delay slot of the LW, so the JR is one word
    // further on.
    if (w5 == 0)
        w5 = cpu->read_word(target + 24);
    const u32 index_reg = (w2 >> 11) & 31;
    if ((w2 & 0xFC0007FFu) == 0x80u && ((w2 >> 6) & 31) == 2 && (w3 & 0xFC0007FEu) == 0x20u &&
        ((w3 >> 21) & 31) == rt && ((w3 >> 11) & 31) == rt && ((w3 >> 16) & 31) == index_reg &&
        (w4 & 0xFFFF0000u) == (0x8C000000u | (rt << 21) | (rt << 16)) && (w5 & 0xFC1FFFFFu) == 8 &&
        ((w5 >> 21) & 31) == rt) {
        // Base 0x80010000, index 3 and offset 0x10 read the table entry at 0x8001001C. The index
        // is the live register value, so the result holds for this dispatch only.
        cpu->pc = cpu->read_word(value + 4 * cpu->gpr[(w2 >> 16) & 31] + sext16(w4));
        return true;
    }
    // No failing path has touched cpu->pc or a register, so the caller can still report the state
    // as it was.
    return false;
}

// The special targets and the alignment test come before resolve_trampoline, which reads
// instruction words at the target. Paths that return leave the next address in cpu->pc, with 0
// meaning there is none to go on to.
void psx_unknown_dispatch(CPUState* cpu, u32 target, u32 phys)
{
    if (target == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    if (target == PSX_EXCEPTION_SENTINEL) {
        // The pc is cleared before the jump, because control is not expected back here.
        if (psx_get_in_exception()) {
            cpu->pc = 0; // the handler is returning
            psx_exception_longjmp();
            return;
        }
        // Outside a handler the sentinel is no return address; it is counted and then goes through
        // the checks below like any other target.
        g_sentinel_reach_traps++;
    }
    if (phys == 0xE10) {
        cpu->pc = 0;
        return;
    }
    if (target & 3) {
        misaligned_target_report(cpu, target, phys);
        return;
    }
    if (resolve_trampoline(cpu, target))
        return;
    // Recorded before the fail-fast choice, so the target is noted whether the run halts or goes
    // on.
    psx_unknown_dispatch_record(target, phys, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (env_switch(&s_fail_fast, "PSX_FAIL_FAST_UNKNOWN_DISPATCH", ENV_OFF_WHEN_0)) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        char msg[640];
        snprintf(msg, sizeof msg,
                 "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \u2014 see "
                 "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \u2014 "
                 "recompiler/seeds/ \u2014 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                 target, phys, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
        trap_crash(msg);
    }
    g_pc0_reason = 4;
    cpu->pc = 0;
}

// ---- bails ----

void psx_bail_record(u32 site, u32 site_sp, u32 target, u32 guest_sp)
{
    // Only the first bail fills these globals; later ones go to the ledger alone.
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site;
        g_bail_first_site_sp = site_sp;
        g_bail_first_wild_pc = target;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = (u32)s_frame_count;
        g_bail_first_in_exc = (u32)psx_get_in_exception();
    }
    // Only the low ten bits matter: site 0x80010010 and target 0x80020004 give 0x310 ^ 0x0DC =
    // 0x3CC, so slots 972 to 987 are probed.
    const u32 home = ((site * 0x9E3779B1u) ^ (target * 0x9E37u)) & 0x3FF;
    for (u32 i = 0; i < 16; i++) {
        BailLedgerEntry& e = s_bail_ledger[(home + i) & 0x3FF];
        // With no removals, a free slot proves the pair is not stored further along. The stack
        // pointers and frame saved here stay those of the pair's first bail.
        if (!e.used) {
            e = BailLedgerEntry{site, target, site_sp, guest_sp, 1, (u32)s_frame_count, 1};
            s_bail_unique++;
            return;
        }
        if (e.site == site && e.target == target) {
            e.count++;
            return;
        }
    }
    s_bail_ledger[home].count++; // shared once the neighbourhood is full
}

// Finds the entry with the highest count; on a tie the lowest slot wins. Each output pointer may
// be null, and an empty ledger yields zeros.
void psx_bail_ledger_top(u32* site, u32* target, u32* site_sp, u32* guest_sp, u64* count, u32* unique)
{
    const BailLedgerEntry* top = nullptr;
    for (const BailLedgerEntry& e : s_bail_ledger)
        if (e.used && (!top || e.count > top->count))
            top = &e;
    const BailLedgerEntry none{};
    const BailLedgerEntry& t = top ? *top : none;
    if (site)
        *site = t.site;
    if (target)
        *target = t.target;
    if (site_sp)
        *site_sp = t.site_sp;
    if (guest_sp)
        *guest_sp = t.guest_sp;
    if (count)
        *count = t.count;
    if (unique)
        *unique = s_bail_unique;
}

// Latches the first time ra is seen to have become 1 from some other value. A prev_ra already 1 is
// ignored, since the change happened earlier, and later hits leave the first record intact.
void psx_ra_tripwire(CPUState* cpu, u32 prev_ra, u32 pc, u32 site)
{
    if (g_ra_tw_latched || cpu->gpr[31] != 1 || prev_ra == 1)
        return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_pc = pc;
    g_ra_tw_frame = (u32)s_frame_count;
    g_ra_tw_in_exc = (u32)psx_get_in_exception();
    g_ra_tw_sp = cpu->gpr[29];
}
