// Opening the files a disc is made of (images, track files, CUE sheets), and
// where a raw sector keeps its user data and how its header reads.
// Their names come from the user or from a sheet, so a name may lead to a
// FIFO or a device: opened plainly, those block or never end. Every disc
// file is opened without blocking and kept only when it is a regular file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

// A read-only descriptor of a regular file, or -1. A path that exists but is
// no regular file is refused with one line on standard error.
int open_disc_file(const char* path);
// Exactly n bytes at offset off, retrying short reads; false otherwise.
bool read_disc_file(int fd, void* out, size_t n, uint64_t off);
// Where a raw 2352-byte sector keeps its 2048 user bytes, by its own header:
// 16 after a Mode 1 header, 24 after a Mode 2 subheader. A sector without the
// sync pattern (audio, an unwritten gap) has no header to go by: fallback.
uint32_t raw_user_data_offset(const uint8_t* raw, uint32_t fallback = 24);
// Two decimal digits (0..99) as one BCD byte, as disc times are written.
inline uint8_t bcd_byte(uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); }
// Writes the sync pattern, the BCD MSF of an LBA (150 sectors after 00:00:00)
// and the mode byte: the first 16 bytes of a raw data sector.
void raw_sector_header(uint8_t* raw, uint32_t lba, uint8_t mode);

} // namespace PS1
