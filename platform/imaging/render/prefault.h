#pragma once

#include <cstddef>

namespace vftv::imaging {

// Faults in the memory pages wholly inside [data, data + bytes) now, ahead of
// their first writes: one call instead of a fault every 4 KiB. A block of at
// least kPrefaultHugePages huge pages gets huge pages, faulted in two parts
// at once (draw_pool); a smaller one small pages.
//
// Memory that a virtual machine's guest freed may have been handed back to
// its host; a huge page made of it then takes twenty times its clearing,
// while small pages are rarely slowed. After a slow huge page, the rest of a
// part is left to small pages, faulted in as it is first written; a smaller
// block, with a page or two to lose, never takes the chance.
void prefault(void* data, std::size_t bytes);

inline constexpr std::size_t kPrefaultHugePages = 4;

}  // namespace vftv::imaging
