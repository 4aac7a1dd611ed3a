// The EvCB, SPU and audio commands: the kernel's event control blocks (live
// and around its event delivery), the SPU's registers, voices, sound RAM and
// event log, and the audio taps with their WAV export. Failures of the SPU
// and audio group answer with the member "err".

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/sio_card_trace.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"

// Answers queries about kernel event blocks and sound in two ways. EvCB snapshots are streamed as
// consecutive pieces of one JSON text, so nothing else may be sent between the first piece and the
// last. The larger SPU and audio dumps build their whole text in one heap buffer, where
// json_appendf returns the offset at which the next call goes on. Both event dumps share
// open_events and close_events, which between them release the copied events and pass the buffer
// on. The state kept here is a callback for output statistics, installed by
// debug_set_audio_out_stats and used by audio_stats.
typedef unsigned long long ull;

static void reply_err(int id, const char* text)
{
    // The text is inserted without escaping, so it must not hold quotes or backslashes; the
    // callers here pass fixed strings.
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// ---- EvCB ----

// One snapshot in pieces: the header, one piece per entry, the closing piece.
static void emit_evcb_snapshot_json(const EvcbSnapshot* s)
{
    // Sends one complete JSON object but no line end, so the caller can place it as a member value
    // or as an array element and must finish the line itself.
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\","
                          "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\","
                          "\"frame\":%u,\"entries\":[",
                          (ull)s->seq, (ull)s->fn_entry_seq, s->tag ? "exit" : "entry", s->evcb_base,
                          s->evcb_total_bytes, s->entry_count, s->a0, s->a1, s->v0, s->counter_7514, s->flag_755A,
                          s->flag_75C0, s->frame);
    // The header reports entry_count as recorded, while the loop also stops at EVCB_MAX_ENTRIES to
    // stay inside the entries array. The list can therefore be shorter than the count.
    for (u32 i = 0; i < s->entry_count && i < EVCB_MAX_ENTRIES; i++) {
        if (i)
            debug_server_send_line(",");
        const u32* e = s->entries[i];
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, e[0], e[1], e[2], e[3], e[4]);
    }
    debug_server_send_line("]}");
}

static void cmd_evcb_snapshot(int id, const char*)
{
    if (!debug_cpu_ptr) {
        debug_reply_error(id, "no cpu ptr");
        return;
    }
    EvcbSnapshot s{};
    // In the reply both numbers appear as 18446744073709551615, the largest 64-bit value, which a
    // client can use to tell a live snapshot from a recorded one.
    s.seq = s.fn_entry_seq = ~0ull; // live: not in the ring
    evcb_snapshot_read(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_evcb_snapshot_json(&s);
    // Closes the outer object opened before the snapshot and ends the line; the snapshot has
    // already closed its own braces.
    debug_server_send_line("}\n");
}

static void cmd_evcb_walk_dump(int id, const char* line)
{
    u64 total, entries, exits;
    const EvcbSnapshot* ring = evcb_ring_get(&total, &entries, &exits);
    if (!ring) {
        debug_reply_error(id, "evcb ring not allocated");
        return;
    }
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 8), 1, (int)EVCB_RING);
    // The number shown is the smallest of the total, the ring size and the requested count. It
    // never exceeds total, so total - shown below cannot wrap, and an empty ring gives an empty
    // list.
    u64 shown = total < EVCB_RING ? total : EVCB_RING;
    shown = shown < count ? shown : count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"shown\":%d,\"snapshots\":[",
                          id, (ull)total, (ull)entries, (ull)exits, (int)shown);
    // Walks sequence numbers from older to newer and maps each to its slot by the remainder. With
    // total 10 and count 8 it sends snapshots 2 to 9.
    for (u64 s = total - shown; s < total; s++) {
        if (s > total - shown)
            debug_server_send_line(",");
        emit_evcb_snapshot_json(&ring[s % EVCB_RING]);
    }
    debug_server_send_line("]}\n");
}

static void cmd_evcb_walk_stats(int id, const char*)
{
    u64 total, entries, exits;
    evcb_ring_get(&total, &entries, &exits);
    // The unwound count and the active flag come from this separate record, not from the ring's
    // own counters.
    const EvcbPending p = evcb_pending_get();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%d}\n",
                          id, (ull)total, (ull)entries, (ull)exits, (ull)p.unwound, p.active, EVCB_RING,
                          EVCB_MAX_ENTRIES);
}

// ---- SPU ----

static void cmd_spu_status(int id, const char*)
{
    SpuDebugInfo d{};
    SpuGlobalDebugState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // The reply merges two sources: levels, counters and CD figures come from d, while the voice
    // masks, IRQ, reverb, noise and sweep values come from g. The casts on cd_l and cd_r print
    // 16-bit values as signed, so 0xC000 shows as -16384.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
        "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
        "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
        "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
        "\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
        "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\","
        "\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.ctrl, d.active_mask, d.main_l, d.main_r, (s16)d.cd_l, (s16)d.cd_r, d.key_on_count,
        (ull)d.render_frames, (ull)d.nonzero_frames, d.last_peak, d.peak, d.cd_frames, (ull)d.cd_push_frames,
        (ull)d.cd_overflow_frames, (ull)d.cd_underflow_frames, g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr,
        g.reverb_on, g.reverb_mbase, g.reverb_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask, g.sweep_r_mask,
        g.sweep_main);
}

static void cmd_spu_voices(int id, const char*)
{
    // Room for the header and more than 600 bytes for each of the 24 voices, well above the length
    // of one entry. A longer entry format or more voices needs this checked again.
    const int size = 16384;
    char* buf = (char*)std::malloc(size);
    if (!buf) {
        reply_err(id, "alloc");
        return;
    }
    SpuGlobalDebugState g{};
    spu_get_global_state(&g);
    int at = json_appendf(buf, size, 0,
                          "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                          "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\","
                          "\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                          id, g.ctrl, g.main_l, g.main_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
    for (u32 v = 0; v < 24; v++) {
        SpuVoiceDebugState s{};
        spu_get_voice_state(v, &s);
        // The start and loop values count units of 8 bytes and are scaled to byte addresses, so
        // 0x0200 prints as 0x01000. The current and repeat addresses are printed as they are
        // stored.
        at = json_appendf(buf, size, at,
                          "%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                          "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                          "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                          "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,"
                          "\"vol_cur_r\":%d}",
                          v ? "," : "", v, (int)s.active, s.vol_l, s.vol_r, s.pitch, (u32)s.start * 8,
                          (u32)s.loop * 8, s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags, s.sample_idx,
                          s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_spu_ram(int id, const char* line)
{
    const u32 addr = (u32)json_get_int(line, "addr", 0);
    // The upper bound is the size of the stack array below and also fixes the size of the reply
    // buffer; the three must change together.
    const int len = debug_clamp(json_get_int(line, "len", 16), 1, 4096);
    u8 bytes[4096];
    // The reply's len and the hex text both follow the number of bytes returned here, not the
    // length requested.
    const u32 copied = spu_ram_peek(addr, bytes, (u32)len);
    // Two hex digits for each of up to 4096 bytes, plus 128 bytes for the header, the closing
    // characters and the terminator.
    char* buf = (char*)std::malloc(2 * 4096 + 128);
    if (!buf) {
        reply_err(id, "alloc");
        return;
    }
    // The header is far shorter than 128 bytes even with the longest numbers, so the returned
    // length is the true end of the text and can serve as the write index.
    int at = std::snprintf(buf, 128, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr,
                           copied);
    static const char digits[] = "0123456789ABCDEF";
    // The high half of the byte goes first: 0x3F becomes the characters 3 and F. No terminator is
    // written until the loop is done.
    for (u32 i = 0; i < copied; i++) {
        buf[at++] = digits[bytes[i] >> 4];
        buf[at++] = digits[bytes[i] & 15];
    }
    // Three bytes: the closing quote, the closing brace and the terminating zero that the digits
    // above did not write.
    std::memcpy(buf + at, "\"}", 3);
    debug_reply_send_free(buf);
}

// The reply of an event dump with its header written at *at; null after the
// error reply, with events freed.
static char* open_events(int id, void* events, size_t size, u64 total, u32 copied, int* at)
{
    // A null events array takes the same path as a failed buffer, so callers need not test their
    // own allocation. Freeing a null pointer does nothing, which makes the one cleanup right for
    // both cases.
    char* buf = events ? (char*)std::malloc(size) : nullptr;
    if (!buf) {
        std::free(events);
        reply_err(id, "alloc");
        return nullptr;
    }
    *at = json_appendf(buf, (int)size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                       (ull)total, copied);
    return buf;
}

static void close_events(char* buf, size_t size, int at, void* events)
{
    // Counterpart of open_events, to be called once after the last entry. Neither pointer may be
    // used by the caller afterwards.
    json_appendf(buf, (int)size, at, "]}");
    std::free(events);
    debug_reply_send_free(buf);
}

static const char* spu_event_kind(int k)
{
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    // The kind is signed, so both ends are tested before it is used as an index; 0, negative
    // values and values above 5 give a question mark.
    return k >= 1 && k <= 5 ? names[k] : "?";
}

static void cmd_spu_events(int id, const char* line)
{
    const u32 count = (u32)debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    SpuEvent* events = (SpuEvent*)std::malloc(count * sizeof(SpuEvent));
    // If the allocation failed, copied stays 0, and open_events below sends the error reply.
    const u32 copied = events ? spu_event_get(events, count) : 0;
    // 256 bytes for each entry and 256 more for the header and the end. At the limit of 4096
    // events this is 1048832 bytes, which still fits the int that json_appendf is given.
    const size_t size = ((size_t)copied + 1) * 256;
    int at;
    char* buf = open_events(id, events, size, spu_event_total(), copied, &at);
    if (!buf)
        return;
    for (u32 i = 0; i < copied; i++) {
        const SpuEvent& e = events[i];
        at = json_appendf(buf, (int)size, at,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":"
                          "\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":"
                          "\"0x%04X\"}",
                          i ? "," : "", (ull)e.seq, e.frame, spu_event_kind(e.kind), e.v, e.pitch, e.addr, e.adsr_lo,
                          e.adsr_hi, e.vol_l, e.vol_r);
    }
    close_events(buf, size, at, events);
}

static void cmd_spu_events_reset(int id, const char*)
{
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// ---- audio ----

static DebugAudioOutStats s_audio_out_stats;

// Keeps a single callback: a later call replaces the earlier one, and null removes it.
void debug_set_audio_out_stats(DebugAudioOutStats stats) { s_audio_out_stats = stats; }

static void cmd_audio_stats(int id, const char*)
{
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    char buf[2048];
    int at = json_appendf(buf, sizeof buf, 0, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    // The order must match the tap numbers, since the same index picks the name, the counters and
    // the rate.
    static const char* const names[3] = {"spu_out", "cd_in", "host"};
    for (int t = 0; t < 3; t++)
        at = json_appendf(buf, sizeof buf, at,
                          "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
                          "\"rate\":%d}",
                          t ? "," : "", names[t], (ull)st.frames[t], (ull)st.nonzero[t], (ull)st.audible[t],
                          st.peak[t], audio_trace_tap_rate((u32)t));
    // These are the values reported when no callback is set: active 0, mode legacy-push, host rate
    // 44100 and zeros for the rest.
    double fill = 0, target = 0, correction = 0;
    u64 underruns = 0, drops = 0;
    int legacy = 1, rate = 44100;
    // The callback fills the variables through seven pointers, and its return value becomes the
    // active member of the out object.
    const int active = s_audio_out_stats ? s_audio_out_stats(&fill, &target, &underruns, &drops, &correction,
                                                             &legacy, &rate)
                                         : 0;
    // Two underrun counts appear: the outer one comes from the audio trace, the one inside out
    // from the output callback.
    json_appendf(buf, sizeof buf, at,
                 "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                 "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,"
                 "\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
                 "\"overflow_drops\":%llu,\"correction\":%.5f}}",
                 (ull)st.pump_calls, (ull)st.pump_skips, (ull)st.underruns, st.queue_hiwater, st.queue_lowater,
                 (ull)st.mutes, (ull)st.unmutes, (ull)st.events_total, active, legacy ? "legacy-push" : "bridge-pull",
                 rate, fill, target, (ull)underruns, (ull)drops, correction);
    debug_server_send_line(buf);
}

// A request value that may be a number or a string in any base; fallback when absent.
static long long arg_number(const char* line, const char* key, long long fallback)
{
    char text[32];
    if (!json_get_str(line, key, text))
        return fallback;
    char* end;
    const long long v = std::strtoll(text, &end, 0);
    // If no digits were read, end still points at the start of the text and the fallback is used.
    // Otherwise the leading number counts: 0x20 gives 32, and 12abc gives 12.
    return end == text ? fallback : v;
}

static void cmd_audio_wav(int id, const char* line)
{
    char path[512];
    if (!json_get_str(line, "path", path) || !path[0]) {
        reply_err(id, "missing path");
        return;
    }
    const u32 tap = (u32)json_get_int(line, "tap", 0);
    const long long start = arg_number(line, "start", -1);
    const long long count = arg_number(line, "count", 0);
    // A negative count becomes 0 here, because the cast to unsigned would turn -1 into the largest
    // 64-bit value.
    const s64 frames = audio_trace_dump_wav(tap, path, start, count < 0 ? 0 : (u64)count);
    // A negative result is the one failure signal, so a bad tap, a bad path and an empty ring
    // share a single error text.
    if (frames < 0) {
        reply_err(id, "dump failed (bad tap/path or empty ring)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%d,\"tap_total\":%llu}", id,
                          (int)tap, (long long)frames, audio_trace_tap_rate(tap), (ull)audio_trace_tap_total(tap));
}

static const char* audio_event_kind(int k)
{
    static const char* const names[] = {"?",       "REG",      "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    // The same bounds test as for SPU events, here for kinds 1 to 10; the table and the upper
    // bound must grow together.
    return k >= 1 && k <= 10 ? names[k] : "?";
}

static void cmd_audio_events(int id, const char* line)
{
    const u32 count = (u32)debug_clamp(json_get_int(line, "count", 256), 1, 8192);
    AudioTraceEvent* events = (AudioTraceEvent*)std::malloc(count * sizeof(AudioTraceEvent));
    const u32 copied = events ? audio_trace_events_get(events, count) : 0;
    // 192 bytes for each event plus 256 for the header and the end, so the limit of 8192 events
    // needs 1573120 bytes. An added member in the entry format has to fit the 192.
    const size_t size = (size_t)copied * 192 + 256;
    int at;
    char* buf = open_events(id, events, size, audio_trace_events_total(), copied, &at);
    if (!buf)
        return;
    for (u32 i = 0; i < copied; i++) {
        const AudioTraceEvent& e = events[i];
        at = json_appendf(buf, (int)size, at,
                          "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                          i ? "," : "", (ull)e.seq, (ull)e.smp, e.frame, audio_event_kind(e.kind), e.a, e.b);
    }
    close_events(buf, size, at, events);
}

// The extern gives the const array external linkage, and the null pair marks its end, so new
// commands go above that pair.
extern const DebugCommand debug_evcb_audio_commands[] = {
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_wav", cmd_audio_wav},
    {"audio_events", cmd_audio_events},
    {nullptr, nullptr},
};
