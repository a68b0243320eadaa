/*
 * Prints page by page through a raster: beginPage() hands the caller a white pixel surface, the
 * caller draws into it, and endPage() paints it onto the printer. One painter stays active across
 * the pages, so its state tells the first page from later ones.
 */
#include "print_job.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

namespace vftv::qt {
namespace {

class QtPrintJob final : public PrintJob {
  public:
    QtPrintJob(std::unique_ptr<QPrinter> printer, int minPage, int maxPage)
        : printer_(std::move(printer)), minPage_(minPage), maxPage_(maxPage) {}

    // Ending the painter finishes the print document, so it must happen while printer_ still
    // exists.
    ~QtPrintJob() override {
        if (painter_.isActive()) painter_.end();
    }

    // The dialog's "all pages" leaves the range at 0; the caller keeps a
    // chosen range within the pages offered.
    int fromPage() const override {
        return printer_->fromPage() > 0 ? printer_->fromPage() : minPage_;
    }
    int toPage() const override { return printer_->toPage() > 0 ? printer_->toPage() : maxPage_; }

    imaging::PixelSurface beginPage() override {
        if (!painter_.isActive()) {
            // Starting the painter already opens the first page; newPage() here would leave a
            // blank sheet.
            if (!painter_.begin(printer_.get())) return {};
        } else if (!printer_->newPage()) {
            return {};
        }
        // At 300 dpi, a printable area of 8 by 10 inches gives 2400 x 3000 pixels.
        const QRect area = printer_->pageLayout().paintRectPixels(printer_->resolution());
        page_ = QImage(area.size(), QImage::Format_RGB32);
        if (page_.isNull()) return {};
        page_.fill(Qt::white);
        // The surface borrows page_'s pixels, so it is valid only until endPage(). Its stride
        // counts pixels, hence the division by 4 bytes.
        return imaging::PixelSurface{reinterpret_cast<imaging::Pixel*>(page_.bits()), page_.width(),
                                     page_.height(), static_cast<int>(page_.bytesPerLine() / 4)};
    }

    void endPage() override {
        if (painter_.isActive() && !page_.isNull()) painter_.drawImage(QPoint(0, 0), page_);
        page_ = QImage();
    }

  private:
    std::unique_ptr<QPrinter> printer_;
    QPainter painter_;
    QImage page_;  // the page being printed; one at a time
    int minPage_;
    int maxPage_;
};

}  // namespace

std::unique_ptr<PrintJob> makePrintJob(std::unique_ptr<QPrinter> printer, int minPage,
                                       int maxPage) {
    return std::make_unique<QtPrintJob>(std::move(printer), minPage, maxPage);
}

}  // namespace vftv::qt
