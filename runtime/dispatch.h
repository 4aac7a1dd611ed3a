// Central dispatch of guest calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_dispatch_depth; // nesting of the central dispatcher

#ifdef __cplusplus
}
#endif
