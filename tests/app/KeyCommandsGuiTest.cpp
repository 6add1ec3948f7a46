// Keys and the clipping overlay through the real application state and our own Qt events.

#include "AppTestSupport.h"
#include "UICommandFakes.h"

#include "app/Application/Document/QXUIAppStateAdapter.h"
#include "app/Common/Helpers/QXProgress.h"
#include "app/Service/Services/QXKeyboardListener.h"
#include "app/Service/Services/QXOverlayPixelsManager.h"
#include "app/Service/UIReaction/QXKeyEventService.h"
#include "frameworks/QXUnicodeService.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSlider>
#include <QTabletEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A document over the real application state; processor and history are recording fakes.
class StateDocument : public QXUIDocumentProtocol {
public:
    // The validator and the reaction take a shared pointer to the document, which does not exist
    // until make_shared has returned, so they are bound here and not in a constructor. Create
    // documents through this method, or both are left without a main model.
    static std::shared_ptr<StateDocument> make()
    {
        auto document = std::make_shared<StateDocument>();
        document->validator.setMainModel(document);
        document->reaction->setMainModel(document);
        return document;
    }

    std::shared_ptr<QXAppStateService> appState = makeAppState();
    // Built from appState, and members are initialised in the order of declaration, so appState
    // has to stay declared above it.
    QXUIAppStateAdapter state {appState};
    FakeProcessor processor;
    FakeHistory history;
    QXUIValidator validator;
    std::shared_ptr<QXUIReaction> reaction = std::make_shared<QXUIReaction>();

    QXUIAppStateProtocol* uiAppState() override { return &state; }
    QXUIProcessorProtocol* uiProcessor() override { return &processor; }
    QXUIHistoryProtocol* uiHistory() override { return &history; }
    QXUIValidatorProtocol* uiValidator() override { return &validator; }
    QXUIReactionProtocol* uiReaction() override { return reaction.get(); }
    bool canExportToImage() const override { return false; }
    void exportToImage() override { }
    QString originalImageName() const override { return QString(); }
    void showWindows() override { }
    void showBatchProcessing() override { }
    void performDocumentReaction(const QString&, const QVariant&) override { }
};

// The key press of a real event, as the main menu hands it over.
bool pressKey(const std::shared_ptr<StateDocument>& doc, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // The event is translated and handed straight to the service, not sent to a widget. Focus
    // therefore matters only where the service asks the application state about it. The result
    // tells whether the key was acted on.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    return QXKeyEventService::executeWithMainModel(doc, QXUnicodeService::unicodeValuesForEvent(&event));
}

// Gives each test a shown window with a text field and a canvas, in hand mode and with the focus
// on the canvas, so that command keys are free to act unless the test itself blocks them.
class KeyCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        canvas = new QWidget(&window);
        // A plain QWidget has the policy Qt::NoFocus by default; this makes the canvas an ordinary
        // focus target beside the text field.
        canvas->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(field);
        layout->addWidget(canvas);
        window.show();
        // QApplication::focusWidget() reports a widget of the active window only, so the window is
        // shown and activated before the canvas takes the focus.
        QApplication::setActiveWindow(&window);
        // The application state looks for a progress sheet on its current window, so this has to
        // be the same window that the progress test puts its sheet on.
        doc->appState->setCurrentWindow(&window);
        doc->appState->forceTransit(QXModeHand);
        canvas->setFocus();
        QApplication::processEvents();
    }

    std::shared_ptr<StateDocument> doc = StateDocument::make();
    QWidget window;
    // Both children belong to the window through their Qt parent and are deleted with it, so these
    // pointers own nothing.
    QLineEdit* field = nullptr;
    QWidget* canvas = nullptr;
};

TEST_F(KeyCommands, CtrlDReachesTheFixedSwitchAndEntersDenoise)
{
    // With Ctrl held, the text of the D key is control character 4, D being the fourth letter. The
    // command must be recognised all the same.
    EXPECT_TRUE(pressKey(doc, Qt::Key_D, Qt::ControlModifier, QStringLiteral("\x04")));
    EXPECT_EQ(doc->appState->currentMode(), QXModeDenoise);
}

TEST_F(KeyCommands, BracketInTheBrushModeRaisesTheRadius)
{
    doc->appState->transitStartWithRelease(QXModeBrush);
    // Created after the transit into the brush mode, so the single cursor notification counted
    // below comes from the key press.
    NotificationLog cursor({QXCursorDidChangeNotification});
    EXPECT_TRUE(pressKey(doc, Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]")));
    // One press adds 6 to the starting radius of 50.
    EXPECT_EQ(doc->state.brushSettings()->brushRadius(), 56);
    EXPECT_EQ(cursor.notifications.size(), 1u);
}

TEST_F(KeyCommands, FocusInATextFieldBlocksCommandKeys)
{
    field->setFocus();
    QApplication::processEvents();
    // Without real focus in the field, the refusals below would prove nothing, so the test stops
    // here if the platform did not grant it.
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(pressKey(doc, Qt::Key_D, Qt::ControlModifier, QStringLiteral("\x04")));
    EXPECT_FALSE(pressKey(doc, Qt::Key_C, Qt::NoModifier, QStringLiteral("c")));
    // Had either key got through, the mode would now be denoise or crop.
    EXPECT_EQ(doc->appState->currentMode(), QXModeHand);

    // The same C key works once the focus has left the field, which shows that the focus was what
    // blocked it.
    canvas->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(pressKey(doc, Qt::Key_C, Qt::NoModifier, QStringLiteral("c")));
    EXPECT_EQ(doc->appState->currentMode(), QXModeCrop);
}

TEST_F(KeyCommands, AProgressSheetOnTheWindowBlocksEveryKey)
{
    // In the brush mode the bracket key does change the radius, so an unchanged 50 below means
    // that the sheet stopped it.
    doc->appState->transitStartWithRelease(QXModeBrush);
    QXProgress::beginProgressForWindowTitle(&window, QStringLiteral("Working"));
    ASSERT_TRUE(doc->state.currentWindowHasProgressSheet());
    EXPECT_FALSE(pressKey(doc, Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]")));
    EXPECT_EQ(doc->state.brushSettings()->brushRadius(), 50);
    // Takes the sheet away, after which the same key is accepted again.
    QXProgress::resetForTesting();
    EXPECT_TRUE(pressKey(doc, Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]")));
}

TEST_F(KeyCommands, AltFollowsOurOwnEventsIntoTheBrush)
{
    doc->appState->transitStartWithRelease(QXModeBrush);
    auto brush = doc->state.brushSettings();
    // Sent through Qt's event delivery and not through pressKey, so the brush has to learn of Alt
    // from the events themselves.
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(canvas, &altDown);
    EXPECT_EQ(brush->drawState(), 1);
    // Qt reports the modifiers as they are just after the key event: the press carries Alt, the
    // release no longer does.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(canvas, &altUp);
    EXPECT_EQ(brush->drawState(), 0);
}

TEST_F(KeyCommands, OnlyThePensEraserEndTurnsTheBrushToErasing)
{
    doc->appState->transitStartWithRelease(QXModeBrush);
    auto brush = doc->state.brushSettings();
    // Proximity events go to the application object, not to a widget. Both the device and the
    // event are locals, which is enough because sendEvent delivers before it returns.
    auto proximity = [](QPointingDevice::PointerType end) {
        QPointingDevice pen(QStringLiteral("pen"), 1, QInputDevice::DeviceType::Stylus, end,
            QInputDevice::Capability::Position, 1, 2);
        QTabletEvent event(QEvent::TabletEnterProximity, &pen, QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
            Qt::NoButton, Qt::NoButton);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    };
    // The writing end comes first, to show that a pen coming near does not switch to erasing by
    // itself.
    proximity(QPointingDevice::PointerType::Pen);
    EXPECT_FALSE(brush->tabletEraserActivated());
    proximity(QPointingDevice::PointerType::Eraser);
    EXPECT_TRUE(brush->tabletEraserActivated());
    EXPECT_TRUE(brush->isEraseBrush());
}

// The levels editor marks the whites slider as dragging while its handle is held.
TEST_F(KeyCommands, AltWhileDraggingTheWhitesSliderAsksForTheWhiteOverlay)
{
    // The listener is a shared instance that outlives the test, so the start here is paired with
    // the stop on the last line.
    auto& listener = QXKeyboardListener::sharedInstance();
    listener.startListening();
    auto& overlay = doc->appState->overlayPixelsManager();
    // Not added to the layout, so the size set below holds. As a local it is destroyed before the
    // fixture's window and leaves its parent by itself.
    QSlider whites(Qt::Horizontal, &window);
    whites.setRange(0, 100);
    whites.setValue(50); // the handle sits in the middle
    whites.resize(200, 20);
    whites.show();
    // Connected before the press is sent, because sliderPressed is emitted while that press is
    // being delivered.
    QObject::connect(&whites, &QSlider::sliderPressed, [&] { overlay.setWhiteOverlaySliderIsDragging(true); });
    QObject::connect(&whites, &QSlider::sliderReleased, [&] { overlay.setWhiteOverlaySliderIsDragging(false); });
    NotificationLog changes({QXOverlayPixelsTypeDidChangeNotification});

    // The press has to land on the handle, or the slider would not begin a drag. Value 50 in the
    // range 0 to 100 puts the handle at the centre, here (100, 10) of 200 by 20.
    const QPointF handle(whites.width() / 2.0, whites.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, handle, whites.mapToGlobal(handle), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(&whites, &press);
    ASSERT_TRUE(overlay.whiteOverlaySliderIsDragging());
    // Dragging alone shows no overlay; Alt is needed as well.
    EXPECT_EQ(overlay.overlayPixelsType(), QXOverlayPixelsTypeNone);

    // Alt pressed in the middle of the drag reaches us as a move with the modifier held.
    QMouseEvent move(QEvent::MouseMove, handle + QPointF(10, 0), whites.mapToGlobal(handle + QPointF(10, 0)),
        Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    // No key press event is sent for Alt, so the modifier on this move is the only sign of it. A
    // move names no button of its own but lists the left one as held.
    QApplication::sendEvent(&whites, &move);
    QApplication::processEvents();
    EXPECT_EQ(overlay.overlayPixelsType(), QXOverlayPixelsTypeWhite);

    // The mouse button is still down and the slider still counts as dragging, so releasing Alt has
    // to be enough to clear the overlay.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(&whites, &altUp);
    QApplication::processEvents();
    EXPECT_EQ(overlay.overlayPixelsType(), QXOverlayPixelsTypeNone);
    // At least two changes are expected, one to the white overlay and one back to none. The first
    // carries the new type, 2.
    ASSERT_GE(changes.notifications.size(), 2u);
    EXPECT_EQ(changes.notifications.front().userInfo.value(QXOverlayPixelsTypeDidChangeToTypeKey).toInt(), 2);

    // Ends the drag, so that sliderReleased clears the dragging flag before the listener is
    // stopped.
    QMouseEvent release(QEvent::MouseButtonRelease, handle, whites.mapToGlobal(handle), Qt::LeftButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(&whites, &release);
    listener.stopListening();
}

} // namespace
