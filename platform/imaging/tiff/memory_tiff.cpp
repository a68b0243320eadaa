/*
 * Backs a libtiff handle with one anonymous memory mapping in place of a file. create opens the
 * handle on the callbacks below, which libtiff calls to write, seek and ask the size, and which
 * reach their shared File through the client pointer. strip then finds a written strip through the
 * handle's offset and byte count and points straight into the mapping. A later write may move the
 * mapping and leave that pointer dangling.
 */
#include "memory_tiff.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vftv::imaging {
namespace {

MemoryTiff::File& fileOf(thandle_t h) {
    return *static_cast<MemoryTiff::File*>(h);
}

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryTiff::File& f = fileOf(h);
    if (size <= 0 || f.pos >= f.size) return 0;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f.size - f.pos));
    std::memcpy(buf, f.base + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    MemoryTiff::File& f = fileOf(h);
    if (size < 0) return -1;
    const std::uint64_t end = f.pos + static_cast<std::uint64_t>(size);
    // Capped at half the size_t range, so that the doubling in reserve reaches the request before
    // it can wrap to zero.
    if (end > std::numeric_limits<std::size_t>::max() / 2 ||
        !f.reserve(static_cast<std::size_t>(end)))
        return -1;
    // A seek past the end leaves a gap that reads as zeros, as in a file:
    // mapped memory comes zeroed.
    std::memcpy(f.base + f.pos, buf, static_cast<std::size_t>(size));
    f.pos = end;
    // Rewriting earlier bytes must not shrink the file: 10 bytes written at 0 of 100 leave the
    // size at 100.
    f.size = std::max(f.size, static_cast<std::size_t>(end));
    return size;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    MemoryTiff::File& f = fileOf(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.size;
    // toff_t is unsigned, so a step back relies on wraparound: from 100, an offset of -8 gives 92.
    f.pos = base + off;
    return f.pos;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t h) {
    return fileOf(h).size;
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

}  // namespace

MemoryTiff::File::~File() {
    if (base) munmap(base, capacity);
}

bool MemoryTiff::File::reserve(std::size_t bytes) {
    if (bytes <= capacity) return true;
    // With 16 MiB mapped, a request for 40 MiB tries 32 and settles on 64.
    std::size_t want = std::max<std::size_t>(capacity * 2, std::size_t{16} << 20);
    while (want < bytes) want *= 2;
    void* p = base
                  ? mremap(base, capacity, want, MREMAP_MAYMOVE)
                  : mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed remap leaves the old mapping in place, so base and capacity must stay unchanged for
    // the destructor.
    if (p == MAP_FAILED) return false;
#if defined(MADV_HUGEPAGE)
    madvise(p, want, MADV_HUGEPAGE);
#endif
    base = static_cast<std::uint8_t*>(p);
    capacity = want;
    return true;
}

std::unique_ptr<MemoryTiff> MemoryTiff::create(TIFF* like) {
    std::unique_ptr<MemoryTiff> m(new (std::nothrow) MemoryTiff);
    if (!m || !like) return nullptr;
    const TiffOpenOptionsPtr opts = openOptionsFor(m->messages_);
    if (!opts) return nullptr;
    // Big-endian or little-endian as `like`; never mapped.
    const char* mode = TIFFIsBigEndian(like) ? "wbm" : "wlm";
    m->tif_.reset(TIFFClientOpenExt("memory", mode, &m->file_, readProc, writeProc, seekProc,
                                    closeProc, sizeProc, mapProc, unmapProc, opts.get()));
    if (!m->tif_) return nullptr;
    return m;
}

// release() keeps the deleter from calling TIFFClose on a handle TIFFCleanup has already freed.
MemoryTiff::~MemoryTiff() {
    // Nothing of the handle's own directory is wanted: it is freed unwritten.
    if (tif_) TIFFCleanup(tif_.release());
}

bool MemoryTiff::strip(std::uint32_t strip, const std::uint8_t*& data, std::size_t& size) const {
    const std::uint64_t offset = TIFFGetStrileOffset(tif_.get(), strip);
    const std::uint64_t count = TIFFGetStrileByteCount(tif_.get(), strip);
    // Subtracting the offset, once known to be within the size, avoids the overflow that offset +
    // count could have.
    if (offset == 0 || count == 0 || offset > file_.size || count > file_.size - offset)
        return false;
    data = file_.base + offset;
    size = static_cast<std::size_t>(count);
    return true;
}

}  // namespace vftv::imaging
