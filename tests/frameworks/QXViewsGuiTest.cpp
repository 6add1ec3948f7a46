/*
 * Drives mouse tracking, view controllers, small conversion helpers, asynchronous operations and
 * popovers through their public calls and compares what comes back. The classes in the anonymous
 * namespace are probes that log or count the calls the framework makes into them. Mouse events are
 * delivered synchronously, so their effects can be read on the next line, while results of queued
 * operations may be read only after the queue has drained. The popover test also registers with
 * the process-wide notification center and has to take its observer out again.
 */
#include "frameworks/QXAsyncOperation.h"
#include "frameworks/QXSViews.h"
#include "frameworks/QXSuperMenu.h"
#include "frameworks/QXServiceAdditions.h"
#include "frameworks/QXServices.h"
#include "frameworks/QXUnicodeService.h"

#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Logs callbacks in order of arrival, so a single list comparison checks which calls came, how
// often and in what sequence.
class Recorder : public QXSMouseEventTrackingViewDelegate {
public:
    void leftMouseDown(QXSMouseEventTrackingView*, QMouseEvent*) override { calls.append(QStringLiteral("down")); }
    void leftMouseDragged(QXSMouseEventTrackingView*, QMouseEvent*) override { calls.append(QStringLiteral("drag")); }
    void leftMouseUp(QXSMouseEventTrackingView*, QMouseEvent*) override { calls.append(QStringLiteral("up")); }
    QStringList calls;
};

// Overrides the reload hook with a counter, so a missing reload shows up as clearly as a surplus
// one.
class CountingController : public QXAbstractViewController {
public:
    void reloadData() override { ++reloads; }
    int reloads = 0;
};

class Work : public QXAsyncOperation {
public:
    // Atomic because main() runs on behalf of a queue while the test reads the count from its own
    // thread.
    std::atomic<int> runs{0};

protected:
    void main() override
    {
        ++runs;
        // Completing twice is deliberate: the second call must not run the completion block again.
        complete();
        complete();
    }
};

void send(QWidget* view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The event can live on the stack because sendEvent() returns only after delivery. The first
    // button argument is the one that caused the event, the second is the set held down
    // afterwards, so a move passes NoButton as its cause and a release passes an empty set.
    QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

} // namespace

TEST(FrameworkViews, TrackingViewReportsOnlyTheLeftButton)
{
    QXSMouseEventTrackingView view;
    Recorder recorder;
    view.setDelegate(&recorder);
    // A whole right-button gesture goes first; if any part of it reached the delegate, an extra
    // entry would stand before "down" in the list.
    send(&view, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    send(&view, QEvent::MouseMove, Qt::NoButton, Qt::RightButton);
    send(&view, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
    send(&view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    send(&view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    send(&view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("down"), QStringLiteral("drag"), QStringLiteral("up")}));
}

TEST(FrameworkViews, ControllerReloadsOnEveryModelChange)
{
    auto model = std::make_shared<QXAbstractViewModel>();
    CountingController controller;
    controller.setViewModel(model);
    // Assigning a model counts as a change in itself, so the count is 1 before any notification.
    EXPECT_EQ(controller.reloads, 1);
    model->notifyAboutChanges();
    EXPECT_EQ(controller.reloads, 2);
    controller.setViewModel(nullptr);
    // The test's own shared pointer keeps the old model alive, so it can still notify. Clearing
    // and notifying together may add one reload to the 2 so far; a controller that reloaded on
    // clearing and still listened to the old model would reach 4.
    model->notifyAboutChanges();
    EXPECT_EQ(controller.reloads, 3);
    EXPECT_TRUE(controller.view());
}

TEST(FrameworkViews, ControlIdentifiersAndFormatter)
{
    QPushButton button;
    button.setObjectName(QStringLiteral("QXUIIdUndo"));
    EXPECT_EQ(qxIdentifier(&button), QStringLiteral("QXUIIdUndo"));
    setQxIdentifier(&button, QStringLiteral("QXUIIdRedo"));
    EXPECT_EQ(qxIdentifier(&button), QStringLiteral("QXUIIdRedo"));
    EXPECT_TRUE(qxIdentifier(nullptr).isEmpty());

    QXSIntegerFormatter formatter;
    formatter.setMinimum(-5);
    formatter.setMaximum(100);
    qint64 value = 0;
    EXPECT_TRUE(formatter.getValueForString(QStringLiteral(" 42 "), &value));
    EXPECT_EQ(value, 42);
    // 101 lies just above the maximum of 100, and 4.5 is within the range but not a whole number.
    EXPECT_FALSE(formatter.getValueForString(QStringLiteral("101"), &value));
    EXPECT_FALSE(formatter.getValueForString(QStringLiteral("4.5"), &value));
    // Refused input must leave the output variable alone, so it still holds 42 from the accepted
    // text.
    EXPECT_EQ(value, 42);
}

TEST(FrameworkServices, ColoursAndEmails)
{
    EXPECT_EQ(qxColorWithHEXString(QStringLiteral("#FF8000")), QColor(255, 128, 0));
    // The accepted form is a hash followed by exactly six hexadecimal digits; shorter and longer
    // forms give an invalid colour instead of a guess.
    for (const char* bad : {"FF8000", "#FF80", "#GG8000", "#FF800000", ""})
        EXPECT_FALSE(qxColorWithHEXString(QString::fromLatin1(bad)).isValid()) << bad;
    // Comparing rgba() looks at 8 bits per channel, so the way each QColor was built has no
    // influence.
    EXPECT_EQ(qxColorWithRedGreenBlueAlpha(255, 0, 51, 255).rgba(), QColor(255, 0, 51, 255).rgba());

    // The domain needs a dot with something in front of it, which rules out both "ann@localhost"
    // and "ann@.org".
    const std::pair<const char*, bool> emails[] = {
        {"ann@example.org", true}, {"a.b@mail.example.co", true}, {"ann@localhost", false},
        {"ann example@x.org", false}, {"@example.org", false}, {"ann@@example.org", false}, {"ann@.org", false},
    };
    for (const auto& [email, valid] : emails)
        EXPECT_EQ(QXServiceUtils::validateEmail(QString::fromLatin1(email)), valid) << email;
}

TEST(FrameworkServices, RoundedCornersOnlyWhereAsked)
{
    const QPainterPath path = bezierPathWithRectCornerRadiusRoundedCorners(QRectF(0, 0, 100, 50), 20,
        QXRoundedCornerTopLeft);
    // With radius 20 the arc is centred on (20, 20). The point (1, 1) is about 26.9 away from it
    // and so cut off, while the same spot in corners that were not asked for stays inside.
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_TRUE(path.contains(QPointF(99, 1)));
    EXPECT_TRUE(path.contains(QPointF(1, 49)));
    // The radius is capped at half the shorter side.
    const QPainterPath capped = bezierPathWithRectCornerRadiusRoundedCorners(QRectF(0, 0, 100, 50), 500, QXRoundedCornerAll);
    // Half of the shorter side, 50, makes the radius 25. The point (2, 2) is then about 32.5 from
    // the arc centre (25, 25) and falls outside.
    EXPECT_TRUE(capped.contains(QPointF(50, 25)));
    EXPECT_FALSE(capped.contains(QPointF(2, 2)));
}

TEST(FrameworkServices, ImageSizeOfAFile)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("a.png"));
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
    // The freshly saved image carries no turn, so applying the orientation leaves width and height
    // as they are.
    EXPECT_EQ(sizeForImageSourceApplyOrientation(path, true), QSizeF(30, 20));
    EXPECT_TRUE(sizeForImageSourceApplyOrientation(path + QStringLiteral(".missing"), true).isEmpty());
}

TEST(FrameworkServices, AsyncOperationsCompleteOnce)
{
    platform::OperationQueue queue;
    std::atomic<int> completions{0};
    auto work = std::make_shared<Work>();
    work->startOnQueue(queue, [&] { ++completions; });
    auto cancelled = std::make_shared<Work>();
    // Cancelling before the start must skip main() but still finish the operation and run its
    // completion block; otherwise whoever waits for that block would never hear from it.
    cancelled->cancel();
    cancelled->startOnQueue(queue, [&] { ++completions; });
    // The blocks capture the local counter by reference, so the queue has to be drained before the
    // counts are read and before the locals go away.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(work->runs, 1);
    EXPECT_EQ(cancelled->runs, 0);
    // One completion per operation; it would be 3 if the second complete() in main() got through.
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(cancelled->isFinished());
}

TEST(FrameworkServices, KeyEventsAsUnicodeValues)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QXUnicodeValues expected;
    };
    // Control is reported as Command and Alt as Option, while the keypad flag is dropped. Ctrl+Z
    // carries the control character 0x1A as its text but must give 'z', so the text alone cannot
    // decide the value. Letters stay lower case under Shift, whereas '}' keeps its shifted form.
    const Case cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"), {u'z', QXModifierCommand}},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("Z"), {u'z', QXModifierCommand | QXModifierShift}},
        {Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]"), {u']', 0}},
        {Qt::Key_BraceRight, Qt::ShiftModifier, QStringLiteral("}"), {u'}', QXModifierShift}},
        {Qt::Key_Enter, Qt::KeypadModifier, QString(), {3, 0}},
        {Qt::Key_Backspace, Qt::NoModifier, QString(), {127, 0}},
        {Qt::Key_Left, Qt::AltModifier, QString(), {28, QXModifierOption}},
        {Qt::Key_Odiaeresis, Qt::NoModifier, QStringLiteral("ö"), {u'ö', 0}},
    };
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(QXUnicodeService::unicodeValuesForEvent(&event), c.expected) << c.key;
    }
}

TEST(FrameworkMenus, PopoverCloseTellsCallbackAndObserversOnce)
{
    CountingController content;
    QWidget window;
    window.resize(200, 200);
    QXSuperPopoverController popover(&content, &window);
    int callbacks = 0;
    int posts = 0;
    popover.setCloseCallback([&] { ++callbacks; });
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(kQXSuperPopoverDidClose, nullptr,
        [&](const platform::Notification&) { ++posts; });

    popover.presentPopoverFromRectInView(QRect(10, 10, 20, 20), &window);
    ASSERT_TRUE(popover.isShown());
    // While shown, the popup has the controller's view as its child; closing has to undo this, or
    // the view would be destroyed along with the popup.
    EXPECT_EQ(content.view()->parentWidget(), popover.popupWidget());
    popover.closePopover();
    // The second close finds nothing open and must be silent, which keeps both counters at 1.
    popover.closePopover();
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(posts, 1);
    // The content view survives for the next presentation.
    EXPECT_EQ(content.view()->parentWidget(), nullptr);

    popover.presentPopoverFromRectInView(QRect(10, 10, 20, 20), &window);
    // A forced close tells neither the callback nor the observers, so both counters stay at 1 from
    // the first presentation.
    popover.forceClosePopover();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(posts, 1);
    // The center outlives this test and the observer captures a local counter by reference, so a
    // later post would write to a dead variable if the observer stayed registered.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(FrameworkMenus, ExtendedItemsRunTheirAction)
{
    int runs = 0;
    QXExtendedSuperMenuItem item(QStringLiteral("Reset"), QIcon(), [&] { ++runs; });
    item.trigger();
    EXPECT_EQ(runs, 1);
    QXSuperMenu menu;
    auto settings = QXSuperMenuSettings::defaultSettings();
    settings->setCornerRadius(9);
    menu.setSettings(settings);
    EXPECT_EQ(menu.settings()->cornerRadius(), 9);
    // The radius set on the settings object has to arrive in the generated style sheet text, not
    // just in the getter.
    EXPECT_TRUE(menu.styleSheet().contains(QStringLiteral("border-radius: 9px")));
}
