#include "raster.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "prefault.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vftv::imaging {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size a raster is aligned to huge pages and its block kept for
// reuse when freed; a fresh one is faulted in ahead (prefault), on huge pages
// when it holds a whole one.
constexpr std::size_t kHugePageMinBytes = std::size_t{256} << 10;

// Freed huge-page blocks kept for reuse, oldest first.
class RecycleBin {
  public:
    // A kept block of exactly `bytes`, or null.
    std::uint8_t* take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = blocks_.size(); i-- > 0;) {
            if (blocks_[i].bytes != bytes) continue;
            std::uint8_t* p = blocks_[i].p;
            held_ -= bytes;
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
            return p;
        }
        return nullptr;
    }

    // Keeps `p` of `bytes`, freeing the oldest blocks past the budget, or
    // frees `p` when it alone is over it.
    void keep(std::uint8_t* p, std::size_t bytes) {
        std::vector<std::uint8_t*> dropped;
        {
            std::lock_guard lock(mutex_);
            bool kept = false;
            if (bytes <= kRecycledBytes) {
                while (!blocks_.empty() &&
                       (held_ + bytes > kRecycledBytes || blocks_.size() == kMaxBlocks)) {
                    dropped.push_back(blocks_.front().p);
                    held_ -= blocks_.front().bytes;
                    blocks_.erase(blocks_.begin());
                }
                try {
                    blocks_.push_back({p, bytes});
                    held_ += bytes;
                    kept = true;
                } catch (const std::bad_alloc&) {
                }
            }
            if (!kept) dropped.push_back(p);
        }
        for (std::uint8_t* d : dropped) std::free(d);
    }

  private:
    static constexpr std::size_t kMaxBlocks = 8;
    struct Block {
        std::uint8_t* p;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t held_ = 0;
};

// Never destroyed: a raster may be freed by a thread that outlives static
// destruction. The blocks it keeps stay reachable through it.
RecycleBin& recycleBin() {
    static RecycleBin* bin = new RecycleBin;
    return *bin;
}

// Sets `aligned` to the block's size when it lies on huge pages, else 0.
std::uint8_t* allocateBytes(std::size_t bytes, std::size_t& aligned, FaultIn faultIn) {
    aligned = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePageMinBytes) {
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        std::uint8_t* p = recycleBin().take(rounded);
        if (!p) {
            p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
            if (p) prefault(p, faultIn == FaultIn::WholeHugePages ? rounded : bytes);
        }
        if (p) aligned = rounded;
        return p;
    }
#endif
    return static_cast<std::uint8_t*>(std::malloc(bytes));
}

}  // namespace

void RasterFree::operator()(std::uint8_t* p) const {
    if (p && bytes > 0)
        recycleBin().keep(p, bytes);
    else
        std::free(p);
}

std::unique_ptr<std::uint8_t[], RasterFree> allocateBlock(std::size_t bytes, FaultIn faultIn) {
    std::size_t aligned = 0;
    std::uint8_t* p = allocateBytes(bytes, aligned, faultIn);
    return std::unique_ptr<std::uint8_t[], RasterFree>(p, RasterFree{aligned});
}

Raster Raster::allocate(RasterFormat format, int width, int height, FaultIn faultIn) {
    Raster r;
    if (width <= 0 || height <= 0) return r;
    const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(format));
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    if (w > std::numeric_limits<std::size_t>::max() / bpp) return r;
    const std::size_t stride = (w * bpp + 15) & ~std::size_t{15};
    if (h > kMaxRasterBytes / stride) return r;
    std::size_t aligned = 0;
    std::uint8_t* p = allocateBytes(stride * h, aligned, faultIn);
    r.data = std::unique_ptr<std::uint8_t[], RasterFree>(p, RasterFree{aligned});
    if (!r.data) return r;
    r.format = format;
    r.width = width;
    r.height = height;
    r.stride = stride;
    return r;
}

}  // namespace vftv::imaging
