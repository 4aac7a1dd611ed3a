// Little-endian integer fields of the devices' snapshot blocks: each field
// takes exactly its type's width, so a block's layout is its field order.
#pragma once

#include <cstddef>
#include <type_traits>

#include "runtime/psx_runtime.h"

template <class T> inline void savestate_put_le(u8*& out, const T& field)
{
    using U = std::make_unsigned_t<T>;
    const U u = (U)field;
    for (size_t i = 0; i < sizeof u; i++)
        *out++ = (u8)(u >> (8 * i));
}

template <class T> inline void savestate_get_le(const u8*& in, T& field)
{
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof u; i++)
        u = (U)(u | (U)in[i] << (8 * i));
    field = (T)u;
    in += sizeof u;
}
