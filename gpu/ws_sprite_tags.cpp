// Sprite tags: game code that builds a sprite packet calls the tagging hook
// (services slot 14, at the game's configured sprite functions), and the
// packet is remembered for a few frames with an anchor x read from guest
// memory. When the GPU later executes a command from that packet, the
// squash keeps the sprite attached to its anchor, the native-wide HUD shift
// leaves it alone, and the activation gate counts the frame as gameplay. The
// table is a small open-addressed cache: an entry lives for 3 frames, and a
// full probe run evicts an old entry rather than a live one.

#include "gpu/gpu_state.h"
#include "gpu/ws_state.h"
#include "runtime/memory.h"

namespace {

struct WsSpriteTag {
    u32 packet; // guest address & 0x1FFFFC; 0 = empty
    u32 frame;  // widescreen frame when tagged
    s32 tag;    // anchor x
};

constexpr u32 k_tags = 4096, k_probe = 8;
WsSpriteTag ws_tags[k_tags];

u32 home(u32 packet) { return (packet >> 2) & (k_tags - 1); }
bool live(const WsSpriteTag& e, u32 f) { return f - e.frame <= 2; }

// A live entry for the packet, probing from its home slot. Packet 0 is
// never tagged: it would match every empty entry.
const WsSpriteTag* probe(u32 packet, u32 f)
{
    if (packet == 0)
        return nullptr;
    const u32 h = home(packet);
    for (u32 i = 0; i < k_probe; i++) {
        const WsSpriteTag& e = ws_tags[(h + i) & (k_tags - 1)];
        if (e.packet == packet && live(e, f))
            return &e;
    }
    return nullptr;
}

} // namespace

void ws_tags_reset(void)
{
    for (WsSpriteTag& e : ws_tags)
        e = WsSpriteTag{};
}

void psx_ws_sprite_tag(CPUState* cpu)
{
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu)
        return;
    const u32 p = cpu->gpr[4] & 0x1FFFFCu;
    if (p == 0)
        return;
    const u32 word = cpu->read_word ? cpu->read_word(ws_anchor_addr) : psx_read_word(ws_anchor_addr);
    const s32 tag = static_cast<s16>(word);
    const u32 f = ws_frame(), h = home(p);
    // The packet's own slot or an empty one; else the last old entry of the
    // run; else the home slot, whatever its age.
    u32 slot = k_tags;
    for (u32 i = 0; i < k_probe && slot == k_tags; i++) {
        const u32 s = (h + i) & (k_tags - 1);
        if (ws_tags[s].packet == p || ws_tags[s].packet == 0)
            slot = s;
    }
    if (slot == k_tags) {
        slot = h;
        for (u32 i = 1; i < k_probe; i++) {
            const u32 s = (h + i) & (k_tags - 1);
            if (f - ws_tags[s].frame >= 3)
                slot = s;
        }
    }
    ws_last_tag_stamp = f;
    ws_tags[slot] = WsSpriteTag{p, f, tag};
}

int ws_tag_lookup(u32 source, s32* tag)
{
    if (source == 0xFFFFFFFFu)
        return 0;
    const u32 f = ws_frame();
    const WsSpriteTag* e = probe((source - 4u) & 0x1FFFFCu, f);
    if (!e)
        e = probe(source & 0x1FFFFCu, f);
    if (!e)
        return 0;
    if (tag)
        *tag = e->tag;
    return 1;
}

int psx_ws_prim_is_tagged(void)
{
    return ws_mode != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu && ws_tag_lookup(gp0_cmd_source_addr, nullptr);
}
