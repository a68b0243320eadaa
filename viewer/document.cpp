/*
 * Keeps a document's path and its borrowed views, and hands the saving of page turns to the view
 * that was added first.
 */
#include "document.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "view.h"

void CVelloxFreeTiffViewerDoc::SetPathName(const std::string& path) {
    if (path.empty()) {
        m_strPathName.clear();
        return;
    }
    // With the error code a failure does not throw, and the path is then kept as given. From
    // /home/u, "a/../b.tif" becomes "/home/u/b.tif".
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    m_strPathName = ec ? path : absolute.lexically_normal().string();
}

void CVelloxFreeTiffViewerDoc::AddView(CVelloxFreeTiffViewerView* view) {
    // Null and repeated views are ignored.
    if (view && std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end())
        m_viewList.push_back(view);
}

void CVelloxFreeTiffViewerDoc::RemoveView(CVelloxFreeTiffViewerView* view) {
    std::erase(m_viewList, view);
}

CVelloxFreeTiffViewerView* CVelloxFreeTiffViewerDoc::GetFirstView() const {
    return m_viewList.empty() ? nullptr : m_viewList.front();
}

bool CVelloxFreeTiffViewerDoc::SaveModified() {
    // The result is not looked at, so it cannot hold up closing.
    if (CVelloxFreeTiffViewerView* view = GetFirstView()) view->CommitRotations(false);
    // The framework's own check asks only about a modified document, and this
    // one is never marked modified.
    return true;
}
