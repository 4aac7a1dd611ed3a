// Interim least forms (see launch_interim.h); the lead deletes this pair when
// the owners' versions are merged.

#include "host/launch_interim.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "debug/diagnostics.h"
#include "host/launcher.h"
#include "runtime/bios_backend.h"
#include "runtime/hash.h"

namespace fs = std::filesystem;

// interim (dbg18): no server is started.
int debug_server_init(int) { return 0; }
void debug_server_shutdown(void) {}
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void starvation_ring_reset(void) {}

