// A scratch overlay cache for the loader's tests: the cache root with the gcc
// and tcc module folders of one game and configuration, fixture modules
// copied in beside their manifests, and guest code put into RAM through the
// bus, so that watched pages notice. Manifest CRCs come from zlib.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "overlay/overlay_cache.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_warm.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"
#include "tests/overlay/overlay_fixture.h"
#include "tests/runtime/runtime_fixture.h"

constexpr u32 kTestConfigHash = 0x00C0FFEEu;
constexpr const char* kTestGame = "GAME";

// Plain MIPS code: ADDIU v0,v0,n words, then JR RA and its NOP delay slot.
inline std::vector<u32> plain_code(int words, u32 n = 1)
{
    std::vector<u32> code((std::size_t)words - 2, 0x24420000u | n);
    code.push_back(0x03E00008u);
    code.push_back(0);
    return code;
}

inline u32 code_crc(const std::vector<u32>& words)
{
    return (u32)crc32(0, reinterpret_cast<const Bytef*>(words.data()), (uInt)(words.size() * 4));
}

inline void put_code(u32 address, const std::vector<u32>& words)
{
    for (u32 w : words) {
        psx_write_word(address, w);
        address += 4;
    }
}

// One manifest function: its entry, the CRC of words and one range over them.
inline std::string manifest_function(u32 entry, const std::vector<u32>& words)
{
    char text[96];
    std::snprintf(text, sizeof text, "F %08X %08X\nR %08X %X\n", entry, code_crc(words), entry,
                  (unsigned)words.size() * 4);
    return text;
}

// The fixture module's two functions, compiled from these words.
inline const std::vector<u32> kFirstCode = plain_code(8);   // 0x80020010, 0x20 bytes
inline const std::vector<u32> kSecondCode = plain_code(16); // 0x80020100, 0x40 bytes
inline std::string both_functions(const std::vector<u32>& first = kFirstCode,
                                  const std::vector<u32>& second = kSecondCode)
{
    return manifest_function(0x80020010u, first) + manifest_function(0x80020100u, second);
}

// A message as the 256-byte last-message buffer holds it.
inline std::string fitted(const std::string& message) { return message.substr(0, 255); }

class LoaderTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        dirty_ram_reset_for_boot();
        g_overlay_region_floor = 0x98000;
        overlay_image_warm_set_delay_ms(5000);
        use_cache("cache");
        overlay_loader_log("%s", "");
    }

    // A fresh cache root in the scratch folder, with both module folders.
    void use_cache(const std::string& name)
    {
        root = scratch.file(name);
        mkdir(root.c_str(), 0700);
        gcc = module_dir("gcc");
        tcc = module_dir("tcc");
    }
    void TearDown() override
    {
        overlay_image_warm_wait_idle();
        RuntimeTest::TearDown();
    }

    // Creates the folder chain of a compiler's module folder, each level 0755.
    std::string module_dir(const char* compiler)
    {
        char dir[OVERLAY_PATH_MAX];
        overlay_cache_module_dir(root.c_str(), kTestGame, compiler, kTestConfigHash, dir, sizeof dir);
        std::filesystem::path p = root;
        for (const auto& part : std::filesystem::path(dir).lexically_relative(root)) {
            p /= part;
            mkdir(p.c_str(), 0755);
            chmod(p.c_str(), 0755);
        }
        return dir;
    }

    // Copies a fixture module into dir as name (".so" added), mode 0644, with its manifest.
    std::string install(const std::string& dir, const char* fixture, const std::string& name,
                        const std::string& manifest) const
    {
        std::ifstream in(fixture_path(fixture), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = dir + "/" + name + ".so";
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), 0644);
        std::ofstream(dir + "/" + name + ".ranges", std::ios::binary) << manifest;
        return path;
    }

    void init() const { overlay_loader_init(root.c_str(), kTestGame, kTestConfigHash); }

    // The paths loaded so far, in order.
    static std::vector<std::string> loaded()
    {
        std::vector<std::string> out;
        for (int i = 0; i < overlay_loader_loaded_count(); i++)
            out.push_back(overlay_loader_loaded_path(i));
        return out;
    }

    ScratchDir scratch;
    std::string root, gcc, tcc;
};
