/*
 * Pins down how the tool settings behave: where radii and strengths stop, which changes are
 * announced, and how modifier keys and the pen's eraser end switch modes. Most tests set a value,
 * read it back and count the notifications gathered by a log created beforehand. Dodge and burn
 * strokes run against a recording layer, so the order of the calls made on it can be compared as
 * text. The last tests look at the pixels of a drawn brush image and at how a filter model follows
 * its current effect.
 */
#include "AppTestSupport.h"
#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXCropModeSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"

#include <QStringList>

#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(BrushSettings, RadiusClampsAndAnnouncesOnlyChanges)
{
    QXBrushSettings brush;
    NotificationLog cursor({QXCursorDidChangeNotification});
    NotificationLog changed({kQXBrushSettingsDidChangeNotification});

    // 300 is above the limit and is stored as 200. The change is announced twice over, once for
    // the cursor and once for the settings, with the brush itself as the sender.
    brush.setBrushRadius(300);
    EXPECT_EQ(brush.brushRadius(), 200);
    EXPECT_EQ(cursor.notifications.size(), 1u);
    ASSERT_EQ(changed.notifications.size(), 1u);
    EXPECT_EQ(changed.notifications[0].object.as<QXBrushSettings>(), &brush);
    EXPECT_TRUE(brush.isBrushRadiusMax());

    // The radius is already 200, so neither notification is posted again.
    brush.setBrushRadius(200);
    EXPECT_EQ(cursor.notifications.size(), 1u);
    EXPECT_EQ(changed.notifications.size(), 1u);

    // A step this large would go below the lower limit, so the radius stops at 5.
    brush.changeBrushRadiusWithStep(-100);
    EXPECT_EQ(brush.brushRadius(), 5);
    EXPECT_TRUE(brush.isBrushRadiusMin());
}

// Alt and the eraser end work as an exclusive or: either one alone erases, both together paint.
// `drawState` follows Alt only, which is why it is back at 0 at the end while the brush still
// erases.
TEST(BrushSettings, AltSwitchesPaintToEraseAndTheEraserEndInvertsIt)
{
    QXBrushSettings brush;
    EXPECT_FALSE(brush.isEraseBrush());
    brush.flagsChanged(QXModifierOption);
    EXPECT_EQ(brush.drawState(), 1);
    EXPECT_TRUE(brush.isEraseBrush());
    brush.proximityChanged(kQXPointingDeviceTypeEraser, true);
    EXPECT_FALSE(brush.isEraseBrush());
    brush.flagsChanged(0);
    EXPECT_EQ(brush.drawState(), 0);
    EXPECT_TRUE(brush.isEraseBrush());
    // The pen's tip (any other device type) changes nothing.
    brush.proximityChanged(1, false);
    EXPECT_TRUE(brush.tabletEraserActivated());
}

TEST(CloneAndStampSettings, SizeLimitsAreReachable)
{
    QXCloneAndStampSettings clone;
    clone.setBrushRadius(100);
    // The maximum is reported at 100 already, although the setter still accepts 200, so this flag
    // is not the same limit as the clamp.
    EXPECT_TRUE(clone.isCloneBrushRadiusMax());
    clone.setBrushRadius(200);
    EXPECT_EQ(clone.brushRadius(), 200);

    // The decrease limit is reported where the clamp stops the radius.
    for (int i = 0; i < 40; ++i)
        clone.changeCloneBrushRadiusWithStep(-1);
    EXPECT_EQ(clone.brushRadius(), 5);
    EXPECT_TRUE(clone.isCloneBrushRadiusMin());
    // One step up from 5 must clear the minimum flag, or it would stay set after the radius has
    // moved.
    clone.changeCloneBrushRadiusWithStep(1);
    EXPECT_FALSE(clone.isCloneBrushRadiusMin());
}

TEST(EraseSettings, StepsStopAtTheirLimitsAndModesSwitch)
{
    QXEraseSettings erase;
    EXPECT_EQ(erase.drawMode(), 0);
    EXPECT_EQ(erase.brushRadius(), 10);
    // One step from 98 would pass the limit, so it lands on 100, and the next step changes
    // nothing.
    erase.setBrushRadius(98);
    erase.changeEraseBrushRadiusWithStep(1);
    EXPECT_EQ(erase.brushRadius(), 100);
    erase.changeEraseBrushRadiusWithStep(1);
    EXPECT_EQ(erase.brushRadius(), 100);
    EXPECT_TRUE(erase.isEraseBrushRadiusMax());

    // Modifier changes count only while brushing or erasing.
    erase.flagsChanged(QXModifierOption);
    EXPECT_EQ(erase.drawMode(), 0);
    // Showing and then hiding the polygon mode leaves draw mode 1, where Alt does count: pressing
    // it gives 2 and letting go returns to 1. Before this, in mode 0, the same key had no effect.
    erase.showPoligonMode();
    erase.hidePoligonMode();
    EXPECT_EQ(erase.drawMode(), 1);
    erase.flagsChanged(QXModifierOption);
    EXPECT_EQ(erase.drawMode(), 2);
    erase.flagsChanged(0);
    EXPECT_EQ(erase.drawMode(), 1);

    erase.resetSettings();
    EXPECT_EQ(erase.drawMode(), 0);
    EXPECT_EQ(erase.brushRadius(), 10);
}

// Writes each modifying call to `log` as short text, so a test can compare a whole sequence at
// once. `enabled` and `mask` also change with the calls, so the settings find the layer in the
// state that their earlier calls left it in. Booleans are logged as 1 or 0.
class RecordingDodgeBurnLayer : public QXDodgeBurnLayerProtocol {
public:
    QStringList log;
    bool enabled = false;
    bool mask = false;
    bool isLayerEnabled() const override { return enabled; }
    void setLayerEnabled(bool on) override { enabled = on, log << QStringLiteral("enabled %1").arg(on); }
    bool dodgeBurnLayerHasMask() const override { return mask; }
    // From here on the layer reports a mask, which lets a later stroke go without creating
    // another.
    void createDodgeBurnMaskFilledWith(double v) override { mask = true, log << QStringLiteral("create %1").arg(v); }
    void fillDodgeBurnMaskWith(double v) override { log << QStringLiteral("fill %1").arg(v); }
    void cancelDodgeBurnMaskStroke() override { log << QStringLiteral("cancel"); }
    void setDodgeBurnMaskEnabled(bool on) override { log << QStringLiteral("maskEnabled %1").arg(on); }
    void saveAndUpdateDodgeBurnMask() override { log << QStringLiteral("save"); }
    void setUpOverlayBlend() override { log << QStringLiteral("overlay"); }
    void beginDodgeBurnStroke(int mode, bool) override { log << QStringLiteral("begin %1").arg(mode); }
    // Only radius and opacity are logged; the point and the last value are dropped, so tests can't
    // check them through this log.
    void paintDodgeBurnMaskAt(const QPointF&, double radius, double opacity, double) override
    {
        log << QStringLiteral("paint %1 %2").arg(radius).arg(opacity);
    }
};

TEST(DodgeBurnSettings, EachStateKeepsItsOwnValues)
{
    QXDodgeBurnSettings settings;
    settings.setBrushRadius(80);
    settings.setStrength(30);
    settings.setState(QXDodgeBurnSettings::Burn);
    // The 80 was set while in Dodge, so Burn still has its own 50.
    EXPECT_EQ(settings.brushRadius(), 50);
    settings.setBrushRadius(120);
    settings.setState(QXDodgeBurnSettings::Dodge);
    EXPECT_EQ(settings.brushRadius(), 80);
    EXPECT_EQ(settings.strength(), 30);
    EXPECT_EQ(settings.radiusForState(QXDodgeBurnSettings::Burn), 120);

    // Erase keeps no strength of its own and ignores strength steps.
    settings.setState(QXDodgeBurnSettings::Erase);
    EXPECT_EQ(settings.strength(), 100);
    // In Erase the strength reads 100 whatever is set or stepped, and the 30 stored for Dodge must
    // survive the detour.
    settings.setStrength(500);
    EXPECT_EQ(settings.strength(), 100);
    settings.changeStrengthWithStep(-1);
    EXPECT_EQ(settings.strength(), 100);
    settings.setState(QXDodgeBurnSettings::Dodge);
    EXPECT_EQ(settings.strength(), 30);

    NotificationLog stateChanged({QXDodgeBurnStateDidChangeNotification});
    NotificationLog cursor({QXCursorDidChangeNotification});
    // Setting the state it already has still posts both notifications, unlike setting an unchanged
    // brush radius.
    settings.setState(QXDodgeBurnSettings::Dodge);
    EXPECT_EQ(stateChanged.notifications.size(), 1u);
    EXPECT_EQ(cursor.notifications.size(), 1u);
}

TEST(DodgeBurnSettings, FirstStrokeOnADisabledLayerSetsItUp)
{
    QXDodgeBurnSettings settings;
    auto layer = std::make_shared<RecordingDodgeBurnLayer>();
    settings.setLayerAccess(layer);
    settings.updateWithValues({0, {0.5, 0.5}, 1, 1000, 500, false});
    // The order matters: the layer is switched off while the mask is created with 0.5, enabled and
    // saved and the blend is set up, and is switched on again only before the stroke begins.
    EXPECT_EQ(layer->log, (QStringList {"enabled 0", "create 0.5", "maskEnabled 1", "save", "overlay", "enabled 1", "begin 1"}));

    layer->log.clear();
    settings.updateWithValues({1, {0.5, 0.5}, 2, 1000, 500, false});
    // The layer is now enabled and has a mask, so nothing is set up again and only the paint call
    // is logged.
    EXPECT_EQ(layer->log, (QStringList {"paint 0.05 50"}));
    layer->log.clear();
    settings.setState(QXDodgeBurnSettings::Burn);
    settings.updateWithValues({0, {0.5, 0.5}, 1, 1000, 500, false});
    // Only the mode passed to the stroke changes with the state: 1 for Dodge, 0 for Burn.
    EXPECT_EQ(layer->log, (QStringList {"begin 0"}));
}

TEST(CropModeSettings, ValidityAndChanges)
{
    // A side of exactly 50 is enough, while 49.9 is not, so sizes are compared without rounding
    // up.
    struct Case {
        QRectF rect;
        bool valid;
    };
    for (const Case& c : {Case {{0, 0, 49, 200}, false}, Case {{0, 0, 50, 50}, true}, Case {{10, 10, 200, 49.9}, false}}) {
        auto description = std::make_shared<QXWCropDescription>();
        description->setCropRect(c.rect);
        EXPECT_EQ(QXCropModeSettings::isValidCropDescription(description), c.valid) << c.rect.width() << "x" << c.rect.height();
    }
    EXPECT_FALSE(QXCropModeSettings::isValidCropDescription(nullptr));

    QXCropModeSettings settings;
    NotificationLog changed({kQXCropModeSettingsCropDescriptionDidChange});
    auto description = std::make_shared<QXWCropDescription>();
    // The starting description is a separate object, because `description` is changed in place
    // below and the starting point must not change with it.
    settings.setInitialCropDescription(std::make_shared<QXWCropDescription>(*description));
    settings.setCropDescription(description);
    // Passing the same description a second time posts nothing, so the count stays at one.
    settings.setCropDescription(description);
    EXPECT_EQ(changed.notifications.size(), 1u);
    EXPECT_FALSE(settings.cropDescriptionHasChanges());
    description->setGuidesType(3);
    // The reset covers the rectangle and the aspect ratio but keeps the guides type, so the 3 set
    // just before is still there.
    settings.resetCropDescriptionToOriginalImageSize({640, 480});
    EXPECT_EQ(settings.cropDescription()->cropRect(), QRectF(0, 0, 640, 480));
    EXPECT_EQ(settings.cropDescription()->guidesType(), 3);
    EXPECT_EQ(settings.cropDescription()->aspectRatio(), QXAspectRatioOriginal);
    EXPECT_TRUE(settings.cropDescriptionHasChanges());
}

TEST(TransformSettings, LockTakesTheCurrentAspectRatio)
{
    QXTransformSettings settings;
    NotificationLog changed({QXTransformSettingsDidChangeNotification});
    NotificationLog lock({QXTransformSettingsLockStatusDidChange});
    settings.setSize({300, 200});
    settings.setSize({300, 200});
    EXPECT_EQ(changed.notifications.size(), 1u);
    settings.setLocked(true);
    // 300 / 200 gives 1.5. After the size becomes 100x100 and the lock is released, the ratio
    // reads 1.0. Locking and unlocking each post one notification.
    EXPECT_DOUBLE_EQ(settings.aspectRatio(), 1.5);
    settings.setSize({100, 100});
    settings.setLocked(false);
    EXPECT_DOUBLE_EQ(settings.aspectRatio(), 1.0);
    EXPECT_EQ(lock.notifications.size(), 2u);
    // The capital E in the posted name is part of its value; an observer that matches by text
    // needs this exact spelling.
    ASSERT_EQ(lock.notifications[0].name, QStringLiteral("QXTransformSEttingsLockStatusDidChange"));

    // Freshly made denoise settings have no parameter, so callers have to expect null.
    EXPECT_EQ(QXDenoiseSettings().denoiseEffectParameter(), nullptr);
}

// The image is 100 pixels wide with its centre at (50, 50), so a distance of 1.0 equals 50 pixels
// and r = 0.4 is 20 pixels. The pixel 10 below the centre is halfway through the fade, and the one
// 25 below lies outside it.
TEST(BrushSettings, ButtonImageHasNoSolidCoreAtFullSoftness)
{
    QXBrushSettings brush; // radius 50 of 200, softness 100, opacity 100: r = 0.4, s = 0
    const QImage image = brush.brushImagePushed(false);
    ASSERT_EQ(image.size(), QSize(100, 100));
    EXPECT_GT(qAlpha(image.pixel(50, 50)), 230);
    const int halfway = qAlpha(image.pixel(50, 60)); // a fade from the centre to r
    EXPECT_GT(halfway, 80);
    EXPECT_LT(halfway, 180);
    EXPECT_EQ(qAlpha(image.pixel(50, 75)), 0);

    brush.setSoftness(0); // s = r - 0.1: a solid core of radius 15 pixels
    const QImage hard = brush.brushImagePushed(true);
    // With s = 0.3 the core reaches 15 pixels, so a pixel 12 from the centre must be fully opaque.
    EXPECT_EQ(qAlpha(hard.pixel(50, 62)), 255);
}

// Counts effect and parameter changes separately, so a test can tell which of the two callbacks
// ran.
class FilterObserver : public QXActiveFilterModelObservingProtocol {
public:
    int effectChanges = 0;
    int parameterChanges = 0;
    void topBottomEffectDidChange(QXActiveFilterModel*) override { ++effectChanges; }
    void topBottomParamDidChange(QXActiveFilterModel*) override { ++parameterChanges; }
};

TEST(FilterModels, ActiveFilterFollowsItsEffectOnly)
{
    auto first = std::make_shared<QXIPEffect>();
    auto second = std::make_shared<QXIPEffect>();
    QXActiveFilterModel model;
    FilterObserver observer;
    model.addObserver(&observer);
    model.setTopBottomEffect(first);
    // Setting the same effect again is not a change, so observers hear of it once.
    model.setTopBottomEffect(first);
    EXPECT_EQ(observer.effectChanges, 1);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.postNotificationName(kQXEffectParameterDidChange, first);
    EXPECT_EQ(observer.parameterChanges, 1);
    model.setTopBottomEffect(second);
    // The first effect is no longer the active one, so its notification must not be passed on; the
    // count stays at 1 until the second effect posts.
    center.postNotificationName(kQXEffectParameterDidChange, first);
    EXPECT_EQ(observer.parameterChanges, 1);
    center.postNotificationName(kQXEffectParameterDidChange, second);
    EXPECT_EQ(observer.parameterChanges, 2);
    // The observer is registered by address and, being declared after the model, is destroyed
    // before it, so it is removed first.
    model.removeObserver(&observer);

    QXVignetteSettings vignette;
    vignette.setEffect(first);
    // For this bare effect the crop mode is the largest 64-bit value rather than 0, so 0 can't be
    // read as "no mode".
    EXPECT_EQ(vignette.cropMode(), std::numeric_limits<std::int64_t>::max());
}

} // namespace
