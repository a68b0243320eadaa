// qt_floor PNG: the least a Qt 6 program does to show a picture: start,
// read one prepared PNG (already at the size it is shown) and paint it once.
// The screen benchmark uses it as the floor of Qt's start-up and one paint.
// Page Down and the keypad's plus show the picture inverted (prepared at
// start), and back: the floor of a key that changes the whole picture.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>

namespace {

class Floor final : public QLabel {
  public:
    explicit Floor(const QString& png) : shown_(QPixmap(png)) {
        QImage inverted = shown_.toImage();
        inverted.invertPixels();
        other_ = QPixmap::fromImage(inverted);
        setPixmap(shown_);
        setAlignment(Qt::AlignCenter);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_PageDown && event->key() != Qt::Key_Plus) {
            QLabel::keyPressEvent(event);
            return;
        }
        std::swap(shown_, other_);
        setPixmap(shown_);
    }

  private:
    QPixmap shown_, other_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    Floor label(QString::fromLocal8Bit(argv[1]));
    label.resize(1280, 960);
    label.show();
    return app.exec();
}
