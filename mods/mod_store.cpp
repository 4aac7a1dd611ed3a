// The package store: scanning bundled/ and installed/ into the catalog, the
// developer-channel strip, and the move of the legacy packages/ tree into
// installed/. Listings are sorted by name, since ext4 lists in no order and
// the warnings should come in the same order on every run. Only opening a
// listing or advancing it counts as a listing failure; an entry whose type
// cannot be read is passed over.

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "mods/mod_package.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

namespace {

// The directories in dir (symbolic links followed), sorted byte-wise by name.
bool list_directories(const fs::path& dir, std::vector<fs::path>& out, std::error_code& ec)
{
    out.clear();
    fs::directory_iterator it(dir, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            out.push_back(it->path());
        it.increment(ec);
    }
    if (ec) {
        out.clear();
        return false;
    }
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return true;
}

// A copy that fails leaves nothing behind: a partial target would be taken
// for an installed version by the next migration, which would then delete
// the legacy copy.
bool copy_tree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (!ec)
        return true;
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return false;
}

// One legacy version directory. Deleted when bundled/ or installed/ already
// has it, else renamed into place, else copied and deleted. False when it has
// to stay where it is; failures to delete are ignored.
bool migrate_version(const fs::path& from, const fs::path& bundled_copy, const fs::path& target)
{
    std::error_code bundled_ec, installed_ec, ec;
    const bool in_bundled = fs::exists(bundled_copy, bundled_ec);
    const bool in_installed = fs::exists(target, installed_ec);
    if (bundled_ec || installed_ec)
        return false; // cannot tell whether a copy exists: keep this one
    if (in_bundled || in_installed) {
        fs::remove_all(from, ec);
        return true;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return false;
    fs::rename(from, target, ec);
    if (!ec)
        return true;
    if (!copy_tree(from, target))
        return false;
    fs::remove_all(from, ec);
    return true;
}

bool scan_failed(std::string* error, const std::error_code& ec)
{
    if (error)
        *error = "cannot scan packages: " + ec.message();
    return false;
}

} // namespace

ModPackageManager::ModPackageManager(fs::path store_root) : root(std::move(store_root)) {}

void ModPackageManager::set_root(fs::path new_root)
{
    root = std::move(new_root);
    catalog.clear();
    selections.clear();
    state_unread_ = false;
}

fs::path ModPackageManager::installed_root() const
{
    return root / "installed";
}

bool ModPackageManager::scan(std::string* error)
{
    catalog.clear();
    warnings.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error))
        return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& dir, ModPackageOrigin origin, std::string* error)
{
    std::error_code ec;
    if (!fs::exists(dir, ec) || ec)
        return true;

    // The ids the bundled tree catalogued, taken before this tree replaces
    // any of their versions: every installed version of such an id has a
    // bundled version, whatever order the versions come in.
    std::set<std::string> bundled_ids;
    if (origin == ModPackageOrigin::installed)
        for (const auto& [id, versions] : catalog)
            for (const auto& entry : versions)
                if (entry.second.origin == ModPackageOrigin::bundled || entry.second.has_bundled_version)
                    bundled_ids.insert(id);

    std::vector<fs::path> ids, versions;
    if (!list_directories(dir, ids, ec))
        return scan_failed(error, ec);
    for (const fs::path& id_dir : ids) {
        if (!list_directories(id_dir, versions, ec))
            return scan_failed(error, ec);
        for (const fs::path& version_dir : versions) {
            const fs::path manifest = version_dir / "manifest.toml";
            std::error_code probe;
            if (!fs::exists(manifest, probe))
                continue;
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                warnings.push_back(std::move(message));
                continue;
            }
            if (package.id != id_dir.filename().native() || package.version != version_dir.filename().native()) {
                warnings.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!developer_features && !strip_developer_features(package))
                continue;
            package.origin = origin;
            if (origin == ModPackageOrigin::installed)
                package.has_bundled_version = bundled_ids.count(package.id) != 0;
            std::string id = package.id, version = package.version;
            catalog[id][version] = std::move(package);
        }
    }
    return true;
}

bool ModPackageManager::strip_developer_features(ModPackage& package)
{
    std::set<std::string> developer;
    for (const ModFeature& feature : package.features)
        if (feature.channel == ModChannel::developer)
            developer.insert(feature.id);
    if (!developer.empty()) {
        const auto owned = [&](const auto& item) { return developer.count(item.feature) != 0; };
        std::erase_if(package.features, [&](const ModFeature& f) { return developer.count(f.id) != 0; });
        std::erase_if(package.options, owned);
        std::erase_if(package.constraints, owned);
        std::erase_if(package.patches, owned);
        std::erase_if(package.overlays, owned);
        std::erase_if(package.plugins, owned);
        std::erase_if(package.resources, owned);
    }
    return !package.features.empty();
}

void ModPackageManager::migrate_legacy_root()
{
    const fs::path legacy = root / "packages";
    const fs::path installed = installed_root();
    const fs::path bundled = root / "bundled";
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec)
        return;

    unsigned failures = 0;
    std::vector<fs::path> ids, versions;
    bool listed = list_directories(legacy, ids, ec);
    for (const fs::path& id_dir : ids) {
        if (!list_directories(id_dir, versions, ec)) {
            listed = false;
            break;
        }
        const fs::path id = id_dir.filename();
        for (const fs::path& version_dir : versions) {
            const fs::path version = version_dir.filename();
            if (!migrate_version(version_dir, bundled / id / version, installed / id / version))
                failures++;
        }
    }

    if (failures > 0 || !listed) {
        warnings.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                           " package version(s) to " + installed.string() + "; the old catalog was left in place");
        return;
    }
    fs::remove_all(legacy, ec);
}

} // namespace QuorvalinV4
