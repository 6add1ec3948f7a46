/*
 * Checks when the history takes a new step while event loops and mouse gestures are running. The
 * tests register steps through a HistoryFixture's manager, let a real Qt loop run and sample
 * disableHistoryRegistration(), which is true while the registration window is closed and further
 * registrations fold into the first. Those samples are taken during the gesture or inside the
 * loop, because the window may reopen once it ends. Where step names are compared, windowOpens()
 * first waits for the window to reopen.
 */
#include "HistoryTestDelegate.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/History/QXHistoryRegistrationWindow.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using heliant::test::spinEventLoop;
using heliant::test::waitUntil;

// A slider whose handle the test can aim at.
class Slider : public QSlider {
public:
    Slider()
        : QSlider(Qt::Horizontal)
    {
        // 100 values over 400 pixels come to less than 4 pixels a value, so each 10-pixel move in
        // the drag test changes the value. Twenty moves cover 200 pixels and stay clear of the
        // maximum.
        setRange(0, 100);
        resize(400, 30);
    }
    QPoint handleCentre()
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).center();
    }
};

// Each value change registers a step, as a parameter control does, then edits.
struct SliderFixture {
    HistoryFixture history;
    Slider slider;
    int changes = 0;

    SliderFixture()
    {
        QObject::connect(&slider, &QSlider::valueChanged, [this](int value) {
            ++changes;
            // Registering before setValue() lets the step's saved state hold the edit as it was
            // before this change.
            history.manager->registerHistoryWithActionNameAdditionalInfo("%@: Opacity", QString::number(value));
            history.delegate->setValue(value);
        });
        slider.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&slider));
    }
};

// Polls for up to two seconds until the manager accepts registrations again. Tests assert on the
// result, since a step registered while the window is closed would be folded into the previous
// one.
bool windowOpens(HistoryFixture& f)
{
    return waitUntil([&] { return !f.manager->disableHistoryRegistration(); }, std::chrono::seconds(2));
}

} // namespace

TEST(HistoryRegistrationWindow, ASliderDragRegistersOneStep)
{
    SliderFixture f;
    QPoint at = f.slider.handleCentre();
    QTest::mousePress(&f.slider, Qt::LeftButton, {}, at);
    EXPECT_TRUE(QXHistoryRegistrationWindow::shared().mouseButtonHeld());
    for (int i = 0; i < 20; ++i) {
        at += QPoint(10, 0);
        QTest::mouseMove(&f.slider, at);
        spinEventLoop(std::chrono::milliseconds(5)); // the loop runs between moves
    }
    EXPECT_GE(f.changes, 20);
    // The button is still down, so the window has to stay closed although the loop has run between
    // the moves.
    EXPECT_TRUE(f.history.manager->disableHistoryRegistration());
    QTest::mouseRelease(&f.slider, Qt::LeftButton, {}, at);
    ASSERT_TRUE(windowOpens(f.history));

    ASSERT_EQ(f.history.names(), QStringList {"%@: Opacity"});
    // The step holds the edit from before the drag and the last value as its extra text.
    EXPECT_EQ(HistoryTestDelegate::valueInState(*f.history.manager, f.history.uuidAt(0)), 0);
    EXPECT_EQ(f.history.manager->additionalInfoOfLevel(1).toString(), QString::number(f.slider.value()));

    // The next gesture is a step of its own.
    f.slider.setValue(3);
    // setValue() emits valueChanged without any mouse button, so this step depends on the window
    // having reopened after the release.
    ASSERT_TRUE(windowOpens(f.history));
    EXPECT_EQ(f.history.manager->levelCount(), 2u);
}

TEST(HistoryRegistrationWindow, AModalSessionCollapsesIntoItsFirstRegistration)
{
    // Registered just before the dialog runs, or from inside its loop.
    for (bool beforeExec : {true, false}) {
        SCOPED_TRACE(beforeExec);
        HistoryFixture f;
        QDialog dialog;
        // Sampled from inside the dialog's loop, because after exec() returns the window is free
        // to reopen.
        bool closedWhileOpen = false;
        int registered = 0;
        auto registerStep = [&](const QString& name) {
            ++registered;
            f.manager->registerHistoryWithActionName(name);
            f.delegate->setValue(registered);
        };
        if (beforeExec)
            registerStep("First");
        QTimer::singleShot(0, &dialog, [&] {
            if (!beforeExec)
                registerStep("First");
        });
        // The staggered delays put the registrations into separate passes of the dialog's loop, so
        // a window that reopened on each pass would record three steps instead of one.
        QTimer::singleShot(40, &dialog, [&] { registerStep("Second"); });
        QTimer::singleShot(80, &dialog, [&] { registerStep("Third"); });
        QTimer::singleShot(120, &dialog, [&] {
            closedWhileOpen = f.manager->disableHistoryRegistration();
            dialog.accept();
        });
        dialog.exec();
        EXPECT_EQ(registered, 3);
        EXPECT_TRUE(closedWhileOpen);
        ASSERT_TRUE(windowOpens(f));
        EXPECT_EQ(f.names(), QStringList {"First"});
        f.change(9, "After");
        EXPECT_EQ(f.names(), (QStringList {"First", "After"}));
    }
}

TEST(HistoryRegistrationWindow, ALoopNestedInTheMainLoopHoldsTheWindow)
{
    HistoryFixture f;
    QEventLoop main; // stands for the application's loop
    QTimer::singleShot(0, &main, [&] {
        f.manager->registerHistoryWithActionName("First");
        QEventLoop nested;
        QTimer::singleShot(30, &nested, [&] { f.manager->registerHistoryWithActionName("Second"); });
        QTimer::singleShot(60, &nested, [&] { nested.quit(); });
        nested.exec();
        // Still inside main's timer callback: the nested loop has ended, but main has not yet had
        // a pass of its own to reopen the window.
        EXPECT_TRUE(f.manager->disableHistoryRegistration());
        QTimer::singleShot(60, &main, [&] { main.quit(); });
    });
    main.exec();
    ASSERT_TRUE(windowOpens(f));
    EXPECT_EQ(f.names(), QStringList {"First"});
}

TEST(HistoryRegistrationWindow, ARegistrationBeforeAnyLoopOpensInTheFirstLoop)
{
    // As at start-up: registered before the application's loop runs.
    HistoryFixture f;
    f.manager->registerHistoryWithActionName("First");
    QEventLoop main;
    bool openedInside = false;
    QTimer::singleShot(100, &main, [&] {
        // Read before quit(), since waiting after main.exec() could not tell whether the window
        // had opened in this loop or later.
        openedInside = !f.manager->disableHistoryRegistration();
        main.quit();
    });
    main.exec();
    EXPECT_TRUE(openedInside);
}
