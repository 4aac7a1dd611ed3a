// Linked into the end to end's game program only: at exit, one line with what
// the overlay system did in the run, for the test to read.
#include <cstdio>
#include <cstdlib>

#include "overlay/autocompile.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_loader.h"

namespace {

void report()
{
    static char status[4096];
    autocompile_status_json(status, sizeof status);
    std::printf("overlay-report: native_calls=%llu loaded=%d status=%s\n",
                (unsigned long long)overlay_loader_native_calls_total(), overlay_loader_loaded_count(), status);
    std::fflush(stdout);
}

[[maybe_unused]] const int s_armed = std::atexit(report);

} // namespace
