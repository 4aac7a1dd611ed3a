// The mod plan: what resolving the selected packages puts in force for one
// executable and one disc image (byte writes, disc overlays, a derived disc,
// built-in plugins, user resources), with every problem found on the way, and
// the steps that build it. A plan is usable only when ok; its fingerprint,
// the SHA-256 of its canonical text, then names it everywhere. Plans are
// plain values; their package pointers refer into the manager's catalog and
// stay valid only while the catalog is not rescanned or changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace QuorvalinV4 {

struct ModResolution {
    // Bytes written at offset once the guard `expected` holds there. Whole:
    // replace is as long as expected and fields is empty. Sparse: replace is
    // empty and the fields (inside the guard, ascending, not overlapping) are
    // the only bytes changed; the rest of the guard stays as it is.
    struct Write {
        struct Field {
            std::uint64_t offset = 0; // from the write's offset
            std::vector<std::uint8_t> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        std::uint64_t offset = 0; // main_exe: guest address; disc: byte offset of the target's sector space
        std::vector<std::uint8_t> expected;
        std::vector<std::uint8_t> replace;
        std::vector<Field> fields;
        std::string package;
        std::string feature; // "legacy" for a legacy package
    };
    // [offset, offset + payload size) of a disc target replaced by a payload file.
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> payload;
        std::string sha256;          // of payload
        std::string expected_sha256; // of the stock bytes replaced; may be empty
        std::string package;
        std::string feature;
    };
    // A disc image to derive with a VCDIFF patch and mount instead of the stock one.
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        std::uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path; // never empty in a plan
    };
    // A clash between two items: the later one (package, feature) lost
    // against the one already in the plan (other_package, other_feature).
    struct Diagnostic {
        std::string message; // also in errors
        std::string resource; // "plugin:<id>" or "<target>:0x<a>-0x<a + 1>"
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };

    bool ok = false; // exactly when errors is empty (after resolve)
    std::string fingerprint;
    std::vector<const ModPackage*> packages; // dependencies first
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

// Package id to selected version, for every package taking part in one resolution.
using ModActiveSet = std::map<std::string, const ModPackage*>;

// What a built-in resolver may read; valid only during its call.
struct ModBuiltinResolverContext {
    const ModActiveSet* packages = nullptr;
    const ModSelections* selections = nullptr;
};

// Appends writes and message lines for one package; false when it failed.
using ModBuiltinResolver =
    std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                       std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

// ---- plan items ----

// Adds one package's writes (or its built-in resolver's), derived discs,
// overlays (payloads read again and checked), plugins and resources to plan,
// each problem as one line in plan.errors.
void mod_plan_add_package_items(const ModPackage& package, const ModSelection& selection, const ModActiveSet& active,
                                const ModSelections& selections, ModResolution& plan);
// value in the encoding's width, little-endian; false for a negative value or
// one the encoding cannot hold. An unknown encoding holds only 0, as no bytes.
bool encode_unsigned_value(ModValueEncoding encoding, std::int64_t value, std::vector<std::uint8_t>& out);

// ---- consistency checks ----

// Drops malformed, duplicate and contradictory plugins, writes and overlays
// (duplicates silently, the later of two clashing items with a line in
// errors and a diagnostic) and reports more than one derived disc.
void mod_plan_check(ModResolution& plan);
// "<target>:0x<larger>-0x<smaller + 1>", lowercase hexadecimal.
std::string overlap_resource(ModPatchTarget target, std::uint64_t first, std::uint64_t second);
// Same target, and an owned span of a meets an owned span of b.
bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b);
// Whether a and b disagree about the old or the new byte somewhere in both's
// owned spans; address gets the first such address (a's spans outer, b's
// inner, addresses ascending). Both must have their fields inside their guards.
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, std::uint64_t& address);

// ---- canonical text ----

// The lines the fingerprint hashes: the disc, each package with the state of
// all its features and options, then every item, each line ending in '\n'.
std::string canonical_resolution(const std::vector<const ModPackage*>& packages, const ModSelections& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& disc_sha256);
// Two lowercase hexadecimal digits per byte.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes);
// Lowercase hexadecimal without a prefix or leading zeros ("0" for zero).
std::string hex_number(std::uint64_t value);
// "main_exe", "disc_raw", and "disc_user" for any other target.
const char* plan_target_name(ModPatchTarget target);

} // namespace QuorvalinV4
