#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace spine;

namespace {

QString jpeg(const QString& name, int width, int height, const fixtures::ExifFixture& exif = {})
{
    return fixtures::writeJpeg(QDir(heliant::test::makeTempDir()).filePath(name), width, height, exif);
}

// An image layer read from a JPEG, as the initial layer of a processor with a history.
struct PictureFixture {
    HistoryFixture history;
    std::shared_ptr<QXKordProcessor> processor = QXKordProcessor::make();
    std::shared_ptr<QXIPImageLayer> layer;

    explicit PictureFixture(const fixtures::ExifFixture& exif = {})
    {
        layer = QXIPLayerFactory::layerWithUrl(QUrl::fromLocalFile(jpeg("photo.jpg", 64, 48, exif)));
        processor->setInitialLayer(layer);
        processor->setHistoryManager(history.manager);
    }
    ~PictureFixture() { drain(*processor->imageProcessingQueue()); }
};

} // namespace

TEST(ImageLayer, DevelopLayerIsMadeOnceHiddenWithoutAStep)
{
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
