// What a selection puts in force for one package: the selected version, the
// features that are on, option values and resource paths, conditions, the
// package's constraints, and the two rules that adjust a working selection
// when a feature is switched (pulling in what it requires, switching off what
// lost its requirement). The package store, the state writer, the management
// operations and plan resolution share these; nothing here touches the disk.
// Identifiers and values compare as exact bytes.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "mods/mod_package.h"

namespace QuorvalinV4 {

// The choices of a package that has no entry in selections.
const ModSelection& empty_selection();
// The package's entry in selections, or the empty selection.
const ModSelection& selection_of(const ModSelections& selections, const std::string& package_id);

// A pinned version exactly (none when it is not catalogued), else the highest
// semantic version; among equal ones the first in key order.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection);
// Exactly one feature, the implicit legacy one.
bool is_legacy_package(const ModPackage& package);
// The legacy feature follows the package switch; any other an explicit
// choice, else its default_enabled.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// Whether any feature is on: the package is active.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
// The stored value (enabled or not, unchecked), else the option's default,
// else empty.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
// The stored path of a feature-style feature's resource, else empty.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id);
// Every required value equals the value in force; true for no conditions.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);
// A constraint binds only while its feature is on. message (when given)
// receives the reason it fails.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
// The first failing constraint in manifest order gives its feature and message;
// on success both outputs are left alone.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message);
// Switches off, until none is left, every enabled feature whose requires_feature
// constraint no longer holds; ordered_integer constraints are left alone.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
// Switches on, explicitly and recursively, the features that feature_id
// requires, with the option values they require. visiting ends cycles. False
// with "<feature>: has an invalid feature requirement"; what changed before
// stays, so callers work on a copy.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);

} // namespace QuorvalinV4
