/*
 * guest.h - what a guest test program sees of its surroundings.
 *
 * A guest program is built twice: bare (ROM image or PS-X EXE, run by the
 * runtime) and hosted (a Linux executable run under qemu-mipsel to learn what
 * the same code computes). In both builds the program reports its results
 * with guest_put; the bare build lays them out in RAM at GUEST_RESULTS, the
 * hosted build prints them, one hexadecimal word per line.
 */
#ifndef QUORVALIN_GUEST_H
#define QUORVALIN_GUEST_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef signed char s8;

/* Results area of the bare build (RAM offset 0x1F0000): word 0 becomes
 * GUEST_DONE when guest_main has returned, word 1 counts the results that
 * follow from word 2 on. */
#define GUEST_RESULTS 0x801F0000u
#define GUEST_RESULTS_MAX 0x3000u
#define GUEST_DONE 0x600DF00Du

/* The program's body; the start-up code calls it once. */
void guest_main(void);
/* Appends one result word. */
void guest_put(u32 value);

/* Hides a value from the optimiser, so that the instruction under test runs
 * on the guest instead of being folded at compile time. */
#define OPAQUE(x) ({ u32 opaque_v_ = (u32)(x); __asm__ volatile("" : "+r"(opaque_v_)); opaque_v_; })

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

#endif
