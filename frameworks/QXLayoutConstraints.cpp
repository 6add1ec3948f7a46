/*
 * Parses visual formats into constraints and lays out a container's children from them.
 * constraintsWithVisualFormat makes the constraints, addConstraints checks them and hands them to
 * the container's QXConstraintLayout, and that layout gathers a view's rules for each axis anew
 * whenever sizes or geometry are asked for. A changed constant therefore needs no more than an
 * invalidate. Constraints are shared with their callers and carry a plain pointer back to the
 * layout that holds them, which the layout clears when it lets a constraint go or is destroyed.
 */
#include "frameworks/QXLayoutConstraints.h"

#include <QWidgetItem>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kStandardSpacing = 8;

// What is asked of one view along one axis. An unset value means no such constraint, which differs
// from a constant of 0.
struct AxisRules {
    std::optional<double> leading, trailing, center, size;
};

// When several constraints set the same attribute, the last in the list wins: widths of 100 and
// then 120 give 120. A constraint whose view has been destroyed returns null from view() and so
// matches no live view.
AxisRules rulesFor(const QXLayoutConstraints& constraints, const QWidget* view, Qt::Orientation orientation)
{
    AxisRules rules;
    for (const auto& c : constraints) {
        if (c->view() != view || c->orientation() != orientation)
            continue;
        switch (c->attribute()) {
        case QXLayoutConstraint::Attribute::Leading: rules.leading = c->constant(); break;
        case QXLayoutConstraint::Attribute::Trailing: rules.trailing = c->constant(); break;
        case QXLayoutConstraint::Attribute::Center: rules.center = c->constant(); break;
        case QXLayoutConstraint::Attribute::Size: rules.size = c->constant(); break;
        }
    }
    return rules;
}

// Place and length along one axis of a container `extent` long.
void place(const AxisRules& rules, double extent, double hint, double& origin, double& length)
{
    // A size constraint takes the place of the hint wherever only one edge or the centre is fixed.
    const double own = rules.size ? *rules.size : hint;
    // The order of the branches is the precedence: two edges override a size and a centre, and a
    // single edge overrides a centre.
    if (rules.leading && rules.trailing) {
        origin = *rules.leading;
        // In an extent of 200, edges of 8 and 12 leave a length of 180. Edges that would cross
        // give 0 instead of a negative length.
        length = std::max(0.0, extent - *rules.leading - *rules.trailing);
    } else if (rules.leading) {
        origin = *rules.leading;
        length = own;
    } else if (rules.trailing) {
        length = own;
        // With an extent of 200, a trailing constant of 8 and a length of 50, the origin is 142.
        origin = extent - *rules.trailing - own;
    } else if (rules.center) {
        length = own;
        // With an extent of 200, a length of 50 and a shift of 10, the origin is 75 + 10 = 85.
        origin = (extent - own) / 2 + *rules.center;
    } else if (rules.size) {
        // The origin is left as the caller passed it in. With no rules at all, both values stay
        // untouched.
        length = *rules.size;
    }
}

// A cursor over the format text. The methods move pos_ forward and signal failure by false or an
// empty optional; value() and connection() also leave the reason in error_. The order of the parts
// is decided by constraintsWithVisualFormat.
class FormatParser {
public:
    FormatParser(const QString& format, const QVariantMap& metrics) : text_(format), metrics_(metrics)
    {
        // Spaces go everywhere, even inside names, so a view or metric whose key contains a space
        // cannot be found. Positions in error messages count the text without spaces.
        text_.remove(QLatin1Char(' '));
    }

    QString text_;
    const QVariantMap& metrics_;
    qsizetype pos_ = 0;
    QString error_;

    bool atEnd() const { return pos_ >= text_.size(); }
    // The null character at the end makes take() fail there for any real character, so callers
    // need no separate end test.
    QChar peek() const { return atEnd() ? QChar() : text_.at(pos_); }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }

    std::optional<double> value(const QString& token)
    {
        bool ok = false;
        const double number = token.toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
        const QVariant metric = metrics_.value(token);
        const double fromMetric = metric.toDouble(&ok);
        if (metric.isValid() && ok && std::isfinite(fromMetric))
            return fromMetric;
        error_ = QStringLiteral("unknown metric \"%1\"").arg(token);
        return std::nullopt;
    }

    // The token up to (not including) any of `stops`.
    QString tokenUntil(const QString& stops)
    {
        const qsizetype start = pos_;
        while (!atEnd() && !stops.contains(peek()))
            ++pos_;
        return text_.mid(start, pos_ - start);
    }

    // A connection before "[" or "|": touching, standard, or "-value-".
    std::optional<double> connection()
    {
        // The bracket or bar is only looked at, not consumed; the caller takes it next.
        if (peek() == QLatin1Char('[') || peek() == QLatin1Char('|'))
            return 0.0;
        if (!take(QLatin1Char('-'))) {
            error_ = QStringLiteral("a connection was expected at %1").arg(pos_);
            return std::nullopt;
        }
        if (peek() == QLatin1Char('[') || peek() == QLatin1Char('|'))
            return kStandardSpacing;
        QString token;
        // Parentheses allow a value that contains a dash: "-(-8)-" gives -8, while "--8-" fails
        // because its token ends at once at the second dash.
        if (take(QLatin1Char('('))) {
            token = tokenUntil(QStringLiteral(")"));
            if (!take(QLatin1Char(')'))) {
                error_ = QStringLiteral("\")\" was expected");
                return std::nullopt;
            }
        } else {
            token = tokenUntil(QStringLiteral("-"));
        }
        // The closing dash is required. In "|-8[view]" the token runs to the end of the text, no
        // dash follows, and the format is refused.
        if (token.isEmpty() || !take(QLatin1Char('-'))) {
            error_ = QStringLiteral("a spacing was expected at %1").arg(pos_);
            return std::nullopt;
        }
        return value(token);
    }
};

} // namespace

void QXLayoutConstraint::setConstant(double constant)
{
    constant_ = constant;
    if (layout_)
        layout_->invalidate();
}

// Like the three functions below, this only makes the constraint; it has no effect until a layout
// takes it. A positive shift moves the view to the right.
std::shared_ptr<QXLayoutConstraint> QXLayoutConstraint::centerX(QWidget* view, double shift)
{
    return std::make_shared<QXLayoutConstraint>(view, Qt::Horizontal, Attribute::Center, shift);
}

std::shared_ptr<QXLayoutConstraint> QXLayoutConstraint::centerY(QWidget* view, double shift)
{
    return std::make_shared<QXLayoutConstraint>(view, Qt::Vertical, Attribute::Center, shift);
}

std::shared_ptr<QXLayoutConstraint> QXLayoutConstraint::width(QWidget* view, double width)
{
    return std::make_shared<QXLayoutConstraint>(view, Qt::Horizontal, Attribute::Size, width);
}

std::shared_ptr<QXLayoutConstraint> QXLayoutConstraint::height(QWidget* view, double height)
{
    return std::make_shared<QXLayoutConstraint>(view, Qt::Vertical, Attribute::Size, height);
}

// Reads the parts in a fixed order: direction, leading edge, view with optional size, trailing
// edge. "H:|-8-[a(50)]-|" gives Leading 8, Size 50 and Trailing 8. A failure at any point returns
// an empty list, never a partial one, and `error` is written only then.
QXLayoutConstraints constraintsWithVisualFormat(const QString& format, const QVariantMap& metrics,
    const QHash<QString, QWidget*>& views, QString* error)
{
    FormatParser parser(format, metrics);
    auto fail = [&](const QString& message) {
        if (error)
            *error = QStringLiteral("\"%1\": %2").arg(format, message);
        return QXLayoutConstraints();
    };

    Qt::Orientation orientation = Qt::Horizontal;
    if (parser.text_.startsWith(QStringLiteral("V:"))) {
        orientation = Qt::Vertical;
        parser.pos_ = 2;
    } else if (parser.text_.startsWith(QStringLiteral("H:"))) {
        parser.pos_ = 2;
    }

    std::optional<double> leading, trailing, size;
    if (parser.take(QLatin1Char('|'))) {
        leading = parser.connection();
        if (!leading)
            return fail(parser.error_);
    }
    if (!parser.take(QLatin1Char('[')))
        return fail(QStringLiteral("\"[\" was expected"));
    const QString name = parser.tokenUntil(QStringLiteral("(]"));
    if (parser.take(QLatin1Char('('))) {
        const QString token = parser.tokenUntil(QStringLiteral(")"));
        if (!parser.take(QLatin1Char(')')))
            return fail(QStringLiteral("\")\" was expected"));
        size = parser.value(token);
        if (!size)
            return fail(parser.error_);
    }
    if (!parser.take(QLatin1Char(']')))
        return fail(QStringLiteral("\"]\" was expected"));
    QWidget* view = views.value(name);
    // A name that is not in `views` and one stored with a null pointer both end here.
    if (!view)
        return fail(QStringLiteral("no view named \"%1\"").arg(name));
    if (!parser.atEnd()) {
        trailing = parser.connection();
        if (!trailing)
            return fail(parser.error_);
        // In "[a]-[b]" the connection is read as 8, but then "[" stands where "|" must be, so a
        // second view is refused.
        if (!parser.take(QLatin1Char('|')) || !parser.atEnd())
            return fail(QStringLiteral("only one view and the container's edge are understood"));
    }

    QXLayoutConstraints constraints;
    using A = QXLayoutConstraint::Attribute;
    if (leading)
        constraints << std::make_shared<QXLayoutConstraint>(view, orientation, A::Leading, *leading);
    if (size)
        constraints << std::make_shared<QXLayoutConstraint>(view, orientation, A::Size, *size);
    if (trailing)
        constraints << std::make_shared<QXLayoutConstraint>(view, orientation, A::Trailing, *trailing);
    // "[view]" alone is well formed but fixes nothing. Treating it as a failure means an empty
    // result always comes with an error message.
    if (constraints.isEmpty())
        return fail(QStringLiteral("the format constrains nothing"));
    return constraints;
}

bool addConstraints(QWidget* container, const QXLayoutConstraints& constraints)
{
    if (!container)
        return false;
    // The whole list is checked before the layout is made or changed, so a refused list leaves the
    // container as it was. Grandchildren are refused, since the layout places direct children
    // only.
    for (const auto& c : constraints) {
        if (!c || !c->view() || (c->view() != container && c->view()->parentWidget() != container))
            return false;
    }
    auto* layout = dynamic_cast<QXConstraintLayout*>(container->layout());
    if (!layout) {
        // The cast gives null both for no layout and for one of another kind; only the first case
        // may get a new layout.
        if (container->layout())
            return false;
        layout = new QXConstraintLayout(container);
    }
    for (const auto& c : constraints)
        layout->addConstraint(c);
    return true;
}

void removeConstraints(QWidget* container, const QXLayoutConstraints& constraints)
{
    auto* layout = container ? dynamic_cast<QXConstraintLayout*>(container->layout()) : nullptr;
    if (!layout)
        return;
    for (const auto& c : constraints)
        layout->removeConstraint(c);
}

QXConstraintLayout::QXConstraintLayout(QWidget* container) : QLayout(container)
{
    setContentsMargins(0, 0, 0, 0);
    // Makes Qt apply minimumSize() and maximumSize() to the container itself, which is how a size
    // constraint on the container takes effect.
    setSizeConstraint(QLayout::SetMinAndMaxSize);
}

QXConstraintLayout::~QXConstraintLayout()
{
    // Other owners may keep a constraint longer than the layout lives; with the pointer cleared, a
    // later setConstant() just stores the value.
    for (const auto& c : constraints_)
        c->layout_ = nullptr;
    qDeleteAll(items_);
}

void QXConstraintLayout::ensureItem(QWidget* view)
{
    // The container is not an item of its own layout. Its constraints are read in sizeFor() and
    // maximumSize() instead.
    if (view == parentWidget())
        return;
    for (QLayoutItem* item : items_)
        if (item->widget() == view)
            return;
    // addWidget() wraps the view in an item and comes back through addItem(), which stores it.
    addWidget(view);
}

void QXConstraintLayout::addConstraint(const std::shared_ptr<QXLayoutConstraint>& constraint)
{
    if (!constraint || constraint->layout_ == this)
        return;
    // A constraint belongs to one layout at a time. The old one must let go first, because
    // removeConstraint() clears layout_, which is set to this layout just below.
    if (constraint->layout_)
        constraint->layout_->removeConstraint(constraint);
    constraint->layout_ = this;
    constraints_.append(constraint);
    ensureItem(constraint->view());
    invalidate();
}

void QXConstraintLayout::removeConstraint(const std::shared_ptr<QXLayoutConstraint>& constraint)
{
    if (!constraint || !constraints_.removeOne(constraint))
        return;
    constraint->layout_ = nullptr;
    QWidget* view = constraint->view();
    // The view's item stays while another constraint names the view. After the last one is gone
    // the view leaves the layout but remains a child of the container, with the geometry it had.
    const bool stillUsed = std::any_of(constraints_.begin(), constraints_.end(),
        [view](const auto& c) { return c->view() == view; });
    if (!stillUsed) {
        for (int i = 0; i < items_.size(); ++i) {
            if (items_[i]->widget() == view) {
                // takeAt() hands over the item, so it is deleted here; the widget itself is not.
                delete takeAt(i);
                break;
            }
        }
    }
    invalidate();
}

void QXConstraintLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* QXConstraintLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

// The caller owns the returned item. An index out of range gives null, as Qt expects of a layout.
QLayoutItem* QXConstraintLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    // A view that leaves the layout takes its constraints along.
    if (QWidget* view = item->widget()) {
        // Runs backwards so that a removal does not shift the entries still to be visited.
        // Constraints whose view has been destroyed are cleared out as well.
        for (qsizetype i = constraints_.size() - 1; i >= 0; --i) {
            if (constraints_[i]->view() == view || !constraints_[i]->view()) {
                // Cleared before the removal, which may release the last reference to the
                // constraint.
                constraints_[i]->layout_ = nullptr;
                constraints_.removeAt(i);
            }
        }
    }
    return item;
}

QSize QXConstraintLayout::sizeFor(bool minimum) const
{
    int width = 0, height = 0;
    for (QLayoutItem* item : items_) {
        QWidget* view = item->widget();
        if (!view)
            continue;
        const QSize own = minimum ? item->minimumSize() : item->sizeHint();
        const AxisRules h = rulesFor(constraints_, view, Qt::Horizontal);
        const AxisRules v = rulesFor(constraints_, view, Qt::Vertical);
        // Only views pinned to an edge ask for room: edges of 8 and 8 around a width of 100 need
        // 116. Centred views and those with a size alone do not count. The largest need among the
        // children wins.
        if (h.leading || h.trailing)
            width = std::max(width, int(std::ceil(h.leading.value_or(0) + h.size.value_or(own.width()) + h.trailing.value_or(0))));
        if (v.leading || v.trailing)
            height = std::max(height, int(std::ceil(v.leading.value_or(0) + v.size.value_or(own.height()) + v.trailing.value_or(0))));
    }
    const AxisRules ownH = rulesFor(constraints_, parentWidget(), Qt::Horizontal);
    const AxisRules ownV = rulesFor(constraints_, parentWidget(), Qt::Vertical);
    // A size constraint on the container replaces what the children need, even when it is smaller.
    if (ownH.size)
        width = int(std::lround(*ownH.size));
    if (ownV.size)
        height = int(std::lround(*ownV.size));
    return QSize(width, height);
}

QSize QXConstraintLayout::sizeHint() const
{
    return sizeFor(false);
}

QSize QXConstraintLayout::minimumSize() const
{
    return sizeFor(true);
}

QSize QXConstraintLayout::maximumSize() const
{
    QSize size(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX);
    const AxisRules ownH = rulesFor(constraints_, parentWidget(), Qt::Horizontal);
    const AxisRules ownV = rulesFor(constraints_, parentWidget(), Qt::Vertical);
    // The same rounded value as in sizeFor(), so minimum and maximum agree and the container is
    // fixed in this direction. Without such a constraint there is no limit.
    if (ownH.size)
        size.setWidth(int(std::lround(*ownH.size)));
    if (ownV.size)
        size.setHeight(int(std::lround(*ownV.size)));
    return size;
}

void QXConstraintLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    for (QLayoutItem* item : items_) {
        QWidget* view = item->widget();
        if (!view)
            continue;
        const QSize hint = item->sizeHint();
        const QRect current = view->geometry();
        // Starts from the view's present place, relative to the rectangle, because place() leaves
        // alone whatever no constraint decides.
        double x = current.x() - rect.x(), width = current.width();
        double y = current.y() - rect.y(), height = current.height();
        place(rulesFor(constraints_, view, Qt::Horizontal), rect.width(), hint.width(), x, width);
        place(rulesFor(constraints_, view, Qt::Vertical), rect.height(), hint.height(), y, height);
        // Rounding happens only here, after the arithmetic in doubles. A negative length, as from
        // a negative size constant, becomes 0.
        item->setGeometry(QRect(int(std::lround(rect.x() + x)), int(std::lround(rect.y() + y)),
            std::max(0, int(std::lround(width))), std::max(0, int(std::lround(height)))));
    }
}
