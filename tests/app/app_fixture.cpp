/*
 * Runs the real application inside a test process and supplies its input files and reference
 * pictures. start() builds the application around a recording user interface and keeps shares of
 * its records, which stay readable after close() has destroyed the application. The reference
 * picture is drawn by a separate process and comes back through a temporary PNG.
 */
#include "app_fixture.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include "tests/common/tiff_fixtures.h"

namespace vftv::apptest {

void Started::close() {
    if (!app) return;
    if (initialised && app->GetMainWnd()) app->GetMainWnd()->close();
    app->ExitInstance();
    // Destroys the user interface too, so `ui` must not be used afterwards; a second close()
    // returns at the first check.
    app.reset();
}

Started start(const QStringList& arguments) {
    Started s;
    auto ui = std::make_unique<RecordingUi>();
    // The pointer and the shares are taken before the move below, which leaves the local `ui`
    // empty.
    s.ui = ui.get();
    s.messages = ui->messages;
    s.saveAnswer = ui->saveAnswer;
    s.properties = ui->properties;
    s.app = std::make_unique<CVelloxFreeTiffViewerApp>(std::move(ui));
    s.initialised = s.app->InitInstance(arguments);
    if (s.initialised) {
        (void)QTest::qWaitForWindowExposed(s.app->GetMainWnd());
        QCoreApplication::processEvents();
    }
    return s;
}

void isolateUserFolders(const QString& root) {
    const QDir dir(root);
    const auto set = [&](const char* name, const QString& sub) {
        dir.mkpath(sub);
        qputenv(name, dir.filePath(sub).toUtf8());
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("config"));
    set("XDG_DATA_HOME", QStringLiteral("data"));
    set("XDG_CACHE_HOME", QStringLiteral("cache"));
    set("XDG_DATA_DIRS", QStringLiteral("system-data"));
    // No file manager of the user's session answers our tests.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

void writeGreyPages(const QString& path, const std::vector<std::pair<int, int>>& sizes) {
    std::vector<test::FixturePage> pages;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        test::FixturePage p;
        p.width = static_cast<std::uint32_t>(sizes[i].first);
        p.height = static_cast<std::uint32_t>(sizes[i].second);
        p.rowsPerStrip = 16;
        // Shifts each page's pattern: the top left pixel is 0 on page 0, 53 on page 1 and 265 &
        // 0xff = 9 on page 5.
        const auto seed = static_cast<std::uint32_t>(i * 53);
        p.sample = [seed](std::uint32_t x, std::uint32_t y, std::uint16_t) {
            return (x * 7 + y * 13 + seed) & 0xff;
        };
        pages.push_back(std::move(p));
    }
    QVERIFY(test::writeFixtureTiff(path.toStdString(), pages));
}

QImage referenceDrawing(const QString& path, int clientWidth, int clientHeight, int barThickness,
                        const std::vector<std::string>& ops) {
    // The process id keeps test programs running side by side from overwriting each other's
    // picture.
    const QString png = QDir::temp().filePath(
        QStringLiteral("vftv-reference-%1.png").arg(QCoreApplication::applicationPid()));
    QStringList args{path,
                     QStringLiteral("--client"),
                     QStringLiteral("%1x%2").arg(clientWidth).arg(clientHeight),
                     QStringLiteral("--bar"),
                     QString::number(barThickness),
                     QStringLiteral("--png"),
                     png};
    if (!ops.empty()) {
        QStringList list;
        for (const std::string& op : ops) list << QString::fromStdString(op);
        args << QStringLiteral("--ops") << list.join(QLatin1Char(','));
    }
    QProcess tool;
    tool.start(QStringLiteral(VFTV_RENDER_TOOL), args);
    // A null image tells the caller that the tool did not start, took over 60 seconds or reported
    // an error; on a timeout the QProcess destructor kills it.
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return {};
    QImage image(png);
    QFile::remove(png);
    // QImage's comparison treats differing formats as unequal, and a loaded PNG brings its own, so
    // the result gets one fixed format.
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace vftv::apptest
