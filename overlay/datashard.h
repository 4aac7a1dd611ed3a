// Call memoisation shards: one recorded call of a guest function, given its
// key and the four argument registers, with the RAM and scratchpad bytes it
// read (their values before the call), the bytes it wrote (their values
// after), the result registers and the cycles it took. A later call with the
// same key and arguments whose inputs are all unchanged is replayed instead
// of run. Shards persist as ".dss" files below the overlay cache.
//
// The memory hooks (ds_note_*, declared in overlay_hooks.h) are wired into
// the bus and the system calls; no guest call enters or returns through
// psx_datashard_enter and psx_datashard_ret yet, so nothing records by itself.
#pragma once

#include <cstddef>
#include <vector>

#include "overlay/overlay_hooks.h"

// The byte space of the hooks: RAM at 0..0x1FFFFF, the scratchpad after it.
constexpr u32 DS_SPACE_BYTES = 0x200400u;
constexpr u32 DS_SHARD_MAGIC = 0x31534450u; // "PDS1"
constexpr std::size_t DS_HEADER_BYTES = 124;

struct DsRange {
    u32 offset;
    u32 length;
};

struct DataShard {
    u32 key = 0;
    u32 args[4] = {};
    u32 crc = 0; // CRC-32 of the read data
    std::vector<DsRange> reads;
    std::vector<u8> read_data; // values before the call
    std::vector<DsRange> writes;
    std::vector<u8> write_data; // values after the call
    u32 regs[19] = {};         // gpr 1-15, gpr 24, gpr 25, hi, lo at the return
    u64 cycles = 0;
    u64 replays = 0;
};

// Sets (and creates) the shard directory <cache root>/<game id>/datashards;
// nothing when either is null.
void ds_init(const char* cache_root, const char* game_id);
void ds_set_enabled(int on);

// 1 when a shard of key matched the current arguments and memory and was
// replayed: the caller skips the call, whose return address is in cpu->pc.
// Otherwise arms a recording of the call (when none is armed) and returns 0.
int psx_datashard_enter(CPUState* cpu, u32 key);
// At a guest function's return: the armed call's return ends the recording
// and keeps its shard (unless something poisoned it).
void psx_datashard_ret(CPUState* cpu);
// Poisons the recording: the call touched an I/O register.
void ds_note_mmio(void);

// Loads the shard files of key the first time it is seen (up to 256 keys).
void ds_load_key(u32 key);
// Writes a shard's file (replacing one of the same name); failures are silent.
void ds_persist(const DataShard& shard);
// Decodes a shard file of key: 0 for another magic or key, a file that ends
// early, or ranges and sizes that do not fit the byte space or the file.
int ds_shard_parse(const u8* data, std::size_t size, u32 key, DataShard* out);
// The file's bytes of a shard.
void ds_shard_encode(const DataShard& shard, std::vector<u8>* out);
// A regular file of at most 64 MiB, whole; 0 otherwise.
int ds_shard_read_file(const char* path, std::vector<u8>* out);

// The statistics as JSON members without braces; the snprintf length.
int ds_stats_json(char* buf, int size);
// Forgets every shard, key, counter and the recording (tests).
void ds_reset(void);
