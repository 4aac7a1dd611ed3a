// libFuzzer target of the INI readers: collection.ini's [audio] volume and
// mouse-controls.ini, each over the same bytes.

#include "host/host_volume.h"
#include "host/mouse.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

// Accepts one of these four bits alone or none: 0x0100 and 0 pass, two together such as 0x4100
// fail.
static bool action_mask(u16 m) { return m == 0x4000 || m == 0x0100 || m == 0x8000 || m == 0x2000 || m == 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The volume outlives a call, so it is set first to keep one input's result from depending on
    // those before it.
    host_volume_set(100);
    host_volume_apply_ini(reinterpret_cast<const char*>(data), size);
    int v = host_volume_get();
    if (v < 0 || v > 100)
        std::abort();

    // The explicit size matters: the bytes carry no terminator and may hold zeros.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    hvx_mouse::Settings s;
    s.read(in);
    if (!action_mask(s.left_action) || !action_mask(s.right_action) || !action_mask(s.wheel_up_action) ||
        !action_mask(s.wheel_down_action))
        std::abort();
    return 0;
}
