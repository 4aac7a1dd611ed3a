/*
 * kernel_calls.c - the sample BIOS's kernel calls at their edges, for the
 * boot test: printf's conversions (in the text ring), the C library calls,
 * the event functions with the results the runtime's BIOS HLE gives for the
 * same calls, the thread table, the callback registry and numbers with no
 * function. Each check reports one word through guest_put, in order.
 */
#include "guest.h"
#include "sample-bios/bios_calls.h"

#define KWORD(a) (*(volatile u32*)(0x80000000u | (a)))
#define EV_CLASS 0xF0000001u
#define EV_SPEC 0x20u

/* u32 raw_call(vector, number): a kernel call by number, for numbers no stub names. */
u32 raw_call(u32 vector, u32 number);
__asm__("    .text\n"
        "    .globl raw_call\n"
        "    .type raw_call, @function\n"
        "    .set noreorder\n"
        "raw_call:\n"
        "    jr    $4\n"
        "    move  $9, $5\n"
        "    .set reorder\n"
        "    .size raw_call, . - raw_call\n");

/* u32 other_syscall(void): SYSCALL with a0 = 0, a service the kernel does
 * not have; v0 is set to 0x5A5A before it and must come back unchanged. */
u32 other_syscall(void);
__asm__("    .text\n"
        "    .globl other_syscall\n"
        "    .type other_syscall, @function\n"
        "    .set noreorder\n"
        "other_syscall:\n"
        "    li    $4, 0\n"
        "    li    $2, 0x5A5A\n"
        "    syscall 0\n"
        "    jr    $31\n"
        "    nop\n"
        "    .set reorder\n"
        "    .size other_syscall, . - other_syscall\n");

static u32 evcb_status(u32 handle) { return KWORD((KWORD(SBIOS_EVCB_PTR) & 0x1FFFFF) + (handle & 0xFFFF) * 28 + 4); }

static volatile u32 s_handler_calls;
static void on_event(void) { s_handler_calls++; }
static void on_line(u32 line) { (void)line; }
static void thread_entry(void) {}

static void printf_and_library(void)
{
    char buf[16];
    u32 words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    u32 copy[4] = {0};

    guest_put(bios_printf("[%d|%i|%u|%x|%X|%p]\n", -42, 7, 0xFFFFFFFFu, 0xBEEFu, 0xBEEFu, 0x80010000u));
    bios_printf("[%5d|%-5d|%05d|%05d|%08x|%2x]\n", 42, 42, 42, -42, 0xABCu, 0x12345u);
    bios_printf("[%c|%s|%-4s|%4s|%s|%%|%q|%ld|%hu]\n", 'Z', "str", "ab", "ab", (char*)0, 5, 6);
    guest_put(bios_puts("puts"));
    guest_put(bios_putchar(0x141)); /* the byte written and returned is 0x41 */
    bios_putchar('\n');

    guest_put(bios_strlen("kernel") + bios_strlen(""));
    bios_memset(buf, 'x', sizeof buf);
    bios_memcpy(buf + 1, "abc", 3); /* unaligned: byte copy */
    guest_put((u32)buf[0] | (u32)buf[1] << 8 | (u32)buf[3] << 16 | (u32)buf[4] << 24);
    guest_put(bios_memcpy(copy, words, sizeof words) == copy);
    guest_put(copy[0] ^ copy[3]);
}

static void events(void)
{
    u32 handles[SBIOS_EVENT_COUNT], i, full = 1, h;
    for (i = 0; i < SBIOS_EVENT_COUNT; i++) {
        handles[i] = bios_open_event(EV_CLASS, EV_SPEC + i, SBIOS_EV_MODE_READY, 0);
        full &= handles[i] == SBIOS_EVENT_HANDLE(i) && evcb_status(handles[i]) == SBIOS_EV_DISABLED;
    }
    guest_put(full);
    guest_put(bios_open_event(EV_CLASS, EV_SPEC, SBIOS_EV_MODE_READY, 0)); /* all in use */
    guest_put(bios_close_event(handles[5]));
    guest_put(evcb_status(handles[5]));
    guest_put(bios_open_event(EV_CLASS, EV_SPEC + 5, SBIOS_EV_MODE_READY, 0)); /* the freed slot */
    for (i = 1; i < SBIOS_EVENT_COUNT; i++)
        bios_close_event(handles[i]);

    h = handles[0];
    bios_deliver_event(EV_CLASS, EV_SPEC); /* disabled: not delivered */
    guest_put(evcb_status(h));
    guest_put(bios_wait_event(h)); /* disabled: 0 at once */
    guest_put(bios_enable_event(h));
    guest_put(evcb_status(h));
    bios_deliver_event(EV_CLASS, EV_SPEC + 1); /* another spec */
    bios_deliver_event(EV_CLASS + 1, EV_SPEC); /* another class */
    guest_put(evcb_status(h));
    guest_put(bios_deliver_event(EV_CLASS, EV_SPEC));
    guest_put(evcb_status(h));
    guest_put(bios_test_event(h)); /* 1 once, then 0 */
    guest_put(bios_test_event(h));
    bios_deliver_event(EV_CLASS, EV_SPEC);
    guest_put(bios_wait_event(h)); /* already delivered: no wait */
    guest_put(bios_disable_event(h));
    guest_put(evcb_status(h));
    bios_close_event(h);
    guest_put(bios_enable_event(h)); /* a free event stays free */
    guest_put(evcb_status(h));

    h = bios_open_event(EV_CLASS, EV_SPEC, SBIOS_EV_MODE_CALL, on_event);
    bios_enable_event(h);
    bios_deliver_event(EV_CLASS, EV_SPEC);
    bios_deliver_event(EV_CLASS, EV_SPEC);
    guest_put(s_handler_calls);
    guest_put(evcb_status(h)); /* a called event is not marked ready */
    bios_close_event(h);
}

static void threads_and_tables(void)
{
    const u32 tcbs = KWORD(SBIOS_TCB_PTR) & 0x1FFFFF;
    u32 opened[SBIOS_THREAD_COUNT], i, t;
    for (i = 1; i < SBIOS_THREAD_COUNT; i++)
        opened[i] = bios_open_thread(thread_entry, (void*)0x801E0000u, (void*)0x80012345u);
    guest_put(opened[1]);
    guest_put(opened[SBIOS_THREAD_COUNT - 1]);
    guest_put(bios_open_thread(thread_entry, 0, 0)); /* all in use */
    t = tcbs + SBIOS_TCB_SIZE;
    guest_put(KWORD(t + SBIOS_TCB_STATUS));
    guest_put(KWORD(t + SBIOS_TCB_EPC) == (u32)thread_entry);
    guest_put(KWORD(t + SBIOS_TCB_REG(29)));
    guest_put(KWORD(t + SBIOS_TCB_REG(28)));
    guest_put(KWORD(t + SBIOS_TCB_SR));
    for (i = 1; i < SBIOS_THREAD_COUNT; i++)
        bios_close_thread(opened[i]);
    guest_put(KWORD(t + SBIOS_TCB_STATUS));

    guest_put(bios_set_irq_callback(3, on_line) == 0);
    guest_put(bios_set_irq_callback(3, 0) == (void*)on_line);
    guest_put((u32)bios_set_irq_callback(SBIOS_IRQ_LINES, on_line)); /* no such line */

    guest_put(raw_call(SBIOS_A0_VECTOR, 0x00)); /* no function behind the number */
    guest_put(raw_call(SBIOS_B0_VECTOR, 0x7F)); /* past the table */
    guest_put(raw_call(SBIOS_C0_VECTOR, SBIOS_C_COUNT));
    guest_put(other_syscall());
}

void guest_main(void)
{
    printf_and_library();
    events();
    threads_and_tables();
}
