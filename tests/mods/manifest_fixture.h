// Shared by the manifest tests: writes manifest.toml into a package folder
// of a scratch directory, reads it, and hands back the message without the
// "<path>: " prefix that every failure must carry.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "tests/config/config_fixture.h"

// The top of a manifest: the four required keys, then any further top-level keys.
inline std::string manifest_head(const std::string& format = "6", const std::string& id = "demo",
                                 const std::string& keys = "")
{
    return "format_version = " + format + "\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Demo\"\n" + keys;
}

inline const std::string kTarget = "[[target]]\ngame_id = \"SLUS-00001\"\n";
inline const std::string kFeature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

struct ManifestCase {
    const char* what;
    std::string text;
    std::string message; // "" for a manifest that reads
};

class ManifestTest : public ::testing::Test {
protected:
    // "" when the manifest reads, else its message after "<path>: ".
    std::string read(const std::string& text)
    {
        path = dir.write("pkg/manifest.toml", text);
        std::string error;
        if (QuorvalinV4::ModPackageManager::read_manifest(path, package, &error))
            return "";
        const std::string prefix = path.string() + ": ";
        if (error.rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "message without the path: " << error;
            return error;
        }
        return error.substr(prefix.size());
    }

    void expect_cases(const std::vector<ManifestCase>& cases)
    {
        for (const ManifestCase& c : cases)
            EXPECT_EQ(read(c.text), c.message) << c.what;
    }

    ScratchDir dir;
    std::filesystem::path path;
    QuorvalinV4::ModPackage package;
};

