#pragma once

// Layout constraints in the visual format, over a Qt layout: a view pinned to its container's
// edges ("H:|-8-[view]-8-|", "V:|[view]", "V:[view]-(bottom)-|"), centred on it, or given a
// fixed width or height. A container that takes constraints lays its children out with a
// QXConstraintLayout; each child is placed from the constraints that name it.

#include <QHash>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QXConstraintLayout;

class QXLayoutConstraint {
public:
    enum class Attribute {
        Leading, // left or top edge: the view's edge lies `constant` inside the container's
        Trailing, // right or bottom edge
        Center, // the view's centre lies `constant` from the container's centre
        Size, // the view's width or height is `constant`
    };

    QXLayoutConstraint(QWidget* view, Qt::Orientation orientation, Attribute attribute, double constant)
        : view_(view), orientation_(orientation), attribute_(attribute), constant_(constant)
    {
    }

    QWidget* view() const { return view_; }
    Qt::Orientation orientation() const { return orientation_; }
    Attribute attribute() const { return attribute_; }
    double constant() const { return constant_; }
    // Lays the container out again when the constraint is installed.
    void setConstant(double constant);
    bool isActive() const { return layout_ != nullptr; }

    static std::shared_ptr<QXLayoutConstraint> centerX(QWidget* view, double shift = 0);
    static std::shared_ptr<QXLayoutConstraint> centerY(QWidget* view, double shift = 0);
    static std::shared_ptr<QXLayoutConstraint> width(QWidget* view, double width);
    static std::shared_ptr<QXLayoutConstraint> height(QWidget* view, double height);

private:
    friend class QXConstraintLayout;
    QPointer<QWidget> view_;
    Qt::Orientation orientation_;
    Attribute attribute_;
    double constant_;
    QXConstraintLayout* layout_ = nullptr;
};

using QXLayoutConstraints = QList<std::shared_ptr<QXLayoutConstraint>>;

// The constraints of one visual format with one view: an optional "H:" or "V:", the
// container's edge "|", a connection ("" touching, "-" standard 8, "-N-", "-name-" or
// "-(name)-" from `metrics`), "[name]" or "[name(N)]" / "[name(name)]" for a size, then a
// connection and "|". Empty, with `error` set, for a format outside this or an unknown name.
QXLayoutConstraints constraintsWithVisualFormat(const QString& format, const QVariantMap& metrics,
    const QHash<QString, QWidget*>& views, QString* error = nullptr);

// Installs the constraints in `container`, making its QXConstraintLayout when it has no
// layout. False, installing none, when the container has another layout or a constraint's
// view is neither the container nor one of its children.
bool addConstraints(QWidget* container, const QXLayoutConstraints& constraints);
void removeConstraints(QWidget* container, const QXLayoutConstraints& constraints);

// Places each child from its constraints, per direction:
// both edges: stretched between them; one edge or the centre: the view's size hint (or its
// size constraint) from there; size alone or nothing: the view keeps its place on that axis.
// Size constraints on the container itself fix the container's size in that direction.
class QXConstraintLayout : public QLayout {
public:
    explicit QXConstraintLayout(QWidget* container);
    ~QXConstraintLayout() override;

    void addConstraint(const std::shared_ptr<QXLayoutConstraint>& constraint);
    void removeConstraint(const std::shared_ptr<QXLayoutConstraint>& constraint);
    const QXLayoutConstraints& constraints() const { return constraints_; }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    void ensureItem(QWidget* view);
    QSize sizeFor(bool minimum) const;

    QList<QLayoutItem*> items_;
    QXLayoutConstraints constraints_;
};
