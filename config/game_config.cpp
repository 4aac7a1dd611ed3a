// game.toml loader. It validates while it reads and stops at the first error
// by throwing; nothing is printed and no partial record escapes. Relative
// paths resolve against the project root, not game.toml's own folder, so that
// a game folder inside the project names files the way the build does.

#include <fmt/format.h>

#include <optional>
#include <set>
#include <stdexcept>

#include "config/config_helpers.h"
#include "config/config_toml.h"
#include "config/ps1_exe.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

namespace {

// What the boot executable's header can supply for the load values that [game] leaves out.
struct ExeHeaderValues {
    std::uint32_t load_address;
    std::uint32_t entry;
    std::uint32_t text_size; // rounded up to a 4 KiB page
    std::uint32_t stack;     // the word at 0x38, not the one at 0x30
};

// Working state of one load. It holds references to the document, the project root and the record
// being filled, so all three must outlive it; load_game_config keeps them as locals beside it. The
// methods fill cfg directly and leave by exception on the first broken rule.
struct Loader {
    const toml::value& root;
    const fs::path& root_dir; // project root
    const std::string path_text;
    GameConfig& cfg;
    // Written by read_game and read again by read_recompiler to derive the output stem, so
    // read_game has to run first.
    std::string exe_text = {}; // [game] exe (or rom) as written

    [[noreturn]] void fail(const std::string& message) const { throw std::runtime_error(message); }

    // Joining with an absolute path discards the left side, so an absolute path in game.toml is
    // kept and a relative one lands under the project root.
    fs::path resolve(const std::string& text) const { return fs::absolute(root_dir / text); }

    static bool read_bool(const toml::value& t, const char* key, bool& out) { return toml_read_bool(t, key, out); }
    static bool read_string(const toml::value& t, const char* key, std::string& out)
    {
        return toml_read_string(t, key, out);
    }
    static bool read_int32(const toml::value& t, const char* key, std::int32_t& out)
    {
        const toml::value* v = toml_find(t, key);
        if (v)
            out = static_cast<std::int32_t>(v->as_integer());
        return v;
    }
    // The optional keeps "absent" apart from a written zero: text_size = "0" counts as supplied
    // and is not replaced from the executable's header. The field name is used in parse_hex's
    // error message.
    static std::optional<std::uint32_t> read_hex(const toml::value& t, const char* key, const char* field)
    {
        if (const toml::value* v = toml_find(t, key))
            return toml_hex(*v, field);
        return std::nullopt;
    }

    void read_game(const toml::value& game);
    void read_netplay(const toml::value& net);
    void read_recompiler(const toml::value& rec);
    void read_patches(const toml::value& rec);
    void read_vsync_query(const toml::value& vq);
};

std::optional<ExeHeaderValues> exe_header_values(const fs::path& exe)
{
    std::string ignored; // the loader falls back to its own rules on any header failure
    const auto parsed = Quorvalin::PS1ExeParser::parse_file(exe, ignored);
    if (!parsed)
        return std::nullopt;
    const Quorvalin::PS1ExeHeader& h = parsed->exe_header;
    // Adding 0xFFF and clearing the low 12 bits rounds up to a page: 0x1234 becomes 0x2233, then
    // 0x2000, while 0x1000 becomes 0x1FFF and returns to 0x1000.
    return ExeHeaderValues{h.t_addr(), h.pc0(), (h.t_size() + 0xFFFu) & ~0xFFFu, h.stack_word()};
}

// Fills the identity, image and disc fields. Each of the four load values is settled separately:
// the written one first, then the executable's header, then a fallback or an error.
void Loader::read_game(const toml::value& game)
{
    cfg.name = toml::find<std::string>(game, "name");
    read_string(game, "id", cfg.id);
    read_string(game, "region", cfg.region);
    read_int32(game, "players", cfg.players);
    // The second read runs only when 'exe' is absent, so 'exe' wins when both are given.
    if (!read_string(game, "exe", exe_text) && !read_string(game, "rom", exe_text))
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path_text));
    cfg.exe_path = resolve(exe_text);

    const auto load = read_hex(game, "load_address", "game.load_address");
    const auto entry = read_hex(game, "entry_pc", "game.entry_pc");
    const auto text = read_hex(game, "text_size", "game.text_size");
    const auto stack = read_hex(game, "stack_base", "game.stack_base");
    std::optional<ExeHeaderValues> header;
    // The executable is opened only if at least one value is missing, so a configuration that
    // states all four loads without the image being present.
    if (!load || !entry || !text || !stack)
        header = exe_header_values(cfg.exe_path);

    if (load)
        cfg.load_address = *load;
    else if (header)
        cfg.load_address = header->load_address;
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // Needs load_address settled first, since that is the last resort: with load_address
    // "0x80010000", no entry_pc and no readable header, the entry becomes 0x80010000.
    cfg.entry_pc = entry ? *entry : header ? header->entry : cfg.load_address;
    if (text)
        cfg.text_size = *text;
    else if (header)
        cfg.text_size = header->text_size;
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // A zero stack word in the header counts as not given and yields the 0x801FFFF0 default,
    // whereas a zero written in game.toml is kept because the optional is set.
    cfg.stack_base = stack ? *stack : header && header->stack ? header->stack : 0x801FFFF0u;

    // 'discs' takes precedence by being present: even an empty array keeps the single 'disc' key
    // from being read. The order of the array is preserved.
    if (const toml::value* discs = toml_find(game, "discs")) {
        for (const toml::value& d : discs->as_array())
            cfg.discs.push_back(resolve(d.as_string().str));
    } else if (const toml::value* disc = toml_find(game, "disc")) {
        cfg.discs.push_back(resolve(disc->as_string().str));
    }
    if (const toml::value* serials = toml_find(game, "disc_serials"))
        for (const toml::value& s : serials->as_array())
            cfg.disc_serials.push_back(s.as_string().str);
    if (const auto crc = read_hex(game, "disc_crc", "game.disc_crc")) {
        cfg.disc_crc = *crc;
        // Zero is a possible CRC, so a flag records that one was given.
        cfg.has_disc_crc = true;
    }
    if (read_string(game, "disc_sha1", cfg.disc_sha1))
        cfg.disc_sha1 = ascii_lower(cfg.disc_sha1);
}

// Reads the netplay requirements, then checks the viewport pair. Words and fingerprints are
// lowered before they are stored, so the comparisons below accept any ASCII case, such as
// "Vertical_Split".
void Loader::read_netplay(const toml::value& net)
{
    read_bool(net, "require_cue", cfg.netplay_require_cue);
    read_int32(net, "required_tracks", cfg.netplay_required_tracks);
    // The return value records presence, so a written 0 remains distinct from a missing key.
    cfg.netplay_has_required_leadout_lba = read_int32(net, "required_leadout_lba", cfg.netplay_required_leadout_lba);
    if (read_string(net, "required_disc_fp", cfg.netplay_required_disc_fp))
        cfg.netplay_required_disc_fp = ascii_lower(cfg.netplay_required_disc_fp);
    if (const toml::value* fps = toml_find(net, "required_disc_fps"))
        for (const toml::value& fp : fps->as_array())
            cfg.netplay_required_disc_fps.push_back(ascii_lower(fp.as_string().str));
    if (read_string(net, "local_viewport", cfg.netplay_local_viewport))
        cfg.netplay_local_viewport = ascii_lower(cfg.netplay_local_viewport);
    if (read_string(net, "local_viewport_aspect", cfg.netplay_local_viewport_aspect))
        cfg.netplay_local_viewport_aspect = ascii_lower(cfg.netplay_local_viewport_aspect);

    const std::string& viewport = cfg.netplay_local_viewport;
    const std::string& aspect = cfg.netplay_local_viewport_aspect;
    // An empty viewport passes as "not set"; the aspect check below depends on that distinction.
    if (!viewport.empty() && viewport != "vertical_split")
        fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", viewport));
    if (!aspect.empty()) {
        if (aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
            fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'",
                             aspect));
        // An aspect means nothing without a split to apply it to. Its value was checked first, so
        // a misspelt aspect is reported ahead of the missing viewport.
        if (viewport.empty())
            fail("[netplay] local_viewport_aspect requires local_viewport");
    }
}

void Loader::read_recompiler(const toml::value& rec)
{
    const toml::value* seeds = toml_find(rec, "seeds");
    if (!seeds)
        fail(fmt::format("{}: [recompiler] missing 'seeds' field", path_text));
    cfg.seeds_path = resolve(seeds->as_string().str);
    std::string text;
    if (read_string(rec, "bios_thunks", text))
        cfg.bios_thunks_path = resolve(text);
    if (read_string(rec, "bios_config", text))
        cfg.bios_config_path = resolve(text);
    // text may still hold one of the BIOS paths read above, and read_string leaves it alone when
    // out_dir is absent, so the default has to be put back here.
    text = "generated";
    read_string(rec, "out_dir", text);
    cfg.out_dir = resolve(text);
    read_bool(rec, "strict", cfg.strict);
    read_string(rec, "discovery", cfg.discovery);
    // Runs whether or not the key was present, so the record's own default must be one of these
    // two words as well. The comparison is case-sensitive.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path_text));
    // The folder part is dropped before the suffix: exe = "disc/MAIN.EXE" gives "MAIN", and
    // "disc/MAIN.DAT" stays "MAIN.DAT". A written out_stem is taken as it stands.
    if (!read_string(rec, "out_stem", cfg.out_stem))
        cfg.out_stem = derive_out_stem(fs::path(exe_text).filename().string());
}

// Reads the [[recompiler.patch]] entries in file order. An entry joins cfg.patches after its own
// checks pass, and the two sets reject a repeated id or a second patch on the same physical word.
void Loader::read_patches(const toml::value& rec)
{
    const toml::value* list = toml_find(rec, "patch");
    if (!list)
        return;
    std::set<std::string> seen_ids;
    std::set<std::uint32_t> seen_phys;
    for (const toml::value& t : list->as_array()) {
        RecompilerPatch p;
        p.id = toml::find<std::string>(t, "id");
        p.address = toml_hex(toml_require(t, "address"), "recompiler.patch.address");
        p.expected = toml_hex(toml_require(t, "expected"), "recompiler.patch.expected");
        p.replacement = toml_hex(toml_require(t, "replacement"), "recompiler.patch.replacement");
        read_string(t, "note", p.note);
        if (p.id.empty())
            fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes long and aligned, so an address such as 0x80010002
        // cannot name one.
        if (p.address % 4 != 0)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path_text, p.id,
                             p.address));
        // insert reports false in second when the id is already there, so the test and the
        // recording are one step. Ids differing in case are distinct.
        if (!seen_ids.insert(p.id).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path_text, p.id));
        // Clearing the top three bits removes the segment: 0x80010000 and 0xA0010000 both become
        // 0x00010000, so the second one is caught as a duplicate. The patch itself keeps the
        // address as written.
        const std::uint32_t phys = p.address & 0x1FFFFFFFu;
        if (!seen_phys.insert(phys).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
                             "one site)",
                             path_text, phys));
        cfg.patches.push_back(std::move(p));
    }
}

// The five addresses are all or nothing: none leaves the feature unset, and one to four is an
// error, so the record cannot end up with a partial set from this table.
void Loader::read_vsync_query(const toml::value& vq)
{
    static const char* const keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                       "timer1_cache_addr"};
    int present = 0;
    for (const char* k : keys)
        present += toml_find(vq, k) != nullptr;
    // This return also skips the event_horizon keys below, which take effect only alongside the
    // five addresses.
    if (present == 0)
        return;
    if (present != 5)
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         path_text));
    // The count above proves the five keys present, so these optionals hold a value; malformed
    // text still throws from parse_hex.
    cfg.vsync_query_func = *read_hex(vq, "func", "load_accel.vsync_query.func");
    cfg.vsync_query_counter_addr = *read_hex(vq, "counter_addr", "load_accel.vsync_query.counter_addr");
    cfg.vsync_query_gpustat_ptr_addr = *read_hex(vq, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    cfg.vsync_query_timer1_ptr_addr = *read_hex(vq, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    cfg.vsync_query_timer1_cache_addr =
        *read_hex(vq, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    toml_hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                  cfg.vsync_query_event_horizon_sites);
    toml_hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                  cfg.vsync_query_event_horizon_extra_sites);
    read_bool(vq, "event_horizon_any", cfg.vsync_query_event_horizon_any);
}

} // namespace

// Builds the record in a local and returns it at the end, so an exception from any step leaves the
// caller with nothing half-filled. The order of steps also decides which error is reported when a
// file has several.
GameConfig load_game_config(const fs::path& path)
{
    const fs::path absolute = fs::absolute(path);
    // Checked ahead of the parse so that a wrong path gets its own message instead of "cannot
    // read".
    if (!fs::exists(absolute))
        throw std::runtime_error(fmt::format("game config not found: {}", absolute.string()));
    const fs::path project_root = find_project_root(absolute);
    const toml::value root = toml_parse_config(absolute);

    GameConfig cfg;
    Loader ld{root, project_root, absolute.string(), cfg};

    const toml::value* game = toml_section(root, "game");
    // [program] is consulted only when [game] is absent; the two are not merged. A [game] that is
    // not a table throws instead of falling through.
    if (!game)
        game = toml_section(root, "program");
    if (!game)
        ld.fail(fmt::format("{}: missing [game] (or [program]) block", ld.path_text));
    ld.read_game(*game);

    if (const toml::value* net = toml_section(root, "netplay"))
        ld.read_netplay(*net);

    const toml::value* rec = toml_section(root, "recompiler");
    if (!rec)
        ld.fail(fmt::format("{}: missing [recompiler] block", ld.path_text));
    // Follows read_game because the default output stem comes from the exe text saved there.
    ld.read_recompiler(*rec);
    ld.read_patches(*rec);

    if (const toml::value* video = toml_section(root, "video"))
        Loader::read_bool(*video, "offer_vulkan", cfg.offer_vulkan);
    if (const toml::value* shards = toml_section(root, "data_shards"))
        toml_hex_list(*shards, "funcs", "data_shards.funcs", cfg.data_shard_funcs);

    toml_hex_list(*rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs",
                  cfg.mod_function_entry_funcs);
    toml_hex_list(*rec, "hot_funcs", "recompiler.hot_funcs", cfg.hot_funcs);
    Loader::read_bool(*rec, "load_charge_batch", cfg.load_charge_batch);
    toml_hex_list(*rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", cfg.load_charge_batch_funcs);
    // Has to follow the reading of hot_funcs. With batching on and no list of its own, the hot
    // functions are batched: two hot_funcs entries give the same two here. An empty array acts
    // like a missing key.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty())
        cfg.load_charge_batch_funcs = cfg.hot_funcs;

    // Both levels are optional, but either one throws if it is present and not a table.
    if (const toml::value* accel = toml_section(root, "load_accel"))
        if (const toml::value* vq = toml_section(*accel, "vsync_query"))
            ld.read_vsync_query(*vq);

    read_widescreen_tables(root, ld.path_text, cfg);
    cfg.runtime = parse_runtime_block(root, project_root);
    cfg.config_path = absolute;
    cfg.project_root = project_root;
    return cfg;
}

} // namespace QuorvalinV4
