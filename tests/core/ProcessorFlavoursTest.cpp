/*
 * Checks what sets the processor flavours apart: their image reading switches, the layers they
 * protect or create, the default name of the initial layer, and the class the injector makes for
 * each protocol. The reading switches also exist as process-wide values, so the first test
 * installs known defaults, checks that no processor alters them, and puts the saved values back at
 * the end. The layer tests wrap a small engine processor and compare the Quarn18 rules with those
 * of the base processor. Queues are drained in the tests that leave work on them.
 */
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/HDR/QXHDRProcessor.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Processor/QXCor17Processor.h"
#include "core/ImageProcessing/Processor/QXCor18Processor.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "core/Services/QXCoreInjectorService.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace spine;
using heliant::test::waitUntil;

namespace {

// A snapshot of the three switches as the whole process sees them. The defaulted comparison covers
// all three members, so a change to any one of them is noticed.
struct ProcessWideSwitches {
    bool newOpenMethod, applyRawDevelop, replaceEffectID;
    bool operator==(const ProcessWideSwitches&) const = default;
    static ProcessWideSwitches now()
    {
        auto& reader = QXImageReader::sharedReader();
        return {reader.isUseNewOpenMethod(), reader.isApplyRawDevelop(), QXIPEffectsProvider::replaceEffectIDIntoRawID()};
    }
    // Writes the snapshot back into the shared objects. The test uses it both to install its own
    // defaults and to return to the saved values.
    void restore() const
    {
        QXImageReader::sharedReader().setUseNewOpenMethod(newOpenMethod);
        QXImageReader::sharedReader().setApplyRawDevelop(applyRawDevelop);
        QXIPEffectsProvider::setReplaceEffectIDIntoRawID(replaceEffectID);
    }
};

// A Cor17 processor that notes the reading settings in force while it configures a load.
class RecordingCor17Processor : public QXCor17Processor {
public:
    // Empty until a load is configured, which keeps "never called" apart from "called with unset
    // switches".
    std::optional<QXImageReadingSettings> seen;
    bool configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer,
        const QList<QUrl>& urls, const QList<QUrl>& precached, bool fastRawPreview) override
    {
        // Taken before the base call, so it shows what the caller put in force and not something
        // the base implementation set up for itself.
        seen = QXImageReadingSettings::current();
        return QXCor17Processor::configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(layer, urls, precached, fastRawPreview);
    }
};

} // namespace

TEST(ProcessorFlavours, ReadingSwitchesBelongToEachProcessorNotToTheProcess)
{
    const ProcessWideSwitches saved = ProcessWideSwitches::now();
    // Defaults opposite to the Cor17 flavour, so that a leak would show.
    const ProcessWideSwitches defaults {true, false, false};
    defaults.restore();

    // An unset switch means that the flavour has no opinion and the process-wide value applies.
    const std::optional<bool> unset;
    const struct {
        const char* what;
        std::shared_ptr<QXKordProcessor> processor;
        QXImageReadingSettings expected;
    } cases[] = {
        {"Cor17", QXCor17Processor::make(), {false, true, true}},
        {"base", QXKordProcessor::make(), {unset, unset, unset}},
        {"Quarn18", QXQuarn18Processor::make(), {true, false, unset}},
        {"Cor18", QXCor18Processor::make(), {true, false, false}},
        {"HDR", QXHDRProcessor::make(), {true, true, false}},
    };
    auto& reader = QXImageReader::sharedReader();
    // The read options with no flavour's settings in force, kept as the baseline for the check
    // after each scope.
    const std::uint32_t outside = reader.readOptionsApplyRawDevelopFastRawPreview(false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.processor->readingSettings(), c.expected);
        // All five processors were constructed with the table above, so this also shows that
        // making one does not touch the shared switches.
        EXPECT_EQ(ProcessWideSwitches::now(), defaults);
        {
            // The inner block ends the scope before the next check. Without these braces the
            // flavour's settings would still be in force when the options are compared with the
            // baseline.
            const QXImageReadingSettings::Scope scope(c.processor->readingSettings());
            // For the base processor the switch is unset and falls back to the default, true. Only
            // the Cor17 row gives false here, which is why the defaults were chosen opposite to
            // it.
            const bool newOpen = c.expected.useNewOpenMethod.value_or(defaults.newOpenMethod);
            EXPECT_EQ((reader.readOptionsApplyRawDevelopFastRawPreview(false, false) & QXImageReader::kNewOpenMethodOption) != 0, newOpen);
        }
        EXPECT_EQ(reader.readOptionsApplyRawDevelopFastRawPreview(false, false), outside);
    }

    // A load through a flavour reads under that flavour's switches.
    auto recording = QXKordProcessor::make<RecordingCor17Processor>();
    // A real 64 x 48 file is needed because the settings are recorded only on the path of an
    // actual load.
    const QString path = fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath("p.jpg"), 64, 48, {});
    bool done = false;
    recording->loadImageFromURLCompletionHandler(QUrl::fromLocalFile(path),
        [&done](const QXImageHandle&, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
            done = true;
        });
    // The completion arrives later, so the test waits for the flag. The handler captures it by
    // reference, and it lives until the test ends.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(recording->seen);
    EXPECT_EQ(*recording->seen, recording->readingSettings());
    EXPECT_TRUE(recording->initialLayer());
    EXPECT_EQ(ProcessWideSwitches::now(), defaults);
    // The queue is emptied before the saved switches return, so that no work left over from the
    // load runs under changed values.
    drain(*recording->imageProcessingQueue());
    saved.restore();
}

TEST(ProcessorFlavours, Quarn18KeepsItsInitialLayerFirstAndUntouchable)
{
    auto processor = QXKordProcessor::makeWithKordProcessor<QXQuarn18Processor>(engineProcessor({engineAdjustmentLayer(0)}));
    // The engine holds one adjustment layer, yet the list has two entries: the processor puts its
    // initial layer in front.
    ASSERT_EQ(processor->layers().size(), 2);
    const auto initial = processor->initialLayer();
    ASSERT_EQ(processor->layers().first(), initial);

    // Index 0 belongs to the initial layer, so creation there answers null and leaves the list as
    // it was; 1 is the lowest index that works.
    EXPECT_FALSE(processor->createLayerAtIndex(0));
    EXPECT_EQ(processor->layers().size(), 2);
    auto created = processor->createLayerAtIndex(1);
    ASSERT_TRUE(created);
    EXPECT_EQ(processor->layers().indexOf(created), 1);
    EXPECT_EQ(QXIPLayerFactory::layerTypeForLayerClass(*created), QXLayerTypeDefault);

    EXPECT_FALSE(processor->canRemoveLayer(initial));
    EXPECT_TRUE(processor->canRemoveLayer(created));
    EXPECT_FALSE(processor->canEditLayer(initial));
    EXPECT_TRUE(processor->canEditLayer(created));
    auto& provider = *QXIPEffectsProvider::sharedEffectsProvider();
    // These two layers come straight from the provider and are in no list, so the refusal depends
    // on the kind of layer and not on its position.
    EXPECT_FALSE(processor->canEditLayer(provider.makeAdjustmentLayerWithIdentifier(kQXDevelopAdjustmentLayerIdentifier)));
    EXPECT_FALSE(processor->canEditLayer(provider.makeAdjustmentLayerWithIdentifier(kQXDodgeBurnAdjustmentLayerIdentifier)));

    // Image layers: a picture layer here, a plain adjustment layer on the base processor.
    EXPECT_TRUE(std::dynamic_pointer_cast<QXIPImageLayer>(processor->createImageLayerAtIndex(1)));
    auto base = QXKordProcessor::makeWithKordProcessor(engineProcessor({engineAdjustmentLayer(0)}));
    // The base processor accepts index 0, which Quarn18 keeps for its initial layer.
    auto plain = base->createImageLayerAtIndex(0);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(std::dynamic_pointer_cast<QXIPImageLayer>(plain));
    drain(*processor->imageProcessingQueue());
    drain(*base->imageProcessingQueue());
}

TEST(ProcessorFlavours, Quarn18GivesANewInitialImageLayerItsDevelopLayer)
{
    auto processor = QXQuarn18Processor::make();
    auto layer = QXIPLayerFactory::layerWithImageData(fixtures::rampData(16, 12));
    ASSERT_TRUE(layer);
    // Checked beforehand so that the develop layer found afterwards can only have come from
    // setInitialLayer.
    ASSERT_FALSE(layer->containsDevelop());
    processor->setInitialLayer(layer);
    EXPECT_TRUE(layer->containsDevelop());
    EXPECT_EQ(processor->layers().first(), layer);
    drain(*processor->imageProcessingQueue());
}

TEST(ProcessorFlavours, OriginalRegionIsForPictureLayersOnly)
{
    auto processor = QXKordProcessor::makeWithKordProcessor<QXQuarn18Processor>(engineProcessor({engineAdjustmentLayer(0)}));
    // Index 1 is the engine's adjustment layer, which has no picture of its own. It answers null
    // just as a null layer does, whatever the two flags say.
    EXPECT_FALSE(processor->obtainOriginalRoiFromLayerForQuickPreviewModeCompare(processor->layers().at(1)->cppLayer(), false, true));
    EXPECT_FALSE(processor->obtainOriginalRoiFromLayerForQuickPreviewModeCompare(nullptr, true, false));
    for (bool quick : {false, true})
        for (bool compare : {false, true}) {
            auto image = processor->obtainOriginalRoiFromLayerForQuickPreviewModeCompare(processor->initialLayer()->cppLayer(), quick, compare);
            ASSERT_TRUE(image) << quick << compare;
            // The width stays 8 for all four combinations of the flags, so a quick preview does
            // not get a smaller picture here.
            EXPECT_EQ(image->imageData()->width(), 8);
        }
    EXPECT_TRUE(processor->originalImageForPreview());
}

TEST(ProcessorFlavours, NamesAndInjectorEntries)
{
    EXPECT_EQ(QXCor18Processor::make()->initialLayerDefaultName(), QString(""));
    EXPECT_FALSE(QXQuarn18Processor::make()->initialLayerDefaultName().isEmpty());
    // Quarn18 takes over the base processor's name; comparing the two avoids tying the test to its
    // wording.
    EXPECT_EQ(QXKordProcessor::make()->initialLayerDefaultName(), QXQuarn18Processor::make()->initialLayerDefaultName());

    auto quarn = QXCoreInjectorService::makeInstanceByProtocol<QXQuarn18ImageProcessorProtocol>();
    auto cor18 = QXCoreInjectorService::makeInstanceByProtocol<QXCor18ImageProcessorProtocol>();
    auto cor17 = QXCoreInjectorService::makeInstanceByProtocol<QXCor17ImageProcessorProtocol>();
    auto hdr = QXCoreInjectorService::makeInstanceByProtocol<QXHDRImageProcessorProtocol>();
    EXPECT_TRUE(std::dynamic_pointer_cast<QXQuarn18Processor>(quarn));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXCor18Processor>(cor18));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXCor17Processor>(cor17));
    // The injector's Cor17 processor must not be a kind of Quarn18, while the HDR one below is,
    // and therefore also answers to the Quarn18 protocol.
    EXPECT_FALSE(std::dynamic_pointer_cast<QXQuarn18Processor>(cor17));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXQuarn18Processor>(hdr));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXQuarn18ImageProcessorProtocol>(hdr));
}
