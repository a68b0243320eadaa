// qt_floor PNG: the least a Qt 6 program does to show a picture: start,
// read one prepared PNG (already at the size it is shown) and paint it once.
// The screen benchmark uses it as the floor of Qt's start-up and one paint.
#include <QApplication>
#include <QLabel>
#include <QPixmap>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    QLabel label;
    label.setPixmap(QPixmap(QString::fromLocal8Bit(argv[1])));
    label.setAlignment(Qt::AlignCenter);
    label.resize(1280, 960);
    label.show();
    return app.exec();
}
