// Every way a person reaches the view's operations in the real window,
// offscreen: keys, accelerators, toolbar and menu commands, the wheel, drags,
// the scroll bars, full screen, the slide show, printing and properties.
#include <tiffio.h>

#include <QAction>
#include <QDBusConnection>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include "app_fixture.h"
#include "platform/qt/file_properties.h"
#include "tests/common/tiff_fixtures.h"
#include "viewer/command_ids.h"

using namespace vftv::apptest;
using namespace vftv::viewer;

namespace {

// Width x height of every page of a TIFF file, as libtiff reads it.
QStringList pageSizes(const QString& path) {
    // These handlers are global to libtiff. With both cleared, a damaged or missing file prints
    // nothing, and a failure shows only as an empty or short list.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    QStringList sizes;
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif) return sizes;
    do {
        // Both start at zero because TIFFGetField leaves its target untouched when a tag is
        // absent; such a page would be listed as 0x0.
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // TIFFOpen has already read the first directory, so the size is taken before
        // TIFFReadDirectory moves on. That call returns 0 after the last page, which ends the
        // loop.
        sizes << QStringLiteral("%1x%2").arg(w).arg(h);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return sizes;
}

// Pages of one flat grey level each: page i is grey 40 * (i + 1).
void writeFlatPages(const QString& path, int count) {
    std::vector<vftv::test::FixturePage> pages;
    for (int i = 0; i < count; ++i) {
        vftv::test::FixturePage p;
        p.width = 200;
        p.height = 260;
        // The first page gets 40, the second 80 and the fifth 200, so a grey value alone tells
        // which page it came from.
        const auto level = static_cast<std::uint64_t>(40 * (i + 1));
        // The level is captured by value: the function is called after this pass of the loop has
        // ended, and the local would be gone by then.
        p.sample = [level](std::uint32_t, std::uint32_t, std::uint16_t) { return level; };
        pages.push_back(std::move(p));
    }
    // QVERIFY returns from this helper only. A failed write marks the test as failed, but the
    // calling test runs on.
    QVERIFY(vftv::test::writeFixtureTiff(path.toStdString(), pages));
}

// Sends one vertical wheel event to the middle of the widget. Qt counts 120 units to a notch,
// positive when the wheel turns away from the user. sendEvent delivers synchronously, so the
// effect can be checked as soon as this returns.
void wheel(QWidget* target, int angleDelta) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &e);
}

// Sends one mouse event directly to the widget. `held` is the button state after the event: left
// for a press or a dragging move, none for a release.
void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // Qt expects a move to name no causing button; the buttons held during it travel separately in
    // `held`.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

// The page numbers in this text count from 1, while the image's m_nCurPage counts from 0.
QString statusOf(const Started& s) {
    return s.frame().paneText();
}

}  // namespace

// Qt Test runs each private slot as one test, with initTestCase() once before them all and init()
// before each. The tests share only the root folder and the counter; files, stored settings and
// windows are made afresh, since several tests rewrite or delete their images.
class CommandsTest : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QString folder_;  // fresh for every test
    // Numbers the folders case1, case2 and so on below root_, so no test sees files that an
    // earlier one turned, saved or deleted.
    int serial_ = 0;

    QString file(const QString& name) const { return folder_ + QLatin1Char('/') + name; }
    // The title expected while `path` is on display. It holds the full path, so a comparison also
    // proves which folder the file came from.
    static QString caption(const QString& path) {
        return QStringLiteral("VelloxFreeTiffViewer - ") + path;
    }
    // Sends press and release to the canvas, the widget that shows the page. Tests of accelerators
    // send their keys to the frame instead.
    void key(const Started& s, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(s.window().canvas(), k, m);
    }

  private slots:
    void initTestCase() {
        // Qt Test runs none of the tests when initTestCase fails, so none of them works with an
        // invalid root folder.
        QVERIFY(root_.isValid());
        // This has to come before the first init(), which erases a group of stored settings.
        isolateUserFolders(root_.path());
    }

    // The QSettings object is a temporary: it is destroyed at the end of its statement, which
    // writes the removal out before the test opens a window.
    void init() {
        // Every test starts from the default window, whatever the last one stored.
        QSettings(QSettings::NativeFormat, QSettings::UserScope,
                  QStringLiteral("Vellox Free Tiff Viewer"))
            .remove(QStringLiteral("MAIN_WP"));
        folder_ = root_.filePath(QStringLiteral("case%1").arg(++serial_));
        QDir().mkpath(folder_);
        // Three different page sizes let the status text and pageSizes() tell the pages apart.
        // With b.tif as the only other image, one step forward or back from a.tif reaches the same
        // file.
        writeGreyPages(file(QStringLiteral("a.tif")), {{900, 700}, {600, 400}, {300, 900}});
        writeGreyPages(file(QStringLiteral("b.tif")), {{400, 300}});
    }

    void pageKeysFollowThePageRule() {
        Started s = start({file(QStringLiteral("a.tif"))});
        key(s, Qt::Key_PageDown);
        QCOMPARE(statusOf(s), QStringLiteral("Tagged Image File Format (600 x 400)  Pages 2/3"));
        key(s, Qt::Key_PageDown);
        QCOMPARE(statusOf(s), QStringLiteral("Tagged Image File Format (300 x 900)  Pages 3/3"));
        // At the ends nothing changes, and title and status are written again.
        s.frame().setStatusText("stale");
        // With both texts overwritten, the checks below can pass only if the key press wrote them
        // again, even though the page stays the same.
        s.frame().setCaption("stale");
        key(s, Qt::Key_PageDown);
        QCOMPARE(statusOf(s), QStringLiteral("Tagged Image File Format (300 x 900)  Pages 3/3"));
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("a.tif"))));
        s.frame().action(ID_PAGE_FIRST)->trigger();
        s.frame().setStatusText("stale");
        // The same at the other end: Page Up on page 1 stays there, and the stale status has to
        // go.
        key(s, Qt::Key_PageUp);
        QCOMPARE(statusOf(s), QStringLiteral("Tagged Image File Format (900 x 700)  Pages 1/3"));
        s.frame().action(ID_PAGE_LAST)->trigger();
        // The index counts from 0, so the last of three pages is 2.
        QCOMPARE(s.view().m_pImage->m_nCurPage, 2);
        s.close();
    }

    void zoomKeysAndWheel() {
        Started s = start({file(QStringLiteral("a.tif"))});
        mvImage& image = *s.view().m_pImage;
        key(s, Qt::Key_Plus);  // the main keyboard's plus and minus do nothing
        key(s, Qt::Key_Minus);
        QCOMPARE(image.m_bZoomed, 0);
        // Only the keypad modifier separates this press from the one above that had no effect.
        key(s, Qt::Key_Plus, Qt::KeypadModifier);
        QCOMPARE(image.m_bZoomed, 1);
        // Gives the steps a known start. One plus leads from 100 to 110, and the two minus presses
        // below go through 100 to 90.
        image.ActualSize();
        key(s, Qt::Key_Plus, Qt::KeypadModifier);
        QCOMPARE(image.m_dZoom, 110.0);
        key(s, Qt::Key_Minus, Qt::KeypadModifier);
        key(s, Qt::Key_Minus, Qt::KeypadModifier);
        QCOMPARE(image.m_dZoom, 90.0);

        // One row per gesture: the wheel events sent in order, and the net zoom steps they must
        // add up to.
        struct Case {
            const char* what;
            std::vector<int> deltas;
            int steps;  // + in, - out
        };
        // The last row shows the rule for reversals. 100 is short of a notch, and -100 drops it
        // and starts a new sum; -30 then makes -130, which passes one notch outwards. A plain
        // running sum would end at -30 and zoom nothing.
        const Case cases[] = {
            {"one notch away", {120}, 1},
            {"three notches in one event", {360}, 1},
            {"one notch towards", {-120}, -1},
            {"touchpad: small events summed to one notch", {30, 30, 30, 30}, 1},
            {"touchpad: less than a notch", {40, 40}, 0},
            {"a turn back starts afresh", {100, -100, -30}, -1},
        };
        for (const Case& c : cases) {
            // Every case starts from the same zoom, so the large turn that ends the previous pass
            // does not count here.
            image.ActualSize();
            const double before = image.m_dZoom;
            for (int d : c.deltas) wheel(s.window().canvas(), d);
            // Whatever travel was left over is spent before the next case.
            const double after = image.m_dZoom;
            const double step = 10.0;
            // A step is worth 10, so three notches from 100 must give 130. The tolerance only
            // absorbs rounding in the double.
            QVERIFY2(std::abs(after - (before + c.steps * step)) < 1e-9, c.what);
            wheel(s.window().canvas(), c.steps >= 0 ? -1000 : 1000);
        }
        s.close();
    }

    void dragPansWithBarsOnly() {
        Started s = start({file(QStringLiteral("a.tif"))});
        mvImage& image = *s.view().m_pImage;
        QWidget* canvas = s.window().canvas();
        // Fitted, no bar: dragging moves nothing.
        mouse(canvas, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
        // This drag is long enough to show in both offsets if panning were active while the page
        // is fitted.
        mouse(canvas, QEvent::MouseMove, {130, 120}, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {130, 120}, Qt::NoButton);
        QCOMPARE(image.m_nOffsetX, 0);
        QCOMPARE(image.m_nOffsetY, 0);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        // Eight steps make the page larger than the canvas both ways; the two style checks below
        // confirm that both bars are there before the drag relies on them.
        for (int i = 0; i < 8; ++i) image.ZoomIn();
        // With bars, the pointer is a hand: the page can be dragged.
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
        QVERIFY(s.window().style() & vftv::kStyleHScroll);
        QVERIFY(s.window().style() & vftv::kStyleVScroll);
        // From the middle, so the page can follow either way.
        s.view().OnHScroll(vftv::kScrollThumbTrack, 200);
        s.view().OnVScroll(vftv::kScrollThumbTrack, 200);
        // The drag is measured against these values, so the test does not depend on where position
        // 200 puts the page.
        const int x0 = image.m_nOffsetX, y0 = image.m_nOffsetY;
        const int hPos = s.window().scrollPos(vftv::ScrollBar::Horizontal);
        mouse(canvas, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
        QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
        mouse(canvas, QEvent::MouseMove, {125, 110}, Qt::LeftButton);
        // The page follows the pointer: from (100, 100) to (125, 110) is 25 right and 10 down,
        // added to the offsets.
        QCOMPARE(image.m_nOffsetX, x0 + 25);
        QCOMPARE(image.m_nOffsetY, y0 + 10);
        // Moving the page right uncovers more of its left side, so the scroll position falls by
        // the same 25. The stored position and the Qt bar are checked separately, as they could
        // drift apart.
        QCOMPARE(s.window().scrollPos(vftv::ScrollBar::Horizontal), hPos - 25);
        QCOMPARE(s.window().scrollBar(vftv::ScrollBar::Horizontal)->value(), hPos - 25);
        mouse(canvas, QEvent::MouseButtonRelease, {125, 110}, Qt::NoButton);
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
        // Moving without the button pans nothing.
        mouse(canvas, QEvent::MouseMove, {160, 160}, Qt::NoButton);
        QCOMPARE(image.m_nOffsetX, x0 + 25);
        s.close();
    }

    // Triggers the Qt bar's own actions and checks how far the page moves. Scrolling down moves
    // the page up, so an Add action lowers the offset and a Sub action raises it.
    void scrollBarActionsAreNotificationCodes() {
        Started s = start({file(QStringLiteral("a.tif"))});
        mvImage& image = *s.view().m_pImage;
        // Zooms far enough in for the page to be several client heights tall, which the QVERIFY2
        // below makes sure of.
        image.ActualSize();
        for (int i = 0; i < 20; ++i) image.ZoomIn();
        QScrollBar* v = s.window().scrollBar(vftv::ScrollBar::Vertical);
        QVERIFY(v->isVisibleTo(&s.frame()));
        // A page step equals the visible height, so the expected change is read from the window
        // instead of being written as a number.
        const int client = s.window().clientRect().height();
        struct Case {
            QAbstractSlider::SliderAction action;
            int offsetChange;  // at 0 degrees, on the direct y axis
        };
        const Case cases[] = {
            {QAbstractSlider::SliderSingleStepAdd, -30},
            {QAbstractSlider::SliderPageStepAdd, -client},
            {QAbstractSlider::SliderSingleStepSub, 30},
            {QAbstractSlider::SliderPageStepSub, client},
        };
        // From the middle of the page, so no step reaches an end.
        QVERIFY2(
            image.m_nDrawH > 3 * client + 60,
            qPrintable(
                QStringLiteral("%1 %2 %3").arg(image.m_nDrawH).arg(client).arg(image.m_dZoom)));
        // Half the scroll range is more than client + 30 here, because the height exceeds 3 *
        // client + 60. The first two cases scroll down by 30 and then by client, which still fits,
        // and the last two scroll back up by the same amounts.
        s.view().OnVScroll(vftv::kScrollThumbTrack, (image.m_nDrawH - client) / 2);
        for (const Case& c : cases) {
            const int before = image.m_nOffsetY;
            // Qt works out a slider position of its own for the action before it emits the signal,
            // and applies the position afterwards. The handler has to replace it, or the bar and
            // the page would disagree.
            v->triggerAction(c.action);
            QCOMPARE(image.m_nOffsetY, before + c.offsetChange);
            // The thumb sits where the program put it, not where Qt would.
            QCOMPARE(v->value(), s.window().scrollPos(vftv::ScrollBar::Vertical));
        }
        // A thumb drag: tracked positions move the page; the release changes nothing.
        v->setSliderDown(true);
        // While the slider is down, a new position is reported as a thumb being dragged, just as
        // it would be with the mouse.
        v->setSliderPosition(120);
        // The page's top lies 120 pixels above the client's, whatever its placement.
        QCOMPARE(image.m_nDrawY + image.m_nOffsetY, -120);
        v->setSliderDown(false);
        QCOMPARE(image.m_nDrawY + image.m_nOffsetY, -120);
        QCOMPARE(v->value(), 120);
        // The ends of the bar's own menu change nothing.
        v->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(image.m_nDrawY + image.m_nOffsetY, -120);
        QCOMPARE(v->value(), 120);
        s.close();
    }

    void leftAndRightWrapThroughTheFolder() {
        Started s = start({file(QStringLiteral("a.tif"))});
        // a.tif comes first and b.tif last, so Left has to wrap to the end and Right back to the
        // start.
        key(s, Qt::Key_Left);
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("b.tif"))));
        key(s, Qt::Key_Right);
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("a.tif"))));
        s.frame().action(ID_IMAGE_LAST)->trigger();
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("b.tif"))));
        // The menu command wraps from the last file in the same way as the key.
        s.frame().action(ID_IMAGE_NEXT)->trigger();
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("a.tif"))));
        s.close();
    }

    void turnsAreWrittenOnLeavingAndOnClosing() {
        Started s = start({file(QStringLiteral("a.tif"))});
        key(s, Qt::Key_PageDown);
        // Turns the second page only. In the list below, 600x400 becomes 400x600 and its
        // neighbours keep their sizes.
        s.frame().action(ID_ROTATE_RIGHT)->trigger();
        // Right leaves for b.tif, and that is the moment the pending turn of a.tif has to reach
        // the disk.
        key(s, Qt::Key_Right);
        QCOMPARE(pageSizes(file(QStringLiteral("a.tif"))),
                 QStringList({QStringLiteral("900x700"), QStringLiteral("400x600"),
                              QStringLiteral("300x900")}));
        // b.tif on display, turned left, then the window closes: written, no question.
        s.frame().action(ID_ROTATE_LEFT)->trigger();
        s.close();
        QCOMPARE(pageSizes(file(QStringLiteral("b.tif"))),
                 QStringList({QStringLiteral("300x400")}));
        // An empty list means that neither leaving the file nor closing the window put up a
        // message.
        QVERIFY(s.messages->empty());
    }

    void acceleratorsDeleteSaveAndSaveAs() {
        Started s = start({file(QStringLiteral("a.tif"))});
        s.frame().activateWindow();
        // Qt matches shortcuts only for the active window, so the key clicks below would do
        // nothing if sent too early.
        QVERIFY(QTest::qWaitForWindowActive(&s.frame()));
        s.frame().action(ID_ROTATE_RIGHT)->trigger();
        QTest::keyClick(&s.frame(), Qt::Key_S, Qt::ControlModifier);  // Save
        QCOMPARE(pageSizes(file(QStringLiteral("a.tif"))).front(), QStringLiteral("700x900"));
        // The saved pixels are already turned, so the pending angle has to return to 0; otherwise
        // the page would be shown turned twice.
        QCOMPARE(s.view().m_pImage->m_nAngle, 0);
        QCOMPARE(statusOf(s), QStringLiteral("Tagged Image File Format (700 x 900)  Pages 1/3"));

        // On disk the first page is now 700x900, so this left turn should bring back 900x700.
        s.frame().action(ID_ROTATE_LEFT)->trigger();
        *s.saveAnswer = file(QStringLiteral("copy.tif")).toStdString();
        s.frame().action(ID_FILE_SAVE_AS)->trigger();
        QCOMPARE(pageSizes(file(QStringLiteral("copy.tif"))).front(), QStringLiteral("900x700"));
        // Save As leaves the turn in the original as well as in the copy, and the title check
        // below shows that the window stays with a.tif.
        QCOMPARE(pageSizes(file(QStringLiteral("a.tif"))).front(), QStringLiteral("900x700"));
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("a.tif"))));

        QTest::keyClick(&s.frame(), Qt::Key_Delete);  // no question: gone at once
        QVERIFY(!QFile::exists(file(QStringLiteral("a.tif"))));
        // The folder now holds b.tif and copy.tif, and the display moves on to the next one in
        // order.
        QCOMPARE(s.frame().windowTitle(), caption(file(QStringLiteral("b.tif"))));
        s.close();
    }

    void fullScreenAndEscape() {
        Started s = start({file(QStringLiteral("a.tif"))});
        s.frame().setGeometry(30, 40, 620, 460);
        QCoreApplication::processEvents();
        // Read back after the events have run, since the window system may not grant exactly the
        // geometry that was asked for.
        const QRect before = s.frame().geometry();
        s.frame().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.frame()));
        QTest::keyClick(&s.frame(), Qt::Key_F);
        QCOMPARE(s.view().m_bFullScreen, 1);
        QVERIFY(s.frame().windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!s.frame().menuBar()->isVisible());
        QVERIFY(!s.frame().m_wndToolBar->isVisible());
        QVERIFY(!s.frame().m_wndStatusBar->isVisible());
        // The window system applies the change in its own time, so the check is repeated until it
        // holds or times out.
        QTRY_COMPARE(s.frame().geometry(), QGuiApplication::primaryScreen()->geometry());
        // F again keeps what the first saved.
        QTest::keyClick(&s.frame(), Qt::Key_F);
        key(s, Qt::Key_Escape);
        QCOMPARE(s.view().m_bFullScreen, 0);
        QVERIFY(!(s.frame().windowFlags() & Qt::FramelessWindowHint));
        QVERIFY(s.frame().menuBar()->isVisible());
        QVERIFY(s.frame().m_wndToolBar->isVisible());
        QVERIFY(s.frame().m_wndStatusBar->isVisible());
        // If the second F had saved the state again, the window would return to the full-screen
        // rectangle instead of this one.
        QTRY_COMPARE(s.frame().geometry(), before);
        s.close();
    }

    void slideShowAdvancesWrapsAndStops() {
        Started s = start({file(QStringLiteral("a.tif"))});
        // Replaces whatever interval the program asks for with 20 ms. It has to be set before the
        // show starts its timer.
        s.window().setTimerIntervalForTesting([](std::uint32_t) { return 20u; });
        QStringList captions;
        // Connected after a.tif was opened, so the list holds only titles set from here on: b.tif
        // first, then a.tif again after the wrap.
        connect(&s.frame(), &QWidget::windowTitleChanged, this,
                [&captions](const QString& t) { captions << t; });
        s.frame().action(ID_VIEW_SLIDE_SHOW)->trigger();
        QCOMPARE(s.view().m_bFullScreen, 1);
        QCOMPARE(s.view().m_nSlideTimer, kSlideTimerId);
        QTRY_VERIFY(captions.size() >= 2);
        QCOMPARE(captions.mid(0, 2), QStringList({caption(file(QStringLiteral("b.tif"))),
                                                  caption(file(QStringLiteral("a.tif")))}));
        key(s, Qt::Key_Escape);
        QCOMPARE(s.view().m_nSlideTimer, 0u);
        QCOMPARE(s.view().m_bFullScreen, 0);
        const int seen = captions.size();
        // 100 ms is five intervals, so a timer still running would have changed the title by now.
        QTest::qWait(100);
        QCOMPARE(captions.size(), seen);
        s.close();
    }

    void slideShowWithoutImageRunsItsTimerOnly() {
        Started s = start();
        s.frame().action(ID_VIEW_SLIDE_SHOW)->trigger();
        QCOMPARE(s.view().m_nSlideTimer, kSlideTimerId);
        // The timer starts even with nothing to show, but the window keeps its frame and does not
        // go full screen.
        QCOMPARE(s.view().m_bFullScreen, 0);
        QVERIFY(!(s.frame().windowFlags() & Qt::FramelessWindowHint));
        s.close();
    }

    void printsChosenPagesStretched() {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            QSKIP("pdftoppm (poppler-utils) is missing");
        const QString five = file(QStringLiteral("five.tif"));
        writeFlatPages(five, 5);
        Started s = start({five});
        const QString pdf = file(QStringLiteral("out.pdf"));
        int offeredMin = 0, offeredMax = 0;
        // Takes the place of the print dialog. It notes the range offered, sends the output to a
        // PDF file, chooses pages 2 to 3 and returns true to accept.
        s.ui->printDialogForTesting = [&](QPrinter& printer, int min, int max) {
            offeredMin = min;
            offeredMax = max;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(2, 3);
            return true;
        };
        // Printing goes through other pages of the same image, so the picture on screen is kept
        // here and compared after a redraw.
        const QImage shownBefore = s.window().backingImage();
        s.frame().action(ID_FILE_PRINT)->trigger();
        QCOMPARE(offeredMin, 1);
        QCOMPARE(offeredMax, 5);
        QCOMPARE(s.view().m_pImage->m_nCurPage, 0);
        // Without a fresh draw the old picture would still match, even if printing had left
        // another page or scale behind.
        s.view().OnDraw();
        QCOMPARE(s.window().backingImage(), shownBefore);

        QProcess render;
        const QString prefix = file(QStringLiteral("printed"));
        // 20 dots per inch is enough for flat grey pages and keeps the pictures small. pdftoppm
        // adds a page number to the prefix, so sorting by name gives page order.
        render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("20"),
                                                  QStringLiteral("-png"), pdf, prefix});
        QVERIFY(render.waitForFinished(60000));
        QCOMPARE(render.exitCode(), 0);
        QDir dir(folder_);
        const QStringList pages =
            dir.entryList({QStringLiteral("printed*.png")}, QDir::Files, QDir::Name);
        QCOMPARE(pages.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QImage page(dir.filePath(pages[i]));
            // The chosen range starts at page 2, so the first picture is expected at 40 * 2 = 80
            // and the second at 40 * 3 = 120.
            const int expected = 40 * (i + 2);  // image pages 2 and 3
            // The picture covers the printable area: its middle and a point
            // near its corner (inside the margins) are the page's grey.
            const QPoint probes[] = {{page.width() / 2, page.height() / 2},
                                     {page.width() / 8, page.height() / 12}};
            for (QPoint p : probes)
                QVERIFY2(std::abs(qGray(page.pixel(p)) - expected) <= 2,
                         qPrintable(QStringLiteral("page %1 at %2,%3: %4")
                                        .arg(i)
                                        .arg(p.x())
                                        .arg(p.y())
                                        .arg(qGray(page.pixel(p)))));
        }
        s.close();
    }

    void propertiesTellTheFacts() {
        Started s = start({file(QStringLiteral("a.tif"))});
        // Moves off the first page so that the facts are seen to describe the page on display: 600
        // x 400, number 2 counted from 1.
        key(s, Qt::Key_PageDown);
        s.frame().action(ID_FILE_PROPERTIES)->trigger();
        QCOMPARE(int(s.properties->size()), 1);
        const vftv::FileProperties p = s.properties->front();
        QCOMPARE(QString::fromStdString(p.path), file(QStringLiteral("a.tif")));
        QCOMPARE(qint64(p.sizeBytes), QFileInfo(file(QStringLiteral("a.tif"))).size());
        QCOMPARE(p.pageCount, 3u);
        QCOMPARE(p.page, 2u);
        QCOMPARE(p.width, 600u);
        QCOMPARE(p.height, 400u);
        QCOMPARE(QString::fromStdString(p.compression), QStringLiteral("None"));
        // Built without a parent, so the unique_ptr is the only owner. It is not shown; the labels
        // can be read without that.
        std::unique_ptr<QDialog> dialog(vftv::qt::makePropertiesDialog(p, nullptr));
        // Finds a label by its object name. A missing one yields a text that fails the comparison
        // instead of a null pointer that would crash the test.
        const auto field = [&](const char* name) {
            auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
            return label ? label->text() : QStringLiteral("<missing>");
        };
        QCOMPARE(field("path"), file(QStringLiteral("a.tif")));
        QCOMPARE(field("pages"), QStringLiteral("3 (page 2 shown)"));
        QCOMPARE(field("pixels"), QStringLiteral("600 x 400 pixels"));
        QCOMPARE(field("compression"), QStringLiteral("None"));
        s.close();
        // Without a file loaded the command does nothing.
        Started empty = start();
        empty.frame().action(ID_FILE_PROPERTIES)->trigger();
        QVERIFY(empty.properties->empty());
        empty.close();
    }

    void propertiesReachTheFileManagerOverDBus() {
        // QProcess::execute returns a negative value when the program cannot start or crashes, so
        // a missing python3 leads to the skip as well.
        if (!QFile::exists(QStringLiteral("/usr/bin/dbus-daemon")) ||
            QProcess::execute(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral("-c"), QStringLiteral("import dbus")}) != 0)
            QSKIP("dbus-daemon or python3-dbus is missing");
        // A session bus just for this test, so the request cannot reach a real file manager. If a
        // check returns early, the QProcess destructors end both processes.
        QProcess daemon;
        daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        QVERIFY(daemon.waitForReadyRead(10000));
        // The daemon prints its address as one line; the newline has to go before the address is
        // used.
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        const QString record = file(QStringLiteral("asked.txt"));
        QProcess fake;
        // Only the child process gets the private address; the environment of the test itself
        // stays as it was.
        fake.setProcessEnvironment([&] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
            return env;
        }());
        fake.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(VFTV_FAKE_FILE_MANAGER), record});
        QVERIFY(fake.waitForReadyRead(10000));  // it prints once it owns the name
        // A named connection of its own, separate from the one Qt keeps for the default session
        // bus.
        QDBusConnection bus =
            QDBusConnection::connectToBus(address, QStringLiteral("fake-session"));
        QVERIFY(bus.isConnected());
        // A space and a '#' have to be encoded: left bare, '#' would start a fragment and cut the
        // name short. The expected ending is a%20b%23c.tif. No such file is created; only the
        // request matters.
        const QString path = file(QStringLiteral("a b#c.tif"));
        QVERIFY(vftv::qt::askFileManagerForProperties(path, bus));
        // The record is written by another process, so its arrival has to be waited for.
        QTRY_VERIFY(QFile::exists(record));
        QFile asked(record);
        QVERIFY(asked.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(asked.readAll()).trimmed(),
                 QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-session"));
        fake.kill();
        fake.waitForFinished();
        // The daemon goes last, after both of its clients have left the bus.
        daemon.kill();
        daemon.waitForFinished();
    }
};

// Supplies main() with a QApplication. The moc include below is needed because the Q_OBJECT class
// is defined in a .cpp file.
QTEST_MAIN(CommandsTest)
#include "commands_tests.moc"
