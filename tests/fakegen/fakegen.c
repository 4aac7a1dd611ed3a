/* The fake generated code set (see fakegen.h). Written in C, as generated
 * code is, so it also shows that the runtime headers build as C. */
#include "tests/fakegen/fakegen.h"

#include "runtime/dispatch.h"

/* Keys of the fake functions in the order they were entered. Only the first FAKEGEN_LOG_SIZE calls
   are stored. */
u32 fakegen_log[FAKEGEN_LOG_SIZE];
/* Counts all calls, also those past the end of the log, so it can exceed the array size; bound an
   index by both. */
u32 fakegen_log_count;

#define HOOK_SLOTS 16
static u32 s_hook_keys[HOOK_SLOTS];
static FakegenHook s_hooks[HOOK_SLOTS];

/* Takes the first slot that already has the key or is free, so setting a key again replaces its
   hook. At most 16 keys can be hooked at once. */
void fakegen_set_hook(u32 key, FakegenHook hook)
{
    int i;
    for (i = 0; i < HOOK_SLOTS; i++) {
        if (s_hook_keys[i] == key || s_hooks[i] == 0) {
            s_hook_keys[i] = key;
            s_hooks[i] = hook;
            return;
        }
    }
}

/* Old log entries stay in the array; setting the count to 0 is what makes them invalid. */
void fakegen_reset(void)
{
    int i;
    for (i = 0; i < HOOK_SLOTS; i++) {
        s_hook_keys[i] = 0;
        s_hooks[i] = 0;
    }
    fakegen_log_count = 0;
}

/* The shape of a generated function as far as these tests need it. */
static void fake_run(CPUState* cpu, u32 key)
{
    int i;
    /* Raised on entry and paired with psx_cyc_bb_defer_end on both ways out; a new return path
       needs that call too. */
    g_psx_cyc_bb_defer++;
    if (fakegen_log_count < FAKEGEN_LOG_SIZE)
        fakegen_log[fakegen_log_count] = key;
    /* Logged before the hook runs, so when a hook calls another fake function, the caller's key
       comes first. */
    fakegen_log_count++;
    for (i = 0; i < HOOK_SLOTS; i++) {
        if (s_hooks[i] && s_hook_keys[i] == key) {
            /* With a hook, pc is left to the hook; only a function without one sets it to 0. */
            s_hooks[i](cpu);
            psx_cyc_bb_defer_end();
            return;
        }
    }
    cpu->pc = 0;
    psx_cyc_bb_defer_end();
}

/* Table entries take nothing but the CPU state, so each key is fixed in a small function of its
   own. */
#define FAKE_FN(name, key) \
    static void name(CPUState* cpu) { fake_run(cpu, key); }

FAKE_FN(OpenBIOS_func_00000540, 0x540u)
FAKE_FN(OpenBIOS_func_00000540_cont_00000560, 0x560u)
FAKE_FN(OpenBIOS_func_00000600, 0x600u)
FAKE_FN(OpenBIOS_func_1FC00000, 0x1FC00000u)
FAKE_FN(OpenBIOS_func_1FC00180, 0x1FC00180u)
FAKE_FN(OpenBIOS_func_1FC0A500, 0x1FC0A500u)
FAKE_FN(OpenBIOS_func_1FC10000, 0x1FC10000u)
FAKE_FN(OpenBIOS_func_1FC10100, 0x1FC10100u)
FAKE_FN(OpenBIOS_func_1FC10200, 0x1FC10200u)
FAKE_FN(OpenBIOS_func_1FC30000, 0x1FC30000u)

static const PsxBiosDispatchRow OpenBIOS_dispatch_table[] = {
    {0x540u, OpenBIOS_func_00000540},     {0x560u, OpenBIOS_func_00000540_cont_00000560},
    {0x600u, OpenBIOS_func_00000600},     {0x1FC00000u, OpenBIOS_func_1FC00000},
    {0x1FC00180u, OpenBIOS_func_1FC00180}, {0x1FC0A500u, OpenBIOS_func_1FC0A500},
    {0x1FC10000u, OpenBIOS_func_1FC10000}, {0x1FC10100u, OpenBIOS_func_1FC10100},
    {0x1FC10200u, OpenBIOS_func_1FC10200}, {0x1FC30000u, OpenBIOS_func_1FC30000},
    {0, 0},
};

/* 0x560 is a second entry into the body from 0x540 to 0x580, so both rows carry the same bounds. */
static const PsxBiosKernelBody OpenBIOS_psx_bios_kernel_bodies[] = {
    {0x540u, 0x540u, 0x580u},
    {0x560u, 0x540u, 0x580u},
    {0x600u, 0x600u, 0x640u},
};

const PsxBiosImage OpenBIOS_psx_bios_image = {
    0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0u, 0x80000u, 0x12345678u, 0x9ABCDEF0u,
    "0000000000000000000000000000000000000000000000000000000000000000", "OPENBIOS", 1u,
};

/* A plain dispatch passes 0 as the expected return address; the call form below passes the one it
   was given. */
static void OpenBIOS_psx_dispatch(CPUState* cpu, u32 target) { psx_dispatch_impl(cpu, target, 0); }

static void OpenBIOS_psx_dispatch_call(CPUState* cpu, u32 target, u32 expected_return)
{
    psx_dispatch_impl(cpu, target, expected_return);
}

/* The counts 3 and 10 are written by hand and must follow the tables; 10 leaves out the closing
   zero row. */
const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_psx_bios_image,
    OpenBIOS_psx_dispatch,
    OpenBIOS_psx_dispatch_call,
    OpenBIOS_psx_bios_kernel_bodies,
    3u,
    OpenBIOS_dispatch_table,
    10u,
};

const PsxBiosBackend* const psx_bios_registry[] = {&OpenBIOS_psx_bios_backend};
const u32 psx_bios_registry_count = 1;

/* ---- game ---- */

FAKE_FN(func_80010000, FAKEGEN_GAME_FN1)
FAKE_FN(func_80010100, FAKEGEN_GAME_FN2)

const PsxCodeRange k_psx_game_code_ranges[] = {
    {FAKEGEN_GAME_FN1, 0x100u},
    {FAKEGEN_GAME_FN2, 0x80u},
};

/* The first two rows share one function, so entering at the resume address also logs
   FAKEGEN_GAME_FN1. */
const PsxGameDispatchEntry k_psx_game_dispatch[] = {
    {FAKEGEN_GAME_FN1, 0, 0, 1, func_80010000},
    {FAKEGEN_GAME_FN1_RESUME, FAKEGEN_GAME_FN1_RESUME, 0, 1, func_80010000},
    {FAKEGEN_GAME_FN2, 0, 1, 1, func_80010100},
};
const u32 k_psx_game_dispatch_count = 3;
/* Physical addresses, without the 0x80000000 segment base seen in the function names. */
const u32 k_psx_game_text_lo = 0x10000u;
const u32 k_psx_game_text_end = 0x10200u;

/* ---- static overlays ---- */

FAKE_FN(ov_80100000_a, FAKEGEN_OVERLAY_KEY_A)
FAKE_FN(ov_80100000_b, FAKEGEN_OVERLAY_KEY_B)

static const PsxCodeRange psx_ov_static_ranges_0[] = {{0x100000u, 16}};
/* The same 16 bytes of memory as the range above, so only the checksum of their content can tell
   the two variants apart. */
static const PsxCodeRange psx_ov_static_ranges_1[] = {{0x100000u, 16}};

/* CRC-32 of 16 bytes of 0xAA and of 0xBB. */
const PsxOvVariant psx_ov_variants[] = {
    {psx_ov_static_ranges_0, 1, 0xC79B40E0u, ov_80100000_a},
    {psx_ov_static_ranges_1, 1, 0x43E93CEDu, ov_80100000_b},
};
const PsxOvEntry psx_ov_entries[] = {{FAKEGEN_OVERLAY, 0, 2}};
const u32 psx_ov_entry_count = 1;
/* Not const, unlike the tables around it, with one element per overlay entry. */
u16 psx_ov_last_hit[1];
/* The entry sits in the slot its address hashes to. */
const u32 psx_ov_hash_addr[PSX_OV_HASH_SLOTS] = {[0xD88] = FAKEGEN_OVERLAY};
/* Unnamed slots are 0 as well, which is also the index of the real entry, so only the address
   table shows whether a slot is used. */
const u32 psx_ov_hash_idx[PSX_OV_HASH_SLOTS] = {[0xD88] = 0};
