// The register fingerprint log: every logged guest call (interpreted by the
// dirty-RAM dispatcher, native through the interpreter's entry) with both
// register sets, so that a native and an interpreted run of the same game can
// be lined up call by call.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/env.h"
#include "common/plain_name.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_shadow.h"
#include "runtime/hash.h"

namespace {

struct FpRecord {
    u64 seq, cycle;
    u32 address, in_crc, out_crc, native;
    u32 in_regs[34], out_regs[34];
};

int s_fp_enabled = -1;
u64 s_fp_seq;
std::unique_ptr<FpRecord[]> s_fp; // allocated on the first record

} // namespace

int overlay_fp_enabled(void)
{
    if (s_fp_enabled < 0)
        s_fp_enabled = env_set_not_0("PSX_OVERLAY_FP_LOG");
    return s_fp_enabled;
}

void overlay_fp_reset(void)
{
    s_fp_enabled = -1;
    s_fp_seq = 0;
    s_fp.reset();
}

void overlay_regs_snap(u32* dst, const CPUState* cpu)
{
    for (int i = 0; i < 32; i++)
        dst[i] = cpu->gpr[i];
    dst[32] = cpu->hi;
    dst[33] = cpu->lo;
}

u32 overlay_regs_crc(const u32* snapshot) { return crc32_compute(snapshot + 1, 33 * sizeof(u32)); }

void overlay_fp_log(u32 pc, const u32* before, const CPUState* after, int native)
{
    if (!s_fp)
        s_fp.reset(new FpRecord[FP_RECORDS]);
    FpRecord& r = s_fp[s_fp_seq % FP_RECORDS];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.address = pc & 0x1FFFFFFFu;
    r.native = (u32)native;
    for (int i = 0; i < 34; i++)
        r.in_regs[i] = before[i];
    overlay_regs_snap(r.out_regs, after);
    r.in_crc = overlay_regs_crc(r.in_regs);
    r.out_crc = overlay_regs_crc(r.out_regs);
}

int overlay_loader_write_fp_file(const char* name)
{
    // The name comes from the debug server: only a file in the diagnostics folder.
    FILE* f = plain_file_open_write(name);
    if (!f)
        return -1;
    const u64 n = s_fp_seq < (u64)FP_RECORDS ? s_fp_seq : (u64)FP_RECORDS;
    std::fputs("[", f);
    for (u64 k = 0; k < n; k++) {
        const FpRecord& r = s_fp[(s_fp_seq - n + k) % FP_RECORDS];
        std::fprintf(f,
                     "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                     "\"native\":%d,\"in_regs\":[",
                     k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.address, r.in_crc,
                     r.out_crc, (int)r.native);
        for (int i = 0; i < 34; i++)
            std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
        std::fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; i++)
            std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    const bool ok = std::fclose(f) == 0;
    return ok ? (int)n : -1;
}
