// The triangle rasteriser's plain passes into targets the texture is not read
// from, built with AVX2: eight lanes in one register and texels gathered by
// the processor. gpu_sw_triangle.cpp asks for them only after checking that
// the processor has AVX2, since anything in this file may use it.

#include "gpu/sw/sw_triangle_rows.h"

namespace sw_tri {

namespace {

template <Kind K, int D>
RasterFn textured(bool window, bool neutral)
{
    if (window)
        return neutral ? raster<K, D, true, true, true> : raster<K, D, true, false, true>;
    return neutral ? raster<K, D, false, true, true> : raster<K, D, false, false, true>;
}

template <Kind K>
RasterFn textured(int depth, bool window, bool neutral)
{
    switch (depth) {
    case 0: return textured<K, 0>(window, neutral);
    case 1: return textured<K, 1>(window, neutral);
    default: return textured<K, 2>(window, neutral);
    }
}

} // namespace

RasterFn avx2_batch(Kind k, int depth, bool window, bool neutral)
{
    switch (k) {
    case GOURAUD: return raster<GOURAUD, 2, false, true, false>;
    case TEXTURED: return textured<TEXTURED>(depth, window, neutral);
    case SHADED_TEXTURED: return textured<SHADED_TEXTURED>(depth, window, neutral);
    default: return nullptr;
    }
}

} // namespace sw_tri
