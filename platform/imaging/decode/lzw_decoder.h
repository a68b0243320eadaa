#pragma once

#include <cstddef>
#include <cstdint>

namespace vftv::imaging::decode {

// Decodes one TIFF LZW strip or tile as written today (codes most significant
// bit first, the code width growing one code early) into `out`, `want` bytes.
// Each code's string is copied whole from where the output already holds it,
// instead of being walked back through the table a byte at a time.
//
// True only for a clean stream: it starts with a Clear code, every code is
// one the table holds (or the one it is about to hold), the table never
// passes 4096 entries, and the output fills before the stream ends (what
// follows, up to the end code, is not read, as libtiff does not read it).
// False for anything else, old-style streams included: the caller then
// leaves the block to libtiff.
bool decodeLzw(const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out, std::size_t want);

}  // namespace vftv::imaging::decode
