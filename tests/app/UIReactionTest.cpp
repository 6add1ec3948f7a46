/*
 * Runs UI commands against a fake document and checks what reaches its settings, processor,
 * history and logs. A command comes in as a mark with an optional object, or as an identifier. The
 * result says whether it was handled, not whether it changed something: Undo in a mode that
 * disables it still returns true. Where the mode matters it is set first, because it decides both
 * whether a command may act and which tool receives it.
 */
#include "UICommandFakes.h"

#include "core/ImageProcessing/Parameters/QXIPParameter.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// Shares one crop description with the fake document's crop settings, so a test can seed it, send
// a command through the document and read the outcome from the same object. Mode 7 is the crop
// mode, which these commands need in order to act.
class CropCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc->state.mode = 7;
        doc->state.crop->setCropDescription(crop);
        // The canvas size sets the bounds that the expected rectangles are held to.
        crop->setImageSize(doc->processor.canvas);
    }
    // Seeds the rectangle, runs the mark and returns what is left. The check inside means that
    // each case also demands a handled command, even where the rectangle stays put.
    QRectF after(std::int64_t mark, const QRectF& start, const QVariant& object = {})
    {
        crop->setCropRect(start);
        EXPECT_TRUE(doc->reaction->reactionMarkWithObject(mark, object));
        return crop->cropRect();
    }
    // Works like after, but for the angle in radians. The start goes to setRotation as given, so
    // it may lie near a full turn.
    double turned(std::int64_t mark, double start, const QVariant& object = {})
    {
        crop->setRotation(start);
        EXPECT_TRUE(doc->reaction->reactionMarkWithObject(mark, object));
        return crop->rotation();
    }

    std::shared_ptr<FakeDocument> doc = FakeDocument::make();
    std::shared_ptr<QXWCropDescription> crop = std::make_shared<QXWCropDescription>();
};

TEST_F(CropCommands, MovesAndGrowthStayInsideTheCanvas)
{
    // The canvas is 1000 × 800.
    struct Case {
        const char* what;
        std::int64_t mark;
        QRectF start;
        QVariant object;
        QRectF expected;
    };
    // Moves keep the size and shift the origin by 10 unless the object gives another step; growth
    // adds 10 on each side. The result is then pulled back inside: 600 + 250 would be 850, but a
    // width of 300 allows at most 700. Growth in the corner gives 320 × 220, so the origin becomes
    // 1000 - 320 = 680 and 800 - 220 = 580. Mark 210 raises y and 211 lowers it, so "up" stops at
    // 800 - 200 = 600.
    const std::vector<Case> cases {
        {"left from x 4 stops at 0", 208, {4, 100, 300, 200}, {}, {0, 100, 300, 200}},
        {"right by the default step", 209, {100, 100, 300, 200}, {}, {110, 100, 300, 200}},
        {"right at the right edge stays", 209, {700, 100, 300, 200}, {}, {700, 100, 300, 200}},
        {"right by a large step stops at the edge", 209, {600, 100, 300, 200}, 250.0, {700, 100, 300, 200}},
        {"down at the top stays", 211, {0, 0, 300, 200}, {}, {0, 0, 300, 200}},
        {"up at the bottom edge stays", 210, {0, 600, 300, 200}, {}, {0, 600, 300, 200}},
        {"growth on every side", 215, {100, 100, 300, 200}, {}, {90, 90, 320, 220}},
        {"growth never wider than the canvas", 215, {0, 0, 995, 795}, {}, {0, 0, 1000, 800}},
        {"growth at the bottom-right corner stays inside", 215, {695, 595, 300, 200}, {}, {680, 580, 320, 220}},
    };
    for (const Case& c : cases) {
        const QRectF rect = after(c.mark, c.start, c.object);
        EXPECT_EQ(rect, c.expected) << c.what << ": got " << rect.x() << "," << rect.y() << " " << rect.width() << "x"
                                    << rect.height();
        EXPECT_LE(rect.right(), 1000) << c.what;
        EXPECT_LE(rect.bottom(), 800) << c.what;
    }
}

TEST_F(CropCommands, RotationStaysWithinFortyFiveDegrees)
{
    EXPECT_NEAR(turned(212, 0), kPi / 4, 1e-9); // the default step of 0.8 stops at 45°
    EXPECT_NEAR(turned(212, 0.2, 0.1), 0.3, 1e-6);
    // -0.7 - 0.5 gives -1.2, which lies beyond -π/4, about -0.785.
    EXPECT_NEAR(turned(212, -0.7, -0.5), -kPi / 4, 1e-9); // a negative turn is clamped too
    // 7π/4 + 0.1 is about 5.598; less a full turn that is -0.685, and another -0.5 passes the
    // lower limit.
    EXPECT_NEAR(turned(212, 7 * kPi / 4 + 0.1, -0.5), -kPi / 4, 1e-9); // past half a turn reads as negative
    // Here the start reads as -0.1, so adding 0.05 stays in range and nothing is clamped.
    EXPECT_NEAR(turned(212, 2 * kPi - 0.1, 0.05), -0.05, 1e-6);
}

TEST_F(CropCommands, RotationResetLeavesTheCropAlone)
{
    crop->setCropRect({100, 100, 300, 200});
    crop->setRotation(0.3);
    // Made after the two setters, so that whatever they post is not counted with the command's own
    // notification.
    NotificationLog changed({QXCropDescParamDidChangeNotification});
    EXPECT_TRUE(doc->reaction->reactionMark(214));
    EXPECT_EQ(crop->rotation(), 0);
    EXPECT_EQ(crop->cropRect(), QRectF(100, 100, 300, 200));
    ASSERT_EQ(changed.notifications.size(), 1u);
    // The sender is the crop settings object, not the description it holds.
    EXPECT_EQ(changed.notifications[0].object.as<QXCropModeSettings>(), doc->state.crop.get());

    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(213, QSizeF(3, 2)));
    EXPECT_EQ(crop->aspectRatio(), QSizeF(3, 2));
    // Without a size object the same mark goes back to the freeform ratio.
    EXPECT_TRUE(doc->reaction->reactionMark(213));
    EXPECT_EQ(crop->aspectRatio(), QXAspectRatioFreeform);
    // The next command takes its size from the processor's canvas, not from this 10 × 10, and
    // keeps the origin set earlier.
    crop->setImageSize({10, 10});
    EXPECT_TRUE(doc->reaction->reactionMark(216));
    EXPECT_EQ(crop->cropRect(), QRectF(100, 100, 1000, 800));
}

TEST_F(CropCommands, AreDisabledOutsideTheCropMode)
{
    doc->state.mode = 2;
    EXPECT_EQ(after(208, {100, 100, 300, 200}), QRectF(100, 100, 300, 200));
}

TEST(UIReaction, DisabledCommandsAreHandledAndUnknownOnesAreNot)
{
    auto doc = FakeDocument::make();
    doc->history.undoable = true;
    doc->state.mode = 7;
    EXPECT_TRUE(doc->reaction->reactionMark(134));
    EXPECT_EQ(doc->history.undos, 0);
    doc->state.mode = 2;
    EXPECT_TRUE(doc->reaction->reactionMark(134));
    EXPECT_EQ(doc->history.undos, 1);
    // 114 is a known UI id, but no reaction belongs to it here, so the result is false just as for
    // -1.
    EXPECT_FALSE(doc->reaction->reactionMark(114));
    EXPECT_FALSE(doc->reaction->reactionMark(-1));
    EXPECT_FALSE(doc->reaction->reactionIdentifier("QXUIIdNothing"));
    EXPECT_TRUE(doc->reaction->reactionIdentifier("QXUIIdZoomFit"));
    EXPECT_EQ(doc->state.log.last(), "zoomType 3");
}

TEST(UIReaction, AToolFromASubModeLeavesItFirst)
{
    auto doc = FakeDocument::make();
    doc->state.mode = 1001;
    EXPECT_TRUE(doc->reaction->reactionMark(104));
    // First the way back to plain editing, then the gradient tool.
    EXPECT_EQ(doc->state.log, (QStringList {"transit 2", "transit 9"}));

    // The second half starts from plain editing with an empty log, where a single transit is
    // enough.
    doc->state.log.clear();
    doc->state.mode = 2;
    EXPECT_TRUE(doc->reaction->reactionMark(104));
    EXPECT_EQ(doc->state.log, (QStringList {"transit 9"}));
}

TEST(UIReaction, BrushCommandsReachTheOpenTool)
{
    auto doc = FakeDocument::make();
    doc->state.mode = 5;
    doc->reaction->reactionMark(175);
    EXPECT_EQ(doc->state.erase->brushRadius(), 16);
    doc->reaction->reactionMark(177);
    EXPECT_EQ(doc->state.brush->softness(), 100);

    doc->state.mode = 3;
    doc->state.brush->setOpacity(50);
    // In mode 3 the opacity step lands on state.brush: 50 + 5 = 55.
    doc->reaction->reactionMarkWithObject(220, 5.0);
    EXPECT_EQ(doc->state.brush->opacity(), 55);

    doc->state.mode = 1;
    // The mark is a toggle, so sending it twice takes drawState to 1 and back to 0.
    doc->reaction->reactionMark(217);
    EXPECT_EQ(doc->state.brush->drawState(), 1);
    doc->reaction->reactionMark(217);
    EXPECT_EQ(doc->state.brush->drawState(), 0);

    auto dodgeBurn = std::make_shared<QXDodgeBurnSettings>();
    // Mark 198 switches the settings of the open filter, so these have to be in place before it
    // runs.
    doc->state.filterSettings = dodgeBurn;
    doc->state.mode = 1003;
    doc->reaction->reactionMark(198);
    EXPECT_EQ(dodgeBurn->state(), QXDodgeBurnSettings::Burn);
    doc->reaction->reactionMark(198);
    EXPECT_EQ(dodgeBurn->state(), QXDodgeBurnSettings::Dodge);
}

TEST(UIReaction, FilterCatalogueAndLooks)
{
    auto doc = FakeDocument::make();
    doc->state.mode = 1;
    doc->reaction->reactionMark(152);
    EXPECT_FALSE(doc->state.catalogue);
    doc->state.mode = 2;
    doc->reaction->reactionMark(152);
    EXPECT_TRUE(doc->state.catalogue);

    NotificationLog preset({QXKeySelectPresetByIndexNotification});
    // A text is not taken as an index even if it reads as a number: the command counts as handled,
    // but nothing is posted.
    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(239, QStringLiteral("3")));
    EXPECT_EQ(preset.notifications.size(), 0u);
    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(239, 3));
    ASSERT_EQ(preset.notifications.size(), 1u);
    EXPECT_EQ(preset.notifications[0].userInfo.value(kQXNotificationPresetIndex).toInt(), 3);

    NotificationLog move({kQXGradientMoveMask});
    doc->state.mode = 9;
    // The step becomes a vertical offset with its sign flipped, so 2.0 arrives as (0, -2).
    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(237, 2.0));
    ASSERT_EQ(move.notifications.size(), 1u);
    EXPECT_EQ(move.notifications[0].userInfo.value("moveMask").toPointF(), QPointF(0, -2));
}

TEST(UIReaction, ParameterDeltasStayInTheirRange)
{
    auto doc = FakeDocument::make();
    auto parameter = std::make_shared<QXIPParameter>();
    parameter->setMinValue(-100);
    parameter->setMaxValue(100);
    parameter->setDefaultValue(0);
    parameter->setValue(40);
    // The processor keeps parameters under "effect/parameter", while the calls below pass the two
    // identifiers separately.
    doc->processor.parameters.insert("KORDExposure/Exposure", parameter);

    // 40 + 500 is cut to the maximum of 100. The next call starts from there, and 100 - 250 = -150
    // is cut to -100.
    EXPECT_TRUE(doc->reaction->reactionEffectIdentifierParameterIdentifierDeltaValue("KORDExposure", "Exposure", 500));
    EXPECT_EQ(parameter->value(), 100);
    EXPECT_TRUE(doc->reaction->reactionEffectIdentifierParameterIdentifierDeltaValue("KORDExposure", "Exposure", -250));
    EXPECT_EQ(parameter->value(), -100);
    EXPECT_FALSE(doc->reaction->reactionEffectIdentifierParameterIdentifierDeltaValue("KORDExposure", "Nothing", 1));

    const QVariantMap reset {{"parameterID", "Exposure"}, {"effectID", "KORDExposure"}};
    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(222, reset));
    EXPECT_EQ(parameter->value(), 0);
    // An object of the wrong type still counts as handled.
    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(222, QStringLiteral("not a dictionary")));
}

TEST(UIReaction, LayersAndFullScreenPreview)
{
    auto doc = FakeDocument::make();
    EXPECT_TRUE(doc->reaction->reactionMark(201));
    EXPECT_EQ(doc->processor.log, (QStringList {"originalLayer 1 IMG_0001"}));

    // The bracket layer keeps its sheet up until the processor has made the layer.
    doc->processor.log.clear();
    const QVariantMap bracket {{"name", "EV +2"}, {"url", QUrl::fromLocalFile("/brackets/ev2.tif")}};
    EXPECT_TRUE(doc->reaction->reactionMarkWithObject(202, bracket));
    EXPECT_EQ(doc->processor.log, (QStringList {"bracketLayer 1 EV +2 ev2.tif"}));
    EXPECT_EQ(doc->state.log.last(), "progress Loading...");
    ASSERT_TRUE(doc->processor.pendingCompletion);
    auto made = std::make_shared<FakeMaskLayer>(QStringLiteral("Bracket"), false);
    // Calling the stored completion plays the part of the processor finishing: the new layer
    // becomes active and the progress sheet ends.
    doc->processor.pendingCompletion(made);
    EXPECT_EQ(doc->processor.active, made);
    EXPECT_EQ(doc->state.log.last(), "endProgress");

    doc->state.log.clear();
    // An open main sheet blocks the preview without a log entry. Once it is gone, the three steps
    // must come in the listed order.
    doc->state.mainSheet = true;
    doc->reaction->reactionMark(207);
    EXPECT_TRUE(doc->state.log.isEmpty());
    doc->state.mainSheet = false;
    doc->reaction->reactionMark(207);
    EXPECT_EQ(doc->state.log, (QStringList {"start 2", "release", "imageFullScreen"}));

    // 199 enters lens correction, and from there returns to plain editing.
    doc->state.log.clear();
    doc->reaction->reactionMark(199);
    doc->reaction->reactionMark(199);
    EXPECT_EQ(doc->state.log, (QStringList {"transit 1007", "transit 2"}));
}

} // namespace
