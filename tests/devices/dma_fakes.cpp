// Recording fakes of the DMA controller's neighbours: guest RAM as a word
// array, the GPU, SPU, MDEC and CD-ROM word interfaces, the interrupt
// controller, the capture hooks and the fatal halt (which throws here).

#include <cstring>
#include <stdexcept>

#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "devices/audio_trace.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/devices/dma_fixture.h"

// Stands in at link time for the functions and globals the DMA controller uses. Calls from the
// controller append to lists in this one object or take words from its queues and counters; a test
// fills the inputs, starts a channel through DmaTest and then reads the lists. Some hooks do
// nothing and exist only to satisfy the linker. Since everything is shared, SetUp has to replace
// the object before each case.
DmaFakes g_fake;

void DmaTest::SetUp()
{
    g_fake = DmaFakes{};
    g_io_openbus_reads = g_io_openbus_writes = 0;
    i_stat = 0;
    g_debug_last_store_pc = 0;
    dma_init();
}

// The channel's enable bit is or-ed into DPCR, so channels enabled earlier stay enabled; channel 2
// adds 0x800. CHCR is written last because it holds the start bit, and the address and block count
// must be in place by then.
void DmaTest::start(int ch, u32 madr, u32 bcr, u32 chcr_value)
{
    dma_write(0x1F8010F0u, dma_get_dpcr() | (8u << (4 * ch)));
    dma_write(reg(ch, 0), madr);
    dma_write(reg(ch, 4), bcr);
    dma_write(reg(ch, 8), chcr_value);
}

// Turns a hook call into one comparable string, with the numbers in upper-case hex without
// padding: "before", 0x100 and 0x1A give "before 100 1A".
static std::string fmt2(const char* what, u32 a, u32 b)
{
    char buf[80];
    snprintf(buf, sizeof buf, "%s %X %X", what, a, b);
    return buf;
}

extern "C" {
u32 i_stat, i_mask;
u64 psx_cycle_count;
u64 g_io_openbus_reads, g_io_openbus_writes;
u32 g_debug_last_store_pc, g_debug_current_func_addr;
u64 s_frame_count;

// The mask folds mirrored addresses into the 2 MB array and drops the byte offset, so the index
// stays in range: 0x80000108 becomes 0x108, word 66.
u32 psx_read_word(u32 a) { return g_fake.ram[(a & 0x1FFFFC) / 4]; }
void psx_write_word(u32 a, u32 v)
{
    g_fake.ram[(a & 0x1FFFFC) / 4] = v;
    // Copies the controller's execution context at the moment of the write, as it may have changed
    // by the time the test looks. Each write overwrites the last copy.
    g_fake.write_ch = g_dma_cur_ch;
    g_fake.write_depth = g_dma_exec_depth;
    g_fake.write_madr = g_dma_cur_madr;
}
// Writes through this pointer bypass psx_write_word and leave no context behind. SetUp replaces
// the array, so a pointer must not be kept across cases.
u8* memory_get_ram_ptr(void) { return reinterpret_cast<u8*>(g_fake.ram.data()); }
u32 psx_mod_gpu_dma_resolve_address(u32 a) { return a & 0x1FFFFC; }
void dirty_ram_mark_executable_range(u32, u32) {}
void psx_irq_raise(int line, int source)
{
    i_stat |= 1u << line;
    g_fake.irqs.push_back({line, source});
}
// The throw leaves the controller at the point of the halt, so no code after it runs; the message
// is stored first for the test to read.
void psx_fatal_halt(const char* message)
{
    g_fake.halt = message;
    throw std::runtime_error(message);
}
void event_ring_record_aux(int, int, u32) {}
void audio_trace_event(u16, u32, u32) {}
void overlay_capture_before_dma(u32 a, u32 n) { g_fake.captures.push_back(fmt2("before", a, n)); }
void overlay_capture_on_dma(u32 a, u32 n, const u8*) { g_fake.captures.push_back(fmt2("on", a, n)); }

void gpu_write_gp0(u32 w) { g_fake.gp0.push_back(w); }
void gpu_set_gp0_source(u32 a) { g_fake.gp0_sources.push_back(a); }
// Counting up from 0x1000 makes each word distinct, so lost or reordered reads show in RAM.
u32 gpu_read_gpuread(void) { return g_fake.gpuread_next++; }
// The list hooks share one log, which also keeps their order relative to each other.
void gpu_set_gp0_linked_list_node(u32 a, u32 n) { g_fake.ws.push_back(fmt2("node", a, n)); }
void gpu_ws_begin_linked_list(void) { g_fake.ws.push_back("begin"); }
void gpu_ws_end_linked_list(void) { g_fake.ws.push_back("end"); }
void gpu_ws_prepass_linked_list(u32 a) { g_fake.ws.push_back(fmt2("prepass", a, 0)); }
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
void gpu_ws_restore_linked_list_rank(s32 rank) { g_fake.ws.push_back(fmt2("rank", (u32)rank, 0)); }

void spu_dma_write(u32 w) { g_fake.spu_in.push_back(w); }
u32 spu_dma_read(void) { return g_fake.spu_out_next++; }

void mdec_dma_write_word(u32 w) { g_fake.mdec_in.push_back(w); }
// Takes the whole block whatever mdec_in_ready says; the return value is the number of words
// accepted.
u32 mdec_dma_write_words(const u32* words, u32 count)
{
    g_fake.mdec_in.insert(g_fake.mdec_in.end(), words, words + count);
    return count;
}
u32 mdec_dma_read_word(void)
{
    // An empty queue reads as 0, just like a real zero word; only mdec_dma_read_ready tells them
    // apart.
    if (g_fake.mdec_out.empty())
        return 0;
    const u32 w = g_fake.mdec_out.front();
    g_fake.mdec_out.pop_front();
    return w;
}
bool mdec_dma_write_ready(void) { return g_fake.mdec_in_ready; }
bool mdec_dma_read_ready(void) { return !g_fake.mdec_out.empty(); }
void mdec_debug_dma_in_start(u32 a, u32 n) { g_fake.mdec_events.push_back(fmt2("in_start", a, n)); }
void mdec_debug_dma_in_end(u32 a, u32 n) { g_fake.mdec_events.push_back(fmt2("in_end", a, n)); }
void mdec_debug_dma_out_start(u32 a, u32 n) { g_fake.mdec_events.push_back(fmt2("out_start", a, n)); }
void mdec_debug_dma_out_end(u32 a, u32 n) { g_fake.mdec_events.push_back(fmt2("out_end", a, n)); }

// Ready means at least one word is waiting, not a whole sector.
int cdrom_dma_ready(void) { return !g_fake.cd_fifo.empty(); }
u32 cdrom_dma_read(void)
{
    if (g_fake.cd_fifo.empty())
        return 0;
    const u32 w = g_fake.cd_fifo.front();
    g_fake.cd_fifo.pop_front();
    return w;
}
u32 cdrom_dma_sector_word_count(void) { return g_fake.cd_sector_words; }
s32 cdrom_get_setloc_lba(void) { return g_fake.setloc_lba; }
CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    return out;
}
}
