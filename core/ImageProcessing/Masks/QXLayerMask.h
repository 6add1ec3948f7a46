#pragma once

#include "core/ImageProcessing/Masks/QXLayerMaskProtocol.h"
#include "core/Model/Entities/QXLayerStateMaskProtocol.h"

#include "engine/ImageData.h"
#include "engine/masks/BrushController.h"

#include <QDateTime>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>

class QXIPLayer;

// Step record identifiers and keys of the stroke stack.
inline const QString kQXMaskStepID = QStringLiteral("ID");
inline const QString kQXMaskBeginStroke = QStringLiteral("BeginStroke");
inline const QString kQXMaskBrushAtPoint = QStringLiteral("BrushAtPoint");
inline const QString kQXMaskEndStroke = QStringLiteral("EndStroke");
inline const QString kQXMaskClearMask = QStringLiteral("ClearMask");
inline const QString kQXMaskFillMask = QStringLiteral("FillMask");
inline const QString kQXMaskInvertMask = QStringLiteral("InvertMask");
inline const QString kQXMaskDrawGradientID = QStringLiteral("DrawGradientID");
inline const QString kQXMaskDrawRadialGradientID = QStringLiteral("DrawRadialGradientID");

// The file extension of compressed mask files.
inline const QString kQXCompressedMaskExtension = QStringLiteral("kordcompressedmaskdata");

// A queued piece of engine work that can be called off until it starts.
class QXMaskOperation {
public:
    explicit QXMaskOperation(std::uint64_t generation = 0) : generation_(generation) { }
    // Marks it cancelled; false when it had already started (it then runs on).
    bool cancel();
    // False when it was cancelled before it started.
    bool start();
    void finish() { state_.store(Finished); }
    bool isFinished() const { return state_.load() == Finished; }
    bool isCancelled() const { return cancelled_.load(); }
    bool hasStarted() const { return state_.load() != Waiting; }
    std::uint64_t generation() const { return generation_; }

private:
    enum State : int { Waiting,
        Running,
        Finished,
        Cancelled };
    std::atomic<int> state_ {Waiting};
    std::atomic<bool> cancelled_ {false};
    std::uint64_t generation_;
};

// The mask of one layer. Holds no pixels: it drives the engine's brush controller, which
// paints into the mask of the layer's engine layer, and records what it did as step records
// (the stroke stack) over a base mask file in the history's resources folder.
class QXLayerMask : public QXLayerMaskProtocol, public QXLayerStateMaskProtocol, public std::enable_shared_from_this<QXLayerMask> {
public:
    QXLayerMask() = default;
    ~QXLayerMask() override;
    QXLayerMask(const QXLayerMask&) = delete;
    QXLayerMask& operator=(const QXLayerMask&) = delete;

    std::shared_ptr<QXIPLayer> parent() const { return parent_.lock(); }
    void setParent(const std::weak_ptr<QXIPLayer>& parent) { parent_ = parent; }

    // Painting
    void updateAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius, double opacity,
        double softness) override;
    void beginStroke() override { beginStrokeUpdatePreview(false); }
    void beginStrokeUpdatePreview(bool updatePreview) override;
    void endStroke() override;
    void endStrokeIfNeeded();
    // Puts back what the stroke painted and forgets its records.
    void cancelStroke() override;
    void finishDrawing() override;
    void createBrushController() override;
    void setBrushController(const kord::BrushController::Ptr& controller);
    kord::BrushController::Ptr brushController() const { return brushController_; }
    bool eraseMode() const override { return brushMode_ == 1; }
    void setEraseMode(bool erase) override;
    unsigned brushMode() const override { return brushMode_; }
    void setBrushMode(unsigned mode) override;
    bool needUpdateEraseMode() const { return needUpdateEraseMode_; }
    bool strokeInProgress() const override { return strokeInProgress_; }
    bool paintingStarted() const override { return paintingStarted_; }

    // Announcements
    void updateMask() override { updateMaskDeleted(false); }
    void updateMaskDeleted(bool deleted) override;
    void updateMaskWithInfo(const QVariantMap& info);

    // Batches of points
    void processStrokeStackIfNeeded();
    void processStrokeStack();
    void processStrokePointsUpdatePreview(const QVariantList& points, bool updatePreview);
    QVariantList strokeStack() const { return strokeStack_; }
    std::shared_ptr<QXMaskOperation> strokeOperation() const { return strokeOperation_; }
    // Takes from the front of `waiting` the points whose "date" lies within 0.1 s of the first.
    static QVariantList takeStrokeBatch(QVariantList& waiting);

    // Stroke stack
    QVariantList brushStack() const override { return historyBrushStack_; }
    void setBrushStack(const QVariantList& stack) override { setHistoryBrushStack(stack); }
    QVariantList historyBrushStack() const override { return historyBrushStack_; }
    // Rebuilds the engine mask from the base and the steps.
    void setHistoryBrushStack(const QVariantList& stack) override;
    // Steps recorded over the base mask file, which a state saves first.
    bool hasPendingBrushStack() const override { return !historyBrushStack_.isEmpty(); }
    void saveMaskForState() override { saveMask(); }
    void applyGradienFromDict(const QVariantMap& record);

    // Gradients and polygon
    void generateGradientWithBlendPointRotationApplyToPreviewSubtract(double blend, const QPointF& point, double rotation,
        bool applyToPreview, bool subtract) override;
    void generateRadialGradientWithPointRotationInnerRadiusOuterRadiusAspectRatioInvertApplyToPreview(const QPointF& point,
        double rotation, double innerRadius, double outerRadius, double aspectRatio, bool invert,
        bool applyToPreview) override;
    void applyGradient() override;
    // Pixels whose whole-pixel position lies in the polygon are 1, others 0.
    void generatePolygonImageSizePolygonRectCallback(const QPainterPath& polygon, const QSizeF& imageSize,
        const QRectF& polygonRect, const PolygonCallback& callback) override;
    bool isGradientStroke() const { return gradientStroke_; }
    QVariantMap gradientDict() const { return gradientDict_; }
    std::shared_ptr<QXMaskOperation> gradientOperation() const { return gradientOperation_; }
    std::shared_ptr<QXMaskOperation> radialGradientOperation() const { return radialGradientOperation_; }

    // Storage
    void saveMask() override { saveMaskForceWithHistoryMaskUUIDIgnoreHistoryMaskName(false, QString(), false); }
    void saveMaskForce(bool force) override { saveMaskForceWithHistoryMaskUUIDIgnoreHistoryMaskName(force, QString(), false); }
    void saveMaskForceWithHistoryMaskUUID(bool force, const QString& uuid)
    {
        saveMaskForceWithHistoryMaskUUIDIgnoreHistoryMaskName(force, uuid, false);
    }
    void saveMaskForceWithIgnoreHistoryMaskName() override
    {
        saveMaskForceWithHistoryMaskUUIDIgnoreHistoryMaskName(true, QString(), true);
    }
    void saveMaskForceWithHistoryMaskUUIDIgnoreHistoryMaskName(bool force, const QString& uuid, bool ignoreName);
    QString historyMaskName() const override { return historyMaskName_; }
    // Loads the base mask file of that name (resampled to the canvas) and makes it the mask.
    void setHistoryMaskName(const QString& name) override;
    kord::MaskImage::Ptr historyMaskPtr() const { return historyMaskPtr_; }
    void resetState() override;
    // Waits until every mask file write that runs in the background has finished.
    static void waitForPendingMaskWrites();
    // The mask of a mask file: the compressed form, or the plain form for other extensions.
    static kord::MaskImage::Ptr decodeMaskFile(const QByteArray& bytes, bool compressed);

    // Whole-mask operations
    void clearMaskWithNextDelete(bool deleteNext) override;
    void fillMask() override;
    void invertMask() override;
    double density() const override { return density_; }
    void setDensity(double density) override;
    double feather() const override { return feather_; }
    void setFeather(double feather) override;
    void updateMaskSetting();
    void applyFeatherAndDensity() override;

    // Previews
    PreviewCallback updatePreviewCallback() const override { return updatePreviewCallback_; }
    void setUpdatePreviewCallback(PreviewCallback callback) override { updatePreviewCallback_ = std::move(callback); }
    PreviewCallback updateMaskPreviewCallback() const override { return updateMaskPreviewCallback_; }
    void setUpdateMaskPreviewCallback(PreviewCallback callback) override { updateMaskPreviewCallback_ = std::move(callback); }
    PreviewCallback updateLowResMaskPreviewCallback() const override { return updateLowResMaskPreviewCallback_; }
    void setUpdateLowResMaskPreviewCallback(PreviewCallback callback) override
    {
        updateLowResMaskPreviewCallback_ = std::move(callback);
    }
    QRectF roi() const override { return roi_; }
    void setRoi(const QRectF& roi) override { roi_ = roi; }
    QSizeF size() const override { return size_; }
    void setSize(const QSizeF& size) override { size_ = size; }
    // Processing queue only.
    std::shared_ptr<QXImageProtocol> processImageForRoiSizeUpdateRect(const QRectF& roi, const QSizeF& size,
        const QRectF& update) const;
    std::shared_ptr<QXImageProtocol> obtainMaskPreviewForRoiSizeUpdateRect(const QRectF& roi, const QSizeF& size,
        const QRectF& update) const;
    std::shared_ptr<QXImageProtocol> obtainLowResMaskPreviewUpdate(QRectF* changed) const;
    kord::_Rect<float> kordRoiFromRoi(const QRectF& roi) const;
    static kord::_Size<int> kordSizeFromSize(const QSizeF& size);

private:
    // What a batch needs for its previews, taken when the batch is built.
    struct PreviewRequest {
        QRectF roi;
        QSizeF size;
        PreviewCallback preview, maskPreview, lowRes;
        bool updatePreview = false;
    };

    std::shared_ptr<QXMaskOperation> strokeOperationForProcessingStrokePointsUpdatePreview(const QVariantList& points,
        bool updatePreview);
    // Engine work on the layer's processing queue: inline when already there; nothing
    // without a queue. Answers false when nothing ran or was queued.
    bool runOnQueue(std::function<void()> block, bool wait);
    void saveBrushAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius, double opacity,
        double softness);
    void registerStep(const QString& format);
    // Runs `change` on the brush controller on the queue (one made for it when there is
    // none), then reports and announces the change on the main thread, with `announced`.
    void changeWholeMask(std::function<void(kord::BrushController&)> change, std::function<void(QXLayerMask&)> announced);
    void reportToLayer(const QVariantMap& info);
    void willChangeLong();
    void postChangeOnMainThread();
    QString resourcesPath() const;
    void loadBaseIntoEngine();
    // Runs the previews and the stroke announcement of a batch that changed the mask.
    void deliverBatchPreviews(const PreviewRequest& request);

    std::weak_ptr<QXIPLayer> parent_;
    unsigned brushMode_ = 0;
    bool needUpdateEraseMode_ = false;
    bool strokeInProgress_ = false;
    bool paintingStarted_ = false;
    kord::BrushController::Ptr brushController_;
    QVariantList strokeStack_;
    QVariantList historyBrushStack_;
    // Where the records of the stroke in progress begin in historyBrushStack_; -1 without one.
    qsizetype strokeRecordStart_ = -1;
    std::shared_ptr<QXMaskOperation> strokeOperation_;
    QRectF roi_;
    QSizeF size_;
    PreviewCallback updatePreviewCallback_;
    PreviewCallback updateMaskPreviewCallback_;
    PreviewCallback updateLowResMaskPreviewCallback_;

    double density_ = 100.0;
    double feather_ = 0.0;
    QString historyMaskName_;
    kord::MaskImage::Ptr historyMaskPtr_;
    std::shared_ptr<QXMaskOperation> updateMaskSettingsOperation_;

    bool gradientStroke_ = false;
    QVariantMap gradientDict_;
    std::shared_ptr<QXMaskOperation> gradientOperation_;
    std::shared_ptr<QXMaskOperation> radialGradientOperation_;
    // Grows with every end of a stroke: a gradient queued before it is never cancelled.
    std::uint64_t endedStrokes_ = 0;
};
