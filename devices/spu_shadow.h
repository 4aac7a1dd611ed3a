// The float shadow remix of the SPU output and its verifier.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Drops the shadow mixer's state (called by spu_init).
void spu_shadow_reset(void);

#ifdef __cplusplus
}
#endif
