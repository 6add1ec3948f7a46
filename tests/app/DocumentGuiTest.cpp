/*
 * Drives documents through loading, editing, undo, saving, printing, export and closing, then
 * checks the files on disk, the notifications posted and the alerts raised. Tests that need a
 * document first build a DocumentEnvironment, whose presenter answers every alert and panel from
 * values the test sets beforehand and records the requests. Work often ends in a later pass of the
 * event loop, so results are awaited with waitUntil before they are checked. A NotificationLog
 * must exist before the action it is to record. Preconditions use ASSERT because later lines
 * depend on them; independent results use EXPECT so that one failure does not hide the others.
 */
#include "AppTestSupport.h"
#include "DocumentTestSupport.h"

#include "app/Service/Services/QXDocumentNotifications.h"
#include "common/TestSupport.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

using heliant::test::waitUntil;

namespace {

// Takes the package folder, not the property list itself. A list whose root is not a dictionary
// comes back as an empty map, so lookups then give invalid values and the comparisons on them
// fail.
QVariantMap packageInfo(const QString& package)
{
    return platform::readPropertyListFile(package + "/Contents/Info.plist").toMap();
}

// A file that cannot be opened gives an empty array, just like an empty file. A missing file
// therefore shows up as a difference only when the other side of the comparison has content.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps file writes in this process under `bytes` while it lives.
class FileSizeLimit {
public:
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead, which is what the code under test has to
    // handle. Only the soft limit is lowered; the hard limit stays as saved, so that the
    // destructor may raise the soft one again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the old signal handler returns, so no write can meet the low
    // limit while the signal could still end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_ {};
    void (*previous_)(int) = nullptr;
};

} // namespace

TEST(DocumentLoading, PhotographLoadsInPlainEditingWithItsLowResImage)
{
    DocumentEnvironment env;
    // Created before the photograph is opened, because the load-started notification is posted
    // while openPhotograph is still running. Listing the cancelled notification as well lets the
    // exact comparison below prove that it was not posted.
    NotificationLog log({QXDocumentNotifications::loadStarted(), kQXDocumentDidLoad, QXDocumentNotifications::loadCancelled()});
    const auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 120, 80));
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitUntil([&] { return log.names().contains(kQXDocumentDidLoad); }));
    EXPECT_EQ(log.names(), (QStringList {QXDocumentNotifications::loadStarted(), kQXDocumentDidLoad}));
    EXPECT_TRUE(document->documentLoaded());
    EXPECT_EQ(document->appState()->currentMode(), std::uint64_t(QXModeHand));
    EXPECT_EQ(document->appState()->workingProcessor(), document->imageProcessor());
    EXPECT_EQ(document->originalImageName(), QStringLiteral("photo.jpg"));
    EXPECT_EQ(document->imageProcessor()->canvasSize(), QSizeF(120, 80));
    // Registration of history has to be on again once the load is over, otherwise later edits
    // would leave no undo step. The load itself must not count as a change.
    EXPECT_FALSE(document->historyManager()->disableHistoryRegistration());
    EXPECT_FALSE(document->hasChanges());
    const auto lowRes = document->kordProcessor()->originalLowResImage();
    ASSERT_TRUE(lowRes);
    const QImage image = lowRes->CGImage();
    ASSERT_FALSE(image.isNull());
    // The ramp: red grows to the right.
    EXPECT_LT(image.pixelColor(2, image.height() / 2).red(), image.pixelColor(image.width() - 3, image.height() / 2).red());
    // The initial layer is named after the file, extension included.
    EXPECT_EQ(document->imageProcessor()->initialLayer()->name(), QStringLiteral("photo.jpg"));

    // Loading again only re-attaches.
    log.notifications.clear();
    document->loadDocument();
    EXPECT_TRUE(log.notifications.empty());
}

// Both sides have to reach 50 pixels: 49x200 and 200x49 each fail on one side, and 50x50 shows
// that the limit itself is accepted.
TEST(DocumentLoading, ImagesUnderFiftyPixelsAreRefused)
{
    struct Case {
        int width, height;
        bool accepted;
    };
    for (const Case c : {Case {49, 200, false}, Case {200, 49, false}, Case {50, 50, true}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        DocumentEnvironment env;
        NotificationLog log({kQXDocumentDidLoad});
        const auto document = env.openPhotograph(env.writeJpeg("small.jpg", c.width, c.height));
        ASSERT_TRUE(document);
        const auto& controller = QXDocumentController::sharedDocumentController();
        // A refused document never becomes loaded; it leaves the controller instead. Waiting for
        // either outcome lets the accepted and the refused cases share one wait.
        ASSERT_TRUE(waitUntil([&] { return document->documentLoaded() || !controller.documents().contains(document); }));
        if (c.accepted) {
            EXPECT_TRUE(env.presenter->alerts.isEmpty());
            EXPECT_EQ(log.notifications.size(), 1u);
            continue;
        }
        ASSERT_EQ(env.presenter->alerts.size(), 1);
        EXPECT_EQ(env.presenter->alerts.first().messageText, QStringLiteral("Incorrect image size"));
        EXPECT_EQ(env.presenter->alerts.first().informativeText, QStringLiteral("The minimum image size is 50x50 pixels."));
        EXPECT_EQ(env.presenter->alerts.first().buttons, QStringList {QStringLiteral("OK")});
        EXPECT_FALSE(controller.documents().contains(document));
        EXPECT_TRUE(log.notifications.empty());
        // The open panel follows.
        EXPECT_TRUE(waitUntil([&] { return env.presenter->openPanels == 1; }));
    }
}

// The name promises a JPEG but the content holds no picture, so the refusal has to come from
// decoding and not from a missing file. The document is built by hand here: it joins the
// controller, gets its URL, and makeWindowControllers then starts the load.
TEST(DocumentLoading, UnreadableFileIsRefusedWithItsName)
{
    DocumentEnvironment env;
    const QString path = QDir(env.folder).filePath("broken.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xff\xd8\xff not a picture"));
    file.close();
    auto document = std::make_shared<QXHelDocument>();
    QXDocumentController::sharedDocumentController().addDocument(document);
    document->setURL(QUrl::fromLocalFile(path));
    document->makeWindowControllers();
    ASSERT_TRUE(waitUntil([&] { return !env.presenter->alerts.isEmpty(); }));
    EXPECT_EQ(env.presenter->alerts.first().messageText, QStringLiteral("The file \"broken.jpg\" could not be opened."));
    EXPECT_FALSE(document->documentLoaded());
    // The open panel is requested after the alert, possibly in a later pass of the event loop, so
    // it needs a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return env.presenter->openPanels == 1; }));
}

// A load whose processor is exchanged while it runs must end as cancelled, and must still call its
// completion and switch history registration back on. If registration stayed off, edits made with
// the new processor could not be undone.
TEST(DocumentLoading, OvertakenLoadStillRegistersLaterEdits)
{
    DocumentEnvironment env;
    NotificationLog log({QXDocumentNotifications::loadCancelled(), kQXDocumentDidLoad});
    auto document = std::make_shared<QXHelDocument>();
    QXDocumentController::sharedDocumentController().addDocument(document);
    document->setURL(QUrl::fromLocalFile(env.writeJpeg("photo.jpg", 100, 100)));
    document->appState()->forceTransit(QXModeHand);
    // The processor is replaced before the first load answers.
    bool completed = false;
    document->load([&] { completed = true; });
    const auto first = document->imageProcessor();
    // This has to follow load() with no event loop pass in between, so that the answer of the
    // first load finds another processor in place.
    document->setImageProcessor(QXKordProcessor::make<QXKordProcessor>());
    ASSERT_TRUE(waitUntil([&] { return !log.notifications.empty(); }));
    // The log also listens for the did-load notification, so this exact match shows that the
    // cancelled load did not announce itself as finished too.
    EXPECT_EQ(log.names(), QStringList {QXDocumentNotifications::loadCancelled()});
    EXPECT_TRUE(completed);
    EXPECT_FALSE(document->historyManager()->disableHistoryRegistration());
}

TEST(DocumentHistory, AnEditIsAnUndoStep)
{
    DocumentEnvironment env;
    const auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 100, 80));
    // openPhotograph also returns a document whose load failed or ran out of time, so a non-null
    // pointer alone does not prove that there are layers to edit.
    ASSERT_TRUE(document && document->documentLoaded());
    const auto manager = document->historyManager();
    // The starting state is remembered rather than assumed, so the test holds whether the first
    // layer begins switched on or off.
    const bool enabled = document->imageProcessor()->layers().first()->isEnabled();
    DocumentEnvironment::toggleFirstLayer(document);
    EXPECT_EQ(manager->currentLevelOfHistory(), 1u);
    EXPECT_TRUE(document->hasChanges());
    EXPECT_TRUE(document->isDocumentEdited());
    ASSERT_TRUE(manager->canUndo());
    manager->undo();
    // Undo may finish after the call returns. Once the level is back at 0, the layer must have its
    // old state and the document must count as unchanged again.
    EXPECT_TRUE(waitUntil([&] { return manager->currentLevelOfHistory() == 0; }));
    EXPECT_EQ(document->imageProcessor()->layers().first()->isEnabled(), enabled);
    EXPECT_FALSE(document->hasChanges());
}

// Follows one edit through a full round trip: toggle a layer, save, inspect each part of the
// package, close, reopen, and find the layer in the state it had when saved.
TEST(DocumentPackage, SaveWritesThePackageAndReopeningRestoresTheSavedLevel)
{
    DocumentEnvironment env;
    const QString photo = env.writeJpeg("photo.jpg", 100, 80);
    auto document = env.openPhotograph(photo);
    ASSERT_TRUE(document && document->documentLoaded());
    DocumentEnvironment::toggleFirstLayer(document);
    const bool edited = document->imageProcessor()->layers().first()->isEnabled();
    ASSERT_TRUE(document->hasChanges());

    const QString package = QDir(env.folder).filePath("edit.hlx");
    const platform::Error error = env.save(document, package);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_FALSE(document->hasChanges());
    EXPECT_EQ(document->fileURL(), QUrl::fromLocalFile(package));
    EXPECT_TRUE(QFileInfo(package + "/Contents/History").isDir());
    // PkgInfo is compared with the resource in the application bundle, so a change to that
    // resource needs no change here.
    EXPECT_EQ(fileBytes(package + "/Contents/PkgInfo"), fileBytes(QXAppBundle::pathForResource("DocumentBundleInfo/PkgInfo", QString())));
    const QImage thumbnail = QImage::fromData(fileBytes(package + "/Contents/Thumbnail"), "JPEG");
    // A null image has no size, so the comparison with the stored size further down would mean
    // nothing without this check.
    ASSERT_FALSE(thumbnail.isNull());
    const QVariantMap info = packageInfo(package);
    EXPECT_EQ(info.value(kQXOriginalImagePathKey).toString(), photo);
    // With no option set on the document, a save keeps neither the full history nor drops the
    // original resources. Both values must be written as false, because a missing key would give
    // an invalid QVariant, which differs from false.
    EXPECT_EQ(info.value(kQXSaveHistoryToDocumentKey), QVariant(false));
    EXPECT_EQ(info.value(kQXDeleteOrigResourcesKey), QVariant(false));
    // The size is stored as text in the form "{width, height}" and has to agree with the decoded
    // thumbnail, so the expected text is built from the image and not from fixed numbers.
    EXPECT_EQ(info.value(kQXQuickLookThumbnailSizeKey).toString(),
        QStringLiteral("{%1, %2}").arg(thumbnail.width()).arg(thumbnail.height()));
    EXPECT_TRUE(info.value(kQXHistoryDictKey).toMap().contains("cachedTexturesDict"));
    // No temporary siblings stay behind.
    EXPECT_EQ(QDir(env.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter("edit.hlx").size(), 1);

    // Closing the document and letting go of it first makes sure that the checks below look at a
    // document rebuilt from the package and not at the one that wrote it.
    document->close();
    document.reset();
    const auto reopened = env.openDocument(package);
    ASSERT_TRUE(reopened && reopened->documentLoaded());
    EXPECT_EQ(reopened->originalImagePath(), photo);
    EXPECT_FALSE(reopened->hasChanges());
    EXPECT_EQ(reopened->imageProcessor()->layers().first()->isEnabled(), edited);
    EXPECT_EQ(reopened->needSaveFullHistory(), std::optional<bool>(false));
}

// Covers the two single-file forms beside the package folder: a bare property list and a zip
// archive. The reading documents are never added to the controller and get no window, so only the
// reading itself is tested, without a load.
TEST(DocumentPackage, FlatAndZippedFormsRead)
{
    DocumentEnvironment env;
    const QString photo = env.writeJpeg("photo.jpg", 100, 80);

    // The flat form: one property list.
    const QString flat = QDir(env.folder).filePath("old.hlx");
    ASSERT_TRUE(platform::writePropertyListFile(flat,
        QVariantMap {{kQXOriginalImagePathKey, photo}, {kQXHistoryDictKey, QVariantMap()}}, platform::PropertyListFormat::Xml));
    auto fromFlat = std::make_shared<QXHelDocument>();
    platform::Error error;
    ASSERT_TRUE(fromFlat->readFromURLOfTypeError(QUrl::fromLocalFile(flat), kDocumentType, &error)) << error.description().toStdString();
    EXPECT_EQ(fromFlat->originalImagePath(), photo);
    EXPECT_EQ(fromFlat->originalImageName(), QStringLiteral("photo.jpg"));

    // A flat file that is no property list, and a package of another type, are refused.
    QFile junk(QDir(env.folder).filePath("junk.hlx"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a document");
    junk.close();
    // The error pointer may be null: a refusal then shows in the return value alone.
    EXPECT_FALSE(std::make_shared<QXHelDocument>()->readFromURLOfTypeError(QUrl::fromLocalFile(junk.fileName()), kDocumentType, nullptr));
    // This is the same file that was read successfully above, so the type argument alone causes
    // the refusal.
    EXPECT_FALSE(std::make_shared<QXHelDocument>()->readFromURLOfTypeError(QUrl::fromLocalFile(flat), "public.jpeg", nullptr));

    // The zipped form: saved with the compatible option, then read back.
    platform::UserDefaults::standard().setBoolForKey(true, kQXWinCompatibleDocumentKey);
    auto document = env.openPhotograph(photo);
    ASSERT_TRUE(document && document->documentLoaded());
    DocumentEnvironment::toggleFirstLayer(document);
    const QString zipped = QDir(env.folder).filePath("zipped.hlx");
    ASSERT_TRUE(env.save(document, zipped).isNull());
    EXPECT_TRUE(QFileInfo(zipped).isFile());
    // Zip archives start with the letters PK, which tells a real archive from a flat property list
    // under the same extension.
    EXPECT_EQ(fileBytes(zipped).left(2), QByteArray("PK"));
    EXPECT_FALSE(document->hasChanges());
    auto fromZip = std::make_shared<QXHelDocument>();
    ASSERT_TRUE(fromZip->readFromURLOfTypeError(QUrl::fromLocalFile(zipped), kDocumentType, &error)) << error.description().toStdString();
    EXPECT_EQ(fromZip->originalImagePath(), photo);
    EXPECT_EQ(fromZip->needSaveFullHistory(), std::optional<bool>(false));
    EXPECT_FALSE(fromZip->preview().isNull());
}

// The parts of a version compare as numbers, not as text: 1.2.10 lies above 1.2.1 because 10 is
// greater than 1, and 1.10.0 lies above it because 10 is greater than 2. 1.2.1 itself no longer
// migrates, while an empty version counts as older and does.
TEST(DocumentPackage, VersionsBelow121Migrate)
{
    struct Case {
        const char* version;
        bool migrates;
    };
    for (const Case c : {Case {"1.1.9", true}, Case {"0.9", true}, Case {"", true}, Case {"1.2.0", true}, Case {"1.2.1", false},
             Case {"1.3.0", false}, Case {"2.0", false}, Case {"1.10.0", false}, Case {"1.2.10", false}}) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(QXDocument::versionNeedsNormalizedTemperatureAndTint(QString::fromLatin1(c.version)), c.migrates);
    }
}

// The names in the cached texture dictionary come from the document, and the replacement image is
// copied under such a name. The test builds the package by hand to give it a name that climbs out
// of the resources folder, and then a plain one.
TEST(DocumentPackage, CachedTextureNamesStayInsideTheResources)
{
    DocumentEnvironment env;
    const QString photo = env.writeJpeg("photo.jpg", 60, 60);
    const QString replacement = env.writeJpeg("edited.jpg", 60, 60);
    const QString package = QDir(env.folder).filePath("hostile.hlx");
    ASSERT_TRUE(QDir().mkpath(package + "/Contents/History/resources"));
    const QVariantMap history {{"cachedTexturesDict", QVariantMap {{photo, "../../../escaped.jpg"}}}};
    ASSERT_TRUE(platform::writePropertyListFile(package + "/Contents/Info.plist",
        QVariantMap {{kQXOriginalImagePathKey, photo}, {kQXHistoryDictKey, history}, {"CFBundleShortVersionString", "1.2.1"}},
        platform::PropertyListFormat::Xml));
    auto document = std::make_shared<QXHelDocument>();
    const auto wrapper = QXFileWrapper::readFromPath(package);
    // A name that leads outside does not make the whole read fail: the document still opens and
    // takes the replacement as its original image.
    ASSERT_TRUE(document->readFromFileWrapperOfTypeReplaceOrigImgResourceHistoryWithImageAtPathError(wrapper, kDocumentType, replacement, nullptr));
    const QString historyFolder = document->historyManager()->historyPath();
    // Joins the name to the resources folder as plain text would: one step up gives the history
    // folder, two its parent, three the folder above that. Nothing may have been written there.
    EXPECT_FALSE(QFileInfo::exists(QDir(historyFolder + "/resources").absoluteFilePath("../../../escaped.jpg")));
    EXPECT_EQ(document->originalImagePath(), replacement);

    // A plain name takes the replacement image.
    auto plain = std::make_shared<QXHelDocument>();
    const QVariantMap plainHistory {{"cachedTexturesDict", QVariantMap {{photo, "original.jpg"}}}};
    // Overwrites Info.plist in the same package, so the package is read from disk again below; the
    // wrapper made earlier belongs to the previous content.
    ASSERT_TRUE(platform::writePropertyListFile(package + "/Contents/Info.plist",
        QVariantMap {{kQXOriginalImagePathKey, photo}, {kQXHistoryDictKey, plainHistory}}, platform::PropertyListFormat::Xml));
    ASSERT_TRUE(plain->readFromFileWrapperOfTypeReplaceOrigImgResourceHistoryWithImageAtPathError(QXFileWrapper::readFromPath(package),
        kDocumentType, replacement, nullptr));
    EXPECT_EQ(fileBytes(plain->historyManager()->historyPath() + "/resources/original.jpg"), fileBytes(replacement));
}

// On platforms where only the slash separates folders, a path such as C:\Users\me\shot.jpg looks
// like one long file name. The name shown to the user must still be shot.jpg, without a file at
// that path having to exist.
TEST(DocumentPackage, WindowsPathGivesTheNameAfterTheLastBackslash)
{
    DocumentEnvironment env;
    const QString package = QDir(env.folder).filePath("win.hlx");
    ASSERT_TRUE(QDir().mkpath(package + "/Contents"));
    ASSERT_TRUE(platform::writePropertyListFile(package + "/Contents/Info.plist",
        QVariantMap {{kQXOriginalImagePathKey, "C:\\Users\\me\\shot.jpg"}, {kQXHistoryDictKey, QVariantMap()}}, platform::PropertyListFormat::Xml));
    auto document = std::make_shared<QXHelDocument>();
    ASSERT_TRUE(document->readFromURLOfTypeError(QUrl::fromLocalFile(package), kDocumentType, nullptr));
    EXPECT_EQ(document->originalImageName(), QStringLiteral("shot.jpg"));
}

// Saves once with success, then makes the second save to the same place fail. The package from the
// first save has to survive unchanged, and the document must stay marked as edited so that the
// user can try again.
TEST(DocumentSaving, FailedSaveKeepsTheOldPackageAndTheDocumentUnsaved)
{
    DocumentEnvironment env;
    auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 100, 80));
    ASSERT_TRUE(document && document->documentLoaded());
    // A folder of its own is locked, so that the photograph and other files of the environment
    // stay writable.
    const QString folder = heliant::test::makeTempDir("locked");
    const QString package = QDir(folder).filePath("edit.hlx");
    DocumentEnvironment::toggleFirstLayer(document);
    ASSERT_TRUE(env.save(document, package).isNull());
    // Contents and history file names are taken after the good save and compared after the failed
    // one.
    const QByteArray savedInfo = fileBytes(package + "/Contents/Info.plist");
    const QStringList savedHistory = QDir(package + "/Contents/History").entryList(QDir::Files);

    DocumentEnvironment::toggleFirstLayer(document);
    ASSERT_TRUE(document->hasChanges());
    platform::Error error;
    {
        // A read-only folder; the super-user writes anyway, so a file-size limit stands in.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Lives only inside this block. The limit applies to the whole process, so it has to be
        // gone before later code, the test report included, writes to files again.
        std::unique_ptr<FileSizeLimit> limit;
        if (geteuid() == 0)
            limit = std::make_unique<FileSizeLimit>(64);
        error = env.save(document, package, QXSaveOperation);
    }
    // Write permission returns before any check, so that a failing ASSERT cannot leave behind a
    // folder whose contents cannot be deleted.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(document->hasChanges());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(fileBytes(package + "/Contents/Info.plist"), savedInfo);
    EXPECT_EQ(QDir(package + "/Contents/History").entryList(QDir::Files), savedHistory);
    // Hidden entries are listed too, so a half-written temporary copy next to the package would be
    // noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"edit.hlx"});
    ASSERT_FALSE(env.presenter->alerts.isEmpty());
    EXPECT_EQ(env.presenter->alerts.last().messageText, QStringLiteral("The document \"edit.hlx\" could not be saved."));
}

// In the compatible form the archive is an extra step after the package has been put together. A
// failure there has to reach the caller and leave the document marked as changed, just like a
// failed write.
TEST(DocumentSaving, FailedZipStepKeepsTheDocumentUnsaved)
{
    DocumentEnvironment env;
    auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 100, 80));
    ASSERT_TRUE(document && document->documentLoaded());
    DocumentEnvironment::toggleFirstLayer(document);
    platform::UserDefaults::standard().setBoolForKey(true, kQXWinCompatibleDocumentKey);
    // No temporary folder can be made, so the archive cannot be built.
    const QString blocker = QDir(env.folder).filePath("file");
    // Opening creates an empty plain file, and the temporary QFile closes it at once. No folder
    // can be made beneath a plain file, so file/tmp is an impossible temporary folder, even for
    // the super-user.
    QFile(blocker).open(QIODevice::WriteOnly);
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", (blocker + "/tmp").toLocal8Bit());
    const platform::Error error = env.save(document, QDir(env.folder).filePath("edit.hlx"));
    // The variable belongs to the whole process and is put back before the checks. qgetenv gives
    // an empty array for an unset variable too, so an empty value is removed again and not left
    // set to nothing.
    qputenv("TMPDIR", tmp);
    if (tmp.isEmpty())
        qunsetenv("TMPDIR");
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(document->hasChanges());
    EXPECT_FALSE(env.presenter->alerts.isEmpty());
}

TEST(DocumentSaving, NoticeShowsOnceAndCancelStopsTheSave)
{
    DocumentEnvironment env;
    auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 100, 80));
    ASSERT_TRUE(document && document->documentLoaded());
    // Alert buttons are numbered upwards from the first, so adding one picks the second. The
    // answer stays in force for the rest of the test: were the notice to appear again, it would
    // cancel the next save as well.
    env.presenter->alertResponse = kQXAlertFirstButtonReturn + 1; // Cancel
    document->saveDocumentAs();
    ASSERT_EQ(env.presenter->alerts.size(), 1);
    EXPECT_EQ(env.presenter->alerts.first().messageText, QStringLiteral("Important notice!"));
    EXPECT_TRUE(env.presenter->alerts.first().informativeText.contains(".hlx (Heliant HDR native format)"));
    EXPECT_TRUE(env.presenter->savePanels.isEmpty());

    // The next save goes straight to the panel, which opens in the name of the photograph.
    const QString package = QDir(env.folder).filePath("asked.hlx");
    env.presenter->saveURL = QUrl::fromLocalFile(package);
    document->saveDocumentAs();
    // The count is still 1, so a cancelled notice also counts as shown.
    EXPECT_EQ(env.presenter->alerts.size(), 1);
    ASSERT_EQ(env.presenter->savePanels.size(), 1);
    // saveDocumentAs hands back no result, so the file appearing on disk is the sign that the save
    // went through.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(package + "/Contents/Info.plist").isFile(); }));
    EXPECT_EQ(document->lastSavedFileDirectoryURL(), QUrl::fromLocalFile(env.folder));
}

// A save asked for while a tool is open is put aside, the application state moves back to plain
// editing, and the save goes on when it arrives there. The test stops that move halfway to look at
// the state in between.
TEST(DocumentSaving, SaveInAToolModeWaitsForPlainEditing)
{
    DocumentEnvironment env;
    // Marks the notice as already shown, so that no alert comes between the request and the save
    // panel.
    platform::UserDefaults::standard().setBoolForKey(true, kQXSaveWarningWasShowKey);
    auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 100, 80));
    ASSERT_TRUE(document && document->documentLoaded());
    const QString package = QDir(env.folder).filePath("later.hlx");
    env.presenter->saveURL = QUrl::fromLocalFile(package);
    const auto state = document->appState();
    state->transitStartWithRelease(QXModeCrop);
    ASSERT_EQ(state->currentMode(), std::uint64_t(QXModeCrop));
    // A tool holds the transit back to plain editing: nothing is saved yet.
    auto& center = platform::NotificationCenter::defaultCenter();
    // The retain has to happen while this notification is being delivered, since the transit would
    // otherwise run to its end inside saveDocumentAs. The observer is removed straight afterwards
    // so that it takes no second retain, which the single release below would not balance.
    const auto hold = center.addObserver(kQXTransitPostEscapeNotification, platform::NotificationObject(state),
        [&](const platform::Notification&) { state->transitRetain(QX_TRANSIT_TAG); });
    document->saveDocumentAs();
    center.removeObserver(hold);
    ASSERT_EQ(state->currentMode(), std::uint64_t(QXModeTransit));
    // The pending save is kept on the document as an action and its argument, here "save as" with
    // 0. It is back to its default value once the save has been resumed.
    EXPECT_EQ(document->documentActionStruct(), (QXDocumentActionStruct {QXDocumentActionSaveAs, 0}));
    EXPECT_TRUE(env.presenter->savePanels.isEmpty());
    // Must use the same tag as the retain. The mode and the save panel are checked without a wait,
    // so the release finishes the transit and resumes the save within this call.
    state->transitRelease(QX_TRANSIT_TAG);
    EXPECT_EQ(state->currentMode(), std::uint64_t(QXModeHand));
    EXPECT_EQ(env.presenter->savePanels.size(), 1);
    EXPECT_EQ(document->documentActionStruct(), QXDocumentActionStruct {});
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(package + "/Contents/Info.plist").isFile(); }));
}

// Printing needs a rendered image. Asking for the print operation directly gives an error, while
// printDocument renders first and then opens the dialog.
TEST(DocumentOutput, PrintHandsThePrinterTheRenderedImage)
{
    DocumentEnvironment env;
    auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 120, 80));
    ASSERT_TRUE(document && document->documentLoaded());
    // Nothing rendered yet: "Print error".
    platform::Error error;
    EXPECT_FALSE(document->printOperationWithSettingsError({}, &error));
    EXPECT_EQ(error.message, QStringLiteral("Print error"));
    EXPECT_EQ(error.code, -1);

    // With a path set, the presenter accepts the dialog and sends the printer's output to this PDF
    // file; with an empty path it would answer as if cancelled.
    env.presenter->pdfPath = QDir(env.folder).filePath("print.pdf");
    document->printDocument();
    ASSERT_TRUE(waitUntil([&] { return env.presenter->printDialogs == 1; }));
    EXPECT_EQ(document->exportImage().size(), QSize(120, 80));
    const QByteArray pdf = fileBytes(env.presenter->pdfPath);
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    // A PDF page without a picture would also start with the right header, so the image entry is
    // looked for as well.
    EXPECT_TRUE(pdf.contains("/Image"));
}

// The margin is the largest of the four gaps between paper and printable area. For QRectF(10, 10,
// 550, 780) the right gap is 600 - (10 + 550) = 40 and the others are 10, which gives 40. For
// QRectF(10, 20, 580, 700) the far vertical gap is 800 - (20 + 700) = 80, which gives 80.
TEST(DocumentOutput, PrintMarginIsTheWidestBorder)
{
    struct Case {
        QRectF imageable;
        double margin;
    };
    // A 600 x 800 page.
    for (const Case c : {Case {QRectF(10, 10, 580, 780), 10}, Case {QRectF(10, 10, 550, 780), 40}, Case {QRectF(30, 10, 560, 780), 30},
             Case {QRectF(10, 20, 580, 700), 80}}) {
        QXPrintInfo info;
        info.paperSize = QSizeF(600, 800);
        info.imageablePageBounds = c.imageable;
        EXPECT_DOUBLE_EQ(QXDocument::printMarginForPrintInfo(info), c.margin);
    }
}

TEST(DocumentOutput, ExportWritesTheRenderedImageAsJpeg)
{
    DocumentEnvironment env;
    auto document = env.openPhotograph(env.writeJpeg("photo.jpg", 120, 80));
    ASSERT_TRUE(document && document->documentLoaded());
    // The target lies outside the folder of the photograph, so the check of the last used
    // directory cannot pass by accident.
    const QString target = QDir(heliant::test::makeTempDir("export")).filePath("out.jpg");
    env.presenter->saveURL = QUrl::fromLocalFile(target);
    document->exportToImage();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(target).isFile(); }));
    ASSERT_EQ(env.presenter->savePanels.size(), 1);
    // The panel suggests the name of the photograph without its extension.
    EXPECT_EQ(env.presenter->savePanels.first().nameFieldStringValue, QStringLiteral("photo"));
    const QImage written(target);
    ASSERT_EQ(written.size(), QSize(120, 80));
    // Red rises from left to right in the test picture: about 2 * 255 / 119 = 4 at x = 2 and 117 *
    // 255 / 119 = 250 at x = 117. The gap is wide enough to survive JPEG losses, and a mirrored or
    // blank export would fail.
    EXPECT_LT(written.pixelColor(2, 40).red(), written.pixelColor(117, 40).red());
    EXPECT_EQ(document->lastSavedFileDirectoryURL(), QUrl::fromLocalFile(QFileInfo(target).absolutePath()));

    // A document that has not loaded exports nothing.
    auto unloaded = std::make_shared<QXHelDocument>();
    EXPECT_FALSE(unloaded->canExportToImage());
}

TEST(DocumentLifecycle, HistoryManagersAndThumbnailsAnnounceChanges)
{
    DocumentEnvironment env;
    auto document = std::make_shared<QXHelDocument>();
    EXPECT_FALSE(document->hasChanges());
    // Has to be checked before the first call of historyManager(), which creates the document's
    // own manager on demand. Asking hasChanges() just before must not create it either.
    EXPECT_FALSE(document->ownHistoryManager());
    NotificationLog log({QXMainModelDidChangeHistoryManagerNotification, kQXProcessedThumbnailDidChange});
    const auto own = document->historyManager();
    const auto alternate = document->newHistoryManager();
    document->setAlternateHistoryManager(alternate);
    EXPECT_EQ(document->historyManager(), alternate);
    document->setAlternateHistoryManager(nullptr);
    EXPECT_EQ(document->historyManager(), own);
    // Exactly two: one for setting the alternate manager and one for clearing it. Creating the own
    // manager and making a new one announce nothing.
    EXPECT_EQ(log.names().count(QXMainModelDidChangeHistoryManagerNotification), 2);
    const auto thumbnail = QXIPImage::initWithCGImage(QImage(8, 8, QImage::Format_RGB32));
    document->setProcessedThumbnail(thumbnail);
    // Setting the thumbnail that is already in place is not a change, so the count below stays at
    // one.
    document->setProcessedThumbnail(thumbnail);
    EXPECT_EQ(log.names().count(kQXProcessedThumbnailDidChange), 1);
}

// All documents share one window controller. It has to outlive the first close while another
// document still uses it, and go away with the last one.
TEST(DocumentLifecycle, ClosingTheOnlyDocumentDropsTheSharedWindow)
{
    DocumentEnvironment env;
    auto& controller = QXDocumentController::sharedDocumentController();
    auto first = std::make_shared<QXHelDocument>();
    auto second = std::make_shared<QXHelDocument>();
    for (const auto& document : {first, second}) {
        controller.addDocument(document);
        document->makeWindowControllers();
    }
    ASSERT_TRUE(QXDocument::hasSharedWindowController());
    first->close();
    EXPECT_TRUE(QXDocument::hasSharedWindowController());
    second->close();
    EXPECT_FALSE(QXDocument::hasSharedWindowController());
    EXPECT_TRUE(controller.documents().isEmpty());
}

TEST(DocumentLifecycle, DocumentOpenedDuringOnboardingWaitsToLoad)
{
    DocumentEnvironment env;
    // The provider is shared by all documents, so it is set back right after the wait and before
    // any check, or later tests would find their loads held back.
    QXDocument::setOnboardingAlreadyShownProvider([] { return false; });
    NotificationLog log({QXDocumentNotifications::loadStarted()});
    auto document = std::make_shared<QXHelDocument>();
    document->setURL(QUrl::fromLocalFile(env.writeJpeg("photo.jpg", 60, 60)));
    document->makeWindowControllers();
    // Gives a load that was wrongly queued the time to start; without these passes of the event
    // loop the empty log would prove nothing.
    heliant::test::spinEventLoop(std::chrono::milliseconds(50));
    QXDocument::setOnboardingAlreadyShownProvider(nullptr);
    EXPECT_TRUE(log.notifications.empty());
    EXPECT_FALSE(document->documentLoaded());
}

// Saves the same document twice with opposite options and compares what lands in the package: the
// number of state files, and which cached resources come along.
TEST(DocumentPackage, OptionsChooseTheHistoryAndTheCachedOriginals)
{
    DocumentEnvironment env;
    const QString photo = env.writeJpeg("photo.jpg", 100, 80);
    auto document = env.openPhotograph(photo);
    ASSERT_TRUE(document && document->documentLoaded());
    const QString profile = QDir(env.folder).filePath("camera.dcp");
    QFile dcp(profile);
    ASSERT_TRUE(dcp.open(QIODevice::WriteOnly));
    dcp.write("profile");
    dcp.close();
    const auto manager = document->historyManager();
    // Puts a second file in the cache that is not the original image, so that dropping the
    // originals can be told apart from dropping everything.
    const QString cachedProfile = QFileInfo(manager->updateCacheTextureWithPath(profile)).fileName();
    const QString cachedPhoto = QFileInfo(manager->cachedPathForTextureWithPath(photo)).fileName();
    // An empty name would turn the paths checked below into the resources folder itself, and the
    // checks would then say nothing about the file.
    ASSERT_FALSE(cachedProfile.isEmpty());
    ASSERT_FALSE(cachedPhoto.isEmpty());
    // Two edits give the history more than one state, which is what separates a full history from
    // the current state alone.
    DocumentEnvironment::toggleFirstLayer(document);
    DocumentEnvironment::toggleFirstLayer(document);

    struct Case {
        bool fullHistory, dropOriginals;
    };
    for (const Case c : {Case {false, false}, Case {true, true}}) {
        SCOPED_TRACE(c.fullHistory);
        document->setNeedSaveFullHistory(c.fullHistory);
        document->setDeleteOrigResources(c.dropOriginals);
        // The flag becomes 0 or 1 in the name, so the two saves go to options-0.hlx and
        // options-1.hlx and leftovers of the first cannot affect the second.
        const QString package = QDir(env.folder).filePath(QStringLiteral("options-%1.hlx").arg(c.fullHistory));
        ASSERT_TRUE(env.save(document, package).isNull());
        const QVariantMap info = packageInfo(package);
        EXPECT_EQ(info.value(kQXSaveHistoryToDocumentKey).toBool(), c.fullHistory);
        EXPECT_EQ(info.value(kQXDeleteOrigResourcesKey).toBool(), c.dropOriginals);
        const int states = QDir(package + "/Contents/History").entryList({"*.state"}, QDir::Files).size();
        if (c.fullHistory)
            EXPECT_GE(states, 2);
        else
            EXPECT_EQ(states, 1);
        const QString resources = package + "/Contents/History/resources/";
        // The cached photograph must be there exactly when the originals are not dropped, so one
        // comparison covers both cases.
        EXPECT_EQ(QFileInfo::exists(resources + cachedPhoto), !c.dropOriginals);
        // The whole history keeps every cached file but the dropped originals: camera profiles stay.
        if (c.fullHistory) {
            EXPECT_TRUE(QFileInfo::exists(resources + cachedProfile));
        }
    }
}
