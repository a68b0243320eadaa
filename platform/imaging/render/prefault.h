#pragma once

#include <cstddef>

namespace vftv::imaging {

// Faults in the memory pages wholly inside [data, data + bytes) now, ahead of
// their first writes: one call instead of a fault every 4 KiB. A block that
// holds at least kPrefaultHugePages whole huge pages gets huge pages, faulted
// in two parts at once (draw_pool); a smaller one small pages.
//
// Memory that a virtual machine's guest freed may have been handed back to
// its host; a huge page made of it then may take twenty times its clearing,
// and small pages are slowed too, each on its own: on this machine a fresh
// 1280x960 frame faulted in as small pages took 6 to 9 ms, as huge pages
// 1.2 to 1.8 ms. After a slow huge page, the rest of a part is left to its
// first writes, on huge pages or small ones, whichever came quicker.
void prefault(void* data, std::size_t bytes);

inline constexpr std::size_t kPrefaultHugePages = 1;

}  // namespace vftv::imaging
