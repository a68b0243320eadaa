#include <QApplication>

#include "image/first_load.h"
#include "viewer_app.h"

int main(int argc, char** argv) {
    // The file named decodes while the toolkit starts and the window is
    // built.
    std::unique_ptr<vftv::FirstLoad> first = CVelloxFreeTiffViewerApp::StartFirstLoad(argc, argv);
    QApplication qt(argc, argv);
    CVelloxFreeTiffViewerApp app;
    app.SetFirstLoad(std::move(first));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (!app.InitInstance(arguments)) return 1;
    const int loop = qt.exec();
    const int exit = app.ExitInstance();
    return loop != 0 ? loop : exit;
}
