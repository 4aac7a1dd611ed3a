// Shared set-up of the launcher tests: a program folder of the test's own
// (the caches and the shipped BIOS live there), recorded message boxes, and
// a stand-in zenity that answers the picker from a list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/launch_state.h"
#include "host/launcher.h"
#include "host/launcher_dialogs.h"
#include "tests/common/scratch_dir.h"

namespace fs = std::filesystem;

struct RecordedBox {
    LauncherBoxIcon icon;
    std::string caption;
    std::string text;
};

inline std::vector<RecordedBox>& recorded_boxes()
{
    static std::vector<RecordedBox> boxes;
    return boxes;
}

inline void write_file(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An ISO 9660 image of the files of tree, made by xorriso; empty without it.
inline fs::path make_iso(const fs::path& tree, const fs::path& iso)
{
    const std::string cmd = "xorriso -as mkisofs -iso-level 1 --norock -no-pad -V QVGUARD -o '" + iso.string() +
                            "' '" + tree.string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? iso : fs::path();
}

class LaunchTest : public ::testing::Test {
protected:
    ScratchDir scratch_;
    fs::path root;    // the test's scratch folder
    fs::path program; // the program's folder as the launcher sees it

    void SetUp() override
    {
        root = scratch_.path();
        ASSERT_FALSE(root.empty());
        program = root / "game" / "bin";
        fs::create_directories(program);
        launcher_set_program_folder(program);
        launcher_set_box_hook([](LauncherBoxIcon icon, const char* caption, const std::string& text) {
            recorded_boxes().push_back({icon, caption, text});
        });
        recorded_boxes().clear();
        g_headless = 1;
        s_openbios_allowed = true;
        g_launcher_game_name.clear();
        g_disc_serials.clear();
        saved_cwd = fs::current_path();
        if (const char* p = std::getenv("PATH"))
            saved_path = p;
    }

    void TearDown() override
    {
        fs::current_path(saved_cwd);
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        launcher_set_program_folder({});
        launcher_set_box_hook(nullptr);
        g_headless = 0;
    }

    // A display and a zenity that answers each prompt with the next line of
    // answers (cancels once they run out); every call's arguments go to zenity_log().
    void fake_zenity(const std::vector<std::string>& answers)
    {
        const fs::path bin = root / "zbin";
        std::string list;
        for (const std::string& a : answers)
            list += a + "\n";
        write_file(root / "answers", list);
        write_file(bin / "zenity", "#!/bin/sh\n"
                                   "printf '%s\\n' \"$@\" >> '" +
                                       zenity_log().string() +
                                       "'\n"
                                       "ans=$(head -n 1 '" +
                                       (root / "answers").string() +
                                       "')\n"
                                       "[ -n \"$ans\" ] || exit 1\n"
                                       "sed -i 1d '" +
                                       (root / "answers").string() +
                                       "'\n"
                                       "printf '%s\\n' \"$ans\"\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
        setenv("DISPLAY", ":qv-test", 1);
        g_headless = 0;
    }
    fs::path zenity_log() const { return root / "zenity.log"; }

private:
    fs::path saved_cwd;
    std::string saved_path;
};
