#pragma once

// Base views, windows and controllers the application's panels are built from.

#include "frameworks/QXAbstractModel.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QWidget>

#include <limits>
#include <memory>

class QMouseEvent;

class QXSView : public QWidget {
public:
    using QWidget::QWidget;
};

// A background that may let clicks through to what lies beneath.
class QXAbstractBackgroundView : public QXSView {
public:
    using QXSView::QXSView;
    void setUserInteractionEnabled(bool enabled) { setAttribute(Qt::WA_TransparentForMouseEvents, !enabled); }
    bool isUserInteractionEnabled() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
};

class QXSMouseEventTrackingView;

class QXSMouseEventTrackingViewDelegate {
public:
    virtual ~QXSMouseEventTrackingViewDelegate() = default;
    virtual void leftMouseDown(QXSMouseEventTrackingView* view, QMouseEvent* event) { (void)view, (void)event; }
    virtual void leftMouseDragged(QXSMouseEventTrackingView* view, QMouseEvent* event) { (void)view, (void)event; }
    virtual void leftMouseUp(QXSMouseEventTrackingView* view, QMouseEvent* event) { (void)view, (void)event; }
};

// Hands the left button's down, drag and up to overridable handlers, which tell the
// delegate by default.
class QXSMouseEventTrackingView : public QXSView {
public:
    using QXSView::QXSView;
    void setDelegate(QXSMouseEventTrackingViewDelegate* delegate) { delegate_ = delegate; }
    QXSMouseEventTrackingViewDelegate* delegate() const { return delegate_; }

    virtual void leftMouseDown(QMouseEvent* event);
    virtual void leftMouseDragged(QMouseEvent* event);
    virtual void leftMouseUp(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QXSMouseEventTrackingViewDelegate* delegate_ = nullptr;
    bool tracking_ = false;
};

class QXAbstractButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // A pushed button stays down.
    void setPushed(bool pushed)
    {
        setCheckable(true);
        setChecked(pushed);
    }
    bool isPushed() const { return isChecked(); }
};

class QXSSliderView : public QSlider {
public:
    explicit QXSSliderView(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) { }
};

class QXAbstractScroller : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
};

class QXAbstractViewModel : public QXAbstractModel { };

// A controller owning its view and observing its view model: every change reloads.
class QXAbstractViewController : public QXAbstractModelObservingProtocol {
public:
    QXAbstractViewController() = default;
    ~QXAbstractViewController() override;
    QXAbstractViewController(const QXAbstractViewController&) = delete;
    QXAbstractViewController& operator=(const QXAbstractViewController&) = delete;

    // Made by loadView() on first use.
    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }

    std::shared_ptr<QXAbstractViewModel> viewModel() const { return viewModel_; }
    void setViewModel(const std::shared_ptr<QXAbstractViewModel>& viewModel);

    void handleChangesWith(QXAbstractModel* sender) override;
    virtual void reloadData() { }

protected:
    virtual QWidget* loadView() { return new QWidget; }

private:
    QPointer<QWidget> view_;
    std::shared_ptr<QXAbstractViewModel> viewModel_;
};

// A window without title bar.
class QXTopBarLessWindow : public QWidget {
public:
    explicit QXTopBarLessWindow(QWidget* parent = nullptr) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) { }
};

class QXSAboutWindow : public QXTopBarLessWindow {
public:
    using QXTopBarLessWindow::QXTopBarLessWindow;
    void setDisabledAnimationForWindowMoving(bool disabled) { movingAnimationDisabled_ = disabled; }
    bool isAnimationForWindowMovingDisabled() const { return movingAnimationDisabled_; }

private:
    bool movingAnimationDisabled_ = false;
};

// A panel laid over the whole of a window until closed.
class QXAbstractOverlayWindow : public QXSView {
public:
    using QXSView::QXSView;
    template<class Overlay>
    static Overlay* overlayWindowFromXib()
    {
        return new Overlay;
    }
    void showInWindow(QWidget* window);
    void close();
};

// Integers as texts within bounds.
class QXSIntegerFormatter {
public:
    void setMinimum(qint64 minimum) { minimum_ = minimum; }
    void setMaximum(qint64 maximum) { maximum_ = maximum; }
    QString stringForValue(qint64 value) const { return QString::number(value); }
    // False for a text that is not an integer or lies outside the bounds.
    bool getValueForString(const QString& text, qint64* value) const;

private:
    qint64 minimum_ = std::numeric_limits<qint64>::min();
    qint64 maximum_ = std::numeric_limits<qint64>::max();
};

// A small "working" label shown over a view.
class QXProgressInfoIndicator {
public:
    static QXProgressInfoIndicator& sharedIndicator();
    void showProgressForViewTitle(QWidget* view, const QString& title);
    void hideProgress();
    QLabel* label() const { return label_; }

private:
    QXProgressInfoIndicator() = default;
    QPointer<QLabel> label_;
};
