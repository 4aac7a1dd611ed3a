// Exception delivery. Not built yet: the guest is never inside an exception.

#include "runtime/exceptions.h"

int psx_get_in_exception(void) { return 0; }
void psx_exception_state_reset(void) {}
