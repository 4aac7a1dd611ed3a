// The one scratch folder of the tests and the fuzz targets: made fresh below
// the temporary folder (TMPDIR), removed with everything in it when it goes;
// and, for a scope, an environment variable or the working directory set. No
// test framework is needed, so the fuzz targets hold them too.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::string pattern = (base / "qv_scratch_XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir()
    {
        // A test may have taken the folder's own rights away.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes text (or bytes) to a file below the folder (creating its parents) and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& text) const
    {
        std::filesystem::path p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::filesystem::path path_;
};

// Sets (or, for null, unsets) one environment variable; restores it at the end of the scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvVar() { had_ ? setenv(name_.c_str(), old_.c_str(), 1) : unsetenv(name_.c_str()); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// For the scope, TMPDIR names a scratch folder of this process. A death test's
// child makes its scratch folders again when it runs the test afresh
// ("threadsafe" style) and dies before it removes them: made inside this one,
// they go when it goes.
class ChildScratch {
public:
    ChildScratch() : tmpdir_("TMPDIR", dir_.path().c_str()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    ScratchDir dir_;
    EnvVar tmpdir_;
};

// For the scope, the working directory is folder: what the code under test
// writes beside itself (a fatal halt's crash report and freeze dump) lands
// there, not beside the test program.
class WorkingDir {
public:
    explicit WorkingDir(const std::filesystem::path& folder) : home_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingDir()
    {
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
    }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::filesystem::path home_;
};
