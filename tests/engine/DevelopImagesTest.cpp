#include "EngineTestImages.h"
#include "ImageFixtures.h"
#include "common/TestSupport.h"

#include "engine/MemoryManager.h"
#include "engine/effects/LensCorrection.h"
#include "engine/effects/ToneEffects.h"
#include "engine/io/CameraProfiles.h"
#include "engine/io/RawReader.h"

#include <gtest/gtest.h>

using namespace kord;
using namespace kord::test;

namespace {

// A processor whose picture has a develop layer (exposure and distortion) and, under it, a
// lens-correction layer, as the document builds them.
struct DevelopedPicture {
    ImageDataRGBPtr picture;
    ImageProcessor::Ptr processor;
    std::shared_ptr<ImageLayer> base;
    std::shared_ptr<AdjustmentLayer> develop, lens;
    Effect::Ptr developEffect, lensEffect;

    explicit DevelopedPicture(int w = 120, int h = 80) : picture(makePattern(w, h)), processor(makeProcessor(picture))
    {
        base = std::static_pointer_cast<ImageLayer>(processor->layerAtIndex(0));
        auto context = std::make_shared<EffectParametersContext>();
        context->originalImage = base->getSourceImage();
        developEffect = makeEffect(DevelopCommonEffectRawID, {{"Exposure", 1.f}, {"Distortion", 30.f}, {"Rotate", 3.f}}, context);
        lensEffect = makeEffect(LensCorrectionEffectID, {{"Distortion", 30.f}}, context);
        develop = std::make_shared<AdjustmentLayer>(0);
        develop->setLevel(1);
        develop->addEffect(developEffect);
        lens = std::make_shared<AdjustmentLayer>(0);
        lens->setLevel(2);
        lens->addEffect(lensEffect);
        processor->addLayer(develop);
        processor->addLayer(lens);
    }
};

float maxDifference(const ImageDataRGBPtr& a, const ImageDataRGBPtr& b)
{
    EXPECT_TRUE(a && b);
    if (!a || !b || a->size() != b->size())
        return 1e9f;
    return compareImages(*a, *b).max;
}

} // namespace

TEST(DevelopImages, WorkingImagesFollowTheDevelopAndLensLayers)
{
    DevelopedPicture d;
    auto developed = renderEffect(*d.developEffect, d.picture);
    EXPECT_GT(compareImages(*developed, *d.picture).max, 0.1f);
    EXPECT_LT(maxDifference(d.base->getWorkingImageWithRawDevelop(), developed), 1e-6f);
    // The developed picture is kept until the memory manager cleans.
    EXPECT_GE(MemoryManager::instance().cachedBytes(), developed->byteCount());
    MemoryManager::instance().clean();
    EXPECT_EQ(MemoryManager::instance().cachedBytes(), 0u);
    EXPECT_LT(maxDifference(d.base->getWorkingImageWithRawDevelop(), developed), 1e-6f);
    // The comparison keeps the geometry and drops the colours.
    auto geometry = renderEffect(*makeEffect(DevelopCommonEffectRawID, {{"Distortion", 30.f}, {"Rotate", 3.f}}), d.picture);
    EXPECT_LT(maxDifference(d.base->getWorkingImageForCompare(), geometry), 1e-6f);
    // The lens-correction layer and its effect with the picture as its base image.
    ASSERT_EQ(d.base->getLensCorrectionLayer(), d.lens);
    auto lensEffect = std::dynamic_pointer_cast<LensCorrectionEffect>(d.base->getLensCorrectionLayer()->effectAtIndex(0));
    ASSERT_TRUE(lensEffect);
    EXPECT_EQ(lensEffect->getBaseImage(), d.base->getSourceImage());
    EXPECT_LT(maxDifference(d.base->getWorkingImageWithLensCorrection(), renderEffect(*d.lensEffect, d.picture)), 1e-6f);
    // The layer's transform settings apply after the develop.
    auto settings = d.base->transformSettings();
    settings.finalSize = {60, 40};
    d.base->setTransformSettings(settings);
    auto small = d.base->getWorkingImageWithRawDevelop();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), (Size {60, 40}));

    // A disabled develop layer, or none, leaves the plain working image.
    d.base->setTransformSettings({});
    d.develop->setEnabled(false);
    EXPECT_LT(maxDifference(d.base->getWorkingImageWithRawDevelop(), d.picture), 0.f + 1e-9f);
    d.develop->setEnabled(true);
    d.processor->removeLayer(d.lens);
    EXPECT_FALSE(d.base->getLensCorrectionLayer());
    EXPECT_LT(maxDifference(d.base->getWorkingImageWithLensCorrection(), d.picture), 1e-9f);
    // A layer moved out of the picture's block is no longer its child.
    d.develop->setLevel(0);
    EXPECT_LT(maxDifference(d.processor->getOriginalImageWithRawDevelop(true, true), d.picture), 1e-9f);
}

TEST(DevelopImages, OriginalWithRawDevelopIsFullSizeAndDevelopedOnRequest)
{
    DevelopedPicture d(2000, 60);
    auto developed = renderEffect(*d.developEffect, d.picture);
    EXPECT_LT(maxDifference(d.processor->getOriginalImageWithRawDevelop(false, true), d.picture), 1e-9f);
    EXPECT_LT(maxDifference(d.processor->getOriginalImageWithRawDevelop(true, true), developed), 1e-6f);
    // The second flag never shrinks the picture: a caller replaces a full-size bracket with it.
    for (bool develop : {false, true}) {
        auto copy = d.processor->getOriginalImageWithRawDevelop(develop, false);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->size(), d.picture->size()) << develop;
        EXPECT_LT(maxDifference(copy, develop ? developed : d.picture), 1e-6f) << develop;
    }
    EXPECT_FALSE(ImageProcessor().getOriginalImageWithRawDevelop(true, true));
}

TEST(DevelopImages, CameraProfileRendersFromCameraSpace)
{
    fixtures::DngFixture dng;
    dng.light[0] = 0.8f; // a colour cast that white balance leaves in place
    dng.light[2] = 0.6f;
    dng.forwardMatrix = true;
    dng.toneCurve = true;
    const std::string path = heliant::test::containerDir().toStdString() + "/profiled.dng";
    const std::string dcp = heliant::test::containerDir().toStdString() + "/profiled.dcp";
    ASSERT_TRUE(fixtures::writeDng(path, dng));
    ASSERT_TRUE(extractDngCameraProfile(path, dcp));
    // Developed through LibRaw's matrix, the picture keeps the way back to camera space.
    ImageMetadata metadata;
    auto plain = developRawFile(path, RawDevelopSettings {}, &metadata);
    ASSERT_TRUE(plain);
    ASSERT_EQ(metadata.properties.count(kRawCameraToRgbProperty), 1u);
    // The reader's own develop through the profile is the truth.
    RawDevelopSettings withProfile;
    withProfile.profile = DngCameraProfile::load(dcp);
    ASSERT_TRUE(withProfile.profile);
    ImageMetadata profiledMetadata;
    auto truth = developRawFile(path, withProfile, &profiledMetadata);
    ASSERT_TRUE(truth);
    EXPECT_EQ(profiledMetadata.properties.count(kRawCameraToRgbProperty), 0u);

    auto context = std::make_shared<EffectParametersContext>();
    context->originalImage = std::make_shared<Image>(plain, metadata);
    auto withTexture = [&](const std::string& file, std::shared_ptr<EffectParametersContext> ctx) {
        auto effect = makeEffect(DevelopCommonEffectRawID, {}, std::move(ctx));
        auto params = effect->getCurrentParameters();
        params[std::size_t(effect->parameterIndex("Texture"))].setOptionalData(file);
        effect->setParameters(params);
        return effect;
    };
    auto effect = withTexture(dcp, context);
    EXPECT_FALSE(effect->isIdentity());
    EXPECT_FALSE(makePixelKernel(*effect));
    auto rendered = renderEffect(*effect, plain);
    EXPECT_GT(compareImages(*rendered, *plain).max, 0.01f);
    EXPECT_LT(compareImages(*rendered, *truth).max, 2e-3f) << compareImages(*rendered, *truth, 2e-3f).describe();

    // A damaged profile, or a picture without the camera matrix, changes nothing.
    const std::string damaged = heliant::test::containerDir().toStdString() + "/damaged.dcp";
    fixtures::writeBytes(damaged, {'I', 'I', 'R', 'C', 0, 0});
    EXPECT_TRUE(withTexture(damaged, context)->isIdentity());
    auto bare = std::make_shared<EffectParametersContext>();
    bare->originalImage = std::make_shared<Image>(plain);
    EXPECT_TRUE(withTexture(dcp, bare)->isIdentity());
}
