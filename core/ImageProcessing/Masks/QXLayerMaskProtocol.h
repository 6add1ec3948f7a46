/*
 * Defines the abstract face of a layer's mask together with the strings used to announce its
 * changes. Callers paint and edit through the virtual methods, while pictures travel the other
 * way, through three callbacks that share one signature. The region and the preview size are
 * properties of their own, next to those callbacks, and describe what the pictures should show.
 * The interface holds no state; an implementation keeps the strokes, the mask and the settings.
 */
#pragma once

#include "core/ImageProcessing/Layers/QXParentProtocol.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

// Forward declarations are enough, since both types appear only inside shared pointers in the
// callback signatures.
class QXImageProtocol;
class QXMaskProtocol;

// Names and keys of the mask's announcements (values equal names).
inline const QString kQXLayerMaskDidInvert = QStringLiteral("kQXLayerMaskDidInvert");
inline const QString kQXLayerMaskDidCreateBrushController = QStringLiteral("kQXLayerMaskDidCreateBrushController");
inline const QString QXLayerMaskDidChangeEnabledStateNotification = QStringLiteral("QXLayerMaskDidChangeEnabledStateNotification");
// Key of the change kind in the info passed to updateMaskWithInfo; deliverBatchPreviews sends it
// with kQXLayerMaskStroke as its value.
inline const QString kQXLayerMaskChangeType = QStringLiteral("kQXLayerMaskChangeType");
// Sent once for each delivered batch of previews, after the callbacks of that batch have run.
inline const QString kQXLayerMaskStroke = QStringLiteral("kQXLayerMaskStroke");
inline const QString kQXLayerMaskEndStroke = QStringLiteral("kQXLayerMaskEndStroke");
inline const QString kQXLayerMaskApplyFeatherAndDensity = QStringLiteral("kQXLayerMaskApplyFeatherAndDensity");
inline const QString kQXLayerMaskPaintingStarted = QStringLiteral("kQXLayerMaskPaintingStarted");

// The mask object of one layer, as the layer holds it: brush strokes, gradients, whole-mask
// operations, mask files and the stroke stack. Called on the main thread.
class QXLayerMaskProtocol : public QXStateChild {
public:
    // An image, the region it belongs to, the preview size, the changed part (zero: all).
    using PreviewCallback = std::function<void(const std::shared_ptr<QXImageProtocol>& image, const QRectF& roi,
        const QSizeF& size, const QRectF& changed)>;
    using PolygonCallback = std::function<bool(const std::shared_ptr<QXMaskProtocol>& mask)>;

    // Virtual through the base, so a mask can be destroyed through a pointer to this interface.
    ~QXLayerMaskProtocol() override = default;

    virtual void updateAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
        double opacity, double softness)
        = 0;
    virtual void generateGradientWithBlendPointRotationApplyToPreviewSubtract(double blend, const QPointF& point,
        double rotation, bool applyToPreview, bool subtract)
        = 0;
    virtual void generateRadialGradientWithPointRotationInnerRadiusOuterRadiusAspectRatioInvertApplyToPreview(
        const QPointF& point, double rotation, double innerRadius, double outerRadius, double aspectRatio, bool invert,
        bool applyToPreview)
        = 0;
    virtual void generatePolygonImageSizePolygonRectCallback(const QPainterPath& polygon, const QSizeF& imageSize,
        const QRectF& polygonRect, const PolygonCallback& callback)
        = 0;
    virtual void updateMask() = 0;
    virtual void updateMaskDeleted(bool deleted) = 0;
    virtual void beginStroke() = 0;
    virtual void beginStrokeUpdatePreview(bool updatePreview) = 0;
    virtual void endStroke() = 0;
    virtual void cancelStroke() = 0;
    virtual void clearMaskWithNextDelete(bool deleteNext) = 0;
    virtual void fillMask() = 0;
    virtual void invertMask() = 0;
    virtual void applyGradient() = 0;
    // Ends a running brush stroke and drops the brush controller; nothing when there is none.
    virtual void finishDrawing() = 0;
    virtual void setBrushStack(const QVariantList& stack) = 0;
    virtual QVariantList brushStack() const = 0;
    virtual void createBrushController() = 0;
    virtual void saveMask() = 0;
    virtual void saveMaskForce(bool force) = 0;
    virtual void saveMaskForceWithIgnoreHistoryMaskName() = 0;
    virtual void resetState() = 0;
    virtual void applyFeatherAndDensity() = 0;
    virtual bool eraseMode() const = 0;
    virtual void setEraseMode(bool erase) = 0;
    virtual unsigned brushMode() const = 0;
    virtual void setBrushMode(unsigned mode) = 0;

    // The two full-size callbacks get the requested region and size back with each image. The
    // changed part has y up, and a zero rectangle means the whole picture has to be replaced. The
    // rendered image can be null when the processor gives no result.
    virtual PreviewCallback updatePreviewCallback() const = 0;
    virtual void setUpdatePreviewCallback(PreviewCallback callback) = 0;
    virtual PreviewCallback updateMaskPreviewCallback() const = 0;
    virtual void setUpdateMaskPreviewCallback(PreviewCallback callback) = 0;
    // The low-resolution delivery leaves region and size empty, so a receiver has to rely on the
    // image and the changed part. It is skipped for a batch in which that preview did not change.
    virtual PreviewCallback updateLowResMaskPreviewCallback() const = 0;
    virtual void setUpdateLowResMaskPreviewCallback(PreviewCallback callback) = 0;
    // An empty region makes deliverBatchPreviews return without calling anything.
    virtual QRectF roi() const = 0;
    virtual void setRoi(const QRectF& roi) = 0;
    // Width and height must both be above 0 for previews to be delivered; fractions are cut off
    // when the size is converted for the engine.
    virtual QSizeF size() const = 0;
    virtual void setSize(const QSizeF& size) = 0;

    virtual double density() const = 0;
    virtual void setDensity(double density) = 0;
    virtual double feather() const = 0;
    virtual void setFeather(double feather) = 0;
    virtual QString historyMaskName() const = 0;
    virtual void setHistoryMaskName(const QString& name) = 0;
    virtual bool strokeInProgress() const = 0;
    virtual bool paintingStarted() const = 0;
};
