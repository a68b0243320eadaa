#pragma once

#include <cstddef>

namespace vftv::imaging {

// Asks for huge pages for the whole ones inside [data, data + bytes) and
// faults them in now, two parts at once (draw_pool). Memory that a virtual
// machine's guest freed may have been handed back to its host; a huge page
// made of it then takes twenty times its clearing, while small pages are
// rarely slowed. After a slow huge page, the rest of a part is left to small
// pages, faulted in as it is first written.
void faultInHugePages(void* data, std::size_t bytes);

}  // namespace vftv::imaging
