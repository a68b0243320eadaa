#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/qt/qt_user_interface.h"
#include "viewer/document.h"

class CMainFrame;
class CVelloxFreeTiffViewerView;
namespace vftv {
class DecodeAhead;
}

// The one application object: brings the services up in order, registers the
// file types, creates the frame, the document and the view, acts on the
// command line, and opens every document through the one single-document
// path (File Open, the command line, dropped files).
class CVelloxFreeTiffViewerApp {
  public:
    // `ui` replaces the Qt user interface (tests); null: the real one.
    explicit CVelloxFreeTiffViewerApp(std::unique_ptr<vftv::qt::QtUserInterface> ui = nullptr);
    ~CVelloxFreeTiffViewerApp();
    CVelloxFreeTiffViewerApp(const CVelloxFreeTiffViewerApp&) = delete;
    CVelloxFreeTiffViewerApp& operator=(const CVelloxFreeTiffViewerApp&) = delete;

    // Start-up with the program's arguments (without the program name).
    // False: the program ends at once, with a non-zero status.
    bool InitInstance(const QStringList& arguments);
    // Shutdown once the window has closed; the program's exit status.
    int ExitInstance();

    // Opens `path` into the single document: checks that it can be read,
    // commits the pending turns of the file on display, then lets the view
    // load it. False (after telling the user) when it cannot be read.
    bool OpenDocumentFile(const QString& path);
    // A document without file: the empty view.
    void OnFileNew();
    // The File Open command: the dialog, then OpenDocumentFile.
    void OnFileOpen();

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    CVelloxFreeTiffViewerDoc& GetDocument() { return m_doc; }
    CVelloxFreeTiffViewerView* GetView() const { return m_pView.get(); }

  private:
    void ShowFrame();
    void ShowBeforeLoading();
    void OnCommand(int id);

    std::unique_ptr<vftv::qt::QtUserInterface> m_pUi;
    // The neighbours of the file on display, decoded ahead; borrowed by the
    // view, so it goes after it.
    std::unique_ptr<vftv::DecodeAhead> m_pDecodeAhead;
    CVelloxFreeTiffViewerDoc m_doc;
    // The frame owns the view's window; the view goes first.
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CVelloxFreeTiffViewerView> m_pView;
};
