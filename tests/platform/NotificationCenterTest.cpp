/*
 * Exercises a notification centre whose observers filter on name, sender object or both, and can
 * be removed by token or by owner. Each test builds its own center, registers callbacks that write
 * into captured locals, posts, and compares what was recorded. Plain posts call the observers
 * before they return, so results are checked at once. Posts to the main thread are queued, so
 * those tests must let the event loop run before looking.
 */
#include "platform/NotificationCenter.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The virtual destructor makes the type polymorphic, and `tag` lets a callback show that it
// received the very object that was posted.
struct Sender {
    virtual ~Sender() = default;
    int tag = 0;
};
struct Base2 {
    virtual ~Base2() = default;
    int other = 0;
};
// With Base2 listed first, the Sender part does not sit at the start of the object, so a Sender
// pointer and a DerivedSender pointer to one object hold different addresses.
struct DerivedSender : Base2, Sender { };

} // namespace

TEST(NotificationCenter, MatchesByNameAndObjectWithNullMeaningAny)
{
    NotificationCenter center;
    Sender a, b;
    std::vector<QString> hits;
    // The four observers cover each combination of given and null name and object. The returned
    // tokens are dropped, and the registrations stay in force all the same.
    center.addObserver(QStringLiteral("N"), &a, [&](const Notification&) { hits.push_back(QStringLiteral("N/a")); });
    center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { hits.push_back(QStringLiteral("N/any")); });
    center.addObserver(QString(), &b, [&](const Notification&) { hits.push_back(QStringLiteral("any/b")); });
    center.addObserver(QString(), nullptr, [&](const Notification&) { hits.push_back(QStringLiteral("any/any")); });

    struct Case {
        QString name;
        Sender* object;
        std::vector<QString> expected;
    };
    // The expected lists also fix the order of delivery, which is the order of registration. A
    // null object in a post is no wildcard: posting N with nullptr reaches N/any and any/any but
    // not N/a.
    const std::vector<Case> cases {
        {QStringLiteral("N"), &a, {QStringLiteral("N/a"), QStringLiteral("N/any"), QStringLiteral("any/any")}},
        {QStringLiteral("N"), &b, {QStringLiteral("N/any"), QStringLiteral("any/b"), QStringLiteral("any/any")}},
        {QStringLiteral("M"), &a, {QStringLiteral("any/any")}},
        {QStringLiteral("M"), nullptr, {QStringLiteral("any/any")}},
        {QStringLiteral("N"), nullptr, {QStringLiteral("N/any"), QStringLiteral("any/any")}},
    };
    for (const Case& c : cases) {
        hits.clear();
        center.postNotificationName(c.name, c.object);
        EXPECT_EQ(hits, c.expected) << c.name.toStdString();
    }
}

TEST(NotificationCenter, DeliversObjectAndUserInfoSynchronously)
{
    NotificationCenter center;
    auto sender = std::make_shared<Sender>();
    sender->tag = 7;
    int tag = 0;
    QVariantMap info;
    // A default thread id belongs to no running thread, so the comparison at the end fails if the
    // callback never ran.
    std::thread::id thread;
    center.addObserver(QStringLiteral("N"), sender, [&](const Notification& n) {
        tag = n.object.as<Sender>()->tag;
        EXPECT_EQ(n.object.sharedAs<Sender>(), sender);
        EXPECT_EQ(n.object.as<Base2>(), nullptr); // another type reads back as null
        info = n.userInfo;
        thread = std::this_thread::get_id();
    });
    center.postNotificationName(QStringLiteral("N"), sender, {{QStringLiteral("k"), 3}});
    EXPECT_EQ(tag, 7); // delivered before post returned
    EXPECT_EQ(info.value(QStringLiteral("k")).toInt(), 3);
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(NotificationCenter, PolymorphicObjectMatchesThroughAnyBase)
{
    NotificationCenter center;
    auto object = std::make_shared<DerivedSender>();
    std::shared_ptr<Sender> asSender = object;
    // Guards the premise of the test: with equal addresses a plain pointer comparison would match
    // too, and the test would prove nothing.
    ASSERT_NE(static_cast<const void*>(asSender.get()), static_cast<const void*>(object.get()));
    int hits = 0;
    // Registered under the derived address and posted under the Sender address, so a match
    // requires both to be traced back to the same object.
    center.addObserver(QStringLiteral("N"), object.get(), [&](const Notification&) { ++hits; });
    center.postNotificationName(QStringLiteral("N"), asSender);
    EXPECT_EQ(hits, 1);
}

TEST(NotificationCenter, ObserverRemovingItselfAndOthersDuringDelivery)
{
    NotificationCenter center;
    std::vector<int> calls;
    // The callbacks capture the tokens by reference because `first` and `second` get their values
    // only after the first lambda has been created.
    ObserverToken first, second, third;
    first = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        calls.push_back(1);
        // The next line still uses this lambda's captures, so the callable has to stay alive until
        // it returns, even though its registration is gone.
        center.removeObserver(first); // itself
        center.removeObserver(second); // a later one: not called any more
    });
    second = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls.push_back(2); });
    third = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) {
        calls.push_back(3);
        center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { calls.push_back(4); });
    });
    center.postNotificationName(QStringLiteral("N"));
    EXPECT_EQ(calls, (std::vector<int> {1, 3})); // the observer added during delivery waits
    calls.clear();
    // Without this removal the second post would call the third observer again and add yet another
    // one. Now only the observer added during the first post is left, which gives {4}.
    center.removeObserver(third);
    center.postNotificationName(QStringLiteral("N"));
    EXPECT_EQ(calls, (std::vector<int> {4}));
}

TEST(NotificationCenter, RemoveByOwnerNameAndObject)
{
    NotificationCenter center;
    // Only the addresses of these two ints matter, as owner identities; their values are not read.
    int owner = 0;
    int otherOwner = 0;
    Sender a, b;
    std::vector<QString> hits;
    // Each callback keeps its own copy of the label and shares `hits` by reference.
    auto note = [&](QString s) { return [&hits, s](const Notification&) { hits.push_back(s); }; };
    center.addObserver(QStringLiteral("N"), &a, note(QStringLiteral("Na")), &owner);
    center.addObserver(QStringLiteral("N"), &b, note(QStringLiteral("Nb")), &owner);
    center.addObserver(QStringLiteral("M"), &a, note(QStringLiteral("Ma")), &owner);
    center.addObserver(QStringLiteral("N"), &a, note(QStringLiteral("other")), &otherOwner);

    // Owner, name and object must all match, so only Na goes. Nb differs in object, Ma in name and
    // the last one in owner, which is why the three posts yield other, Nb, Ma.
    center.removeObserver(&owner, QStringLiteral("N"), &a);
    center.postNotificationName(QStringLiteral("N"), &a);
    center.postNotificationName(QStringLiteral("N"), &b);
    center.postNotificationName(QStringLiteral("M"), &a);
    EXPECT_EQ(hits, (std::vector<QString> {QStringLiteral("other"), QStringLiteral("Nb"), QStringLiteral("Ma")}));

    hits.clear();
    // With the owner alone, name and object act as wildcards: Nb and Ma both go, and only the
    // other owner's observer still answers.
    center.removeObserver(&owner);
    center.postNotificationName(QStringLiteral("N"), &b);
    center.postNotificationName(QStringLiteral("M"), &a);
    center.postNotificationName(QStringLiteral("N"), &a);
    EXPECT_EQ(hits, (std::vector<QString> {QStringLiteral("other")}));
}

TEST(NotificationCenter, PostOnMainThreadIsQueuedAndKeepsTheObjectAlive)
{
    NotificationCenter center;
    std::atomic<int> hits {0};
    bool onMain = false;
    int tag = 0;
    center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification& n) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        // The first post carries no object, so this records -1; the second one must replace it
        // with 11.
        tag = n.object.as<Sender>() ? n.object.as<Sender>()->tag : -1;
        // Counted last, so that once the wait sees the new count, `onMain` and `tag` are already
        // written.
        ++hits;
    });
    center.postNotificationNameOnMainThread(QStringLiteral("N"));
    EXPECT_EQ(hits, 0); // queued, also from the main thread
    // Delivery happens on the very thread that waits here, so the wait has to keep the event loop
    // turning.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return hits == 1; }, 10s));
    EXPECT_TRUE(onMain);

    std::thread poster([&] {
        auto sender = std::make_shared<Sender>();
        sender->tag = 11;
        center.postNotificationNameOnMainThread(QStringLiteral("N"), sender);
    }); // the sender's last owner is the queued post
    poster.join();
    ASSERT_TRUE(heliant::test::waitUntil([&] { return hits == 2; }, 10s));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(tag, 11);
}

TEST(NotificationCenter, ConcurrentAddRemovePost)
{
    NotificationCenter center;
    std::atomic<int> hits {0};
    std::atomic<bool> stop {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                auto token = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++hits; });
                center.removeObserver(token);
            }
        });
    // Registered before any poster starts and never removed, so each of the 3 * 2000 posts hits
    // it. The short-lived observers can only add to that, hence at least 6000.
    center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++hits; });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                center.postNotificationName(QStringLiteral("N"));
        });
    // Threads 3 to 5 are the posters. They are joined before `stop` is set, so adding and removing
    // goes on during all the posts; the first three threads loop until `stop` is true.
    for (size_t i = 3; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    for (size_t i = 0; i < 3; ++i)
        threads[i].join();
    EXPECT_GE(hits, 6000);
}

TEST(NotificationCenter, QueuedPostToADestroyedCentreIsDropped)
{
    int hits = 0;
    {
        NotificationCenter center;
        center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification&) { ++hits; });
        center.postNotificationNameOnMainThread(QStringLiteral("N"));
    }
    // Turns the event loop after the center is gone, which gives the queued post its chance to
    // run. `hits` lives outside the inner scope so that a late delivery would be counted.
    heliant::test::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(hits, 0);
}
