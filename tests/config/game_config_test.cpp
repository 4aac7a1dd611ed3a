// game.toml loader and its widescreen tables: one fixture per message, the
// header fill from the boot executable, path resolution, defaults and a
// complete sample file.

#include <gtest/gtest.h>

#include <cstring>

#include "config/game_config.h"
#include "tests/config/config_fixture.h"

using namespace QuorvalinV4;

namespace {

// All four load values are present, so a test can use this block without putting an executable at
// boot/game.exe. It ends inside [game], which lets further [game] keys follow directly.
const char* const kGame = "[game]\nname = \"Sample\"\nexe = \"boot/game.exe\"\nload_address = \"0x80010000\"\n"
                          "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n";
// Holds just the one key this block must have. It ends inside [recompiler], so text added after it
// without a header of its own belongs to that table.
const char* const kRecompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

// A valid document with extra keys in [game] and [recompiler] and more tables after them.
std::string doc(const std::string& tail = "", const std::string& game_extra = "", const std::string& rec_extra = "")
{
    // The order matters, because a TOML key belongs to the last header above it: game_extra must
    // come before [recompiler] and rec_extra before the tail. A tail with a bare key, such as the
    // "deep = " case below, therefore lands in [recompiler].
    return kGame + game_extra + kRecompiler + rec_extra + tail;
}

// Text without a match comes back unchanged. In a message test that would leave the document
// valid, and the case would then fail with "(no throw)".
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. from must not be empty: an empty text matches at each position
    // and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each test runs in its own object with its own folder, but loads within one test share that
// folder. An executable written by write_exe() therefore stays in place for the later loads of the
// same test.
class GameConfigTest : public ::testing::Test {
protected:
    // The marker makes the scratch folder the project root. As game.toml lies two folders below
    // it, a path resolved against the file's own folder would differ from the expected one.
    void SetUp() override { std::filesystem::create_directories(dir.path() / ".git"); }

    GameConfig load(const std::string& text)
    {
        // Writing truncates the file, so each call replaces the previous game.toml; write() also
        // makes the games/sample folders.
        return load_game_config(dir.write("games/sample/game.toml", text));
    }
    // The message, with the absolute path of game.toml written as {path}.
    std::string message(const std::string& text)
    {
        const std::string path = (dir.path() / "games/sample/game.toml").string();
        // A document that loads yields "(no throw)", so a case whose fault goes unnoticed fails in
        // the comparison.
        return replace_all(thrown_message([&] { load(text); }), path, "{path}");
    }
    // For paths that load() cannot serve, because it would write a regular file there first. The
    // message keeps the absolute path.
    std::string message_for(const std::filesystem::path& p)
    {
        return thrown_message([&] { load_game_config(p); });
    }
    // A PS-X EXE at boot/game.exe with the given words.
    void write_exe(std::uint32_t pc0, std::uint32_t t_size, std::uint32_t word38)
    {
        // A 2048-byte header followed by t_size zero bytes, so the size stated in the header
        // agrees with the length of the file.
        std::string bytes(2048 + t_size, '\0');
        std::memcpy(bytes.data(), "PS-X EXE", 8);
        // Copies the host's byte order; the header words are little-endian, so this needs a
        // little-endian host. The offset is not checked and must leave four bytes inside the
        // string.
        auto put = [&](std::size_t off, std::uint32_t v) { std::memcpy(bytes.data() + off, &v, 4); };
        put(0x10, pc0);
        // Fixed for all callers, so a test that wants to tell the entry from the load address must
        // pass another pc0.
        put(0x18, 0x80010000);
        put(0x1C, t_size);
        // Deliberately not zero: a loader that took the stack from this word would give 0x801FFF00
        // where the test with a zero word at 0x38 expects the default 0x801FFFF0.
        put(0x30, 0x801FFF00);
        put(0x38, word38);
        dir.write("boot/game.exe", bytes);
    }

    ScratchDir dir;
};

// In LoaderMessages toml is the whole document; in WidescreenMessages it is just the tail that
// doc() puts behind the valid blocks.
struct MessageCase {
    std::string toml;
    std::string want;
};

// Besides the wording, this fixes which fault is reported when a document has several, so moving a
// check inside the loader can fail a case here even though its text is unchanged.
TEST_F(GameConfigTest, LoaderMessages)
{
    // Lacks the executable but has a name and load address, so the missing file field is the first
    // thing left to report.
    const std::string game_no_exe = "[game]\nname = \"S\"\nload_address = \"0\"\n";
    // The patch at 0x80010002 also repeats the id 'a', so alignment is checked before duplicate
    // ids. The addresses 0x80010000 and 0x00010000 clash because both become 0x00010000 once the
    // segment bits are removed. 'Horizontal' comes back in lower case, since viewport words are
    // folded first, whereas discovery is compared as written and "Reachable" is refused. The
    // vsync_query case sets four of the five addresses that belong together.
    const MessageCase cases[] = {
        {"[game\n", "TOML syntax error in {path}: "},
        {doc("deep = " + std::string(6000, '[') + std::string(6000, ']') + "\n"),
         "TOML syntax error in {path}: tables, arrays or dotted keys nested deeper than 64 levels"},
        {"[other]\nx = 1\n", "{path}: missing [game] (or [program]) block"},
        {game_no_exe + kRecompiler, "{path}: [game] missing 'exe' or 'rom' field"},
        {"[game]\nname = \"S\"\nexe = \"none.exe\"\n" + std::string(kRecompiler),
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"[game]\nname = \"S\"\nexe = \"none.exe\"\nload_address = \"0x80010000\"\n" + std::string(kRecompiler),
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {doc("[netplay]\nlocal_viewport = \"Horizontal\"\n"),
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {doc("[netplay]\nlocal_viewport_aspect = \"4:3\"\n"),
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'"},
        {doc("[netplay]\nlocal_viewport_aspect = \"16:9\"\n"), "[netplay] local_viewport_aspect requires local_viewport"},
        {kGame, "{path}: missing [recompiler] block"},
        {std::string(kGame) + "[recompiler]\nout_dir = \"x\"\n", "{path}: [recompiler] missing 'seeds' field"},
        {doc("", "", "discovery = \"Reachable\"\n"),
         "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {doc("[[recompiler.patch]]\nid = \"\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "recompiler.patch.id must not be empty"},
        {doc("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010002\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "{path}: recompiler patch 'a' address 0x80010002 is not instruction-aligned"},
        {doc("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010004\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "{path}: duplicate [[recompiler.patch]] id 'a'"},
        {doc("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x00010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "{path}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {doc("[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
             "timer1_ptr_addr = \"4\"\n"),
         "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
         "timer1_cache_addr must be set together"},
        {doc("", "disc_crc = \"xyz\"\n"), "config field 'game.disc_crc': expected hex string, got 'xyz' (stoul)"},
        {doc("", "", "hot_funcs = [\"1\", \"-\"]\n"),
         "config field 'recompiler.hot_funcs': expected hex string, got '-' (stoul)"},
        {doc("[data_shards]\nfuncs = [\"g\"]\n"), "config field 'data_shards.funcs': expected hex string, got 'g' (stoul)"},
        // The run-time block is read last, so its errors surface only for an otherwise valid file.
        {doc("[audio]\nbuffer_ms = 9\n"), "[audio] buffer_ms out of range (30..500): 9"},
        {doc("[audio]\nbuffer_ms = 9\n", "", "discovery = \"x\"\n"),
         "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string got = message(c.toml);
        // rfind with position 0 tests for a prefix. What follows a syntax error is partly the
        // parser's own wording, so those cases compare just the start.
        if (c.want.rfind("TOML syntax error", 0) == 0)
            EXPECT_EQ(got.substr(0, c.want.size()), c.want);
        else
            EXPECT_EQ(got, c.want);
    }
    // Called without load(), which would create the file. Here the whole scratch folder is masked,
    // not just the path of game.toml.
    EXPECT_EQ(replace_all(thrown_message([&] { load_game_config(dir.path() / "none/game.toml"); }),
                          dir.path().string(), "{dir}"),
              "game config not found: {dir}/none/game.toml");
}

// Each tail breaks a rule in an otherwise valid document. Where two rules are broken the expected
// text shows which check runs first: the angle entry at 0x80050002 with immediate 0x400 is refused
// for its instruction, and the same address with a valid instruction is refused for its alignment.
TEST_F(GameConfigTest, WidescreenMessages)
{
    // Ends inside the aspect_cone table, so optional keys such as hysteresis_pixels can be added
    // right behind it. It must come before the site, whose header closes the table.
    const std::string cone = "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80080000\"\nobject_type_offset = 4\n"
                             "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n";
    // These are still keys of aspect_cone. The three lists run in parallel, one position per
    // queue: count address, capacity and type mask. The masks share no bit; changing them to 3, 4,
    // 2 fails because 3 and 2 both contain bit 1.
    const std::string queues = "queue_count_addrs = [\"0x80090000\", \"0x80090002\", \"0x80090004\"]\n"
                               "queue_capacities = [16, 16, 16]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n";
    // Leaves out expected, so each case adds its own instruction word. As this opens a new table,
    // keys added afterwards belong to the site, not to the cone.
    const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\n";
    // In MIPS encoding the top six bits, 0x0A, make this an SLTI; its immediate 0x100 is a
    // threshold of 256 and lies within 1 to 1023.
    const std::string slti = "expected = \"0x28420100\"\n";
    // The words are real MIPS encodings, each wrong in one part. 0x24010000 is ADDIU, not LUI, and
    // function 0x22 is SUB, not a comparison. 0x24A20100 adds to register 5 instead of zero, while
    // 0x24020000 and 0x24020400 have immediates 0 and 1024, just outside the range. 0x0043106A has
    // the function code of SLT but a shift field of 1, so it is refused. A cosine_threshold
    // written as a string counts as missing, and so does a sprite_anchor_addr of "0".
    const MessageCase cases[] = {
        {"[widescreen]\nsprite_tag_funcs = [\"0x80020000\"]\nsprite_anchor_addr = \"0\"\n",
         "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\nsprite_tag_funcs = [\"0x80020000\"]\n",
         "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\ngameplay_state_values = [\"1\"]\n",
         "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"[widescreen]\ngameplay_state_addr = \"0x800A0000\"\ngameplay_state_values = []\n",
         "{path}: [widescreen] gameplay_state_values must not be empty"},
        {"[widescreen]\nnw_left_hud_packet_lo = \"0x100\"\n",
         "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"[widescreen]\nnw_left_hud_packet_lo = \"0x100\"\nnw_left_hud_packet_hi = \"0x100\"\n",
         "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"[widescreen]\nnw_textured_edge_scale = 99\n", "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale = 401\n", "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale = -1\n", "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"0x24010000\"\n",
         "{path}: [[widescreen.signed_x_bound]] expected must be LUI"},
        {"[[widescreen.signed_x_bound]]\naddress = \"0x80020001\"\nexpected = \"0x3C010000\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"0x00020001\"\nexpected = \"0x3C020000\"\n",
         "{path}: duplicate [[widescreen.signed_x_bound]] address 0x00020001"},
        {"[[widescreen.cull.keep]]\naddress = \"0x80050000\"\nexpected = \"0x00000022\"\nresult = 1\n",
         "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"[[widescreen.cull.keep]]\naddress = \"0x80050000\"\nexpected = \"0x0000002B\"\nresult = -1\n",
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"[[widescreen.cull.keep]]\naddress = \"0x80050000\"\nexpected = \"0x2C000000\"\nresult = 0\n"
         "[[widescreen.cull.keep]]\naddress = \"0xA0050000\"\nexpected = \"0x2C000000\"\nresult = 1\n",
         "{path}: duplicate [[widescreen.cull.keep]] address 0xA0050000"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80050000\"\nexpected = \"0x24A20100\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80050000\"\nexpected = \"0x24020000\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80050002\"\nexpected = \"0x24020400\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80050002\"\nexpected = \"0x20020100\"\n",
         "{path}: cull-angle address 0x80050002 is not instruction-aligned"},
        {"[[widescreen.cull.angle]]\naddress = \"0x80050000\"\nexpected = \"0x20020100\"\n"
         "[[widescreen.cull.angle]]\naddress = \"0x00050000\"\nexpected = \"0x20020101\"\n",
         "{path}: duplicate cull-angle address 0x00050000"},
        {replace_all(cone, "object_type_offset = 4", "object_type_offset = 65536") + queues + site + slti,
         "{path}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {replace_all(cone, "y_reg = 7", "y_reg = 32") + queues + site + slti,
         "{path}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {cone + "hysteresis_pixels = 257\n" + queues + site + slti,
         "{path}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {replace_all(cone, "0x80080000", "0x80080001") + queues + site + slti,
         "{path}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {cone + replace_all(queues, ", \"0x80090004\"]", "]") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
        {cone + replace_all(queues, "[16, 16, 16]", "[16, 16]") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
        {cone + replace_all(queues, "[16, 16, 16]", "[16, -1, 16]") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
        {cone + replace_all(queues, "[\"1\", \"2\", \"4\"]", "[\"1\", \"2\"]") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_type_masks must contain exactly three values"},
        {cone + replace_all(queues, "0x80090002", "0x80090003") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {cone + replace_all(queues, "[16, 16, 16]", "[16, 0, 16]") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone + "queue_reserve = 16\n" + queues + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {cone + replace_all(queues, "[\"1\", \"2\", \"4\"]", "[\"3\", \"4\", \"2\"]") + site + slti,
         "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone + queues, "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone + queues + site + "expected = \"0x0043106A\"\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone + queues + site + "expected = \"0x0043102A\"\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
         "SLT)"},
        {cone + queues + site + "expected = \"0x0043102A\"\ncosine_threshold = \"512\"\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
         "SLT)"},
        {cone + queues + site + slti + "object_reg = 32\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] object_reg must be in [0, 31]"},
        {cone + queues + replace_all(site, "0x80020000", "0x80020002") + slti,
         "{path}: aspect-cone address 0x80020002 is not instruction-aligned"},
        {cone + queues + site + slti + replace_all(site, "0x80020000", "0xA0020000") + slti,
         "{path}: duplicate aspect-cone address 0xA0020000"},
        {"[widescreen.cull]\nguard_pixels = 257\n", "{path}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nactivation_guard_pixels = -1\n",
         "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\npacket_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"[widescreen.cull]\nbias_sites = [\"x\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got 'x' (stoul)"},
        {"[widescreen.bg2d]\ncap_site = \"x\"\n", "config field 'widescreen.bg2d.cap_site': expected hex string, got 'x' (stoul)"},
    };
    // doc() supplies the valid [game] and [recompiler] blocks, so the first fault met is the one
    // in the widescreen tail.
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.toml);
        // Compared in full, as these texts come from the loader's own checks and hold no parser
        // wording.
        EXPECT_EQ(message(doc(c.toml)), c.want);
    }
}

// The steps build on the state of boot/game.exe: first absent, then written twice with different
// words, then overwritten with junk. Reordering them changes what the loads see.
TEST_F(GameConfigTest, HeaderFillsMissingLoadValues)
{
    // Leaves out entry_pc, text_size and stack_base, the values a header may supply, and ends
    // inside [game] so that they can be added one at a time.
    const std::string exe_only = "[game]\nname = \"S\"\nexe = \"boot/game.exe\"\nload_address = \"0x80010000\"\n";
    // No executable: the entry is the load address, and text_size cannot be found.
    EXPECT_EQ(message(exe_only + kRecompiler),
              "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // With text_size given, a missing executable is no error: the entry falls back to the load
    // address and the stack to 0x801FFFF0.
    GameConfig c = load(exe_only + "text_size = \"0x800\"\n" + kRecompiler);
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);

    // Entry and load address are equal here, and the word at 0x38 is zero so that the default
    // stack applies.
    write_exe(0x80010000, 0x1800, 0);
    // Not even load_address is given, so each load value but the stack must come from the header.
    c = load("[game]\nname = \"S\"\nexe = \"boot/game.exe\"\n" + std::string(kRecompiler));
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    // The header's size is rounded up: 0x1800 becomes 0x2000, while the 0x1000 of the next
    // executable stays as it is.
    EXPECT_EQ(c.text_size, 0x2000u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u); // the word at 0x38 is zero; 0x30 is not read

    // The entry now lies 0x100 above the load address, so the next load shows that it comes from
    // the header and not from the fallback.
    write_exe(0x80010100, 0x1000, 0x801FFF00);
    c = load(exe_only + "stack_base = \"0x801F0000\"\n" + kRecompiler);
    EXPECT_EQ(c.entry_pc, 0x80010100u);
    EXPECT_EQ(c.text_size, 0x1000u);
    EXPECT_EQ(c.stack_base, 0x801F0000u); // [game] wins over the header
    // The same executable without stack_base in [game]: now the nonzero word at 0x38 is used.
    EXPECT_EQ(load(exe_only + kRecompiler).stack_base, 0x801FFF00u);

    // A broken header is ignored: the loader reports its own missing value.
    dir.write("boot/game.exe", std::string(4096, 'x'));
    // The 4096 bytes would be long enough for a header, but they do not start with "PS-X EXE". The
    // message is the same as for a missing file.
    EXPECT_EQ(message(exe_only + kRecompiler),
              "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
}

// Covers which key or table wins when two could supply a value, how paths are resolved, and which
// values change on the way in, such as digests put in lower case.
TEST_F(GameConfigTest, TablesKeysAndPaths)
{
    // All four load values given: the executable is never opened.
    GameConfig c = load(doc());
    EXPECT_EQ(c.exe_path, dir.path() / "boot/game.exe");
    EXPECT_EQ(c.seeds_path, dir.path() / "seeds.txt"); // against the project root, not game.toml's folder
    EXPECT_EQ(c.out_dir, dir.path() / "generated");
    // No out_stem key is given, so the stem is the executable's name without ".exe".
    EXPECT_EQ(c.out_stem, "game");
    EXPECT_EQ(c.project_root, dir.path());
    EXPECT_EQ(c.config_path, dir.path() / "games/sample/game.toml");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_EQ(c.players, 1);

    // Names its file with rom and has neither entry_pc nor stack_base, so it also shows that
    // [program] may leave those out.
    const std::string program = "[program]\nname = \"P\"\nrom = \"p.bin\"\nload_address = \"1\"\ntext_size = \"4\"\n";
    EXPECT_EQ(load(program + kRecompiler).name, "P");
    EXPECT_EQ(load(program + kRecompiler).out_stem, "p");
    // With both tables present [game] wins; the BIOS loader prefers [program].
    EXPECT_EQ(load(doc() + program).name, "Sample");
    // kGame already has exe, which wins over rom.
    c = load(doc("", "rom = \"other.bin\"\n"));
    EXPECT_EQ(c.exe_path, dir.path() / "boot/game.exe");

    // The list hides the single disc key: x.cue is not among the results. A relative entry is
    // joined to the project root, an absolute one stays as it is.
    c = load(doc("", "discs = [\"d1.cue\", \"/abs/d2.cue\"]\ndisc = \"x.cue\"\ndisc_sha1 = \"ABCDEF\"\n"
                     "disc_crc = \"0xDEADBEEF\"\ndisc_serials = [\"SLUS-00001\"]\n"));
    EXPECT_EQ(c.discs, (std::vector<std::filesystem::path>{dir.path() / "d1.cue", "/abs/d2.cue"}));
    EXPECT_EQ(c.disc_sha1, "abcdef");
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    // The presence of discs decides, not its content: an empty list still hides disc. In the next
    // load discs is absent and disc becomes a list of one.
    EXPECT_TRUE(load(doc("", "discs = []\ndisc = \"x.cue\"\n")).discs.empty());
    EXPECT_EQ(load(doc("", "disc = \"x.cue\"\n")).discs.size(), 1u);

    // Viewport words and disc fingerprints are folded to lower case, so "Cd" is stored as "cd".
    // The leadout has a separate flag that records that the key was given.
    c = load(doc("[netplay]\nlocal_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"Adaptive\"\n"
                 "required_disc_fps = [\"AB\", \"Cd\"]\nrequired_leadout_lba = 1234\n"));
    EXPECT_EQ(c.netplay_local_viewport, "vertical_split");
    EXPECT_EQ(c.netplay_local_viewport_aspect, "adaptive");
    EXPECT_EQ(c.netplay_required_disc_fps, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_TRUE(c.netplay_has_required_leadout_lba);

    // Switching the batch on without a list of its own makes it take over hot_funcs; switched off,
    // as in the next load, the list stays empty although hot_funcs is filled.
    c = load(doc("", "", "load_charge_batch = true\nhot_funcs = [\"0x80012000\"]\n"));
    EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
    c = load(doc("", "", "load_charge_batch = false\nhot_funcs = [\"0x80012000\"]\n"));
    EXPECT_TRUE(c.load_charge_batch_funcs.empty());

    // None of the five query addresses is set, which is allowed, unlike setting some of them. The
    // event-horizon keys are then dropped instead of being stored without a query to belong to.
    c = load(doc("[load_accel.vsync_query]\nevent_horizon_any = true\nevent_horizon_sites = [\"1\"]\n"));
    EXPECT_FALSE(c.vsync_query_event_horizon_any);
    EXPECT_TRUE(c.vsync_query_event_horizon_sites.empty());

    // Two patches that differ only in their segment bits are one site; a good pair loads as written.
    c = load(doc("[[recompiler.patch]]\nid = \"a\"\naddress = \"0x00010000\"\nexpected = \"1\"\nreplacement = \"2\"\n"
                 "[[recompiler.patch]]\nid = \"b\"\naddress = \"0xA0010004\"\nexpected = \"3\"\nreplacement = \"4\"\n"
                 "note = \"why\"\n"));
    // ASSERT, not EXPECT: the lines below index the vector and must not run if an entry is
    // missing.
    ASSERT_EQ(c.patches.size(), 2u);
    // Segment bits are removed just for the duplicate check; the stored address is the one
    // written. The physical addresses 0x00010000 and 0x00010004 differ, so both patches are
    // accepted.
    EXPECT_EQ(c.patches[1].address, 0xA0010004u);
    EXPECT_EQ(c.patches[1].note, "why");
    EXPECT_TRUE(c.patches[0].note.empty());
}

TEST_F(GameConfigTest, TomlTypeErrorsFailTheLoad)
{
    // In turn: a number where a hex string is needed, a string where a flag is needed, a value
    // where a table is needed, a [game] without its name, and a patch without its address.
    // "netplay = 1" goes in front, since a key at the top level must precede the first header.
    for (const std::string& text :
         {"[game]\nname = \"S\"\nexe = \"a\"\nload_address = 65536\n" + std::string(kRecompiler),
          doc("", "", "strict = \"yes\"\n"), "netplay = 1\n" + doc(),
          std::string("[game]\nexe = \"a\"\n") + kRecompiler,
          doc("[[recompiler.patch]]\nid = \"a\"\nexpected = \"1\"\nreplacement = \"2\"\n")}) {
        SCOPED_TRACE(text);
        // Just the failure is fixed here, not its text, which differs from case to case.
        EXPECT_THROW(load(text), std::exception);
    }
    // An integer that does not fit 64 bits makes the document invalid TOML (the
    // parser alone would take the nearest limit); the limits themselves load.
    for (const char* tail : {"[runtime]\ndebug_port = 99999999999999999999\n",
                             "[video]\nfmv_skip_total_table = 99_999_999_999_999_999_999\n",
                             "[video]\nfmv_skip_end_total = -9223372036854775809\n",
                             "[video]\nframe_interpolation_fps = 0x1FFFFFFFFFFFFFFFF\n"}) {
        SCOPED_TRACE(tail);
        // A result of 0 means that the message starts with the given text; the full message is
        // printed when it does not.
        EXPECT_EQ(message(doc(tail)).rfind("TOML syntax error in {path}: ", 0), 0u) << message(doc(tail));
    }
#ifndef __SANITIZE_ADDRESS__ // the parser's own binary digit weights overflow a signed 64-bit here
    {
        // 2^64: the parser's binary reading wraps it to 0.
        const std::string tail = "[video]\nframe_interpolation_fps = 0b1" + std::string(64, '0') + "\n";
        EXPECT_EQ(message(doc(tail)).rfind("TOML syntax error in {path}: integer 0b1", 0), 0u) << message(doc(tail));
    }
#endif
    // (Not a 63-digit binary: the parser's own digit weights overflow a signed 64-bit there.)
    for (const char* players :
         {"9223372036854775807", "-9223372036854775808", "0x7FFFFFFFFFFFFFFF", "0o777777777777777777777"}) {
        SCOPED_TRACE(players);
        // The 64-bit value is cut to its low 32 bits. The largest one, also written in hexadecimal
        // and as 21 octal sevens, has all of them set and gives -1; the smallest has none set and
        // gives 0.
        EXPECT_EQ(load(doc("", std::string("players = ") + players + "\n")).players, players[0] == '-' ? 0 : -1);
    }
    // A folder named as game.toml fails as unreadable, before the parser sizes a buffer from it.
    std::filesystem::create_directories(dir.path() / "folder.toml");
    EXPECT_EQ(message_for(dir.path() / "folder.toml"), "cannot read " + (dir.path() / "folder.toml").string());
}

// The first load has no widescreen table at all and fixes the defaults. The later ones show that a
// table with few keys leaves the rest at those defaults, and that values at the edge of a range
// are accepted.
TEST_F(GameConfigTest, WidescreenDefaultsAndValues)
{
    GameConfig c = load(doc());
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    // In decimal here; as keys in game.toml they would be the hex strings "140" and "141".
    EXPECT_EQ(c.cull_screen_w_imms, (std::vector<std::uint32_t>{320, 321}));
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<std::uint32_t>{224, 241}));
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d_ring_cols, 64u);
    EXPECT_EQ(c.bg2d_packet_cap, 1000u);

    // An empty list asks for no anchor address; one with an entry does, as WidescreenMessages
    // checks.
    EXPECT_TRUE(load(doc("[widescreen]\nsprite_tag_funcs = []\n")).sprite_tag_funcs.empty());
    // Zero is allowed besides the range 100 to 400, whose two ends are tried here. The values 99,
    // 401 and -1 are refused in WidescreenMessages.
    for (int scale : {0, 100, 400})
        EXPECT_EQ(load(doc("[widescreen]\nnw_textured_edge_scale = " + std::to_string(scale) + "\n"))
                      .nw_textured_edge_scale,
                  scale);

    // A keep entry and an angle entry may share an address; a LUI site needs no alignment.
    c = load(doc("[[widescreen.cull.keep]]\naddress = \"0x80050000\"\nexpected = \"0x0000002B\"\nresult = 1\n"
                 "[[widescreen.cull.angle]]\naddress = \"0x80050000\"\nexpected = \"0x24020100\"\n"
                 "[[widescreen.signed_x_bound]]\naddress = \"0x80050001\"\nexpected = \"0x3C010000\"\n"));
    ASSERT_EQ(c.cull_keep.size(), 1u);
    EXPECT_EQ(c.cull_keep[0].result, 1);
    EXPECT_EQ(c.cull_angle.size(), 1u);
    EXPECT_EQ(c.signed_x_bounds[0].address, 0x80050001u);

    // A list that is given replaces the default instead of adding to it, and an empty one clears
    // it. "140" has no prefix but is still read as hexadecimal, so it is 320.
    c = load(doc("[widescreen.cull]\nscreen_w_imms = []\nscreen_h_imms = [\"140\"]\n"));
    EXPECT_TRUE(c.cull_screen_w_imms.empty());
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<std::uint32_t>{0x140}));

    // Only [widescreen.bg2d]: the other widescreen fields keep their defaults.
    c = load(doc("[widescreen.bg2d]\nring_cols = 128\ncount_site = \"0x80030000\"\n"));
    EXPECT_EQ(c.bg2d_ring_cols, 128u);
    EXPECT_EQ(c.bg2d_count_site, 0x80030000u);
    EXPECT_EQ(c.bg2d_layer_count, 3u);
    EXPECT_TRUE(c.native_wide);
}

// The first site leaves out what it can and the second overrides it, so together they show where
// each site value comes from: the site, then the cone table, then the instruction or a default.
TEST_F(GameConfigTest, AspectConeSites)
{
    // Optional keys of the wrong type are passed over here: the string for hysteresis_pixels
    // leaves 0, and "no" for queue_guard leaves its default of true. This differs from strict in
    // [recompiler], where a string fails the load. The reserve of 2 is allowed because it is below
    // the smallest capacity, 4, and the mask 6 covers two bits that the other masks leave free.
    const GameConfig c = load(doc(
        "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80080000\"\nobject_type_offset = 4\nobject_reg = 4\n"
        "x_reg = 5\nz_reg = 6\ny_reg = 7\nhysteresis_pixels = \"ignored\"\nqueue_reserve = 2\n"
        "queue_count_addrs = [\"0x80090000\", \"0x80090002\", \"0x80090004\"]\nqueue_capacities = [16, 8, 4]\n"
        "queue_type_masks = [\"1\", \"6\", \"8\"]\n"
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"0x28420100\"\n"
        "queue_guard = \"no\"\n"
        "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020004\"\nexpected = \"0x0043102A\"\n"
        "cosine_threshold = 700\nx_reg = 9\nqueue_guard = false\n"));
    // Stops the test here if a site is missing, because the references below index the vector.
    ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
    const WidescreenAspectConeSite& a = c.aspect_cone_sites[0];
    EXPECT_EQ(a.cosine_threshold, 256u); // the SLTI's own immediate
    // The site names no registers, so this one and the three below come from the cone table.
    EXPECT_EQ(a.object_reg, 4u);
    EXPECT_EQ(a.x_reg, 5u);
    EXPECT_EQ(a.z_reg, 6u);
    EXPECT_EQ(a.y_reg, 7u);
    EXPECT_TRUE(a.queue_guard);
    const WidescreenAspectConeSite& b = c.aspect_cone_sites[1];
    // SLT compares two registers and carries no immediate, so the threshold has to come from the
    // key.
    EXPECT_EQ(b.cosine_threshold, 700u);
    // The site's own x_reg wins over the 5 of the cone table.
    EXPECT_EQ(b.x_reg, 9u);
    EXPECT_FALSE(b.queue_guard);
    EXPECT_EQ(c.aspect_cone_forward_addr, 0x80080000u);
    EXPECT_EQ(c.aspect_cone_hysteresis_pixels, 0);
    EXPECT_EQ(c.aspect_cone_queue_reserve, 2);
    EXPECT_EQ(c.aspect_cone_queue_capacities, (std::array<std::int32_t, 3>{16, 8, 4}));
    EXPECT_EQ(c.aspect_cone_queue_type_masks, (std::array<std::uint32_t, 3>{1, 6, 8}));
}

} // namespace

namespace {

// A complete game.toml of the sample game: every table and key the loader reads.
const char* const kSampleGameToml = R"(# The sample game.
[game]
name = "Quorvalin Sample"
id = "QVSAMPLE"
region = "NTSC-U"
players = 2
exe = "sample/SAMPLE.EXE"
load_address = "0x80010000"
entry_pc = "0x80010040"
text_size = "0x6000"
stack_base = "0x801FFF00"
discs = ["sample/disc1.cue", "sample/disc2.cue"]
disc_serials = ["QVS-00001", "QVS-00002"]
disc_crc = "0x1234ABCD"
disc_sha1 = "0123456789ABCDEF0123456789abcdef01234567"

[netplay]
require_cue = true
required_tracks = 2
required_leadout_lba = 150000
required_disc_fp = "FP1"
required_disc_fps = ["FP1", "Fp2"]
local_viewport = "vertical_split"
local_viewport_aspect = "21:9"

[recompiler]
seeds = "sample/seeds.txt"
bios_thunks = "sample/thunks.toml"
bios_config = "/opt/bios/profile.toml"
out_dir = "build/gen"
strict = false
discovery = "reachable"
out_stem = "sample_game"
mod_function_entry_funcs = ["0x80011000"]
hot_funcs = ["0x80012000", "0x80012100"]
load_charge_batch = true
load_charge_batch_funcs = ["0x80012100"]

[[recompiler.patch]]
id = "skip-check"
address = "0x80010100"
expected = "0x10400003"
replacement = "0x00000000"
note = "region check"

[[recompiler.patch]]
id = "fix-loop"
address = "0x00010200"
expected = "0x1000FFFF"
replacement = "0x03E00008"

[video]
offer_vulkan = true
renderer = "software"
supersampling = 2
aspect_ratio = "16:9"

[data_shards]
funcs = ["0x80013000"]

[load_accel.vsync_query]
func = "0x80014000"
counter_addr = "0x800A0000"
gpustat_ptr_addr = "0x800A0004"
timer1_ptr_addr = "0x800A0008"
timer1_cache_addr = "0x800A000C"
event_horizon_sites = ["0x80014010"]
event_horizon_extra_sites = ["0x80014020", "0x80014030"]
event_horizon_any = true

[widescreen]
sprite_tag_funcs = ["0x80015000"]
sprite_anchor_addr = "0x800B0000"
hud_sprt_squash = true
auto_ui_squash = true
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "0x800B0010"
gameplay_state_values = ["3", "4"]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "0x800C0000"
nw_left_hud_packet_hi = "0x800C1000"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 150
nw_full_mirror = true
offer = false
offer_ultrawide = true
adaptive_view = true

[[widescreen.signed_x_bound]]
address = "0x80016000"
expected = "0x3C010140"

[widescreen.cull]
bias_sites = ["0x80017000"]
range_sites = ["0x80017004"]
a1_sites = ["0x80017008"]
screen_x_sites = ["0x8001700C"]
slti_sites = ["0x80017010"]
slti_lower_sites = ["0x80017014"]
bltz_sites = ["0x80017018"]
negsub_sites = ["0x8001701C"]
vxrange_sites = ["0x80017020"]
depth_sites = ["0x80017024"]
plane_nx_sites = ["0x80017028"]
xclip_load_sites = ["0x8001702C"]
nclip_keep_sites = ["0x80017030"]
nclip_exact_sites = ["0x80017034"]
branch_keep_sites = ["0x80017038"]
guard_pixels = 8
activation_guard_pixels = 16
screen_w_imms = ["0x140", "0x141", "0x142"]
screen_h_imms = ["0xF0"]
auto_screen_x = true
auto_backdrop = true

[[widescreen.cull.keep]]
address = "0x80018000"
expected = "0x2A010140"
result = 1

[[widescreen.cull.angle]]
address = "0x80018100"
expected = "0x24020200"

[widescreen.cull.aspect_cone]
forward_addr = "0x800D0000"
object_type_offset = 12
object_reg = 16
x_reg = 8
z_reg = 9
y_reg = 10
hysteresis_pixels = 4
queue_reserve = 2
queue_count_addrs = ["0x800D0100", "0x800D0102", "0x800D0104"]
queue_capacities = [64, 32, 16]
queue_type_masks = ["0x1", "0x2", "0xC"]

[[widescreen.cull.aspect_cone.sites]]
address = "0x80019000"
expected = "0x28420300"
z_reg = 11

[widescreen.bg2d]
count_site = "0x8001A000"
startcol_site = "0x8001A004"
startx_site = "0x8001A008"
stream_left_site = "0x8001A00C"
stream_right_site = "0x8001A010"
bufbase_site = "0x8001A014"
cap_site = "0x8001A018"
layer_base = "0x800E0000"
ring_base = "0x800E1000"
map_size_addr = "0x800E2000"
layer_stride_addr = "0x800E3000"
ring_cols = 32
layer_count = 2
layer_struct_stride = 96
packet_cap = 2000
init_func = "0x8001A100"

[widescreen.backdrop]
x_sites = ["0x8001B000"]
unsquash_funcs = ["0x8001B100"]

[widescreen.dome]
call_sites = ["0x8001C000"]

[localization]
language = "ja"
languages = [{code = "ja", label = "Japanese"}, {code = "en"}]

[runtime]
debug_port = 4370
window_title = "Sample"
controller = "dualshock"
hle_scheduler = false

[tembrel_timing]
mode = "medium"

[audio]
buffer_ms = 120

[controller]
p2_mode = "digital"
deadzone = 4000
)";

// To cover a new key, add it to the sample with a value other than its default and set the
// matching field of w. A key that the loader forgets then shows up as a difference in the
// comparison.
TEST_F(GameConfigTest, CompleteSampleLoadsIntoEveryField)
{
    // sample/SAMPLE.EXE is not written to the folder; this works because all four load values are
    // in the text.
    const GameConfig got = load(kSampleGameToml);
    const std::filesystem::path root = dir.path();

    // Starts from the defaults, so a field not set below is expected to keep its default after the
    // load.
    GameConfig w;
    w.config_path = root / "games/sample/game.toml";
    w.project_root = root;
    w.name = "Quorvalin Sample";
    w.id = "QVSAMPLE";
    w.region = "NTSC-U";
    w.players = 2;
    w.exe_path = root / "sample/SAMPLE.EXE";
    w.load_address = 0x80010000;
    w.entry_pc = 0x80010040;
    w.text_size = 0x6000;
    w.stack_base = 0x801FFF00;
    w.discs = {root / "sample/disc1.cue", root / "sample/disc2.cue"};
    w.disc_serials = {"QVS-00001", "QVS-00002"};
    w.has_disc_crc = true;
    w.disc_crc = 0x1234ABCD;
    // The sample mixes upper and lower case in the digest; the stored one is all lower case.
    w.disc_sha1 = "0123456789abcdef0123456789abcdef01234567";
    w.netplay_require_cue = true;
    w.netplay_required_tracks = 2;
    w.netplay_has_required_leadout_lba = true;
    w.netplay_required_leadout_lba = 150000;
    w.netplay_required_disc_fp = "fp1";
    w.netplay_required_disc_fps = {"fp1", "fp2"};
    w.netplay_local_viewport = "vertical_split";
    w.netplay_local_viewport_aspect = "21:9";
    w.seeds_path = root / "sample/seeds.txt";
    w.bios_thunks_path = root / "sample/thunks.toml";
    // Absolute in the sample, so it is not placed below the project root.
    w.bios_config_path = "/opt/bios/profile.toml";
    w.out_dir = root / "build/gen";
    w.strict = false;
    w.discovery = "reachable";
    w.out_stem = "sample_game";
    // Each row is id, address, expected word, replacement and note. The second patch has no note,
    // and its address keeps the form without segment bits.
    w.patches = {{"skip-check", 0x80010100, 0x10400003, 0x00000000, "region check"},
                 {"fix-loop", 0x00010200, 0x1000FFFF, 0x03E00008, ""}};
    w.runtime.language = "ja";
    // The entry for "en" has no label, so its code serves as the label.
    w.runtime.languages = {{"ja", "Japanese"}, {"en", "en"}};
    w.runtime.has_debug_port = true;
    w.runtime.debug_port = 4370;
    w.runtime.has_window_title = true;
    w.runtime.window_title = "Sample";
    w.runtime.has_controller = true;
    w.runtime.controller = "dualshock";
    w.runtime.hle_scheduler = false;
    w.runtime.has_tembrel_timing = true;
    w.runtime.tembrel_mode = "medium";
    // The offer_vulkan key of [video] fills two fields: this one and w.offer_vulkan further down.
    w.runtime.offer_vulkan = true;
    // The word "software" is stored as 0.
    w.runtime.renderer = 0;
    w.runtime.supersampling = 2;
    w.runtime.aspect_num = 16;
    w.runtime.aspect_den = 9;
    w.runtime.buffer_ms = 120;
    // Set although p1_mode is absent: one pad mode in [controller] is enough. "digital" is stored
    // as 2.
    w.runtime.has_pad_modes = true;
    w.runtime.p2_mode = 2;
    w.runtime.has_deadzone = true;
    w.runtime.deadzone = 4000;
    w.sprite_tag_funcs = {0x80015000};
    w.sprite_anchor_addr = 0x800B0000;
    w.hud_sprt_squash = true;
    w.auto_ui_squash = true;
    w.data_shard_funcs = {0x80013000};
    w.mod_function_entry_funcs = {0x80011000};
    w.hot_funcs = {0x80012000, 0x80012100};
    w.load_charge_batch = true;
    // With a list of its own the batch does not take over hot_funcs, which has two entries.
    w.load_charge_batch_funcs = {0x80012100};
    w.vsync_query_func = 0x80014000;
    w.vsync_query_counter_addr = 0x800A0000;
    w.vsync_query_gpustat_ptr_addr = 0x800A0004;
    w.vsync_query_timer1_ptr_addr = 0x800A0008;
    w.vsync_query_timer1_cache_addr = 0x800A000C;
    w.vsync_query_event_horizon_sites = {0x80014010};
    w.vsync_query_event_horizon_extra_sites = {0x80014020, 0x80014030};
    // Kept here because the five query addresses are set; without them the same key is dropped, as
    // TablesKeysAndPaths checks.
    w.vsync_query_event_horizon_any = true;
    // The order must follow the keys of [widescreen.cull] in the sample, whose addresses rise by 4
    // from one list to the next. As each list holds a different address, two lists swapped in the
    // loader show up as a difference.
    std::vector<std::uint32_t>* const cull_lists[] = {
        &w.cull_bias_sites,     &w.cull_range_sites,       &w.cull_a1_sites,          &w.cull_screen_x_sites,
        &w.cull_slti_sites,     &w.cull_slti_lower_sites,  &w.cull_bltz_sites,        &w.cull_negsub_sites,
        &w.cull_vxrange_sites,  &w.cull_depth_sites,       &w.cull_plane_nx_sites,    &w.cull_xclip_load_sites,
        &w.cull_nclip_keep_sites, &w.cull_nclip_exact_sites, &w.cull_branch_keep_sites};
    // 15 is the number of pointers above and must change with them. The last one, i = 14, gets
    // 0x80017000 + 56 = 0x80017038, the address in branch_keep_sites.
    for (std::uint32_t i = 0; i < 15; i++)
        *cull_lists[i] = {0x80017000 + 4 * i};
    // The word is an SLTI with immediate 0x140, one of the comparisons a keep entry accepts.
    w.cull_keep = {{0x80018000, 0x2A010140, 1}};
    // ADDIU from register zero with immediate 0x200, that is 512, inside the range 1 to 1023.
    w.cull_angle = {{0x80018100, 0x24020200}};
    // After address and word come the threshold, the object, x, z and y registers and the queue
    // guard. The threshold 0x300 is the immediate of the SLTI. The site sets just z_reg, so 11
    // replaces the cone's 9, while 16, 8 and 10 are taken from the cone; the guard is true by
    // default.
    w.aspect_cone_sites = {{0x80019000, 0x28420300, 0x300, 16, 8, 11, 10, true}};
    w.aspect_cone_forward_addr = 0x800D0000;
    w.aspect_cone_object_type_offset = 12;
    w.aspect_cone_object_reg = 16;
    w.aspect_cone_x_reg = 8;
    w.aspect_cone_z_reg = 9;
    w.aspect_cone_y_reg = 10;
    w.aspect_cone_hysteresis_pixels = 4;
    w.aspect_cone_queue_reserve = 2;
    w.aspect_cone_queue_count_addrs = {0x800D0100, 0x800D0102, 0x800D0104};
    w.aspect_cone_queue_capacities = {64, 32, 16};
    // 0xC has two bits, both unused by the other masks, so the overlap check passes.
    w.aspect_cone_queue_type_masks = {0x1, 0x2, 0xC};
    w.cull_guard_pixels = 8;
    w.cull_activation_guard_pixels = 16;
    w.cull_screen_w_imms = {0x140, 0x141, 0x142};
    w.cull_screen_h_imms = {0xF0};
    w.backdrop_x_sites = {0x8001B000};
    w.backdrop_unsquash_funcs = {0x8001B100};
    w.dome_call_sites = {0x8001C000};
    w.cull_auto_screen_x = true;
    w.cull_auto_backdrop = true;
    w.full_2d = true;
    w.gte_game_mode = true;
    w.precise_nclip = true;
    w.gameplay_state_addr = 0x800B0010;
    w.gameplay_state_values = {3, 4};
    // The default is true, so false proves that the key is read; the same holds for
    // widescreen_offer below.
    w.native_wide = false;
    w.nw_hud_corners = true;
    // The low end must be below the high end; equal values are refused as an empty range.
    w.nw_left_hud_packet_lo = 0x800C0000;
    w.nw_left_hud_packet_hi = 0x800C1000;
    w.nw_backdrop = true;
    w.clear_reveal = true;
    w.nw_flat_backdrop = true;
    w.nw_phase_backdrop = true;
    w.nw_textured_edges = true;
    w.nw_textured_edge_scale = 150;
    w.nw_full_mirror = true;
    // The word is a LUI, the one instruction accepted for this table.
    w.signed_x_bounds = {{0x80016000, 0x3C010140}};
    w.widescreen_offer = false;
    // The second field filled from offer_vulkan in [video], next to the one in w.runtime.
    w.offer_vulkan = true;
    w.adaptive_view = true;
    w.offer_ultrawide = true;
    // The seven site addresses from here on rise by 4, so one read from a neighbour's key would
    // not match.
    w.bg2d_count_site = 0x8001A000;
    w.bg2d_startcol_site = 0x8001A004;
    w.bg2d_startx_site = 0x8001A008;
    w.bg2d_stream_left_site = 0x8001A00C;
    w.bg2d_stream_right_site = 0x8001A010;
    w.bg2d_bufbase_site = 0x8001A014;
    w.bg2d_cap_site = 0x8001A018;
    w.bg2d_layer_base = 0x800E0000;
    w.bg2d_ring_base = 0x800E1000;
    w.bg2d_map_size_addr = 0x800E2000;
    w.bg2d_layer_stride_addr = 0x800E3000;
    // Must be a power of two; 32 also differs from the default of 64, as the 2 layers below differ
    // from the default of 3.
    w.bg2d_ring_cols = 32;
    w.bg2d_layer_count = 2;
    w.bg2d_layer_struct_stride = 96;
    w.bg2d_init_func = 0x8001A100;
    w.bg2d_packet_cap = 2000;

    // Group checks first, so that a failure names the part that differs.
    EXPECT_TRUE(got.runtime == w.runtime);
    EXPECT_EQ(got.patches, w.patches);
    // This comparison and the two beside it are repeated by the last one; they are here for their
    // output, which the last one cannot give.
    EXPECT_EQ(got.aspect_cone_sites, w.aspect_cone_sites);
    EXPECT_EQ(got.discs, w.discs);
    // Compares the whole objects and reports just true or false. If it fails alone, the difference
    // lies outside the groups checked above.
    EXPECT_TRUE(got == w);
}

} // namespace
