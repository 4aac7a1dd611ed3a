// The system's PNG writer: 8-bit RGB, one IDAT of stored deflate blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// rgb is w x h x 3 bytes, rows top to bottom; w and h at least 1. 1 when
// written, 0 when memory ran out or the size is unusable (write errors are
// left to the caller's fclose).
int png_write_rgb(std::FILE* f, const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h);
// One chunk: length, type, data, CRC-32 over type and data.
void png_chunk(std::FILE* f, const char type[4], const void* data, std::size_t n);
