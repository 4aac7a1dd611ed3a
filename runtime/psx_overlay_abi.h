/*
 * psx_overlay_abi.h - the binary contract between the runtime and overlay
 * modules: the ABI number a module must answer, and the services table the
 * runtime hands it. Plain C, shared by the runtime and the module side.
 *
 * A module is not linked against the program: everything it needs from the
 * runtime reaches it through this table of 44 pointer-sized slots. The slot
 * order is the ABI; a slot's type is the runtime function it holds, so the
 * runtime fills the table without casts.
 */
#ifndef QUORVALIN_PSX_OVERLAY_ABI_H
#define QUORVALIN_PSX_OVERLAY_ABI_H

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one module ABI number this runtime accepts. */
#define PSX_OVERLAY_ABI 22u
/* Slots in the services table. */
#define PSX_OVERLAY_SLOTS 44

/* The PGXP tracking hooks of slot 43: the CPUState and the instruction word
 * first, then the instruction's operands. Modules may ignore them. */
typedef struct PgxpHooks {
    void (*load)(CPUState* cpu, u32 insn, u32 address, u32 value);
    void (*store)(CPUState* cpu, u32 insn, u32 address, u32 value);
    void (*alu)(CPUState* cpu, u32 insn, u32 result, u32 a, u32 b);
    void (*muldiv)(CPUState* cpu, u32 insn, u32 hi, u32 lo, u32 rs, u32 rt);
    void (*cop2)(CPUState* cpu, u32 insn, u32 value, u32 address);
} PgxpHooks;

typedef struct OverlayCallbacks {
    void (*dispatch_call)(CPUState* cpu, u32 target, u32 return_address);            /*  0 */
    void (*check_interrupts)(CPUState* cpu);                                         /*  1 */
    void (*check_interrupts_at)(CPUState* cpu, u32 resume_pc);                       /*  2 */
    void (*advance_cycles)(u32 cycles);                                              /*  3 */
    void (*gte_execute)(CPUState* cpu, u32 command);                                 /*  4 */
    int (*syscall)(CPUState* cpu, u32 code);                                         /*  5 */
    void (*unknown_dispatch)(CPUState* cpu, u32 target, u32 physical_target);        /*  6 */
    void (*log_call_entry)(u32 guest_function);                                      /*  7 */
    int (*restore_state_escape)(void);                                               /*  8 */
    int* call_bail;                                                                  /*  9 */
    u64* bail_first;                                                                 /* 10 */
    u64* bail_resolved;                                                              /* 11 */
    int (*ws_backdrop_x)(int x);                                                     /* 12 */
    int (*ws_x_margin)(void);                                                        /* 13 */
    void (*ws_sprite_tag)(CPUState* cpu);                                            /* 14 */
    u32 (*ws_backdrop_value)(u32 value, int right_edge, int extent);                 /* 15 */
    void (*native_bad_entry)(CPUState* cpu, u32 owner, u32 entry_pc);                /* 16 */
    u32 (*load_word_slow)(CPUState* cpu, u32 address, u32 rt, u32 mask);             /* 17 */
    u32 (*load_half_slow)(CPUState* cpu, u32 address, u32 rt, u32 mask);             /* 18 */
    u32 (*load_byte)(CPUState* cpu, u32 address, u32 rt, u32 mask);                  /* 19 */
    u32 (*lwc2_read)(CPUState* cpu, u32 address);                                    /* 20 */
    void (*icache_fetch)(CPUState* cpu, u32 pc);                                     /* 21 */
    void (*muldiv_set)(CPUState* cpu, u32 latency);                                  /* 22 */
    void (*muldiv_stall)(CPUState* cpu);                                             /* 23 */
    u32 (*mult_latency_s)(s32 operand);                                              /* 24 */
    u32 (*mult_latency_u)(u32 operand);                                              /* 25 */
    void (*gte_stall)(CPUState* cpu);                                                /* 26 */
    void (*gte_read)(CPUState* cpu, u32 rt);                                         /* 27 */
    int (*slice_block)(CPUState* cpu, u32 block_pc, u32 block_cycles, int force);    /* 28 */
    u32 (*gte_read_data)(CPUState* cpu, int reg);                                    /* 29 */
    u32 (*gte_read_ctrl)(CPUState* cpu, int reg);                                    /* 30 */
    void (*gte_write_data)(CPUState* cpu, int reg, u32 value);                       /* 31 */
    void (*gte_write_ctrl)(CPUState* cpu, int reg, u32 value);                       /* 32 */
    u32 (*rfe_mark_escape)(void);                                                    /* 33 */
    int (*ws_player_x_bound)(int v);                                                 /* 34 */
    void (*gte_precision_store_word)(u32 address, int reg);                          /* 35 */
    int (*ws_depth_bound)(int v);                                                    /* 36 */
    int (*ws_plane_nx)(int v);                                                       /* 37 */
    int (*ws_xclip_bound)(int v);                                                    /* 38 */
    int (*ws_cull_keep_result)(int orig, int forced);                                /* 39 */
    int (*ws_aspect_cone_result)(u32 site_pc, int orig, u32 object, int x, int z, int y); /* 40 */
    int (*ws_angle_widen)(int angle);                                                /* 41 */
    int (*game_text_native_ok)(u32 address);                                         /* 42 */
    const PgxpHooks* pgxp;                                                           /* 43 */
} OverlayCallbacks;

#ifdef __cplusplus
static_assert(sizeof(OverlayCallbacks) == PSX_OVERLAY_SLOTS * 8, "the services table is 44 slots of 8 bytes");
#else
_Static_assert(sizeof(OverlayCallbacks) == PSX_OVERLAY_SLOTS * 8, "the services table is 44 slots of 8 bytes");
#endif

/* The exports a module offers, by name. */
typedef u32 (*PsxOverlayAbiFn)(void);
typedef u64 (*PsxOverlayPairIdFn)(void);
typedef void (*PsxOverlayInitFn)(const OverlayCallbacks* callbacks);
typedef void (*PsxOverlayFlushFn)(void);
typedef void (*PsxOverlayFuncFn)(CPUState* cpu);

#ifdef __cplusplus
}
#endif

#endif /* QUORVALIN_PSX_OVERLAY_ABI_H */
