/*
 * Turns menu settings into a Qt style sheet and runs the life of a popover. Presenting moves the
 * controller's view into a new popup window and installs a filter that watches for its hiding.
 * Closing by call, by a click outside or by destruction ends in finishClose, which gives the view
 * back, discards the popup and, if asked, reports the close.
 */
#include "frameworks/QXSuperMenu.h"

#include "platform/NotificationCenter.h"

#include <QEvent>
#include <QVBoxLayout>

QXExtendedSuperMenuItem::QXExtendedSuperMenuItem(const QString& title, const QIcon& image, std::function<void()> action,
    QObject* parent)
    : QXSuperMenuItem(image, title, parent)
{
    QObject::connect(this, &QAction::triggered, this, [action = std::move(action)] {
        // An item may be made without an action; calling an empty std::function would throw.
        if (action)
            action();
    });
}

QXSuperMenu::QXSuperMenu(QWidget* parent)
    : QMenu(parent)
{
    // The member already holds the defaults; this call is what turns them into a style sheet.
    setSettings(settings_);
}

void QXSuperMenu::setSettings(const std::shared_ptr<QXSuperMenuSettings>& settings)
{
    // Null selects fresh defaults, so settings_ can be dereferenced below. The style sheet is a
    // snapshot: after changing the settings object, call setSettings again.
    settings_ = settings ? settings : QXSuperMenuSettings::defaultSettings();
    const QColor fill = settings_->color();
    const QColor border = settings_->borderColor();
    // HexArgb keeps the alpha: the default border QColor(0, 0, 0, 51) becomes "#33000000".
    setStyleSheet(QStringLiteral("QMenu { background-color: %1; border: %2px solid %3; border-radius: %4px; "
                                 "padding-top: %5px; padding-bottom: %6px; }")
                      .arg(fill.name(QColor::HexArgb))
                      .arg(settings_->borderWidth())
                      .arg(border.name(QColor::HexArgb))
                      .arg(settings_->cornerRadius())
                      .arg(settings_->topMargin())
                      .arg(settings_->bottomMargin()));
}

namespace {

// Closes its controller when the popup hides (a click outside it included).
class PopupWatcher : public QObject {
public:
    explicit PopupWatcher(std::function<void()> onHide) : onHide_(std::move(onHide)) { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && onHide_)
            onHide_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onHide_;
};

} // namespace

QXSuperPopoverController::QXSuperPopoverController(QXAbstractViewController* contentViewController, QWidget* ownerWindow)
    : content_(contentViewController)
    , owner_(ownerWindow)
{
}

QXSuperPopoverController::~QXSuperPopoverController()
{
    forceClosePopover();
}

void QXSuperPopoverController::presentPopoverFromRectInView(const QRect& rect, QWidget* view)
{
    if (!view || !content_)
        return;
    // A popover that is still open is replaced without a callback or notification.
    forceClosePopover();
    // The owner may have been destroyed since construction; the view's window then becomes the
    // parent.
    auto* popup = new QWidget(owner_ ? owner_.data() : view->window(), Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(popup);
    const QXEdgeInsets insets = settings_->contentEdgeInsets();
    layout->setContentsMargins(int(insets.left), int(insets.top), int(insets.right), int(insets.bottom));
    QWidget* contentView = content_->view();
    contentView->setParent(popup);
    layout->addWidget(contentView);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    const QPointF offset = settings_->popoverOffset();
    // QRect::bottom() is top + height - 1: for a rect at (10, 20) sized 100 x 30, the point mapped
    // is (10, 49).
    const QPoint below = view->mapToGlobal(QPoint(rect.left(), rect.bottom()));
    popup->move(below + QPoint(int(offset.x()), int(offset.y())));
    popup_ = popup;
    auto* watcher = new PopupWatcher([this] { finishClose(true); });
    watcher->setParent(popup);
    popup->installEventFilter(watcher);
    watcher_ = watcher;
    popup->show();
}

bool QXSuperPopoverController::isShown() const
{
    return popup_ && popup_->isVisible();
}

void QXSuperPopoverController::closePopover()
{
    finishClose(true);
}

void QXSuperPopoverController::forceClosePopover()
{
    finishClose(false);
}

void QXSuperPopoverController::finishClose(bool notify)
{
    QPointer<QWidget> popup = popup_;
    if (!popup)
        return;
    // Cleared before anything else, so a nested call returns at the check above and one popup is
    // reported at most once.
    popup_ = nullptr;
    delete watcher_.data();
    // The content view stays with its controller.
    if (content_ && content_->isViewLoaded() && content_->view()->parent() == popup)
        content_->view()->setParent(nullptr);
    popup->hide();
    // Deferred because this may run while the popup is still handling its own hide event.
    popup->deleteLater();
    if (!notify)
        return;
    if (closeCallback_)
        closeCallback_();
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXSuperPopoverDidClose);
}
