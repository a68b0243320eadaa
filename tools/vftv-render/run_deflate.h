#pragma once

#include <cstddef>

namespace vftv::render {

// A raw deflate stream made for speed: each run of a byte repeated becomes
// the byte and matches one back (fixed Huffman codes), and a stretch of
// input with too few runs to gain from them is stored as it is. On the
// filtered rows of a PNG a fax page shrinks about tenfold at the speed of a
// copy, where zlib's fastest setting took milliseconds and a photograph, which
// it hardly shrank, tens of them.
//
// Streams of consecutive pieces of data may be joined: a piece that is not
// the last ends on a byte boundary and refers to no byte before it.

// The most bytes deflateRuns writes for `size` bytes of input.
std::size_t deflateRunsBound(std::size_t size);

// Writes the stream of data[0, size) to `out` (deflateRunsBound(size)
// bytes long); `last` ends the whole stream. Returns the bytes written.
std::size_t deflateRuns(const unsigned char* data, std::size_t size, bool last, unsigned char* out);

}  // namespace vftv::render
