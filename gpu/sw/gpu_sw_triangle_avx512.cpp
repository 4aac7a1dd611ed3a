// The triangle rasteriser's plain passes into targets the texture is not read
// from, built with AVX-512 (F, BW and VL): sixteen pixels a block, texels
// picked from one load by a word permute, a row's end left out by a masked
// store. gpu_sw_triangle.cpp asks for them only after checking that the
// processor has these, since anything in this file may use them.

#include "gpu/sw/sw_triangle_rows.h"

namespace sw_tri {

RasterFn avx512_batch(Kind k, int depth, bool window, bool neutral)
{
    return plain_batch(k, depth, window, neutral);
}

} // namespace sw_tri
