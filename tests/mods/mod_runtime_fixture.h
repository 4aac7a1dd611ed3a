// Shared by the mod runtime tests: raw disc images with Mode 2 Form 1 (or
// other) headers, outside programs run with an argument vector (sha256sum,
// xdelta3, chdman) and a mods folder the runtime is initialised on.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "tests/config/config_fixture.h"

extern char** environ;

using Bytes = std::vector<std::uint8_t>;

// A raw sector: sync, mode byte 15, submode byte 18 (and its copy at 22),
// then bytes that tell the LBA and the position apart.
inline Bytes raw_sector(std::uint32_t lba, std::uint8_t mode = 2, std::uint8_t submode = 0x08)
{
    Bytes s(2352);
    for (std::size_t i = 0; i < s.size(); i++)
        s[i] = std::uint8_t(i * 7 + lba * 13 + 1);
    s[0] = 0;
    for (int i = 1; i < 11; i++)
        s[i] = 0xFF;
    s[11] = 0;
    s[15] = mode;
    s[18] = s[22] = submode;
    return s;
}

inline Bytes raw_image(std::uint32_t sectors)
{
    Bytes image;
    for (std::uint32_t lba = 0; lba < sectors; lba++) {
        const Bytes s = raw_sector(lba);
        image.insert(image.end(), s.begin(), s.end());
    }
    return image;
}

inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Two lowercase hexadecimal digits per byte, as a manifest's guards are written.
inline std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Runs argv[0] (found on PATH) with its output to log (or thrown away); its exit code.
inline int run_tool(const std::vector<std::string>& args, const std::string& log = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What coreutils' sha256sum says of a file: the independent reference.
inline std::string sha256sum_of(const std::filesystem::path& file)
{
    const std::filesystem::path out = file.string() + ".sha256";
    if (run_tool({"sha256sum", file.string()}, out.string()) != 0)
        return "(sha256sum failed)";
    const std::string line = read_file(out);
    std::filesystem::remove(out);
    return line.substr(0, 64);
}

inline std::string sha256sum_of_bytes(const ScratchDir& dir, const Bytes& bytes)
{
    return sha256sum_of(dir.write("hashed.bin", text_of(bytes)));
}

// A shell script that records its arguments, one a line, in <script>.args,
// then runs body (the source is $5, the patch $6, the output $7).
inline std::filesystem::path fake_decoder(const ScratchDir& dir, const std::string& name, const std::string& body)
{
    const std::filesystem::path script =
        dir.write(name, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.args\"\n" + body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// A manifest of format 6 for id, targeting every game; body adds the rest.
inline std::string runtime_manifest(const std::string& id, const std::string& body, const std::string& target = "")
{
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"*\"\n" + target + body;
}

// A mods folder beside a scratch program folder, and the runtime initialised on it.
class ModRuntimeTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir.path() / "mods"; }
    // Writes a file below the mods folder.
    std::filesystem::path put(const std::string& name, const std::string& text) const
    {
        return dir.write("mods/" + name, text);
    }
    std::filesystem::path package_dir(const std::string& id) const { return root() / "installed" / id / "1.0.0"; }
    void put_package(const std::string& id, const std::string& body, const std::string& target = "") const
    {
        put("installed/" + id + "/1.0.0/manifest.toml", runtime_manifest(id, body, target));
    }
    // Legacy packages are on only when the selections say so.
    void enable_legacy(const std::string& id) const
    {
        put("state.toml", "format_version = 2\n[[package]]\nid = \"" + id + "\"\nenabled = true\n");
    }
    bool init(std::string* error = nullptr)
    {
        std::string ignored;
        return QuorvalinV4::mod_runtime_initialize(root(), "SLUS-00001", 0x80010000u, dir.path() / "game.exe",
                                                   error ? error : &ignored);
    }
    // The commit's result, its error and what it printed.
    struct Committed {
        bool ok;
        std::string error, out, err;
    };
    Committed commit(const std::filesystem::path& disc)
    {
        Committed c;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.ok = QuorvalinV4::mod_runtime_commit(disc, &c.error);
        std::fflush(stdout);
        c.out = testing::internal::GetCapturedStdout();
        c.err = testing::internal::GetCapturedStderr();
        return c;
    }

    ScratchDir dir;
};
