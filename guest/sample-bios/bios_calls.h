/*
 * bios_calls.h - the sample BIOS's kernel calls as a guest program makes
 * them (bios_calls.S): a function number in t1 and a jump to 0xA0, 0xB0 or
 * 0xC0, or a SYSCALL for the critical sections. Link bios_calls.S into RAM
 * code only: the stubs jump through a register to the RAM trampolines.
 */
#ifndef QUORVALIN_SBIOS_CALLS_H
#define QUORVALIN_SBIOS_CALLS_H

#include "sample_bios.h"

int bios_putchar(int c);
int bios_puts(const char* s);
int bios_printf(const char* fmt, ...);
void* bios_memcpy(void* dst, const void* src, unsigned int n);
void* bios_memset(void* dst, int value, unsigned int n);
unsigned int bios_strlen(const char* s);
void bios_flush_cache(void);

unsigned int bios_deliver_event(unsigned int cls, unsigned int spec);
/* A handle, or 0xFFFFFFFF when every EvCB is in use. */
unsigned int bios_open_event(unsigned int cls, unsigned int spec, unsigned int mode, void (*handler)(void));
unsigned int bios_close_event(unsigned int handle);
unsigned int bios_wait_event(unsigned int handle);
unsigned int bios_test_event(unsigned int handle);
unsigned int bios_enable_event(unsigned int handle);
unsigned int bios_disable_event(unsigned int handle);

/* A handle, or 0xFFFFFFFF when every TCB is in use. */
unsigned int bios_open_thread(void (*entry)(void), void* stack_top, void* gp);
unsigned int bios_close_thread(unsigned int handle);
/* 1 once this thread runs again, 0 for a handle that names no thread in use. */
unsigned int bios_change_thread(unsigned int handle);

/* The previous callback of the line. Callbacks run inside the interrupt
 * handler with interrupts off: they may deliver events and print, but must
 * not switch threads or make SYSCALLs. */
void* bios_set_irq_callback(unsigned int line, void (*callback)(unsigned int line));

/* 1 when interrupts were enabled. */
unsigned int bios_enter_critical(void);
void bios_exit_critical(void);

#endif
