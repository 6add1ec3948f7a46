#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>

class QXHistoryManagerProtocol;
class QXImageProtocol;
class QXLayerProtocol;

inline const QString QXCloneAndStampClonePointUpdated = QStringLiteral("QXCloneAndStampClonePointUpdated");
inline const QString QXCloneAndStampStampPointUpdated = QStringLiteral("QXCloneAndStampStampPointUpdated");
inline const QString QXCloneAndStampBeginDraw = QStringLiteral("QXCloneAndStampBeginDraw");
inline const QString QXCloneAndStampHistoryUpdated = QStringLiteral("QXCloneAndStampHistoryUpdated");

// The working object of the clone-and-stamp tool. Points are image pixels of the canvas with
// the origin at the bottom left; callbacks come on the main thread.
class QXCloneAndStampProcessorProtocol {
public:
    // (image of roi at size, roi, size, changed part of it; the zero rectangle: all of it)
    using ResultCallback = std::function<void(const std::shared_ptr<QXImageProtocol>& image, const QRectF& roi,
        const QSizeF& size, const QRectF& updateRect)>;
    // (unedited image of roi at size, roi, size)
    using OriginalCallback
        = std::function<void(const std::shared_ptr<QXImageProtocol>& image, const QRectF& roi, const QSizeF& size)>;
    // (low-resolution preview of the whole canvas, its changed part; the zero rectangle: all)
    using PreviewCallback = std::function<void(const std::shared_ptr<QXImageProtocol>& image, const QRectF& rect)>;
    using LayerCompletion = std::function<void(const std::shared_ptr<QXLayerProtocol>& layer)>;

    virtual ~QXCloneAndStampProcessorProtocol() = default;

    virtual bool enoughChangesForApply() const = 0;
    virtual void beginStroke() = 0;
    virtual void endStroke() = 0;
    virtual void updateAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
        double opacity, double softness)
        = 0;
    virtual void previewAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
        double opacity, double softness)
        = 0;
    virtual void cancelPreview() = 0;
    virtual void updateResult() = 0;
    virtual void createResultingLayerWithCompletion(LayerCompletion completion) = 0;

    virtual QPointF clonePoint() const = 0;
    virtual void setClonePoint(const QPointF& point) = 0;
    virtual QPointF stampPoint() const = 0;
    virtual void setStampPoint(const QPointF& point) = 0;
    virtual QSizeF canvasSize() const = 0;
    virtual bool isEraseMode() const = 0;
    virtual void setEraseMode(bool erase) = 0;
    virtual std::shared_ptr<QXHistoryManagerProtocol> historyManager() const = 0;
    virtual void setHistoryManager(const std::shared_ptr<QXHistoryManagerProtocol>& manager) = 0;
    virtual ResultCallback resultCallback() const = 0;
    virtual void setResultCallback(ResultCallback callback) = 0;
    virtual PreviewCallback previewCallback() const = 0;
    virtual void setPreviewCallback(PreviewCallback callback) = 0;
    virtual OriginalCallback originalCallback() const = 0;
    virtual void setOriginalCallback(OriginalCallback callback) = 0;
    virtual QRectF roi() const = 0;
    virtual void setRoi(const QRectF& roi) = 0;
    virtual QSizeF size() const = 0;
    virtual void setSize(const QSizeF& size) = 0;
};
