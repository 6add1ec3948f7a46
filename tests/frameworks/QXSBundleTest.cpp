/*
 * Checks how resources are found on disk: files by name through a bundle, images by name and
 * screen scale, and cursors. A fixture builds a temporary resources folder before each of its
 * tests and points HELIANT_RESOURCES_DIR at it, so the code under test looks there. Each picture
 * is a square with its own side length, so the width of a loaded image tells which file was
 * chosen. The last test needs no folder and checks how a subscription call reports its result.
 */
#include "frameworks/QXSBundle.h"
#include "frameworks/QXServices.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A resources folder of its own for the test's life.
class ResourcesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Kept so that TearDown can put it back, since the environment belongs to the whole
        // process.
        previous = qgetenv("HELIANT_RESOURCES_DIR");
        qputenv("HELIANT_RESOURCES_DIR", dir.path().toUtf8());
        QDir(dir.path()).mkpath(QStringLiteral("Images"));
        QDir(dir.path()).mkpath(QStringLiteral("Cursors"));
        // The sides are small and differ between the files that could be confused: 4 and 8 for the
        // two buttons, 16 and 5 for the two hands.
        save(QStringLiteral("Images/button.png"), 4);
        save(QStringLiteral("Images/button@2x.png"), 8);
        save(QStringLiteral("Images/retina@2x.png"), 6);
        save(QStringLiteral("top.png"), 3);
        save(QStringLiteral("Cursors/hand.png"), 16);
        save(QStringLiteral("Images/hand.png"), 5);
        // Has the right name and extension but cannot be decoded, so finding the file is not
        // enough to get an image.
        QFile notAnImage(dir.filePath(QStringLiteral("Images/broken.png")));
        ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
        notAnImage.write("not a picture");
    }
    void TearDown() override
    {
        // A null array means the variable was not set at all. One that was set but empty is not
        // null and is put back as empty.
        if (previous.isNull())
            qunsetenv("HELIANT_RESOURCES_DIR");
        else
            qputenv("HELIANT_RESOURCES_DIR", previous);
    }
    void save(const QString& name, int side)
    {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(dir.filePath(name)));
    }

    // Deletes the folder and its contents when the fixture is destroyed, after each test.
    QTemporaryDir dir;
    QByteArray previous;
};

} // namespace

TEST_F(ResourcesFixture, BundleFindsOnlyPlainNamesInsideItsFolder)
{
    const QXSBundle bundle = QXSBundle::appBundle();
    EXPECT_EQ(bundle.resourcePath(), QDir::cleanPath(dir.path()));
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("top"), QStringLiteral("png")), dir.filePath(QStringLiteral("top.png")));
    EXPECT_EQ(bundle.pathForResourceInDirectory(QStringLiteral("button"), QStringLiteral("png"), QStringLiteral("Images")),
        dir.filePath(QStringLiteral("Images/button.png")));
    // "Images/button" names a file that exists, but a name may not contain a path: the subfolder
    // has to be passed as the directory argument. Names with ".." and empty ones are refused too.
    for (const QString& name : {QStringLiteral("missing"), QStringLiteral("../top"), QStringLiteral("Images/button"),
             QStringLiteral(".."), QString()})
        EXPECT_TRUE(bundle.pathForResource(name, QStringLiteral("png")).isEmpty()) << name.toStdString();
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("Images"), QString()).isEmpty()); // a folder
    // No framework strings folder here.
    EXPECT_FALSE(QXSBundle::qxServicesBundle().isValid());
    QDir(dir.path()).mkpath(QStringLiteral("QXServices"));
    // Valid now although it was not a moment ago, so the folder is looked up again on each call.
    EXPECT_EQ(QXSBundle::qxServicesBundle().resourcePath(), dir.filePath(QStringLiteral("QXServices")));
}

TEST_F(ResourcesFixture, ImagesByNameAndScreenScale)
{
    struct Case {
        QString name;
        double scale;
        int width; // 0: no image
        double pixelRatio;
    };
    // Scale 2 prefers the "@2x" file and gives it a pixel ratio of 2, so 8 pixels are drawn as 4
    // units. If only one of the two files exists it is used at either scale, and the ratio follows
    // the file, not the scale asked for.
    const Case cases[] = {
        {QStringLiteral("button"), 1, 4, 1},
        {QStringLiteral("button"), 2, 8, 2},
        {QStringLiteral("retina"), 1, 6, 2}, // only the large one exists
        {QStringLiteral("top"), 2, 3, 1}, // from the resources' top
        {QStringLiteral("button@2x.png"), 1, 8, 2}, // a name with its extension is taken as it is
        {QStringLiteral("broken"), 1, 0, 1},
        {QStringLiteral("missing"), 1, 0, 1},
        {QStringLiteral("../top"), 1, 0, 1},
    };
    for (const Case& c : cases) {
        const QImage image = properImageNamed(c.name, c.scale);
        EXPECT_EQ(image.width(), c.width) << c.name.toStdString() << " at " << c.scale;
        // With no image there is no pixel ratio worth comparing.
        if (c.width) {
            EXPECT_EQ(image.devicePixelRatio(), c.pixelRatio) << c.name.toStdString();
        }
    }
    // Cursors come from their own folder first, then from the images.
    EXPECT_EQ(cursorImageNamed(QStringLiteral("hand"), 1).width(), 16);
    EXPECT_EQ(cursorImageNamed(QStringLiteral("button"), 1).width(), 4);
    EXPECT_TRUE(cursorImageNamed(QStringLiteral("missing"), 1).isNull());
}

TEST(QXServiceUtils, SubscriptionIsNotSentAndSaysSo)
{
    int calls = 0;
    // Starts as true, so the check below passes only if the handler really reported false.
    bool success = true;
    int code = 0;
    QXServiceUtils::subscribeUserWithNameEmailUrlCompletionHandler(QStringLiteral("Ann"), QStringLiteral("ann@example.org"),
        QStringLiteral("monochrome-preset-pack"), [&](bool ok, int error) {
            ++calls;
            success = ok;
            code = error;
        });
    // Checked straight after the call, so the handler has to run before the call returns, and just
    // once.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success);
    EXPECT_EQ(code, kQXSubscribeNotSentErrorCode);
    // The handler may be null and the texts empty. The call only has to return normally.
    QXServiceUtils::subscribeUserWithNameEmailUrlCompletionHandler(QString(), QString(), QString(), nullptr);
    EXPECT_FALSE(QXServiceUtils::syncCanShowEmailCollector());
}
