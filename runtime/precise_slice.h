// Precise slicing of compiled blocks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_precise_slice; // generated code offers its blocks to the slicer while set
extern int g_precise_mode;      // 1 while a block is executed by the slicer

#ifdef __cplusplus
}
#endif
