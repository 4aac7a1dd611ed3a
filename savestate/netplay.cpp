// Netplay facade: every query answers that netplay is inactive.

#include "savestate/netplay.h"

int psx_netplay_active(void) { return 0; }
