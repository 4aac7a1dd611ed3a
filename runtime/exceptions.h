// Exception delivery and the interrupt check.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 while the guest's exception handler runs as a nested call.
int psx_get_in_exception(void);

#ifdef __cplusplus
}
#endif
