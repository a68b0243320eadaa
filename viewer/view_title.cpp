// Caption and status text, the file's properties, and printing.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>

#include "platform/ui.h"
#include "view.h"
#include "view_texts.h"

// Returns false and leaves the frame's texts as they were when no file in the list is current.
// Without an image object the status shows zeros.
bool CVelloxFreeTiffViewerView::UpdateTitleAndStatus() {
    if (!IsFileIndexValid()) return false;
    const std::string caption =
        std::string(vftv::viewer::kAppTitle) + " - " + m_arrFiles[m_nCurFile];
    std::int32_t width = 0, height = 0;
    std::int32_t page = 0, pages = 0;
    if (m_pImage) {
        m_pImage->GetDisplaySize(width, height);
        // Pages count from 0 inside and from 1 on display: page 0 of 3 reads "1/3".
        page = m_pImage->m_nCurPage + 1;
        pages = static_cast<std::int32_t>(m_pImage->m_nPageCount);
    }
    char status[160];
    // Four numbers of at most 11 characters each and the fixed text stay well below 160
    // characters.
    std::snprintf(status, sizeof status, vftv::viewer::kStatusFormat, width, height, page, pages);
    if (m_pFrame) {
        m_pFrame->setCaption(caption);
        m_pFrame->setStatusText(status);
    }
    return true;
}

void CVelloxFreeTiffViewerView::OnFileProperties() {
    if (!IsImageLoaded() || !IsFileIndexValid()) return;
    vftv::FileProperties p;
    p.path = m_arrFiles[m_nCurFile];
    struct stat st {};
    // When the file can't be queried, size and time keep their initial values and the properties
    // are still shown.
    if (::stat(p.path.c_str(), &st) == 0) {
        p.sizeBytes = static_cast<std::uint64_t>(st.st_size);
        p.modified = static_cast<std::int64_t>(st.st_mtime);
    }
    p.pageCount = m_pImage->m_nPageCount;
    p.page = static_cast<std::uint32_t>(m_pImage->m_nCurPage) + 1;
    {
        // The lock covers only reading the decoded image, which may be null, and is released
        // before the dialog is opened.
        std::lock_guard lock(m_pImage->ImageMutex());
        if (vftv::imaging::DecodedImage* image = m_pImage->m_pImage.get()) {
            p.width = image->width();
            p.height = image->height();
            p.xDpi = image->horizontalResolution();
            p.yDpi = image->verticalResolution();
            p.compression = image->compressionName();
        }
    }
    vftv::userInterface().showProperties(p);
}

bool CVelloxFreeTiffViewerView::OnPreparePrinting(PrintInfo& info) {
    if (!IsImageLoaded()) return false;
    // More pages than a page number of the dialog holds are offered up to its end.
    info.maxPage =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(m_pImage->m_nPageCount, info.maxPage));
    // A null job makes OnFilePrint return before OnBeginPrinting.
    info.job = vftv::userInterface().askPrint(static_cast<int>(info.minPage), info.maxPage);
    return info.job != nullptr;
}

// Draws one page; info.curPage must be at least 1, since 1 is subtracted from it.
void CVelloxFreeTiffViewerView::OnPrint(const vftv::imaging::PixelSurface& printer,
                                        PrintInfo& info) {
    if (!m_pImage) return;
    // Print pages count from 1, image pages from 0.
    m_pImage->PrintPage(info.curPage - 1, printer, printer.width, printer.height);
}

// Asks for a job, then prints its pages one by one between OnBeginPrinting and OnEndPrinting.
void CVelloxFreeTiffViewerView::OnFilePrint() {
    PrintInfo info;
    if (!OnPreparePrinting(info)) return;
    vftv::WaitCursor wait;
    OnBeginPrinting(info);
    // The chosen range is cut to the pages on offer: 2 to 9 with a maxPage of 5 prints 2 to 5. If
    // nothing is left, the loop doesn't run.
    const int from = std::max(info.job->fromPage(), static_cast<int>(info.minPage));
    const int to = std::min(info.job->toPage(), static_cast<int>(info.maxPage));
    for (int page = from; page <= to; ++page) {
        info.curPage = static_cast<std::uint32_t>(page);
        const vftv::imaging::PixelSurface surface = info.job->beginPage();
        // An empty surface ends the printing without endPage for that page; OnEndPrinting still
        // runs.
        if (surface.empty()) break;
        OnPrint(surface, info);
        info.job->endPage();
    }
    OnEndPrinting(info);
}
