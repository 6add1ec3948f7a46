/*
 * Checks how a UI id is judged for a document: whether it is enabled, which title and key
 * equivalent it gets, and how a control takes over the outcome. The answer combines the rules for
 * the current mode with live state such as history, pasteboard, masks and brush limits, and either
 * side can refuse. An object passed with the mark names the layer to judge; without one, mask
 * checks turn to the document's own layers.
 */
#include "UICommandFakes.h"

#include "app/Service/Services/QXInjectorService.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The layer has a mask, so a refusal in the cases below comes from its identifier and not from a
// missing mask.
std::shared_ptr<QXLayerProtocol> dodgeBurnLayer()
{
    return std::make_shared<FakeMaskLayer>(kQXDodgeBurnLayerIdentifier, true);
}

TEST(UIValidator, EnabledFollowsRulesAndDocumentState)
{
    auto doc = FakeDocument::make();
    doc->history.undoable = true;
    doc->processor.pasteboardMask = true;
    auto maskedLayer = std::make_shared<FakeMaskLayer>(QStringLiteral("Layer"), true);

    struct Case {
        const char* what;
        std::uint64_t currentMode;
        std::int64_t mark;
        QVariant object;
        bool enabled;
    };
    // One document serves all cases and only its mode changes, so history, pasteboard and layers
    // stay as set above. The rows for 171 belong together: the same command is allowed on an
    // ordinary masked layer and refused on the dodge-and-burn one.
    const std::vector<Case> cases {
        {"undo with history", 2, 134, {}, true},
        {"undo disabled by the crop mode's rule", 7, 134, {}, false},
        {"redo with nothing to redo", 2, 135, {}, false},
        {"paste onto the dodge-and-burn layer", 2, 171, layerObject(dodgeBurnLayer()), false},
        {"paste with no object", 2, 171, {}, true},
        {"paste onto a layer", 2, 171, layerObject(maskedLayer), true},
        {"mask fill on the dodge-and-burn layer", 2, 169, layerObject(dodgeBurnLayer()), false},
        {"filter reset stays on", 2, 150, layerObject(dodgeBurnLayer()), true},
        {"full screen stays on", 2, 206, layerObject(dodgeBurnLayer()), true},
        {"full-screen preview stays on", 2, 207, layerObject(dodgeBurnLayer()), true},
        {"mask clear on a masked layer", 2, 167, layerObject(maskedLayer), true},
        {"mask clear with no object and no mask", 2, 167, {}, false},
        {"unknown UI id", 2, -1, {}, false},
        {"erase softness up is never limited", 5, 177, {}, true},
        {"erase softness down is never limited", 5, 178, {}, true},
    };
    for (const Case& c : cases) {
        doc->state.mode = c.currentMode;
        EXPECT_EQ(doc->validator.enabledMarkWithObject(c.mark, c.object), c.enabled) << c.what;
    }
}

TEST(UIValidator, MaskChecksFallBackToTheEditedThenTheActiveLayer)
{
    auto doc = FakeDocument::make();
    // With neither an edited nor an active layer there is no mask to act on.
    EXPECT_FALSE(doc->validator.enabledMark(164));
    doc->processor.active = std::make_shared<FakeMaskLayer>(QStringLiteral("Layer"), true);
    EXPECT_TRUE(doc->validator.enabledMark(164));
    // The edited layer wins over the active one: it has no mask, so the answer turns false
    // although the active layer still has one.
    doc->processor.edited = std::make_shared<FakeMaskLayer>(QStringLiteral("Layer"), false);
    EXPECT_FALSE(doc->validator.enabledMark(164));
}

TEST(UIValidator, BrushLimitsFollowTheOpenTool)
{
    auto doc = FakeDocument::make();
    doc->state.mode = 1;
    // 200 is the upper end of the radius, so growing is refused while shrinking is still allowed.
    doc->state.brush->setBrushRadius(200);
    EXPECT_FALSE(doc->validator.enabledMark(175));
    EXPECT_TRUE(doc->validator.enabledMark(176));

    doc->state.mode = 3;
    // The clone tool has a radius of its own, and at 5 it cannot shrink further.
    doc->state.clone->setBrushRadius(5);
    EXPECT_FALSE(doc->validator.enabledMark(176));

    auto dodgeBurn = std::make_shared<QXDodgeBurnSettings>();
    doc->state.filterSettings = dodgeBurn;
    doc->state.mode = 1003;
    EXPECT_FALSE(doc->validator.enabledMark(177)); // softness 100 is its maximum
    dodgeBurn->setSoftness(40);
    EXPECT_TRUE(doc->validator.enabledMark(177));
}

TEST(UIValidator, TitlesAndKeyEquivalents)
{
    auto doc = FakeDocument::make();
    EXPECT_EQ(doc->validator.titleMark(134), "Undo");
    doc->history.undoable = true;
    // Once there is history, the title also names the step to be undone.
    EXPECT_EQ(doc->validator.titleMark(134), "Undo Exposure");
    EXPECT_EQ(doc->validator.titleMark(152), "Show Filters Catalog");
    EXPECT_TRUE(doc->validator.titleMark(110).isNull());

    // A default-constructed QLocale copies the current default. That default is process-wide, so
    // it is put back at the end; the checks in between are EXPECT and not ASSERT, so a failure
    // does not skip the restore.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(doc->validator.keyEquivalentMark(167), QString(QChar(8)));
    EXPECT_EQ(doc->validator.keyEquivalentMark(168), "i");
    EXPECT_TRUE(doc->validator.keyEquivalentMark(175).isNull());

    // Key equivalents depend on the locale: 175 has one under German but not under US English, and
    // for 167 and 168 it is the other way round.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(doc->validator.keyEquivalentMark(175), "+");
    EXPECT_EQ(doc->validator.keyEquivalentMark(178), QString::fromUtf8("ü"));
    EXPECT_TRUE(doc->validator.keyEquivalentMark(167).isNull());
    EXPECT_TRUE(doc->validator.keyEquivalentMark(168).isNull());
    QLocale::setDefault(saved);
}

TEST(UIValidator, ControlsTakeEnabledAndVisibleFromTheirMark)
{
    auto doc = FakeDocument::make();
    // In this mode the rules hide the layer commands, and a hidden command is not enabled either,
    // so both properties turn false.
    doc->state.mode = 1007;
    QObject control;
    control.setObjectName("QXUIIdLayerDelete");
    // A plain QObject has neither property, so these are dynamic ones. Starting from true shows
    // that validate cleared them.
    control.setProperty("enabled", true);
    control.setProperty("visible", true);
    QXUIControlValidation::validate(&control, doc->validator);
    EXPECT_FALSE(control.property("enabled").toBool());
    EXPECT_FALSE(control.property("visible").toBool());
}

// A document window as the injector binds its validator and reaction.
class InjectedDocument : public FakeDocument, public QXMainModelProtocol { };

TEST(UIValidator, TheInjectorMakesTheValidatorAndReactionForADocument)
{
    auto doc = std::make_shared<InjectedDocument>();
    doc->history.undoable = true;
    auto validator = QXInjectorService::makeInstanceByProtocolForMainModel<QXUIValidatorProtocol>(doc);
    auto reaction = QXInjectorService::makeInstanceByProtocolForMainModel<QXUIReactionProtocol>(doc);
    ASSERT_TRUE(validator && reaction);
    EXPECT_TRUE(validator->enabledMark(134));
    // The document comes from make_shared and not from FakeDocument::make, so its own validator is
    // bound by hand before the reaction runs.
    doc->validator.setMainModel(std::weak_ptr<QXUIDocumentProtocol>(doc));
    EXPECT_TRUE(reaction->reactionMark(134));
    EXPECT_EQ(doc->history.undos, 1);
}

} // namespace
