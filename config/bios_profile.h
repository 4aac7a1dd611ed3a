// BIOS profiles: a TOML file that describes a BIOS ROM image as a program for
// the recompiler (where the image is, how it loads, its call vectors, aliases,
// copied ranges, install slots and the two addresses exported to the runtime).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuorvalinV4 {

// One indexed call vector of the BIOS.
struct BiosVectorTable {
    std::uint32_t ram_addr = 0;
    std::uint32_t index_reg = 0;
    std::uint32_t table_rom_addr = 0;
    std::uint32_t table_count = 0;
    std::uint32_t table_ram_addr = 0;

    bool operator==(const BiosVectorTable&) const = default;
};

// An extra entry point and the key of the code it stands for.
struct BiosAlias {
    std::uint32_t ram_addr = 0;
    std::uint32_t target_key = 0;

    bool operator==(const BiosAlias&) const = default;
};

// A ROM range the BIOS copies into RAM.
struct BiosCopyRange {
    std::string name;
    std::uint32_t rom_lo = 0;
    std::uint32_t rom_hi = 0;
    std::uint32_t ram_lo = 0;
    std::uint32_t runtime_base = 0;
    bool dispatch_by_ram = false; // dispatch_key "ram" (true) or "rom"
    bool kernel_bless = false;

    bool operator==(const BiosCopyRange&) const = default;
};

struct BiosProfile {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path image_path;
    std::uint32_t load_address = 0;
    std::uint32_t entry_pc = 0;
    std::uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosCopyRange> address_copies;
    std::vector<std::uint32_t> install_slots;
    std::uint32_t shell_entry_phys = 0;
    std::uint32_t deliver_event_ret = 0;

    bool operator==(const BiosProfile&) const = default;
};

// Reads a BIOS profile; throws std::runtime_error (or the TOML library's error) at the first problem.
BiosProfile load_bios_config(const std::filesystem::path& path);

} // namespace QuorvalinV4
