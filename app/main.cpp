/*
 * Starts Qt, passes the arguments without the program name to InitInstance, and returns the first
 * non-zero exit code.
 */
#include <QApplication>

#include "viewer_app.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    CVelloxFreeTiffViewerApp app;
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (!app.InitInstance(arguments)) return 1;
    const int loop = qt.exec();
    const int exit = app.ExitInstance();
    return loop != 0 ? loop : exit;
}
