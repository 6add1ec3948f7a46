/*
 * Checks a handful of small application services through their public calls: which pixel overlay a
 * slider drag asks for, which dropped files count as usable images, what a developer settings file
 * switches on, and two notification names. Files are really written to temporary folders and key
 * events really sent through Qt. Some answers arrive only after the event loop has run, so those
 * tests wait for a result before they read it. The keyboard listener and the settings manager are
 * shared instances, so their state outlives a single test.
 */
#include "AppTestSupport.h"

#include "app/Service/Services/QXContentValidationService.h"
#include "app/Service/Services/QXDevelopSettingsManager.h"
#include "app/Service/Services/QXDocumentNotifications.h"
#include "app/Service/Services/QXKeyboardListener.h"
#include "app/Service/Services/QXOverlayPixelsManager.h"
#include "common/TestSupport.h"
#include "frameworks/QXServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QSlider>

#include <gtest/gtest.h>

namespace {

// Keeps what the validation service tells its presenter, so a test can see whether a problem came
// as an alert or as a list of names. An alert is stored as a pair: message at index 0, informative
// text at index 1.
class RecordingPresenter : public QXContentValidationPresenterProtocol {
public:
    void showAlert(const QString& message, const QString& informative) override { alerts.append({message, informative}); }
    void showFileOpenResults(const QStringList& names) override { results.append(names); }
    QList<QStringList> alerts;
    QList<QStringList> results;
};

// The format is passed as "PNG", so the content is PNG whatever extension the name has. A failed
// save marks the test as failed but still returns the URL.
QUrl writeImage(const QString& name, int width, int height)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(name);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    EXPECT_TRUE(image.save(path, "PNG"));
    return QUrl::fromLocalFile(path);
}

// Gives a file whose image extension doesn't match its content. The bytes reach the disk when
// `file` is destroyed on return, before the caller opens the URL.
QUrl writeText(const QString& name)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    return QUrl::fromLocalFile(path);
}

} // namespace

TEST(OverlayPixels, OptionAndTheDraggedSliderPickTheOverlay)
{
    QXOverlayPixelsManager manager;
    manager.setOptionKeyPressed(true);
    manager.setWhiteOverlaySliderIsDragging(true);
    EXPECT_EQ(manager.overlayPixelsType(), 2u);
    // Both sliders are now dragged and the type goes from 2 to 1, so the black slider takes
    // precedence over the white one.
    manager.setBlackOverlaySliderIsDragging(true);
    EXPECT_EQ(manager.overlayPixelsType(), 1u);

    NotificationLog log({QXOverlayPixelsTypeDidChangeNotification});
    manager.setOptionKeyPressed(false);
    EXPECT_EQ(manager.overlayPixelsType(), 0u);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !log.notifications.empty(); }));
    // The extra 5 ms give a second notification time to arrive; without them the count of one
    // could pass too early.
    heliant::test::spinEventLoop(std::chrono::milliseconds(5));
    EXPECT_EQ(log.notifications.size(), 1u);
    EXPECT_EQ(log.notifications[0].userInfo.value(QXOverlayPixelsTypeDidChangeToTypeKey).toInt(), 0);

    // Option alone shows nothing.
    manager.setBlackOverlaySliderIsDragging(false);
    manager.setWhiteOverlaySliderIsDragging(false);
    manager.setOptionKeyPressed(true);
    EXPECT_EQ(manager.overlayPixelsType(), 0u);
}

// Alt held on our own window while the whites slider is dragged asks for the highlight overlay.
TEST(OverlayPixels, FollowsAltOfThisApplicationsEvents)
{
    // The manager is never told about Alt directly in this test; the key state reaches it from the
    // listener, which must be running before the events are sent.
    QXKeyboardListener::sharedInstance().startListening();
    QXOverlayPixelsManager manager;
    QSlider slider;
    manager.setWhiteOverlaySliderIsDragging(true);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(&slider, &press);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return manager.overlayPixelsType() == 2u; }));
    EXPECT_TRUE(QXKeyboardListener::sharedInstance().optionKeyPressed());

    // Press and release are built with the same key and the same modifier, so only the event type
    // tells them apart.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(&slider, &release);
    ASSERT_TRUE(heliant::test::waitUntil([&] { return manager.overlayPixelsType() == 0u; }));
}

// Both sides must reach 50 pixels: 50x49 fails on height, 49x50 on width, 50x50 passes. The reason
// is 0 for a valid image, 1 for a small one and 2 for a file that can't be read, including one
// that doesn't exist.
TEST(ContentValidation, SizesAndUnreadableFiles)
{
    struct Case {
        QUrl url;
        bool valid;
        int reason;
    };
    const Case cases[] = {
        {writeImage(QStringLiteral("short.png"), 50, 49), false, 1},
        {writeImage(QStringLiteral("narrow.png"), 49, 50), false, 1},
        {writeImage(QStringLiteral("square.png"), 50, 50), true, 0},
        {writeText(QStringLiteral("notes.png")), false, 2},
        {QUrl::fromLocalFile(QStringLiteral("/nonexistent/x.png")), false, 2},
    };
    for (const Case& c : cases) {
        // Starting at -1, which no case expects, shows up a call that leaves the reason unset.
        int reason = -1;
        EXPECT_EQ(QXContentValidationService::isContentValidAtURLReason(c.url, &reason), c.valid) << c.url.toString().toStdString();
        EXPECT_EQ(reason, c.reason) << c.url.toString().toStdString();
    }
}

TEST(ContentValidation, OneReportPerDrop)
{
    auto presenter = std::make_shared<RecordingPresenter>();
    QXContentValidationService service(presenter);
    EXPECT_FALSE(service.isContentValidAtURL(writeImage(QStringLiteral("a.png"), 10, 10)));
    EXPECT_FALSE(service.isContentValidAtURL(writeText(QStringLiteral("b.tif"))));
    EXPECT_TRUE(service.isContentValidAtURL(writeImage(QStringLiteral("ok.png"), 64, 64)));
    EXPECT_FALSE(service.isContentValidAtURL(writeImage(QStringLiteral("c.png"), 1, 80)));
    EXPECT_EQ(service.invalidContentDescs().size(), 3);
    // Nobody calls report() here. The three failures gather until the event loop runs, then go out
    // as one list in the order they were checked, without ok.png, and the gathered descriptions
    // are cleared.
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !presenter->results.isEmpty(); }));
    EXPECT_EQ(presenter->results, (QList<QStringList>{{QStringLiteral("a.png"), QStringLiteral("b.tif"), QStringLiteral("c.png")}}));
    EXPECT_TRUE(presenter->alerts.isEmpty());
    EXPECT_TRUE(service.invalidContentDescs().isEmpty());

    // A single failure takes the other path, an alert that names the file.
    EXPECT_FALSE(service.isContentValidAtURL(writeText(QStringLiteral("damaged.jpg"))));
    ASSERT_TRUE(heliant::test::waitUntil([&] { return !presenter->alerts.isEmpty(); }));
    EXPECT_EQ(presenter->alerts[0][0], QStringLiteral("The file \"damaged.jpg\" could not be opened."));
    EXPECT_TRUE(presenter->alerts[0][1].contains(QXServiceUtils::applicationName()));

    EXPECT_FALSE(service.isContentValidAtURL(writeImage(QStringLiteral("tiny.png"), 5, 5)));
    // An explicit report() delivers at once, so the alert is read without waiting.
    service.report();
    EXPECT_EQ(presenter->alerts.last(), (QStringList{QStringLiteral("Incorrect image size"),
                                            QStringLiteral("The minimum image size is 50x50 pixels.")}));
}

TEST(DevelopSettings, OnlyADictionaryCounts)
{
    QXDevelopSettingsManager& manager = QXDevelopSettingsManager::sharedInstance();
    manager.resetForTesting();
    const QString path = QDir(QXAssistant::qxAppContainerPath()).filePath(QStringLiteral("settings.json"));
    EXPECT_FALSE(manager.showDebugWindow());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is valid JSON, but its root is an array, so the content counts as empty and the flag
    // stays false.
    file.write("[true]");
    file.close();
    EXPECT_TRUE(manager.jsonContent().isEmpty());
    EXPECT_FALSE(manager.showDebugWindow());

    // The manager is shared and may hold on to its earlier answer, so it is reset before the new
    // content is expected to show.
    manager.resetForTesting();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"ShowDebugWindow": true})");
    file.close();
    EXPECT_TRUE(manager.showDebugWindow());
    manager.resetForTesting();
}

TEST(DocumentNotifications, LoadCompletedIsTheDocumentDidLoadName)
{
    // Both names must stay equal, since an observer of one has to receive what is posted under the
    // other.
    EXPECT_EQ(QXDocumentNotifications::loadCompleted(), kQXDocumentDidLoad);
    EXPECT_EQ(QXDocumentNotifications::loadStarted(), QStringLiteral("QXDocumentNotificationLoadStarted"));
}
