// The built program run headless with its debug server, and what a test
// reads over it: fields of a one-line reply, the bytes of a read_ram reply,
// and the sample kernel's text ring (what the guest has printed).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/sample-bios/sample_bios.h"
#include "runtime/psx_runtime.h"
#include "tests/debug/debug_client.h"
#include "tests/host/game_process.h"

extern char** environ;

// The program headless with its debug server, with extra environment
// entries ("NAME=value") and arguments; the port it listens on (read from its LISTENING
// line), 0 when it never listened.
inline int start_headless_game(GameProcess& game, const std::filesystem::path& dir,
                               std::vector<std::string> extra_env = {}, std::vector<std::string> extra_args = {})
{
    std::vector<char*> env;
    for (std::string& e : extra_env)
        env.push_back(e.data());
    for (char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back(nullptr);
    std::vector<std::string> args = {"--headless", "--debug-port", std::to_string(free_loopback_port())};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    if (!game.start(dir, args, env.data()) ||
        !game.read_until("quorvalin runtime: executing from"))
        return 0;
    const std::string listening = "quorvalin: debug server LISTENING on 127.0.0.1:";
    const size_t at = game.text.find(listening);
    return at == std::string::npos ? 0 : std::atoi(game.text.c_str() + at + listening.size());
}

// The value of a key in a one-line reply: the text after "key": up to the next , or }.
inline std::string value_of(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 3;
    return reply.substr(from, reply.find_first_of(",}", from) - from);
}

inline u64 number_of(const std::string& reply, const std::string& key)
{
    return std::strtoull(value_of(reply, key).c_str(), nullptr, 0);
}

inline std::vector<u8> bytes_of_hex(const std::string& reply)
{
    const std::string hex = value_of(reply, "hex");
    std::vector<u8> bytes;
    for (size_t i = 1; i + 2 < hex.size(); i += 2) // inside the quotes
        bytes.push_back((u8)std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

inline u32 word_at(const std::vector<u8>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (u32)b[at + 3] << 24;
}

// What the sample's kernel has printed: its text ring, read through read_ram.
inline std::string text_ring(int port)
{
    char request[128];
    std::snprintf(request, sizeof request, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%u}\n",
                  0x80000000u | SBIOS_TEXT_RING, SBIOS_TR_DATA + SBIOS_TEXT_RING_CAPACITY);
    const std::vector<u8> ring = bytes_of_hex(request_raw(port, request));
    if (ring.size() != SBIOS_TR_DATA + SBIOS_TEXT_RING_CAPACITY || word_at(ring, SBIOS_TR_MAGIC) != SBIOS_TEXT_RING_MAGIC)
        return "";
    const u32 capacity = word_at(ring, SBIOS_TR_CAPACITY), written = word_at(ring, SBIOS_TR_WRITTEN);
    std::string text;
    for (u32 n = written > capacity ? written - capacity : 0; n < written; n++)
        text += (char)ring[SBIOS_TR_DATA + (n & (capacity - 1))];
    return text;
}
