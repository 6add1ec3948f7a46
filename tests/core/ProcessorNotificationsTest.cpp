/*
 * Checks how a change reported by a layer or parameter turns into posted notifications. The first
 * tests drive a bare notification queue, which holds infos for a short window, merges equal ones
 * and posts the rest in order, with settings that block, hold or bypass the wait. The next ones go
 * through a whole processor, using parameter changes or direct calls of its child callbacks. Since
 * posting is usually delayed, a test that expects a notification waits for it, and one that
 * expects none lets the event loop run past the window. The last test covers the text key that
 * describes the processor's state.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "engine/effects/BasicEffects.h"
#include "frameworks/QXAdditions.h"

#include <gtest/gtest.h>

using namespace spine;

namespace {

// Has no content because only its address matters, as the object of a posted notification.
struct Sender { };

// A queue of the processor's kind, allowed to send, and what it posted.
struct QueueFixture {
    // Must be declared before the queue, whose initialiser uses it. The queue gets only a weak
    // pointer, so this member is what keeps the sender alive.
    std::shared_ptr<Sender> sender = std::make_shared<Sender>();
    std::shared_ptr<QXNotificationQueue> queue = QXNotificationQueue::initWithNotificationNameSender("TestQueueNotification", std::weak_ptr<Sender>(sender));
    NotificationRecorder posted {"TestQueueNotification"};

    // Without this permission the queue posts nothing that is put into it, and the tests would
    // wait in vain.
    QueueFixture() { queue->setAllowsSendingNotifications(true); }
    QList<QVariantMap> infos() const
    {
        QList<QVariantMap> result;
        for (const auto& n : posted.notifications())
            result.append(n.userInfo);
        return result;
    }
    // Waits for at least the given number and then for another 60 ms, twice the 0.03 s window. The
    // result only tells whether the number was reached; extra posts show up when the caller
    // compares the infos or the count.
    bool settle(int count) const
    {
        const bool reached = heliant::test::waitUntil([&] { return posted.count() >= count; });
        heliant::test::spinEventLoop(std::chrono::milliseconds(60)); // nothing more arrives
        return reached;
    }
};

// A and B share their key and differ only in the value, so the queue has to compare whole infos to
// tell them apart.
const QVariantMap A {{kQXChangeTypeStateInfoKey, "A"}};
const QVariantMap B {{kQXChangeTypeStateInfoKey, "B"}};

} // namespace

TEST(NotificationQueue, EqualInfosCollapseAndMoveToTheEnd)
{
    QueueFixture f;
    for (int i = 0; i < 3; ++i)
        f.queue->queueNotificationWithInfo(A);
    ASSERT_TRUE(f.settle(1));
    EXPECT_EQ(f.infos(), QList<QVariantMap> {A});

    QueueFixture g;
    g.queue->queueNotificationWithInfo(A);
    g.queue->queueNotificationWithInfo(B);
    // The queue goes from A to A, B; the second A then removes the first and joins the end, which
    // gives B, A. The latest occurrence decides the order.
    g.queue->queueNotificationWithInfo(A);
    EXPECT_EQ(g.posted.count(), 0); // held for the window
    ASSERT_TRUE(g.settle(2));
    EXPECT_EQ(g.infos(), (QList<QVariantMap> {B, A}));
    // Once everything is posted no timer may be left, or it would fire for an empty queue.
    EXPECT_FALSE(g.queue->hasDeferTimer());
}

TEST(NotificationQueue, NonReplaceableInfosAreMarkedAndKept)
{
    QueueFixture f;
    // The marker becomes part of the info. Marked A and plain A therefore differ and both stay,
    // while the two marked B are equal and stay only because they may not be replaced.
    f.queue->queueNotificationWithInfoNonReplaceable(A, true);
    f.queue->queueNotificationWithInfo(A);
    f.queue->queueNotificationWithInfoNonReplaceable(B, true);
    f.queue->queueNotificationWithInfoNonReplaceable(B, true);
    ASSERT_TRUE(f.settle(4));
    QVariantMap markedA = A, markedB = B;
    markedA.insert(kQXNonReplaceableNotificationKey, true);
    markedB.insert(kQXNonReplaceableNotificationKey, true);
    EXPECT_EQ(f.infos(), (QList<QVariantMap> {markedA, A, markedB, markedB}));
}

TEST(NotificationQueue, NoInfoIsOneNullEntryAndTheSenderIsTheObject)
{
    QueueFixture f;
    // A missing info is an entry like any other: the two are equal, collapse into one and arrive
    // as an empty map.
    f.queue->queueNotificationWithInfo(std::nullopt);
    f.queue->queueNotificationWithInfo(std::nullopt);
    ASSERT_TRUE(f.settle(1));
    ASSERT_EQ(f.posted.count(), 1);
    EXPECT_TRUE(f.posted.notifications().first().userInfo.isEmpty());
    EXPECT_EQ(f.posted.notifications().first().object.as<Sender>(), f.sender.get());

    QueueFixture g;
    // The fixture held the only owning pointer, so the queue's weak pointer has now expired. The
    // notification still goes out, but without an object.
    g.sender.reset(); // a queue whose sender has gone posts with no object
    g.queue->forcePostNotificationWithInfo(A);
    ASSERT_EQ(g.posted.count(), 1);
    EXPECT_TRUE(g.posted.notifications().last().object.isNull());
}

TEST(NotificationQueue, NotAllowedDropsInfosAndSuspensionHoldsThem)
{
    QueueFixture f;
    // While sending is not allowed, an info put into the queue is not posted even after the window
    // has passed.
    f.queue->setAllowsSendingNotifications(false);
    f.queue->queueNotificationWithInfo(A);
    heliant::test::spinEventLoop(std::chrono::milliseconds(80));
    EXPECT_EQ(f.posted.count(), 0);

    f.queue->setAllowsSendingNotifications(true);
    // Suspending differs from forbidding: the infos are kept in order and go out once the
    // suspension ends, without being queued again.
    f.queue->setSuspended(true);
    f.queue->queueNotificationWithInfo(A);
    f.queue->queueNotificationWithInfo(B);
    heliant::test::spinEventLoop(std::chrono::milliseconds(80));
    EXPECT_EQ(f.posted.count(), 0);
    f.queue->setSuspended(false);
    ASSERT_TRUE(f.settle(2));
    EXPECT_EQ(f.infos(), (QList<QVariantMap> {A, B}));

    f.queue->queueNotificationWithInfo(A);
    f.queue->forcePostDefferedNotifications();
    // Two posts from before plus this one. The count is read without running the event loop, so
    // the forced post must happen inside the call.
    EXPECT_EQ(f.posted.count(), 3); // at once
}

TEST(NotificationQueue, ExceptionalKeysPostAtOnce)
{
    QueueFixture f;
    // An info that contains one of these keys skips the window. It must not stay in the queue
    // either, or it would be posted a second time.
    f.queue->setExceptionalInfoKeys({"urgent"});
    f.queue->queueNotificationWithInfo(QVariantMap {{"urgent", 1}});
    EXPECT_EQ(f.posted.count(), 1);
    EXPECT_TRUE(f.queue->infoQueueArray().isEmpty());
}

TEST(ProcessorStateNotifications, ParameterChangesAreCoalescedUnlessContinuous)
{
    EditFixture f;
    ASSERT_TRUE(f.parameter);
    NotificationRecorder states(kQXImageProcessorStateDidChange);
    f.parameter->setValue(1.0);
    // The two values differ, but the infos name only the kind of change and where it happened, so
    // they are equal and leave one notification.
    f.parameter->setValue(2.0);
    EXPECT_EQ(states.count(), 0); // waits for the 0.03 s window
    ASSERT_TRUE(heliant::test::waitUntil([&] { return states.count() >= 1; }));
    heliant::test::spinEventLoop(std::chrono::milliseconds(60));
    ASSERT_EQ(states.count(), 1); // equal infos collapse
    const QVariantMap info = states.notifications().first().userInfo;
    EXPECT_EQ(info.value(kQXChangeTypeStateInfoKey).toString(), kQXParameterStateInfoType);
    EXPECT_EQ(info.value(kQXEffectIDUserInfoKey).toString(), QString::fromStdString(kord::ExposureEffectID));
    // The recorded object is the address of the protocol base, which can differ from that of the
    // whole processor; the cast makes both sides the same kind of pointer.
    EXPECT_EQ(states.notifications().first().object.as<QXImageProcessorProtocol>(),
        static_cast<QXImageProcessorProtocol*>(f.processor.get()));

    // During a continuous change, such as dragging a slider, the window is skipped and the info is
    // marked as synchronous.
    f.parameter->setInContinuousChange(true);
    f.parameter->setValue(3.0);
    EXPECT_EQ(states.count(), 2); // at once, on the calling thread
    EXPECT_TRUE(states.notifications().last().userInfo.value(kQXProcessingSyncNotifyKey).toBool());

    // Continuous change is still on here, so the switch has to silence the immediate path as well.
    f.processor->setNotify(false);
    f.parameter->setValue(4.0);
    heliant::test::spinEventLoop(std::chrono::milliseconds(80));
    EXPECT_EQ(states.count(), 2);
}

TEST(ProcessorStateNotifications, PositionChangesAnnounceTheLayerIndex)
{
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(0)}));
    NotificationRecorder arrangement(kQXImageProcessorFiltersArrangementDidChange);
    const QVariantMap info {{kQXChangeTypeStateInfoKey, kQXImageLayerPositionDidChange}};
    // The callback is called directly, as if the layer had reported the change; nothing in the
    // list moves.
    processor->childDidChangeStateInfo(processor->layers().at(1), info);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return arrangement.count() == 1; }));
    EXPECT_EQ(arrangement.notifications().first().userInfo.value(QXSublayersIndexes).value<QXIndexSet>(), QXIndexSet {1});

    // The initial layer is not in the list: no index set can hold it, nothing is announced.
    processor->childDidChangeStateInfo(processor->initialLayer(), info);
    processor->childDidChangeStateInfo(nullptr, info);
    heliant::test::spinEventLoop(std::chrono::milliseconds(60));
    EXPECT_EQ(arrangement.count(), 1);
}

TEST(ProcessorStateNotifications, RemovingTheEditedLayerClearsItFirst)
{
    auto processor = QXKordProcessor::makeWithKordProcessor(
        engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(1), engineAdjustmentLayer(0)}));
    auto parent = processor->layers().at(0);
    ASSERT_EQ(parent->subLayers().size(), 1);
    processor->setEditedLayer(parent->subLayers().at(0));
    NotificationRecorder will(kQXImageProcessorEditedLayerWillChange);
    NotificationRecorder did(kQXImageProcessorEditedLayerDidChange);
    // Nothing is actually taken out of the parent here; the callback alone reports a removal. The
    // edited layer and both counts are checked without waiting, so the change has to be complete
    // when the call returns.
    processor->childDidChangeStateInfo(
        parent, {{kQXChangeTypeStateInfoKey, QXLayerDidChangeSublayersNotification}, {kQXRemoveLayerKey, true}, {kQXModifyedLayer, QVariant::fromValue(std::shared_ptr<QXLayerProtocol>(parent))}});
    EXPECT_FALSE(processor->editedLayer());
    EXPECT_EQ(will.count(), 1);
    EXPECT_EQ(did.count(), 1);
}

TEST(ProcessorStateNotifications, ProgressRequestOutsideAHistoryRestorePostsNothing)
{
    EditFixture f;
    NotificationRecorder hard(kQXImageProcessorHardStateStartChangeNotification);
    f.processor->childWillChangeStateInfo(f.layer, {{kQXChangeTypeStateInfoKey, QXLayerDidChangeStateNotification}, {QXLayerDidChangeStateNeedProgress, true}});
    // Read directly after the call: the progress flag in the info is not enough by itself to post
    // the hard-state notification or to set the processor's own flag.
    EXPECT_EQ(hard.count(), 0);
    EXPECT_FALSE(f.processor->needProgressForChangingState());
}

TEST(ProcessorStateKey, TextFollowsLayersActiveLayerCropOrientationAndClipping)
{
    auto processor = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(0)}));
    const auto a = processor->layers().at(0)->stateHash();
    const auto b = processor->layers().at(1)->stateHash();
    const auto i = processor->initialLayer()->stateHash();
    // The key lists the layers from the bottom up, then the initial layer, then four numbers, all
    // joined by colons. The hashes are read beforehand, while nothing has been changed yet.
    EXPECT_EQ(processor->stateIDWithCropInfo(true), QStringList({a, b, i, "1", "1", "0", "0"}).join(":"));

    QString key = processor->stateIDWithCropInfo(true);
    // Compares the key with the one from the previous call and then stores the new one. Each step
    // is thus measured against the step before it, so this has to be called once after each
    // change.
    auto changed = [&] {
        const QString now = processor->stateIDWithCropInfo(true);
        const bool differs = now != key;
        key = now;
        return differs;
    };
    processor->setOrientationSilent(6);
    EXPECT_TRUE(changed());
    processor->setActiveLayerAndSkipStateDidChangeNotification(processor->layers().at(0), true);
    EXPECT_TRUE(changed());
    auto crop = std::make_shared<QXWCropDescription>();
    crop->setCropRect(QRectF(1, 2, 3, 4));
    processor->setCropDescriptionSilent(crop);
    EXPECT_TRUE(changed());
    // Leaving out the crop still keeps the last two flags, both 0 at this point; the first of them
    // turns to 1 once hot pixels are shown.
    EXPECT_EQ(processor->stateIDWithCropInfo(false), processor->stateHashWithCropInfo(false) + ":0:0");
    processor->setShowHotPixelsSilent(true);
    EXPECT_TRUE(changed());
    EXPECT_TRUE(key.endsWith(":1:0"));
    // This layer lies above the active one, at position 0, and yet its state still counts towards
    // the key.
    processor->layers().at(1)->setEnabled(false);
    EXPECT_TRUE(changed());
    EXPECT_FALSE(changed()); // nothing else moves it
}
