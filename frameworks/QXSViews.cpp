/*
 * Passes left-button gestures to a delegate, keeps controllers in step with their view models, and
 * lays overlays and a progress label over other widgets. Controllers and the indicator hold their
 * widgets through QPointer, which turns null when a parent deletes the widget first.
 */
#include "frameworks/QXSViews.h"

#include <QMouseEvent>

void QXSMouseEventTrackingView::leftMouseDown(QMouseEvent* event)
{
    if (delegate_)
        delegate_->leftMouseDown(this, event);
}

void QXSMouseEventTrackingView::leftMouseDragged(QMouseEvent* event)
{
    if (delegate_)
        delegate_->leftMouseDragged(this, event);
}

void QXSMouseEventTrackingView::leftMouseUp(QMouseEvent* event)
{
    if (delegate_)
        delegate_->leftMouseUp(this, event);
}

void QXSMouseEventTrackingView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QXSView::mousePressEvent(event);
    tracking_ = true;
    leftMouseDown(event);
}

void QXSMouseEventTrackingView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event has no button of its own, so the held buttons are tested. Drags count only
    // after a press this view received.
    if (!tracking_ || !(event->buttons() & Qt::LeftButton))
        return QXSView::mouseMoveEvent(event);
    leftMouseDragged(event);
}

void QXSMouseEventTrackingView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !tracking_)
        return QXSView::mouseReleaseEvent(event);
    // Cleared before the handler runs, so the handler already sees the gesture as ended.
    tracking_ = false;
    leftMouseUp(event);
}

QXAbstractViewController::~QXAbstractViewController()
{
    // The model is shared and may outlive this controller, so it must stop notifying it first.
    if (viewModel_)
        viewModel_->removeObserver(this);
    delete view_.data();
}

QWidget* QXAbstractViewController::view()
{
    // Loads again if the earlier view has been destroyed meanwhile.
    if (!view_)
        view_ = loadView();
    return view_;
}

void QXAbstractViewController::setViewModel(const std::shared_ptr<QXAbstractViewModel>& viewModel)
{
    if (viewModel_ == viewModel)
        return;
    // The old model is dropped before the new one is observed, so changes come from one model at a
    // time. Setting null also reloads.
    if (viewModel_)
        viewModel_->removeObserver(this);
    viewModel_ = viewModel;
    if (viewModel_)
        viewModel_->addObserver(this);
    reloadData();
}

void QXAbstractViewController::handleChangesWith(QXAbstractModel*)
{
    reloadData();
}

void QXAbstractOverlayWindow::showInWindow(QWidget* window)
{
    if (!window)
        return;
    // Reparenting hides a widget and makes it a child, so the geometry is in the window's
    // coordinates and show() must follow.
    setParent(window);
    setGeometry(window->rect());
    raise();
    show();
}

void QXAbstractOverlayWindow::close()
{
    hide();
    // From here the window no longer deletes the overlay with its children.
    setParent(nullptr);
}

bool QXSIntegerFormatter::getValueForString(const QString& text, qint64* value) const
{
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    // Bounds are inclusive and a failure leaves *value untouched. With bounds 1 to 10, " 10 "
    // gives 10, while "11" and "1.5" fail.
    if (!ok || parsed < minimum_ || parsed > maximum_)
        return false;
    if (value)
        *value = parsed;
    return true;
}

QXProgressInfoIndicator& QXProgressInfoIndicator::sharedIndicator()
{
    static QXProgressInfoIndicator indicator;
    return indicator;
}

void QXProgressInfoIndicator::showProgressForViewTitle(QWidget* view, const QString& title)
{
    hideProgress();
    if (!view)
        return;
    label_ = new QLabel(title, view);
    label_->setAlignment(Qt::AlignCenter);
    label_->adjustSize();
    // Needs the size set by adjustSize(): a label 100 wide in a view 400 wide lands at x = 150.
    label_->move((view->width() - label_->width()) / 2, (view->height() - label_->height()) / 2);
    label_->show();
}

void QXProgressInfoIndicator::hideProgress()
{
    delete label_.data();
    label_ = nullptr;
}
