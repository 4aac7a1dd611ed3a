// The triangle rasteriser's plain passes into targets the texture is not read
// from, built with AVX2: eight lanes in one register and texels gathered by
// the processor. gpu_sw_triangle.cpp asks for them only after checking that
// the processor has AVX2, since anything in this file may use it.

#include "gpu/sw/sw_triangle_rows.h"

namespace sw_tri {

RasterFn avx2_batch(Kind k, int depth, bool window, bool neutral)
{
    return plain_batch(k, depth, window, neutral);
}

} // namespace sw_tri
