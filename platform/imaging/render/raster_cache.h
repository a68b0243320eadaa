#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "raster.h"

namespace vftv::imaging {

// Decoded pieces of a page kept for the next draws, by key, within a bound of
// bytes: the least recently used go first, the one just put in always stays.
// Not thread-safe; its owner serialises calls.
template <typename Key>
class RasterCache {
  public:
    explicit RasterCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // The raster kept for `key`, marked as used; null when there is none.
    const Raster* find(const Key& key) {
        const auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        it->second.lastUse = ++tick_;
        return &it->second.pixels;
    }

    // Keeps `pixels` for `key` (not yet kept), making room for it.
    const Raster* put(const Key& key, Raster pixels) {
        const std::size_t bytes = pixels.bytes();
        while (bytes_ + bytes > maxBytes_ && !entries_.empty()) {
            const auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](auto& a, auto& b) { return a.second.lastUse < b.second.lastUse; });
            bytes_ -= oldest->second.pixels.bytes();
            entries_.erase(oldest);
        }
        bytes_ += bytes;
        Entry& e = entries_[key];
        e.pixels = std::move(pixels);
        e.lastUse = ++tick_;
        return &e.pixels;
    }

  private:
    struct Entry {
        Raster pixels;
        std::uint64_t lastUse = 0;
    };
    std::map<Key, Entry> entries_;
    std::size_t bytes_ = 0;
    std::size_t maxBytes_;
    std::uint64_t tick_ = 0;
};

}  // namespace vftv::imaging
