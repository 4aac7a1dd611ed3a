// What the last-run report knows of the host process: the mapped files
// (read from /proc/self/maps at install and before each dump outside a
// signal handler), the program's ".text" range (from the section headers of
// /proc/self/exe), stack bounds, and reads of memory that may not be mapped.
#pragma once

#include <stddef.h>
#include <stdint.h>

// At install, on the emulation thread: everything below that needs a system
// call or an allocation to set up.
void crash_native_prepare(void);
// Reads /proc/self/maps again (never inside a signal handler).
void crash_native_refresh_modules(void);
// 1 and n bytes at src copied to dst when they are all readable, else 0; never faults.
int crash_native_read(void* dst, uintptr_t src, size_t n);

struct CrashModule {
    const char* path;
    uintptr_t base; // the lowest address mapped from the file
    int exec;       // the range holding the address is executable
};
// The mapped file that holds address; 0 when none.
int crash_native_module_of(uintptr_t address, CrashModule* out);
// The program image's base and the absolute range of its ".text" (0, 0 when none was found).
void crash_native_program_text(uintptr_t* image_base, uintptr_t* lo, uintptr_t* hi);
// The bounds of the stack that holds sp, where they are known (the
// emulation thread's running fiber or thread; outside a signal handler any
// thread's); 0, 0 otherwise.
void crash_native_stack_bounds(uintptr_t sp, int signal_safe, uintptr_t* lo, uintptr_t* hi);
