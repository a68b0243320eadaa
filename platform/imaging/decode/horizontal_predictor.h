#pragma once

#include <cstddef>
#include <cstdint>

namespace vftv::imaging::decode {

// Which loop sums: the widest vectors this processor has (64 bytes with
// AVX-512 VBMI, 32 with AVX2, else 16 with SSSE3), vectors of 32 or 16
// bytes at most, or the plain loop. Tests compare them.
enum class SumLoop { Widest, Vector32, Vector16, Plain };

// Undoes horizontal differencing (TIFF predictor 2) in place, as libtiff does:
// in each of `rows` rows of `rowBytes` bytes, every sample becomes the sum,
// modulo 2^bits, of itself and the sample `stride` samples before it.
// `bits` is 8 or 16 (16-bit samples in host order); `rowBytes` a multiple of
// stride * bits / 8.
void undoHorizontalDifferencing(std::uint8_t* data, std::size_t rowBytes, std::size_t rows,
                                unsigned bits, unsigned stride, SumLoop loop = SumLoop::Widest);

// The same from `src` into `dst` (the same or apart, not overlapping
// otherwise): a block inflated into a buffer of its own is summed on its way
// to the caller's, which is left untouched until the block is known clean.
void undoHorizontalDifferencing(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes,
                                std::size_t rows, unsigned bits, unsigned stride,
                                SumLoop loop = SumLoop::Widest);

}  // namespace vftv::imaging::decode
