#pragma once

#include <QWidget>

namespace vftv::qt {

class ViewWindow;

// The client area of the view window: shows the backing image and turns
// Qt's paint, key, mouse and wheel events into the view's handlers.
class ViewCanvas final : public QWidget {
  public:
    explicit ViewCanvas(ViewWindow& owner);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  public:
    // The pointer tells whether a drag moves the page: a hand while a bar is
    // shown (closed while the button is held), else the arrow.
    void updateCursor(bool dragging);

  private:
    ViewWindow& owner_;
};

}  // namespace vftv::qt
