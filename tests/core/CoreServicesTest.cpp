/*
 * Checks a factory that makes objects by protocol type, a configurable container directory, and
 * helpers for files, image sizes and layer tags. The factory tests name the wanted type as a
 * template argument, with or without a parameter map, and compare pointers to tell new objects
 * from a shared one. The file and image tests work on real trees and pictures in temporary
 * directories, so they need a writable temp location. The container identifier is process-wide
 * state, which its test clears again before it ends.
 */
#include "core/Categories/FileManagerAdditions.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXCoreHelpers.h"
#include "core/Services/QXCoreInjectorService.h"

#include "ImageTestFixtures.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

void touch(const QString& path)
{
    // QFile::open does not create missing parent directories, so a path such as "/sub/b.plist"
    // needs its directory made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed assertion here returns from this helper only; the calling test goes on and is
    // marked as failed. The file stays empty, since the tests look at names and not at contents.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// A type the injector has no rule for, used to check that such a request gives a null pointer.
class UnknownProtocol {
public:
    virtual ~UnknownProtocol() = default;
};

} // namespace

TEST(CoreInjector, MakesTheModelObjectsOfItsProtocols)
{
    auto settings = QXCoreInjectorService::makeInstanceByProtocol<QXHDRSettingsProtocol>();
    ASSERT_TRUE(settings);
    // The contents equal the defaults while the next check compares pointers, so together they ask
    // for a new object with default values at each request. The first object is still held, so the
    // second cannot reuse its address.
    EXPECT_EQ(settings->dictionaryRepresentation(), QXHDRSettings::defaultSettings()->dictionaryRepresentation());
    EXPECT_NE(settings, QXCoreInjectorService::makeInstanceByProtocol<QXHDRSettingsProtocol>());

    auto first = QXCoreInjectorService::makeInstanceByProtocol<QXHistoryManagerProtocol>();
    auto second = QXCoreInjectorService::makeInstanceByProtocol<QXHistoryManagerProtocol>();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Two histories alive together need different identifiers, not just different addresses.
    EXPECT_NE(first->identificator(), second->identificator());
    EXPECT_EQ(first->firstHistoryStepName(), "Original");

    auto processor = QXCoreInjectorService::makeInstanceByProtocol<QXImageProcessorProtocol>();
    ASSERT_TRUE(processor);
    EXPECT_NE(processor, QXCoreInjectorService::makeInstanceByProtocol<QXImageProcessorProtocol>());
    auto layer = QXCoreInjectorService::makeInstanceByProtocol<QXLayerProtocol>();
    ASSERT_TRUE(layer);
    // The cast checks the concrete class behind the protocol pointer, which a plain null check
    // would not show.
    EXPECT_TRUE(std::dynamic_pointer_cast<QXIPLayer>(layer));
    EXPECT_TRUE(QXCoreInjectorService::makeInstanceByProtocol<QXEffectParameterProtocol>());
    // The look and workspace models, each a new empty object.
    auto look = QXCoreInjectorService::makeInstanceByProtocol<QXPresetModelProtocol>();
    ASSERT_TRUE(look);
    EXPECT_NE(look, QXCoreInjectorService::makeInstanceByProtocol<QXPresetModelProtocol>());
    auto state = QXCoreInjectorService::makeInstanceByProtocol<QXLayerStateModelProtocol>();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->identifier().isEmpty());
    auto group = QXCoreInjectorService::makeInstanceByProtocol<QXPresetGroupModelProtocol>();
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->loadPresets().isEmpty());
    auto workspace = QXCoreInjectorService::makeInstanceByProtocol<QXWorkspaceModelProtocol>();
    ASSERT_TRUE(workspace);
    // The layer limits are the one shared instance.
    EXPECT_EQ(QXCoreInjectorService::makeInstanceByProtocol<QXLayerSettingsProtocol>(),
        std::shared_ptr<QXLayerSettingsProtocol>(QXLayerSettings::settings()));

    EXPECT_FALSE(QXCoreInjectorService::makeInstanceByProtocol<UnknownProtocol>());
}

TEST(CoreInjector, MakesProcessorsAndImagesFromParameters)
{
    // Without its key a processor request is an ordinary one.
    auto processor = QXCoreInjectorService::makeInstanceByProtocolWithParams<QXImageProcessorProtocol>({});
    ASSERT_TRUE(processor);
    EXPECT_TRUE(std::dynamic_pointer_cast<QXKordProcessor>(processor));

    // With a file URL the picture is read at once into the initial layer.
    const QString path = fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath("p.jpg"), 24, 16, {});
    auto opened = std::dynamic_pointer_cast<QXKordProcessor>(
        QXCoreInjectorService::makeInstanceByProtocolWithParams<QXImageProcessorProtocol>({{"QXKordImageUrl", QUrl::fromLocalFile(path)}}));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->initialLayer());
    EXPECT_EQ(opened->initialLayer()->name(), "Original Image");
    // The canvas takes the pixel size of the JPEG written above, 24 by 16.
    EXPECT_EQ(opened->canvasSize(), QSizeF(24, 16));
    auto missing = std::dynamic_pointer_cast<QXKordProcessor>(QXCoreInjectorService::makeInstanceByProtocolWithParams<QXImageProcessorProtocol>(
        {{"QXKordImageUrl", QUrl::fromLocalFile("/nonexistent/p.jpg")}}));
    // An unreadable picture does not make the request fail: the processor is still made and just
    // has no initial layer, so callers have to test the layer and not the processor.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->initialLayer());

    QImage bitmap(5, 3, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    auto image = QXCoreInjectorService::makeInstanceByProtocolWithParams<QXImageProtocol>({{"NSImageKey", bitmap}});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSizeF(5, 3));
    EXPECT_FALSE(QXCoreInjectorService::makeInstanceByProtocolWithParams<QXImageProtocol>({}));
    // A value of the wrong type under the right key gives null, just as a missing key does.
    EXPECT_FALSE(QXCoreInjectorService::makeInstanceByProtocolWithParams<QXImageProtocol>({{"NSImageKey", "red"}}));

    // The same parameters make nothing for any other protocol.
    const QVariantMap both {{"QXKordImageUrl", QUrl::fromLocalFile("/tmp/a.jpg")}, {"NSImageKey", bitmap}};
    EXPECT_FALSE(QXCoreInjectorService::makeInstanceByProtocolWithParams<QXHDRSettingsProtocol>(both));
    EXPECT_FALSE(QXCoreInjectorService::makeInstanceByProtocolWithParams<QXHistoryManagerProtocol>(both));
    EXPECT_FALSE(QXCoreInjectorService::makeInstanceByProtocolWithParams<QXLayerProtocol>(both));
}

TEST(ContainerDirectory, FollowsTheConfiguredIdentifier)
{
    // The identifier is static state, so the test sets the empty one itself and does not rely on
    // what ran before.
    FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
    EXPECT_TRUE(FileManagerContainerDirectory::containerDirectory().isEmpty());
    FileManagerContainerDirectory::configureWithContainerIdentifier("KQ4X91ZRB7.group.heliant");
    EXPECT_EQ(FileManagerContainerDirectory::containerDirectory(), heliant::test::containerDir());
    // Puts the unconfigured state back for tests that run later in the same process.
    FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
}

TEST(FileManagerAdditions, FindsFilesOfTheAllowedTypesAtAnyDepth)
{
    const QString root = heliant::test::makeTempDir("files");
    touch(root + "/a.plist");
    touch(root + "/sub/b.plist");
    touch(root + "/c.PLIST");
    touch(root + "/d.txt");
    QDir().mkpath(root + "/empty.plist");
    QStringList found = FileManagerAdditions::filePathsInDirectory(root, {"plist"});
    found.sort();
    // Sorting comes first so that the check does not depend on the order of the directory walk.
    // "c.PLIST" is left out because the suffix match is case-sensitive, while the directory
    // "empty.plist" is listed like a file: callers that open the results must expect directories
    // among them.
    EXPECT_EQ(found, (QStringList {root + "/a.plist", root + "/empty.plist", root + "/sub/b.plist"}));
    // A root that is itself a matching file gives a list of just that file.
    EXPECT_EQ(FileManagerAdditions::filePathsInDirectory(root + "/a.plist", {"plist"}), QStringList {root + "/a.plist"});
    EXPECT_TRUE(FileManagerAdditions::filePathsInDirectory(root + "/missing", {"plist"}).isEmpty());

    EXPECT_FALSE(FileManagerAdditions::removeIfExistsAtPath(root + "/missing"));
    // "sub" still holds "b.plist", so the removal has to be recursive. The result tells whether
    // something was removed, which is why the missing path above gives false.
    EXPECT_TRUE(FileManagerAdditions::removeIfExistsAtPath(root + "/sub"));
    EXPECT_FALSE(QFileInfo::exists(root + "/sub"));
    EXPECT_TRUE(FileManagerAdditions::createDirectoryAtPath(root + "/x/y/z"));
    EXPECT_TRUE(QFileInfo(root + "/x/y/z").isDir());
}

TEST(CoreHelpers, ImageSizesAndLayerTags)
{
    const QString root = heliant::test::makeTempDir("images");
    // Uses EXPECT_TRUE because ASSERT_TRUE contains a plain return, which does not compile in a
    // lambda that returns a value.
    auto save = [&](const QString& name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::gray);
        const QString path = root + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    };
    const QString narrow = save("narrow.png", 49, 80);
    const QString square = save("square.png", 50, 50);
    const QString other = save("other.png", 60, 50);
    // One side below the limit is enough to fail: 49 by 80 is refused for its width, while 50 by
    // 50 sits exactly on the limit and passes.
    EXPECT_FALSE(QXCoreHelpers::validateMinSizeForImagePath(narrow));
    EXPECT_TRUE(QXCoreHelpers::validateMinSizeForImagePath(square));
    EXPECT_FALSE(QXCoreHelpers::validateMinSizeForImagePath(root + "/missing.png"));
    // An empty list and a single path have nothing to differ from, so both pass.
    EXPECT_TRUE(QXCoreHelpers::validateSizeForImagePaths({}));
    EXPECT_TRUE(QXCoreHelpers::validateSizeForImagePaths({square}));
    EXPECT_TRUE(QXCoreHelpers::validateSizeForImagePaths({square, save("square2.png", 50, 50)}));
    // The heights agree at 50 but the widths are 50 and 60, so one differing side is enough.
    EXPECT_FALSE(QXCoreHelpers::validateSizeForImagePaths({square, other}));

    EXPECT_EQ(QXCoreHelpers::layerTagForLayerType(1), "1");
    EXPECT_EQ(QXCoreHelpers::layerTagForLayerType(12), "12");
}
