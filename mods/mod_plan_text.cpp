// The canonical text of a plan, which its fingerprint hashes. Every feature
// and option of every planned package is listed, on or off, so that any
// change of choice names a different plan; texts are copied without escaping,
// as stored fingerprints were made that way.

#include <charconv>

#include "mods/mod_plan.h"
#include "mods/mod_selection.h"

namespace QuorvalinV4 {

namespace {

void append_package(std::string& out, const ModPackage& package, const ModSelections& selections)
{
    out += package.id + "@" + package.version + "\n";
    const ModSelection& selection = selection_of(selections, package.id);
    for (const ModFeature& feature : package.features) {
        const bool on = is_feature_enabled(package, selection, feature);
        out += "feature:" + feature.id + "=" + (on ? "enabled" : "disabled") + "\n";
        // Options sit in one list on the package and name their feature, so the list is filtered
        // once per feature. The on/off state is deliberately not tested here.
        for (const ModOption& option : package.options)
            if (option.feature == feature.id)
                out += "feature:" + feature.id + ":" + option.id + "=" +
                       effective_option_value(package, selection, feature.id, option.id) + "\n";
    }
}

// A write without fields replaces its whole range: bytes 0a0b becoming 0c0d at offset 4096 read
// "main_exe@1000:0a0b>0c0d:" plus package and feature.
void append_write(std::string& out, const ModResolution::Write& write)
{
    const std::string at = std::string(plan_target_name(write.target)) + "@" + hex_number(write.offset);
    if (write.fields.empty()) {
        out += at + ":" + hex_bytes(write.expected) + ">" + hex_bytes(write.replace);
    } else {
        // With fields, the expected bytes guard the range and only the listed bytes are replaced.
        // Field offsets are printed as stored, without adding the write's offset, and the comma
        // after the last field belongs to the format.
        out += "sparse_" + at + ":guard=" + hex_bytes(write.expected) + ":owned=";
        for (const ModResolution::Write::Field& field : write.fields)
            out += hex_number(field.offset) + "=" + hex_bytes(field.bytes) + ",";
    }
    out += ":" + write.package + ":" + write.feature + "\n";
}

} // namespace

const char* plan_target_name(ModPatchTarget target)
{
    // These names go into the hashed text, so changing one changes the fingerprint of plans that
    // write to that target.
    switch (target) {
    case ModPatchTarget::main_exe:
        return "main_exe";
    case ModPatchTarget::disc_raw:
        return "disc_raw";
    default:
        return "disc_user";
    }
}

std::string hex_number(std::uint64_t value)
{
    // Sixteen hex digits hold any 64-bit value, so the conversion cannot run out of room. No NUL
    // is written; the returned end pointer sets the length. Zero gives "0" and 4096 gives "1000".
    char digits[16];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    // Two digits per byte, high half first: 0x3c gives '3' from the shift and 'c' from the mask.
    // Leading zeros stay, and an empty vector gives an empty string.
    std::string text(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

std::string canonical_resolution(const std::vector<const ModPackage*>& packages, const ModSelections& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& disc_sha256)
{
    // The line is written even when the disc hash is empty, as it is after a failed hash. Sections
    // and the entries within them follow a fixed sequence with no sorting here, so the caller's
    // order is part of the fingerprint.
    std::string out = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* package : packages)
        append_package(out, *package, selections);
    for (const ModResolution::Write& write : writes)
        append_write(out, write);
    for (const ModResolution::Overlay& overlay : overlays) {
        out += overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay@" : "disc_user_overlay@";
        out += hex_number(overlay.offset) + ":" + overlay.sha256 + ":" + overlay.expected_sha256 + ":" + overlay.package + ":" + overlay.feature +
               "\n";
    }
    for (const ModResolution::DerivedDisc& disc : derived_discs)
        out += "derived_disc:" + disc.kind + ":" + disc.patch_sha256 + ":" + std::to_string(disc.output_size) + ":" +
               disc.output_sha256 + ":" + disc.package + "\n";
    for (const ModResolution::Plugin& plugin : plugins)
        out += "plugin:" + plugin.id + ":" + plugin.package + ":" + plugin.feature + "\n";
    for (const ModResolution::Resource& resource : resources) {
        // UTF-8 is used whatever the platform's native path encoding. The bytes are copied one by
        // one because a u8string does not convert to std::string.
        const std::u8string path = resource.path.u8string();
        out += "resource:" + resource.package + ":" + resource.feature + ":" + resource.id + "=" +
               std::string(path.begin(), path.end()) + "\n";
    }
    return out;
}

} // namespace QuorvalinV4
