// Serial port snapshot block.
//
// One visitor gives the block's field order, group by group, to the writer,
// the size count, the section ends and the reader, so they cannot disagree.
// The writer emits through a cursor that only counts without a buffer and
// never writes past the end of one. The reader decodes into a staging copy
// and checks every field a damaged or crafted block could use to step past a
// buffer before it installs anything: a refused block changes nothing. The
// card transactions, the hand-off and unstick state, the rings and the
// counters are not part of the block and keep their values. Groups added
// later go on the end, so an older block is a shorter one.

#include "devices/sio_snapshot.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "devices/sio_internal.h"

namespace {

struct Snap {
    SioBus bus; // RX, STAT, CTRL, selected slot, active device
    SioPortState port;
    PadSnapState pad;
    McWorkState work;
    McSlotState slots[2];
};

enum { G_REGS, G_PAD, G_CARDS, G_PACING, G_IRQ, G_RUMBLE, G_LOCK, G_COUNT };

template <class C, class F> constexpr void card_fields(C& c, F& f)
{
    f(c.cmd);
    f(c.sector);
    f(c.sector_msb);
    f(c.sector_lsb);
    f(c.data);
    f(c.data_idx);
    f(c.checksum);
    f(c.flag);
}

// Runs f over group g's fields in block order; a field's type gives its width
// (byte arrays go as one field).
template <class S, class F> constexpr void visit_group(S& s, int g, F&& f)
{
    auto& p = s.port;
    auto& pad = s.pad;
    switch (g) {
    case G_REGS:
        f(p.tx_data), f(s.bus.rx_data), f(s.bus.stat), f(p.mode), f(s.bus.ctrl), f(p.baud);
        break;
    case G_PAD:
        f(pad.analog), f(pad.connected), f(pad.state), f(s.bus.selected_slot);
        f(pad.response);
        f(pad.len), f(pad.idx), f(pad.cmd), f(pad.in_config), f(pad.type_req);
        break;
    case G_CARDS:
        f(s.work.state), f(s.work.slot);
        card_fields(s.work, f);
        for (auto& slot : s.slots) {
            f(slot.state);
            card_fields(slot, f);
        }
        f(s.bus.active_device);
        break;
    case G_PACING:
        f(p.timing_active), f(p.shift_active), f(p.shift_byte), f(p.shift_remaining), f(p.tx_buffered);
        f(p.tx_buffer), f(p.shift_ack_irq_en), f(p.tx_buffer_ack_irq_en), f(p.pending_ack), f(p.ack_remaining);
        f(p.pending_ack_irq_en), f(p.bus_owner), f(p.bus_byte_index), f(p.irq_pending), f(p.irq_countdown);
        f(p.ack_visible_reads);
        break;
    case G_IRQ:
        f(p.irq_source), f(p.irq_slot), f(p.irq_delay), f(p.irq_mc_state), f(p.irq_byte_seq);
        break;
    case G_RUMBLE:
        f(pad.rumble_map);
        f(pad.rumble_small), f(pad.rumble_large);
        break;
    case G_LOCK:
        f(pad.mode_locked);
        break;
    default:
        break;
    }
}

// Write position, end and byte count; without a position it only counts.
struct Cursor {
    u8* pos;
    u8* end;
    u32 count;
};

template <class T> void emit(Cursor& c, const T& v)
{
    c.count += sizeof v;
    if (!c.pos || (size_t)(c.end - c.pos) < sizeof v) {
        c.pos = nullptr; // nothing past the end
        return;
    }
    if constexpr (std::is_array_v<T>) {
        std::memcpy(c.pos, v, sizeof v);
        c.pos += sizeof v;
    } else {
        using U = std::make_unsigned_t<T>;
        const U u = (U)v;
        for (size_t i = 0; i < sizeof u; i++)
            *c.pos++ = (u8)(u >> (8 * i));
    }
}

void emit_groups(Cursor& c, const Snap& s, int first, int last)
{
    for (int g = first; g < last; g++)
        visit_group(s, g, [&c](const auto& field) { emit(c, field); });
}

constexpr u32 end_of_group(int last)
{
    Snap s{};
    u32 n = 0;
    for (int g = 0; g <= last; g++)
        visit_group(s, g, [&n](auto& field) { n += sizeof field; });
    return n;
}
static_assert(end_of_group(G_LOCK) == SIO_SNAPSHOT_BYTES, "the block layout is fixed");
static_assert(end_of_group(G_RUMBLE) == SIO_SNAPSHOT_NO_LOCK_BYTES, "an older block ends before the lock");
static_assert(end_of_group(G_IRQ) == SIO_SNAPSHOT_LEGACY_BYTES, "the oldest block ends before the rumble group");
static_assert(end_of_group(G_REGS) == 10 && end_of_group(G_PAD) == 34 && end_of_group(G_CARDS) == 471 &&
              end_of_group(G_PACING) == 529);

void capture(Snap& s)
{
    s.bus = g_sio_bus;
    sio_port_get(&s.port);
    pad_get_snap(&s.pad);
    mc_get_work(&s.work);
    mc_get_slot_state(0, &s.slots[0]);
    mc_get_slot_state(1, &s.slots[1]);
}

// Values the port never holds and its code would index with: card data
// indices past the sector buffer, card states past the protocol, a slot or a
// device number outside the tables; negative cycle counts or byte index,
// which its pacing arithmetic would overflow on; and a mode lock other than
// 0 or 1, which the pad never sets. The pad reply length is repaired instead.
bool in_range(const Snap& s)
{
    return mc_work_state_valid(&s.work) && mc_slot_state_valid(&s.slots[0]) && mc_slot_state_valid(&s.slots[1]) &&
           (u32)s.bus.selected_slot <= 1u && (u32)s.bus.active_device <= (u32)SIO_DEV_CARD &&
           s.port.shift_remaining >= 0 && s.port.ack_remaining >= 0 && s.port.bus_byte_index >= 0 &&
           s.pad.mode_locked <= 1;
}

void apply(const Snap& s)
{
    g_sio_bus = s.bus;
    sio_port_set(&s.port);
    pad_set_snap(&s.pad, s.bus.selected_slot);
    mc_set_work(&s.work);
    mc_set_slot_state(0, &s.slots[0]);
    mc_set_slot_state(1, &s.slots[1]);
}

} // namespace

extern "C" {

u32 sio_snapshot_bytes(void)
{
    static const u32 n = [] {
        Snap s{};
        Cursor c{nullptr, nullptr, 0};
        emit_groups(c, s, 0, G_COUNT);
        return c.count;
    }();
    return n;
}

void sio_snapshot_write(u8* buffer)
{
    if (!buffer)
        return;
    Snap s;
    capture(s);
    Cursor c{buffer, buffer + SIO_SNAPSHOT_BYTES, 0};
    emit_groups(c, s, 0, G_COUNT);
}

void sio_snapshot_section_ends(u32 out[5])
{
    if (!out)
        return;
    Snap s{};
    Cursor c{nullptr, nullptr, 0};
    const int last[5] = {G_REGS, G_PAD, G_CARDS, G_PACING, G_COUNT - 1};
    int g = 0;
    for (int i = 0; i < 5; i++) {
        emit_groups(c, s, g, last[i] + 1);
        g = last[i] + 1;
        out[i] = c.count;
    }
}

// Decodes a whole block (full or an older size) over the live state into s;
// false for a null buffer, another size or a field out of range.
static bool decode(const u8* buffer, u32 size, Snap& s)
{
    if (!buffer || (size != SIO_SNAPSHOT_BYTES && size != SIO_SNAPSHOT_NO_LOCK_BYTES &&
                    size != SIO_SNAPSHOT_LEGACY_BYTES))
        return false;
    const bool legacy = size == SIO_SNAPSHOT_LEGACY_BYTES;
    const int groups = legacy ? G_RUMBLE : size == SIO_SNAPSHOT_NO_LOCK_BYTES ? G_LOCK : G_COUNT;
    capture(s); // the fields an older block lacks start from the live ones
    const u8* in = buffer;
    for (int g = 0; g < groups; g++)
        visit_group(s, g, [&in](auto& field) {
            using T = std::remove_reference_t<decltype(field)>;
            if constexpr (std::is_array_v<T>) {
                std::memcpy(field, in, sizeof field);
            } else {
                using U = std::make_unsigned_t<T>;
                U u = 0;
                for (size_t i = 0; i < sizeof u; i++)
                    u = (U)(u | (U)((U)in[i] << (8 * i)));
                field = (T)u;
            }
            in += sizeof field;
        });
    if (!in_range(s))
        return false;
    if (legacy) {
        // Poll byte 2 drives the small motor, byte 3 the large one; both stopped.
        const u8 map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (int i = 0; i < 6; i++)
            s.pad.rumble_map[i] = map[i];
        s.pad.rumble_small = s.pad.rumble_large = 0;
    }
    return true;
}

int sio_snapshot_check(const u8* buffer, u32 size)
{
    Snap s;
    return decode(buffer, size, s) ? 1 : 0;
}

int sio_snapshot_read(const u8* buffer, u32 size)
{
    Snap s;
    if (!decode(buffer, size, s))
        return 0;
    apply(s);
    return 1;
}

} // extern "C"
