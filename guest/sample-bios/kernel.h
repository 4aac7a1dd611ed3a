/*
 * kernel.h - what the parts of the sample BIOS offer each other: the reset
 * code in ROM calls the kernel body in RAM, the kernel's files call each
 * other. Programs reach the same functions only through the A0/B0/C0 tables.
 */
#ifndef QUORVALIN_SBIOS_KERNEL_H
#define QUORVALIN_SBIOS_KERNEL_H

#include "sample_bios.h"

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

#define KSEG0(a) (0x80000000u | (a))
#define KWORD(a) (*(volatile u32*)KSEG0(a))
#define IOWORD(a) (*(volatile u32*)(0xA0000000u | ((a) & 0x1FFFFFFFu)))

/* ---- kernel.c: set-up, the interrupt and SYSCALL services ---- */
/* Low vectors, tables, threads, events and the text ring; called once at reset. */
void sbios_kernel_init(void);
/* Called by the exception handler for an interrupt: every pending enabled
 * line is acknowledged, its events delivered and its callback called. */
void sbios_irq_dispatch(void);
/* Called by the exception handler for a SYSCALL: works on the saved context
 * of the current TCB, which the handler then resumes (possibly another one). */
void sbios_syscall(u32 code, u32 arg);
/* Called by the exception handler for any other exception code. */
void sbios_other_exception(u32 code);
void* sbios_set_irq_callback(u32 line, void* callback);
void sbios_flush_cache(void);
/* A kernel call with no function behind its number: noted, result 0. */
u32 sbios_missing_call(u32 vector, u32 number);
/* Where the reset code records its progress (SBIOS_STAGE_*). */
void sbios_set_stage(u32 stage);

/* ---- events.c ---- */
void sbios_events_init(void);
u32 sbios_deliver_event(u32 cls, u32 spec);
u32 sbios_open_event(u32 cls, u32 spec, u32 mode, u32 handler);
u32 sbios_close_event(u32 handle);
u32 sbios_wait_event(u32 handle);
u32 sbios_test_event(u32 handle);
u32 sbios_enable_event(u32 handle);
u32 sbios_disable_event(u32 handle);

/* ---- threads.c ---- */
/* PCB and TCBs, with TCB 0 in use and current. */
void sbios_threads_init(void);
u32* sbios_current_tcb(void);
void sbios_set_current_tcb(u32 tcb);
/* 1 when tcb is the address of a TCB in use. */
int sbios_tcb_in_use(u32 tcb);
u32 sbios_open_thread(u32 pc, u32 sp, u32 gp);
u32 sbios_close_thread(u32 handle);
/* entry.S: the switch itself is a SYSCALL made with the caller's registers. */
u32 sbios_change_thread(u32 handle);

/* ---- text.c: the text ring and the C library calls ---- */
void sbios_text_init(void);
int sbios_putchar(int c);
int sbios_puts(const char* s);
int sbios_printf(const char* fmt, ...);
void* sbios_memcpy(void* dst, const void* src, u32 n);
void* sbios_memset(void* dst, int value, u32 n);
u32 sbios_strlen(const char* s);

/* ---- entry.S ---- */
/* The words copied to RAM 0x80..0xCF: the exception vector and the three
 * call trampolines. */
extern const u32 sbios_low_vectors[20];
void sbios_exc_handler(void);
void sbios_a0_entry(void);
void sbios_b0_entry(void);
void sbios_c0_entry(void);

#endif
