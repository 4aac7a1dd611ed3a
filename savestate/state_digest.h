// Machine-state digests: CRC-32s over fixed selections of the machine in a
// fixed order, so that two machines in the same state give the same values
// and a mismatch names the part that diverged. Device blocks are hashed as
// their savestate sections hold them; nothing here changes emulated state.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// cpu, timing, timers, ram, dirty, combined (CRC of the first five).
typedef struct NetplayCoreDigest {
    u32 part[6];
} NetplayCoreDigest;
enum {
    NETPLAY_DIGEST_CPU,
    NETPLAY_DIGEST_TIMING,
    NETPLAY_DIGEST_TIMERS,
    NETPLAY_DIGEST_RAM,
    NETPLAY_DIGEST_DIRTY,
    NETPLAY_DIGEST_COMBINED,
};

// One CRC per section of the serial-port block: registers, pad, cards, pacing, interrupt metadata.
typedef struct NetplaySioDigestParts {
    u32 part[5];
} NetplaySioDigestParts;

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigest* out);
u32 netplay_core_digest(const CPUState* cpu);
u32 netplay_av_digest(void);
u32 netplay_cdrom_digest(void);
u32 netplay_spu_regs_digest(void);
// The SPU registers' digest and sound RAM (PSX_RB_SPU_DIG_REGS_ONLY=1 leaves sound RAM out).
u32 netplay_spu_digest(void);
u32 netplay_mdec_digest(void);
u32 netplay_aux_digest(void);
u32 netplay_spad_digest(void);
u32 netplay_dma_digest(void);
u32 netplay_sio_digest(void);
void netplay_sio_digest_parts(NetplaySioDigestParts* out);
u32 netplay_baseline_ext_digest(void);
u32 netplay_master_digest(const CPUState* cpu);

#ifdef __cplusplus
}
#endif
