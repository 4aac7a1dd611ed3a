// The exports of an overlay module, read from the ELF file's dynamic symbol
// table (.dynsym and its string table) without mapping the file: from an open
// descriptor before the system loader runs any of its code, or from bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/psx_runtime.h"

struct OverlayExports {
    std::vector<std::string> names; // defined global and weak symbols, sorted, each once
    bool has(const char* name) const;
};

// 1 with the exports of a little-endian ELF64 shared object; 0 when it has
// no readable .dynsym (not ELF, truncated, or any size or offset outside the
// file or past the reader's limits). Reads only the headers and the two tables.
int overlay_elf_exports_fd(int fd, OverlayExports* out);
int overlay_elf_exports_bytes(const u8* data, std::size_t size, OverlayExports* out);
