// Opening the document's file, the folder list, navigation and Delete.
#include "image/decode_ahead.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "view.h"
#include "view_texts.h"

namespace {

// The text after the last "." of `path` (all of it when there is none), with
// ASCII letters lower-cased.
std::string lowerExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

void CVelloxFreeTiffViewerView::OnInitialUpdate() {
    CommitRotations(false);  // the previous document's file, if any
    m_pImage.reset();
    m_pImage = std::make_unique<mvImage>(m_pWnd);
    m_pImage->SetDecodeAhead(m_pDecodeAhead);
    const std::string path = m_documentPath ? m_documentPath() : std::string();
    // A path that cannot be read loads nothing and says nothing: the view stays empty.
    if (!path.empty() && vftv::files::opensForReading(path))
        LoadImageFile(path, true);
    else if (m_pDecodeAhead)
        m_pDecodeAhead->want({});
}

void CVelloxFreeTiffViewerView::DecodeNeighboursAheadAfterPaint() {
    if (!m_pWnd) return DecodeNeighboursAhead();
    if (m_bAheadPending) return;  // the one put off asks for what is wanted then
    m_bAheadPending = true;
    m_pWnd->afterNextPaint([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.lock()) return;
        m_bAheadPending = false;
        DecodeNeighboursAhead();
    });
}

void CVelloxFreeTiffViewerView::DecodeNeighboursAhead() {
    if (!m_pDecodeAhead) return;
    std::vector<std::string> paths;
    const auto count = static_cast<std::int32_t>(m_arrFiles.size());
    if (IsFileIndexValid() && count > 1) {
        // Right is the likelier step: the next file first.
        paths.push_back(m_arrFiles[(m_nCurFile + 1) % count]);
        paths.push_back(m_arrFiles[(m_nCurFile + count - 1) % count]);
    }
    // Before them, the next page of the file on display: paging through a
    // document is likelier still.
    std::optional<vftv::DecodeAhead::PageOf> page;
    if (IsImageLoaded() && m_pImage->m_nCurPage >= 0 &&
        static_cast<std::uint32_t>(m_pImage->m_nCurPage) + 1 < m_pImage->m_nPageCount)
        page = vftv::DecodeAhead::PageOf{m_pImage->m_strPath,
                                         static_cast<std::uint32_t>(m_pImage->m_nCurPage) + 1};
    m_pDecodeAhead->want(std::move(paths), mvImage::FitBoxOf(m_pWnd), std::move(page));
}

void CVelloxFreeTiffViewerView::BuildFileList(const std::string& path) {
    m_arrFiles.clear();
    m_nCurFile = -1;
    if (path.empty()) return;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
    const auto entries = vftv::files::listFolder(folder);
    if (!entries) return;
    for (const vftv::files::FolderEntry& entry : *entries) {
        // Hidden files are listed like any other.
        if (entry.isDirectory) continue;
        std::string full = folder + entry.name;
        const std::string ext = lowerExtension(full);
        if (ext != "tif" && ext != "tiff") continue;
        if (full == path) m_nCurFile = static_cast<std::int32_t>(m_arrFiles.size());
        m_arrFiles.push_back(std::move(full));
    }
}

bool CVelloxFreeTiffViewerView::LoadImageFile(const std::string& path, bool rebuild) {
    vftv::WaitCursor wait;
    if (rebuild) {
        CommitRotations(false);
        BuildFileList(path);
    }
    if (!m_pImage) return true;
    m_pImage->Load(path);
    if (IsImageLoaded()) {
        ShowLoadedPage();
        DecodeNeighboursAheadAfterPaint();
    } else {
        DecodeNeighboursAhead();  // while the message is read
        // The page that was shown goes at once, not bit by bit as the
        // message box uncovers it.
        if (m_pWnd) m_pWnd->invalidate();
        vftv::userInterface().messageBox(vftv::viewer::kCouldNotLoadText, vftv::viewer::kAppTitle,
                                         vftv::MessageIcon::Warning);
    }
    return true;
}

bool CVelloxFreeTiffViewerView::GoToFile(std::int32_t index) {
    CommitRotations(false);
    if (!m_pImage || m_arrFiles.empty()) return true;
    const auto count = static_cast<std::int32_t>(m_arrFiles.size());
    // Any index past the end goes to the first file, any negative one to the
    // last, whatever its distance.
    m_nCurFile = index >= count ? 0 : index < 0 ? count - 1 : index;
    LoadImageFile(m_arrFiles[m_nCurFile], false);
    return true;
}

void CVelloxFreeTiffViewerView::OnImageFirst() {
    CommitRotations(false);
    if (!m_pImage || m_arrFiles.empty()) return;
    m_nCurFile = 0;
    LoadImageFile(m_arrFiles[0], false);
}

void CVelloxFreeTiffViewerView::RemoveFileAt(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_arrFiles.size()) return;
    m_arrFiles.erase(m_arrFiles.begin() + index);
}

void CVelloxFreeTiffViewerView::OnDelete() {
    if (!IsImageLoaded() || !IsFileIndexValid()) return;
    // Release the file first; its pending page turns go with it.
    m_pImage->Unload();
    vftv::files::removeFile(m_arrFiles[m_nCurFile]);
    const std::int32_t deleted = m_nCurFile;
    RemoveFileAt(deleted);
    // The commit in GoToFile finds no decoded image and writes nothing; the
    // entry that moved up is shown, or the first after the last one.
    m_nCurFile = deleted - 1;
    GoToFile(deleted);
    // The last file gone: the deleted page leaves the window too.
    if (!IsImageLoaded() && m_pWnd) m_pWnd->invalidate();
}
