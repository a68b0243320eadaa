#include "view_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <utility>

#include "view_window.h"

namespace vftv::qt {
namespace {

// The keys the view handles. The keypad's plus and minus arrive with the
// keypad modifier; the main keyboard's do not, and do nothing.
Key translateKey(const QKeyEvent& event) {
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    switch (event.key()) {
        case Qt::Key_Escape:
            return Key::Escape;
        case Qt::Key_PageUp:
            return Key::PageUp;
        case Qt::Key_PageDown:
            return Key::PageDown;
        case Qt::Key_Left:
            return Key::Left;
        case Qt::Key_Right:
            return Key::Right;
        case Qt::Key_Plus:
            return keypad ? Key::KeypadPlus : Key::Other;
        case Qt::Key_Minus:
            return keypad ? Key::KeypadMinus : Key::Other;
        default:
            return Key::Other;
    }
}

}  // namespace

ViewCanvas::ViewCanvas(ViewWindow& owner) : QWidget(&owner), owner_(owner) {
    setObjectName(QStringLiteral("viewCanvas"));
    setAccessibleName(QStringLiteral("Image"));
    setFocusPolicy(Qt::StrongFocus);
    // Every pixel comes from the backing image or the background below.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ViewCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (owner_.presentingNow_) {
        painter.drawImage(QPoint(0, 0), owner_.backing_);  // clipped to the areas asked for
        return;
    }
    if (owner_.mappingLook_ && !owner_.backing_.isNull()) {
        // The window's first paint while its page decodes: the page so far.
        (*owner_.mappingLook_)();
        painter.drawImage(QPoint(0, 0), owner_.backing_);
        return;
    }
    // Posted now, it runs once this paint has reached the screen.
    for (std::function<void()>& work : std::exchange(owner_.afterPaint_, {}))
        QTimer::singleShot(0, &owner_, std::move(work));
    WindowEvents* view = owner_.handler();
    // Without a page the window shows its background.
    if (!view || !view->OnEraseBkgnd()) {
        painter.fillRect(event->rect(), palette().color(QPalette::Base));
        return;
    }
    if (!owner_.backingValid_) {
        // Nothing drawn at this size yet: the view paints from its stored
        // layout first.
        owner_.painting_ = true;
        view->OnDraw();
        owner_.painting_ = false;
    }
    if (owner_.backingValid_ && owner_.backing_.size() == owner_.client_)
        painter.drawImage(QPoint(0, 0), owner_.backing_);  // clipped to the exposed part
    else
        painter.fillRect(event->rect(), palette().color(QPalette::Base));
}

void ViewCanvas::keyPressEvent(QKeyEvent* event) {
    const Key key = translateKey(*event);
    if (WindowEvents* view = owner_.handler()) view->OnKeyDown(key);
    if (key == Key::Other) QWidget::keyPressEvent(event);
}

void ViewCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = owner_.toDevice(event->position());
        if (WindowEvents* view = owner_.handler()) view->OnLButtonDown(p.x(), p.y());
        updateCursor(true);
    }
    QWidget::mousePressEvent(event);
}

void ViewCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = owner_.toDevice(event->position());
    if (WindowEvents* view = owner_.handler())
        view->OnMouseMove(p.x(), p.y(), event->buttons() & Qt::LeftButton);
    QWidget::mouseMoveEvent(event);
}

void ViewCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) updateCursor(false);
    QWidget::mouseReleaseEvent(event);
}

void ViewCanvas::updateCursor(bool dragging) {
    const bool canPan = owner_.style() != 0;
    const Qt::CursorShape shape = !canPan    ? Qt::ArrowCursor
                                  : dragging ? Qt::ClosedHandCursor
                                             : Qt::OpenHandCursor;
    if (cursor().shape() != shape) setCursor(shape);
}

void ViewCanvas::wheelEvent(QWheelEvent* event) {
    owner_.deliverWheel(event->angleDelta().y());
    event->accept();
}

}  // namespace vftv::qt
