// Mod packages as manifest.toml describes them: the value records every part
// of the mod system passes around, the manifest reader, the package store
// with the user's selections, and the small validators the whole mod system
// shares (ids, versions, option values, constraints, hex guards). Records are
// plain values; vectors keep manifest order. Operations never throw: they
// answer false and, when given a place, one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config_helpers.h"

namespace QuorvalinV4 {

enum class ModChannel : std::int32_t { stable = 0, experimental = 1, developer = 2 };
// Which tree of the mods folder a package version was found in.
enum class ModPackageOrigin : std::int32_t { bundled = 0, installed = 1 };
enum class ModOptionType : std::int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : std::int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : std::int32_t { nondecreasing = 0, nonincreasing = 1 };
// main_exe: a 32-bit guest address; disc_raw: a byte offset in 2352-byte raw
// sectors; disc_user: a byte offset in the 2048-byte user-data areas laid end to end.
enum class ModPatchTarget : std::int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : std::int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : std::int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// Option id to the value text it must have; ordered byte-wise.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;     // "*" stands for any game
    std::string exe_sha256;  // empty: any executable
    std::string disc_sha256; // empty: any disc image
};

struct ModRequirement {
    std::string id;
    std::string version = "*"; // a version constraint (version_satisfies)
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group;
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool implicit_legacy = false; // the one feature of a manifest without [[feature]]
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    ModOptionType type = ModOptionType::boolean;
    std::string default_value; // canonical value text
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by; // empty, or a boolean option of the same feature
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format; // "file", "directory" or "folder", as written
    bool required = false;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options; // ordered_integer
    std::string requires_feature;     // requires_feature: the feature that must be on,
    std::string requires_option;      // and optionally one of its options
    std::string requires_value;       // with this value (both empty or both set)
};

// One piece of a sparse patch: literal bytes, or an integer option encoded at offset.
struct ModPatchField {
    std::int64_t offset = 0; // relative to the patch's position
    std::vector<std::uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    std::int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> expected; // the guard, never empty
    std::vector<std::uint8_t> replace;  // literal form: as long as expected
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    std::int64_t replace_from_offset = 0;
    std::int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    std::string when_option; // the first entry of conditions
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    std::int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields; // sparse form
    std::int64_t order = 0;
};

// Replaces [offset, offset + size) of a disc target with a payload file.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    std::uint64_t offset = 0;
    std::filesystem::path file;
    std::string sha256;          // of the payload
    std::string expected_sha256; // empty, or of the stock bytes it replaces
    std::uint64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    std::int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id; // an activation plugin compiled into the program
    ModConditions conditions;
    std::int64_t order = 0;
};

// A disc image derived from the stock one with a VCDIFF patch (legacy packages only).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    std::uint64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

// One package version; default-constructed it is the state before reading.
struct ModPackage {
    std::int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    bool has_bundled_version = false;
    std::filesystem::path root_dir; // the folder holding manifest.toml
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

struct SemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

// A feature's choices. An entry that only holds values or resources leaves
// enabled_explicit false, and the feature then follows its default_enabled.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_explicit = false;
    std::map<std::string, std::string> values;    // option id to value text
    std::map<std::string, std::string> resources; // resource id to UTF-8 path text
    bool operator==(const ModFeatureSelection&) const = default;
};

// The user's choices for one package id, as state.toml keeps them.
struct ModSelection {
    bool enabled = false;  // decides only for a legacy package
    std::string version;   // empty: the newest catalogued version
    std::map<std::string, std::string> values; // a legacy package's option values
    std::map<std::string, ModFeatureSelection> features;
    bool operator==(const ModSelection&) const = default;
};

// Package id to version text to package; both ordered byte-wise, so 1.10.0
// comes before 1.9.0.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;
using ModSelections = std::map<std::string, ModSelection>;

struct ModResolution; // mods/mod_plan.h

// The package store under one root: bundled/<id>/<version>/manifest.toml,
// installed/<id>/<version>/manifest.toml, state.toml, and the legacy packages/
// tree that a scan moves into installed/. Used from one thread at a time.
class ModPackageManager {
public:
    std::filesystem::path root;
    bool developer_features = true; // when false, scanning strips developer-channel features
    std::vector<std::string> warnings; // one line per skipped version or failed migration
    ModCatalog catalog;
    ModSelections selections;

    explicit ModPackageManager(std::filesystem::path store_root = {});

    // Replaces the root and empties catalog and selections; warnings stay.
    void set_root(std::filesystem::path new_root);
    // root/"installed"; touches nothing.
    std::filesystem::path installed_root() const;

    // Migrates the legacy tree, then rebuilds catalog and warnings from
    // bundled/ and then installed/ (an installed copy replaces a bundled one).
    // False with "cannot scan packages: <reason>" when a listing cannot be
    // opened; a failing bundled tree leaves installed/ unread.
    bool scan(std::string* error);
    // Adds the packages under one tree to the catalog; a missing tree adds nothing.
    bool scan_root(const std::filesystem::path& dir, ModPackageOrigin origin, std::string* error);
    // Drops developer-channel features and everything that belongs to them;
    // true when a feature remains.
    static bool strip_developer_features(ModPackage& package);
    // Moves packages/<id>/<version> into installed/ (a version already in
    // bundled/ or installed/ is deleted instead) and then deletes packages/;
    // anything that cannot move stays, with one warning.
    void migrate_legacy_root();

    // Replaces selections with state.toml; a missing file gives none. False
    // with "<state path>: <message>" at the first fault, keeping the tables
    // read before it.
    bool load_state(std::string* error);
    // Writes selections to state.toml atomically. After a failed load the
    // unread file is first kept as state.toml.bad.
    bool save_state(std::string* error) const;

    // What is in force for the selected version of a package (none, false or
    // empty when no version is selected).
    const ModPackage* selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;

    // Reads manifest.toml into package (reset to its default once the TOML
    // parsed). False with "<path>: <message>" at the first broken rule; the
    // package then holds what was read so far and is not to be used.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& package, std::string* error);

    // The plan for this game and these lowercase hexadecimal SHA-256 texts
    // (empty when a file could not be hashed): the active packages, their
    // items and every problem found. Changes nothing; reads only overlay payloads.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) const;

    // The management interface for a front end; nothing in the program calls
    // it. Every operation returns false with one message (when error is
    // given) and never throws; only remove_version and install_archive touch
    // the disk, the others change selections, which save_state then writes.

    // Installs a ZIP archive holding manifest.toml at its root as
    // installed/<id>/<version>: extracted and checked in a staging folder under
    // .staging, then published by one rename and entered into the catalog.
    // On failure the installed tree and the catalog are as before.
    bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                         std::string* error);
    // Deletes an installed version that nothing active selects or requires.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error);
    // Switches a legacy package on or off.
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
    // Pins an installed version.
    bool select_version(const std::string& package_id, const std::string& version, std::string* error);
    // A legacy package's option value.
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error);
    // A feature's option value; features that lose a requirement switch off,
    // and nothing changes unless every constraint then holds.
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error);
    // A feature's resource path: an existing folder or file, as the resource's format asks.
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error);
    // Switches a feature on (with what it requires) or off (with what
    // required it); all or nothing, like set_feature_option.
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error);

private:
    // The last load_state failed on a file that is still unread; the next
    // save keeps it as state.toml.bad first, once.
    mutable bool state_unread_ = false;
};

// A TOML basic string: quote, backslash, line feed and carriage return
// escaped, other control bytes (tab aside) as \u00XX, every other byte as is.
std::string quote_toml(const std::string& text);

// 1 to 96 of a-z 0-9 . _ -, not beginning or ending with '.': every id of the mod system.
bool valid_id(const std::string& id);
// Begins with "https://" or "http://".
bool valid_web_url(const std::string& url);
// MAJOR.MINOR.PATCH of decimal digits, optionally followed by '-' and a prerelease.
SemVer parse_semver(const std::string& text);
// -1, 0 or 1: by the three numbers, then a release above its prereleases, then
// the prerelease bytes; texts that are no versions compare as plain bytes.
int compare_semver(const std::string& a, const std::string& b);
// Constraints: "" and "*", >=, <=, >, <, ^ (same major, at least), else exact text.
bool version_satisfies(const std::string& version, const std::string& constraint);
// Base-10 64-bit integer written exactly as it prints (no '+', leading zero, "-0" or spaces).
// out receives the value whenever the text converts, even when it is not canonical.
bool parse_canonical_int64(const std::string& text, std::int64_t& out);
// Lowercase hexadecimal SHA-256 of the bytes.
std::string fingerprint_text(const std::string& text);
std::string fingerprint_bytes(const void* data, std::size_t size);
// Of a file's bytes, read in pieces; empty when it cannot be opened or read.
std::string fingerprint_file(const std::filesystem::path& path);
// Exactly 64 of 0-9 a-f.
bool is_lowercase_sha256(const std::string& text);
const char* mod_channel_name(ModChannel channel);
bool mod_channel_from_name(const std::string& name, ModChannel& out);

// The first feature with that id, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature);
// The first option of that feature with that id, or null.
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option);
// "true"/"false", a declared choice, or a canonical integer in bounds on the step grid.
bool valid_option_value(const ModOption& option, const std::string& value);
// Whether an ordered_integer constraint holds for the values value_of gives;
// false for any other kind. On a break, error (when given) names the pair.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* error);

// Hex pairs of either case, whitespace and '_' ignored; true for no digits at all.
bool parse_hex_bytes(const std::string& text, std::vector<std::uint8_t>& out);
// Bytes an encoding writes (8 for a LUI/ORI pair) and the largest value it holds.
std::uint32_t value_encoding_width(ModValueEncoding encoding);
std::uint64_t value_encoding_max(ModValueEncoding encoding);
bool parse_value_encoding(const std::string& name, ModValueEncoding& out);
bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& out);
// Whether every value of the integer option plus addend fits the encoding.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, std::int64_t addend);
// Whether 8 bytes hold LUI r, imm then ORI r, r, imm with r not $zero.
bool is_linked_lui_ori_pair(const std::uint8_t* guard);

} // namespace QuorvalinV4
