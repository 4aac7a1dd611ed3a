// The manifest reader, first half: the TOML accessors, the package header
// with its links, targets, dependencies and conflicts, then features,
// options, resources and constraints. The sections are read in one fixed
// order and the first broken rule ends the read, so the order decides which
// message a faulty manifest gets. Whether the manifest has the key "feature"
// at all makes it feature-style or legacy: a legacy one gets the single
// implicit feature "legacy", and everything in it belongs to that feature.

#include "mods/mod_manifest_read.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "mods/mod_archive.h"

namespace QuorvalinV4 {

// A real manifest is a few kilobytes; this bounds what the parser is handed.
constexpr std::uintmax_t kManifestMaxBytes = 16u << 20;

// Throws, so a broken rule ends the read at once and the code after a check can rely on it.
// read_manifest catches the error and puts the file's path before the message.
void manifest_fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// Returns the parsed file after checking its size and encoding. The bytes read here serve the
// UTF-8 check alone; the parser is given the path again.
toml::value mod_parse_toml_file(const std::filesystem::path& path, std::uintmax_t max_bytes, const std::string& what)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest uintmax_t, so without the test of ec a missing file
    // would be reported as too large.
    if (!ec && size > max_bytes)
        manifest_fail(what + " is too large");
    // A file read_file refuses goes on to the parser, which names the fault.
    std::vector<std::uint8_t> bytes;
    if (read_file(path, bytes, nullptr) && !valid_utf8(bytes.data(), bytes.size()))
        manifest_fail(what + " is not valid UTF-8");
    return toml_parse_file(path);
}

// The strict accessors from here to manifest_array fail on a missing key or a value of another
// type. Strings and arrays come back as references into the parsed table, so they hold for as long
// as that table lives.
const std::string& manifest_string(const toml::value& table, const char* key)
{
    return toml_require(table, key).as_string().str;
}

std::int64_t manifest_integer(const toml::value& table, const char* key)
{
    return toml_require(table, key).as_integer();
}

bool manifest_boolean(const toml::value& table, const char* key)
{
    return toml_require(table, key).as_boolean();
}

const toml::array& manifest_array(const toml::value& table, const char* key)
{
    return toml_require(table, key).as_array();
}

// For optional keys: the result tells whether the key was there. Callers put a default in out
// beforehand, as read_features does with group.
bool manifest_read_string(const toml::value& table, const char* key, std::string& out)
{
    return toml_read_string(table, key, out);
}

// The lenient accessors take a value of the wrong type for a missing one: format = 3 in a resource
// reads as "file", and no error is raised.
std::string manifest_lenient_string(const toml::value& table, const char* key, const std::string& fallback)
{
    const toml::value* v = toml_find(table, key);
    return v && v->is_string() ? v->as_string().str : fallback;
}

std::int64_t manifest_lenient_integer(const toml::value& table, const char* key, std::int64_t fallback)
{
    const toml::value* v = toml_find(table, key);
    return v && v->is_integer() ? v->as_integer() : fallback;
}

bool manifest_lenient_boolean(const toml::value& table, const char* key, bool fallback)
{
    const toml::value* v = toml_find(table, key);
    return v && v->is_boolean() ? v->as_boolean() : fallback;
}

// Asks for presence, whatever the type: feature = 3 makes a manifest feature-style, and
// read_features then refuses it as no array.
bool manifest_has(const toml::value& table, const char* key)
{
    return toml_find(table, key) != nullptr;
}

void manifest_only_keys(const toml::value& table, std::initializer_list<const char*> allowed, const char* message)
{
    // The library's tables are unordered: name the smallest stray key, so the
    // message is the same on every run.
    const std::string* stray = nullptr;
    for (const auto& entry : table.as_table()) {
        const std::string& key = entry.first;
        const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; });
        if (!known && (!stray || key < *stray))
            stray = &key;
    }
    if (stray)
        manifest_fail(message + *stray);
}

// An option or resource by its feature and id (ids hold no line feed).
static std::string feature_item_key(const std::string& feature, const std::string& id) { return feature + '\n' + id; }

bool reading_has_feature(const ManifestReading& reading, const std::string& id)
{
    return reading.feature_ids.count(id) != 0;
}

// Looks an option up by its position in package.options. The pointer is valid until the next
// option is appended, so it must not be kept across the first loop of read_options.
const ModOption* reading_option(const ManifestReading& reading, const std::string& feature, const std::string& id)
{
    const auto at = reading.option_index.find(feature_item_key(feature, id));
    return at == reading.option_index.end() ? nullptr : &reading.package.options[at->second];
}

// Merges the two ways to write a condition, the when_option and when_value pair and the when
// table, into conditions. The options must have been read before, since each entry is checked
// against them at the end.
void read_conditions(const toml::value& table, const ManifestReading& reading, const std::string& feature,
                     ModConditions& conditions, const char* what)
{
    const std::string prefix = what;
    std::string when_option, when_value;
    manifest_read_string(table, "when_option", when_option);
    manifest_read_string(table, "when_value", when_value);
    if (when_option.empty() != when_value.empty())
        manifest_fail(prefix + " condition requires both when_option and when_value");
    if (!when_option.empty())
        conditions[when_option] = when_value;

    // The table is unordered, so its entries are sorted by key to make the first error the same on
    // each run. The keys differ, so the pointers beside them never decide the order.
    if (const toml::value* when = toml_find(table, "when")) {
        std::vector<std::pair<std::string, const toml::value*>> entries;
        for (const auto& [key, value] : when->as_table())
            entries.emplace_back(key, &value);
        std::sort(entries.begin(), entries.end());
        // A table with a value that is no text is refused as a whole, whatever it agrees with.
        for (const auto& entry : entries)
            (void)entry.second->as_string();
        for (const auto& [key, value] : entries) {
            const std::string& text = value->as_string().str;
            const auto known = conditions.find(key);
            // Stating a condition twice is fine if the values agree: when_option "mode" with
            // when_value "fast" goes with mode = "fast" in when, but not with mode = "slow".
            if (known != conditions.end() && known->second != text)
                manifest_fail(prefix + " has conflicting conditions for " + key);
            conditions[key] = text;
        }
    }

    for (const auto& [key, value] : conditions) {
        const ModOption* option = reading_option(reading, feature, key);
        if (!option)
            manifest_fail(prefix + " references unknown option");
        if (!valid_option_value(*option, value))
            manifest_fail(prefix + " condition has invalid option value");
    }
}

namespace {

// Fills the header fields. Links, the source URL and the channel are judged here, so a fault in
// them is reported before validate_header gets to see the format version.
void read_header(const toml::value& root, ModPackage& package, std::int64_t& format_version)
{
    // Handed back at full width: 4294967297 would be stored in the record as 1, and
    // validate_header can refuse it because it looks at this value.
    format_version = manifest_integer(root, "format_version");
    // Only the record keeps the low 32 bits; the range check sees the whole value.
    package.format_version = static_cast<std::int32_t>(static_cast<std::uint32_t>(format_version));
    package.id = manifest_string(root, "id");
    package.version = manifest_string(root, "version");
    package.name = manifest_string(root, "name");
    manifest_read_string(root, "author", package.author);
    if (const toml::value* links = toml_find(root, "author_link")) {
        for (const toml::value& link : links->as_array()) {
            ModAuthorLink entry{manifest_string(link, "name"), manifest_string(link, "url")};
            const bool repeated = std::any_of(package.author_links.begin(), package.author_links.end(),
                                              [&](const ModAuthorLink& l) { return l.name == entry.name; });
            if (entry.name.empty() || repeated)
                manifest_fail("empty or duplicate author link name");
            if (!valid_web_url(entry.url))
                manifest_fail("author link URL must use http or https");
            package.author_links.push_back(std::move(entry));
        }
    }
    manifest_read_string(root, "description", package.description);
    manifest_read_string(root, "license", package.license);
    manifest_read_string(root, "source_name", package.source_name);
    manifest_read_string(root, "source_url", package.source_url);
    if (!package.source_url.empty()) {
        if (!valid_web_url(package.source_url))
            manifest_fail("source URL must use http or https");
        if (package.source_name.empty())
            package.source_name = "Project page";
    }
    manifest_read_string(root, "resolver", package.resolver);
    manifest_read_string(root, "save_compatibility", package.save_compatibility);
    std::string channel;
    // An absent channel skips the name check and keeps the package's default, which the features
    // then inherit.
    if (manifest_read_string(root, "channel", channel) && !mod_channel_from_name(channel, package.channel))
        manifest_fail("channel must be stable, experimental or developer");
}

// Works on the filled header record, and its order decides which fault is reported. The later
// sections compare package.format_version with 3 to 6 and rely on the range check here: inside
// that range the stored low 32 bits equal the whole value.
void validate_header(const ModPackage& package, std::int64_t format_version)
{
    if (format_version < 1 || format_version > 6)
        manifest_fail("unsupported format_version");
    if (!valid_id(package.id))
        manifest_fail("invalid package id");
    if (!parse_semver(package.version).valid)
        manifest_fail("invalid semantic version");
    if (package.name.empty())
        manifest_fail("package name is empty");
    // compare clamps its count to what the string holds, so a resolver shorter than eight
    // characters is unequal and does not throw.
    if (package.resolver != "declarative" && package.resolver.compare(0, 8, "builtin:") != 0)
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (package.save_compatibility != "shared" && package.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");
}

// Reads three lists. Targets are mandatory, dependencies and conflicts may be left out. An absent
// target key and an empty list end in the same message.
void read_targets_and_links(const toml::value& root, ModPackage& package)
{
    if (const toml::value* targets = toml_find(root, "target")) {
        for (const toml::value& t : targets->as_array()) {
            ModTarget target;
            target.game_id = manifest_string(t, "game_id");
            manifest_read_string(t, "exe_sha256", target.exe_sha256);
            manifest_read_string(t, "disc_sha256", target.disc_sha256);
            if (target.game_id.empty())
                manifest_fail("target game_id is empty");
            package.targets.push_back(std::move(target));
        }
    }
    if (package.targets.empty())
        manifest_fail("package has no [[target]] entries");

    if (const toml::value* dependencies = toml_find(root, "dependency")) {
        for (const toml::value& d : dependencies->as_array()) {
            ModRequirement requirement;
            requirement.id = manifest_string(d, "id");
            // The version range is optional and is stored unparsed; remove_version later hands it
            // to version_satisfies as it stands.
            manifest_read_string(d, "version", requirement.version);
            if (!valid_id(requirement.id))
                manifest_fail("invalid dependency id");
            package.dependencies.push_back(std::move(requirement));
        }
    }

    // Conflicts are plain strings, not tables. The first loop takes them in before the second
    // judges the ids, so an entry of the wrong type is reported ahead of an invalid id.
    if (const toml::value* conflicts = toml_find(root, "conflicts")) {
        for (const toml::value& c : conflicts->as_array())
            package.conflicts.push_back(c.as_string().str);
        for (const std::string& c : package.conflicts)
            if (!valid_id(c))
                manifest_fail("invalid conflict id");
    }
}


// Fills package.features and feature_ids together. Options, resources and constraints name
// features by id and are checked against feature_ids, so this has to run before them.
void read_features(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    if (!reading.feature_style) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = package.name;
        legacy.author = package.author;
        legacy.description = package.description;
        legacy.group = "General";
        legacy.channel = package.channel;
        // This flag is what makes switchable_feature refuse the feature, so a legacy package is
        // switched as a whole.
        legacy.implicit_legacy = true;
        package.features.push_back(std::move(legacy));
        reading.feature_ids.insert("legacy");
        return;
    }
    for (const toml::value& t : manifest_array(reading.root, "feature")) {
        ModFeature feature;
        feature.id = manifest_string(t, "id");
        feature.name = manifest_string(t, "name");
        manifest_read_string(t, "author", feature.author);
        manifest_read_string(t, "description", feature.description);
        feature.group = "General";
        manifest_read_string(t, "group", feature.group);
        feature.default_enabled = manifest_lenient_boolean(t, "default_enabled", false);
        feature.hidden = manifest_lenient_boolean(t, "hidden", false);
        // The package's channel is the starting value; a feature may replace it from format
        // version 6 on. The version is tested before the name, so in an older manifest even a
        // misspelt channel gets the version message.
        feature.channel = package.channel;
        std::string channel;
        if (manifest_read_string(t, "channel", channel)) {
            if (package.format_version < 6)
                manifest_fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(channel, feature.channel))
                manifest_fail("channel must be stable, experimental or developer");
        }
        if (!valid_id(feature.id) || !reading.feature_ids.insert(feature.id).second)
            manifest_fail("invalid or duplicate feature id");
        if (feature.name.empty())
            manifest_fail("feature name is empty");
        package.features.push_back(std::move(feature));
    }
    // Reached with feature = []: the key makes the manifest feature-style, yet it lists nothing.
    if (package.features.empty())
        manifest_fail("package has no [[feature]] entries");
}

// The owning feature of an option, resource or patch: named in a
// feature-style manifest, implied in a legacy one.
std::string owning_feature(const ManifestReading& reading, const toml::value& table)
{
    return reading.feature_style ? manifest_string(table, "feature") : std::string("legacy");
}

// Sets the type and its limits or choices before the default goes to valid_option_value, which is
// handed the option and judges by them. The default is kept as text whatever the type.
void read_option_type(const toml::value& t, const std::string& type, ModOption& option)
{
    if (type == "boolean") {
        option.type = ModOptionType::boolean;
        option.default_value = manifest_lenient_string(t, "default", "false");
        if (option.default_value != "true" && option.default_value != "false")
            manifest_fail("boolean default must be true or false");
    } else if (type == "choice") {
        option.type = ModOptionType::choice;
        option.default_value = manifest_string(t, "default");
        for (const toml::value& c : manifest_array(t, "choice"))
            option.choices.push_back({manifest_string(c, "value"), manifest_string(c, "label")});
        if (!valid_option_value(option, option.default_value))
            manifest_fail("choice default is not declared");
    } else if (type == "integer") {
        // With min 0, max 10 and step 5 a default of 5 passes and 7 is refused. min, max and
        // default are mandatory; step falls back to 1.
        option.type = ModOptionType::integer;
        option.min = manifest_integer(t, "min");
        option.max = manifest_integer(t, "max");
        option.step = manifest_lenient_integer(t, "step", 1);
        option.default_value = std::to_string(manifest_integer(t, "default"));
        // In bounds and on the step grid is exactly what a valid value needs.
        if (!valid_option_value(option, option.default_value))
            manifest_fail("invalid integer bounds/default");
    } else {
        manifest_fail("unknown option type");
    }
}

// Reads the options in two passes: the first stores and indexes them, the second resolves
// disabled_by, which may name an option declared further down.
void read_options(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "option");
    if (!list)
        return;
    for (const toml::value& t : list->as_array()) {
        ModOption option;
        option.feature = owning_feature(reading, t);
        option.id = manifest_string(t, "id");
        option.label = manifest_string(t, "label");
        manifest_read_string(t, "description", option.description);
        option.group = "General";
        manifest_read_string(t, "group", option.group);
        manifest_read_string(t, "disabled_by", option.disabled_by);
        const std::string& type = manifest_string(t, "type");
        if (!reading_has_feature(reading, option.feature))
            manifest_fail("option references unknown feature");
        // The index keeps a position, not a pointer, because the vector moves its elements as it
        // grows. size() before the append is the position this option will get. The key joins
        // feature and id, so two features may use the same option id.
        if (!valid_id(option.id) ||
            !reading.option_index.emplace(feature_item_key(option.feature, option.id), package.options.size()).second)
            manifest_fail("invalid or duplicate option id");
        read_option_type(t, type, option);
        package.options.push_back(std::move(option));
    }
    for (const ModOption& option : package.options) {
        if (option.disabled_by.empty())
            continue;
        if (option.disabled_by == option.id)
            manifest_fail("option disabled_by references itself");
        const ModOption* by = reading_option(reading, option.feature, option.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

void read_resources(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "resource");
    if (!list)
        return;
    // Tested as soon as the key is there, so resource = [] needs format version 5 as well.
    if (package.format_version < 5)
        manifest_fail("resources require format_version 5");
    // A set of its own, apart from option_index: a resource and an option of one feature may share
    // an id.
    std::unordered_set<std::string> resource_keys;
    for (const toml::value& t : list->as_array()) {
        ModResource resource;
        resource.feature = owning_feature(reading, t);
        resource.id = manifest_string(t, "id");
        resource.label = manifest_string(t, "label");
        resource.description = manifest_lenient_string(t, "description", "");
        resource.file_patterns = manifest_lenient_string(t, "file_patterns", "");
        resource.file_description = manifest_lenient_string(t, "file_description", "");
        resource.format = manifest_lenient_string(t, "format", "file");
        resource.required = manifest_lenient_boolean(t, "required", false);
        if (!reading_has_feature(reading, resource.feature))
            manifest_fail("resource references unknown feature");
        if (!valid_id(resource.id) || !resource_keys.insert(feature_item_key(resource.feature, resource.id)).second)
            manifest_fail("invalid or duplicate resource id");
        if (resource.label.empty())
            manifest_fail("resource label is empty");
        // The word is stored as written, so code that wants a folder has to test for both
        // "directory" and "folder", as set_feature_resource_path does.
        if (resource.format != "file" && resource.format != "directory" && resource.format != "folder")
            manifest_fail("resource format must be file or directory");
        package.resources.push_back(std::move(resource));
    }
}

// Reads a rule that a row of integer options must not fall, or must not rise, from one to the
// next. The ids are looked up in the constraint's own feature, so a row cannot span two features.
void read_ordered_integer(const toml::value& t, const ManifestReading& reading, ModConstraint& constraint)
{
    const ModPackage& package = reading.package;
    constraint.kind = ModConstraintKind::ordered_integer;
    const std::string& direction = manifest_string(t, "direction");
    for (const toml::value& o : manifest_array(t, "options"))
        constraint.options.push_back(o.as_string().str);
    if (direction == "nondecreasing")
        constraint.direction = ModOrderDirection::nondecreasing;
    else if (direction == "nonincreasing")
        constraint.direction = ModOrderDirection::nonincreasing;
    else
        manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (constraint.options.size() < 2)
        manifest_fail("ordered_integer requires at least two options");
    std::set<std::string> seen;
    for (const std::string& id : constraint.options) {
        const ModOption* option = reading_option(reading, constraint.feature, id);
        if (!option || option->type != ModOptionType::integer)
            manifest_fail("ordered_integer must reference same-feature integer options");
        if (!seen.insert(id).second)
            manifest_fail("ordered_integer contains a duplicate option");
    }
    std::string why;
    const auto default_of = [&](const std::string& id) {
        const ModOption* option = reading_option(reading, constraint.feature, id);
        return option ? option->default_value : std::string();
    };
    // The defaults must obey the rule themselves, or a selection left at its defaults would break
    // it. With the options low and high and nondecreasing, the defaults 3 and 5 pass, while 5 and
    // 3 are refused.
    if (!constraint_satisfied(package, constraint, default_of, &why))
        manifest_fail("constraint defaults are invalid: " + why);
}

// Reads a rule that this feature needs another one and, optionally, that an option of the other
// has a given value.
void read_requires_feature(const toml::value& t, const ManifestReading& reading, ModConstraint& constraint)
{
    const ModPackage& package = reading.package;
    if (package.format_version < 4)
        manifest_fail("requires_feature constraints require format_version 4");
    constraint.kind = ModConstraintKind::requires_feature;
    constraint.requires_feature = manifest_string(t, "requires_feature");
    if (!reading_has_feature(reading, constraint.requires_feature))
        manifest_fail("requires_feature references unknown feature");
    constraint.requires_option = manifest_lenient_string(t, "requires_option", "");
    constraint.requires_value = manifest_lenient_string(t, "requires_value", "");
    if (constraint.requires_option.empty() != constraint.requires_value.empty())
        manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
    if (constraint.requires_option.empty())
        return;
    // Looked up under the required feature, not under constraint.feature: the option belongs to
    // the other side.
    const ModOption* option = reading_option(reading, constraint.requires_feature, constraint.requires_option);
    if (!option)
        manifest_fail("requires_feature references unknown option");
    if (!valid_option_value(*option, constraint.requires_value))
        manifest_fail("requires_feature references invalid option value");
}

// Comes after the features and options, since both kinds of constraint look them up. The list as a
// whole needs format version 3, requires_feature entries need 4.
void read_constraints(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "constraint");
    if (!list)
        return;
    if (package.format_version < 3)
        manifest_fail("constraints require format_version 3");
    for (const toml::value& t : list->as_array()) {
        ModConstraint constraint;
        // Read directly, not through owning_feature, so a legacy manifest has to write feature =
        // "legacy" here.
        constraint.feature = manifest_string(t, "feature");
        const std::string& kind = manifest_string(t, "kind");
        if (!reading_has_feature(reading, constraint.feature))
            manifest_fail("constraint references unknown feature");
        if (kind == "ordered_integer")
            read_ordered_integer(t, reading, constraint);
        else if (kind == "requires_feature")
            read_requires_feature(t, reading, constraint);
        else
            manifest_fail("unknown constraint kind");
        package.constraints.push_back(std::move(constraint));
    }
}

} // namespace

// Reads a manifest into package. A failed parse leaves package as it was; a failure in a later
// section leaves it partly filled, so on false its contents must not be used.
bool ModPackageManager::read_manifest(const std::filesystem::path& manifest, ModPackage& package, std::string* error)
{
    const auto report = [&](const std::string& message) {
        if (error)
            *error = manifest.string() + ": " + message;
        return false;
    };
    toml::value root;
    try {
        root = mod_parse_toml_file(manifest, kManifestMaxBytes, "manifest");
    } catch (const std::exception& e) {
        return report(e.what());
    } catch (...) {
        // Catches what does not derive from std::exception, so there is no text to pass on.
        return report("cannot parse manifest");
    }

    package = ModPackage{};
    try {
        std::int64_t format_version = 0;
        read_header(root, package, format_version);
        package.root_dir = manifest.parent_path();
        validate_header(package, format_version);
        read_targets_and_links(root, package);
        // reading refers to package rather than copying it, so the sections fill the caller's
        // record directly. feature_style is settled here once, while the feature ids and the
        // option index start empty and grow as the sections run.
        ManifestReading reading{root, package, manifest_has(root, "feature"), {}, {}};
        // The order matters: options look up features, constraints look up both, and conditions
        // checked by read_conditions need the options.
        read_features(reading);
        read_options(reading);
        read_resources(reading);
        read_constraints(reading);
        read_manifest_patches(reading);
        read_manifest_overlays(reading);
        read_manifest_plugins(reading);
        read_manifest_derived_discs(reading);
    } catch (const std::exception& e) {
        return report(e.what());
    } catch (...) {
        return report("cannot read manifest");
    }
    return true;
}

} // namespace QuorvalinV4
