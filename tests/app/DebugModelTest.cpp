/*
 * Checks the debug model: how it fits a size between its smallest and largest side, which values
 * it stores in the standard defaults, and whom it notifies. The model reads its values when built,
 * so tests prepare the storage first and build the model after. A restart is imitated by resetting
 * the defaults and building a second model.
 */
#include "AppTestSupport.h"

#include "app/Application/UserStories/Debug/QXCorDebugModel.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class Recorder : public QXCorDebugModelObservingProtocol {
public:
    void debugModelDidChangeShowFPSFlag(QXCorDebugModel*) override { calls << QStringLiteral("fps"); }
    void debugModelDidChangeMinSideLength(QXCorDebugModel*) override { calls << QStringLiteral("min"); }
    void debugModelDidChangeLowResRetinaScale(QXCorDebugModel*) override { calls << QStringLiteral("retina"); }
    QStringList calls;
};

QVariantMap stored()
{
    return platform::UserDefaults::standard().objectForKey(kQXCorDebugStoreKey).toMap();
}

} // namespace

TEST(DebugModel, ProperSizeScalesBetweenTheSides)
{
    resetAppStorage();
    QXCorDebugModel model;
    struct Case {
        QSizeF in, out;
    };
    // The limits are the defaults, 200 and 1700. So 100x400 is doubled to bring its short side to
    // 200, and 3400x1700 is halved to bring its long side to 1700. For 100x3400 both apply, 2 and
    // 0.5, and cancel out.
    const Case cases[] = {
        {{100, 400}, {200, 800}},
        {{3400, 1700}, {1700, 850}},
        {{0, 0}, {0, 0}},
        {{800, 600}, {800, 600}},
        // Both steps measure the given size: a long strip passes the largest side.
        {{100, 3400}, {100, 3400}},
        // A zero side gives no scale rather than an infinite one.
        {{0, 300}, {0, 300}},
    };
    for (const Case& c : cases) {
        const QSizeF result = model.properSizeFromSize(c.in);
        EXPECT_DOUBLE_EQ(result.width(), c.out.width()) << c.in.width() << "x" << c.in.height();
        EXPECT_DOUBLE_EQ(result.height(), c.out.height()) << c.in.width() << "x" << c.in.height();
    }
}

TEST(DebugModel, DefaultsWhenNothingOrAnOldVersionIsStored)
{
    // Two rounds: nothing stored at all, then a dictionary of version 1.0 whose smallest side of
    // 50 must be dropped in favour of 200.
    for (const QVariant& version : {QVariant(), QVariant(1.0)}) {
        resetAppStorage();
        if (version.isValid())
            platform::UserDefaults::standard().setObjectForKey(
                QVariantMap{{kQXCorDebugVersion, version}, {kQXCorDebugMinSideLengthKey, 50.0}}, kQXCorDebugStoreKey);
        QXCorDebugModel model;
        EXPECT_EQ(model.minSideLength(), 200);
        EXPECT_EQ(model.maxSideLength(), 1700);
        EXPECT_TRUE(model.enableLowRes());
        // The default is a float widened to double, which differs from the double 0.6, so the
        // expected value is widened the same way.
        EXPECT_DOUBLE_EQ(model.lowresRetinaScale(), double(0.6f));
        // The defaults were written back, seven entries.
        const QVariantMap values = stored();
        EXPECT_EQ(values.size(), 7);
        EXPECT_EQ(values.value(kQXCorDebugMinSideLengthKey).toDouble(), 200);
        EXPECT_FLOAT_EQ(values.value(kQXCorDebugVersion).toFloat(), 1.1f);
    }
}

TEST(DebugModel, StoredValuesComeBackButShowFPSDoesNot)
{
    resetAppStorage();
    {
        QXCorDebugModel model;
        Recorder recorder;
        model.addObserver(&recorder);
        model.setMinSideLength(320);
        model.setMinSideLength(320); // the same value notifies nobody
        model.setLowresRetinaScale(0.5);
        model.setShowFPS(true);
        // This change is stored but calls no observer, so the list below stays at three entries.
        model.setShowDevelopFilters(true);
        EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("min"), QStringLiteral("retina"), QStringLiteral("fps")}));
        // NaN is unequal to every number, so both going to it and returning to 320 notify: with
        // the first change that makes three. Ending on 320 also leaves that value stored for the
        // restart.
        model.setMinSideLength(std::nan(""));
        model.setMinSideLength(320);
        EXPECT_EQ(recorder.calls.count(QStringLiteral("min")), 3); // a NaN counts as a change
    }
    // Drops the instances in memory, so the next model gets its values from the file.
    platform::UserDefaults::resetForTesting();
    QXCorDebugModel restarted;
    EXPECT_EQ(restarted.minSideLength(), 320);
    EXPECT_DOUBLE_EQ(restarted.lowresRetinaScale(), 0.5);
    EXPECT_TRUE(restarted.showDevelopFilters());
    EXPECT_FALSE(restarted.showFPS());

    restarted.setShowFPS(true);
    // The reset puts the smallest side back to 200 but leaves the FPS flag as it was.
    restarted.resetToDefault();
    EXPECT_EQ(restarted.minSideLength(), 200);
    EXPECT_TRUE(restarted.showFPS());
}

TEST(DebugModel, LensProfileNeedsAProcessor)
{
    QXLcpModel model;
    EXPECT_FALSE(model.lcpAvailable());
}
