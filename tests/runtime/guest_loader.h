// The guest CPU test programs of guest/ for the tests and benchmarks that run
// them: PS-X EXE loading, the recorded expectations, the results area, and an
// interpreted run that takes every call as a plain jump.
#pragma once

#include <string>
#include <vector>

#include "runtime/psx_runtime.h"

constexpr u32 kGuestResults = 0x801F0000u; // guest.h: done mark, count, result words
constexpr u32 kGuestDone = 0x600DF00Du;
// guest/start.c parks in a tight loop 16 bytes after the entry once the
// program has returned; runs stop there.
constexpr u32 kGuestExitOffset = 0x10u;
// The stack pointer the start-up code has at that point.
constexpr u32 kGuestExitSp = 0x801EFFE0u;

std::vector<u8> guest_read_file(const std::string& path);
// The hexadecimal words of an expectations file ('#' starts a comment).
std::vector<u32> guest_read_expectations(const std::string& path);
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
