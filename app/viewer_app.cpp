#include "viewer_app.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QScreen>

#include "app_texts.h"
#include "file_registration.h"
#include "image/decode_ahead.h"
#include "main_frame.h"
#include "platform/files.h"
#include "platform/qt/qt_user_interface.h"
#include "platform/qt/view_window.h"
#include "viewer/command_ids.h"
#include "viewer/view.h"
#include "viewer/view_texts.h"

namespace {

// The document's path as the framework keeps it: absolute, normalised.
QString absolutePath(const QString& path) {
    CVelloxFreeTiffViewerDoc probe;
    probe.SetPathName(path.toStdString());
    return QString::fromStdString(probe.GetPathName());
}

// How long a window just shown may take to reach the screen before a page
// decoding meanwhile is shown anyway.
constexpr int kExposeWaitMs = 300;

// The program's icon, which the registration writes beside the desktop entry.
std::string programIcon() {
    QFile icon(QStringLiteral(":/icons/vftv.svg"));
    return icon.open(QIODevice::ReadOnly) ? icon.readAll().toStdString() : std::string();
}

}  // namespace

CVelloxFreeTiffViewerApp::CVelloxFreeTiffViewerApp(std::unique_ptr<vftv::qt::QtUserInterface> ui)
    : m_pUi(std::move(ui)) {
    // The icons are compiled into a static library: its resources are
    // registered by hand.
    Q_INIT_RESOURCE(vftv);
    // The identity the desktop groups the windows by; the desktop entry of
    // the registration has the same name.
    QGuiApplication::setDesktopFileName(QStringLiteral("VelloxFreeTiff.File"));
    QCoreApplication::setApplicationName(QString::fromLatin1(vftv::viewer::kAppTitle));
}

CVelloxFreeTiffViewerApp::~CVelloxFreeTiffViewerApp() {
    m_pView.reset();
    m_pMainWnd.reset();
}

bool CVelloxFreeTiffViewerApp::InitInstance(const QStringList& arguments) {
    // Common controls, OLE and the imaging service need no start here;
    // libtiff is ready when linked.
    // The framework's profile: organisation and application name.
    QCoreApplication::setOrganizationName(QString::fromLatin1(vftv::app::kProfileOrganisation));

    // The single-document template: frame, document and view.
    m_pMainWnd = std::make_unique<CMainFrame>();
    // The view's backing image is at most the size of a window maximized on
    // the screen; its memory is faulted in on another core while the frame
    // is built here.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_pMainWnd->viewWindow()->prepareStore(screen->availableGeometry().size() *
                                               screen->devicePixelRatio());
    if (!m_pUi) m_pUi = std::make_unique<vftv::qt::QtUserInterface>(m_pMainWnd.get());
    if (m_pMainWnd->OnCreate() != 0) return false;
    m_pView = std::make_unique<CVelloxFreeTiffViewerView>(m_pMainWnd->viewWindow(),
                                                          [this] { return m_doc.GetPathName(); });
    m_pView->SetFrame(m_pMainWnd.get());
    m_pDecodeAhead = std::make_unique<vftv::DecodeAhead>();
    m_pView->SetDecodeAhead(m_pDecodeAhead.get());
    m_doc.AddView(m_pView.get());
    m_pMainWnd->onCommand = [this](int id) { OnCommand(id); };
    m_pMainWnd->onClose = [this] { return m_doc.SaveModified(); };
    m_pMainWnd->onDropFile = [this](const QString& path) { OpenDocumentFile(path); };

    // The command line: an optional file; flags are not ours and are skipped.
    QString file;
    bool flagsEnd = false;
    for (const QString& a : arguments) {
        if (!flagsEnd && a == QLatin1String("--")) {
            flagsEnd = true;
        } else if (!flagsEnd && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            continue;
        } else if (file.isEmpty()) {
            file = a;
        }
    }

    // The view is laid out at the window's own size before the page is
    // loaded, so the first fit is the one shown.
    if (QLayout* layout = m_pMainWnd->layout()) layout->activate();
    m_pMainWnd->viewWindow()->updateClientArea();
    // A file that opens is shown as it decodes, in a window shown before the
    // load; one that does not is refused before any window shows.
    if (!file.isEmpty() && vftv::files::opensForReading(absolutePath(file).toStdString()))
        ShowBeforeLoading();
    bool opened = true;
    if (file.isEmpty())
        OnFileNew();
    else
        opened = OpenDocumentFile(file);
    m_pMainWnd->viewWindow()->endFirstShow();
    if (!opened) return false;

    // The registration (files written, the desktop's cache rebuilt by a
    // helper program) is nothing the first picture needs.
    m_pMainWnd->viewWindow()->afterNextPaint([] {
        RegisterFileTypes(QCoreApplication::applicationFilePath().toStdString(), programIcon());
    });
    // A window shown before the load may have painted the page already.
    if (m_pMainWnd->isVisible())
        m_pMainWnd->viewWindow()->invalidate();
    else
        ShowFrame();
    m_pMainWnd->setAcceptDrops(true);
    return true;
}

void CVelloxFreeTiffViewerApp::ShowFrame() {
    m_pMainWnd->show();
    m_pMainWnd->activateWindow();
    m_pMainWnd->viewWindow()->setFocus();
}

// Shows the window, and has the load that follows show the page into it as
// it decodes once it is on screen: the decode runs while the window system
// maps the window, which takes a few tens of milliseconds. Until then only
// the window system's own events are handled; input waits for the document.
void CVelloxFreeTiffViewerApp::ShowBeforeLoading() {
    ShowFrame();
    // The view's backing image is made, its memory faulted in, now: the
    // first look at the page would otherwise wait for it.
    m_pMainWnd->viewWindow()->backingSurface();
    m_pMainWnd->viewWindow()->beginFirstShow(kExposeWaitMs);
}

int CVelloxFreeTiffViewerApp::ExitInstance() {
    // The view deletes its image object, which waits for its workers.
    m_pView.reset();
    m_pMainWnd.reset();
    return 0;
}

bool CVelloxFreeTiffViewerApp::OpenDocumentFile(const QString& path) {
    const QString absolute = absolutePath(path);
    // Checked before the file on display is let go, so a file that cannot be
    // read leaves the window as it was.
    if (!vftv::files::opensForReading(absolute.toStdString())) {
        const bool exists = QFileInfo::exists(absolute);
        m_pUi->messageBox(
            QString::fromUtf8(exists ? vftv::app::kCannotOpenFile : vftv::app::kCannotFindFile)
                .arg(absolute)
                .toStdString(),
            vftv::viewer::kAppTitle, vftv::MessageIcon::Warning);
        return false;
    }
    if (!m_doc.SaveModified()) return false;
    m_doc.SetPathName(absolute.toStdString());
    m_pView->OnInitialUpdate();
    return true;
}

void CVelloxFreeTiffViewerApp::OnFileNew() {
    if (!m_doc.SaveModified()) return;
    m_doc.SetPathName(std::string());
    m_pView->OnInitialUpdate();
}

void CVelloxFreeTiffViewerApp::OnFileOpen() {
    // The dialog starts in the folder of the file on display, where the next
    // file is most likely to be.
    const QString shown = QString::fromStdString(m_doc.GetPathName());
    const QString folder = shown.isEmpty() ? QString() : QFileInfo(shown).absolutePath();
    const QString path =
        QFileDialog::getOpenFileName(m_pMainWnd.get(), QString::fromLatin1(vftv::app::kOpenCaption),
                                     folder, QString::fromLatin1(vftv::app::kOpenFilter));
    if (!path.isEmpty()) OpenDocumentFile(path);
}

void CVelloxFreeTiffViewerApp::OnCommand(int id) {
    switch (id) {
        case vftv::viewer::ID_FILE_OPEN:
            OnFileOpen();
            return;
        case vftv::viewer::ID_APP_EXIT:
            m_pMainWnd->close();
            return;
        default:
            m_pView->OnCommand(id);
            return;
    }
}
