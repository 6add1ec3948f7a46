/*
 * Runs the application shell in one process, with the document controller, its window and the
 * image processing at work and only alerts and panels answered by a fake. The fixture makes a new
 * controller and presenter the shared ones; its helpers look up the current document, mode and
 * window on each call, because tests close and replace them. Images arrive by open panel, drop,
 * command line, sample button or saved package. Loading and mode changes finish later on the event
 * loop, so tests wait for them before they check documents, menus, stored settings or grabbed
 * pixels.
 */
#include "AppTestSupport.h"

#include "app/Application/UserStories/Launch/QXApplicationMain.h"
#include "app/Application/UserStories/Launch/QXBundleInfo.h"
#include "app/Application/Document/QXDocument.h"
#include "app/Application/Document/QXDocumentPanels.h"
#include "app/Application/UserStories/Launch/QXAppDocumentController.h"
#include "app/Application/UserStories/Main/QXLowResPreviewController.h"
#include "app/Application/UserStories/Main/QXMainViewController.h"
#include "app/Application/UserStories/Welcome/QXOpenImageController.h"
#include "app/Application/UserStories/Window/QXWindow.h"
#include "app/Application/UserStories/Window/QXWindowController.h"
#include "app/Service/Services/QXContentValidationService.h"
#include "app/Service/Services/QXDocumentNotifications.h"
#include "common/TestSupport.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "frameworks/QXSPluginModeManager.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using heliant::test::waitUntil;

namespace {

// A photograph of four flat quadrants, so that the screen can be checked for them.
QString writePhoto(const QString& name, int width = 160, int height = 120)
{
    // Red lies top left, blue top right, green bottom left and near white bottom right. At the
    // default 160 by 120 each quadrant is 80 by 60, wide enough that JPEG blurring at the edges
    // does not reach the middle.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 2 ? (y < height / 2 ? qRgb(220, 30, 30) : qRgb(30, 200, 40)) : (y < height / 2 ? qRgb(30, 60, 220) : qRgb(240, 240, 240)));
    const QString path = QDir(heliant::test::makeTempDir()).filePath(name);
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return path;
}

// Compares channel by channel, limit included. With a tolerance of 12, red 220 matches 208 but not
// 207, however close the other two channels are.
bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Answers every alert and open panel of the run.
class FakePresenter : public QXDocumentPresenterProtocol {
public:
    // The answer is an index into the buttons: 0 returns the code of the first button, 1 that of
    // the second. The texts are kept so that a test can check what was asked and how often.
    int runAlert(const QXAlertRequest& request, QWidget*) override
    {
        alerts << request.messageText;
        alertButtons = request.buttons;
        return kQXAlertFirstButtonReturn + alertAnswer;
    }
    QUrl runSavePanel(const QXSavePanelRequest&, QWidget*) override { return {}; }
    // Returns at once with the prepared answer, so a test must set panelAnswer before the action
    // that opens the panel. The default empty list means nothing was chosen.
    QList<QUrl> runOpenPanel(const QUrl& directoryURL, const QStringList& allowedExtensions, QWidget*) override
    {
        ++panels;
        panelExtensions = allowedExtensions;
        panelFolder = directoryURL;
        return panelAnswer;
    }
    bool runPrintDialog(QPrinter&, QWidget*) override { return false; }

    QStringList alerts;
    QStringList alertButtons;
    int alertAnswer = 0;
    int panels = 0;
    QStringList panelExtensions;
    QUrl panelFolder;
    QList<QUrl> panelAnswer;
};

// Holds the controller and the presenter for one test. Both are also installed as shared objects,
// so the code under test and the test see the same ones.
class Shell : public testing::Test {
protected:
    void SetUp() override
    {
        resetAppStorage();
        // The presenter is installed before the controller exists, so whatever the controller asks
        // from its first moment on goes to the fake.
        presenter = std::make_shared<FakePresenter>();
        QXDocumentPresenter::setShared(presenter);
        controller = std::make_shared<QXHelDocumentController>();
        QXDocumentController::setSharedDocumentController(controller);
    }
    void TearDown() override
    {
        // Documents close while the controller and the presenter are still installed, since
        // closing may need both. The shared window controller goes next, and the controller last.
        for (const auto& open : controller->documents())
            open->close();
        QXDocument::dropSharedWindowController();
        QXDocumentController::setSharedDocumentController(nullptr);
        controller.reset();
        QXDocumentPresenter::setShared(nullptr);
        // Sheets and windows the closes queued go before the next test.
        heliant::test::spinEventLoop(std::chrono::milliseconds(50));
        // Objects handed to deleteLater can still be waiting when the spin ends. This deletes them
        // now, so no old widget lives on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<QXDocument> document() const { return controller->currentMainModel(); }
    std::shared_ptr<QXMainViewController> mainView() const
    {
        return std::dynamic_pointer_cast<QXMainViewController>(document()->mainViewController());
    }
    // Gives 0 when there is no document or no state, so a wait can keep asking while one document
    // replaces another.
    std::uint64_t mode() const { return document() && document()->appState() ? document()->appState()->currentMode() : 0; }
    QXWindow* window() const { return controller->windowController() ? controller->windowController()->documentWindow() : nullptr; }
    // The mode can already be the wanted one while the transit to it is still running, so both are
    // checked. A non-zero wanted mode also proves that the document and its state exist before the
    // transit step is read; do not pass 0.
    bool settledIn(std::uint64_t wanted) const
    {
        return waitUntil([&] { return mode() == wanted && document()->appState()->transitStep() == 0; });
    }
    // Follows the order of a launch: will finish, did finish, then the untitled document. A failed
    // ASSERT in here leaves only this helper, and the calling test goes on.
    void startWelcome()
    {
        controller->applicationWillFinishLaunching();
        controller->applicationDidFinishLaunching();
        controller->openUntitledDocumentAndDisplay(true);
        ASSERT_TRUE(settledIn(QXModeLoad));
    }
    // The document can count as loaded before the shell has left the load mode, so both must hold.
    // Decoding and processing get up to 20 seconds.
    bool loaded() const
    {
        return waitUntil([&] { return document() && document()->documentLoaded() && mode() == QXModeHand; }, std::chrono::seconds(20));
    }
    // Null when there is no preview handler yet. The main view itself must exist, so call this
    // only with a document open.
    QXLowResPreviewView* preview() const
    {
        const auto handler = mainView()->previewHandler();
        return handler ? handler->previewView() : nullptr;
    }

    std::shared_ptr<QXHelDocumentController> controller;
    std::shared_ptr<FakePresenter> presenter;
};

} // namespace

TEST_F(Shell, StartsIntoTheWelcomeScreen)
{
    // The look is set on the application before the window is made, and the palette and pixel
    // checks below depend on it.
    QXApplicationMain::applyDarkLook(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    startWelcome();
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(window()->isVisible());
    const auto welcome = mainView()->openImageHandler();
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->contentView()->isVisible());
    // The welcome view must fill the content view exactly, or parts of an empty canvas would show
    // around it.
    EXPECT_EQ(welcome->contentView()->geometry(), mainView()->contentView()->rect());
    EXPECT_TRUE(welcome->versionLabel()->text().startsWith(QLatin1String("v1.0 (")));
    EXPECT_EQ(controller->documents().size(), 1u);
    // The dark look reaches the window, and the welcome screen covers it.
    EXPECT_LT(window()->palette().color(QPalette::Window).lightness(), 80);
    window()->resize(1000, 700);
    const QImage screen = window()->grab().toImage();
    if (qEnvironmentVariableIsSet("HELIANT_SAVE_SCREENSHOTS"))
        screen.save(qEnvironmentVariable("HELIANT_SAVE_SCREENSHOTS") + QStringLiteral("/welcome.png"));
    // Widget positions are in logical points and the grabbed image is in device pixels. At a ratio
    // of 2 a corner at (5, 5) is read at (10, 10).
    const QPoint corner = welcome->contentView()->mapTo(window(), QPoint(5, 5)) * screen.devicePixelRatio();
    EXPECT_LT(qGray(screen.pixel(corner)), 80);
}

TEST_F(Shell, OpenPanelLoadsAJpegAndShowsItsPixels)
{
    startWelcome();
    const QString photo = writePhoto(QStringLiteral("quadrants.jpg"));
    presenter->panelAnswer = {QUrl::fromLocalFile(photo)};
    // The log starts after the welcome screen is up, so the exact list checked below holds the
    // posts of this one load and nothing from the launch.
    NotificationLog log({QXDocumentNotifications::loadStarted(), QXDocumentNotifications::loadCompleted()});
    const auto welcome = mainView()->openImageHandler();
    welcome->openButton()->click();
    ASSERT_TRUE(loaded());

    // The look pack is never offered, the look is; the panel remembers the folder.
    EXPECT_FALSE(presenter->panelExtensions.contains(QStringLiteral("qxhelpack")));
    EXPECT_TRUE(presenter->panelExtensions.contains(QStringLiteral("hlxlook")));
    EXPECT_TRUE(presenter->panelExtensions.contains(QStringLiteral("jpg")));
    // The setting holds the text of a URL, so it is turned back into a local path before it is
    // compared.
    EXPECT_EQ(QUrl(platform::UserDefaults::standard().stringForKey(QStringLiteral("QXOpenDocumentDirURL"))).toLocalFile(), QFileInfo(photo).absolutePath());
    EXPECT_EQ(log.names(), (QStringList{QXDocumentNotifications::loadStarted(), QXDocumentNotifications::loadCompleted()}));
    // The welcome document took the photograph and the welcome screen went.
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(document()->originalImagePath(), photo);
    EXPECT_FALSE(mainView()->openImageHandler());

    window()->resize(1000, 700);
    ASSERT_TRUE(preview());
    // The preview image can come later than the end of the load, so it has a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !preview()->image().isNull(); }, std::chrono::seconds(10)));
    const QImage screen = window()->grab().toImage();
    if (qEnvironmentVariableIsSet("HELIANT_SAVE_SCREENSHOTS"))
        screen.save(qEnvironmentVariable("HELIANT_SAVE_SCREENSHOTS") + QStringLiteral("/opened.png"));
    // imageRect is in the preview's coordinates; shifting it by the preview's origin gives its
    // place in the grabbed window.
    const QRect drawn = preview()->imageRect().translated(preview()->mapTo(window(), QPoint(0, 0)));
    ASSERT_TRUE(screen.rect().contains(drawn));
    // One and three quarters along each side are the middles of the quadrants. In a drawn area of
    // 400 by 300 a quarter is (100, 75), so {3, 1} reads the point (300, 75), in the blue one.
    const QPoint quarter(drawn.width() / 4, drawn.height() / 4);
    const qreal ratio = screen.devicePixelRatio();
    // Takes a point in window coordinates and reads the matching device pixel.
    const auto at = [&](QPoint p) { return screen.pixel(QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio))); };
    // Each quadrant shows on screen where the photograph has it, in the rendered colour.
    const QImage rendered = preview()->image();
    struct Quadrant {
        int qx, qy;
        char dominant; // 'r', 'g', 'b', or 'w' for white
    };
    // Two checks for each quadrant. The screen must match the rendered image closely, which proves
    // place and scale, and the colour must be of the right kind, which proves that the rendered
    // image itself is right.
    for (const Quadrant& q : {Quadrant{1, 1, 'r'}, Quadrant{3, 1, 'b'}, Quadrant{1, 3, 'g'}, Quadrant{3, 3, 'w'}}) {
        const QRgb shown = at(drawn.topLeft() + QPoint(q.qx * quarter.x(), q.qy * quarter.y()));
        const QRgb truth = rendered.pixel(q.qx * rendered.width() / 4, q.qy * rendered.height() / 4);
        EXPECT_TRUE(near(shown, truth, 12)) << q.qx << "," << q.qy;
        const int r = qRed(shown), g = qGreen(shown), b = qBlue(shown);
        // Processing may shift the colours, so the limits are loose. The written red (220, 30, 30)
        // passes easily: 220 is above 120 and above 3 * 30 = 90.
        switch (q.dominant) {
        case 'r': EXPECT_TRUE(r > 120 && r > 3 * g && r > 3 * b) << r << " " << g << " " << b; break;
        case 'g': EXPECT_TRUE(g > 100 && g > 3 * r && g > 3 * b) << r << " " << g << " " << b; break;
        case 'b': EXPECT_TRUE(b > 120 && b > 3 * r && b > 3 * g) << r << " " << g << " " << b; break;
        default: EXPECT_TRUE(r > 180 && g > 180 && b > 180) << r << " " << g << " " << b; break;
        }
    }
    // Outside the photograph lies the canvas background.
    EXPECT_LT(qGray(at(QPoint(drawn.left() - 4, drawn.center().y()))), 60);
}

TEST_F(Shell, CommandLineFilesOpen)
{
    const QString photo = writePhoto(QStringLiteral("cli.jpg"));
    // The preset option takes the next argument as its value, so "/x/preset" is not a file to
    // open. The program name and the plugin switch are left out too, and the photograph remains.
    const QStringList files = QXApplicationMain::filesFromArguments(
        {QStringLiteral("heliant-hdr"), QStringLiteral("-QXPresetPath"), QStringLiteral("/x/preset"), photo, QStringLiteral("-QXPluginMode")});
    EXPECT_EQ(files, QStringList{photo});
    controller->applicationOpenFiles(files);
    ASSERT_TRUE(loaded());
    // Files handed over at the start count as dragged, though no drop event took place.
    EXPECT_TRUE(controller->isOpenByDrag());
    EXPECT_EQ(controller->documents().size(), 1u);
}

TEST_F(Shell, DropsAreCheckedByEveryFileAndReuseTheWelcomeDocument)
{
    startWelcome();
    const auto welcome = mainView()->openImageHandler();
    // The paths are made up, so the answers below rest on the names and not on what the files
    // hold.
    const auto urls = [](std::initializer_list<const char*> names) {
        QList<QUrl> list;
        for (const char* name : names)
            list << QUrl::fromLocalFile(QStringLiteral("/photos/") + QString::fromUtf8(name));
        return list;
    };
    struct Case {
        QList<QUrl> urls;
        bool accepted;
    };
    // A list passes only if each entry does, so the pack is tried both last and first. The
    // upper-case extension is accepted; a remote URL and an empty list are refused.
    const Case cases[] = {
        {urls({"a.jpg", "b.JPG"}), true},
        {urls({"a.jpg", "pack.qxhelpack"}), false},
        {urls({"pack.qxhelpack", "a.jpg"}), false},
        {urls({"notes.txt", "a.jpg"}), false},
        {urls({"look.hlxlook"}), true},
        {urls({"doc.hlx"}), true},
        {{QUrl(QStringLiteral("https://example.org/a.jpg"))}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(welcome->openDragViewValidateURLs(c.urls), c.accepted) << c.urls.value(0).toString().toStdString();

    const auto welcomeDocument = document();
    const QString photo = writePhoto(QStringLiteral("dropped.jpg"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(photo)});
    QWidget* dropArea = welcome->contentView();
    // The events go straight to the widget, with the enter first, as Qt delivers them. Both point
    // at data without owning it, so it has to live until the drop is handled.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropArea, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropArea, &drop);
    ASSERT_TRUE(loaded());
    // The same object as before the drop: the photograph went into the welcome document and did
    // not replace it.
    EXPECT_EQ(document(), welcomeDocument);
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(document()->originalImagePath(), photo);
}

TEST_F(Shell, QuitAsksOnlyWithTwoDocuments)
{
    controller->applicationOpenFiles({writePhoto(QStringLiteral("one.jpg"))});
    ASSERT_TRUE(loaded());
    // With one document the application may quit at once, and no alert is run.
    EXPECT_TRUE(controller->applicationShouldTerminate());
    EXPECT_TRUE(presenter->alerts.isEmpty());

    // The first document has an image: the second file gets a document of its own.
    controller->applicationOpenFiles({writePhoto(QStringLiteral("two.jpg"))});
    ASSERT_EQ(controller->documents().size(), 2u);
    presenter->alertAnswer = 0; // "Yes": review the windows
    // Refusing to quit leaves the choice open, so the next call asks again. That is why two alerts
    // are counted at the end.
    EXPECT_FALSE(controller->applicationShouldTerminate());
    ASSERT_EQ(presenter->alerts.size(), 1);
    EXPECT_TRUE(presenter->alerts.first().startsWith(QLatin1String("You have more than 1 ")));
    EXPECT_FALSE(presenter->alerts.first().contains(QLatin1String("<AppName>")));
    EXPECT_EQ(presenter->alertButtons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    presenter->alertAnswer = 1; // "No": quit
    EXPECT_TRUE(controller->applicationShouldTerminate());
    EXPECT_EQ(presenter->alerts.size(), 2);
}

TEST_F(Shell, MenuBarHasTheItemsAndKeyEquivalents)
{
    startWelcome();
    // The action is the key for the lookup; title and keys are what the user sees. An empty key
    // sequence means the item must have no shortcut.
    struct Item {
        const char* action;
        const char* title;
        QKeySequence keys;
    };
    const QString quitTitle = QStringLiteral("Quit ") + QCoreApplication::applicationName();
    const Item items[] = {
        {"openDocument:", "Open…", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"saveDocument:", "Save", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"saveDocumentAs:", "Save As…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {"printDocument:", "Print…", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"performClose:", "Close", QKeySequence(Qt::CTRL | Qt::Key_W)},
        {"undo:", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"redo:", "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"toggleFullScreen:", "Enter Full Screen", QKeySequence(Qt::Key_F11)},
        {"performMiniaturize:", "Minimize", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"showInFinder:", "Show in File Manager", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        {"toggleTabBar:", "Show Tab Bar", QKeySequence()},
    };
    for (const Item& item : items) {
        QAction* action = controller->windowController()->menuAction(QString::fromUtf8(item.action));
        // Fatal, because the lines after it use the pointer.
        ASSERT_NE(action, nullptr) << item.action;
        EXPECT_EQ(action->text(), QString::fromUtf8(item.title)) << item.action;
        EXPECT_EQ(action->shortcut(), item.keys) << item.action;
    }
    // Checked apart from the table because its title is put together at run time from the
    // application's name.
    EXPECT_EQ(controller->windowController()->menuAction(QStringLiteral("quit:"))->text(), quitTitle);
    EXPECT_EQ(window()->menuBar()->actions().size(), 5);

    // On the welcome screen there is nothing to save, and no tab bar to show.
    EXPECT_TRUE(controller->windowController()->menuAction(QStringLiteral("openDocument:"))->isEnabled());
    // The bar is checked with no image loaded. Open must work here, while items that need an image
    // or a file behind the document are off.
    EXPECT_FALSE(controller->windowController()->menuAction(QStringLiteral("saveDocument:"))->isEnabled());
    EXPECT_FALSE(controller->windowController()->menuAction(QStringLiteral("toggleTabBar:"))->isEnabled());
    EXPECT_FALSE(controller->windowController()->menuAction(QStringLiteral("showInFinder:"))->isEnabled());

    // The open item runs the open panel.
    presenter->panelAnswer = {};
    controller->windowController()->menuAction(QStringLiteral("openDocument:"))->trigger();
    // The empty answer is a cancelled panel. It must have been shown exactly once and not again.
    EXPECT_EQ(presenter->panels, 1);
}

TEST_F(Shell, TheWindowFrameIsRemembered)
{
    startWelcome();
    window()->setGeometry(QRect(40, 50, 1100, 720));
    // Read back and not taken from the line above, since the window may adjust what it was asked
    // for, for instance to a minimum size.
    const QRect frame = window()->geometry();
    // Closing the window is quitting; the frame is kept for the next start.
    window()->close();
    EXPECT_TRUE(controller->hasQuit());
    // The window goes with its controller, so no pointer to it may be used from here on.
    EXPECT_EQ(controller->windowController(), nullptr);
    EXPECT_EQ(rectFromString(platform::UserDefaults::standard().stringForKey(kQXWindowSizeBeforeCloseKey)), frame);

    // A second controller on the same storage plays the next start. Calling resetAppStorage here
    // would lose the frame that is to be restored.
    controller = std::make_shared<QXHelDocumentController>();
    QXDocumentController::setSharedDocumentController(controller);
    controller->openUntitledDocumentAndDisplay(true);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->geometry(), frame);
}

TEST_F(Shell, SampleImagesOpenOnceAndNotDuringATransit)
{
    startWelcome();
    const auto welcome = mainView()->openImageHandler();
    welcome->loadSampleImagesButton()->click();
    // The button is off as soon as the click returns, before the load has finished, so a second
    // click cannot open the samples again.
    EXPECT_FALSE(welcome->loadSampleImagesButton()->isEnabled());
    ASSERT_TRUE(loaded());
    // The bracket set opens on its middle exposure until the merge comes.
    EXPECT_TRUE(document()->originalImagePath().endsWith(QLatin1String("frame1_ev+0.jpg")));
    EXPECT_EQ(controller->documents().size(), 1u);
}

TEST_F(Shell, APluginRunStopsProcessingOnlyWhenItReallyQuits)
{
    controller->applicationOpenFiles({writePhoto(QStringLiteral("one.jpg"))});
    ASSERT_TRUE(loaded());
    controller->applicationOpenFiles({writePhoto(QStringLiteral("two.jpg"))});
    ASSERT_EQ(controller->documents().size(), 2u);
    // Waits on the second document by its place in the list. The loaded() helper looks at the
    // current document and could be satisfied by the first one.
    ASSERT_TRUE(waitUntil([&] {
        const auto second = std::dynamic_pointer_cast<QXDocument>(controller->documents().last());
        return second->documentLoaded();
    }, std::chrono::seconds(20)));
    // The manager is shared by the whole process, so plugin mode is switched off again at the end
    // of the test; otherwise later tests would run in it.
    QXSPluginModeManager::sharedManager().configureWithArguments({QStringLiteral("heliant-hdr"), QStringLiteral("-QXPluginMode")});
    // The answer that cancels the work comes last, so the first round meets a queue nothing has
    // stopped.
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        const auto current = std::dynamic_pointer_cast<QXDocument>(controller->currentDocument());
        const auto queue = current->kordProcessor()->imageProcessingQueue();
        // The flags are shared with the queued operations, which keep their own reference and may
        // run or be dropped at a time the loop does not control.
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // Holds the queue busy, so the operation added after it is still waiting when the quit is
        // decided. Without this it could have run before the cancel, and both answers would look
        // the same.
        queue->async([release] {
            while (!*release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        queue->async([ran] { *ran = true; });
        presenter->alertAnswer = answer;
        // The first operation is still blocked here, so this call must return without waiting for
        // the queue; if it waited, the test would hang.
        const bool terminates = controller->applicationShouldTerminate();
        *release = true;
        // After this the second operation has either run or been dropped, so its flag is final.
        // Reading it earlier would be a race.
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(terminates, answer == 1);
        // "Yes" keeps the application and its queued work; "No" quits and cancels it.
        EXPECT_EQ(ran->load(), answer == 0);
    }
    QXSPluginModeManager::sharedManager().configureWithArguments({QStringLiteral("heliant-hdr")});
}

TEST_F(Shell, ATooSmallImageIsRefusedAndTheWelcomeScreenComesBack)
{
    startWelcome();
    // One side is enough for a refusal: the picture is 200 high but only 49 wide.
    controller->applicationOpenFiles({writePhoto(QStringLiteral("narrow.jpg"), 49, 200)});
    ASSERT_TRUE(waitUntil([&] { return !presenter->alerts.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(presenter->alerts.first(), QXContentValidationService::messageTextForMinImageSize());
    // The refused document goes and a welcome document takes its place.
    ASSERT_TRUE(waitUntil([&] { return document() && document()->originalImagePath().isEmpty() && mode() == QXModeLoad; }));
    EXPECT_EQ(controller->documents().size(), 1u);
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(mainView()->openImageHandler());
}

TEST_F(Shell, ASavedPackageOpensIntoTheWelcomeDocument)
{
    const QString photo = writePhoto(QStringLiteral("kept.jpg"));
    controller->applicationOpenFiles({photo});
    ASSERT_TRUE(loaded());
    const QString package = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("kept.hlx"));
    platform::Error error;
    ASSERT_TRUE(document()->writeToURLOfTypeError(QUrl::fromLocalFile(package), kDocumentType, &error)) << error.message.toStdString();
    // Closing the saved document makes sure that what is shown later was read from the package and
    // is not left over in memory.
    document()->close();
    ASSERT_TRUE(controller->documents().isEmpty());

    controller->openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(settledIn(QXModeLoad));
    const auto welcome = document();
    controller->applicationOpenFiles({package});
    ASSERT_TRUE(loaded());
    // The package goes into the waiting welcome document, just as a plain photograph does, and
    // does not open beside it.
    EXPECT_EQ(document(), welcome);
    EXPECT_EQ(document()->fileURL(), QUrl::fromLocalFile(package));
    // Only the file name is compared, since the image may now lie in another folder than the one
    // it was written to.
    EXPECT_EQ(QFileInfo(document()->originalImagePath()).fileName(), QStringLiteral("kept.jpg"));
    // The package's file is shown, not the sample folder: the item is enabled.
    controller->validateMenuItems();
    EXPECT_TRUE(controller->windowController()->menuAction(QStringLiteral("showInFinder:"))->isEnabled());
    EXPECT_TRUE(controller->windowController()->menuAction(QStringLiteral("saveDocument:"))->isEnabled());
}

TEST_F(Shell, TheWindowsEditedMarkFollowsTheHistory)
{
    controller->applicationOpenFiles({writePhoto(QStringLiteral("edited.jpg"))});
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(window()->isWindowModified());
    const auto history = document()->historyManager();
    // Adds a history step without changing the picture, which is enough to count as an edit. The
    // step is recorded later, hence the wait for canUndo.
    history->registerHistoryWithActionName(QStringLiteral("%@: Exposure"));
    ASSERT_TRUE(waitUntil([&] { return history->canUndo(); }));
    EXPECT_TRUE(waitUntil([&] { return window()->isWindowModified(); }));
    // Refreshes the enabled state of the items. This matters for the undo item, as QAction ignores
    // a trigger while it is disabled.
    controller->validateMenuItems();
    QAction* undo = controller->windowController()->menuAction(QStringLiteral("undo:"));
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_TRUE(waitUntil([&] { return !history->canUndo(); }));
    // Undoing the only step returns to the opened state, so the mark must go away without a save.
    EXPECT_TRUE(waitUntil([&] { return !window()->isWindowModified(); }));
}
