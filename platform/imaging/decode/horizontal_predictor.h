#pragma once

#include <cstddef>
#include <cstdint>

namespace vftv::imaging::decode {

// Undoes horizontal differencing (TIFF predictor 2) in place, as libtiff does:
// in each of `rows` rows of `rowBytes` bytes, every sample becomes the sum,
// modulo 2^bits, of itself and the sample `stride` samples before it.
// `bits` is 8 or 16 (16-bit samples in host order); `rowBytes` a multiple of
// stride * bits / 8. `vector` false runs the plain loop (tests compare both).
void undoHorizontalDifferencing(std::uint8_t* data, std::size_t rowBytes, std::size_t rows,
                                unsigned bits, unsigned stride, bool vector = true);

// The same from `src` into `dst` (the same or apart, not overlapping
// otherwise): a block inflated into a buffer of its own is summed on its way
// to the caller's, which is left untouched until the block is known clean.
void undoHorizontalDifferencing(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes,
                                std::size_t rows, unsigned bits, unsigned stride,
                                bool vector = true);

}  // namespace vftv::imaging::decode
