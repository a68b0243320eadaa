// Committing page turns into the file on display, Save and Save As.
#include "image/rotated_writeback.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "view.h"
#include "view_texts.h"

std::string CVelloxFreeTiffViewerView::MakeTempFolderPath() {
    const std::string base = vftv::files::temporaryBaseFolder();
    vftv::files::createPrivateFolder(base);
    // The count wraps after about 49.7 days; from about 24.8 days on it prints
    // as a negative number, which names a folder like any other.
    const auto tick = static_cast<std::int32_t>(vftv::files::tickCount());
    return base + "/" + vftv::viewer::kTempFolderPrefix + std::to_string(tick);
}

std::int32_t CVelloxFreeTiffViewerView::CommitRotations(bool reload) {
    vftv::WaitCursor wait;
    if (!IsImageLoaded() || !IsFileIndexValid()) return 0;
    if (m_pImage->HasNoRotation()) return 1;  // nothing to write, no folder made

    // A file reached through a symbolic link is rewritten where it lies; the
    // link stays a link.
    const std::string file = vftv::files::resolveLinks(m_arrFiles[m_nCurFile]);
    const std::string target = file + ".tmp";
    const std::string folder = MakeTempFolderPath();
    // Without its own folder the write-back has nowhere to put the pages: the
    // turns stay pending and the file stays as it is. Making it also clears
    // the folders of commits that were killed.
    const std::optional<vftv::files::FolderHold> hold =
        vftv::files::createHeldFolder(folder, vftv::viewer::kTempFolderPrefix);
    if (!hold) return 1;

    if (SaveRotated(folder, *m_pImage, target)) {
        // Another program replaced or rewrote the file since it was read: its
        // file is not overwritten with the turned pages of the one we read.
        const std::optional<vftv::files::FileIdentity> now = vftv::files::identify(file);
        const bool changed = now && now != m_pImage->m_loadedIdentity;
        // A file the user may not write is not replaced, even where the
        // folder would allow the rename: the rebuilt file stays beside it.
        // One rename puts the finished file in place, so the path never
        // names a half-written or missing file.
        const bool keepBeside = now && !changed && !vftv::files::userMayWrite(file);
        if (changed || (!keepBeside && !vftv::files::replaceFile(target, file)))
            vftv::files::removeFile(target);
        // An open file does not stand in the way of the rename here; releasing
        // it after keeps short the moment in which a kill would leave the
        // finished ".tmp" beside the old file.
        m_pImage->Unload();
        if (reload && m_pImage->Load(m_arrFiles[m_nCurFile]) && IsImageLoaded()) ShowLoadedPage();
    } else {
        vftv::files::removeFile(target);  // whatever part of it was written
    }
    vftv::files::removeFolderTree(folder);
    return 1;
}

void CVelloxFreeTiffViewerView::OnFileSave() {
    if (!IsImageLoaded() || !IsFileIndexValid()) return;
    CommitRotations(true);
}

void CVelloxFreeTiffViewerView::OnFileSaveAs() {
    if (!IsImageLoaded() || !IsFileIndexValid()) return;
    vftv::SaveFileRequest request;
    request.filter = vftv::viewer::kSaveAsFilter;
    request.defaultExtension = vftv::viewer::kSaveAsDefaultExtension;
    request.proposedName = vftv::viewer::kSaveAsProposedName;
    request.overwritePrompt = true;
    const std::optional<std::string> chosen = vftv::userInterface().askSaveFileName(request);
    if (!chosen) return;
    CommitRotations(true);
    // The file on display, turned where a turn was pending. The view goes on
    // showing it, not the copy.
    if (IsFileIndexValid()) vftv::files::copyFile(m_arrFiles[m_nCurFile], *chosen);
}
