/*
 * kernel.c - the kernel's set-up at reset, its three call tables, the
 * interrupt handler chain and the SYSCALL services.
 *
 * The kernel body holds code and constants only: it runs from a RAM copy
 * that must stay equal to its ROM source, so everything it changes lives in
 * kernel data below SBIOS_STATUS (the .bss of these files) or in the fixed
 * blocks of sample_bios.h.
 */
#include "kernel.h"

typedef void (*KernelFn)(void);
#define FN(f) ((KernelFn)(f))

/* The C library calls programs use, and the console's numbers for them. */
const KernelFn sbios_a0_table[SBIOS_A_COUNT] = {
    [SBIOS_A_STRLEN] = FN(sbios_strlen),
    [SBIOS_A_MEMCPY] = FN(sbios_memcpy),
    [SBIOS_A_MEMSET] = FN(sbios_memset),
    [SBIOS_A_PUTCHAR] = FN(sbios_putchar),
    [SBIOS_A_PUTS] = FN(sbios_puts),
    [SBIOS_A_PRINTF] = FN(sbios_printf),
    [SBIOS_A_FLUSH_CACHE] = FN(sbios_flush_cache),
};

const KernelFn sbios_b0_table[SBIOS_B_COUNT] = {
    [SBIOS_B_DELIVER_EVENT] = FN(sbios_deliver_event),
    [SBIOS_B_OPEN_EVENT] = FN(sbios_open_event),
    [SBIOS_B_CLOSE_EVENT] = FN(sbios_close_event),
    [SBIOS_B_WAIT_EVENT] = FN(sbios_wait_event),
    [SBIOS_B_TEST_EVENT] = FN(sbios_test_event),
    [SBIOS_B_ENABLE_EVENT] = FN(sbios_enable_event),
    [SBIOS_B_DISABLE_EVENT] = FN(sbios_disable_event),
    [SBIOS_B_OPEN_THREAD] = FN(sbios_open_thread),
    [SBIOS_B_CLOSE_THREAD] = FN(sbios_close_thread),
    [SBIOS_B_CHANGE_THREAD] = FN(sbios_change_thread),
    [SBIOS_B_PUTCHAR] = FN(sbios_putchar),
    [SBIOS_B_PUTS] = FN(sbios_puts),
};

const KernelFn sbios_c0_table[SBIOS_C_COUNT] = {
    [SBIOS_C_SET_IRQ_CALLBACK] = FN(sbios_set_irq_callback),
};

typedef void (*IrqCallback)(u32 line);
static IrqCallback s_irq_callbacks[SBIOS_IRQ_LINES];

#define STATUS_WORD(field) KWORD(SBIOS_STATUS + (field))

void sbios_set_stage(u32 stage) { STATUS_WORD(SBIOS_ST_STAGE) = stage; }

void sbios_kernel_init(void)
{
    volatile u32* low = (volatile u32*)KSEG0(SBIOS_EXC_VECTOR);
    u32 i;
    for (i = 0; i < sizeof sbios_low_vectors / sizeof sbios_low_vectors[0]; i++)
        low[i] = sbios_low_vectors[i];
    sbios_threads_init();
    sbios_events_init();
    sbios_text_init();
    for (i = SBIOS_ST_STAGE; i <= SBIOS_ST_EXE_PC; i += 4)
        STATUS_WORD(i) = 0;
    STATUS_WORD(SBIOS_ST_MAGIC) = SBIOS_STATUS_MAGIC;
    sbios_set_stage(SBIOS_STAGE_KERNEL);
}

void* sbios_set_irq_callback(u32 line, void* callback)
{
    void* previous;
    if (line >= SBIOS_IRQ_LINES)
        return 0;
    previous = (void*)s_irq_callbacks[line];
    s_irq_callbacks[line] = (IrqCallback)callback;
    return previous;
}

/* Lines are acknowledged before their callback runs, so that a line raised
 * again meanwhile is taken by the next exception rather than lost. */
void sbios_irq_dispatch(void)
{
    u32 pending = IOWORD(SBIOS_I_STAT) & IOWORD(SBIOS_I_MASK) & ((1u << SBIOS_IRQ_LINES) - 1);
    u32 line;
    STATUS_WORD(SBIOS_ST_IRQS)++;
    for (line = 0; pending != 0; line++, pending >>= 1) {
        if (!(pending & 1))
            continue;
        IOWORD(SBIOS_I_STAT) = ~(1u << line);
        if (line == 0)
            sbios_deliver_event(SBIOS_EV_CLASS_RCNT + 3, SBIOS_EV_SPEC_INTERRUPT);
        else if (line >= 4 && line <= 6)
            sbios_deliver_event(SBIOS_EV_CLASS_RCNT + (line - 4), SBIOS_EV_SPEC_INTERRUPT);
        if (s_irq_callbacks[line])
            s_irq_callbacks[line](line);
    }
}

/* The same services the runtime performs natively, on the context saved in
 * the current TCB: bit 2 of its SR becomes IEc again at the return. */
void sbios_syscall(u32 code, u32 arg)
{
    u32* tcb = sbios_current_tcb();
    STATUS_WORD(SBIOS_ST_SYSCALLS)++;
    tcb[SBIOS_TCB_EPC / 4] += 4;
    switch (code) {
    case SBIOS_SYS_ENTER_CRITICAL:
        tcb[SBIOS_TCB_REG(2) / 4] = (tcb[SBIOS_TCB_SR / 4] >> 2) & 1;
        tcb[SBIOS_TCB_SR / 4] &= ~0x4u;
        break;
    case SBIOS_SYS_EXIT_CRITICAL:
        tcb[SBIOS_TCB_SR / 4] |= 0x404u;
        tcb[SBIOS_TCB_REG(2) / 4] = 0;
        break;
    case SBIOS_SYS_CHANGE_THREAD:
        /* The caller's context is saved; resuming the target switches. */
        if (sbios_tcb_in_use(arg))
            sbios_set_current_tcb(arg);
        break;
    default:
        break;
    }
}

/* Exceptions the kernel does not serve (address errors, BREAK, overflow):
 * reported in the text ring, and the faulting instruction is skipped. */
void sbios_other_exception(u32 code)
{
    u32* tcb = sbios_current_tcb();
    sbios_printf("sbios: exception %u at %08x\n", code, tcb[SBIOS_TCB_EPC / 4]);
    tcb[SBIOS_TCB_EPC / 4] += 4;
}

/* Programs call it after loading code; this kernel keeps nothing to flush. */
void sbios_flush_cache(void) {}

/* A number no function stands behind: noted in the text ring, result 0. */
u32 sbios_missing_call(u32 vector, u32 number)
{
    sbios_printf("sbios: no kernel call %02X:%02X\n", vector, number);
    return 0;
}
