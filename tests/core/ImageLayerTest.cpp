/*
 * Tests picture layers read from real files: the develop layer they make on demand, the default
 * camera profile of RAW pictures, refreshing by update, and previews. PictureFixture ties a layer
 * to a processor and a history, so a test can act on the layer and then read the step names to see
 * whether the act was recorded. Previews are answered through callbacks, so that test waits for a
 * counter before it reads the answer. The RAW test changes process-wide settings and puts them
 * back at its end.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "engine/ImageFixtures.h"
#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/ImageProcessing/CameraProfiles/QXDCPHelper.h"
#include "core/ImageProcessing/Reader/QXExifInfo.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"

#include "platform/MainThread.h"

#include <QDir>

#include <atomic>

#include <gtest/gtest.h>

using namespace spine;

namespace {

QString jpeg(const QString& name, int width, int height, const fixtures::ExifFixture& exif = {})
{
    return fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath(name), width, height, exif);
}

// An image layer read from a JPEG, as the initial layer of a processor with a history.
struct PictureFixture {
    // Declared first and so destroyed last, after the layer and the processor that was given its
    // manager.
    HistoryFixture history;
    std::shared_ptr<QXKordProcessor> processor = QXKordProcessor::make();
    std::shared_ptr<QXIPImageLayer> layer;

    explicit PictureFixture(const fixtures::ExifFixture& exif = {})
    {
        // The history manager is attached after the initial layer is set, so the picture is in
        // place before the processor has this history to record into.
        layer = QXIPLayerFactory::layerWithUrl(QUrl::fromLocalFile(jpeg("photo.jpg", 64, 48, exif)));
        processor->setInitialLayer(layer);
        processor->setHistoryManager(history.manager);
    }
    // Work still queued may use the layer or the history, so the queue is drained before the
    // members go.
    ~PictureFixture() { drain(*processor->imageProcessingQueue()); }
};

} // namespace

TEST(ImageLayer, DevelopLayerIsMadeOnceHiddenWithoutAStep)
{
    // The first developLayer call creates the layer and the next returns the same one, so
    // containsDevelop has to be asked before it. Creating it must not look like an edit: the layer
    // is hidden, and the history is still empty after an event-loop pass, in which a pending step
    // could have arrived.
    PictureFixture f;
    ASSERT_TRUE(f.layer);
    EXPECT_FALSE(f.layer->containsDevelop());
    auto develop = f.layer->developLayer();
    ASSERT_TRUE(develop);
    EXPECT_EQ(f.layer->developLayer(), develop);
    EXPECT_TRUE(develop->isDevelopLayer());
    EXPECT_TRUE(develop->hidden());
    EXPECT_EQ(f.layer->subLayers().size(), 1);
    EXPECT_EQ(f.layer->subLayers().first(), develop);
    f.history.pass();
    EXPECT_TRUE(f.history.names().isEmpty());

    // Not a RAW picture: the develop layer goes like any sublayer.
    EXPECT_FALSE(f.layer->isRaw());
    f.layer->removeLayer(develop);
    EXPECT_FALSE(f.layer->containsDevelop());
}

TEST(ImageLayer, DevelopLayerOfARawPictureTakesTheCameraDefaultProfile)
{
    // The processor configuration's "ReplaceEffectIDIntoRawID": RAW layers take the RAW develop.
    QXIPEffectsProvider::setReplaceEffectIDIntoRawID(true);
    // This setting and the one above are static and outlive the test, which is why both are reset
    // at the end.
    FileManagerContainerDirectory::configureWithContainerIdentifier("KQ4X91ZRB7.group.heliant");
    const QString path = QDir(heliant::test::makeTempDir()).filePath("shot.dng");
    ASSERT_TRUE(fixtures::writeDng(path.toStdString(), fixtures::DngFixture {}));
    // Only the path is compared; the test writes no profile there.
    const QString profile = QDir(heliant::test::makeTempDir()).filePath("Testcam Standard.dcp");

    // The order counts: the second round stores a default, which a later round without one would
    // still find.
    for (const bool withDefault : {false, true}) {
        SCOPED_TRACE(withDefault);
        auto layer = QXIPLayerFactory::layerWithUrl(QUrl::fromLocalFile(path));
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->isRaw());
        auto info = layer->exifInfo();
        ASSERT_TRUE(info);
        QVariantMap entry {{QXParameterOptionalDataPathKey, profile}};
        if (withDefault) {
            ASSERT_TRUE(QXDCPHelper::setAsDefaultDcpInfoForCameraNameModel(entry, info->cameraName(), info->cameraModel()));
        }
        auto develop = layer->developLayer();
        ASSERT_TRUE(develop);
        auto parameter = QXIPImageLayer::dcpParamFromDevelopLayer(develop);
        ASSERT_TRUE(parameter);
        const QXOptionalData data = parameter->optionalData();
        // A parameter without data gives an empty string, which is what the round without a
        // default expects.
        const QString applied = data ? data->toMap().value(QXParameterOptionalDataPathKey).toString() : QString();
        EXPECT_EQ(applied, withDefault ? profile : QString());
        EXPECT_EQ(layer->hasCorvaneDefaultDCP(), !withDefault);
        // A profile the user chose stays.
        parameter->setOptionalDataOfType(makeOptionalData(QVariantMap {{QXParameterOptionalDataPathKey, QStringLiteral("/chosen.dcp")}}),
            QXParameterOptionalDataTypePathInfo);
        // Tells most in the second round, where a stored default exists and could replace the
        // chosen path.
        layer->applyDefaultDcpToDevelopLayer(develop);
        EXPECT_EQ(parameter->optionalData()->toMap().value(QXParameterOptionalDataPathKey).toString(), "/chosen.dcp");
    }
    // The defaults file is removed first, while the container identifier it was stored under is
    // still set.
    QFile::remove(QXDCPHelper::defaultDCPsPath());
    FileManagerContainerDirectory::configureWithContainerIdentifier(QString());
    QXIPEffectsProvider::setReplaceEffectIDIntoRawID(false);
}

TEST(ImageLayer, UpdateRefreshesTheDevelopLayerAndKeepsWhatTheUserSet)
{
    PictureFixture f;
    ASSERT_TRUE(f.layer);
    auto develop = f.layer->developLayer();
    ASSERT_TRUE(develop);
    // The first slider of the develop filters.
    std::shared_ptr<QXEffectParameterProtocol> slider;
    // The !slider test keeps the first parameter with a real range; the loops run on but no longer
    // change it.
    for (const auto& sublayer : develop->subLayers())
        for (const auto& effect : sublayer->effects())
            for (const auto& parameter : effect->parameters())
                if (!slider && parameter->maxValue() > parameter->minValue())
                    slider = parameter;
    ASSERT_TRUE(slider);
    const double catalogueDefault = slider->defaultValue();
    // A quarter of the way up: a range of -100 to 100 gives -50. If this equalled the default, a
    // kept value could not be told from a reset one, hence the ASSERT_NE.
    const double chosen = slider->minValue() + (slider->maxValue() - slider->minValue()) * 0.25;
    ASSERT_NE(chosen, catalogueDefault);
    slider->setValue(chosen);
    slider->setDefaultValue(slider->maxValue()); // a stale default, as after an engine update
    f.layer->setPresetUUID("look-1");
    f.history.pass();
    // Taken after a pass, so that steps from the edits above are already in the list and a
    // difference at the end points to update.
    const QStringList before = f.history.names();

    f.layer->update();
    EXPECT_EQ(f.layer->developLayer(), develop);
    EXPECT_EQ(f.layer->subLayers().size(), 1);
    EXPECT_TRUE(develop->hidden());
    EXPECT_DOUBLE_EQ(slider->defaultValue(), catalogueDefault);
    EXPECT_NEAR(slider->value(), chosen, 1e-9 * (slider->maxValue() - slider->minValue()));
    EXPECT_EQ(f.layer->presetUUID(), "look-1");
    f.history.pass();
    EXPECT_EQ(f.history.names(), before);
}

TEST(ImageLayer, PreviewFitsTheCanvasOrTheCrop)
{
    PictureFixture f;
    ASSERT_TRUE(drain(*f.processor->imageProcessingQueue()));
    struct Result {
        // The callback writes the other fields first and raises this atomic counter last, so they
        // are visible once the test sees it above 0. Shared ownership keeps the result alive for a
        // callback that comes after a timed-out wait.
        std::atomic<int> calls {0};
        bool onMain = false;
        std::shared_ptr<QXIPImage> image;
    };
    const auto preview = [&f](const QSizeF& fit) {
        auto result = std::make_shared<Result>();
        f.layer->imageLayerPreviewFitToSizeCompletionBlock(fit, [result](const std::shared_ptr<QXIPImage>& image) {
            result->onMain = platform::isMainThread();
            result->image = image;
            ++result->calls;
        });
        EXPECT_TRUE(heliant::test::waitUntil([&] { return result->calls > 0; }));
        return result;
    };
    auto whole = preview(QSizeF(32, 32));
    EXPECT_TRUE(whole->onMain);
    ASSERT_TRUE(whole->image);
    EXPECT_EQ(whole->image->size(), QSizeF(32, 24)); // 64 x 48 into 32 x 32

    auto crop = std::make_shared<QXWCropDescription>();
    // With a crop the fit uses the crop's size: 40 x 20 into 20 x 20 scales by 0.5 to 20 x 10. The
    // whole 64 x 48 picture would have given 20 x 15.
    crop->setCropRect(QRectF(8, 8, 40, 20));
    f.processor->setCropDescriptionSilent(crop);
    auto cropped = preview(QSizeF(20, 20));
    ASSERT_TRUE(cropped->image);
    EXPECT_EQ(cropped->image->size(), QSizeF(20, 10));

    // A layer without a picture answers null.
    auto empty = std::static_pointer_cast<QXIPImageLayer>(QXIPLayerFactory::imageLayer());
    // The callback has to come even when there is nothing to show, or a caller waiting for it
    // would wait forever.
    auto none = std::make_shared<Result>();
    empty->imageLayerPreviewFitToSizeCompletionBlock(QSizeF(10, 10), [none](const std::shared_ptr<QXIPImage>& image) {
        ++none->calls;
        none->image = image;
    });
    ASSERT_TRUE(heliant::test::waitUntil([&] { return none->calls > 0; }));
    EXPECT_FALSE(none->image);
}
