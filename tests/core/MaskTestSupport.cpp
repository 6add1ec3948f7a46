/*
 * Builds a small image processor with one picture layer and one exposure adjustment layer, and
 * gives tests access to that adjustment layer's mask. Strokes go in through the mask object, and
 * the result is read back from the engine layer on the processing queue. Work on that queue can
 * post to the main thread, so a test settles before it compares.
 */
#include "MaskTestSupport.h"

#include "engine/effects/BasicEffects.h"

#include <QCoreApplication>

#include <sstream>

namespace masks {

MaskFixture::MaskFixture(int width, int height)
{
    engine = std::make_shared<kord::ImageProcessor>();
    engine->addLayer(spine::engineImageLayer(width, height));
    engine->addLayer(spine::engineAdjustmentLayer(0, {}, {kord::ExposureEffectID}));
    processor = QXKordProcessor::makeWithKordProcessor(engine);
    // An empty layer list gives a null layer here, and `mask` then stays null as well.
    layer = processor->layers().value(0);
    if (layer) {
        layer->setName(QStringLiteral("Layer 1"));
        mask = layer->layerMask();
    }
    // Attached last, after the layer has been named, so the setup runs without this history
    // manager.
    processor->setHistoryManager(history.manager);
}

MaskFixture::~MaskFixture()
{
    if (processor)
        settle();
    QXLayerMask::waitForPendingMaskWrites(); // before the history folder goes
}

platform::OperationQueue& MaskFixture::queue() const
{
    return *processor->imageProcessingQueue();
}

void MaskFixture::settle() const
{
    // Work run on the main thread may queue more processing, so both sides are emptied in turn,
    // three times.
    for (int i = 0; i < 3; ++i) {
        spine::drain(queue());
        QCoreApplication::processEvents();
    }
}

kord::MaskImage::Ptr MaskFixture::engineMask() const
{
    kord::MaskImage::Ptr copy;
    auto cpp = layer->cppLayer();
    // The copy belongs to the caller, so later strokes do not change it.
    queue().sync([&copy, cpp] {
        if (auto m = cpp->mask())
            copy = std::make_shared<kord::MaskImage>(*m);
    });
    return copy;
}

void MaskFixture::stroke(const std::vector<QPointF>& points, double softness) const
{
    mask->beginStroke();
    for (const QPointF& p : points)
        mask->updateAtRelativePointRelativeBrushRadiusOpacitySoftness(p, 0.1, 100.0, softness);
    mask->endStroke();
}

QString MaskFixture::resources() const
{
    return history.manager->resourcesPath();
}

std::string firstDifference(const kord::MaskImage* a, const kord::MaskImage* b)
{
    if (!a || !b)
        return a == b ? std::string() : std::string("one mask is missing");
    std::ostringstream out;
    // Sizes are compared first because the loops below use the bounds of `a` for both masks.
    if (a->size() != b->size()) {
        out << "sizes " << a->width() << "x" << a->height() << " and " << b->width() << "x" << b->height();
        return out.str();
    }
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x)
            if (a->at(x, y) != b->at(x, y)) {
                out << "first difference at (" << x << ", " << y << "): " << a->at(x, y) << " and " << b->at(x, y);
                return out.str();
            }
    return std::string();
}

QStringList stepIDs(const QVariantList& stack)
{
    QStringList ids;
    for (const QVariant& record : stack)
        ids << record.toMap().value(kQXMaskStepID).toString();
    return ids;
}

} // namespace masks
