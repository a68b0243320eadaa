#pragma once

#include <QMainWindow>
#include <QRect>
#include <functional>
#include <map>

#include "platform/frame.h"

class QLabel;
class QToolBar;
class QStatusBar;

namespace vftv::qt {
class ViewWindow;
}

// The program's one top-level window: the menu, a toolbar of large buttons
// and a status bar around the view; it restores its last placement when
// created, stores it when closed, and switches into and out of a chrome-free
// full-screen layout for the view. What a command does is the view's (or the
// application's) business: the frame only lays out bars.
class CMainFrame : public QMainWindow, public vftv::Frame {
  public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the menu, the toolbar and the status bar and restores the
    // stored placement. 0, or -1 when a bar could not be made.
    int OnCreate();
    // Stores the placement; called as the window closes.
    void DestroyWindow();

    void EnterFullScreen();
    void LeaveFullScreen();

    // vftv::Frame, for the view.
    void setCaption(const std::string& caption) override;
    void setStatusText(const std::string& text) override;
    void enterFullScreen() override { EnterFullScreen(); }
    void leaveFullScreen() override { LeaveFullScreen(); }

    vftv::qt::ViewWindow* viewWindow() const { return m_pViewWindow; }
    QAction* action(int id) const;
    // The text of status-bar pane 0 as the user sees it when no prompt shows.
    QString paneText() const;

    // Where the frame sends what it does not handle itself.
    std::function<void(int id)> onCommand;                // a menu item, key or button
    std::function<bool()> onClose;                        // false keeps the window open
    std::function<void(const QString& path)> onDropFile;  // each dropped file in turn

    QToolBar* m_wndToolBar = nullptr;
    QStatusBar* m_wndStatusBar = nullptr;
    QRect m_rcRestore;                  // window rectangle saved on entering full screen
    bool m_bRestoreMaximized = false;   // and whether it was maximized
    QWidget* m_hRestoreMenu = nullptr;  // the menu bar, hidden while in full screen

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildActions();
    void buildMenu();
    bool buildToolBar();
    bool buildStatusBar();
    void restorePlacement();
    void refreshIndicators();

    vftv::qt::ViewWindow* m_pViewWindow;
    std::map<int, QAction*> m_actions;
    QLabel* m_paneText = nullptr;
    QLabel* m_indicators[3] = {};
};
