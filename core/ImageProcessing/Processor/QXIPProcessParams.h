#pragma once

#include "core/ImageProcessing/Image/QXImageProtocol.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

// One render request. The processor keeps the object for the whole render and reads it on
// the processing queue and at delivery: do not change it after handing it over.
class QXIPProcessParams {
public:
    static std::shared_ptr<QXIPProcessParams> defaultParams() { return std::make_shared<QXIPProcessParams>(); }

    QRectF rect; // canvas region; empty: nothing to render
    QSizeF fitSize; // delivered size, fractions cut off
    int colorspace = 0; // used in export mode only
    int depth = 16; // 8 or 16
    bool applyCrop = false;
    bool applyOrientation = false;
    unsigned orientation = 1;
    bool disableShowMask = false;
    bool disableHotPixels = false;
    bool disableColdPixels = false;
    bool disableCache = false; // the engine's own cache only
    bool obtainOriginalRoi = false;
    bool isAsync = true;
    bool runCallbackInBackground = false;
    bool clampResult = false;
};

using QXImageHandle = std::shared_ptr<QXImageProtocol>;

// Every render and load answers through this: image, thumbnail, source region, the request's
// rectangle and fit size, and the state hash (null when there is none).
using QXIPProcessCompletion = std::function<void(const QXImageHandle& image, const QXImageHandle& thumbnail,
    const QXImageHandle& sourceRegion, const QRectF& rect, const QSizeF& fitSize, const QString& stateHash)>;
