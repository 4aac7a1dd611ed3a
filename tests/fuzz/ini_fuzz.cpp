// libFuzzer target of the INI readers: collection.ini's [audio] volume.

#include "host/host_volume.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host_volume_set(100);
    host_volume_apply_ini(reinterpret_cast<const char*>(data), size);
    int v = host_volume_get();
    if (v < 0 || v > 100)
        std::abort();
    return 0;
}
