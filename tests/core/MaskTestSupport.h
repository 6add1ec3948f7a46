#pragma once

#include "SpineTestSupport.h"

#include "core/ImageProcessing/Masks/QXLayerMask.h"

#include <QPointF>

#include <string>
#include <vector>

namespace masks {

// A processor over a w x h picture and one adjustment layer ("Layer 1") with a real history
// manager; `mask` is that layer's mask object.
struct MaskFixture {
    HistoryFixture history;
    QXKordProcessorHandle engine;
    std::shared_ptr<QXKordProcessor> processor;
    std::shared_ptr<QXIPLayer> layer;
    std::shared_ptr<QXLayerMask> mask;

    explicit MaskFixture(int width = 40, int height = 30);
    ~MaskFixture();

    platform::OperationQueue& queue() const;
    // Waits for the processing queue and for what it sent to the main thread.
    void settle() const;
    // A copy of the engine layer's mask, or none.
    kord::MaskImage::Ptr engineMask() const;
    // One brush stroke through the points (relative, y up), radius 0.1, opacity 100.
    void stroke(const std::vector<QPointF>& points, double softness = 0.0) const;
    QString resources() const;
};

// Empty when both masks hold the same values; else where the first difference lies.
std::string firstDifference(const kord::MaskImage* a, const kord::MaskImage* b);

// The "ID"s of a stroke stack, in order.
QStringList stepIDs(const QVariantList& stack);

} // namespace masks
