/* The GTE through the guest's own instructions: COP2 moves on edge values
 * (MTC2/MFC2, CTC2/CFC2, LWC2/SWC2), then every command (sf set, sf clear,
 * and lm set) and a spread of MVMVA selections on two input sets, a plain
 * one and one that saturates. Each run reloads its inputs, so each result
 * depends only on its command and its set. There is no hosted build: qemu
 * has no GTE, so the results are checked native against interpreted.
 */
#include "guest.h"

#define SF 0x80000u
#define LM 0x400u

#define STR_(x) #x
#define STR(x) STR_(x)
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" STR(reg) : : "r"(v))
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" STR(reg) : : "r"(v))
#define MFC2(reg) ({ u32 v_; __asm__ volatile("mfc2 %0, $" STR(reg) "\n\tnop" : "=r"(v_)); v_; })
#define CFC2(reg) ({ u32 v_; __asm__ volatile("cfc2 %0, $" STR(reg) "\n\tnop" : "=r"(v_)); v_; })
/* Two instructions between the last move and the command. */
#define CMD(w) __asm__ volatile("nop\n\tnop\n\tc2 %0" : : "i"(w))

#define REP32(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) \
    X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)

/* ---- inputs ---- */

static const u32 k_ctrl[2][32] = {
    {
        0x08000DDBu, 0x0000F800u, 0xF8000DDBu, 0x08000000u, 0x00001000u, /* rotation about Z and X */
        100, (u32)-50, 0x800,                                             /* TR */
        0x0F000100u, 0x00000800u, 0x01000800u, 0x0F000400u, 0x00000C00u, /* light matrix */
        0x200, 0x300, 0x100,                                              /* BK */
        0x00001000u, 0x08000000u, 0x08001000u, 0x00000400u, 0x00000C00u, /* light colour matrix */
        0x800, 0x400, 0x200,                                              /* FC */
        160u << 16, 120u << 16, 0x200, (u32)-0x1000, 0x1400000, 0x555, 0x400, 0,
    },
    {
        0x7FFF8000u, 0x80007FFFu, 0x7FFF7FFFu, 0x80008000u, 0x00007FFFu,
        0x7FFFFFFFu, 0x80000000u, 0x00123456u,
        0x7FFF7FFFu, 0x80007FFFu, 0x7FFF8000u, 0x7FFF7FFFu, 0x00008000u,
        0x7FFFFFFFu, 0x80000000u, 0x00FFFFFFu,
        0x7FFF7FFFu, 0x7FFF7FFFu, 0x80008000u, 0x7FFF7FFFu, 0x00007FFFu,
        0x7FFFFFFFu, 0xFFF00000u, 0x00010000u,
        0x7FFFFFFFu, 0x80000000u, 0xFFFF, 0x7FFF, 0x7FFFFFFFu, 0x7FFF, 0xFFFF8000u, 0,
    },
};

/* Data registers 0-22, 24-27 and 30 are loaded; the derived ones are not. */
static const u32 k_data[2][32] = {
    {
        0x00400020u, 0x0100, 0xFFC00080u, 0x0200, 0x0010FF80u, 0x0080, /* V0-V2 */
        0x40806020u, 0x1234, 0x0800, 0x1000, (u32)-0x800, 0x0400,      /* RGBC OTZ IR0-IR3 */
        0x00100020u, 0x00300040u, 0x00500010u, 0,                      /* SXY0-2 */
        0x0100, 0x0200, 0x0300, 0x0400,                                /* SZ0-3 */
        0x01020304u, 0x05060708u, 0x090A0B0Cu, 0,                      /* RGB0-2 */
        0x10, (u32)-0x20, 0x30, 0x40, 0, 0, 0x00012345u, 0,            /* MAC0-3 LZCS */
    },
    {
        0x80007FFFu, 0x7FFF, 0x7FFF8000u, 0x8000, 0x7FFF7FFFu, 0x7FFF,
        0xFFFFFFFFu, 0xFFFF, 0x7FFF, 0x7FFF, 0xFFFF8000u, 0x7FFF,
        0x7FFF8000u, 0x80007FFFu, 0x7FFF7FFFu, 0,
        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu, 0,
        0x7FFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 0, 0xFFFF0000u, 0,
    },
};

static void load_ctrl(const u32* c)
{
#define LOAD_C(n) CTC2(n, c[n]);
    REP32(LOAD_C)
#undef LOAD_C
}

static void load_data(const u32* d)
{
#define LOAD_D(n) __asm__ volatile("lwc2 $" #n ", %0" : : "m"(d[n]));
    LOAD_D(0) LOAD_D(1) LOAD_D(2) LOAD_D(3) LOAD_D(4) LOAD_D(5) LOAD_D(6) LOAD_D(7) LOAD_D(8) LOAD_D(9)
    LOAD_D(10) LOAD_D(11) LOAD_D(12) LOAD_D(13) LOAD_D(14) LOAD_D(16) LOAD_D(17) LOAD_D(18) LOAD_D(19)
    LOAD_D(20) LOAD_D(21) LOAD_D(22) LOAD_D(24) LOAD_D(25) LOAD_D(26) LOAD_D(27) LOAD_D(30)
#undef LOAD_D
}

/* All data registers through SWC2, then FLAG. */
static void put_results(void)
{
    u32 out[32];
    unsigned i;
#define STORE_D(n) __asm__ volatile("swc2 $" #n ", %0" : "=m"(out[n]));
    REP32(STORE_D)
#undef STORE_D
    for (i = 0; i < 32; i++)
        guest_put(out[i]);
    guest_put(CFC2(31));
}

/* ---- commands ---- */

#define COMMANDS(X) \
    X(rtps, 0x01) X(nclip, 0x06) X(op, 0x0C) X(dpcs, 0x10) X(intpl, 0x11) X(mvmva, 0x12) X(ncds, 0x13) \
    X(cdp, 0x14) X(ncdt, 0x16) X(nccs, 0x1B) X(cc, 0x1C) X(ncs, 0x1E) X(nct, 0x20) X(sqr, 0x28) \
    X(dpcl, 0x29) X(dpct, 0x2A) X(avsz3, 0x2D) X(avsz4, 0x2E) X(rtpt, 0x30) X(gpf, 0x3D) X(gpl, 0x3E) \
    X(ncct, 0x3F)

#define DEFINE(name, c) \
    static void name##_sf(void) { CMD((c) | SF); } \
    static void name##_plain(void) { CMD(c); } \
    static void name##_lm(void) { CMD((c) | SF | LM); }
COMMANDS(DEFINE)
#undef DEFINE

/* MVMVA selections: mx << 17, v << 15, cv << 13. */
#define MVMVAS(X) X(0, 1, 3, 3) X(1, 1, 0, 1) X(2, 2, 1, 2) X(3, 3, 2, 0) X(4, 0, 3, 1) X(5, 2, 2, 3) \
    X(6, 1, 3, 0) X(7, 3, 0, 3)
#define DEFINE_MVMVA(i, mx, v, cv) \
    static void mvmva_##i(void) { CMD(0x12u | SF | ((mx) << 17) | ((v) << 15) | ((cv) << 13)); }
MVMVAS(DEFINE_MVMVA)
#undef DEFINE_MVMVA

typedef void (*Command)(void);
#define REF(name, c) name##_sf, name##_plain, name##_lm,
#define REF_MVMVA(i, mx, v, cv) mvmva_##i,
static const Command k_commands[] = {COMMANDS(REF) MVMVAS(REF_MVMVA)};

/* ---- register moves ---- */

static const u32 k_lzcs[] = {0, 0xFFFFFFFFu, 0x00010000u, 0xFFFF0000u, 1, 0x80000000u, 0x7FFFFFFFu};
static const u32 k_sxyp_word = 0x01230456u;

static void moves(void)
{
    unsigned i;
    MTC2(1, OPAQUE(0xFFFF8000u));
    guest_put(MFC2(1));
    MTC2(9, OPAQUE(0x00018000u));
    guest_put(MFC2(9));
    MTC2(28, OPAQUE(0x7FFFu));
    guest_put(MFC2(9));
    guest_put(MFC2(10));
    guest_put(MFC2(11));
    guest_put(MFC2(29));
    MTC2(9, OPAQUE(0x0F80u));
    MTC2(10, OPAQUE(0xFFFFFFFFu));
    MTC2(11, OPAQUE(0x7FFFu));
    guest_put(MFC2(28));
    for (i = 0; i < COUNT_OF(k_lzcs); i++) {
        MTC2(30, OPAQUE(k_lzcs[i]));
        guest_put(MFC2(31));
    }
    MTC2(12, OPAQUE(0x11111111u));
    MTC2(13, OPAQUE(0x22222222u));
    MTC2(14, OPAQUE(0x33333333u));
    MTC2(15, OPAQUE(0x44444444u));
    __asm__ volatile("lwc2 $15, %0" : : "m"(k_sxyp_word));
    guest_put(MFC2(12));
    guest_put(MFC2(13));
    guest_put(MFC2(14));
    guest_put(MFC2(15));
    MTC2(23, OPAQUE(0xDEADBEEFu));
    guest_put(MFC2(23));
    CTC2(31, OPAQUE(0xFFFFFFFFu));
    guest_put(CFC2(31));
    CTC2(4, OPAQUE(0xFFFF8000u));
    guest_put(CFC2(4));
    CTC2(26, OPAQUE(0xFFFFFFFFu));
    guest_put(CFC2(26));
    CTC2(27, OPAQUE(0x8000u));
    guest_put(CFC2(27));
}

void guest_main(void)
{
    unsigned set, i;
    moves();
    for (set = 0; set < 2; set++) {
        load_ctrl(k_ctrl[set]);
#define PUT_C(n) guest_put(CFC2(n));
        REP32(PUT_C)
#undef PUT_C
        for (i = 0; i < COUNT_OF(k_commands); i++) {
            load_ctrl(k_ctrl[set]);
            load_data(k_data[set]);
            k_commands[i]();
            put_results();
        }
    }
}
