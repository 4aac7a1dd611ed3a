// The management operations a front end uses to change what is installed and
// chosen. Checks run in a fixed order and the first that fails names the
// fault; the two that switch features work on a copy of the selection and
// replace it only when every constraint of the package still holds.

#include <set>
#include <system_error>

#include "config/config_helpers.h"
#include "mods/mod_selection.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

namespace {

// Returns false so that a failed check can report and leave in one statement; a null error drops
// the message.
bool fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// A feature that a front end may switch: present and not the implicit one.
const ModFeature* switchable_feature(const ModPackage* package, const std::string& feature_id)
{
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature && !feature->implicit_legacy ? feature : nullptr;
}

// The copy becomes the selection only when the package's constraints hold on it.
bool commit_if_consistent(const ModPackage& package, const std::string& package_id, const std::string& feature_id,
                          ModSelection& selection, ModSelection&& copy, std::string* error)
{
    // selection is touched on success alone. failing_feature, when filled, names the feature whose
    // constraint broke, which need not be the one being changed; otherwise feature_id stands in
    // for it.
    std::string failing_feature, message;
    if (!package_constraints_satisfied(package, copy, &failing_feature, &message))
        return fail(error, package_id + "/" + (failing_feature.empty() ? feature_id : failing_feature) + ": " +
                               message);
    selection = std::move(copy);
    return true;
}

} // namespace

// Switches a legacy package as a whole; a feature-style one goes through set_feature_enabled. The
// selection entry is created by operator[] if need be, after the checks have passed.
bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error)
{
    if (!catalog.count(package_id))
        return fail(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return fail(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

// Writes the version and nothing else, so the enabled state, option values and resource paths
// stored for the package stay as they were.
bool ModPackageManager::select_version(const std::string& package_id, const std::string& version,
                                       std::string* error)
{
    const auto package = catalog.find(package_id);
    if (package == catalog.end() || !package->second.count(version))
        return fail(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    if (!package)
        return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return fail(error, "feature-style package options must name a feature");
    // The manifest reader files each option of a legacy package under the feature "legacy", so
    // that id finds them here.
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option)
        return fail(error, "unknown package option");
    if (!valid_option_value(*option, value))
        return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    // A non-null result from switchable_feature also proves package non-null, so the dereference
    // is reached with a real package.
    const ModOption* option =
        switchable_feature(package, feature_id) ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option)
        return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value))
        return fail(error, "invalid feature option value");
    ModSelection& selection = selections[package_id];
    ModSelection copy = selection;
    copy.features[feature_id].values[option_id] = value;
    // Another feature may require this option to have a certain value, so the change can leave
    // that feature's requirement unmet. The cascade deals with the copy first, and the constraint
    // check then judges the settled state.
    cascade_unsatisfied_feature_requirements(*package, copy);
    return commit_if_consistent(*package, package_id, feature_id, selection, std::move(copy), error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    const ModResource* resource = nullptr;
    if (package)
        for (const ModResource& r : package->resources)
            if (r.feature == feature_id && r.id == resource_id) {
                resource = &r;
                break;
            }
    if (!resource || !switchable_feature(package, feature_id))
        return fail(error, "unknown feature resource");
    if (path.empty())
        return fail(error, "resource path is empty");
    const bool wants_folder = resource->format == "directory" || resource->format == "folder";
    std::error_code ec;
    // With ec the call does not throw: a missing path yields a status that is neither folder nor
    // regular file, and either test below refuses it. Symbolic links are followed, so a link to a
    // file counts as a file.
    const fs::file_status status = fs::status(path, ec);
    if (wants_folder && !fs::is_directory(status))
        return fail(error, "selected resource path is not a directory");
    if (!wants_folder && !fs::is_regular_file(status))
        return fail(error, "selected resource path is not a file");
    // state.toml is UTF-8: a path that is not would make the next load
    // refuse the whole file.
    const std::u8string text = path.u8string();
    if (!valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        return fail(error, "resource path is not valid UTF-8");
    // Stored directly, without a copy and a constraint check: the constraints the manifest reader
    // builds speak of features and option values, not of paths.
    selections[package_id].features[feature_id].resources[resource_id] = std::string(text.begin(), text.end());
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error)
{
    const ModPackage* package = selected_package(package_id);
    if (!switchable_feature(package, feature_id))
        return fail(error, "unknown package feature");
    ModSelection& selection = selections[package_id];
    ModSelection copy = selection;
    if (enabled) {
        // The requirements are worked into the copy before the feature itself; if that fails, the
        // copy is dropped and the selection is as before.
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, copy, feature_id, visiting, error))
            return false;
        ModFeatureSelection& entry = copy.features[feature_id];
        entry.enabled = true;
        entry.enabled_explicit = true;
    } else {
        // The feature must be off before the cascade runs, or features that require it would still
        // look satisfied. enabled_explicit is set here as well, so switching off leaves the same
        // mark as switching on.
        ModFeatureSelection& entry = copy.features[feature_id];
        entry.enabled = false;
        entry.enabled_explicit = true;
        cascade_unsatisfied_feature_requirements(*package, copy);
    }
    return commit_if_consistent(*package, package_id, feature_id, selection, std::move(copy), error);
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version,
                                       std::string* error)
{
    const ModPackage* selected = selected_package(package_id);
    // An active package blocks the removal of its selected version alone; its other installed
    // versions go on to the checks below.
    if (selected && selected->version == version &&
        has_enabled_feature(*selected, selection_of(selections, package_id)))
        return fail(error, "cannot remove an active package version");
    for (const auto& [other_id, versions] : catalog) {
        if (other_id == package_id)
            continue;
        const ModPackage* other = selected_package(other_id);
        if (!other || !has_enabled_feature(*other, selection_of(selections, other_id)))
            continue;
        // Counts the dependencies of packages with an enabled feature. The test is on the version
        // to be removed, so 1.2.0 is held by such a dependency even if 1.3.0 is installed and
        // would satisfy it too.
        for (const ModRequirement& requirement : other->dependencies)
            if (requirement.id == package_id && version_satisfies(version, requirement.version))
                return fail(error, "cannot remove a version required by " + other_id);
    }
    const auto package = catalog.find(package_id);
    if (package == catalog.end() || !package->second.count(version))
        return fail(error, "package version is not installed");
    const auto installed = package->second.find(version);
    if (installed->second.origin == ModPackageOrigin::bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");
    // Disk before catalog: if remove_all fails, the entry is still listed and the call can be
    // repeated. The reverse order would leave a folder the catalog no longer knows.
    std::error_code ec;
    fs::remove_all(installed->second.root_dir, ec);
    if (ec)
        return fail(error, "cannot remove package version: " + ec.message());
    package->second.erase(installed);
    // An id without versions must leave the catalog, since set_enabled takes the presence of the
    // id as installed.
    if (package->second.empty())
        catalog.erase(package);
    return true;
}

} // namespace QuorvalinV4
