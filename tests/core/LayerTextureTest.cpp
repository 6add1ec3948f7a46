/*
 * Covers loading a texture into a layer, keeping a copy in the history, restoring it by name and
 * deleting it. A layer starts as an adjustment layer, and a successful load swaps its engine layer
 * for an image layer; deleting or clearing the texture swaps it back. Loads answer through a
 * completion block and leave work on the processor's image queue, so tests wait for the answer,
 * drain the queue and then read the engine layer. Where history steps are checked, the history's
 * pass is called before the step names are read.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/Model/Entities/QXLayerState.h"

#include <QDir>

#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

QString jpeg(const QString& name, int width, int height)
{
    return fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath(name), width, height, {});
}

// A processor with a loaded picture, its empty top layer and a history.
struct TextureFixture {
    // Declared first and so destroyed last: the history manager outlives the processor that was
    // given it.
    HistoryFixture history;
    std::shared_ptr<QXKordProcessor> processor = QXKordProcessor::make();
    std::shared_ptr<QXIPLayer> layer;

    // The picture is loaded before the history is attached, so the history starts out without a
    // copy of it. Checks in here use EXPECT because gtest's fatal ASSERT macros cannot be used in
    // a constructor.
    TextureFixture()
    {
        history.manager->setIdentificator(QStringLiteral("texture-test"));
        bool done = false;
        // The block writes to a local by reference, so the constructor has to wait for the answer
        // before it goes on.
        processor->loadImageFromURLCompletionHandler(QUrl::fromLocalFile(jpeg("photo.jpg", 80, 60)),
            [&done](const QXImageHandle&, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&,
                const QString&) { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        // value(0) gives null for an empty list instead of failing, which is why some tests assert
        // the layer first.
        layer = processor->layers().value(0);
        processor->setHistoryManager(history.manager);
        EXPECT_TRUE(drain(*processor->imageProcessingQueue()));
    }
    // Queued blocks may still use the layer or the history, so they have to finish before the
    // members are destroyed.
    ~TextureFixture() { drain(*processor->imageProcessingQueue()); }
    int engineKind() const { return kordLayerKind(layer->cppLayer()); }
    QStringList resources() const { return QDir(history.manager->resourcesPath()).entryList(QDir::Files); }
};

// The count is raised last, so what it guards is in place when another thread sees it.
struct TextureAnswer {
    std::atomic<int> calls {0};
    bool loaded = false;
    // Starts at a code that no case expects, so an answer that leaves it unset cannot pass as a
    // real one.
    unsigned code = 99;
};

// Stands in for a snapshot: its texture part names a history copy.
class TextureSnapshot : public QXLayerState {
public:
    TextureSnapshot(const QString& identifier, const QString& textureName) : textureName_(textureName) { setIdentifier(identifier); }
    // Empty, so setState can make this the current state without touching the layer's texture.
    void updateLayer(const std::shared_ptr<QXIPLayer>&) override { }
    void updateTextureOfLayer(const std::shared_ptr<QXIPLayer>& layer) override
    {
        // Counted before the layer is changed; the tests use the count to tell a skipped state
        // from an applied one.
        ++applied;
        layer->setHistoryTextureName(textureName_);
    }
    int applied = 0;

private:
    QString textureName_;
};

} // namespace

TEST(LayerTexture, LoadCodesAndAFailedFirstLoadLeavesTheLayerWhole)
{
    // The file exists and is named like a picture but holds plain text, so the load gets past the
    // lookup and fails at decoding.
    const QString junk = QDir(heliant::test::makeTempDir()).filePath("junk.jpg");
    ASSERT_TRUE(fixtures::writeFile(junk, "not an image"));
    // Code 0 stands for a missing file as well as for success, so it means something only together
    // with the loaded flag. A width of 49 is refused even with a height of 1000, while 50 x 50 is
    // accepted, which makes 50 the smallest width that passes.
    const struct {
        const char* what;
        QString path;
        bool loaded;
        unsigned code;
    } cases[] = {
        {"missing", "/nonexistent/texture.jpg", false, 0},
        {"unreadable", junk, false, 1},
        {"49 x 1000", jpeg("thin.jpg", 49, 1000), false, 2},
        {"50 x 50", jpeg("small.jpg", 50, 50), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, so that every load is the first one of its layer.
        TextureFixture f;
        ASSERT_TRUE(f.layer);
        NotificationRecorder added(QXLayerDidAddTextureNotification);
        // Shared with the block, so an answer that comes late still writes to live memory after
        // this round has ended.
        auto answer = std::make_shared<TextureAnswer>();
        f.layer->setTextureFromURLCompletionBlock(QUrl::fromLocalFile(c.path), [answer](bool loaded, unsigned code) {
            answer->loaded = loaded;
            answer->code = code;
            ++answer->calls;
        });
        ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
        ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
        // Gives a second answer or a late notification time to arrive; otherwise the counts below
        // could pass too early.
        heliant::test::spinEventLoop(std::chrono::milliseconds(40));
        f.history.pass();
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->loaded, c.loaded);
        EXPECT_EQ(answer->code, c.code);
        // Expected for failed loads too: the step is recorded whether or not the texture arrives.
        EXPECT_EQ(f.history.names().value(0), QStringLiteral("Add texture %1").arg(QFileInfo(c.path).fileName()));
        if (c.loaded) {
            EXPECT_FALSE(f.layer->isAdjustmentLayer());
            EXPECT_EQ(f.engineKind(), int(kord::LayerKind::Image));
            EXPECT_EQ(f.layer->textureURL(), QUrl::fromLocalFile(c.path).toString());
            EXPECT_EQ(f.layer->textureScaleMode(), 1u);
            EXPECT_EQ(added.count(), 1);
            // The original is kept as the history's cached copy.
            EXPECT_FALSE(f.history.manager->cachedPathForTextureWithPath(c.path).isEmpty());
        } else {
            // After a failure nothing may be half done: the engine layer keeps its kind, and
            // neither a URL, a transform nor a notification is left behind.
            EXPECT_TRUE(f.layer->isAdjustmentLayer());
            EXPECT_EQ(f.engineKind(), int(kord::LayerKind::Adjustment));
            EXPECT_TRUE(f.layer->textureURL().isEmpty());
            EXPECT_FALSE(f.layer->affineTransform());
            EXPECT_EQ(added.count(), 0);
        }
    }
}

TEST(LayerTexture, HistoryCopiesAndRestoreByName)
{
    TextureFixture f;
    // A picture from pixels gets one compressed copy when it joins the history's tree.
    auto picture = QXIPLayerFactory::layerWithImageData(fixtures::rampData(64, 52));
    ASSERT_TRUE(picture);
    // Inserting at the list's size appends. Joining the processor gives the picture access to the
    // history, so the name can be read only after this call.
    f.processor->addLayerToIndex(picture, f.processor->layers().size());
    const QString name = picture->historyTextureName();
    ASSERT_TRUE(name.endsWith(".kordcompressedimagedata")) << name.toStdString();
    EXPECT_EQ(QUrl(picture->textureURL()).fileName(), name);
    // Saving again must reuse the copy: the name stays and the folder still holds one file.
    picture->saveImageOrTexture();
    EXPECT_EQ(picture->historyTextureName(), name);
    EXPECT_EQ(f.resources(), QStringList {name});
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));

    // Restoring another layer by that name takes the engine image of the layer that has it.
    auto twin = f.processor->createLayer();
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    // QSizeF() is an invalid size of -1 x -1 and stands for no scaling here.
    twin->updateHistoryTextureNameWithTextureScale(name, QSizeF());
    auto twinImage = std::dynamic_pointer_cast<kord::ImageLayer>(twin->cppLayer());
    ASSERT_TRUE(twinImage);
    // The same pixels, not a second read.
    EXPECT_EQ(twinImage->getSourceImage()->source(),
        std::static_pointer_cast<kord::ImageLayer>(picture->cppLayer())->getSourceImage()->source());
    EXPECT_FALSE(twin->isAdjustmentLayer());

    // Without such a layer the file is read: the compressed copy, scaled, and a raw float file.
    f.processor->removeLayer(picture);
    f.processor->removeLayer(twin);
    const QString rawName = "pixels.floatdata";
    ASSERT_TRUE(fixtures::writeFile(QDir(f.history.manager->resourcesPath()).filePath(rawName),
        fixtures::rawFloatFile(*fixtures::rampData(30, 20))));
    const struct {
        QString name;
        QSizeF scale;
        kord::_Size<int> size;
    } restores[] = {
        {name, QSizeF(), {64, 52}}, {name, QSizeF(0.5, 0.5), {32, 26}}, {rawName, QSizeF(), {30, 20}}};
    for (const auto& r : restores) {
        SCOPED_TRACE(r.name.toStdString());
        auto restored = f.processor->createLayer();
        ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
        restored->updateHistoryTextureNameWithTextureScale(r.name, r.scale);
        auto image = std::dynamic_pointer_cast<kord::ImageLayer>(restored->cppLayer());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->getSourceImage()->size(), r.size);
        EXPECT_EQ(restored->historyTextureName(), r.name);
        // The first two rounds share a name. Without this removal the second would take the 64 x
        // 52 image of the first instead of reading the file at half size.
        f.processor->removeLayer(restored);
    }

    // A name whose file is gone clears the name; with no URL either the layer stays plain.
    auto lost = f.processor->createLayer();
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    lost->updateHistoryTextureNameWithTextureScale("gone.kordcompressedimagedata", QSizeF());
    EXPECT_TRUE(lost->historyTextureName().isEmpty());
    EXPECT_TRUE(lost->isAdjustmentLayer());
    EXPECT_EQ(kordLayerKind(lost->cppLayer()), int(kord::LayerKind::Adjustment));
}

TEST(LayerTexture, NamingAHistoryCopyReloadsOnlyForAnotherName)
{
    TextureFixture f;
    const QDir resources(f.history.manager->resourcesPath());
    // The two files differ in size, so the size of the engine image tells which of them was
    // loaded.
    ASSERT_TRUE(fixtures::writeFile(resources.filePath("small.floatdata"), fixtures::rawFloatFile(*fixtures::rampData(30, 20))));
    ASSERT_TRUE(fixtures::writeFile(resources.filePath("large.floatdata"), fixtures::rawFloatFile(*fixtures::rampData(40, 30))));
    auto layer = f.processor->createLayer();
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    // Answers an empty size for a layer without an image, so a load that failed shows as a wrong
    // size and not as a crash. The layer is captured by reference and its engine layer fetched on
    // each call, because loading replaces that engine layer.
    const auto sourceSize = [&layer] {
        auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
        return image && image->getSourceImage() ? image->getSourceImage()->size() : kord::_Size<int> {};
    };

    layer->setHistoryTextureName("small.floatdata");
    EXPECT_EQ(sourceSize(), (kord::_Size<int> {30, 20}));
    EXPECT_FALSE(layer->isAdjustmentLayer());
    // Loading by history name leaves the texture URL empty, which the next two steps depend on.
    EXPECT_TRUE(layer->textureURL().isEmpty());
    // Kept to compare pointers: a reload would put another engine layer in its place.
    const auto loaded = layer->cppLayer();

    // The same name with no texture URL keeps the engine layer as it is.
    layer->setHistoryTextureName("small.floatdata");
    EXPECT_EQ(layer->cppLayer(), loaded);

    layer->setHistoryTextureName("large.floatdata");
    EXPECT_EQ(sourceSize(), (kord::_Size<int> {40, 30}));
    EXPECT_EQ(layer->historyTextureName(), "large.floatdata");

    // No name and no URL: the texture goes and the layer is plain again.
    layer->setHistoryTextureName(QString());
    EXPECT_TRUE(layer->isAdjustmentLayer());
    EXPECT_EQ(kordLayerKind(layer->cppLayer()), int(kord::LayerKind::Adjustment));
}

TEST(LayerTexture, ATextureStateAppliesOnlyWhenItIsAnotherSnapshot)
{
    TextureFixture f;
    ASSERT_TRUE(fixtures::writeFile(QDir(f.history.manager->resourcesPath()).filePath("paper.floatdata"),
        fixtures::rawFloatFile(*fixtures::rampData(60, 50))));
    auto layer = f.processor->createLayer();
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    auto current = std::make_shared<TextureSnapshot>("state-1", "paper.floatdata");
    // Makes this the layer's current state. The layer stays plain, since the snapshot's
    // updateLayer does nothing.
    layer->setState(current);

    // Another object with the same identifier: states are told apart by identifier and not by
    // address.
    auto sameIdentifier = std::make_shared<TextureSnapshot>("state-1", "paper.floatdata");
    for (const auto& state : {std::shared_ptr<TextureSnapshot>(current), sameIdentifier}) {
        layer->setTextureState(state);
        EXPECT_EQ(state->applied, 0);
    }
    EXPECT_TRUE(layer->isAdjustmentLayer());

    // The texture name is the same as before and just the identifier differs, which is enough for
    // the state to be applied.
    auto other = std::make_shared<TextureSnapshot>("state-2", "paper.floatdata");
    layer->setTextureState(other);
    EXPECT_EQ(other->applied, 1);
    EXPECT_FALSE(layer->isAdjustmentLayer());
    EXPECT_EQ(layer->historyTextureName(), "paper.floatdata");
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer->cppLayer());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSourceImage()->size(), (kord::_Size<int> {60, 50}));
    // A texture state is applied without becoming the layer's cached state.
    EXPECT_NE(layer->cachedState(), other); // not kept
}

TEST(LayerTexture, DeleteTurnsTheLayerBackAndConfigureReplacesInPlace)
{
    TextureFixture f;
    auto answer = std::make_shared<TextureAnswer>();
    f.layer->setTextureFromURLCompletionBlock(QUrl::fromLocalFile(jpeg("t.jpg", 60, 60)),
        [answer](bool loaded, unsigned) { answer->loaded = loaded; ++answer->calls; });
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    ASSERT_TRUE(answer->loaded);
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));

    NotificationRecorder deleted(QXLayerDidDeleteTextureNotification);
    // With true the engine layer is already swapped back when the call returns, so no drain is
    // needed before the checks.
    f.layer->deleteTextureSync(true);
    EXPECT_TRUE(f.layer->isAdjustmentLayer());
    EXPECT_EQ(f.engineKind(), int(kord::LayerKind::Adjustment));
    EXPECT_FALSE(f.layer->textureURL().isEmpty()); // kept until the next snapshot
    // The notification may come after the call has returned, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return deleted.count() == 1; }));
    f.history.pass();
    // Taken after the first delete has been recorded; the second one must not add to it.
    const QStringList steps = f.history.names();
    f.layer->deleteTextureSync(true); // an adjustment layer has nothing to delete
    f.history.pass();
    EXPECT_EQ(f.history.names(), steps);

    // A new picture for the initial layer takes the engine place of the old one.
    auto initial = std::dynamic_pointer_cast<QXIPImageLayer>(f.processor->initialLayer());
    ASSERT_TRUE(initial);
    const auto engine = f.processor->cppProcessor();
    // The fixture's picture is 80 x 60, so 40 x 30 can come from the new image alone.
    ASSERT_TRUE(initial->configureWithImage(std::make_shared<kord::Image>(fixtures::rampData(40, 30))));
    // Index 0 must hold the new engine layer. Appending it instead would change the drawing order
    // and leave the old picture in the list.
    EXPECT_EQ(engine->layerAtIndex(0), initial->cppLayer());
    EXPECT_EQ(initial->width(), 40);
    EXPECT_EQ(initial->height(), 30);
}

TEST(LayerTexture, ScaledTextureIsReadFromAThumbnail)
{
    TextureFixture f;
    const QString temp = QDir::tempPath();
    // Files already there are listed first, so leftovers of other runs do not matter. The test's
    // own input ends in .jpg and is not matched by the pattern.
    const QStringList before = QDir(temp).entryList({"*.jpeg"}, QDir::Files);
    auto answer = std::make_shared<TextureAnswer>();
    f.layer->setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(
        QUrl::fromLocalFile(jpeg("big.jpg", 200, 100)), true, true, QSizeF(0.5, 0.5),
        [answer](bool loaded, unsigned code) {
            answer->loaded = loaded;
            answer->code = code;
            ++answer->calls;
        });
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    ASSERT_TRUE(answer->loaded);
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(f.layer->cppLayer());
    ASSERT_TRUE(image);
    // 200 x 100 at a scale of 0.5.
    EXPECT_EQ(image->getSourceImage()->size(), (kord::_Size<int> {100, 50}));
    EXPECT_EQ(QDir(temp).entryList({"*.jpeg"}, QDir::Files), before); // the thumbnail file is gone
}

TEST(LayerTexture, LoadingStretchesTheTextureAndTakesTheEngineTransform)
{
    // adjust and orient are handed to the load, orientation is set on the engine, and turned says
    // whether the resulting transform should contain a rotation. That takes a turned canvas and an
    // applied orientation together.
    const struct {
        const char* what;
        bool adjust, orient;
        int orientation;
        bool turned;
    } cases[] = {
        {"stretched", true, true, 1, false},
        {"turned a quarter, orientation applied", true, true, 6, true},
        {"turned a quarter, orientation not applied", true, false, 6, false},
        {"not adjusted", false, true, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextureFixture f;
        ASSERT_TRUE(f.layer);
        // Has to come before the load, which reads the orientation when it fits the texture.
        f.processor->cppProcessor()->setOrientation(c.orientation);
        auto answer = std::make_shared<TextureAnswer>();
        f.layer->setTextureFromURLAdjustTransformApplyOriginalOrientationTextureScaleCompletionBlock(
            QUrl::fromLocalFile(jpeg("wide.jpg", 150, 60)), c.adjust, c.orient, QSizeF(),
            [answer](bool loaded, unsigned) { answer->loaded = loaded; ++answer->calls; });
        ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
        ASSERT_TRUE(answer->loaded);
        ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
        EXPECT_EQ(f.layer->textureScaleMode(), QXTextureScaleModeStretch);

        const auto engine = f.layer->cppLayer()->transformSettings().transform;
        // The stretch mode is still stored without adjustment, but no transform is made, so the
        // checks that read one are skipped.
        if (!c.adjust) {
            EXPECT_FALSE(engine);
            EXPECT_FALSE(f.layer->affineTransform());
            continue;
        }
        ASSERT_TRUE(engine);
        // Stretched: the whole texture covers the 80 x 60 canvas, turned or not.
        const auto placed = engine->apply(kord::_Rect<float>(0, 0, 150, 60));
        EXPECT_NEAR(placed.x, 0, 1e-3);
        EXPECT_NEAR(placed.y, 0, 1e-3);
        EXPECT_NEAR(placed.width, 80, 1e-3);
        EXPECT_NEAR(placed.height, 60, 1e-3);
        // Non-zero is expected just for the turned case; the threshold absorbs float rounding.
        EXPECT_EQ(std::abs(engine->b) > 1e-6f, c.turned);
        // The layer holds the engine's transform in its own coordinates.
        ASSERT_TRUE(f.layer->affineTransform());
        const QTransform read = f.layer->getAffineTransformFromCppLayer();
        const QTransform held = *f.layer->affineTransform();
        // Three corners that are not on one line fix an affine transform, so agreement here means
        // agreement for the whole texture.
        for (const QPointF& p : {QPointF(0, 0), QPointF(150, 0), QPointF(0, 60)}) {
            EXPECT_NEAR(held.map(p).x(), read.map(p).x(), 1e-3);
            EXPECT_NEAR(held.map(p).y(), read.map(p).y(), 1e-3);
        }
    }
}

TEST(LayerTexture, DeleteClearsTheTransformInTheSameStep)
{
    TextureFixture f;
    // The layer's name becomes the prefix of its history steps, as in the last check.
    f.layer->setName(QStringLiteral("Texture"));
    f.history.pass();
    auto answer = std::make_shared<TextureAnswer>();
    f.layer->setTextureFromURLCompletionBlock(QUrl::fromLocalFile(jpeg("t.jpg", 60, 60)),
        [answer](bool loaded, unsigned) { answer->loaded = loaded; ++answer->calls; });
    ASSERT_TRUE(waitUntil([&] { return answer->calls > 0; }));
    ASSERT_TRUE(answer->loaded);
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    ASSERT_TRUE(f.layer->affineTransform());
    // Lets late work of the load settle, so that its steps are in the count taken below and not
    // mistaken for the delete's.
    heliant::test::spinEventLoop(std::chrono::milliseconds(40));
    f.history.pass();
    const int steps = int(f.history.names().size());

    // Created after the load, so the load's own transform change is not counted.
    NotificationRecorder changed(kQXLayerDidChangeTransformNotification);
    // This form does not promise to be done on return, hence the drain before the engine layer is
    // read.
    f.layer->deleteTexture();
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    EXPECT_FALSE(f.layer->affineTransform());
    EXPECT_EQ(f.layer->textureScaleMode(), QXTextureScaleModeFree);
    EXPECT_EQ(f.engineKind(), int(kord::LayerKind::Adjustment));
    EXPECT_FALSE(f.layer->cppLayer()->transformSettings().transform);
    EXPECT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    f.history.pass();
    // The cleared transform rides on the delete's own step.
    EXPECT_EQ(int(f.history.names().size()), steps + 1);
    EXPECT_EQ(f.history.names().last(), "Texture: Delete texture");
}
