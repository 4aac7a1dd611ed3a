/*
 * Start-up of the hosted build (Linux, run under qemu-mipsel): collects the
 * results and prints them as hexadecimal words, one per line, then exits.
 * No libc: the two system calls are made directly (o32 numbers).
 */
#include "guest.h"

static u32 s_values[GUEST_RESULTS_MAX];
static u32 s_count;

void guest_put(u32 value)
{
    if (s_count < GUEST_RESULTS_MAX)
        s_values[s_count++] = value;
}

static void sys_write(const char* text, u32 length)
{
    register u32 a0 __asm__("$4") = 1;
    register const char* a1 __asm__("$5") = text;
    register u32 a2 __asm__("$6") = length;
    register u32 v0 __asm__("$2") = 4004;
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0), "r"(a1), "r"(a2) : "$3", "$7", "memory");
}

static void sys_exit(u32 status)
{
    register u32 a0 __asm__("$4") = status;
    register u32 v0 __asm__("$2") = 4001;
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0) : "memory");
    for (;;) {
    }
}

void guest_hosted_start(void)
{
    static char line[9 * 64];
    u32 i, used = 0;
    guest_main();
    for (i = 0; i < s_count; i++) {
        u32 v = s_values[i];
        int k;
        for (k = 0; k < 8; k++)
            line[used + k] = "0123456789abcdef"[(v >> (28 - 4 * k)) & 0xF];
        line[used + 8] = '\n';
        used += 9;
        if (used == sizeof line) {
            sys_write(line, used);
            used = 0;
        }
    }
    if (used)
        sys_write(line, used);
    sys_exit(0);
}

/* The kernel leaves the stack pointer set; only the call is needed. */
__asm__(
    "    .text\n"
    "    .globl _start\n"
    "_start:\n"
    "    addiu $sp, $sp, -16\n"
    "    jal   guest_hosted_start\n"
    "    nop\n");
