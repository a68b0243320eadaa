#include "view_window.h"

#include <QAbstractSlider>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "view_canvas.h"

namespace vftv::qt {
namespace {

// The notification code of a bar action; -1 for none. Qt's line, page and
// end actions are the arrows, the trough and the bar's own keys; SliderMove
// is the thumb being dragged.
int scrollCodeFor(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return kScrollLineUp;
        case QAbstractSlider::SliderSingleStepAdd:
            return kScrollLineDown;
        case QAbstractSlider::SliderPageStepSub:
            return kScrollPageUp;
        case QAbstractSlider::SliderPageStepAdd:
            return kScrollPageDown;
        case QAbstractSlider::SliderMove:
            return kScrollThumbTrack;
        case QAbstractSlider::SliderToMinimum:
            return kScrollTop;
        case QAbstractSlider::SliderToMaximum:
            return kScrollBottom;
        default:
            return -1;
    }
}

constexpr int kLineStep = 30;  // what a line step moves the page, for the bar's own arithmetic

}  // namespace

ViewWindow::ViewWindow(QWidget* parent) : QWidget(parent), canvas_(new ViewCanvas(*this)) {
    setObjectName(QStringLiteral("viewWindow"));
    const ScrollBar kinds[2] = {ScrollBar::Horizontal, ScrollBar::Vertical};
    for (ScrollBar kind : kinds) {
        const bool horizontal = kind == ScrollBar::Horizontal;
        auto* bar = new QScrollBar(horizontal ? Qt::Horizontal : Qt::Vertical, this);
        bar->setObjectName(horizontal ? QStringLiteral("horizontalScrollBar")
                                      : QStringLiteral("verticalScrollBar"));
        bar->setAccessibleName(horizontal ? QStringLiteral("Horizontal scroll bar")
                                          : QStringLiteral("Vertical scroll bar"));
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setSingleStep(kLineStep);
        bar->hide();
        bar->installEventFilter(this);
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, kind](int action) { onBarAction(kind, action); });
        // Only a thumb drag ends with a release signal; its position is final.
        connect(bar, &QAbstractSlider::sliderReleased, this, [this, kind, bar] {
            deliverScroll(kind, kScrollThumbPosition, bar->sliderPosition());
            deliverScroll(kind, kScrollEndScroll, bar->sliderPosition());
        });
        bars_[index(kind)] = bar;
    }
    setFocusProxy(canvas_);
    // The corner between two shown bars shows the window's background.
    setAutoFillBackground(true);
}

ViewWindow::~ViewWindow() = default;

QWidget* ViewWindow::canvas() const {
    return canvas_;
}

ClientRect ViewWindow::clientRect() const {
    ClientRect r;
    r.right = client_.width();
    r.bottom = client_.height();
    return r;
}

void ViewWindow::layoutChildren() {
    const int thickness = QWidget::style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool hShown = state_[index(ScrollBar::Horizontal)].shown;
    const bool vShown = state_[index(ScrollBar::Vertical)].shown;
    const int w = std::max(0, width() - (vShown ? thickness : 0));
    const int h = std::max(0, height() - (hShown ? thickness : 0));
    canvas_->setGeometry(0, 0, w, h);
    if (vShown) bars_[index(ScrollBar::Vertical)]->setGeometry(w, 0, thickness, h);
    if (hShown) bars_[index(ScrollBar::Horizontal)]->setGeometry(0, h, w, thickness);
    // The client area is counted in device pixels, so a page is drawn at the
    // screen's own resolution on a high-density screen, not scaled up.
    const QSize now = toDevice(QSize(w, h));
    if (now == client_) return;
    client_ = now;
    backingValid_ = false;
    notifySize();
}

QSize ViewWindow::toDevice(QSize logical) const {
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

QPoint ViewWindow::toDevice(QPointF logical) const {
    const qreal ratio = devicePixelRatioF();
    return QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
}

bool ViewWindow::event(QEvent* event) {
    // Moved to a screen of another density: the client has another size in pixels.
    if (event->type() == QEvent::ScreenChangeInternal) layoutChildren();
    return QWidget::event(event);
}

void ViewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ViewWindow::setShown(ScrollBar bar, bool show) {
    ScrollBarState& s = state_[index(bar)];
    syncBar(bar);
    if (s.shown == show) return;
    s.shown = show;
    bars_[index(bar)]->setVisible(show);
    canvas_->updateCursor(QGuiApplication::mouseButtons() & Qt::LeftButton);
    layoutChildren();
}

void ViewWindow::syncBar(ScrollBar bar) {
    const ScrollBarState& s = state_[index(bar)];
    QScrollBar* q = bars_[index(bar)];
    const QSignalBlocker block(q);
    q->setRange(s.min, s.maxPos());
    q->setPageStep(static_cast<int>(std::clamp<std::uint32_t>(s.page, 1, 1u << 30)));
    q->setValue(s.pos);
}

void ViewWindow::showScrollBar(ScrollBar bar, bool show) {
    setShown(bar, show);
}

void ViewWindow::setScrollInfo(ScrollBar bar, const ScrollInfo& info, bool) {
    setShown(bar, state_[index(bar)].applyInfo(info));
}

void ViewWindow::setScrollRange(ScrollBar bar, int min, int max, bool) {
    setShown(bar, state_[index(bar)].applyRange(min, max));
}

void ViewWindow::setScrollPos(ScrollBar bar, int pos, bool) {
    state_[index(bar)].applyPos(pos);
    syncBar(bar);
}

int ViewWindow::scrollPos(ScrollBar bar) const {
    return state_[index(bar)].pos;
}

std::uint32_t ViewWindow::style() const {
    return scrollStyle(state_[index(ScrollBar::Horizontal)], state_[index(ScrollBar::Vertical)]);
}

void ViewWindow::prepareStore(QSize devicePixels) {
    if (storeAhead_.valid() || devicePixels.isEmpty()) return;
    const std::size_t bytes =
        std::size_t{4} * static_cast<std::size_t>(devicePixels.width()) * devicePixels.height();
    if (bytes <= storeBytes_) return;
    try {
        storeAhead_ =
            std::async(std::launch::async, [bytes] { return imaging::allocateBlock(bytes); });
        storeAheadBytes_ = bytes;
    } catch (const std::system_error&) {
        // No thread: the store is made when first needed, as without this.
    }
}

imaging::PixelSurface ViewWindow::backingSurface() {
    if (storeAhead_.valid()) {
        auto ahead = storeAhead_.get();
        if (ahead && storeAheadBytes_ > storeBytes_) {
            store_ = std::move(ahead);
            storeBytes_ = storeAheadBytes_;
        }
    }
    if (backing_.size() != client_) {
        backing_ = QImage();
        if (!client_.isEmpty()) {
            // The pixels live in a store kept across sizes: a scroll bar
            // shown or hidden (a zoom step) changes the client a little, and
            // fresh memory costs a page fault every 4 KiB, which made up
            // most of such a step. A raster's block: on huge pages, which
            // fault in several times faster here.
            const qsizetype stride = qsizetype{client_.width()} * 4;
            const std::size_t bytes = static_cast<std::size_t>(stride) * client_.height();
            if (bytes > storeBytes_) {
                store_.reset();
                store_ = imaging::allocateBlock(bytes);
                storeBytes_ = store_ ? bytes : 0;
            }
            if (store_)
                backing_ = QImage(static_cast<uchar*>(store_.get()), client_.width(),
                                  client_.height(), stride, QImage::Format_RGB32);
        }
        if (!backing_.isNull()) {
            backing_.fill(Qt::white);
            backing_.setDevicePixelRatio(devicePixelRatioF());
        }
        backingValid_ = false;
    }
    if (backing_.isNull()) return {};
    return imaging::PixelSurface{reinterpret_cast<imaging::Pixel*>(backing_.bits()),
                                 backing_.width(), backing_.height(),
                                 static_cast<int>(backing_.bytesPerLine() / 4)};
}

void ViewWindow::presentSurface() {
    backingValid_ = !backing_.isNull();
    // Inside the paint event the picture is copied right after; elsewhere the
    // canvas is asked to repaint, and several draws share one paint.
    if (!painting_) canvas_->update();
}

void ViewWindow::invalidate() {
    canvas_->update();
}

void ViewWindow::presentNow(const std::vector<imaging::PixelRect>& areas) {
    if (backing_.isNull() || !canvas_->isVisible()) return;
    // Painted and sent to the screen inside the call; the view, busy in the
    // caller, is not asked to draw. What it shows is no draw of the view's:
    // the next paint asks the view again.
    QRegion region;
    const qreal ratio = devicePixelRatioF();
    for (const imaging::PixelRect& a : areas) {
        // Device pixels to the widget's own, rounded outwards.
        const int left = static_cast<int>(std::floor(a.x / ratio));
        const int top = static_cast<int>(std::floor(a.y / ratio));
        const int right = static_cast<int>(std::ceil((a.x + a.width) / ratio));
        const int bottom = static_cast<int>(std::ceil((a.y + a.height) / ratio));
        region += QRect(left, top, right - left, bottom - top);
    }
    presentingNow_ = true;
    if (areas.empty())
        canvas_->repaint();
    else
        canvas_->repaint(region);
    presentingNow_ = false;
    backingValid_ = false;
    canvas_->update();
}

void ViewWindow::beginFirstShow(int limitMs) {
    firstShow_.start();
    firstShowLimitMs_ = limitMs;
}

bool ViewWindow::stillMapping(const std::function<void()>& look) {
    if (firstShowLimitMs_ <= 0) return false;
    // Input waits for the document; the events that map the window and
    // paint it (bars, the page so far) do not.
    mappingLook_ = &look;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    mappingLook_ = nullptr;
    const QWindow* top = window()->windowHandle();
    if (!top || top->isExposed() || firstShow_.elapsed() >= firstShowLimitMs_)
        firstShowLimitMs_ = 0;
    return firstShowLimitMs_ > 0;
}

void ViewWindow::setViewVisible(bool visible) {
    // The frame changes around a hidden view without it painting the steps
    // in between; its layout follows the frame's size as usual.
    setUpdatesEnabled(visible);
    if (visible) canvas_->update();
}

std::uint32_t ViewWindow::setTimer(std::uint32_t id, std::uint32_t intervalMs) {
    if (id == 0) return 0;
    killTimer(id);
    const std::uint32_t interval = timerInterval_ ? timerInterval_(intervalMs) : intervalMs;
    const int qtId = startTimer(static_cast<int>(std::min<std::uint32_t>(interval, 1u << 30)));
    if (qtId == 0) return 0;
    timers_[id] = qtId;
    return id;
}

void ViewWindow::killTimer(std::uint32_t id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    QObject::killTimer(it->second);
    timers_.erase(it);
}

void ViewWindow::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : timers_) {
        if (qtId != event->timerId()) continue;
        if (WindowEvents* view = handler()) view->OnTimer(id);
        return;
    }
    QWidget::timerEvent(event);
}

void ViewWindow::onBarAction(ScrollBar bar, int action) {
    const int code = scrollCodeFor(action);
    if (code < 0) return;
    deliverScroll(bar, static_cast<unsigned>(code), bars_[index(bar)]->sliderPosition());
}

void ViewWindow::deliverScroll(ScrollBar bar, unsigned code, int pos) {
    if (WindowEvents* view = handler()) {
        if (bar == ScrollBar::Horizontal)
            view->OnHScroll(code, pos);
        else
            view->OnVScroll(code, pos);
    }
    // The program places the thumb; Qt's own idea of where an action leads
    // must not stand.
    syncBar(bar);
}

void ViewWindow::deliverWheel(int delta) {
    const int step = wheel_.add(delta);
    if (step == 0) return;
    if (WindowEvents* view = handler()) view->OnMouseWheel(step);
}

bool ViewWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* bar = qobject_cast<QScrollBar*>(watched);
    if (!bar) return QWidget::eventFilter(watched, event);
    const ScrollBar kind = bar == bars_[0] ? ScrollBar::Horizontal : ScrollBar::Vertical;
    switch (event->type()) {
        case QEvent::Wheel:
            // The wheel zooms wherever it turns over the view, its bars included.
            deliverWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
            return true;
        case QEvent::MouseButtonRelease:
            // Arrows and trough end without a release signal of their own.
            if (!bar->isSliderDown()) deliverScroll(kind, kScrollEndScroll, bar->sliderPosition());
            return false;
        default:
            return false;
    }
}

}  // namespace vftv::qt
