// Shared by the package store and state tests: a mods folder in a scratch
// directory, small manifests written into it, and one-line views of the
// catalog and of the files under the folder that a case can compare whole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/mod_package.h"
#include "tests/config/config_fixture.h"

// A manifest that reads: targets every game; body adds features and the rest.
inline std::string package_toml(const std::string& id, const std::string& version, const std::string& body = "")
{
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           " package\"\n[[target]]\ngame_id = \"*\"\n" + body;
}

inline std::string feature_toml(const std::string& id, const std::string& rest = "")
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " name\"\n" + rest;
}

class StoreTest : public ::testing::Test {
public:
    // Writes a file below the mods folder.
    std::filesystem::path put(const std::string& name, const std::string& text) const
    {
        return dir.write("mods/" + name, text);
    }
    // <tree>/<folder>/<version>/manifest.toml holding a manifest for id.
    void put_package(const std::string& tree, const std::string& folder, const std::string& version,
                     const std::string& id = "", const std::string& body = "") const
    {
        put(tree + "/" + folder + "/" + version + "/manifest.toml",
            package_toml(id.empty() ? folder : id, version, body));
    }
    std::filesystem::path root() const { return dir.path() / "mods"; }

    // "id@version:origin" per catalogued version in catalog order; "+b" marks
    // has_bundled_version.
    std::string catalog_text() const
    {
        std::string out;
        for (const auto& [id, versions] : manager.catalog)
            for (const auto& [version, package] : versions) {
                out += out.empty() ? "" : " ";
                out += id + "@" + version +
                       (package.origin == QuorvalinV4::ModPackageOrigin::bundled ? ":bundled" : ":installed");
                if (package.has_bundled_version)
                    out += "+b";
            }
        return out;
    }

    // "path=content" per regular file below the mods folder, sorted, paths relative to it.
    std::string files_text() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                files.push_back(std::filesystem::relative(it->path(), root()).string() + "=" + read_file(it->path()));
        std::sort(files.begin(), files.end());
        std::string out;
        for (const std::string& f : files)
            out += (out.empty() ? "" : " ") + f;
        return out;
    }

    ScratchDir dir;
    QuorvalinV4::ModPackageManager manager{dir.path() / "mods"};
};
