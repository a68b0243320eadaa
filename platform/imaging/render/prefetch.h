#pragma once

#include <cstddef>

namespace vftv::imaging {

// Bytes of a cache line on the processors this is built for.
inline constexpr std::size_t kCacheLineBytes = 64;

// Asks for the cache lines of `bytes` bytes from `p` on to be fetched. For
// rows read in part one after another: they are not one stream, and the
// processor's own fetching ahead stalls at the start of each, so the next
// row's part is asked for while this one is read.
inline void prefetchBytes(const void* p, std::size_t bytes) {
    const auto* at = static_cast<const char*>(p);
    for (std::size_t b = 0; b < bytes; b += kCacheLineBytes) __builtin_prefetch(at + b);
}

}  // namespace vftv::imaging
