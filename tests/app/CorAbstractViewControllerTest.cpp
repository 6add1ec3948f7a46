/*
 * Checks how a view controller turns a used control into a UI id and passes it, through its view
 * model, to the reaction. A recording reaction stands at the end of that path and answers true
 * just for the ids a test lists as known. The last test covers which bundle the controller takes
 * its interface file from.
 */
#include "app/Common/Controllers/QXCorAbstractViewController.h"
#include "app/Service/UIReaction/QXUIReaction.h"
#include "app/Service/UIRules/QXUserInterfaceService.h"
#include "frameworks/QXServiceAdditions.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

// Records the UI ids it is asked to perform; knows only those in `known`.
class RecordingReaction : public QXUIReactionProtocol {
public:
    QList<std::int64_t> marks;
    QList<std::int64_t> known;

    bool reactionMark(std::int64_t mark) override
    {
        // Logged before the lookup, so an id that is refused still shows up in the list.
        marks << mark;
        return known.contains(mark);
    }
    // The other entry points refuse everything, so a control can succeed only through
    // reactionMark().
    bool forceReactionIdentifier(const QString&) override { return false; }
    bool reactionIdentifier(const QString&) override { return false; }
    bool reactionIdentifierWithObject(const QString&, const QVariant&) override { return false; }
    bool reactionIdentifierForModeForce(const QString&, std::uint64_t, bool) override { return false; }
    bool reactionIdentifierForModeForceWithObject(const QString&, std::uint64_t, bool, const QVariant&) override { return false; }
    bool forceReactionMark(std::int64_t) override { return false; }
    bool reactionMarkWithObject(std::int64_t, const QVariant&) override { return false; }
    bool reactionMarkForModeForce(std::int64_t, std::uint64_t, bool) override { return false; }
    bool reactionMarkForModeForceWithObject(std::int64_t, std::uint64_t, bool, const QVariant&) override { return false; }
    bool reactionEffectIdentifierParameterIdentifierDeltaValue(const QString&, const QString&, double) override { return false; }
    bool reactionResetParameterForEffect(const QString&, const QString&) override { return false; }
};

} // namespace

TEST(CorAbstractViewController, UsedControlReachesTheReactionByItsUIId)
{
    auto& rules = QXUserInterfaceService::sharedInstance();
    // Names are taken from the same rules the ids belong to, so the test does not depend on their
    // spelling. They must not be empty, or a named control would look just like the unnamed one
    // below.
    const QString histogram = rules.identifierForMark(110);
    const QString undo = rules.identifierForMark(134);
    ASSERT_FALSE(histogram.isEmpty());
    ASSERT_FALSE(undo.isEmpty());

    auto reaction = std::make_shared<RecordingReaction>();
    reaction->known = {110, 134};
    auto model = std::make_shared<QXCorAbstractViewModel>();
    model->setReaction(reaction);
    QXCorAbstractViewController controller;
    controller.setViewModel(model);

    QObject byName;
    byName.setObjectName(histogram);
    QObject byIdentifier;
    byIdentifier.setObjectName(histogram);
    setQxIdentifier(&byIdentifier, undo); // the identifier wins over the object name
    // It has neither identifier nor object name, so there is no id to perform and the answer is
    // false.
    QObject unnamed;
    EXPECT_TRUE(controller.onReaction(&byName));
    EXPECT_TRUE(controller.onReaction(&byIdentifier));
    EXPECT_FALSE(controller.onReaction(&unnamed));
    // Checks the size first, then only the first two marks: 110 from the object name and 134 from
    // the identifier. Whether the unnamed control also leaves a mark is left open.
    ASSERT_GE(reaction->marks.size(), 2);
    EXPECT_EQ(reaction->marks.mid(0, 2), (QList<std::int64_t> {110, 134}));

    // The model holds the reaction weakly; without one nothing is performed.
    reaction.reset();
    // The same control succeeded above, so the false comes from the lost reaction alone.
    EXPECT_FALSE(controller.onReaction(&byName));
    EXPECT_FALSE(model->reaction());
    // A controller that never got a view model must answer false too, instead of failing on the
    // missing model.
    EXPECT_FALSE(QXCorAbstractViewController().onReaction(&byName));
}

TEST(CorAbstractViewController, InterfaceFileComesFromTheApplicationBundle)
{
    // The bundle passed in differs from the application's on purpose: the name is kept, the bundle
    // is replaced.
    const QXCorAbstractViewController controller(QStringLiteral("QXSomePanel"), QXSBundle(QStringLiteral("/elsewhere")));
    EXPECT_EQ(controller.nibName(), QStringLiteral("QXSomePanel"));
    EXPECT_EQ(controller.nibBundle().resourcePath(), QXSBundle::appBundle().resourcePath());
    EXPECT_NE(controller.nibBundle().resourcePath(), QStringLiteral("/elsewhere"));
}
