// The guest CPU test programs of guest/ for the tests and benchmarks that run
// them: PS-X EXE loading, their results, and an interpreted run that takes
// every call as a plain jump. The results area and the expectation files are
// the shared fixture's.
#pragma once

#include <string>
#include <vector>

#include "tests/runtime/runtime_fixture.h"
// guest/start.c parks in a tight loop 16 bytes after the entry once the
// program has returned; runs stop there.
constexpr u32 kGuestExitOffset = 0x10u;
// The stack pointer the start-up code has at that point.
constexpr u32 kGuestExitSp = 0x801EFFE0u;

// Copies a PS-X EXE's text into RAM through the bus, as the BIOS does, and
// sets the stack from its header; the entry pc, or 0 when the file is no EXE.
// text_out receives the load address and the text when not null.
u32 guest_load_exe(const std::string& path, CPUState& cpu, u32* load_out = nullptr,
                   std::vector<u8>* text_out = nullptr);
// The result words once the program marked them done; empty before.
std::vector<u32> guest_results();
// Interprets from pc until pc reaches stop_pc (or limit instructions, or an
// unsupported instruction), with calls as plain jumps and the delayed load
// committed at the end; the instructions run, delay slots included. With
// compiled_batching the cycle batch is kept as generated code keeps it (open
// for the whole run, flushed after every branch and jump) rather than flushed
// every 64 cycles: MULT/DIV and GTE waits, which ignore the batch, then come
// out as in compiled code.
u64 guest_interpret(CPUState& cpu, u32 pc, u32 stop_pc, u64 limit, bool compiled_batching = false);
