/*
 * Exercises the main window without depending on a real screen or user: the available area comes
 * from a provider function, key events are sent straight to the window, and the effects are read
 * from its geometry, the app state or a recording delegate. The geometry tests call
 * resetAppStorage first, so that no frame saved earlier gets in.
 */
#include "AppTestSupport.h"

#include "app/Application/UserStories/Window/QXWindow.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QKeyEvent>

#include <vector>

#include <gtest/gtest.h>

namespace {

// Serves as the app state's delegate and keeps the marks it receives in order.
class MarkRecorder : public QXAppStateDelegateProtocol {
public:
    void reactionMark(int uiId) override { marks << uiId; }
    QList<int> marks;
};

} // namespace

TEST(Window, CursorRectanglesComeBackAfterAsManyEnables)
{
    QXWindow window;
    // Enabling with nothing disabled leaves the counter at 0 and not at -1, or the next disable
    // would be cancelled out.
    window.enableCursorRects();
    EXPECT_EQ(window.disableCursorCounter(), 0);
    window.disableCursorRects();
    window.disableCursorRects();
    window.enableCursorRects();
    EXPECT_EQ(window.disableCursorCounter(), 1);
    window.enableCursorRects();
    EXPECT_EQ(window.disableCursorCounter(), 0);
}

TEST(Window, ZoomTogglesBetweenTheScreenAndTheEarlierFrame)
{
    resetAppStorage();
    QXWindow window;
    const QRect screen(0, 0, 1600, 1000);
    window.setAvailableGeometryProvider([screen] { return screen; });
    const QRect earlier(100, 80, 1000, 700);
    window.setGeometry(earlier);
    window.zoom();
    EXPECT_EQ(window.geometry(), screen);
    // The first zoom saves the frame it replaces, and the second brings the window back to it.
    EXPECT_EQ(rectFromString(platform::UserDefaults::standard().stringForKey(kQXCachedWindowSizeKey)), earlier);
    window.zoom();
    EXPECT_EQ(window.geometry(), earlier);

}

TEST(Window, DefaultPlaceIsCentredAtOneAndAFifthOfTheMinimum)
{
    resetAppStorage();
    QXWindow window;
    window.setAvailableGeometryProvider([] { return QRect(0, 0, 2000, 1200); });
    window.locateDefault();
    // 1.2 × 960 = 1152 and 1.2 × 600 = 720. QRect::center rounds down, (0 + 1999) / 2 = 999, so
    // the window has to start at x 424.
    EXPECT_EQ(window.geometry().size(), QSize(1152, 720));
    EXPECT_EQ(window.geometry().center(), QRect(0, 0, 2000, 1200).center());
}

TEST(Window, BackslashReleasedAloneEndsTheQuickCompare)
{
    auto state = makeAppState();
    auto recorder = std::make_shared<MarkRecorder>();
    state->setDelegate(recorder);
    QXWindow window;
    window.setAppState(state);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool marks;
    };
    for (const Case& c : {Case{Qt::Key_Backslash, Qt::NoModifier, true}, Case{Qt::Key_Backslash, Qt::ShiftModifier, false},
             Case{Qt::Key_Backslash, Qt::ControlModifier, false}, Case{Qt::Key_A, Qt::NoModifier, false}}) {
        recorder->marks.clear();
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers);
        // sendEvent delivers the event before it returns, so the marks can be read right after it.
        QApplication::sendEvent(&window, &release);
        // As a vector: comparing two empty lists hands a null pointer to memcmp inside Qt.
        const std::vector<int> marks(recorder->marks.cbegin(), recorder->marks.cend());
        EXPECT_EQ(marks, c.marks ? std::vector<int> {131} : std::vector<int> {}) << c.key << " " << int(c.modifiers);
    }
}

TEST(Window, EscapeEndsImageFullScreen)
{
    auto state = makeAppState();
    QXWindow window;
    window.setAppState(state);
    state->setImageFullScreen(true);
    // Full screen ends on the key press, unlike the quick compare, which ends on the release.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(state->imageFullScreen());
}
