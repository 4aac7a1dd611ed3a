// Native overlay system hooks that the runtime reads.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ds_recording; // nonzero while a data-shard capture records

#ifdef __cplusplus
}
#endif
