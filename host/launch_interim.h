// Interim least forms of services that other branches are building (the
// launch-path services of host/launcher.h, disc identity, the debug server's
// start and stop, and the GPU's set-up), so that the main program builds and
// boots until theirs are merged. Each definition is marked with its owner.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/psx_runtime.h"

extern "C" {
// interim (dbg18): the debug server and the starvation ring.
int debug_server_init(int port);
void debug_server_shutdown(void);
void debug_server_set_cpu(CPUState* cpu);
void starvation_ring_reset(void);

}
