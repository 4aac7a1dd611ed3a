// Module image pre-warming. The thread maps each queued module file through
// the same checks as every other mapping and parks the handle in the slot;
// a later load of the same file then finds the image mapped. Slot states
// move only by compare-and-swap: idle -> queued by the seeder, queued ->
// loaded or failed by the thread, queued -> cancelled by the loader, loaded
// -> idle by whoever releases the handle. A slot's module is written by the
// thread before its swap to loaded and read by the releaser after its swap
// from loaded, so the swap orders both.

#include "overlay/overlay_warm.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "overlay/overlay_cache.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_registry.h"
#include "platform/clock.h"

std::atomic<int> g_overlay_image_warm_pending;
std::atomic<int> g_overlay_image_warm_loaded;

namespace {

struct WarmSlot {
    std::atomic<int> state{WARM_IDLE};
    OverlayModuleFile module;
};

struct WarmJob {
    struct Item {
        int cache;
        std::string path;
    };
    std::string root;
    u64 not_before_ms = 0;
    std::vector<Item> items;
};

WarmSlot s_image_warm[CACHE_IDX_CAP];
bool s_warm_enabled = true;
bool s_dropped_all;
u64 s_not_before_ms;
u32 s_delay_ms = 5000;
std::atomic<int> s_threads_started;

bool swap(int cache, int from, int to)
{
    return s_image_warm[cache].state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void item_done()
{
    g_overlay_image_warm_pending.fetch_sub(1, std::memory_order_acq_rel);
    g_overlay_image_warm_pending.notify_all();
}

void warm_one(const WarmJob& job, const WarmJob::Item& item)
{
    WarmSlot& slot = s_image_warm[item.cache];
    if (slot.state.load(std::memory_order_acquire) != WARM_QUEUED)
        return;
    char manifest_path[OVERLAY_PATH_MAX + 16];
    int count = 0, has_pair = 0;
    u64 pair = 0;
    OverlayManifestFunc* funcs = nullptr;
    if (overlay_cache_side_path(item.path.c_str(), ".ranges", manifest_path, sizeof manifest_path))
        funcs = parse_manifest(manifest_path, &count, &pair, &has_pair, nullptr);
    std::unique_ptr<OverlayManifestFunc, decltype(&std::free)> hold(funcs, &std::free);
    const OverlayManifestRef ref{funcs, count, has_pair, pair};
    OverlayModuleFile module;
    if (!overlay_module_file_load(job.root.c_str(), item.path.c_str(), funcs ? &ref : nullptr, &module)) {
        if (!swap(item.cache, WARM_QUEUED, WARM_FAILED))
            slot.state.store(WARM_IDLE, std::memory_order_release);
        return;
    }
    slot.module = module;
    if (swap(item.cache, WARM_QUEUED, WARM_LOADED)) {
        g_overlay_image_warm_loaded.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Cancelled while it mapped: nobody will ask for this handle.
    slot.module = OverlayModuleFile{};
    overlay_module_file_release(&module);
    slot.state.store(WARM_IDLE, std::memory_order_release);
}

void overlay_image_warm_main(WarmJob* job)
{
    std::unique_ptr<WarmJob> own(job);
    // Below normal: the emulation thread must not wait for the disc cache.
    const int nice_now = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, (id_t)gettid(), std::min(nice_now + 5, 19));
    platform_sleep_until_ns(job->not_before_ms * 1000000ull);
    for (const WarmJob::Item& item : job->items) {
        warm_one(*job, item);
        item_done();
    }
}

} // namespace

void overlay_image_warm_set_delay_ms(u32 ms) { s_delay_ms = ms; }
u32 overlay_image_warm_delay_ms(void) { return s_delay_ms; }
int overlay_image_warm_threads_started(void) { return s_threads_started.load(); }

void overlay_image_warm_wait_idle(void)
{
    for (int n; (n = g_overlay_image_warm_pending.load(std::memory_order_acquire)) != 0;)
        g_overlay_image_warm_pending.wait(n);
}

void overlay_image_warm_configure(u64 not_before_ms)
{
    overlay_image_warm_wait_idle();
    for (int i = 0; i < CACHE_IDX_CAP; i++) {
        overlay_image_warm_release(i);
        s_image_warm[i].state.store(WARM_IDLE);
    }
    const char* v = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    s_warm_enabled = !(v && (v[0] == '0' || v[0] == 'N' || v[0] == 'n'));
    s_dropped_all = false;
    s_not_before_ms = not_before_ms;
}

void overlay_image_warm_seed_boot_text(void)
{
    if (!s_warm_enabled || s_dropped_all || s_cand_n >= CAND_CAP)
        return;
    auto job = std::make_unique<WarmJob>();
    job->root = overlay_loader_cache_root();
    job->not_before_ms = s_not_before_ms;
    for (int i = 0; i < s_cache_n; i++) {
        const OverlayCacheEntry& e = s_cache_idx[i];
        if (e.base != 0x00010000u || e.suppressed || e.func_count < 1 || e.func_count > 8)
            continue;
        if (!swap(i, WARM_IDLE, WARM_QUEUED))
            continue;
        g_overlay_image_warm_pending.fetch_add(1, std::memory_order_acq_rel);
        job->items.push_back({i, e.path});
    }
    if (job->items.empty())
        return;
    try {
        WarmJob* raw = job.get();
        std::thread(overlay_image_warm_main, raw).detach();
        job.release();
        s_threads_started.fetch_add(1);
    } catch (...) {
        for (const WarmJob::Item& item : job->items) {
            swap(item.cache, WARM_QUEUED, WARM_IDLE);
            item_done();
        }
    }
}

int overlay_image_warm_state(int cache_index)
{
    return cache_index >= 0 && cache_index < CACHE_IDX_CAP ? s_image_warm[cache_index].state.load() : WARM_IDLE;
}

void overlay_image_warm_cancel(int cache_index)
{
    if (cache_index >= 0 && cache_index < CACHE_IDX_CAP)
        swap(cache_index, WARM_QUEUED, WARM_CANCELLED);
}

void overlay_image_warm_release(int cache_index)
{
    if (cache_index < 0 || cache_index >= CACHE_IDX_CAP || !swap(cache_index, WARM_LOADED, WARM_IDLE))
        return;
    OverlayModuleFile module = s_image_warm[cache_index].module;
    s_image_warm[cache_index].module = OverlayModuleFile{};
    overlay_module_file_release(&module);
}

int overlay_image_warm_drop_all(void)
{
    if (s_dropped_all)
        return 0;
    s_dropped_all = true;
    for (int i = 0; i < CACHE_IDX_CAP; i++) {
        overlay_image_warm_cancel(i);
        overlay_image_warm_release(i);
    }
    return 1;
}
