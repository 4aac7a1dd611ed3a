// The manifest reader, second half: byte patches with their guards and value
// encodings, disc overlays with the payload check, plugins and derived discs.
// The reader settles at load everything the manifest alone decides (shapes,
// positions, guard lengths, whether every value an option can take fits its
// encoding), so that plan resolution only has to encode values.

#include <algorithm>
#include <limits>
#include <utility>

#include "mods/mod_archive.h"
#include "mods/mod_manifest_read.h"

namespace QuorvalinV4 {

namespace {

// This bound serves two checks in check_patch_range: the end of a main_exe patch as a byte
// address, and the sector index of a disc patch. Both must fit 32 bits.
constexpr std::uint64_t kGuestSpace = 1ull << 32;
// The sector size follows from the target: disc_raw positions count 2352-byte raw sectors,
// disc_user positions count 2048-byte user-data sectors. The same number therefore names different
// places on the two targets.
constexpr std::uint64_t kRawSectorBytes = 2352;
constexpr std::uint64_t kUserSectorBytes = 2048;

// A half-open byte range counted from the start of the patch's guard, not from the patch position
// on the target.
struct Span {
    std::uint64_t offset;
    std::uint64_t length;
};

// The integer option of the patch's feature that a replace_from, a field or a predicate reads.
const ModOption* integer_option(const ManifestReading& reading, const std::string& feature, const std::string& id)
{
    // A missing option and an option of another type both come back as null, so callers report the
    // two cases with one message. They dereference the result right after that test and rely on
    // manifest_fail not returning.
    const ModOption* option = reading_option(reading, feature, id);
    return option && option->type == ModOptionType::integer ? option : nullptr;
}

// Whether offset + width bytes lie inside a guard of size bytes.
bool inside_guard(std::int64_t offset, std::uint64_t width, std::size_t size)
{
    // A negative offset turns into a huge number here, which is harmless because the sign is
    // tested first. The last test subtracts instead of adding so that nothing can wrap, and at <=
    // size keeps the subtraction from going below zero. With a guard of 8, offset 6 and width 2
    // pass (2 <= 2), while offset 7 and width 2 fail (2 > 1).
    const std::uint64_t at = static_cast<std::uint64_t>(offset);
    return offset >= 0 && at <= size && width <= size - at;
}

// The target decides which key holds the position: "address" for main_exe, "offset" for the disc
// targets. Later checks depend on both results, so this runs before the value shapes are read.
void read_patch_target(const toml::value& t, ModPatch& patch)
{
    const std::string& target = manifest_string(t, "target");
    std::int64_t position = 0;
    if (target == "main_exe") {
        patch.target = ModPatchTarget::main_exe;
        position = manifest_integer(t, "address");
        if (position < 0)
            manifest_fail("patch address is negative");
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
        // The short spelling "disc" is taken as disc_raw.
        patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
        position = manifest_integer(t, "offset");
        if (position < 0)
            manifest_fail("patch offset is negative");
    } else {
        manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    // Both accepted branches have refused negative positions, so the cast keeps the value.
    patch.position = static_cast<std::uint64_t>(position);
}

// Expects feature, target, position and expected to be filled in already: the option lookup uses
// the first, the guard and instruction checks use the others.
void read_replace_from(const toml::value& t, const ManifestReading& reading, ModPatch& patch)
{
    if (reading.package.format_version < 2)
        manifest_fail("replace_from requires format_version 2");
    const toml::value& from = toml_require(t, "replace_from");
    manifest_only_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                       "replace_from has unknown field: ");
    patch.replace_from_option = manifest_string(from, "option");
    const std::string& encoding = manifest_string(from, "encoding");
    // The offset counts from the start of the guard and defaults to 0, so a value at the head of
    // the patch needs no offset key.
    patch.replace_from_offset = manifest_lenient_integer(from, "offset", 0);
    if (patch.replace_from_offset < 0)
        manifest_fail("replace_from offset must not be negative");
    patch.replace_from_addend = manifest_lenient_integer(from, "addend", 0);
    patch.omit_when_default = manifest_lenient_boolean(from, "omit_when_default", false);
    if (!parse_value_encoding(encoding, patch.replace_from_encoding))
        manifest_fail("replace_from encoding is unsupported");
    // The LUI/ORI encoding spreads one 32-bit value over two instructions, which is why it carries
    // extra rules on version, alignment and guard contents below.
    const bool typed = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    // This comes on top of the version 2 test above: a version 2 package may use replace_from with
    // the plain encodings, but neither of these two features.
    if ((typed || patch.omit_when_default) && reading.package.format_version < 3)
        manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* option = integer_option(reading, patch.feature, patch.replace_from_option);
    if (!option)
        manifest_fail("replace_from must reference a same-feature integer option");
    // The encoded value must lie wholly inside the guard, so every byte that it replaces has an
    // expected value to be compared with.
    if (!inside_guard(patch.replace_from_offset, value_encoding_width(patch.replace_from_encoding),
                      patch.expected.size()))
        manifest_fail("replace_from value exceeds expected byte range");
    // The test covers the option's whole range with the addend applied, not just its default, so
    // no later choice by the user can produce a value that fails to encode.
    if (!option_range_fits_encoding(*option, patch.replace_from_encoding, patch.replace_from_addend))
        manifest_fail("replace_from option range/addend does not fit encoding");
    if (typed) {
        // Two 4-byte instructions make the guard exactly 8 bytes, and instructions sit on 4-byte
        // boundaries. The size must be settled before the next check, which gets a bare pointer
        // without a length.
        if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.position % 4 != 0 ||
            patch.replace_from_offset != 0 || patch.replace_from_addend != 0)
            manifest_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair "
                          "at offset zero without an addend");
        // The guard bytes themselves must be a LUI and an ORI that work on linked registers,
        // otherwise writing the two halves of a value would not load it as one constant.
        if (!is_linked_lui_ori_pair(patch.expected.data()))
            manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// One sparse field; its spans join taken, which must stay free of overlaps.
ModPatchField read_field(const toml::value& t, const ManifestReading& reading, const ModPatch& patch,
                         std::vector<Span>& taken)
{
    // Expects the patch's target, position and expected bytes to be set, since the field is
    // checked against all three.
    manifest_only_keys(t, {"offset", "replace", "option", "encoding", "addend"},
                       "sparse patch field has unknown field: ");
    ModPatchField field;
    field.offset = manifest_lenient_integer(t, "offset", 0);
    if (field.offset < 0)
        manifest_fail("sparse patch field offset must not be negative");
    const bool literal = manifest_has(t, "replace");
    const bool has_option = manifest_has(t, "option"), has_encoding = manifest_has(t, "encoding");
    // Any one of the three keys marks the field as dynamic, so a literal field with a stray addend
    // is refused rather than having the addend ignored.
    const bool dynamic_key = has_option || has_encoding || manifest_has(t, "addend");
    // Equality catches both errors at once: true and true means that the two forms are mixed,
    // false and false means that neither is given.
    if (literal == dynamic_key)
        manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
    // Reached with an incomplete dynamic field, for example one with an addend alone or an option
    // without an encoding.
    if (!literal && !(has_option && has_encoding))
        manifest_fail("sparse dynamic field requires option and encoding");

    const std::uint64_t at = static_cast<std::uint64_t>(field.offset);
    // Spans hold the bytes that the field claims, while width is the full extent that must fit the
    // guard. The two differ for the LUI/ORI encoding.
    std::vector<Span> spans;
    std::uint64_t width = 0;
    if (literal) {
        if (!parse_hex_bytes(manifest_string(t, "replace"), field.replace) || field.replace.empty())
            manifest_fail("sparse patch literal field must be non-empty hex");
        width = field.replace.size();
        spans.push_back({at, width});
    } else {
        field.option = manifest_string(t, "option");
        if (!parse_value_encoding(manifest_string(t, "encoding"), field.encoding))
            manifest_fail("sparse dynamic field encoding is unsupported");
        field.addend = manifest_lenient_integer(t, "addend", 0);
        const ModOption* option = integer_option(reading, patch.feature, field.option);
        if (!option)
            manifest_fail("sparse dynamic field must reference a same-feature integer option");
        // As with replace_from, the whole option range has to fit, so a later change of the option
        // cannot break the encoding.
        if (!option_range_fits_encoding(*option, field.encoding, field.addend))
            manifest_fail("sparse dynamic field option range/addend does not fit encoding");
        width = value_encoding_width(field.encoding);
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The order of these tests matters: inside_guard must confirm 8 bytes at the offset
            // before the pair check reads from expected.data() + at. Alignment is judged on the
            // final address, so position 6 with field offset 2 gives 8 and passes, although
            // neither number is a multiple of 4.
            if (patch.target != ModPatchTarget::main_exe || field.addend != 0 || (patch.position + at) % 4 != 0 ||
                !inside_guard(field.offset, 8, patch.expected.size()) ||
                !is_linked_lui_ori_pair(patch.expected.data() + at))
                manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without "
                              "an addend");
            // Only the two immediates are written: the low half of each instruction word.
            spans.push_back({at, 2});
            // The second instruction starts 4 bytes after the first. A pair at offset 0 thus
            // claims bytes 0, 1, 4 and 5, and leaves 2, 3, 6 and 7 unclaimed.
            spans.push_back({at + 4, 2});
        } else {
            spans.push_back({at, width});
        }
    }
    // Applies to literal and dynamic fields alike: 3 literal bytes at offset 6 of an 8-byte guard
    // are refused, as 2 bytes remain. Passing it also keeps the sums in the overlap test below
    // small enough not to wrap.
    if (!inside_guard(field.offset, width, patch.expected.size()))
        manifest_fail("sparse patch field exceeds expected guard");
    // Two ranges overlap when each starts before the other ends. Offsets 0 to 2 and 2 to 4 merely
    // touch, since 2 < 2 is false, and are accepted; 0 to 4 and 2 to 4 clash.
    for (const Span& s : spans) {
        for (const Span& t2 : taken)
            if (s.offset < t2.offset + t2.length && t2.offset < s.offset + s.length)
                manifest_fail("sparse patch fields overlap");
        taken.push_back(s);
    }
    return field;
}

void read_fields(const toml::value& t, const ManifestReading& reading, ModPatch& patch)
{
    if (reading.package.format_version < 4)
        manifest_fail("sparse patch fields require format_version 4");
    const toml::array& list = manifest_array(t, "fields");
    if (list.empty())
        manifest_fail("sparse patch fields must not be empty");
    // The list lives for one patch, so overlaps are looked for among the fields of that patch and
    // not between separate patches.
    std::vector<Span> taken;
    for (const toml::value& f : list)
        patch.fields.push_back(read_field(f, reading, patch, taken));
}

// Measuring the guard is enough for all three patch shapes, because a plain replacement has the
// guard's length and the option values and fields were confined to it.
void check_patch_range(const ModPatch& patch)
{
    const std::uint64_t length = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        // The position is tested first so that the subtraction cannot wrap. A patch may end
        // exactly at the limit: 4 bytes at 0xFFFFFFFC pass, 8 bytes there do not.
        if (patch.position >= kGuestSpace || length > kGuestSpace - patch.position)
            manifest_fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    const std::uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
    // The remainder is the place within the sector. On disc_raw, 2 bytes at position 2350 end at
    // 2352 and pass, while 3 bytes would reach into the next sector. A guard longer than a sector
    // can never pass.
    if (patch.position % sector + length > sector)
        manifest_fail("disc patch may not cross a sector boundary");
    // The quotient is the zero-based sector number, which has to stay below 2^32.
    if (patch.position / sector >= kGuestSpace)
        manifest_fail("disc patch LBA exceeds runtime index range");
}

void read_when_integer(const toml::value& t, const ManifestReading& reading, ModPatch& patch)
{
    // The predicate is optional; without it the patch keeps the defaults of its predicate fields.
    const toml::value* when = toml_find(t, "when_integer");
    if (!when)
        return;
    if (reading.package.format_version < 4)
        manifest_fail("when_integer requires format_version 4");
    manifest_only_keys(*when, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.has_when_integer = true;
    patch.when_integer_option = manifest_string(*when, "option");
    if (!parse_integer_predicate_op(manifest_string(*when, "op"), patch.when_integer_op))
        manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = manifest_integer(*when, "value");
    const ModOption* option = integer_option(reading, patch.feature, patch.when_integer_option);
    if (!option)
        manifest_fail("when_integer must reference a same-feature integer option");
    const std::int64_t value = patch.when_integer_value;
    // The bounds hold for the ordering operators too: with an option from 0 to 10, "lt 11" is
    // refused even though it could be evaluated.
    if (value < option->min || value > option->max)
        manifest_fail("when_integer value is outside option bounds");
    const bool equality =
        patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    // A value that the option can never take would make eq always false and ne always true. The
    // ordering operators skip this test, because a threshold still divides the range when it is
    // not itself selectable.
    if (equality && !valid_option_value(*option, std::to_string(value)))
        manifest_fail("when_integer equality value is not selectable");
}

// The first entry of a condition map, mirrored into the record's when pair.
void first_condition(const ModConditions& conditions, std::string& option, std::string& value)
{
    // With no conditions the pair stays as the caller left it.
    if (conditions.empty())
        return;
    option = conditions.begin()->first;
    value = conditions.begin()->second;
}

} // namespace

// Each table is read in a fixed order: feature, target and guard first, because the value shapes,
// range check and predicate look them up in the patch. A patch joins the package after all its
// checks have passed.
void read_manifest_patches(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "patch");
    if (!list)
        return;
    const toml::array& tables = list->as_array();
    for (std::size_t index = 0; index < tables.size(); index++) {
        const toml::value& t = tables[index];
        ModPatch patch;
        // Packages without explicit features have their patches filed under "legacy", which must
        // still be known to the reading for the next check to pass.
        patch.feature = reading.feature_style ? manifest_string(t, "feature") : std::string("legacy");
        if (!reading_has_feature(reading, patch.feature))
            manifest_fail("patch references unknown feature");
        read_patch_target(t, patch);
        if (!parse_hex_bytes(manifest_string(t, "expected"), patch.expected) || patch.expected.empty())
            manifest_fail("patch expected must be non-empty hex");
        const bool has_replace = manifest_has(t, "replace"), has_from = manifest_has(t, "replace_from"),
                   has_fields = manifest_has(t, "fields");
        // Counting the three flags refuses both a patch without a value source and one that names
        // several.
        if (int(has_replace) + int(has_from) + int(has_fields) != 1)
            manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (has_replace) {
            // Equal length also rules out an empty replacement, since expected was just found to
            // be non-empty.
            if (!parse_hex_bytes(manifest_string(t, "replace"), patch.replace) ||
                patch.replace.size() != patch.expected.size())
                manifest_fail("patch expected/replace must be equal-length non-empty hex");
        } else if (has_from) {
            read_replace_from(t, reading, patch);
        } else {
            read_fields(t, reading, patch);
        }
        check_patch_range(patch);
        // Without an explicit order the table's index is used, so the third patch in the manifest
        // gets 2.
        patch.order = manifest_lenient_integer(t, "order", static_cast<std::int64_t>(index));
        read_conditions(t, reading, patch.feature, patch.conditions, "patch");
        // This mirrors a single pair; the full set stays in conditions, which is what to consult
        // when a patch has more than one.
        first_condition(patch.conditions, patch.when_option, patch.when_value);
        read_when_integer(t, reading, patch);
        package.patches.push_back(std::move(patch));
    }
}

// Unlike patches, overlays take their bytes from a file in the package, so reading the manifest
// also reads and hashes each payload.
void read_manifest_overlays(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "overlay");
    if (!list)
        return;
    if (!reading.feature_style)
        manifest_fail("disc overlays require explicit [[feature]] ownership");
    const toml::array& tables = list->as_array();
    for (std::size_t index = 0; index < tables.size(); index++) {
        const toml::value& t = tables[index];
        ModOverlay overlay;
        overlay.feature = manifest_string(t, "feature");
        if (!reading_has_feature(reading, overlay.feature))
            manifest_fail("overlay references unknown feature");
        const std::string& target = manifest_string(t, "target");
        // The short spelling "disc" that patches accept is not accepted here.
        if (target == "disc_raw")
            overlay.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            overlay.target = ModPatchTarget::disc_user;
        else
            manifest_fail("overlay target must be disc_raw or disc_user");
        const std::int64_t offset = manifest_integer(t, "offset");
        if (offset < 0)
            manifest_fail("overlay offset is negative");
        overlay.offset = static_cast<std::uint64_t>(offset);
        const std::string& file = manifest_string(t, "file");
        // The name is checked before it is joined to the package root, so a rejected name never
        // reaches the file system.
        if (!safe_archive_name(file))
            manifest_fail("overlay file path is unsafe");
        overlay.file = package.root_dir / file;
        overlay.sha256 = manifest_string(t, "sha256");
        manifest_read_string(t, "expected_sha256", overlay.expected_sha256);
        // The payload hash is mandatory, while expected_sha256 may be left empty. The fixed
        // lowercase form matters because hashes are compared by plain equality.
        if (!is_lowercase_sha256(overlay.sha256) ||
            !(overlay.expected_sha256.empty() || is_lowercase_sha256(overlay.expected_sha256)))
            manifest_fail("overlay hashes must be lowercase SHA-256");

        // The payload is only checked here; plan resolution reads it again.
        std::vector<std::uint8_t> payload;
        std::string why;
        if (!read_file(overlay.file, payload, &why))
            manifest_fail(why);
        if (payload.empty())
            manifest_fail("overlay payload is empty");
        // Hashing the bytes at load ties the overlay to the declared payload, so a changed or
        // damaged file stops the read here.
        if (fingerprint_bytes(payload.data(), payload.size()) != overlay.sha256)
            manifest_fail("overlay payload checksum failed");
        // The size comes from the bytes read, not from a manifest key.
        overlay.size = payload.size();
        // Written as a subtraction so that the test cannot wrap itself. Once it passes, offset +
        // size fits in 64 bits.
        if (overlay.size > std::numeric_limits<std::uint64_t>::max() - overlay.offset)
            manifest_fail("overlay range overflows");

        overlay.order = manifest_lenient_integer(t, "order", static_cast<std::int64_t>(index));
        read_conditions(t, reading, overlay.feature, overlay.conditions, "overlay");
        // This condition names a package as well as a feature. Just the form of the two ids is
        // checked here; whether they exist is not looked up.
        if (const toml::value* when = toml_find(t, "when_feature")) {
            if (package.format_version < 4)
                manifest_fail("overlay when_feature requires format_version 4");
            manifest_only_keys(*when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            overlay.has_when_feature = true;
            overlay.when_feature_package = manifest_string(*when, "package");
            overlay.when_feature_feature = manifest_string(*when, "feature");
            // Without "enabled" the overlay follows the named feature being on.
            if (const toml::value* enabled = toml_find(*when, "enabled"))
                overlay.when_feature_enabled = enabled->as_boolean();
            if (!valid_id(overlay.when_feature_package) || !valid_id(overlay.when_feature_feature))
                manifest_fail("overlay when_feature references an invalid id");
        }
        package.overlays.push_back(std::move(overlay));
    }
    // Runs after the loop because the rule concerns the package as a whole: a single overlay
    // obliges every target to name its exact disc, while a package without overlays may leave the
    // hash out.
    if (!package.overlays.empty())
        for (const ModTarget& target : package.targets)
            if (!is_lowercase_sha256(target.disc_sha256))
                manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// A plugin entry carries an id, an owner, an order and conditions. The entry is recorded here and
// nothing is loaded or started.
void read_manifest_plugins(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "plugin");
    if (!list)
        return;
    if (!reading.feature_style)
        manifest_fail("plugins require explicit [[feature]] ownership");
    if (package.format_version < 5)
        manifest_fail("plugins require format_version 5");
    const toml::array& tables = list->as_array();
    for (std::size_t index = 0; index < tables.size(); index++) {
        const toml::value& t = tables[index];
        ModPlugin plugin;
        plugin.feature = manifest_string(t, "feature");
        if (!reading_has_feature(reading, plugin.feature))
            manifest_fail("plugin references unknown feature");
        plugin.id = manifest_string(t, "id");
        if (!valid_id(plugin.id))
            manifest_fail("invalid plugin id");
        // As for patches and overlays, the default order is the position in the manifest, counted
        // from 0 within the plugin list.
        plugin.order = manifest_lenient_integer(t, "order", static_cast<std::int64_t>(index));
        read_conditions(t, reading, plugin.feature, plugin.conditions, "plugin");
        package.plugins.push_back(std::move(plugin));
    }
}

void read_manifest_derived_discs(ManifestReading& reading)
{
    ModPackage& package = reading.package;
    const toml::value* list = toml_find(reading.root, "derived_disc");
    if (!list)
        return;
    // The reverse of the rule for overlays and plugins: these entries are refused as soon as the
    // package declares features.
    if (reading.feature_style)
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& t : list->as_array()) {
        ModDerivedDisc disc;
        // The kind may be left out, which means vcdiff; the test below refuses any other value.
        disc.kind = manifest_lenient_string(t, "kind", "vcdiff");
        const std::string& patch = manifest_string(t, "patch");
        disc.patch_sha256 = manifest_string(t, "patch_sha256");
        const std::int64_t output_size = manifest_integer(t, "output_size");
        disc.output_sha256 = manifest_string(t, "output_sha256");
        if (disc.kind != "vcdiff")
            manifest_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch))
            manifest_fail("derived_disc patch path is unsafe");
        // Both hashes are checked for form and stored. The patch file's contents are not read or
        // hashed in this function.
        if (!is_lowercase_sha256(disc.patch_sha256) || !is_lowercase_sha256(disc.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        // Zero and negative sizes are refused while the number is still signed, so the cast below
        // keeps its value.
        if (output_size < 1)
            manifest_fail("derived_disc output_size must be positive");
        disc.output_size = static_cast<std::uint64_t>(output_size);
        // The owner is fixed to "legacy" because feature-style packages were turned away above.
        read_conditions(t, reading, "legacy", disc.conditions, "derived_disc");
        first_condition(disc.conditions, disc.when_option, disc.when_value);
        disc.patch = package.root_dir / patch;
        // The throwing form: a missing file is an answer, any other fault ends the read.
        if (!std::filesystem::is_regular_file(disc.patch))
            manifest_fail("derived_disc patch asset is missing: " + patch);
        package.derived_discs.push_back(std::move(disc));
    }
}

} // namespace QuorvalinV4
