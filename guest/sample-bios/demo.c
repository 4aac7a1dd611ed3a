/*
 * demo.c - a small program for the sample BIOS: it installs a vblank
 * callback, enables the vblank line in I_MASK and interrupts with
 * ExitCritical, waits for vblanks through both the callback and a vblank
 * event, then switches between two threads. It prints what it saw through
 * the kernel's printf (text that does not depend on timing, so that runs
 * with different cycle counts print the same) and reports it with guest_put:
 * vblanks seen >= 3, the event wait's result, the switch results and
 * the worker's rounds.
 */
#include "guest.h"
#include "sample-bios/bios_calls.h"

#define ROUNDS 3

static volatile u32 s_vblanks;
static volatile u32 s_worker_rounds;
static u32 s_main_thread = SBIOS_THREAD_HANDLE(0);
static u32 s_worker_stack[256];

static void on_vblank(u32 line)
{
    if (line == 0)
        s_vblanks++;
}

/* Runs one round per switch from the main thread, then hands control back. */
static void worker(void)
{
    for (;;) {
        s_worker_rounds++;
        bios_printf("worker: round %u\n", s_worker_rounds);
        bios_change_thread(s_main_thread);
    }
}

void guest_main(void)
{
    volatile u32* const i_mask = (volatile u32*)(0xA0000000u | SBIOS_I_MASK);
    u32 event, thread, i, switched = 0;
    void* gp;

    bios_printf("demo: start\n");
    event = bios_open_event(SBIOS_EV_CLASS_RCNT + 3, SBIOS_EV_SPEC_INTERRUPT, SBIOS_EV_MODE_READY, 0);
    bios_enable_event(event);
    bios_set_irq_callback(0, on_vblank);
    *i_mask |= 1;
    bios_exit_critical();
    while (s_vblanks < 3)
        ;
    bios_printf("demo: vblank callback ran 3 times\n");
    guest_put(s_vblanks >= 3);
    /* The event was delivered by the first vblank; wait once more for a fresh one. */
    guest_put(bios_test_event(event));
    guest_put(bios_wait_event(event));
    bios_printf("demo: vblank event delivered\n");

    __asm__("move %0, $28" : "=r"(gp));
    thread = bios_open_thread(worker, &s_worker_stack[COUNT_OF(s_worker_stack) - 4], gp);
    for (i = 0; i < ROUNDS; i++) {
        switched += bios_change_thread(thread);
        bios_printf("demo: main resumed after round %u\n", s_worker_rounds);
    }
    guest_put(switched);
    guest_put(s_worker_rounds);
    guest_put(bios_change_thread(SBIOS_THREAD_HANDLE(SBIOS_THREAD_COUNT)));
    bios_close_thread(thread);
    guest_put(bios_change_thread(thread));

    bios_enter_critical();
    bios_set_irq_callback(0, 0);
    bios_close_event(event);
    bios_printf("demo: done\n");
}
