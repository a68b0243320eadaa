#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/mvImage.h"
#include "platform/frame.h"
#include "platform/ui.h"
#include "platform/window.h"

namespace vftv {

// A client-area position in pixels.
struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

}  // namespace vftv

// The single view: the window in which the page is shown. It owns the image
// object and the list of the TIFF files of the folder of the file on display,
// paints from the stored layout, lays the page out again when resized, and
// carries the file workflow: opening, folder navigation, Delete, committing
// page turns, Save and Save As.
//
// No Qt here: the platform layer translates its events into the handlers
// below, and the window reaches the view only through vftv::Window.
class CVelloxFreeTiffViewerView : public vftv::WindowEvents {
  public:
    // The path of the view's document (absolute; empty for a document without
    // file), asked for whenever a document has been opened.
    using DocumentPath = std::function<std::string()>;

    // `wnd` is borrowed and must outlive the view; the view becomes its size
    // and event handler.
    CVelloxFreeTiffViewerView(vftv::Window* wnd, DocumentPath documentPath);
    // Deletes the image object (which waits for its workers); commits nothing:
    // the document's save-modified check has done that before.
    ~CVelloxFreeTiffViewerView() override;
    CVelloxFreeTiffViewerView(const CVelloxFreeTiffViewerView&) = delete;
    CVelloxFreeTiffViewerView& operator=(const CVelloxFreeTiffViewerView&) = delete;

    // ---- painting and sizing (view.cpp) ----
    // Paints the page from the stored layout, unless a layout or paint runs.
    void OnDraw() override;
    // The client area changed: lay the page out again in the mode in force.
    void OnSize();
    // True when the view paints the whole client area itself, so the
    // background need not be erased first.
    bool OnEraseBkgnd() override;

    // The two tests the handlers share.
    // The loaded-image guard: an image object with its window, a decoded image
    // and a successful last load.
    bool IsImageLoaded() const;
    // 0 <= m_nCurFile < number of entries of m_arrFiles.
    bool IsFileIndexValid() const;

    // ---- opening, folder list, navigation, Delete (view_files.cpp) ----
    // After the framework has opened a document (also one without file):
    // commits the previous file, makes a new image object and loads the
    // document's file when it can be read.
    virtual void OnInitialUpdate();
    // Lists the TIFF files of the folder of `path` in enumeration order and
    // makes the entry spelled exactly like `path` current (else -1).
    void BuildFileList(const std::string& path);
    // Loads `path` (after committing and rebuilding the list when `rebuild`),
    // fits it, or tells the user it could not be loaded. Always true.
    bool LoadImageFile(const std::string& path, bool rebuild);
    // Commits, then shows entry `index`; past the end wraps to the first entry,
    // below 0 to the last. Nothing when the list is empty. Always true.
    bool GoToFile(std::int32_t index);
    // The First command: commits, then shows entry 0.
    void OnImageFirst();
    // Removes entry `index`; the later entries move up by one.
    void RemoveFileAt(std::int32_t index);
    // The Delete command: deletes the file on display from the disk, at once
    // and permanently, and shows the entry that takes its place.
    void OnDelete();

    // ---- committing page turns, Save, Save As (view_commit.cpp) ----
    // A fresh, not yet created temporary folder path: "VelloxTiff" and the
    // tick count (as a signed number) under the temporary base folder, which
    // is created here, private to the user.
    std::string MakeTempFolderPath();
    // Writes the turned pages into the file on display. 0 when the guard fails,
    // else 1, whether or not anything was written.
    std::int32_t CommitRotations(bool reload);
    // The Save command.
    void OnFileSave();
    // The Save As command.
    void OnFileSaveAs();

    // ---- title, status, properties, printing (view_title.cpp) ----
    // Caption "VelloxFreeTiffViewer - " + the current file's path and the
    // status text of the page on display; false (nothing written) when no
    // file of the list is current.
    bool UpdateTitleAndStatus();
    // The Properties command: the file manager's properties of the file.
    void OnFileProperties();
    // What the print command carries from one hook to the next.
    struct PrintInfo {
        std::uint32_t minPage = 1;
        std::uint16_t maxPage = 0xFFFF;
        std::uint32_t curPage = 1;              // the page being printed, 1-based
        std::unique_ptr<vftv::PrintJob> job;    // the dialog's answer
    };
    // The print command: the dialog, then one printed page per chosen page.
    void OnFilePrint();
    // False cancels printing (no image); else the dialog's answer.
    bool OnPreparePrinting(PrintInfo& info);
    void OnBeginPrinting(PrintInfo& info) {}
    // Draws page info.curPage stretched over the printable area `printer`.
    void OnPrint(const vftv::imaging::PixelSurface& printer, PrintInfo& info);
    void OnEndPrinting(PrintInfo& info) {}

    // ---- commands and input (view_commands.cpp) ----
    // Runs the view's command `id` (viewer/command_ids.h); false when the
    // view has no such command (Open and Exit are the application's).
    bool OnCommand(int id);
    void OnKeyDown(vftv::Key key) override;
    void OnLButtonDown(int x, int y) override;
    void OnMouseMove(int x, int y, bool leftButtonDown) override;
    void OnMouseWheel(int delta) override;
    void OnHScroll(unsigned code, int pos) override;
    void OnVScroll(unsigned code, int pos) override;
    void OnTimer(std::uint32_t id) override;
    // Full Screen and Slide Show, and Escape's way out of both.
    void OnViewFullScreen();
    void OnViewSlideShow();
    void LeaveFullScreenMode();

    // The main frame whose caption, status bar and chrome the view drives
    // (borrowed; none in the tools and most tests).
    void SetFrame(vftv::Frame* frame) { m_pFrame = frame; }
    // Where the neighbours of the file on display are decoded ahead (borrowed,
    // must outlive the view; none in the tools and most tests).
    void SetDecodeAhead(vftv::DecodeAhead* ahead) { m_pDecodeAhead = ahead; }
    vftv::DecodeAhead* GetDecodeAhead() const { return m_pDecodeAhead; }

    // ---- state (public: the platform layer, the tools and the tests read it) ----
    std::unique_ptr<mvImage> m_pImage;    // made anew for every document
    vftv::Point m_ptLastMouse;            // last left-button press or drag step, client pixels
    std::int32_t m_nCurFile = 0;          // entry of m_arrFiles on display; outside: none
    std::int32_t m_bFullScreen = 0;       // full-screen mode (also during a slide show)
    std::uint32_t m_nSlideTimer = 0;      // running slide-show timer id, 0 when none
    std::vector<std::string> m_arrFiles;  // full paths of the folder's TIFF files

    vftv::Window* GetWindow() const { return m_pWnd; }

  private:
    // What follows every successful load: the page fitted to the window,
    // caption and status bar telling what is shown.
    void ShowLoadedPage();
    // The page commands: guarded, the page rule, then title and status.
    void OnPageCommand(int id);
    // Asks for the files after and before the one on display (the same
    // wrap as Right and Left) to be decoded ahead.
    void DecodeNeighboursAhead();
    // The same once the page now drawn is on screen: the decode ahead then
    // shares no core with the way of the picture to the screen.
    void DecodeNeighboursAheadAfterPaint();

    vftv::Window* m_pWnd;  // borrowed
    vftv::Frame* m_pFrame = nullptr;  // borrowed
    vftv::DecodeAhead* m_pDecodeAhead = nullptr;  // borrowed
    DocumentPath m_documentPath;
    // Lives as long as the view: a decode ahead put off past a paint runs
    // only while it does.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_bAheadPending = false;  // one decode ahead put off, not yet run
};
