// The program's table for the rollback self-check: the savestate container,
// the state digests, the scheduler's long jump and the devices it touches.

#include <cstdlib>

#include "debug/diagnostics.h"
#include "debug/psx_selfcheck.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "overlay/overlay_loader.h"
#include "runtime/cycles.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "savestate/boot_state.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "savestate/savestate_internal.h"
#include "savestate/state_digest.h"

namespace {

int game_started() { return fntrace_is_game_started(); }

// The slots must keep the order the header lists, since SC_DIG_ indices pick parts by position:
// core parts fill 0 to 5, single digests 6 to 10, and the five SIO parts 11 to 15, so SC_DIG_SIOT
// is 11 + 3 = 14.
void digests(const CPUState* cpu, u32 out[SELFCHECK_DIGESTS])
{
    NetplayCoreDigest core;
    netplay_core_digest_parts(cpu, &core);
    for (int i = 0; i < 6; i++)
        out[i] = core.part[i];
    out[6] = netplay_av_digest();
    out[7] = netplay_aux_digest();
    out[8] = netplay_cdrom_digest();
    out[9] = netplay_spad_digest();
    out[10] = netplay_dma_digest();
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    for (int i = 0; i < 5; i++)
        out[11 + i] = sio.part[i];
}

void after_load(CPUState* cpu, u32 csv)
{
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Set after the interrupt resync, so that the snapshot's distance from vblank is the value
    // that stands when the replay starts.
    interrupts_set_cycles_since_vblank(csv);
    overlay_loader_clear_lazy_miss();
    // Only the CD audio ring: a post-load boost would cut the drive's delays
    // the recording ran with, and outlast the check on the live game.
    spu_cd_audio_reset();
    // Both the frontend and its callback are optional; a run without them skips the host notice.
    const SavestateFrontend* f = savestate_frontend();
    if (f && f->on_rollback_loaded)
        f->on_rollback_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
}

// Puts one recorded sample back into the pad slot. The record's valid flag is not read here, so
// the caller has to decide whether the sample applies.
void apply_pad(int pad, const SelfCheckPadRecord* r)
{
    if (sio_pad_on_multitap(pad))
        sio_set_pad_config_capable(pad, 0);
    sio_set_pad_state_slot(pad, r->buttons);
    sio_set_pad_sticks(pad, r->lx, r->ly, r->rx, r->ry);
    sio_request_pad_type(pad, r->analog ? 1 : 0);
}

// The initialisers are positional and must follow the member order of SelfCheckOps. Several
// neighbours share a signature, such as the first five, so swapping two of them would still
// compile.
const SelfCheckOps k_program_ops = {
    psx_hle_scheduler_enabled,
    psx_netplay_active,
    game_started,
    gpu_display_is_depth24,
    savestate_pending,
    boot_state_save_buffer_raw,
    boot_state_load_buffer,
    digests,
    after_load,
    psx_scheduler_resume_at,
    psx_scheduler_top_level_resume_clear,
    overlay_loader_set_load_freeze,
    apply_pad,
    interrupts_get_cycles_since_vblank,
    psx_last_irq_check_pc,
    psx_compiled_irq_resume_pc,
    psx_is_dispatchable,
    savestate_generation,
};

} // namespace

const SelfCheckOps* psx_selfcheck_program_ops(void) { return &k_program_ops; }
