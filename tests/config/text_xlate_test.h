// Shared by the text translation tests: a project folder with a
// "translations" folder for packs, the load message a call prints, guest RAM
// and a CPU record for the dispatch hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/text_xlate.h"
#include "runtime/memory.h"
#include "tests/config/config_fixture.h"

class XlateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    }
    // Leaves no tables and both modes off for the next test.
    void TearDown() override
    {
        unsetenv("PSX_LANG");
        setenv("PSX_XLATE_CAPTURE", "0", 1);
        text_xlate_init("/nonexistent-qv-project", nullptr);
        unsetenv("PSX_XLATE_CAPTURE");
    }

    std::filesystem::path pack(const std::string& name, const std::string& text) const
    {
        return dir.write("translations/" + name, text);
    }
    std::string translations() const { return (dir.path() / "translations").string(); }

    // What f printed to standard error.
    template <typename F>
    static std::string stderr_of(F&& f)
    {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }
    std::string init(const char* lang)
    {
        return stderr_of([&] { text_xlate_init(dir.path().c_str(), lang); });
    }
    std::string loaded(int entries, int glyphs, int vram, int msgs, int files, const std::string& lang,
                       bool apply) const
    {
        return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(glyphs) +
               " glyph-labels + " + std::to_string(vram) + " vram-patches + " + std::to_string(msgs) +
               " msg-inplace from " + std::to_string(files) + " file(s) in " + translations() + " (lang=" + lang +
               " apply=" + (apply ? "on" : "off") + ")\n";
    }

    void put(u32 addr, const std::vector<u8>& bytes)
    {
        std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), bytes.data(), bytes.size());
    }
    // RAM bytes as "82 A0 00".
    std::string ram(u32 addr, u32 n)
    {
        std::string s;
        char b[4];
        for (u32 i = 0; i < n; i++) {
            std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", memory_get_ram_ptr()[(addr + i) & 0x1FFFFF]);
            s += b;
        }
        return s;
    }
    void load(const std::string& text, const char* lang = "en")
    {
        pack("p.toml", text);
        init(lang);
    }
    void dispatch() { text_xlate_on_dispatch(&cpu, 0x80012340u); }

    ScratchDir dir;
    CPUState cpu{};
};
