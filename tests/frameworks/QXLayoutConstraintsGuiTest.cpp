/*
 * Checks the path from a visual format text to a widget's final rectangle. A format is parsed into
 * constraints, addConstraints puts them on a container, and the container's layout then places the
 * child from them. Parsing can fail with an error text, while adding can fail on its own if the
 * view or the existing layout does not fit. The rectangles are compared as exact pixels in a
 * container of 300 x 200.
 */
#include "frameworks/QXLayoutConstraints.h"

#include <QGridLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A child with a known size hint.
class Box : public QWidget {
public:
    using QWidget::QWidget;
    // Used for a direction in which the constraints fix neither the size nor both edges.
    QSize sizeHint() const override { return QSize(40, 20); }
};

// The members are set up in the order declared: the box needs the container, and the table of
// names needs the box. The container is the box's parent and deletes it.
struct Host {
    QWidget container;
    Box* view = new Box(&container);
    QHash<QString, QWidget*> views {{QStringLiteral("view"), view}};

    bool add(const QString& format, const QVariantMap& metrics = {})
    {
        return addConstraints(&container, constraintsWithVisualFormat(format, metrics, views));
    }
    QRect layOut(int width = 300, int height = 200)
    {
        // Sets the geometry directly, so the widget need not be shown and no events need to run.
        // It needs a layout, which exists only after add() has succeeded.
        container.resize(width, height);
        container.layout()->setGeometry(QRect(0, 0, width, height));
        return view->geometry();
    }
};

} // namespace

TEST(QXLayoutConstraints, VisualFormatsPlaceTheView)
{
    struct Case {
        QStringList formats;
        QRect expected; // in a 300 x 200 container
    };
    // A format without a prefix is horizontal. Two pinned edges stretch the view: 300 - 10 - 20 =
    // 270 wide. One edge leaves it at its own size: 200 - 10 - 20 = 170 from the top. Names in
    // parentheses come from the metrics: with "right" at 30, x is 300 - 30 - 100 = 170.
    const Case cases[] = {
        {{"H:|[view]|", "V:|[view]|"}, QRect(0, 0, 300, 200)},
        {{"|-0-[view]-0-|", "V:|-0-[view]-0-|"}, QRect(0, 0, 300, 200)},
        {{"|-10-[view]-20-|", "V:|-(5)-[view]-15-|"}, QRect(10, 5, 270, 180)},
        {{"|-[view]-|", "V:|-[view]-|"}, QRect(8, 8, 284, 184)}, // standard spacing
        {{"|-10-[view]", "V:[view]-10-|"}, QRect(10, 170, 40, 20)}, // one edge: the size hint
        {{"|-10-[view(100)]", "V:|[view(50)]"}, QRect(10, 0, 100, 50)},
        {{"H:[view(100)]-(right)-|", "V:|-(top)-[view]"}, QRect(170, 12, 100, 20)},
    };
    for (const Case& c : cases) {
        Host host;
        for (const QString& format : c.formats)
            ASSERT_TRUE(host.add(format, {{"right", 30}, {"top", 12}})) << format.toStdString();
        EXPECT_EQ(host.layOut(), c.expected) << c.formats.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(QXLayoutConstraints, UnknownFormatsNamesAndMetricsAreRefused)
{
    Host host;
    // Among these are a view missing from the table, a metric that was not given, a bracket or bar
    // left open, and text after the end. "[view]" alone is well formed but constrains nothing.
    const QStringList bad = {"", "|", "[view", "|-[other]-|", "[view]-[view]", "|-(bottom)-[view]", "|-x-[view]",
        "|-10[view]", "[view]-10-", "[view]|extra", "[view]"};
    for (const QString& format : bad) {
        QString error;
        EXPECT_TRUE(constraintsWithVisualFormat(format, {}, host.views, &error).isEmpty()) << format.toStdString();
        EXPECT_FALSE(error.isEmpty()) << format.toStdString();
    }
    // A view that is not a child, or a container with a layout of another kind.
    QWidget stranger;
    // The format itself is fine here. The refusal comes from addConstraints, because the view
    // belongs to another parent.
    EXPECT_FALSE(addConstraints(&host.container, constraintsWithVisualFormat("|[view]|", {}, {{"view", &stranger}})));
    QWidget gridded;
    new QGridLayout(&gridded);
    auto* child = new QWidget(&gridded);
    EXPECT_FALSE(addConstraints(&gridded, constraintsWithVisualFormat("|[view]|", {}, {{"view", child}})));
    // Refused constraints leave nothing behind, not even an empty layout.
    EXPECT_EQ(host.container.layout(), nullptr);
}

TEST(QXLayoutConstraints, CentreConstantsAndRemoval)
{
    Host host;
    // The constant shifts the view from the centre: x is (300 - 40) / 2 + 10 = 140, y is (200 -
    // 20) / 2 - 5 = 85.
    ASSERT_TRUE(addConstraints(&host.container, {QXLayoutConstraint::centerX(host.view, 10), QXLayoutConstraint::centerY(host.view, -5)}));
    EXPECT_EQ(host.layOut(), QRect(140, 85, 40, 20));

    // A collapsing container: the view pinned to the top, its bottom constraint swapped for a
    // height of 0 on the container itself.
    Host panel;
    ASSERT_TRUE(panel.add("|-0-[view]-0-|"));
    ASSERT_TRUE(panel.add("V:|-0-[view]"));
    const QXLayoutConstraints bottom = constraintsWithVisualFormat("V:[view]-(bottom)-|", {{"bottom", 4}}, panel.views);
    ASSERT_EQ(bottom.size(), 1);
    ASSERT_TRUE(addConstraints(&panel.container, bottom));
    EXPECT_EQ(panel.layOut(), QRect(0, 0, 300, 196));
    EXPECT_EQ(panel.container.layout()->sizeHint(), QSize(40, 24)); // 0 + 20 + 4 high
    // A changed constant takes effect at the next layout, without adding the constraint again. A
    // negative one pushes the edge past the container: 200 + 196 = 396 high.
    bottom.first()->setConstant(-196);
    EXPECT_EQ(panel.layOut(), QRect(0, 0, 300, 396));

    const auto collapsing = QXLayoutConstraint::height(&panel.container, 0);
    removeConstraints(&panel.container, bottom);
    EXPECT_FALSE(bottom.first()->isActive());
    ASSERT_TRUE(addConstraints(&panel.container, {collapsing}));
    // The height constraint on the container fixes its minimum and maximum alike.
    EXPECT_EQ(panel.container.layout()->maximumSize().height(), 0);
    EXPECT_EQ(panel.container.layout()->minimumSize().height(), 0);
    EXPECT_EQ(panel.layOut().height(), 20); // top edge only: its own height

    // A view that goes away takes its constraints along.
    const auto count = static_cast<QXConstraintLayout*>(panel.container.layout())->constraints().size();
    // Four constraints are left by now: left, right and top of the view, and the container's
    // height. The first three go with the view.
    delete panel.view;
    panel.view = nullptr;
    EXPECT_EQ(static_cast<QXConstraintLayout*>(panel.container.layout())->constraints().size(), count - 3);
}
