#pragma once

#include <cstdint>
#include <memory>

#include "bilevel_page.h"
#include "platform/imaging/render/draw_pool.h"
#include "platform/imaging/render/pyramid.h"
#include "platform/imaging/render/renderer.h"
#include "platform/imaging/tiff/tiff_handle.h"

namespace vftv::imaging {

// A bilevel page to be shown (the first of a file just opened, or one just
// selected), decoded on the helper thread while the calling thread counts
// the pages or lays the page out, and draws it: the draw takes the rows as
// they come (LevelRows), halving them into the first level itself. Its
// decode is a single thread's work (a fax page is coded row on row), so the
// paint then ends about when the decode does, not a layout and a draw later.
//
// Used by one thread at a time, like the DecodedImage that holds it.
class PageInFlight final : public LevelRows {
  public:
    // Starts decoding `bits`, whose directory is current on `tif` (`messages`
    // are tif's); takes `bits` then. Null, `bits` left, when the helper is
    // taken or memory is short.
    static std::unique_ptr<PageInFlight> start(std::unique_ptr<BilevelPage>& bits, TIFF* tif,
                                               const TiffMessages& messages);
    ~PageInFlight() override = default;  // waits for the decode (task_ goes first)

    // The page's pyramid: its first level, made as far as await() was asked.
    const Pyramid& pyramid() const { return pyramid_; }
    // A draw of a w x h rectangle samples the first level only; a draw of a
    // coarser one waits for the whole page.
    bool drawsFromFirstLevel(std::int64_t w, std::int64_t h) const;
    // Rows [0, count) of the first level, halved from the rows decoded.
    void await(int count) override;

    // Waits for the decode and completes the first level (all of it again
    // when rows already halved changed: the bits then say redone()); the
    // decode's status.
    Status finish();
    // Stops the decode and waits for it to end: the page is not wanted any
    // more (another is selected). Nothing of it may be used after.
    void abandon();
    // After finish(): the page's bits and its pyramid.
    std::unique_ptr<BilevelPage> takeBits() { return std::move(bits_); }
    Pyramid takePyramid() { return std::move(pyramid_); }

  private:
    PageInFlight() = default;
    static void run(void* self);

    std::unique_ptr<BilevelPage> bits_;
    TIFF* tif_ = nullptr;
    const TiffMessages* messages_ = nullptr;
    Pyramid pyramid_;
    int halved_ = 0;  // rows of the first level made
    Status status_ = Status::Ok;
    HelperTask task_;  // last: finished before the rest goes
};

}  // namespace vftv::imaging
