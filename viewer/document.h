#pragma once

#include <string>
#include <vector>

class CVelloxFreeTiffViewerView;

// The document of the single-document application. It holds no data of its
// own: the view loads the file. What it keeps is what the framework's document
// keeps, its path and its views.
class CVelloxFreeTiffViewerDoc {
  public:
    CVelloxFreeTiffViewerDoc() = default;
    virtual ~CVelloxFreeTiffViewerDoc() = default;
    CVelloxFreeTiffViewerDoc(const CVelloxFreeTiffViewerDoc&) = delete;
    CVelloxFreeTiffViewerDoc& operator=(const CVelloxFreeTiffViewerDoc&) = delete;

    // The document's path, made absolute and normalised lexically (no
    // symbolic link is resolved: the path keeps the user's spelling). An empty
    // path stays empty.
    void SetPathName(const std::string& path);
    const std::string& GetPathName() const { return m_strPathName; }

    void AddView(CVelloxFreeTiffViewerView* view);
    void RemoveView(CVelloxFreeTiffViewerView* view);
    CVelloxFreeTiffViewerView* GetFirstView() const;

    // Called before the document is closed or replaced: commits the pending
    // page turns of the first view without reloading, then the framework's
    // check, which never asks since the document is never marked modified.
    // True: the document may be closed.
    virtual bool SaveModified();

  private:
    std::string m_strPathName;
    std::vector<CVelloxFreeTiffViewerView*> m_viewList;  // borrowed
};
