/*
 * The settings are plain values held through shared_ptr, so several menus or popovers can use one
 * object, and a setter informs nobody. QXSuperMenu reads the colours, border, corner radius and
 * vertical margins when setSettings is called. QXSuperPopoverController reads the content insets
 * and the offset each time it presents. A change made after that shows once the settings are set
 * again or the popover is presented again.
 */
#pragma once

// Styled pop-up menus and popovers: settings objects describe their look, the menu and
// popover classes present them.

#include "frameworks/QXSViews.h"

#include <QAction>
#include <QColor>
#include <QFont>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// Posted after the close callback. The post passes just this name, so it does not tell which
// popover closed.
inline const QString kQXSuperPopoverDidClose = QStringLiteral("kQXSuperPopoverDidClose");

// The order is top, left, bottom, right, which matters in brace initialisation: {1, 2, 3, 4} has
// left 2. Qt's margins start with left, so convert field by field.
struct QXEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const QXEdgeInsets&) const = default;
};

// The defaults describe no shadow: zero opacity, blur and offset. Equality compares the doubles
// exactly.
struct QXShadowSettings {
    double offsetX = 0, offsetY = 0, blurRadius = 0, opacity = 0;
    bool operator==(const QXShadowSettings&) const = default;
};

// Look of single entries, kept apart from the menu's own settings so that one set can serve a
// whole menu or one item. Setters store what they get without a range check.
class QXSuperMenuItemSettings {
public:
    QColor onStateColor() const { return onStateColor_; }
    void setOnStateColor(const QColor& c) { onStateColor_ = c; }
    QColor offStateColor() const { return offStateColor_; }
    void setOffStateColor(const QColor& c) { offStateColor_ = c; }
    QColor highlightStateColor() const { return highlightStateColor_; }
    void setHighlightStateColor(const QColor& c) { highlightStateColor_ = c; }
    QColor selectionColor() const { return selectionColor_; }
    void setSelectionColor(const QColor& c) { selectionColor_ = c; }
    // A fraction, 0.5 by default, whereas the colours here carry their alpha as 0 to 255.
    double disabledStateAlpha() const { return disabledStateAlpha_; }
    void setDisabledStateAlpha(double a) { disabledStateAlpha_ = a; }
    QColor separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const QColor& c) { separatorColor_ = c; }
    double separatorLineWidth() const { return separatorLineWidth_; }
    void setSeparatorLineWidth(double w) { separatorLineWidth_ = w; }
    double leftMargin() const { return leftMargin_; }
    void setLeftMargin(double m) { leftMargin_ = m; }
    double rightMargin() const { return rightMargin_; }
    void setRightMargin(double m) { rightMargin_ = m; }
    double separatorHeight() const { return separatorHeight_; }
    void setSeparatorHeight(double h) { separatorHeight_ = h; }
    QString onStateImageName() const { return onStateImageName_; }
    void setOnStateImageName(const QString& n) { onStateImageName_ = n; }
    QString highlightedOnStateImageName() const { return highlightedOnStateImageName_; }
    void setHighlightedOnStateImageName(const QString& n) { highlightedOnStateImageName_ = n; }
    QFont font() const { return font_; }
    void setFont(const QFont& f) { font_ = f; }

private:
    QColor onStateColor_ = Qt::white;
    QColor offStateColor_ = Qt::white;
    QColor highlightStateColor_ = Qt::white;
    // White at 51 of 255, that is 20 percent opacity.
    QColor selectionColor_ = QColor(255, 255, 255, 51);
    double disabledStateAlpha_ = 0.5;
    // Grey at 102 of 255, that is 40 percent opacity.
    QColor separatorColor_ = QColor(105, 105, 105, 102);
    double separatorLineWidth_ = 1;
    double leftMargin_ = 20;
    double rightMargin_ = 20;
    double separatorHeight_ = 1;
    QString onStateImageName_;
    QString highlightedOnStateImageName_;
    // A default-made QFont takes the application's default font.
    QFont font_;
};

// Look of a whole menu or popover. defaultSettings() makes a new object on each call, so changing
// one result leaves other holders of defaults untouched.
class QXSuperMenuSettings {
public:
    // The framework's own look.
    static std::shared_ptr<QXSuperMenuSettings> defaultSettings() { return std::make_shared<QXSuperMenuSettings>(); }

    bool blurBackground() const { return blurBackground_; }
    void setBlurBackground(bool b) { blurBackground_ = b; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    int arrowDirection() const { return arrowDirection_; }
    void setArrowDirection(int d) { arrowDirection_ = d; }
    QSizeF arrowSize() const { return arrowSize_; }
    void setArrowSize(const QSizeF& s) { arrowSize_ = s; }
    QColor color() const { return color_; }
    void setColor(const QColor& c) { color_ = c; }
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& c) { borderColor_ = c; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    QXShadowSettings shadowSettings() const { return shadowSettings_; }
    void setShadowSettings(const QXShadowSettings& s) { shadowSettings_ = s; }
    double topMargin() const { return topMargin_; }
    void setTopMargin(double m) { topMargin_ = m; }
    double bottomMargin() const { return bottomMargin_; }
    void setBottomMargin(double m) { bottomMargin_ = m; }
    // Hands out the shared object itself: editing it changes the entries' look for every holder.
    std::shared_ptr<QXSuperMenuItemSettings> menuItemSettings() const { return menuItemSettings_; }
    void setMenuItemSettings(const std::shared_ptr<QXSuperMenuItemSettings>& s) { menuItemSettings_ = s; }
    QXEdgeInsets contentEdgeInsets() const { return contentEdgeInsets_; }
    void setContentEdgeInsets(const QXEdgeInsets& i) { contentEdgeInsets_ = i; }
    QXEdgeInsets popoverOffsetsFromPositionView() const { return popoverOffsetsFromPositionView_; }
    void setPopoverOffsetsFromPositionView(const QXEdgeInsets& o) { popoverOffsetsFromPositionView_ = o; }
    // Added to the global position below the anchor rectangle, so positive y moves the popover
    // down. Fractions are cut off when it is applied.
    QPointF popoverOffset() const { return popoverOffset_; }
    void setPopoverOffset(const QPointF& o) { popoverOffset_ = o; }
    double itemsSpacing() const { return itemsSpacing_; }
    void setItemsSpacing(double s) { itemsSpacing_ = s; }

private:
    bool blurBackground_ = false;
    double cornerRadius_ = 4;
    int arrowDirection_ = 0;
    QSizeF arrowSize_ {20, 7};
    QColor color_ = QColor(40, 40, 40);
    QColor borderColor_ = QColor(0, 0, 0, 51);
    // With zero width the border colour has no visible effect until a width is set.
    double borderWidth_ = 0;
    QXShadowSettings shadowSettings_;
    double topMargin_ = 4;
    double bottomMargin_ = 4;
    // Each new settings object gets its own item settings, but copying a settings object copies
    // this pointer, and both then share one.
    std::shared_ptr<QXSuperMenuItemSettings> menuItemSettings_ = std::make_shared<QXSuperMenuItemSettings>();
    QXEdgeInsets contentEdgeInsets_;
    QXEdgeInsets popoverOffsetsFromPositionView_;
    QPointF popoverOffset_;
    double itemsSpacing_ = 0;
};

// One entry of a styled menu.
class QXAbstractMenuItem : public QAction {
public:
    using QAction::QAction;
    // Null until set for this item; there is no fallback to the menu's item settings here, so
    // check before use.
    std::shared_ptr<QXSuperMenuItemSettings> itemSettings() const { return itemSettings_; }
    void setItemSettings(const std::shared_ptr<QXSuperMenuItemSettings>& settings) { itemSettings_ = settings; }

private:
    std::shared_ptr<QXSuperMenuItemSettings> itemSettings_;
};

// Adds nothing to its base but a type of its own; the QAction constructors are inherited.
class QXSuperMenuItem : public QXAbstractMenuItem {
public:
    using QXAbstractMenuItem::QXAbstractMenuItem;
};

// An item that calls its action when chosen.
class QXExtendedSuperMenuItem : public QXSuperMenuItem {
public:
    // Takes the title before the image, the reverse of QAction's constructor. `action` may be
    // empty, and a given `parent` owns the item.
    QXExtendedSuperMenuItem(const QString& title, const QIcon& image, std::function<void()> action, QObject* parent = nullptr);
};

// A menu drawn with its settings.
class QXSuperMenu : public QMenu {
public:
    explicit QXSuperMenu(QWidget* parent = nullptr);
    // The live object, not a copy; pass it to setSettings again after editing it.
    std::shared_ptr<QXSuperMenuSettings> settings() const { return settings_; }
    void setSettings(const std::shared_ptr<QXSuperMenuSettings>& settings);

private:
    std::shared_ptr<QXSuperMenuSettings> settings_ = QXSuperMenuSettings::defaultSettings();
};

// Presents a controller's view in a popup next to a rectangle of a view.
class QXSuperPopoverController {
public:
    // Takes ownership of neither argument. The content controller is kept as a raw pointer, so it
    // must outlive this object.
    QXSuperPopoverController(QXAbstractViewController* contentViewController, QWidget* ownerWindow);
    // Closes an open popover without notifying.
    ~QXSuperPopoverController();
    // Not copyable: the popup's watcher captures `this`, and two copies would both try to close
    // one popup.
    QXSuperPopoverController(const QXSuperPopoverController&) = delete;
    QXSuperPopoverController& operator=(const QXSuperPopoverController&) = delete;

    std::shared_ptr<QXSuperMenuSettings> settings() const { return settings_; }
    // Stored as given, without the fallback to defaults that QXSuperMenu has; presenting
    // dereferences it, so it must not be null. An open popover keeps its look.
    void setSettings(const std::shared_ptr<QXSuperMenuSettings>& settings) { settings_ = settings; }
    // Replaces the earlier callback; an empty one is allowed and skipped.
    void setCloseCallback(std::function<void()> callback) { closeCallback_ = std::move(callback); }

    // `rect` in the coordinates of `view`.
    void presentPopoverFromRectInView(const QRect& rect, QWidget* view);
    // Also false once the popup has been destroyed from elsewhere, because popup_ then clears
    // itself.
    bool isShown() const;
    // Closes and tells the close callback and the observers of kQXSuperPopoverDidClose.
    void closePopover();
    // Closes without the callback.
    void forceClosePopover();
    // Null before presenting and after closing. The popup belongs to its parent window and is
    // deleted on close, so do not keep the pointer.
    QWidget* popupWidget() const { return popup_; }

private:
    // Common end of every way to close; does nothing when no popup is open.
    void finishClose(bool notify);

    QXAbstractViewController* content_ = nullptr;
    QPointer<QWidget> owner_;
    QPointer<QWidget> popup_;
    // A child of the popup, so it also goes when the popup is destroyed; QPointer then reads null.
    QPointer<QObject> watcher_;
    std::shared_ptr<QXSuperMenuSettings> settings_ = QXSuperMenuSettings::defaultSettings();
    std::function<void()> closeCallback_;
};

// Receives the files dropped on an open-file view.
class QXSOpenDragViewDelegate {
public:
    virtual ~QXSOpenDragViewDelegate() = default;
    virtual void openDragViewDidReceiveURLs(const QList<QUrl>& urls) = 0;
};
