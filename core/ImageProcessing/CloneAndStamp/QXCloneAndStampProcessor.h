#pragma once

#include "core/ImageProcessing/CloneAndStamp/QXCloneAndStampProcessorProtocol.h"
#include "core/ImageProcessing/ComputeUnits/QXComputeUnits.h"
#include "core/ImageProcessing/History/QXHistoryManagerDelegate.h"
#include "engine/Geometry.h"
#include "engine/ImageData.h"

#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace kord {
class CloneAndStampController;
}
namespace platform {
class OperationQueue;
}
class QXIPImage;
class QXMaskOperation;

// Step identifiers and keys of the clone stroke stack.
inline const QString kQXCloneStepSetClonePoint = QStringLiteral("SetClonePoint");
inline const QString kQXCloneStepSetStampPoint = QStringLiteral("SetStampPoint");
inline const QString kQXCloneHistoryBrushStackKey = QStringLiteral("HistoryBrushStack");

// Clone and stamp over a clamped copy of a rendered picture. Engine work runs on the
// processor's own serial queue; every step is recorded in the clone stroke stack, from which
// undo and redo rebuild the picture.
class QXCloneAndStampProcessor : public QXCloneAndStampProcessorProtocol,
                                 public QXHistoryManagerDelegate,
                                 public std::enable_shared_from_this<QXCloneAndStampProcessor> {
public:
    // Copies and clamps `imageData`; `processMask` may be none.
    static std::shared_ptr<QXCloneAndStampProcessor> initWithImageDataProcessMask(
        const std::shared_ptr<const kord::ImageDataRGB>& imageData, const std::shared_ptr<const kord::MaskImage>& processMask);
    ~QXCloneAndStampProcessor() override;
    QXCloneAndStampProcessor(const QXCloneAndStampProcessor&) = delete;
    QXCloneAndStampProcessor& operator=(const QXCloneAndStampProcessor&) = delete;

    // YES once a point was painted.
    bool enoughChangesForApply() const override;
    void beginStroke() override;
    void endStroke() override;
    void updateAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius, double opacity,
        double softness) override;
    void previewAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius, double opacity,
        double softness) override;
    void cancelPreview() override;
    void updateResult() override;
    void createResultingLayerWithCompletion(LayerCompletion completion) override;

    QPointF clonePoint() const override { return clonePoint_; }
    void setClonePoint(const QPointF& point) override;
    QPointF stampPoint() const override { return stampPoint_; }
    void setStampPoint(const QPointF& point) override;
    QSizeF canvasSize() const override { return canvasSize_; }
    bool isEraseMode() const override { return eraseMode_; }
    // Also switches the controller: later strokes put the unedited pixels back.
    void setEraseMode(bool erase) override;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override { return historyManager_; }
    void setHistoryManager(const std::shared_ptr<QXHistoryManagerProtocol>& manager) override { historyManager_ = manager; }
    ResultCallback resultCallback() const override { return resultCallback_; }
    void setResultCallback(ResultCallback callback) override { resultCallback_ = std::move(callback); }
    PreviewCallback previewCallback() const override { return previewCallback_; }
    void setPreviewCallback(PreviewCallback callback) override { previewCallback_ = std::move(callback); }
    OriginalCallback originalCallback() const override { return originalCallback_; }
    void setOriginalCallback(OriginalCallback callback) override { originalCallback_ = std::move(callback); }
    QRectF roi() const override { return roi_; }
    void setRoi(const QRectF& roi) override { roi_ = roi; }
    QSizeF size() const override { return size_; }
    void setSize(const QSizeF& size) override { size_ = size; }

    // History delegate: one "<historyPath>/<uuid>.state" per step holding the stroke stack.
    void historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRemoveStateForUUID(QXHistoryManagerProtocol&, const QString&) override { }

    // Makes a new controller and starts over from the unedited picture; waits for the queue.
    void configureCloneAndStamp();
    QVariantList historyBrushStack() const { return historyBrushStack_; }
    // Starts over and replays the steps; waits for the queue.
    void setHistoryBrushStack(const QVariantList& stack);
    QVariantList strokeStack() const { return strokeStack_; }
    platform::OperationQueue& queue();

    QVariantMap strokePointInfoForRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
        double opacity, double softness) const;
    void processStrokeStackIfNeeded();
    void processStrokeStack();
    void processStrokePointsUpdatePreview(const QVariantList& points, bool updatePreview);

    // The one conversion of both points: the engine pixel (origin at the top left) holding
    // the canvas point (origin at the bottom left).
    static kord::_Point<int> enginePointFromPoint(const QPointF& point, double canvasHeight);
    // The canvas region as an engine region (origin at the top left).
    kord::_Rect<float> kordRoiFromRoi(const QRectF& roi) const;
    // An engine update rectangle of an output `outputSize` high, origin at the bottom left;
    // the zero rectangle when it covers the whole output.
    static QRectF updateRectFromKord(const kord::_Rect<int>& rect, const QSizeF& outputSize);
    // The reverse for the engine: RectZero for the zero rectangle.
    static kord::_Rect<int> kordUpdateRectFromRect(const QRectF& rect, const QSizeF& size);
    std::shared_ptr<QXIPImage> obtainUpdateForRoiSizeUpdateRect(const QRectF& roi, const QSizeF& size, const QRectF& updateRect);
    std::shared_ptr<QXIPImage> obtainOriginalForRoiSize(const QRectF& roi, const QSizeF& size);

    std::shared_ptr<kord::CloneAndStampController> controller() const { return controller_; }

private:
    QXCloneAndStampProcessor() = default;
    using Operation = std::shared_ptr<QXMaskOperation>;
    // Queues `block` as a cancellable operation that runs only while the processor lives.
    Operation addOperation(std::function<void(QXCloneAndStampProcessor&)> block);
    Operation strokeOperationForProcessStrokePointsUpdatePreview(const QVariantList& points, bool updatePreview);
    void registerHistory(const QString& name);
    void applyEraseModeToController();

    std::shared_ptr<kord::CloneAndStampController> controller_;
    std::shared_ptr<const kord::ImageDataRGB> originalImageData_;
    std::shared_ptr<const kord::MaskImage> processMask_;
    std::shared_ptr<QXConstImageDataComputeUnit> originalImageComputeUnit_;
    bool eraseMode_ = false;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager_;
    QVariantList historyBrushStack_;
    PreviewCallback previewCallback_;
    ResultCallback resultCallback_;
    OriginalCallback originalCallback_;
    QVariantList strokeStack_;
    std::unique_ptr<platform::OperationQueue> queue_;
    Operation previewOperation_, strokeOperation_, getFullLowResOperation_, resultOperation_;
    QPointF clonePoint_, stampPoint_;
    QSizeF canvasSize_;
    QRectF roi_;
    QSizeF size_;
};
