// The real window, driven offscreen: start-up with and without a file, the
// caption and status bar, painting against the headless companion, resizing,
// the stored placement, dropped files, the menu, and files that fail by
// every way of opening them.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "app/window_placement.h"
#include "app_fixture.h"
#include "image/decode_ahead.h"
#include "viewer/command_ids.h"

using namespace vftv::apptest;

namespace {

// The view window's size with no bar shown, and the bars' thickness: what
// the headless companion is given to draw the same client.
struct ClientGeometry {
    int width;
    int height;
    int bar;
};
// In device pixels, as the view counts its client.
ClientGeometry clientGeometry(vftv::qt::ViewWindow& w) {
    const QSize size = w.toDevice(w.size());
    const int bar = w.QWidget::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return {size.width(), size.height(), w.toDevice(QSize(bar, bar)).width()};
}

// The page as the window shows it equals, pixel for pixel, what the
// companion draws for the same file, client and operations.
void expectSameAsCompanion(const Started& s, const QString& file,
                           const std::vector<std::string>& ops = {}) {
    const ClientGeometry g = clientGeometry(s.window());
    const QImage expected = referenceDrawing(file, g.width, g.height, g.bar, ops);
    QVERIFY2(!expected.isNull(), "the companion drew nothing");
    const QImage shown = s.window().backingImage();
    QCOMPARE(shown.size(), expected.size());
    QVERIFY2(shown == expected, "the window's picture differs from the companion's");
}

QByteArray placementRecord(int showCmd, QRect r, int size = 44) {
    vftv::app::WindowPlacement p;
    p.showCmd = static_cast<std::uint32_t>(showCmd);
    p.normal = r;
    QByteArray bytes = p.encode();
    bytes.resize(size);
    return bytes;
}

// A TIFF header and one directory for a grey page of `width` x `height` in a
// single uncompressed strip whose byte count is `stripBytes`, followed by 16
// bytes of data, whatever the header claims.
QByteArray claimingTiff(quint32 width, quint32 height, quint32 stripBytes) {
    struct Entry {
        quint16 tag, type;
        quint32 value;
    };
    const quint32 dataAt = 8 + 2 + 10 * 12 + 4;
    const Entry entries[] = {{256, 4, width},      {257, 4, height}, {258, 3, 8}, {259, 3, 1},
                             {262, 3, 1},          {273, 4, dataAt}, {277, 3, 1}, {278, 4, height},
                             {279, 4, stripBytes}, {284, 3, 1}};
    QByteArray b("II*\0\x08\0\0\0", 8);
    const auto put16 = [&b](quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) {
        put16(quint16(v & 0xffff));
        put16(quint16(v >> 16));
    };
    put16(10);
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        put32(e.value);  // a SHORT sits in the low half, little-endian
    }
    put32(0);
    return b + QByteArray(16, char(0x80));
}

// Answers the next modal file dialog with `path`, typed into its file name
// field as the user would (the dialog may still be reading the folder).
void answerFileDialog(const QString& path) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) return;
        timer->stop();
        timer->deleteLater();
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    timer->start(20);
}

QSettings placementSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("Vellox Free Tiff Viewer"));
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QString dir_;
    QString file(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

  private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        isolateUserFolders(root_.path());
        dir_ = root_.filePath(QStringLiteral("files"));
        QDir().mkpath(dir_);
        writeGreyPages(file(QStringLiteral("a.tif")), {{900, 700}, {600, 400}, {300, 900}});
        writeGreyPages(file(QStringLiteral("b.tif")), {{400, 300}});
        QFile broken(file(QStringLiteral("broken.tif")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("II*\0garbage, not a directory", 28);
    }

    void init() { placementSettings().remove(QStringLiteral("MAIN_WP")); }

    void startsEmptyWithoutFile() {
        Started s = start();
        QVERIFY(s.initialised);
        QVERIFY(s.frame().isVisible());
        QVERIFY(!s.view().IsImageLoaded());
        QCOMPARE(s.frame().windowTitle(), QString());
        QCOMPARE(s.frame().paneText(), QStringLiteral("Ready"));
        QVERIFY(s.messages->empty());
        s.close();
    }

    void startsWithFileFittedAndNamed() {
        const QString relative = QDir::current().relativeFilePath(file(QStringLiteral("a.tif")));
        Started s = start({relative});
        QVERIFY(s.initialised);
        QVERIFY(s.view().IsImageLoaded());
        QCOMPARE(s.frame().windowTitle(),
                 QStringLiteral("VelloxFreeTiffViewer - ") + file(QStringLiteral("a.tif")));
        QCOMPARE(s.frame().paneText(),
                 QStringLiteral("Tagged Image File Format (900 x 700)  Pages 1/3"));
        QCOMPARE(s.view().m_pImage->m_bZoomed, 0);
        // One backing pixel per device pixel, on any screen density.
        QCOMPARE(s.window().backingImage().size(),
                 s.window().toDevice(s.window().canvas()->size()));
        qInfo("device pixel ratio %g", s.window().devicePixelRatioF());
        expectSameAsCompanion(s, file(QStringLiteral("a.tif")));
        // The fit was made in the client shown, so a zoom step goes on from it.
        s.frame().action(32787)->trigger();
        expectSameAsCompanion(s, file(QStringLiteral("a.tif")), {"zoomin"});
        s.close();
    }

    void decodesAheadOnceThePageIsShown() {
        // Put off until the page is on screen, but done.
        Started s = start({file(QStringLiteral("a.tif"))});
        QVERIFY(s.initialised);
        vftv::DecodeAhead* ahead = s.view().GetDecodeAhead();
        QVERIFY(ahead);
        QTRY_VERIFY(ahead->heldBytes() > 0);
        s.close();
    }

    void registersTheFileTypesOnceThePageIsShown() {
        const QString entry = qEnvironmentVariable("XDG_DATA_HOME") +
                              QStringLiteral("/applications/VelloxFreeTiff.File.desktop");
        QFile::remove(entry);
        Started s = start({file(QStringLiteral("b.tif"))});
        QVERIFY(s.initialised);
        // Put off until after the first paint, but done.
        QTRY_VERIFY(QFile::exists(entry));
        s.close();
    }

    void resizeFitsAgainCentred() {
        Started s = start({file(QStringLiteral("a.tif"))});
        s.frame().resize(700, 500);
        QTRY_COMPARE(s.frame().size(), QSize(700, 500));
        QCoreApplication::processEvents();
        const vftv::ClientRect rc = s.window().clientRect();
        QCOMPARE(rc.width(), s.window().toDevice(s.window().canvas()->size()).width());
        mvImage& image = *s.view().m_pImage;
        // Fitted and centred: equal margins on the axis that does not fill.
        QVERIFY(std::abs(image.m_nDrawX * 2 + image.m_nDrawW - rc.width()) <= 1);
        QVERIFY(std::abs(image.m_nDrawY * 2 + image.m_nDrawH - rc.height()) <= 1);
        expectSameAsCompanion(s, file(QStringLiteral("a.tif")));
        // Zooming in enlarges the picture on screen, however the fit came about.
        const int fittedHeight = image.m_nDrawH;
        s.frame().action(32787)->trigger();
        QVERIFY(image.m_nDrawH > fittedHeight);
        expectSameAsCompanion(s, file(QStringLiteral("a.tif")), {"zoomin"});
        s.close();
    }

    void placementStoredAndRestored_data() {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal") << false;
        QTest::newRow("maximized") << true;
    }
    void placementStoredAndRestored() {
        QFETCH(bool, maximized);
        const QRect rect(40, 30, 640, 480);
        {
            Started s = start();
            s.frame().setGeometry(rect);
            if (maximized) s.frame().showMaximized();
            QCoreApplication::processEvents();
            s.close();
        }
        const QVariant stored = placementSettings().value(QStringLiteral("MAIN_WP"));
        QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
        QCOMPARE(stored.toByteArray().size(), 44);
        Started again = start();
        QCOMPARE(again.frame().isMaximized(), maximized);
        const QRect normal = maximized ? again.frame().normalGeometry() : again.frame().geometry();
        QCOMPARE(normal, rect);
        again.close();
    }

    void malformedPlacementIgnored_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("string") << QVariant(QStringLiteral("40 30 680 510"));
        QTest::newRow("40 bytes") << QVariant(placementRecord(1, QRect(40, 30, 640, 480), 40));
        QTest::newRow("48 bytes") << QVariant(placementRecord(1, QRect(40, 30, 640, 480), 48));
    }
    void malformedPlacementIgnored() {
        QFETCH(QVariant, value);
        QRect defaultGeometry;
        {
            Started s = start();
            defaultGeometry = s.frame().geometry();
            s.app->ExitInstance();  // closes without storing
        }
        placementSettings().setValue(QStringLiteral("MAIN_WP"), value);
        placementSettings().sync();
        Started s = start();
        QCOMPARE(s.frame().geometry(), defaultGeometry);
        QVERIFY(!s.frame().isMaximized());
        s.close();
    }

    void droppedFilesOpenInTurn() {
        Started s = start();
        QStringList captions;
        connect(&s.frame(), &QWidget::windowTitleChanged, this,
                [&captions](const QString& t) { captions << t; });
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file(QStringLiteral("a.tif"))),
                      QUrl::fromLocalFile(file(QStringLiteral("b.tif")))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&s.frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&s.frame(), &drop);
        const QString prefix = QStringLiteral("VelloxFreeTiffViewer - ");
        QCOMPARE(captions, QStringList({prefix + file(QStringLiteral("a.tif")),
                                        prefix + file(QStringLiteral("b.tif"))}));
        QCOMPARE(s.frame().paneText(),
                 QStringLiteral("Tagged Image File Format (400 x 300)  Pages 1/1"));
        s.close();
    }

    void menuHoldsEveryItem() {
        Started s = start();
        // Each menu as "title: item | item | - | Sub> item ...".
        std::function<QString(QMenu*)> describe = [&](QMenu* m) {
            QStringList items;
            for (QAction* a : m->actions()) {
                if (a->isSeparator())
                    items << QStringLiteral("-");
                else if (a->menu())
                    items << a->text() + QStringLiteral(">(") + describe(a->menu()) +
                                 QLatin1Char(')');
                else
                    items << a->text();
            }
            return items.join(QStringLiteral(" | "));
        };
        QStringList menus;
        for (QAction* a : s.frame().menuBar()->actions())
            menus << a->text() + QStringLiteral(": ") + describe(a->menu());
        QCOMPARE(
            menus,
            QStringList({
                QStringLiteral(
                    "&File: &Open\tCtrl+O | &Save\tCtrl+S | Save As... | &Delete\tDel | - | "
                    "Properties | &Print\tCtrl+P | - | E&xit"),
                QStringLiteral("Image: Previous\tLeft | Next\tRight | First | Last | - | "
                               "Page>(Previous Page\tPage Up | Next Page\tPage Down | First Page | "
                               "Last Page) | Rotate>(Rotate Right | Rotate Left)"),
                QStringLiteral("&View: Slide Show | - | Full Screen\tF | Fit to window | - | "
                               "Zoom in\t+ | Zoom out\t- | Actual size"),
            }));
        QStringList buttons;
        for (QAction* a : s.frame().m_wndToolBar->actions())
            buttons << (a->isSeparator() ? QStringLiteral("-") : a->toolTip());
        QCOMPARE(buttons.join(QLatin1Char(',')),
                 QStringLiteral(
                     "Open,Print,Delete,-,Previous Image,Next Image,-,Slide Show,"
                     "Full Screen,Fit to window,-,Zoom In,Zoom Out,Rotate Left,Rotate Right"));
        QCOMPARE(s.frame().m_wndToolBar->iconSize(), QSize(32, 32));
        for (QAction* a : s.frame().m_wndToolBar->actions()) {
            if (a->isSeparator()) continue;
            QWidget* button = s.frame().m_wndToolBar->widgetForAction(a);
            QCOMPARE(button->accessibleName(), a->toolTip());
            QVERIFY2(!a->icon().isNull(), qPrintable(a->toolTip()));
        }
        QCOMPARE(s.frame().action(32786)->statusTip(), QStringLiteral("Fit to window"));
        QCOMPARE(s.frame().action(57665)->statusTip(),
                 QStringLiteral("Quit the application; prompts to save documents"));
        s.close();
    }

    void undecodableFileSaysSoAndWindowStaysUsable() {
        Started s = start({file(QStringLiteral("broken.tif"))});
        QVERIFY(s.initialised);
        QCOMPARE(int(s.messages->size()), 1);
        QCOMPARE(QString::fromStdString(s.messages->front().text),
                 QStringLiteral("Could not load the image file."));
        QVERIFY(!s.view().IsImageLoaded());
        QVERIFY(s.app->OpenDocumentFile(file(QStringLiteral("b.tif"))));
        QVERIFY(s.view().IsImageLoaded());
        s.close();
    }

    // Each bad file lies in a folder of its own after a good one, a.tif: Right
    // from a.tif reaches it, and so does Left (past the first comes the last).
    void badFileSaysSoAndWindowStaysUsable_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("bad");
        QTest::addColumn<bool>("mayShow");  // may show what decodes instead of failing
        struct Kind {
            const char* name;
            QByteArray bytes;
            bool mayShow;
        };
        QFile whole(file(QStringLiteral("a.tif")));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray good = whole.readAll();
        const Kind kinds[] = {
            {"undecodable", QByteArray("II*\0garbage, not a directory", 28), false},
            {"truncated", good.left(good.size() / 2), false},
            {"empty", QByteArray(), false},
            {"not TIFF", QByteArray("\x89PNG\r\n\x1a\n", 8), false},
            {"strip of 4 GB", claimingTiff(3000, 3000, 0xfffffff0u), true},
        };
        for (const Kind& k : kinds) {
            const QString folder = dir_ + QStringLiteral("/bad-") + QString::fromLatin1(k.name);
            QDir().mkpath(folder);
            QFile::copy(file(QStringLiteral("b.tif")), folder + QStringLiteral("/a.tif"));
            QFile bad(folder + QStringLiteral("/z.tif"));
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write(k.bytes);
            bad.close();
            for (const char* route : {"command line", "open dialog", "drop", "right", "left"})
                QTest::addRow("%s, %s", route, k.name)
                    << QString::fromLatin1(route) << bad.fileName() << k.mayShow;
        }
    }

    void badFileSaysSoAndWindowStaysUsable() {
        QFETCH(QString, route);
        QFETCH(QString, bad);
        QFETCH(bool, mayShow);
        const QString good = QFileInfo(bad).absolutePath() + QStringLiteral("/a.tif");
        Started s = start({route == QStringLiteral("command line") ? bad : good});
        QVERIFY(s.initialised);
        if (route == QStringLiteral("open dialog")) {
            answerFileDialog(bad);
            s.frame().action(vftv::viewer::ID_FILE_OPEN)->trigger();
        } else if (route == QStringLiteral("drop")) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(bad)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(&s.frame(), &enter);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&s.frame(), &drop);
        } else if (route == QStringLiteral("right")) {
            QTest::keyClick(s.window().canvas(), Qt::Key_Right);
        } else if (route == QStringLiteral("left")) {
            QTest::keyClick(s.window().canvas(), Qt::Key_Left);
        }
        QCOMPARE(QString::fromStdString(s.view().m_arrFiles[s.view().m_nCurFile]), bad);
        if (!(mayShow && s.view().IsImageLoaded())) {
            QCOMPARE(int(s.messages->size()), 1);
            QCOMPARE(QString::fromStdString(s.messages->front().text),
                     QStringLiteral("Could not load the image file."));
            QVERIFY(!s.view().IsImageLoaded());
        }
        QVERIFY(s.frame().isVisible());
        // The window goes on: another file opens and is drawn as always.
        QVERIFY(s.app->OpenDocumentFile(file(QStringLiteral("a.tif"))));
        QVERIFY(s.view().IsImageLoaded());
        expectSameAsCompanion(s, file(QStringLiteral("a.tif")));
        s.close();
    }

    void unreadableCommandLineFileEndsStart() {
        const QString missing = file(QStringLiteral("missing.tif"));
        Started s = start({missing});
        QVERIFY(!s.initialised);
        QCOMPARE(int(s.messages->size()), 1);
        QVERIFY(QString::fromStdString(s.messages->front().text).startsWith(missing));
        s.app.reset();
    }

    void barsDeliverSizeNotificationInsideTheCall() {
        Started s = start({file(QStringLiteral("a.tif"))});
        vftv::qt::ViewWindow& w = s.window();
        const int before = w.clientRect().width();
        int seen = -1;
        w.setSizeHandler([&] { seen = w.clientRect().width(); });
        w.showScrollBar(vftv::ScrollBar::Vertical, true);
        QCOMPARE(seen, w.clientRect().width());
        QVERIFY(seen < before);
        QCOMPARE(w.style() & vftv::kStyleVScroll, vftv::kStyleVScroll);
        w.setSizeHandler([&] { s.view().OnSize(); });
        s.close();
    }

    void backingImageFromAStoreMadeAheadOfAnySize() {
        // A store made ahead smaller than the client is not used; one larger
        // serves this client and a larger one up to its own size. Every
        // pixel of the image is written and read back (ASan would see a
        // store too small).
        for (const QSize ahead : {QSize(50, 40), QSize(400, 300)}) {
            vftv::qt::ViewWindow w;
            w.prepareStore(ahead);
            for (const QSize client : {QSize(200, 150), QSize(300, 220)}) {
                w.resize(client);
                w.updateClientArea();
                const vftv::imaging::PixelSurface surface = w.backingSurface();
                QCOMPARE(QSize(surface.width, surface.height), w.toDevice(w.canvas()->size()));
                for (int y = 0; y < surface.height; ++y)
                    for (int x = 0; x < surface.width; ++x)
                        surface.row(y)[x] = 0xFF000000u | std::uint32_t(x * 7 + y);
                const QImage image = w.backingImage();
                QCOMPARE(image.pixel(surface.width - 1, surface.height - 1),
                         0xFF000000u | std::uint32_t((surface.width - 1) * 7 + surface.height - 1));
                QCOMPARE(image.pixel(0, 0), 0xFF000000u);
            }
        }
    }

    void firstPaintWhileMappingShowsTheLook() {
        // A window shown before its page is loaded: while it maps, the load
        // hands it the page so far, which its first paint draws; once it is
        // on screen, or once the load is over, it is handed nothing more.
        vftv::qt::ViewWindow w;
        w.resize(200, 150);
        w.updateClientArea();
        QVERIFY(!w.backingSurface().empty());
        w.show();
        w.beginFirstShow(10000);
        int looks = 0;
        const std::function<void()> look = [&] { ++looks; };
        QElapsedTimer waited;
        waited.start();
        w.canvas()->update();  // a paint is due, whether or not the show painted
        while (w.stillMapping(look)) QVERIFY(waited.elapsed() < 10000);
        QVERIFY(w.windowHandle()->isExposed());
        QCOMPARE(looks, 1);
        QVERIFY(!w.stillMapping(look));
        QCOMPARE(looks, 1);

        // Made but never shown: given up once the time allowed has passed.
        vftv::qt::ViewWindow hidden;
        hidden.winId();
        waited.restart();
        hidden.beginFirstShow(50);
        while (hidden.stillMapping(look)) QVERIFY(waited.elapsed() < 10000);
        QVERIFY(waited.elapsed() >= 50);
        hidden.beginFirstShow(10000);
        hidden.endFirstShow();
        QVERIFY(!hidden.stillMapping(look));
        QCOMPARE(looks, 1);
    }

    void waitCursorOnlyOnceTheWindowIsOnScreen() {
        QWidget frame;
        frame.resize(100, 80);
        frame.winId();
        vftv::qt::QtUserInterface ui(&frame);
        {
            vftv::WaitCursor hidden;  // no one sees it: none put up
            QVERIFY(!QApplication::overrideCursor());
        }
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        {
            vftv::WaitCursor shown;
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        QVERIFY(!QApplication::overrideCursor());
    }

    void closingWithADialogOpen() {
        // The window is closed while a message box waits for its answer; the
        // box then goes too, and the program shuts down cleanly afterwards.
        const QString turned = file(QStringLiteral("turned.tif"));
        QFile::remove(turned);
        QVERIFY(QFile::copy(file(QStringLiteral("a.tif")), turned));
        Started s = start({turned});
        s.view().OnCommand(32784);  // a pending turn, written as the window closes
        QTimer::singleShot(20, &s.frame(), [&s] {
            s.frame().close();
            QTimer::singleShot(20, [] {
                if (QWidget* box = QApplication::activeModalWidget()) box->close();
            });
        });
        s.ui->QtUserInterface::messageBox("Waiting", "VelloxFreeTiffViewer",
                                          vftv::MessageIcon::Warning);
        QVERIFY(!s.frame().isVisible());
        s.close();
        QCOMPARE(s.messages->size(), std::size_t{0});
    }

    void exitClosesTheWindow() {
        Started s = start({file(QStringLiteral("b.tif"))});
        s.frame().action(57665)->trigger();
        QVERIFY(!s.frame().isVisible());
        s.close();
    }

    void quittingRightAfterOpeningLeavesNothingRunning() {
        // The pre-render worker of a fresh load is still at work as the window closes.
        Started s = start({file(QStringLiteral("a.tif"))});
        s.view().OnCommand(32781);  // next page: another worker
        s.close();
    }
};

QTEST_MAIN(WindowTest)
#include "window_tests.moc"
