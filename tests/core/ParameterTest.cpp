/*
 * Checks how a parameter turns a changed value or changed optional data into a report to its
 * parent, a history step and a notification. Most of this runs on a bare parameter with a stub
 * parent, without an engine; one test uses a full processor to follow a value through the queue.
 * Notifications can arrive late, so the tests run the event loop or wait before counting them. The
 * remaining tests cover resetting, copying, syncing and hashing.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Parameters/QXIPParameter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace spine;

namespace {

// A parent with a full name and a history manager, that records the reports it gets.
class ParentStub : public QXParentProtocol {
public:
    std::shared_ptr<QXHistoryManager> manager;
    QList<QVariantMap> reports;
    void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>&, const QVariantMap&) override { }
    void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>&, const QVariantMap& info) override { reports.append(info); }
    // No queue: with this parent there is no engine work, only reports and history.
    std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const override { return nullptr; }
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override { return manager; }
    // Shows up as the "F: " at the start of the step names.
    QString fullName() const override { return "F"; }
    void childInvalidated(const std::shared_ptr<QXStateChild>&) override { }
};

// `history` is declared first and so destroyed last, after the parameter and the parent that use
// its manager.
struct ParameterFixture {
    HistoryFixture history;
    std::shared_ptr<ParentStub> parent = std::make_shared<ParentStub>();
    std::shared_ptr<QXIPParameter> parameter = std::make_shared<QXIPParameter>();
    ParameterFixture()
    {
        parent->manager = history.manager;
        parameter->setName("Saturation");
        parameter->setIdentifier("saturation");
        parameter->setParent(parent);
    }
    QString detailOfLastStep() const
    {
        // Needs at least one registered step, as last() must not be called on an empty list.
        return history.manager->historyDictsArray().last().toMap().value("additionalInfo").toString();
    }
};

} // namespace

TEST(Parameter, ValueChangesNameTheirStepWithTheValueText)
{
    struct Case {
        double value;
        const char* detail;
    };
    ParameterFixture f;
    f.parameter->setHistoryPrefix("Red");
    // The sign is written for positive values but not for zero, and the fraction is cut off: -3.7
    // gives "-3", not "-4". Zero comes last because setting it on a new parameter would be no
    // change.
    for (const Case& c : {Case {12, "+12"}, Case {-3.7, "-3"}, Case {0, "0"}}) {
        f.history.pass();
        f.parameter->setValue(c.value);
        EXPECT_EQ(f.history.names().last(), "F: Red: Saturation");
        EXPECT_EQ(f.detailOfLastStep(), c.detail) << c.value;
    }
    f.parameter->setNumberMultiplier(0.01);
    // With a multiplier the text shows two decimals: 50 x 0.01 = 0.50.
    EXPECT_EQ(f.parameter->valueTextForValue(50), "+0.50");
    f.parameter->setDiscreteValues({"Low", "Mid", "High"});
    // The results fit one name for each ten of the value, rounded to the nearest: 14 gives index
    // 1, 15 and 20 give index 2, and 90 would be index 9.
    EXPECT_EQ(f.parameter->valueTextForValue(14), "Mid");
    EXPECT_EQ(f.parameter->valueTextForValue(15), "High");
    EXPECT_EQ(f.parameter->valueTextForValue(20), "High");
    EXPECT_EQ(f.parameter->valueTextForValue(90), ""); // beyond the list: no name, no crash
    f.parameter->setDiscreteValues({"Only"});
    // A single name is used even for a value that would lie beyond the list.
    EXPECT_EQ(f.parameter->valueTextForValue(90), "Only");
    f.parameter->setNumberMultiplier(std::nullopt);
    f.parameter->setDiscreteValues({});
    // Well past the range of a 32-bit integer, yet written in full and without an exponent.
    EXPECT_EQ(f.parameter->valueTextForValue(1e12), "+1000000000000");
    f.parameter->setHistoryName("Sat");
    f.parameter->setHistorySuffix(" (R)");
    // The history name replaces the parameter's own name, while the suffix is appended as it
    // stands, including its space.
    EXPECT_EQ(f.parameter->actionNameForValueChange(), "F: Red: Sat (R)");
}

TEST(Parameter, OnlyRealChangesCount)
{
    ParameterFixture f;
    NotificationRecorder changed(QXEffectParamDidChangeNotification);
    f.parameter->setValue(0); // the stored value
    // Gives a late notification time to arrive; counting at once could miss it.
    heliant::test::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(f.parent->reports.isEmpty());
    EXPECT_TRUE(f.history.names().isEmpty());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.parameter->setValue(nan);
    f.history.pass();
    f.parameter->setValue(nan); // NaN never equals: a change again
    EXPECT_EQ(f.parent->reports.size(), 2);
    const QVariantMap info = f.parent->reports.first();
    EXPECT_EQ(info.value(kQXChangeTypeStateInfoKey).toString(), kQXParameterStateInfoType);
    EXPECT_EQ(info.value(kQXParameterIDKey).toString(), "saturation");
    // A plain setValue does not ask for synchronous processing, and the do-not-reset key is left
    // out altogether rather than sent as false.
    EXPECT_FALSE(info.value(kQXProcessingSyncNotifyKey).toBool());
    EXPECT_FALSE(info.contains(kQXParameterDoNotResetKey));

    auto orphan = std::make_shared<QXIPParameter>(); // no parent: still announced
    NotificationRecorder orphanChanged(QXEffectParamDidChangeNotification, platform::NotificationObject(orphan.get()));
    orphan->setValue(1);
    EXPECT_TRUE(heliant::test::waitUntil([&] { return orphanChanged.count() == 1; }));
}

TEST(Parameter, SetValueRegistersAnnouncesAndQueuesExactlyOneEnginePush)
{
    EditFixture f;
    ASSERT_TRUE(f.parameter);
    NotificationRecorder changed(QXEffectParamDidChangeNotification, platform::NotificationObject(f.parameter.get()));
    auto queue = f.processor->imageProcessingQueue();
    {
        // Holds the queue so that the push stays countable and the engine keeps its old value. The
        // history step is there already, so it does not wait for the queue.
        QueueBlocker blocker(*queue);
        f.parameter->setValue(2);
        EXPECT_EQ(f.history.names(), QStringList {"Layer 1: exposure"});
        EXPECT_EQ(f.history.manager->historyDictsArray().last().toMap().value("additionalInfo").toString(), "+2");
        EXPECT_EQ(queue->operationCount(), 2); // the blocker and the push
        EXPECT_FLOAT_EQ(f.engineValue(), 0.f);
    }
    // Comes after the blocker's scope has ended, since the queue cannot drain while it is held.
    ASSERT_TRUE(drain(*queue));
    EXPECT_FLOAT_EQ(f.engineValue(), 2.f);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return changed.count() == 1; }));
    EXPECT_TRUE(changed.allOnMainThread());
    // The step holds the state from before the change.
    f.history.pass();
    // Undoing must lead back to 0, so the step stores the old value although its detail shows
    // "+2".
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.history.manager, f.history.uuidAt(0)), 0);
}

TEST(Parameter, ContinuousChangesRegisterOneStepHoldingTheStateBeforeTheBurst)
{
    ParameterFixture f;
    // The document's state follows the parameter, as the engine would.
    f.parameter->setNumberMultiplier(std::nullopt);
    for (double value : {5.0, 6.0, 7.0}) {
        f.parameter->setContinuousChangedValue(value);
        // Follows the parameter change, so a state saved during the first change still holds 0.
        f.history.delegate->setValue(int(value));
        f.history.pass();
    }
    f.parameter->setContinuousChangedValue(7.0); // unchanged: nothing scheduled
    ASSERT_EQ(f.history.names().size(), 1);
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.history.manager, f.history.uuidAt(0)), 0);
    EXPECT_DOUBLE_EQ(f.parameter->value(), 7.0);
    // 2 s after the last change the step's detail follows the final value.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return f.detailOfLastStep() == "+7"; }, std::chrono::seconds(15)));
    // The detail was updated in place: three changes and the delayed update still make one step.
    EXPECT_EQ(f.history.names().size(), 1);
    // One undo goes from 7 straight to 0, past the intermediate values 5 and 6.
    f.history.manager->undo();
    EXPECT_TRUE(heliant::test::waitUntil([&] { return f.history.delegate->value() == 0; }));

    // A later burst registers a step of its own at once (here in place of the undone one).
    f.history.pass();
    f.parameter->setContinuousChangedValue(9.0);
    EXPECT_EQ(f.history.names().size(), 1);
    EXPECT_EQ(f.detailOfLastStep(), "+9");
    // The new step took the place of the undone one, so there is nothing left to redo.
    EXPECT_FALSE(f.history.manager->canRedo());
}

TEST(Parameter, OptionalDataChangesAreIdentityBasedAndNamed)
{
    ParameterFixture f;
    NotificationRecorder changed(QXEffectPramaDidChangeOptionalData);
    const QXOptionalData path = makeOptionalData("/x/y/paper.jpg");
    f.parameter->setOptionalDataOfType(path, 4);
    EXPECT_EQ(f.history.names().last(), "F: ");
    // A path is shortened to its file name for the step's detail.
    EXPECT_EQ(f.detailOfLastStep(), "paper.jpg");
    EXPECT_EQ(f.parent->reports.last().value(QXParameterOptionalDataTypeKey).toULongLong(), 4u);
    f.parameter->setOptionalDataOfType(path, 4); // the very same object: nothing
    EXPECT_EQ(f.parent->reports.size(), 1);
    f.history.pass();
    f.parameter->setOptionalDataOfType(makeOptionalData(QVariantList {0.1, 0.9}), 1);
    EXPECT_EQ(f.history.names().last(), "F: Saturation Changed");
    f.history.pass();
    f.parameter->setOptionalDataOfType(makeOptionalData(QVariantMap {{QXParameterOptionalDataPathKey, "/p/profile.dcp"},
                                           {QXParameterOptionalDataOrigFileNameKey, "Camera"}}),
        5);
    // The original file name is preferred to the one in the path, which would be "profile.dcp".
    EXPECT_EQ(f.detailOfLastStep(), "Camera");
    // Three notifications for four calls, as passing the same object again did not count.
    EXPECT_TRUE(heliant::test::waitUntil([&] { return changed.count() == 3; }));
}

TEST(Parameter, ResetAndCopy)
{
    ParameterFixture f;
    f.parameter->setDefaultValue(1);
    f.parameter->setValue(4);
    f.parameter->setDoNotReset(true);
    NotificationRecorder resets(QXEffectParamResetNotification);
    f.parameter->reset();
    heliant::test::spinEventLoop(std::chrono::milliseconds(20));
    // A blocked reset is silent as well: the value stays and nothing is announced.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_DOUBLE_EQ(f.parameter->value(), 4);
    f.parameter->setDoNotReset(false);
    f.parameter->reset();
    EXPECT_DOUBLE_EQ(f.parameter->value(), 1);

    QXIPParameter source;
    source.setIdentifier("saturation");
    source.setDefaultValue(2);
    source.setMinValue(-5);
    source.setMaxValue(5);
    source.setValue(3);
    f.parameter->setValue(4); // not the default: kept without override
    f.parameter->copyValuesFromParameterOverrideNonDefault(source, false);
    EXPECT_DOUBLE_EQ(f.parameter->value(), 4);
    // The default and the range are copied even when the value is kept.
    EXPECT_DOUBLE_EQ(f.parameter->defaultValue(), 2);
    EXPECT_DOUBLE_EQ(f.parameter->maxValue(), 5);
    f.parameter->copyValuesFromParameterOverrideNonDefault(source, true);
    EXPECT_DOUBLE_EQ(f.parameter->value(), 3);

    // With normalised mappers the value keeps its slider position.
    const auto mapper = [](double low, double high) {
        // Maps a position from 0 to 1 onto the range, or back when `reverse` is set. For 0..10,
        // position 0.5 gives 5 and value 5 gives 0.5; for -5..5 the same position would give 0.
        return [low, high](double x, bool reverse) { return reverse ? (x - low) / (high - low) : low + x * (high - low); };
    };
    f.parameter->setMinValue(0);
    f.parameter->setMaxValue(10);
    f.parameter->setValue(5);
    f.parameter->setNormalizedValueMapper(mapper(0, 10));
    source.setNormalizedValueMapper(mapper(-5, 5));
    f.parameter->copyValuesFromParameterOverrideNonDefault(source, false);
    EXPECT_DOUBLE_EQ(f.parameter->value(), 5); // the mapper is not copied: still 0..10, position 0.5
}

TEST(Parameter, SyncRefusesOtherIdentifiers)
{
    auto source = std::make_shared<QXIPParameter>();
    source->setIdentifier("a");
    auto mirror = std::make_shared<QXIPParameter>();
    mirror->setIdentifier("b");
    EXPECT_FALSE(mirror->syncWithParameter(source));
    // The refused source was not remembered, so there is nothing to sync with.
    EXPECT_FALSE(mirror->syncParameter());
    EXPECT_FALSE(mirror->syncWithParameter(nullptr));
    mirror->setIdentifier("a");
    source->setValue(8);
    EXPECT_TRUE(mirror->syncWithParameter(source));
    // The value is taken over by the sync call itself, without a further syncParameter.
    EXPECT_DOUBLE_EQ(mirror->value(), 8);
}

TEST(Parameter, HashFollowsValueIdentifierAndData)
{
    QXIPParameter a, b;
    a.setIdentifier("x");
    b.setIdentifier("x");
    a.setValue(1.5);
    b.setValue(1.5);
    EXPECT_EQ(a.hash(), b.hash());
    b.setValue(1.502);
    EXPECT_NE(a.hash(), b.hash());
    b.setIdentifier("y");
    // The value goes back to 1.5 so that the identifier is the only difference left; the next step
    // does the same for the data.
    b.setValue(1.5);
    EXPECT_NE(a.hash(), b.hash());
    b.setIdentifier("x");
    b.setOptionalDataOfType(makeOptionalData(QVariantMap {{"k", 1}}), 5);
    EXPECT_NE(a.hash(), b.hash());

    // Values count in thousandths truncated towards zero: neither rounded nor floored.
    QXIPParameter c;
    c.setIdentifier("x");
    // 1.5009 is 1500.9 thousandths and is cut to 1500, the same as 1.5. Rounding would give 1501.
    const double sameAsOneAndAHalf[] = {1.5009, 1.5};
    for (double value : sameAsOneAndAHalf) {
        c.setValue(value);
        EXPECT_EQ(c.hash(), a.hash()) << value;
    }
    QXIPParameter zero;
    zero.setIdentifier("x");
    zero.setValue(0);
    // -0.9 thousandths is cut to 0, where flooring would give -1. The value -0.001 is a full
    // thousandth and has to differ.
    c.setValue(-0.0009);
    EXPECT_EQ(c.hash(), zero.hash());
    c.setValue(-0.001);
    EXPECT_NE(c.hash(), zero.hash());

    // A value too large for the integer range hashes the same each time.
    a.setValue(std::numeric_limits<double>::infinity());
    c.setValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(a.hash(), c.hash());
}
