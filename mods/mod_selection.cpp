// Selections, features and options in force, and the manager's five queries
// over them. Missing packages, versions, features and options answer none,
// false or empty; nothing throws and nothing creates a selection entry.

#include "mods/mod_selection.h"

#include <map>
#include <vector>

namespace QuorvalinV4 {

namespace {

// A null result means no entry is stored, which callers treat differently from an entry that is
// stored but switched off. The lookup uses find, since indexing would add an entry to the
// selection. The pointer aims into selection and must not outlive it.
const ModFeatureSelection* feature_entry(const ModSelection& selection, const std::string& feature_id)
{
    const auto it = selection.features.find(feature_id);
    return it == selection.features.end() ? nullptr : &it->second;
}

const std::string* stored_value(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

} // namespace

// One shared constant object, so selection_of can hand out a reference for a package without an
// entry instead of inserting one or returning a dangling temporary.
const ModSelection& empty_selection()
{
    static const ModSelection none;
    return none;
}

const ModSelection& selection_of(const ModSelections& selections, const std::string& package_id)
{
    const auto it = selections.find(package_id);
    return it == selections.end() ? empty_selection() : it->second;
}

const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection)
{
    const auto package = catalog.find(package_id);
    // A package catalogued with no versions counts as missing; without this test versions.begin()
    // below would be dereferenced on an empty container.
    if (package == catalog.end() || package->second.empty())
        return nullptr;
    const auto& versions = package->second;
    if (!selection.version.empty()) {
        // A pin does not fall back to another version: with 1.2.0 pinned and just 1.3.0 catalogued
        // the answer is null, and the manager's queries then answer as if the package were absent.
        const auto pinned = versions.find(selection.version);
        return pinned == versions.end() ? nullptr : &pinned->second;
    }
    // The last key cannot simply be taken, because as text 1.10.0 sorts before 1.9.0 though it is
    // the higher version. The strict comparison keeps the earlier key on a tie. It weighs a key
    // against best->version, so the two must agree for every catalogued package.
    const ModPackage* best = &versions.begin()->second;
    for (const auto& [key, candidate] : versions)
        if (compare_semver(key, best->version) > 0)
            best = &candidate;
    return best;
}

// The size test comes first, so features[0] is not read on an empty list. state_text writes the
// package switch and package values just for packages that pass here.
bool is_legacy_package(const ModPackage& package)
{
    return package.features.size() == 1 && package.features[0].implicit_legacy;
}

bool is_feature_enabled(const ModPackage&, const ModSelection& selection, const ModFeature& feature)
{
    if (feature.implicit_legacy)
        return selection.enabled;
    const ModFeatureSelection* entry = feature_entry(selection, feature.id);
    // An entry may exist merely to hold option values or resource paths; its enabled field then
    // says nothing and the default decides. state_text follows the same rule when it writes such
    // an entry.
    if (entry && entry->enabled_explicit)
        return entry->enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection)
{
    for (const ModFeature& feature : package.features)
        if (is_feature_enabled(package, selection, feature))
            return true;
    return false;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id)
{
    // Stored values count just for a feature the package declares. The legacy feature keeps its
    // values on the package selection, other features in their own entry.
    if (const ModFeature* feature = find_feature(package, feature_id)) {
        const std::string* value = nullptr;
        if (feature->implicit_legacy)
            value = stored_value(selection.values, option_id);
        else if (const ModFeatureSelection* entry = feature_entry(selection, feature_id))
            value = stored_value(entry->values, option_id);
        // The test is on the pointer, not the text, so a stored empty string wins over the
        // option's default.
        if (value)
            return *value;
    }
    const ModOption* option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id)
{
    const ModFeature* feature = find_feature(package, feature_id);
    // The legacy feature has no entry of its own that resources could be read from, so it answers
    // empty like an unknown feature.
    if (!feature || feature->implicit_legacy)
        return {};
    const ModFeatureSelection* entry = feature_entry(selection, feature_id);
    const std::string* path = entry ? stored_value(entry->resources, resource_id) : nullptr;
    return path ? std::filesystem::path(*path) : std::filesystem::path();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions)
{
    // Values compare as text, not as numbers or booleans: a stored string "01" does not meet a
    // required "1".
    for (const auto& [option_id, required] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != required)
            return false;
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message)
{
    const auto fail = [&](const std::string& text) {
        if (message)
            *message = text;
        return false;
    };
    // A constraint on a feature that is off or undeclared holds. This is why
    // cascade_unsatisfied_feature_requirements can settle a broken requirement by switching the
    // constrained feature off.
    const ModFeature* constrained = find_feature(package, constraint.feature);
    if (!constrained || !is_feature_enabled(package, selection, *constrained))
        return true;

    if (constraint.kind == ModConstraintKind::ordered_integer) {
        // The check receives values in force, so an option the user has not touched takes part
        // with its default.
        const auto value_of = [&](const std::string& option_id) {
            return effective_option_value(package, selection, constraint.feature, option_id);
        };
        return constraint_satisfied(package, constraint, value_of, message);
    }
    // An unknown kind fails instead of passing, so a new constraint kind has to be handled above
    // this line before packages can use it.
    if (constraint.kind != ModConstraintKind::requires_feature)
        return fail("unsupported constraint kind");

    const ModFeature* required = find_feature(package, constraint.requires_feature);
    // The message shows the display name and falls back to the id when the feature is undeclared
    // or unnamed. With name "Wide view", label "Mode" and value "on" it ends up as "requires Wide
    // view Mode = on".
    const std::string name = required && !required->name.empty() ? required->name : constraint.requires_feature;
    if (!required || !is_feature_enabled(package, selection, *required))
        return fail("requires " + name + " to be enabled");
    if (constraint.requires_option.empty())
        return true;
    const std::string value =
        effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
    if (value == constraint.requires_value)
        return true;
    const ModOption* option = find_option(package, constraint.requires_feature, constraint.requires_option);
    const std::string option_name = option && !option->label.empty() ? option->label : constraint.requires_option;
    return fail("requires " + name + " " + option_name + " = " + constraint.requires_value);
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message)
{
    for (const ModConstraint& constraint : package.constraints) {
        // The reason is collected locally and copied out on failure, which keeps the caller's
        // message untouched when all constraints hold.
        std::string why;
        if (runtime_constraint_satisfied(package, selection, constraint, &why))
            continue;
        if (failing_feature)
            *failing_feature = constraint.feature;
        if (message)
            *message = why;
        return false;
    }
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection)
{
    // Switching a feature off only breaks more requirements and never mends
    // one, so one look at every constraint and then at the constraints on each
    // feature switched off reaches what repeated passes reach, without a pass
    // per link of a long chain.
    std::map<std::string, std::vector<const ModConstraint*>> needed_by;
    // The index runs from a required feature to the constraints that name it. It stores pointers
    // into package.constraints, so the package must stay unchanged during the call.
    for (const ModConstraint& constraint : package.constraints)
        if (constraint.kind == ModConstraintKind::requires_feature)
            needed_by[constraint.requires_feature].push_back(&constraint);
    std::vector<std::string> switched_off;
    const auto consider = [&](const ModConstraint& constraint) {
        const ModFeature* constrained = find_feature(package, constraint.feature);
        if (!constrained || constrained->implicit_legacy || !is_feature_enabled(package, selection, *constrained) ||
            runtime_constraint_satisfied(package, selection, constraint, nullptr))
            return;
        // Indexing creates the entry when the feature was on by default. Both fields are needed:
        // without enabled_explicit the default would still count and the feature would read as on.
        // Stored values stay in the entry, so option requirements pointing at this feature see the
        // same value as before.
        ModFeatureSelection& entry = selection.features[constraint.feature];
        entry.enabled = false;
        entry.enabled_explicit = true;
        switched_off.push_back(constraint.feature);
    };
    // With A requiring B, B requiring C, and C off, this sweep passes A while B is still on, then
    // switches B off. The loop below takes B from the list, finds A through needed_by and switches
    // it off too.
    for (const ModConstraint& constraint : package.constraints)
        if (constraint.kind == ModConstraintKind::requires_feature)
            consider(constraint);
    while (!switched_off.empty()) {
        // The id is moved out before the pop, because consider may push to switched_off while the
        // constraints found for this id are still being walked.
        const std::string id = std::move(switched_off.back());
        switched_off.pop_back();
        if (const auto it = needed_by.find(id); it != needed_by.end())
            for (const ModConstraint* constraint : it->second)
                consider(*constraint);
    }
}

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error)
{
    // feature_id itself is not switched on here, just what it requires; the caller sets its own
    // entry.
    if (visiting.count(feature_id))
        return true;
    // Depth first on a stack of our own (a chain as long as a manifest may
    // hold would overflow the host's), each feature's requirements followed
    // once (a layered manifest would otherwise be walked once per path).
    std::map<std::string, std::vector<const ModConstraint*>> needs;
    for (const ModConstraint& constraint : package.constraints)
        if (constraint.kind == ModConstraintKind::requires_feature)
            needs[constraint.feature].push_back(&constraint);
    std::map<std::string, const ModFeature*> features; // the first of an id, as find_feature has it
    for (const ModFeature& f : package.features)
        features.emplace(f.id, &f);
    // Frames keep pointers to these lists, so the empty list must outlive the lambda call and
    // needs must not change once the walk starts.
    static const std::vector<const ModConstraint*> k_none;
    const auto needs_of = [&](const std::string& id) -> const std::vector<const ModConstraint*>& {
        const auto it = needs.find(id);
        return it == needs.end() ? k_none : it->second;
    };
    struct Frame {
        std::string id;
        const std::vector<const ModConstraint*>* needs;
        size_t next;
    };
    std::vector<Frame> stack{{feature_id, &needs_of(feature_id), 0}};
    std::set<std::string> done;
    visiting.insert(feature_id);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.needs->size()) {
            visiting.erase(frame.id);
            done.insert(frame.id);
            stack.pop_back();
            continue;
        }
        // next advances before any descent, so when the required feature's frame is popped this
        // one resumes at its following constraint.
        const ModConstraint& constraint = *(*frame.needs)[frame.next++];
        const auto found = features.find(constraint.requires_feature);
        // A legacy feature is refused because its switch and values are read from the package
        // selection; the entry written below would have no effect on it.
        if (found == features.end() || found->second->implicit_legacy) {
            if (error)
                *error = frame.id + ": has an invalid feature requirement";
            // Takes back the ids this call added, leaving visiting as the caller passed it.
            for (const Frame& open : stack)
                visiting.erase(open.id);
            return false;
        }
        // This runs even for a feature already walked, since another constraint may require a
        // further option of it. If two constraints require different values for one option, the
        // one reached last stays.
        ModFeatureSelection& entry = selection.features[constraint.requires_feature];
        entry.enabled = true;
        entry.enabled_explicit = true;
        if (!constraint.requires_option.empty())
            entry.values[constraint.requires_option] = constraint.requires_value;
        const std::string& next = constraint.requires_feature;
        // With A requiring B and B requiring A, A is still in visiting when B is walked, so it is
        // switched on but not pushed again and the walk ends.
        if (!visiting.count(next) && !done.count(next)) {
            visiting.insert(next);
            stack.push_back({next, &needs_of(next), 0}); // frame is not used past this
        }
    }
    return true;
}

// Resolved afresh at each call, so a changed selection shows in the next query. The pointer aims
// into catalog.
const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const
{
    return find_selected(catalog, package_id, selection_of(selections, package_id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const
{
    const ModPackage* package = selected_package(package_id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

// Reports the choice in force without checking constraints, so a feature whose requirement fails
// can still answer true. One that the selected version does not declare answers false, even with a
// stored choice.
bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const
{
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature && is_feature_enabled(*package, selection_of(selections, package_id), *feature);
}

// The path comes back as stored; whether a file exists there is not checked.
std::filesystem::path ModPackageManager::feature_resource_path(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id) const
{
    const ModPackage* package = selected_package(package_id);
    return package ? effective_resource_path(*package, selection_of(selections, package_id), feature_id, resource_id)
                   : std::filesystem::path();
}

// An empty answer can mean a missing package or option, or a value that really is empty; callers
// that need the difference must ask selected_feature first and look at its options.
std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const
{
    const ModPackage* package = selected_package(package_id);
    return package ? effective_option_value(*package, selection_of(selections, package_id), feature_id, option_id)
                   : std::string();
}

} // namespace QuorvalinV4
