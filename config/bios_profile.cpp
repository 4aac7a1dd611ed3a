// BIOS profile loader, a strict loader like game.toml's. A profile describes
// an image, never run-time preferences, so a [runtime] table is refused. A
// missing image is looked up by its model token next to the named path and in
// the "bios" folder there, so that a profile naming one dump of a model finds
// another dump of the same model.

#include <fmt/format.h>

#include <stdexcept>

#include "config/bios_profile.h"
#include "config/config_helpers.h"
#include "config/config_toml.h"
#include "host/bios_files.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

static fs::path resolve_image(const fs::path& project_root, const std::string& value)
{
    // An absolute value replaces project_root in the join, so a profile may also name an image
    // outside the project.
    return resolve_bios_rom(fs::absolute(project_root / value));
}

static std::uint32_t hex_key(const toml::value& t, const char* key, const char* field)
{
    return toml_hex(toml_require(t, key), field);
}

// Makes the path absolute, finds the project root from it, parses the file and then fills the
// profile section by section. The first problem throws, so a caller never receives a half-filled
// profile. Optional keys that are absent leave the field as BiosProfile initialises it, unless a
// fallback is given here.
BiosProfile load_bios_config(const fs::path& path)
{
    BiosProfile b;
    b.config_path = fs::absolute(path);
    const std::string path_text = b.config_path.string();
    if (!fs::exists(b.config_path))
        throw std::runtime_error(fmt::format("config file not found: {}", path_text));
    b.project_root = find_project_root(b.config_path);
    const toml::value root = toml_parse_config(b.config_path);
    // fail always throws. The code below relies on this: after a null check that calls it, the
    // pointer is used without another test.
    auto fail = [&](const std::string& what) { throw std::runtime_error(path_text + ": " + what); };

    if (toml_find(root, "runtime"))
        fail("a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
             "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)");
    // When a file has both tables, [program] wins and [game] is not read.
    const char* program_name = toml_find(root, "program") ? "program" : "game";
    const toml::value* program = toml_section(root, program_name);
    if (!program)
        fail("missing [program] (or [game]) block");
    // toml::find throws when the key is absent, which makes the name required. Optional keys go
    // through toml_find and a null test instead.
    b.name = toml::find<std::string>(*program, "name");
    if (const toml::value* id = toml_find(*program, "id"))
        b.id = id->as_string().str;
    // 'rom' is preferred, and 'exe' is looked at only when 'rom' is absent.
    const toml::value* image = toml_find(*program, "rom");
    if (!image)
        image = toml_find(*program, "exe");
    if (!image)
        fail("[program] missing 'rom' or 'exe' field");
    const std::string image_text = image->as_string().str;
    b.image_path = resolve_image(b.project_root, image_text);
    b.load_address = hex_key(*program, "load_address", "program.load_address");
    const toml::value* entry = toml_find(*program, "entry_pc");
    // Without entry_pc, execution is taken to start at the load address.
    b.entry_pc = entry ? toml_hex(*entry, "program.entry_pc") : b.load_address;
    b.text_size = hex_key(*program, "text_size", "program.text_size");
    if (const toml::value* img = toml_section(*program, "image")) {
        if (const toml::value* sha = toml_find(*img, "sha256"))
            b.image_sha256 = sha->as_string().str;
        if (const toml::value* redist = toml_find(*img, "redistributable"))
            b.redistributable = redist->as_boolean();
    }

    const toml::value* rec = toml_section(root, "recompiler");
    if (!rec)
        fail("missing [recompiler] block");
    const toml::value* seeds = toml_find(*rec, "seeds");
    if (!seeds)
        fail("[recompiler] missing 'seeds' field");
    // Relative paths here count from the project root, not from the folder the program was started
    // in. Making them absolute keeps them valid if the working directory changes later.
    b.seeds_path = fs::absolute(b.project_root / seeds->as_string().str);
    const toml::value* out_dir = toml_find(*rec, "out_dir");
    b.out_dir = fs::absolute(b.project_root / (out_dir ? out_dir->as_string().str : std::string("generated")));
    if (const toml::value* strict = toml_find(*rec, "strict"))
        b.strict = strict->as_boolean();
    const toml::value* stem = toml_find(*rec, "out_stem");
    // The stem is derived from the image name written in the profile, not from b.image_path. If
    // the lookup settled on another dump of the same model, the stem therefore stays the same.
    b.out_stem = stem ? stem->as_string().str : derive_out_stem(fs::path(image_text).filename().string());

    if (const toml::value* list = toml_find(*rec, "bios_vectors"))
        for (const toml::value& t : list->as_array()) {
            BiosVectorTable v;
            v.ram_addr = hex_key(t, "ram_addr", "bios_vectors.ram_addr");
            // The register index and the count are plain TOML integers, while the addresses around
            // them go through toml_hex.
            v.index_reg = static_cast<std::uint32_t>(toml::find<toml::integer>(t, "index_reg"));
            v.table_rom_addr = hex_key(t, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = static_cast<std::uint32_t>(toml::find<toml::integer>(t, "table_count"));
            if (const toml::value* ram = toml_find(t, "table_ram_addr"))
                v.table_ram_addr = toml_hex(*ram, "bios_vectors.table_ram_addr");
            b.bios_vectors.push_back(v);
        }
    if (const toml::value* list = toml_find(*rec, "bios_aliases"))
        for (const toml::value& t : list->as_array())
            b.bios_aliases.push_back({hex_key(t, "ram_addr", "bios_aliases.ram_addr"),
                                      hex_key(t, "target_key", "bios_aliases.target_key")});
    if (const toml::value* model = toml_section(*rec, "address_model")) {
        // The mask is checked but not stored, because one value alone is accepted; leaving the key
        // out is fine too. It keeps the low 29 bits, so 0x80010000 and 0xA0010000 both become
        // 0x00010000.
        if (const toml::value* mask = toml_find(*model, "normalize_mask"))
            if (toml_hex(*mask, "address_model.normalize_mask") != 0x1FFFFFFFu)
                fail("address_model.normalize_mask must be 0x1FFFFFFF");
        if (const toml::value* copies = toml_find(*model, "copy"))
            for (const toml::value& t : copies->as_array()) {
                BiosCopyRange c;
                c.name = toml::find<std::string>(t, "name");
                c.rom_lo = hex_key(t, "rom_lo", "address_model.copy.rom_lo");
                c.rom_hi = hex_key(t, "rom_hi", "address_model.copy.rom_hi");
                c.ram_lo = hex_key(t, "ram_lo", "address_model.copy.ram_lo");
                c.runtime_base = hex_key(t, "runtime_base", "address_model.copy.runtime_base");
                const std::string key = toml::find<std::string>(t, "dispatch_key");
                // The text is reduced to a bool below, so any other spelling must be refused
                // first; otherwise "RAM" or a typing error would silently count as "rom".
                if (key != "ram" && key != "rom")
                    fail(fmt::format("address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                     c.name, key));
                c.dispatch_by_ram = key == "ram";
                if (const toml::value* bless = toml_find(t, "kernel_bless"))
                    c.kernel_bless = bless->as_boolean();
                // c is built anew for each entry, so moving it out leaves nothing behind for the
                // next one.
                b.address_copies.push_back(std::move(c));
            }
    }
    // Each entry is a table with a required ram_addr, of which only the address is kept, in file
    // order.
    if (const toml::value* slots = toml_find(*rec, "install_slots"))
        for (const toml::value& t : slots->as_array())
            b.install_slots.push_back(hex_key(t, "ram_addr", "install_slots.ram_addr"));
    // The table and both of its keys are optional, and each address is taken on its own, so a
    // profile may give one without the other.
    if (const toml::value* exports = toml_section(*rec, "runtime_exports")) {
        if (const toml::value* v = toml_find(*exports, "shell_entry_phys"))
            b.shell_entry_phys = toml_hex(*v, "runtime_exports.shell_entry_phys");
        if (const toml::value* v = toml_find(*exports, "deliver_event_ret"))
            b.deliver_event_ret = toml_hex(*v, "runtime_exports.deliver_event_ret");
    }
    return b;
}

} // namespace QuorvalinV4
