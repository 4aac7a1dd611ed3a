// Plan resolution: the catalog and the user's selections become one plan for
// one executable and one disc image. The steps run in a fixed order (active
// set, package checks, plan order, then items, checks and the fingerprint once
// nothing is wrong), every problem is a line in the plan's errors, and
// nothing changes the manager or writes a file; only overlay payloads are read.

#include <algorithm>

#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_selection.h"

namespace QuorvalinV4 {

namespace {

// "*" accepts any game and an empty hash accepts any file, so a target of "*" with both hashes
// empty matches everything. When the real hash is unknown and passed as empty, a target that names
// one does not match.
bool target_matches(const ModTarget& target, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256)
{
    return (target.game_id == "*" || target.game_id == game_id) &&
           (target.exe_sha256.empty() || target.exe_sha256 == exe_sha256) &&
           (target.disc_sha256.empty() || target.disc_sha256 == disc_sha256);
}

// Picks at most one version per catalog id and keeps it if a feature is enabled and a target
// matches. The result holds pointers into the catalog, so the catalog must not change while the
// set is in use.
ModActiveSet active_set(const ModCatalog& catalog, const ModSelections& selections, const std::string& game_id,
                        const std::string& exe_sha256, const std::string& disc_sha256, std::vector<std::string>& errors)
{
    ModActiveSet active;
    for (const auto& [id, versions] : catalog) {
        // Remembered separately because selection_of yields a selection whether or not the user
        // has an entry, and the error below applies only to a real entry.
        const bool has_entry = selections.count(id) != 0;
        const ModSelection& selection = selection_of(selections, id);
        const ModPackage* package = find_selected(catalog, id, selection);
        if (!package) {
            // A pinned version that is not installed is an error even while the package is off.
            if (has_entry)
                errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // A package with everything off drops out before its targets are looked at, so it cannot
        // block a game it was not made for.
        if (!has_enabled_feature(*package, selection))
            continue;
        // One matching target is enough. An empty target list matches nothing and leads to the
        // error.
        const bool targeted = std::any_of(package->targets.begin(), package->targets.end(), [&](const ModTarget& t) {
            return target_matches(t, game_id, exe_sha256, disc_sha256);
        });
        if (targeted)
            active[id] = package;
        else
            errors.push_back("package does not target this game/image: " + id);
    }
    return active;
}

// Stored values of enabled features that their option no longer accepts.
void check_stored_values(const ModPackage& package, const ModSelection& selection, std::vector<std::string>& errors)
{
    for (const ModOption& option : package.options) {
        // Options of a disabled or unknown feature are passed over, so a stale value there does
        // not stop the launch.
        const ModFeature* feature = find_feature(package, option.feature);
        if (!feature || !is_feature_enabled(package, selection, *feature))
            continue;
        // An implicit_legacy feature has its values directly on the selection; other features have
        // them in their own entry, and no entry means nothing is stored to check.
        const std::map<std::string, std::string>* values = &selection.values;
        if (!feature->implicit_legacy) {
            const auto entry = selection.features.find(option.feature);
            if (entry == selection.features.end())
                continue;
            values = &entry->second.values;
        }
        const auto stored = values->find(option.id);
        if (stored != values->end() && !valid_option_value(option, stored->second))
            errors.push_back(package.id + "/" + option.feature + ": invalid value for " + option.id);
    }
}

// Reports every problem it finds instead of stopping at the first. Dependencies and conflicts are
// looked up in the active set, so an installed package that is off counts as absent for both.
void check_package(const ModPackage& package, const ModActiveSet& active, const ModSelections& selections,
                   std::vector<std::string>& errors)
{
    const std::string& id = package.id;
    for (const ModRequirement& dependency : package.dependencies) {
        const auto found = active.find(dependency.id);
        if (found == active.end())
            errors.push_back(id + " requires enabled package " + dependency.id);
        else if (!version_satisfies(found->second->version, dependency.version))
            errors.push_back(id + " requires " + dependency.id + " " + dependency.version);
    }
    // A conflict needs declaring on one side only. If both packages name each other, each reports
    // its own line.
    for (const std::string& other : package.conflicts)
        if (active.count(other))
            errors.push_back(id + " conflicts with " + other);

    const ModSelection& selection = selection_of(selections, id);
    std::string feature, message;
    if (!package_constraints_satisfied(package, selection, &feature, &message))
        errors.push_back(id + "/" + feature + ": " + message);
    if (selections.count(id))
        check_stored_values(package, selection, errors);

    const std::string& resolver = package.resolver;
    // The prefix is 8 characters long, so "builtin:foo" looks up "foo". Other resolver texts are
    // not judged here.
    if (resolver.size() >= 8 && resolver.compare(0, 8, "builtin:") == 0 &&
        !builtin_resolvers().count(resolver.substr(8)))
        errors.push_back(id + ": built-in resolver is unavailable: " + resolver.substr(8));
}

// not_visited must stay 0: a map lookup of a new id creates a zero value, which has to mean
// unvisited.
enum class Visit { not_visited = 0, in_progress = 1, done = 2 };

// Depth-first post-order over active dependencies, lower ids first where the
// order is free. The walk keeps its own stack, so a long dependency chain
// cannot exhaust the thread's.
void plan_order(const ModActiveSet& active, ModResolution& plan)
{
    // One package on the walk, with its sorted dependencies and the index of the next to descend
    // into. If a needs c and b, the frames finish as b, c, a, and that is the plan order.
    struct Frame {
        std::string id;
        bool entered = false;
        std::vector<std::string> dependencies;
        std::size_t next = 0;
    };
    std::map<std::string, Visit> visits;
    for (const auto& [root, unused] : active) {
        std::vector<Frame> stack(1);
        stack.back().id = root;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (!frame.entered) {
                Visit& state = visits[frame.id];
                // Reached again through another dependent or as a later root; it is already in the
                // plan and must not be added twice.
                if (state == Visit::done) {
                    stack.pop_back();
                    continue;
                }
                // Still in progress means it waits further down this stack. With a needing b and b
                // needing a, the second a is reported and popped, then b and a finish normally, so
                // the walk ends; the error makes resolve discard the order.
                if (state == Visit::in_progress) {
                    plan.errors.push_back("dependency cycle includes " + frame.id);
                    stack.pop_back();
                    continue;
                }
                state = Visit::in_progress;
                frame.entered = true;
                // Inactive dependencies are left out because check_package has already reported
                // them and active.at would throw on their ids.
                for (const ModRequirement& dependency : active.at(frame.id)->dependencies)
                    if (active.count(dependency.id))
                        frame.dependencies.push_back(dependency.id);
                // Sorting keeps the order in which a manifest lists its dependencies from altering
                // the plan order and so the fingerprint.
                std::sort(frame.dependencies.begin(), frame.dependencies.end());
            }
            if (frame.next < frame.dependencies.size()) {
                std::string next = frame.dependencies[frame.next++];
                stack.emplace_back().id = std::move(next); // invalidates frame
                continue;
            }
            // All dependencies have finished by now, so the package lands after each of them.
            visits[frame.id] = Visit::done;
            plan.packages.push_back(active.at(frame.id));
            stack.pop_back();
        }
    }
}

// Leaves the errors alone: a failed plan carries its reasons but no items that could be applied by
// mistake.
void drop_items(ModResolution& plan)
{
    plan.fingerprint.clear();
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

} // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const
{
    ModResolution plan;
    const ModActiveSet active = active_set(catalog, selections, game_id, exe_sha256, disc_sha256, plan.errors);
    // The set is ordered by id, so the same problems come out in the same sequence on each run.
    for (const auto& [id, package] : active)
        check_package(*package, active, selections, plan.errors);
    plan_order(active, plan);
    // Items are built only from a set whose dependencies and order hold. Errors from building or
    // checking them are caught by the second test below.
    if (!plan.errors.empty()) {
        drop_items(plan);
        return plan;
    }

    for (const ModPackage* package : plan.packages)
        mod_plan_add_package_items(*package, selection_of(selections, package->id), active, selections, plan);
    mod_plan_check(plan);

    if (!plan.errors.empty()) {
        drop_items(plan);
        return plan;
    }
    // Computed last, when the lists have their final content and order. ok is set after it, so a
    // plan marked ok here already has its fingerprint.
    plan.fingerprint = fingerprint_text(canonical_resolution(plan.packages, selections, plan.writes, plan.overlays,
                                                             plan.derived_discs, plan.plugins, plan.resources,
                                                             disc_sha256));
    plan.ok = true;
    return plan;
}

} // namespace QuorvalinV4
