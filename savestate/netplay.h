// The netplay facade: netplay is never active in this build.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int psx_netplay_active(void);

#ifdef __cplusplus
}
#endif
