/*
 * events.c - the event control blocks and the six event functions the
 * runtime's BIOS HLE can also perform, with the same results, plus
 * WaitEvent. A handle is 0xF1000000 | index; only its low 16 bits count.
 */
#include "kernel.h"

#define EVCB_WORDS (SBIOS_EVCB_SIZE / 4)
#define FIELD(e, f) ((e)[(f) / 4])

/* Volatile: WaitEvent spins until the interrupt handler delivers. */
static volatile u32 s_evcbs[SBIOS_EVENT_COUNT][EVCB_WORDS];

void sbios_events_init(void)
{
    KWORD(SBIOS_EVCB_PTR) = (u32)s_evcbs;
    KWORD(SBIOS_EVCB_BYTES) = sizeof s_evcbs;
}

/* The EvCB of a handle, or 0 for an index past the array. */
static volatile u32* evcb(u32 handle)
{
    const u32 i = handle & 0xFFFF;
    return i < SBIOS_EVENT_COUNT ? s_evcbs[i] : 0;
}

u32 sbios_deliver_event(u32 cls, u32 spec)
{
    u32 i;
    for (i = 0; i < SBIOS_EVENT_COUNT; i++) {
        volatile u32* e = s_evcbs[i];
        if (FIELD(e, SBIOS_EVCB_STATUS) != SBIOS_EV_ENABLED || FIELD(e, SBIOS_EVCB_CLASS) != cls ||
            FIELD(e, SBIOS_EVCB_SPEC) != spec)
            continue;
        if (FIELD(e, SBIOS_EVCB_MODE) == SBIOS_EV_MODE_READY)
            FIELD(e, SBIOS_EVCB_STATUS) = SBIOS_EV_READY;
        else if (FIELD(e, SBIOS_EVCB_MODE) == SBIOS_EV_MODE_CALL && FIELD(e, SBIOS_EVCB_HANDLER))
            ((void (*)(void))FIELD(e, SBIOS_EVCB_HANDLER))();
    }
    return 0;
}

u32 sbios_open_event(u32 cls, u32 spec, u32 mode, u32 handler)
{
    u32 i;
    for (i = 0; i < SBIOS_EVENT_COUNT; i++) {
        volatile u32* e = s_evcbs[i];
        if (FIELD(e, SBIOS_EVCB_STATUS) != SBIOS_EV_FREE)
            continue;
        FIELD(e, SBIOS_EVCB_CLASS) = cls;
        FIELD(e, SBIOS_EVCB_SPEC) = spec;
        FIELD(e, SBIOS_EVCB_MODE) = mode;
        FIELD(e, SBIOS_EVCB_HANDLER) = handler;
        FIELD(e, SBIOS_EVCB_STATUS) = SBIOS_EV_DISABLED;
        return SBIOS_EVENT_HANDLE(i);
    }
    return 0xFFFFFFFFu;
}

u32 sbios_close_event(u32 handle)
{
    volatile u32* e = evcb(handle);
    if (e)
        FIELD(e, SBIOS_EVCB_STATUS) = SBIOS_EV_FREE;
    return 1;
}

u32 sbios_test_event(u32 handle)
{
    volatile u32* e = evcb(handle);
    if (!e || FIELD(e, SBIOS_EVCB_STATUS) != SBIOS_EV_READY)
        return 0;
    FIELD(e, SBIOS_EVCB_STATUS) = SBIOS_EV_ENABLED;
    return 1;
}

/* Waits for an enabled event to be delivered; 0 at once for one that is
 * free or disabled, since nothing could deliver it. */
u32 sbios_wait_event(u32 handle)
{
    volatile u32* e = evcb(handle);
    if (!e)
        return 0;
    while (FIELD(e, SBIOS_EVCB_STATUS) == SBIOS_EV_ENABLED)
        ;
    return sbios_test_event(handle);
}

u32 sbios_enable_event(u32 handle)
{
    volatile u32* e = evcb(handle);
    if (e && FIELD(e, SBIOS_EVCB_STATUS) != SBIOS_EV_FREE)
        FIELD(e, SBIOS_EVCB_STATUS) = SBIOS_EV_ENABLED;
    return 1;
}

u32 sbios_disable_event(u32 handle)
{
    volatile u32* e = evcb(handle);
    if (e && FIELD(e, SBIOS_EVCB_STATUS) != SBIOS_EV_FREE)
        FIELD(e, SBIOS_EVCB_STATUS) = SBIOS_EV_DISABLED;
    return 1;
}
