// Shared by the text translation tests: a project folder with a
// "translations" folder for packs, and the load message a call prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/text_xlate.h"
#include "tests/config/config_fixture.h"

class XlateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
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

    ScratchDir dir;
};
