// The triangle rasteriser's plain passes into targets the texture is not read
// from, built with AVX2: eight lanes in one register and texels gathered by
// the processor. gpu_sw_triangle.cpp asks for them only after checking that
// the processor has AVX2, since anything in this file may use it.

#include "gpu/sw/sw_triangle_rows.h"

namespace sw_tri {

RasterFn avx2_batch(Kind k, int depth, bool window, bool neutral)
{
    switch (k) {
    case GOURAUD: return raster<GOURAUD, 2, false, true, false>;
    case TEXTURED: return batch_textured<TEXTURED>(depth, window, neutral);
    case SHADED_TEXTURED: return batch_textured<SHADED_TEXTURED>(depth, window, neutral);
    default: return nullptr;
    }
}

} // namespace sw_tri
