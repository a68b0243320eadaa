/*
 * Builds the main window from the command table and passes what the user does on to callbacks.
 * OnCreate must follow construction: it creates the actions first, because the menu and the
 * toolbar fetch them from m_actions by id, then restores the stored placement and starts watching
 * the keyboard. A triggered action ends in onCommand, a dropped file in onDropFile, and a close
 * request asks onClose before the placement is saved. Entering and leaving full screen share the
 * saved menu, geometry and maximized state.
 */
#include "main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include "app_texts.h"
#include "command_table.h"
#include "lock_keys.h"
#include "platform/qt/view_window.h"
#include "window_placement.h"

using vftv::app::CommandSpec;
using vftv::app::MenuEntry;

namespace {

// "status text\ntooltip": the part before or after the line break.
QString promptPart(const char* prompt, bool tooltip) {
    // For the exit command the status text is "Quit the application; prompts to save documents"
    // and the tooltip "Exit". A prompt without a line break is all status text.
    if (!prompt) return {};
    const QString p = QString::fromUtf8(prompt);
    const qsizetype nl = p.indexOf(QLatin1Char('\n'));
    if (nl < 0) return tooltip ? QString() : p;
    return tooltip ? p.mid(nl + 1) : p.left(nl);
}

// The menu text without its mnemonic and the key shown after the tab.
QString plainText(const char* menuText) {
    // "&Open\tCtrl+O" becomes "Open". Every ampersand is dropped, so a doubled one would vanish
    // too.
    QString t = QString::fromUtf8(menuText);
    if (const qsizetype tab = t.indexOf(QLatin1Char('\t')); tab >= 0) t.truncate(tab);
    return t.remove(QLatin1Char('&'));
}

// The lock indicators, in the order of their panes.
const char* const kIndicatorNames[3] = {vftv::app::kCapsIndicator, vftv::app::kNumIndicator,
                                        vftv::app::kScrollIndicator};

}  // namespace

// The view is the central widget and belongs to the window, which deletes it. Actions, bars and
// placement wait for OnCreate, which can report failure.
CMainFrame::CMainFrame() : m_pViewWindow(new vftv::qt::ViewWindow(this)) {
    setObjectName(QStringLiteral("mainFrame"));
    setCentralWidget(m_pViewWindow);
    setWindowIcon(QIcon(QStringLiteral(":/icons/vftv.svg")));
    // Until a placement is stored, the window takes three quarters of the
    // screen, as a newly created window does by default elsewhere; the window
    // manager places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(screen->availableGeometry().size() * 3 / 4);
}

CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
}

// Returns 0 on success and -1 when a bar could not be made; in that case neither the placement nor
// the event filter is set up.
int CMainFrame::OnCreate() {
    buildActions();
    buildMenu();
    if (!buildToolBar() || !buildStatusBar()) return -1;
    restorePlacement();
    // The lock indicators follow the keyboard while the program runs.
    qApp->installEventFilter(this);
    // Shows locks that were already on before the first key event arrives.
    refreshIndicators();
    return 0;
}

void CMainFrame::buildActions() {
    for (const CommandSpec& c : vftv::app::commands()) {
        auto* a = new QAction(QString::fromUtf8(c.menuText), this);
        a->setObjectName(QString::fromLatin1(c.objectName));
        const QString tip = promptPart(c.prompt, true);
        // Without a tooltip in the prompt the plain menu text serves, so "Save As..." is its own
        // tooltip.
        a->setToolTip(tip.isEmpty() ? plainText(c.menuText) : tip);
        a->setIconText(a->toolTip());
        a->setStatusTip(promptPart(c.prompt, false));
        if (c.accelerator) {
            a->setShortcut(QKeySequence(QString::fromLatin1(c.accelerator)));
            // The accelerators work wherever the focus is in the window, also
            // in full screen, where the menu is gone.
            a->setShortcutContext(Qt::WindowShortcut);
        }
        // The desktop theme's icon wins where it exists, and our picture is the fallback. The
        // slide show names no theme icon, so it uses ours.
        if (c.picture) {
            const QIcon ours(QStringLiteral(":/icons/") + QString::fromLatin1(c.picture));
            a->setIcon(c.themeIcon ? QIcon::fromTheme(QString::fromLatin1(c.themeIcon), ours)
                                   : ours);
        }
        // The handler keeps its own copy of the id and looks at onCommand only when triggered, so
        // the callback may be set after the actions are built.
        const int id = c.id;
        connect(a, &QAction::triggered, this, [this, id] {
            if (onCommand) onCommand(id);
        });
        // Adding the action to the window itself keeps its shortcut working while the menu bar is
        // hidden.
        addAction(a);
        m_actions[id] = a;
    }
}

// The stack holds the menus still open, innermost last, and new entries go to its back. For "Page"
// the stack is Image, Page; its End pops Page, so the next entry lands in Image again.
void CMainFrame::buildMenu() {
    std::vector<QMenu*> open;
    for (const MenuEntry& e : vftv::app::menuLayout()) {
        switch (e.kind) {
            case MenuEntry::Menu:
                open.push_back(menuBar()->addMenu(QString::fromUtf8(e.title)));
                break;
            case MenuEntry::Submenu:
                open.push_back(open.back()->addMenu(QString::fromUtf8(e.title)));
                break;
            case MenuEntry::End:
                open.pop_back();
                break;
            case MenuEntry::Separator:
                open.back()->addSeparator();
                break;
            case MenuEntry::Item:
                // at() throws for an id without an action, so buildActions must have run.
                open.back()->addAction(m_actions.at(e.id));
                break;
        }
        if (e.kind == MenuEntry::Menu || e.kind == MenuEntry::Submenu) {
            QMenu* m = open.back();
            // "&File" yields the object name "menuFile".
            m->setObjectName(QStringLiteral("menu") + plainText(e.title));
        }
    }
    menuBar()->setObjectName(QStringLiteral("menuBar"));
}

bool CMainFrame::buildToolBar() {
    m_wndToolBar = addToolBar(QStringLiteral("Standard"));
    if (!m_wndToolBar) return false;
    m_wndToolBar->setObjectName(QStringLiteral("toolBar"));
    m_wndToolBar->setIconSize(QSize(32, 32));
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int id : vftv::app::toolbarLayout()) {
        if (id == 0) {
            m_wndToolBar->addSeparator();
            continue;
        }
        QAction* a = m_actions.at(id);
        m_wndToolBar->addAction(a);
        // The button takes its name from the action: mid(6) cuts "action", so "actionOpen" gives
        // "buttonOpen".
        if (QWidget* button = m_wndToolBar->widgetForAction(a)) {
            // Screen readers call the button by its tooltip.
            button->setObjectName(QStringLiteral("button") + a->objectName().mid(6));
            button->setAccessibleName(a->toolTip());
        }
    }
    return true;
}

bool CMainFrame::buildStatusBar() {
    m_wndStatusBar = statusBar();
    if (!m_wndStatusBar) return false;
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    m_paneText = new QLabel(QString::fromUtf8(vftv::app::kIdleText));
    m_paneText->setObjectName(QStringLiteral("statusPane"));
    // Stretch 1 gives the text pane the free width and leaves the indicators at the right.
    m_wndStatusBar->addWidget(m_paneText, 1);
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("indicator") + QString::fromLatin1(kIndicatorNames[i]));
        label->setAlignment(Qt::AlignCenter);
        // Room for the text whether or not it shows, so the panes never move.
        label->setMinimumWidth(
            label->fontMetrics().horizontalAdvance(QString::fromLatin1(kIndicatorNames[i])) + 12);
        m_wndStatusBar->addPermanentWidget(label);
        m_indicators[i] = label;
    }
    return true;
}

// When the lock state cannot be read, all three count as off. A label is set only when its text
// differs, which spares needless repaints on each key event.
void CMainFrame::refreshIndicators() {
    const std::optional<vftv::app::LockKeys> keys = vftv::app::readLockKeys();
    const bool on[3] = {keys && keys->capsLock, keys && keys->numLock, keys && keys->scrollLock};
    for (int i = 0; i < 3; ++i) {
        const QString text = on[i] ? QString::fromLatin1(kIndicatorNames[i]) : QString();
        if (m_indicators[i] && m_indicators[i]->text() != text) m_indicators[i]->setText(text);
    }
}

// Installed on the application, so it sees the events of all its objects. It only observes: the
// base class decides the result, and no key is swallowed here.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        // A key reaches the window first, then each widget it passes on its
        // way to the focus: the window's copy alone counts, once a key.
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (watched == static_cast<QObject*>(windowHandle())) refreshIndicators();
            break;
        // A lock may have changed while another window had the keyboard, so it is read again on
        // activation.
        case QEvent::WindowActivate:
            if (watched == this) refreshIndicators();
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::restorePlacement() {
    const std::optional<QByteArray> record = vftv::app::readPlacementValue();
    // Without a stored record the size from the constructor stands.
    if (!record) return;
    // A shorter record is read but not applied.
    if (const auto placement = vftv::app::WindowPlacement::decode(*record))
        vftv::app::applyPlacement(*this, *placement);
}

// Only stores the current placement; the window itself is not destroyed here.
void CMainFrame::DestroyWindow() {
    vftv::app::writePlacementValue(vftv::app::placementOf(*this).encode());
}

// onClose can veto by returning false, and then nothing is stored. With no callback set, the
// window simply closes.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (onClose && !onClose()) {
        event->ignore();
        return;
    }
    DestroyWindow();
    event->accept();
}

void CMainFrame::EnterFullScreen() {
    // A second call finds the menu gone and keeps what the first saved, so
    // leaving restores the window as it was before full screen.
    if (!m_hRestoreMenu) {
        // Saved before the flags and geometry change below, since afterwards the old values could
        // no longer be read.
        m_rcRestore = isMaximized() ? normalGeometry() : geometry();
        m_bRestoreMaximized = isMaximized();
        m_hRestoreMenu = menuBar();
        menuBar()->hide();
    }
    m_wndStatusBar->hide();
    m_wndToolBar->hide();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Changing a window flag hides the window in Qt, so the show call at the end is needed even if
    // it was visible. Full screen goes to the primary screen, whichever one the window was on.
    setWindowFlag(Qt::FramelessWindowHint, true);
    if (screen) {
        if (windowHandle()) windowHandle()->setScreen(screen);
        setGeometry(screen->geometry());
    }
    showFullScreen();
}

// Relies on the state EnterFullScreen saved. The frame returns first, since that hides the window,
// and the bars are shown before the window is.
void CMainFrame::LeaveFullScreen() {
    setWindowFlag(Qt::FramelessWindowHint, false);
    if (m_hRestoreMenu) m_hRestoreMenu->show();
    // Cleared so that the next EnterFullScreen saves the state afresh.
    m_hRestoreMenu = nullptr;
    m_wndToolBar->show();
    m_wndStatusBar->show();
    if (m_bRestoreMaximized) {
        showMaximized();
        return;
    }
    showNormal();
    // Set after showNormal, so that the rectangle applies to the normal state and not to the
    // full-screen one.
    setGeometry(m_rcRestore);
}

void CMainFrame::setCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void CMainFrame::setStatusText(const std::string& text) {
    if (!m_paneText) return;
    m_paneText->setText(QString::fromStdString(text));
    // Paints at once instead of waiting for the event loop, so a text set just before long work is
    // still seen.
    m_paneText->repaint();
}

QString CMainFrame::paneText() const {
    return m_paneText ? m_paneText->text() : QString();
}

// Gives null for an unknown id, unlike the at() lookups used while building.
QAction* CMainFrame::action(int id) const {
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls()) return;
    // One local file among the URLs is enough to accept the drag; with none, the event is left
    // unaccepted.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    activateWindow();
    // Files are handed over one by one in the order of the drop, and other URLs are skipped: two
    // files and a web link make two calls.
    for (const QUrl& url : urls)
        if (url.isLocalFile() && onDropFile) onDropFile(url.toLocalFile());
}
