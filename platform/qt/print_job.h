#pragma once

#include <memory>

#include "platform/ui.h"

class QPrinter;

namespace vftv::qt {

// A print job on a QPrinter whose dialog was confirmed. Each printed page is
// drawn into a raster of the printable area, sent, and let go before the
// next one, so a job holds one page's raster at a time.
std::unique_ptr<PrintJob> makePrintJob(std::unique_ptr<QPrinter> printer, int minPage, int maxPage);

}  // namespace vftv::qt
