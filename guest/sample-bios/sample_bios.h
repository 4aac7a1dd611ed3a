/*
 * sample_bios.h - the sample BIOS as programs, tools and tests see it.
 *
 * The sample BIOS is our own small kernel, laid out the way the runtime
 * expects a console BIOS to be. This header is plain C (and, for the
 * kernel's .S files, assembler), so that guest programs, host tests and
 * tools share one copy of every address below. Addresses are physical
 * unless they say otherwise; the kernel itself uses their KSEG0 form
 * (0x80000000 + address).
 */
#ifndef QUORVALIN_SAMPLE_BIOS_H
#define QUORVALIN_SAMPLE_BIOS_H

/* Constants are unsigned in C; the kernel's assembly reads them too. */
#ifdef __ASSEMBLER__
#define SB_U(x) x
#else
#define SB_U(x) x##u
#endif

/* ---- ROM image (offsets into the 512 KiB file, mapped at 0xBFC00000) ---- */
#define SBIOS_ROM_BASE SB_U(0xBFC00000)
#define SBIOS_ROM_SIZE SB_U(0x80000)
/* Reset code runs from the ROM; 0x180 holds the vector used while SR.BEV is set. */
#define SBIOS_ROM_BEV_VECTOR SB_U(0x180)
/* Source of the shell (boot intro) copied to SBIOS_SHELL_ENTRY at reset. */
#define SBIOS_ROM_SHELL_OFFSET SB_U(0xA500)
/* Source of the kernel body copied to SBIOS_KERNEL_LO..SBIOS_KERNEL_HI. */
#define SBIOS_ROM_KERNEL_OFFSET SB_U(0x1E4D4)
/* The PS-X EXE that the BIOS boots when the drive has no disc: a
 * 2048-byte header and its text, or zeros when the ROM was built without one.
 * Tools may replace it in a built ROM without linking again. */
#define SBIOS_ROM_EXE_OFFSET SB_U(0x24000)
#define SBIOS_ROM_EXE_MAX (SBIOS_ROM_SIZE - SBIOS_ROM_EXE_OFFSET)

/* ---- RAM copies ---- */
#define SBIOS_KERNEL_LO SB_U(0x500)  /* kernel body: code and constants only */
#define SBIOS_KERNEL_HI SB_U(0x4BA0) /* exclusive; the whole window is copied */
#define SBIOS_SHELL_ENTRY SB_U(0x30000)
#define SBIOS_SHELL_WINDOW SB_U(0x13D44) /* bytes from SBIOS_SHELL_ENTRY reserved for the shell */

/* ---- Low RAM words written by the kernel at reset ---- */
#define SBIOS_EXC_VECTOR SB_U(0x80) /* LUI k0 / ADDIU k0 / JR k0 / NOP to the handler */
#define SBIOS_A0_VECTOR SB_U(0xA0)  /* LUI t0 / ADDIU t0 / JR t0 / NOP to each table's entry */
#define SBIOS_B0_VECTOR SB_U(0xB0)
#define SBIOS_C0_VECTOR SB_U(0xC0)
#ifdef __ASSEMBLER__
/* The four words of each low vector, which the runtime recognises as they
 * stand: LUI reg / ADDIU reg, reg / JR reg / NOP. */
    .macro sbios_vector_jump reg, target
    .set push
    .set noreorder
    lui   \reg, %hi(\target)
    addiu \reg, \reg, %lo(\target)
    jr    \reg
    nop
    .set pop
    .endm
#endif
/* Table of tables: a pointer and a size in bytes for each structure. */
#define SBIOS_PCB_PTR SB_U(0x108) /* PCB; its word 0 is the current TCB's address */
#define SBIOS_PCB_SIZE SB_U(0x10C)
#define SBIOS_TCB_PTR SB_U(0x110)
#define SBIOS_TCB_BYTES SB_U(0x114)
#define SBIOS_EVCB_PTR SB_U(0x120)
#define SBIOS_EVCB_BYTES SB_U(0x124)

/* ---- Kernel structures (in kernel data, below SBIOS_STATUS) ---- */
#define SBIOS_THREAD_COUNT SB_U(4) /* TCB 0 is the thread that boots the EXE */
#define SBIOS_TCB_SIZE SB_U(192)
#define SBIOS_TCB_STATUS SB_U(0x00)
#define SBIOS_TCB_REG(r) (SB_U(0x08) + SB_U(4) * (r))
#define SBIOS_TCB_EPC SB_U(0x88) /* where the thread resumes */
#define SBIOS_TCB_HI SB_U(0x8C)
#define SBIOS_TCB_LO SB_U(0x90)
#define SBIOS_TCB_SR SB_U(0x94) /* as the exception entry leaves it: mode stack pushed */
#define SBIOS_TCB_CAUSE SB_U(0x98)
#define SBIOS_TCB_FREE SB_U(0x1000)
#define SBIOS_TCB_IN_USE SB_U(0x4000)
#define SBIOS_THREAD_HANDLE(i) (SB_U(0xFF000000) | (i))

#define SBIOS_EVENT_COUNT SB_U(16)
#define SBIOS_EVCB_SIZE SB_U(28)
#define SBIOS_EVCB_CLASS SB_U(0)
#define SBIOS_EVCB_STATUS SB_U(4)
#define SBIOS_EVCB_SPEC SB_U(8)
#define SBIOS_EVCB_MODE SB_U(12)
#define SBIOS_EVCB_HANDLER SB_U(16)
#define SBIOS_EV_FREE SB_U(0)
#define SBIOS_EV_DISABLED SB_U(0x1000)
#define SBIOS_EV_ENABLED SB_U(0x2000)
#define SBIOS_EV_READY SB_U(0x4000)
#define SBIOS_EV_MODE_CALL SB_U(0x1000)  /* DeliverEvent calls the handler */
#define SBIOS_EV_MODE_READY SB_U(0x2000) /* DeliverEvent marks the event ready */
#define SBIOS_EVENT_HANDLE(i) (SB_U(0xF1000000) | (i))
/* The interrupt handler delivers (class, SBIOS_EV_SPEC_INTERRUPT) for the
 * root counters (class + 0..2) and the vblank (class + 3). */
#define SBIOS_EV_CLASS_RCNT SB_U(0xF2000000)
#define SBIOS_EV_SPEC_INTERRUPT SB_U(0x0002)

/* ---- Status block: boot progress and counters, for tests and the debugger ---- */
#define SBIOS_STATUS SB_U(0x7F00)
#define SBIOS_STATUS_MAGIC SB_U(0x53424953) /* "SIBS" at +0 once the kernel is initialised */
#define SBIOS_ST_MAGIC SB_U(0x00)
#define SBIOS_ST_STAGE SB_U(0x04)      /* SBIOS_STAGE_* reached */
#define SBIOS_ST_SHELL_RUNS SB_U(0x08) /* times the shell ran to its end */
#define SBIOS_ST_IRQS SB_U(0x0C)       /* interrupt exceptions taken by the kernel's handler */
#define SBIOS_ST_SYSCALLS SB_U(0x10)   /* SYSCALL exceptions taken by the kernel's handler */
#define SBIOS_ST_EXE_PC SB_U(0x14)     /* entry of the booted EXE, 0 when there was none */
#define SBIOS_STAGE_KERNEL SB_U(1)     /* kernel initialised */
#define SBIOS_STAGE_SHELL SB_U(2)      /* the shell call returned (run or skipped) */
#define SBIOS_STAGE_EXE SB_U(3)        /* jumping to the booted EXE */
#define SBIOS_STAGE_NO_EXE SB_U(4)     /* nothing to boot: the BIOS halts in a loop */
#define SBIOS_STAGE_EXE_RETURNED SB_U(5)

/* ---- Text ring: what putchar, puts and printf write ----
 * The machine has no TTY device, so the kernel keeps its output in RAM:
 * +0 magic, +4 capacity (a power of two), +8 bytes written since reset
 * (wrapping at 2^32), +12 zero, then the data. Output byte n (counting from
 * reset) is at data[n % capacity]; the last min(written, capacity) bytes are
 * valid. */
#define SBIOS_TEXT_RING SB_U(0x8000)
#define SBIOS_TEXT_RING_MAGIC SB_U(0x54584554) /* "TEXT" */
#define SBIOS_TR_MAGIC SB_U(0x0)
#define SBIOS_TR_CAPACITY SB_U(0x4)
#define SBIOS_TR_WRITTEN SB_U(0x8)
#define SBIOS_TR_DATA SB_U(0x10)
#define SBIOS_TEXT_RING_CAPACITY SB_U(0x2000)

/* ---- Kernel calls: function number in t1, then a jump to 0xA0, 0xB0 or 0xC0 ---- */
#define SBIOS_A_STRLEN SB_U(0x1B)
#define SBIOS_A_MEMCPY SB_U(0x2A)
#define SBIOS_A_MEMSET SB_U(0x2B)
#define SBIOS_A_PUTCHAR SB_U(0x3C)
#define SBIOS_A_PUTS SB_U(0x3E)
#define SBIOS_A_PRINTF SB_U(0x3F)
#define SBIOS_A_FLUSH_CACHE SB_U(0x44)
#define SBIOS_A_COUNT SB_U(0x50)

#define SBIOS_B_DELIVER_EVENT SB_U(0x07)
#define SBIOS_B_OPEN_EVENT SB_U(0x08)
#define SBIOS_B_CLOSE_EVENT SB_U(0x09)
#define SBIOS_B_WAIT_EVENT SB_U(0x0A)
#define SBIOS_B_TEST_EVENT SB_U(0x0B)
#define SBIOS_B_ENABLE_EVENT SB_U(0x0C)
#define SBIOS_B_DISABLE_EVENT SB_U(0x0D)
#define SBIOS_B_OPEN_THREAD SB_U(0x0E)
#define SBIOS_B_CLOSE_THREAD SB_U(0x0F)
#define SBIOS_B_CHANGE_THREAD SB_U(0x10)
#define SBIOS_B_PUTCHAR SB_U(0x3D)
#define SBIOS_B_PUTS SB_U(0x3F)
#define SBIOS_B_COUNT SB_U(0x40)

/* C0 0x20 is this kernel's own: SetIrqCallback(line, function) installs the
 * function the interrupt handler calls with the line number when that line
 * is pending and enabled (null removes it); returns the previous one. The
 * handler acknowledges every line it serves in I_STAT itself. */
#define SBIOS_C_SET_IRQ_CALLBACK SB_U(0x20)
#define SBIOS_C_COUNT SB_U(0x21)
#define SBIOS_IRQ_LINES SB_U(11)

/* SYSCALL services, selected by a0 (the runtime performs 1 to 3 itself; the
 * kernel's handler performs them the same way on the console). */
#define SBIOS_SYS_ENTER_CRITICAL SB_U(1)
#define SBIOS_SYS_EXIT_CRITICAL SB_U(2)
#define SBIOS_SYS_CHANGE_THREAD SB_U(3) /* a1 = target TCB address */

/* Interrupt controller registers. */
#define SBIOS_I_STAT SB_U(0x1F801070)
#define SBIOS_I_MASK SB_U(0x1F801074)

#endif
