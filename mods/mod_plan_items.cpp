// Plan items from one package: which manifest entries apply under the user's
// selection, the order they enter the plan (ascending `order`, ties in
// manifest order), and how option values become the bytes of a write. The
// manifest reader has already checked shapes, ranges and that every value an
// option can take fits its encoding; what is checked again here guards
// against records that did not come from it, so that nothing reads outside a
// guard. Every problem is one line in the plan's errors and skips only the
// entry concerned, so one resolution reports them all.

#include <algorithm>

#include "mods/mod_archive.h"
#include "mods/mod_plugins.h"
#include "mods/mod_selection.h"

namespace QuorvalinV4 {

namespace {

constexpr std::int64_t kU32Max = 0xFFFFFFFFll;

// The entry's feature exists and is on (the legacy feature follows the package switch).
bool feature_on(const ModPackage& package, const ModSelection& selection, const std::string& feature_id)
{
    const ModFeature* feature = find_feature(package, feature_id);
    return feature && is_feature_enabled(package, selection, *feature);
}

template <typename Entry>
std::vector<const Entry*> sorted_by_order(std::vector<const Entry*> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry* a, const Entry* b) { return a->order < b->order; });
    return entries;
}

bool integer_predicate_holds(const ModPackage& package, const ModSelection& selection, const ModPatch& patch)
{
    std::int64_t value = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer_option),
                               value))
        return false;
    const std::int64_t bound = patch.when_integer_value;
    switch (patch.when_integer_op) {
    case ModIntegerPredicateOp::eq:
        return value == bound;
    case ModIntegerPredicateOp::ne:
        return value != bound;
    case ModIntegerPredicateOp::lt:
        return value < bound;
    case ModIntegerPredicateOp::le:
        return value <= bound;
    case ModIntegerPredicateOp::gt:
        return value > bound;
    case ModIntegerPredicateOp::ge:
        return value >= bound;
    }
    return false;
}

// The option's value in force plus addend; false when it is not canonical
// decimal or the sum overflows.
bool option_sum(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                const std::string& option, std::int64_t addend, std::int64_t& sum)
{
    std::int64_t value = 0;
    return parse_canonical_int64(effective_option_value(package, selection, feature, option), value) &&
           !__builtin_add_overflow(value, addend, &sum);
}

// Whether bytes lie inside guard at offset and equal what it holds there.
bool matches_guard(const std::vector<std::uint8_t>& guard, std::uint64_t offset, const std::uint8_t* bytes,
                   std::size_t size)
{
    return offset <= guard.size() && size <= guard.size() - offset &&
           std::equal(bytes, bytes + size, guard.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The changed pieces of a sparse patch; false (after one line) when a value cannot be encoded.
bool sparse_fields(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                   std::vector<ModResolution::Write::Field>& pieces, std::vector<std::string>& errors)
{
    const auto collect = [&](std::uint64_t at, std::vector<std::uint8_t> bytes) {
        if (!bytes.empty() && !matches_guard(patch.expected, at, bytes.data(), bytes.size()))
            pieces.push_back({at, std::move(bytes)});
    };
    for (const ModPatchField& field : patch.fields) {
        const std::uint64_t at = static_cast<std::uint64_t>(field.offset);
        if (!field.replace.empty()) {
            collect(at, field.replace);
            continue;
        }
        std::int64_t sum = 0;
        std::vector<std::uint8_t> bytes;
        bool encoded = option_sum(package, selection, patch.feature, field.option, field.addend, sum);
        if (encoded && field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            encoded = sum >= 0 && sum <= kU32Max;
            if (encoded) {
                const auto v = static_cast<std::uint32_t>(sum);
                collect(at, {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
                collect(at + 4, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
            }
        } else if (encoded) {
            encoded = encode_unsigned_value(field.encoding, sum, bytes);
            if (encoded)
                collect(at, std::move(bytes));
        }
        if (!encoded) {
            errors.push_back(package.id + "/" + patch.feature + ": could not encode sparse field option " +
                             field.option);
            return false;
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const ModResolution::Write::Field& a, const ModResolution::Write::Field& b) {
                         return a.offset < b.offset;
                     });
    return true;
}

// replace for an option-valued patch; false when the value cannot be encoded.
bool option_replace(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                    std::vector<std::uint8_t>& replace)
{
    std::int64_t sum = 0;
    if (!option_sum(package, selection, patch.feature, patch.replace_from_option, patch.replace_from_addend, sum))
        return false;
    replace = patch.expected;
    if (patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
        if (sum < 0 || sum > kU32Max || replace.size() < 6)
            return false;
        // The immediates of the LUI and ORI pair the guard holds, each little-endian.
        const auto v = static_cast<std::uint32_t>(sum);
        replace[0] = static_cast<std::uint8_t>(v >> 16);
        replace[1] = static_cast<std::uint8_t>(v >> 24);
        replace[4] = static_cast<std::uint8_t>(v);
        replace[5] = static_cast<std::uint8_t>(v >> 8);
        return true;
    }
    std::vector<std::uint8_t> bytes;
    if (!encode_unsigned_value(patch.replace_from_encoding, sum, bytes))
        return false;
    const std::uint64_t at = static_cast<std::uint64_t>(patch.replace_from_offset);
    if (patch.replace_from_offset < 0 || at > replace.size() || bytes.size() > replace.size() - at)
        return false;
    std::copy(bytes.begin(), bytes.end(), replace.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Appends the write a chosen patch gives, if any.
void add_patch_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                     ModResolution& plan)
{
    ModResolution::Write write;
    write.target = patch.target;
    write.offset = patch.position;
    write.expected = patch.expected;
    write.package = package.id;
    write.feature = patch.feature;

    if (!patch.fields.empty()) {
        // A sparse patch whose fields all hold their stock bytes changes nothing.
        if (!sparse_fields(package, selection, patch, write.fields, plan.errors) || write.fields.empty())
            return;
    } else if (patch.replace_from_option.empty()) {
        write.replace = patch.replace;
    } else {
        const std::string value =
            effective_option_value(package, selection, patch.feature, patch.replace_from_option);
        const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
        if (patch.omit_when_default && option && value == option->default_value)
            return;
        if (!option_replace(package, selection, patch, write.replace)) {
            plan.errors.push_back(package.id + "/" + patch.feature + ": could not encode replace_from option " +
                                  patch.replace_from_option);
            return;
        }
        // A value that leaves the stock bytes is a no-op, kept only when omit_when_default asks for it.
        if (write.replace == write.expected && !patch.omit_when_default)
            return;
    }
    plan.writes.push_back(std::move(write));
}

void add_patches(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    std::vector<const ModPatch*> chosen;
    for (const ModPatch& patch : package.patches)
        if (feature_on(package, selection, patch.feature) &&
            conditions_match(package, selection, patch.feature, patch.conditions) &&
            (!patch.has_when_integer || integer_predicate_holds(package, selection, patch)))
            chosen.push_back(&patch);
    for (const ModPatch* patch : sorted_by_order(std::move(chosen)))
        add_patch_write(package, selection, *patch, plan);
}

void add_derived_discs(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    if (package.features.empty() || !package.features[0].implicit_legacy || !selection.enabled)
        return;
    for (const ModDerivedDisc& disc : package.derived_discs)
        if (conditions_match(package, selection, "legacy", disc.conditions))
            plan.derived_discs.push_back(
                {disc.kind, disc.patch, disc.patch_sha256, disc.output_size, disc.output_sha256, package.id});
}

// The state of another package's feature that an overlay's when_feature names.
bool other_feature_on(const ModOverlay& overlay, const ModActiveSet& active, const ModSelections& selections)
{
    const auto other = active.find(overlay.when_feature_package);
    if (other == active.end())
        return false;
    const ModFeature* feature = find_feature(*other->second, overlay.when_feature_feature);
    return feature &&
           is_feature_enabled(*other->second, selection_of(selections, overlay.when_feature_package), *feature);
}

// More than a whole disc's raw bytes (99 minutes are 1047816000).
constexpr std::uint64_t k_plan_overlay_bytes_max = 0x40000000;

void add_overlays(const ModPackage& package, const ModSelection& selection, const ModActiveSet& active,
                  const ModSelections& selections, ModResolution& plan)
{
    std::vector<const ModOverlay*> chosen;
    for (const ModOverlay& overlay : package.overlays)
        if (feature_on(package, selection, overlay.feature) &&
            conditions_match(package, selection, overlay.feature, overlay.conditions) &&
            (!overlay.has_when_feature ||
             other_feature_on(overlay, active, selections) == overlay.when_feature_enabled))
            chosen.push_back(&overlay);
    // Payloads are held in memory: many overlays naming one large file would
    // take more than the machine has.
    std::uint64_t held = 0;
    for (const ModResolution::Overlay& item : plan.overlays)
        held += item.payload.size();
    for (const ModOverlay* overlay : sorted_by_order(std::move(chosen))) {
        const std::string prefix = package.id + "/" + overlay->feature + ": ";
        if (overlay->size > k_plan_overlay_bytes_max - held) {
            plan.errors.push_back(prefix + "overlay payloads exceed " + std::to_string(k_plan_overlay_bytes_max) +
                                  " bytes in one plan");
            continue;
        }
        held += overlay->size;
        ModResolution::Overlay item;
        std::string why;
        if (!read_file(overlay->file, item.payload, &why)) {
            plan.errors.push_back(prefix + why);
            continue;
        }
        // The payload was checked at installation; it is read again because it may have changed since.
        if (item.payload.size() != overlay->size ||
            fingerprint_bytes(item.payload.data(), item.payload.size()) != overlay->sha256) {
            plan.errors.push_back(prefix + "overlay payload changed after installation");
            continue;
        }
        item.target = overlay->target;
        item.offset = overlay->offset;
        item.sha256 = overlay->sha256;
        item.expected_sha256 = overlay->expected_sha256;
        item.package = package.id;
        item.feature = overlay->feature;
        plan.overlays.push_back(std::move(item));
    }
}

void add_plugins(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    std::vector<const ModPlugin*> chosen;
    for (const ModPlugin& plugin : package.plugins)
        if (feature_on(package, selection, plugin.feature) &&
            conditions_match(package, selection, plugin.feature, plugin.conditions))
            chosen.push_back(&plugin);
    for (const ModPlugin* plugin : sorted_by_order(std::move(chosen))) {
        if (!mod_plugin_registered(plugin->id))
            plan.errors.push_back(package.id + "/" + plugin->feature + ": trusted plugin is unavailable: " +
                                  plugin->id);
        else
            plan.plugins.push_back({plugin->id, package.id, plugin->feature});
    }
}

void add_resources(const ModPackage& package, const ModSelection& selection, ModResolution& plan)
{
    for (const ModResource& resource : package.resources) {
        if (!feature_on(package, selection, resource.feature))
            continue;
        std::filesystem::path path = effective_resource_path(package, selection, resource.feature, resource.id);
        if (!path.empty())
            plan.resources.push_back({package.id, resource.feature, resource.id, std::move(path)});
        else if (resource.required)
            plan.errors.push_back(package.id + "/" + resource.feature + ": required resource not selected: " +
                                  resource.id);
    }
}

} // namespace

bool encode_unsigned_value(ModValueEncoding encoding, std::int64_t value, std::vector<std::uint8_t>& out)
{
    if (value < 0)
        return false;
    const std::uint32_t width = value_encoding_width(encoding);
    if (width == 0) {
        if (value != 0)
            return false;
        out.clear();
        return true;
    }
    if (static_cast<std::uint64_t>(value) > value_encoding_max(encoding))
        return false;
    out.assign(width, 0);
    for (std::uint32_t i = 0; i < width && i < 4; i++)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return true;
}

void mod_plan_add_package_items(const ModPackage& package, const ModSelection& selection, const ModActiveSet& active,
                                const ModSelections& selections, ModResolution& plan)
{
    if (package.resolver != "declarative") {
        const std::string name = package.resolver.size() > 8 ? package.resolver.substr(8) : std::string();
        const auto& resolvers = builtin_resolvers();
        if (const auto it = resolvers.find(name); it != resolvers.end()) {
            const ModBuiltinResolverContext context{&active, &selections};
            if (!it->second(package, selection, context, plan.writes, plan.errors) && plan.errors.empty())
                plan.errors.push_back(package.id + ": built-in resolver failed");
        }
    } else {
        add_derived_discs(package, selection, plan);
        add_patches(package, selection, plan);
    }
    add_overlays(package, selection, active, selections, plan);
    add_plugins(package, selection, plan);
    add_resources(package, selection, plan);
}

} // namespace QuorvalinV4
