// Sound processing unit.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// The control register SPUCNT; bit 6 enables the SPU interrupt.
u16 spu_ctrl_read(void);

#ifdef __cplusplus
}
#endif
