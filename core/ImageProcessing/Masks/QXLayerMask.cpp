#include "core/ImageProcessing/Masks/QXLayerMask.h"

#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Masks/QXDodgeBurnDispatchGroup.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"
#include "engine/ComputeUnit.h"
#include "engine/ImageCompressorProxy.h"
#include "engine/Parallel.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

namespace {
const QString kRelativePointX = QStringLiteral("relativePointX");
const QString kRelativePointY = QStringLiteral("relativePointY");
const QString kRelativeBrushRadius = QStringLiteral("relativeBrushRadius");
const QString kOpacity = QStringLiteral("opacity");
const QString kSoftness = QStringLiteral("softness");
const QString kDate = QStringLiteral("date");
const QString kBrushMode = QStringLiteral("brushMode");
const QString kEraseMode = QStringLiteral("eraseMode");
const QString kGradientRotation = QStringLiteral("gradientRotation");
const QString kGradientBlend = QStringLiteral("gradientBlend");
const QString kGradientSubtract = QStringLiteral("gradientSubtract");
const QString kGradientInnerRadius = QStringLiteral("gradientInnerRadius");
const QString kGradientOuterRadius = QStringLiteral("gradientOuterRadius");
const QString kGradientAspectRatio = QStringLiteral("gradientAspectRatio");
const QString kGradientIsInvert = QStringLiteral("gradientIsInvert");

constexpr qint64 kBatchMilliseconds = 100;
constexpr int kLongReplayRecords = 250;

float floatOf(const QVariantMap& record, const QString& key)
{
    return record.value(key).toFloat();
}

// The background file writes, so that a caller can wait until they have landed.
platform::DispatchGroup& pendingWrites()
{
    static platform::DispatchGroup group;
    return group;
}

// Writes the compressed mask to `path` through a temporary sibling; false on failure (logged).
bool writeCompressedMask(const kord::MaskImage& mask, const QString& path)
{
    const std::vector<std::uint8_t> compressed = kord::ImageCompressorProxy::compressMask(mask);
    if (compressed.empty()) {
        QX_LOG(QStringLiteral("maskImageCompressed.size(): %1").arg(compressed.size()));
        return false;
    }
    QSaveFile file(path);
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(compressed.data()), qsizetype(compressed.size()));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        QX_LOG(QStringLiteral("![<%1 bytes> writeToFile:%2 atomically:YES]").arg(data.size()).arg(path));
        return false;
    }
    return true;
}

QVariantMap layerChangeInfo(bool deleted)
{
    QVariantMap info {{kQXLayerMaskDidChangeNotification, true}};
    if (deleted)
        info.insert(kQXLayerMaskDeleted, true);
    return info;
}
} // namespace

// MARK: operations

bool QXMaskOperation::cancel()
{
    cancelled_.store(true);
    int expected = Waiting;
    return state_.compare_exchange_strong(expected, Cancelled);
}

bool QXMaskOperation::start()
{
    int expected = Waiting;
    return state_.compare_exchange_strong(expected, Running);
}

QXLayerMask::~QXLayerMask() = default;

bool QXLayerMask::runOnQueue(std::function<void()> block, bool wait)
{
    auto layer = parent();
    auto queue = layer ? layer->parentProcessingQueue() : nullptr;
    if (!queue)
        return false;
    if (queue->isCurrent())
        block();
    else if (wait)
        queue->sync(std::move(block));
    else
        queue->async(std::move(block));
    return true;
}

void QXLayerMask::registerStep(const QString& format)
{
    auto layer = parent();
    auto manager = layer ? layer->historyManager() : nullptr;
    if (manager)
        manager->registerHistoryWithActionName(format.arg(layer->name()));
}

void QXLayerMask::reportToLayer(const QVariantMap& info)
{
    if (auto layer = parent())
        layer->childDidChangeStateInfo(shared_from_this(), info);
}

void QXLayerMask::willChangeLong()
{
    if (auto layer = parent())
        layer->childWillChangeStateInfo(shared_from_this(),
            {{kQXChangeTypeStateInfoKey, QXLayerDidChangeStateNotification}, {QXLayerDidChangeStateNeedProgress, true}});
}

void QXLayerMask::postChangeOnMainThread()
{
    mainThredPostNotificationName(kQXLayerMaskDidChangeNotification, qxNotificationObject<QXLayerMaskProtocol>(this));
}

QString QXLayerMask::resourcesPath() const
{
    auto layer = parent();
    auto manager = layer ? layer->historyManager() : nullptr;
    return manager ? manager->resourcesPath() : QString();
}

// MARK: brush controller

void QXLayerMask::createBrushController()
{
    if (brushController_)
        return;
    auto layer = parent();
    bool made = false;
    runOnQueue([this, layer, &made] {
        auto cpp = layer->cppLayer();
        auto processor = layer->processor();
        if (!cpp || !processor)
            return;
        brushController_ = std::make_shared<kord::BrushController>(cpp, processor->canvasSize(), false);
        made = true;
    },
        true);
    if (made)
        mainThredPostNotificationName(kQXLayerMaskDidCreateBrushController, qxNotificationObject<QXLayerMaskProtocol>(this));
}

void QXLayerMask::setBrushController(const kord::BrushController::Ptr& controller)
{
    if (controller == brushController_)
        return;
    endStrokeIfNeeded();
    runOnQueue([this, controller] { brushController_ = controller; }, true);
}

void QXLayerMask::finishDrawing()
{
    if (!brushController_)
        return;
    endStroke();
    setBrushController(nullptr);
}

void QXLayerMask::setBrushMode(unsigned mode)
{
    endStrokeIfNeeded();
    if (mode == brushMode_)
        return;
    brushMode_ = mode;
    needUpdateEraseMode_ = true;
}

void QXLayerMask::setEraseMode(bool erase)
{
    endStrokeIfNeeded();
    setBrushMode(erase ? 1 : 0);
}

// MARK: strokes

void QXLayerMask::beginStrokeUpdatePreview(bool updatePreview)
{
    endStrokeIfNeeded();
    if (!paintingStarted_) {
        paintingStarted_ = true;
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXLayerMaskDidChangeNotification,
            qxNotificationObject<QXLayerMaskProtocol>(this), {{kQXLayerMaskPaintingStarted, true}});
    }
    registerStep(QStringLiteral("%1: Brush Stroke"));
    createBrushController();
    strokeInProgress_ = true;
    strokeRecordStart_ = historyBrushStack_.size();

    auto controller = brushController_;
    if (needUpdateEraseMode_ && brushMode_ <= 2 && controller) {
        const auto mode = kord::BrushMode(brushMode_);
        runOnQueue([controller, mode] { controller->setBrushMode(mode); }, false);
    }
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskBeginStroke}, {kBrushMode, brushMode_}});

    if (!controller)
        return;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    const QRectF roi = roi_;
    const QSizeF size = size_;
    PreviewCallback callback = updatePreviewCallback_;
    runOnQueue([weakSelf, controller, roi, size, callback, updatePreview] {
        controller->beginStroke();
        auto self = weakSelf.lock();
        if (!self || !updatePreview || !callback)
            return;
        auto image = self->processImageForRoiSizeUpdateRect(roi, size, QRectF());
        performMainThreadBlock([callback, image, roi, size] { callback(image, roi, size, QRectF()); });
    },
        false);
}

void QXLayerMask::saveBrushAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
    double opacity, double softness)
{
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskBrushAtPoint}, {kRelativePointX, float(point.x())},
        {kRelativePointY, float(point.y())}, {kRelativeBrushRadius, float(radius)}, {kOpacity, float(opacity)},
        {kSoftness, float(softness)}});
}

void QXLayerMask::updateAtRelativePointRelativeBrushRadiusOpacitySoftness(const QPointF& point, double radius,
    double opacity, double softness)
{
    // A point outside a stroke would be recorded without a "BeginStroke" and replayed into
    // whatever stroke comes before it.
    if (!strokeInProgress_)
        return;
    saveBrushAtRelativePointRelativeBrushRadiusOpacitySoftness(point, radius, opacity, softness);
    QVariantMap waiting = historyBrushStack_.last().toMap();
    waiting.insert(kDate, QDateTime::currentDateTime());
    strokeStack_.append(waiting);
    processStrokeStackIfNeeded();
}

void QXLayerMask::endStroke()
{
    if (!strokeInProgress_)
        return;
    strokeInProgress_ = false;
    strokeRecordStart_ = -1;
    ++endedStrokes_;
    auto controller = brushController_;
    if (!controller)
        return;
    processStrokeStack();
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskEndStroke}});
    runOnQueue([controller] { controller->endStroke(); }, false);
    updateMaskWithInfo({{kQXLayerMaskChangeType, kQXLayerMaskEndStroke}});
}

void QXLayerMask::endStrokeIfNeeded()
{
    if (strokeInProgress_)
        endStroke();
}

void QXLayerMask::cancelStroke()
{
    if (!strokeInProgress_)
        return;
    gradientDict_.clear();
    gradientStroke_ = false;
    strokeInProgress_ = false;
    ++endedStrokes_;
    // The engine puts back what the stroke painted: its records go too, so that undo and
    // redo do not bring the stroke back, and its waiting points are not drawn afterwards.
    if (strokeRecordStart_ >= 0 && strokeRecordStart_ <= historyBrushStack_.size())
        historyBrushStack_.remove(strokeRecordStart_, historyBrushStack_.size() - strokeRecordStart_);
    strokeRecordStart_ = -1;
    strokeStack_.clear();

    auto controller = brushController_;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    if (controller) {
        runOnQueue([weakSelf, controller] {
            if (!controller->cancelStroke())
                return;
            auto self = weakSelf.lock();
            auto layer = self ? self->parent() : nullptr;
            auto cpp = layer ? layer->cppLayer() : nullptr;
            const bool hasMask = cpp && cpp->hasMask();
            performMainThreadBlock([weakSelf, hasMask] {
                if (auto self = weakSelf.lock())
                    self->updateMaskDeleted(!hasMask);
            });
        },
            false);
    }
    setBrushController(nullptr);
}

// MARK: batches

QVariantList QXLayerMask::takeStrokeBatch(QVariantList& waiting)
{
    QVariantList batch;
    if (waiting.isEmpty())
        return batch;
    const QDateTime start = waiting.first().toMap().value(kDate).toDateTime();
    while (!waiting.isEmpty()) {
        const QDateTime date = waiting.first().toMap().value(kDate).toDateTime();
        if (!batch.isEmpty() && start.msecsTo(date) > kBatchMilliseconds)
            break;
        batch.append(waiting.takeFirst());
    }
    return batch;
}

void QXLayerMask::processStrokeStackIfNeeded()
{
    if (strokeOperation_ && !strokeOperation_->isFinished())
        return;
    const QVariantList batch = takeStrokeBatch(strokeStack_);
    if (batch.isEmpty())
        return;
    auto operation = strokeOperationForProcessingStrokePointsUpdatePreview(batch, true);
    if (!operation)
        strokeStack_.clear(); // no queue: nothing will ever draw them
    strokeOperation_ = operation;
}

void QXLayerMask::processStrokeStack()
{
    if (strokeStack_.isEmpty())
        return;
    const QVariantList points = strokeStack_;
    strokeStack_.clear();
    processStrokePointsUpdatePreview(points, true);
}

void QXLayerMask::processStrokePointsUpdatePreview(const QVariantList& points, bool updatePreview)
{
    auto operation = strokeOperationForProcessingStrokePointsUpdatePreview(points, updatePreview);
    Q_UNUSED(operation);
}

std::shared_ptr<QXMaskOperation> QXLayerMask::strokeOperationForProcessingStrokePointsUpdatePreview(
    const QVariantList& points, bool updatePreview)
{
    if (points.isEmpty())
        return nullptr;
    auto operation = std::make_shared<QXMaskOperation>();
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    const PreviewRequest request {roi_, size_, updatePreviewCallback_, updateMaskPreviewCallback_,
        updateLowResMaskPreviewCallback_, updatePreview};
    const bool queued = runOnQueue([weakSelf, operation, points, request] {
        operation->start();
        if (auto self = weakSelf.lock()) {
            auto controller = self->brushController_;
            auto layer = self->parent();
            auto cpp = layer ? layer->cppLayer() : nullptr;
            bool changed = false;
            if (controller && cpp && cpp->hasMask()) {
                for (const QVariant& value : points) {
                    const QVariantMap point = value.toMap();
                    const kord::_Point<float> at {floatOf(point, kRelativePointX), 1.f - floatOf(point, kRelativePointY)};
                    changed = controller->addStrokePoint(at, floatOf(point, kRelativeBrushRadius),
                                  floatOf(point, kOpacity) / 100.f, floatOf(point, kSoftness) / 100.f)
                        || changed;
                }
            }
            if (changed)
                self->deliverBatchPreviews(request);
        }
        operation->finish();
        performMainThreadBlock([weakSelf] {
            if (auto self = weakSelf.lock())
                self->processStrokeStackIfNeeded();
        });
    },
        false);
    return queued ? operation : nullptr;
}

// MARK: announcements

void QXLayerMask::updateMaskDeleted(bool deleted)
{
    updateMaskWithInfo({{kQXLayerMaskDeleted, deleted}});
}

void QXLayerMask::updateMaskWithInfo(const QVariantMap& info)
{
    QVariantMap report = info;
    report.insert(kQXLayerMaskDidChangeNotification, true);
    reportToLayer(report);
    postChangeOnMainThread();
    if (auto layer = parent())
        mainThredPostNotificationName(kQXLayerMaskDidChangeNotification, qxNotificationObject<QXLayerProtocol>(layer.get()), info);
}

// MARK: stroke stack

void QXLayerMask::loadBaseIntoEngine()
{
    auto layer = parent();
    kord::MaskImage::Ptr base = !historyMaskName_.isEmpty() ? historyMaskPtr_ : nullptr;
    runOnQueue([layer, base] {
        auto cpp = layer->cppLayer();
        if (!cpp)
            return;
        if (base)
            cpp->setMask(*base);
        else
            cpp->removeMask();
    },
        false);
}

void QXLayerMask::setHistoryBrushStack(const QVariantList& stack)
{
    if (stack.isEmpty() && historyBrushStack_.isEmpty())
        return;
    if (historyBrushStack_ != stack) {
        paintingStarted_ = false;
        endStrokeIfNeeded();
        loadBaseIntoEngine();
        if (brushController_) {
            setBrushController(nullptr);
            createBrushController();
        }
        if (!stack.isEmpty()) {
            if (stack.size() > kLongReplayRecords)
                willChangeLong();
            createBrushController();
            QVariantList batch;
            for (const QVariant& value : stack) {
                const QVariantMap record = value.toMap();
                const QString id = record.value(kQXMaskStepID).toString();
                if (id != kQXMaskBrushAtPoint && !batch.isEmpty()) {
                    processStrokePointsUpdatePreview(batch, false);
                    batch.clear();
                }
                if (id == kQXMaskBeginStroke) {
                    if (record.contains(kBrushMode))
                        setBrushMode(record.value(kBrushMode).toUInt());
                    else
                        setEraseMode(record.value(kEraseMode).toBool());
                    beginStroke();
                } else if (id == kQXMaskEndStroke) {
                    endStroke();
                } else if (id == kQXMaskClearMask) {
                    clearMaskWithNextDelete(false);
                } else if (id == kQXMaskFillMask) {
                    fillMask();
                } else if (id == kQXMaskInvertMask) {
                    invertMask();
                } else if (id == QLatin1String("EraseMode") || id == QLatin1String("BrushMode")) {
                } else if (id == kQXMaskBrushAtPoint) {
                    batch.append(record);
                } else {
                    applyGradienFromDict(record);
                }
            }
            if (!batch.isEmpty())
                processStrokePointsUpdatePreview(batch, false);
        }
        historyBrushStack_ = stack;
    }
    if (gradientStroke_ && !gradientDict_.isEmpty())
        applyGradienFromDict(gradientDict_);

    if (historyBrushStack_.isEmpty() && historyMaskName_.isEmpty() && gradientDict_.isEmpty()) {
        finishDrawing();
        reportToLayer(layerChangeInfo(true));
    } else {
        reportToLayer(layerChangeInfo(false));
    }
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXLayerMaskDidChangeNotification,
        qxNotificationObject<QXLayerMaskProtocol>(this));
}

void QXLayerMask::applyGradienFromDict(const QVariantMap& record)
{
    const QString id = record.value(kQXMaskStepID).toString();
    const QPointF point(floatOf(record, kRelativePointX), floatOf(record, kRelativePointY));
    if (id == kQXMaskDrawRadialGradientID) {
        generateRadialGradientWithPointRotationInnerRadiusOuterRadiusAspectRatioInvertApplyToPreview(point,
            floatOf(record, kGradientRotation), floatOf(record, kGradientInnerRadius), floatOf(record, kGradientOuterRadius),
            floatOf(record, kGradientAspectRatio), record.value(kGradientIsInvert).toBool(), false);
    } else if (id == kQXMaskDrawGradientID) {
        generateGradientWithBlendPointRotationApplyToPreviewSubtract(floatOf(record, kGradientBlend), point,
            floatOf(record, kGradientRotation), false, record.value(kGradientSubtract).toBool());
    }
}

// MARK: gradients and polygon

void QXLayerMask::generateGradientWithBlendPointRotationApplyToPreviewSubtract(double blend, const QPointF& point,
    double rotation, bool applyToPreview, bool subtract)
{
    createBrushController();
    if (gradientOperation_ && gradientOperation_->generation() == endedStrokes_)
        gradientOperation_->cancel();
    if (!strokeInProgress_) {
        beginStroke();
        if (!historyBrushStack_.isEmpty())
            historyBrushStack_.removeLast();
        gradientStroke_ = true;
    }
    if (!applyToPreview && gradientStroke_)
        gradientDict_ = {{kQXMaskStepID, kQXMaskDrawGradientID}, {kRelativePointX, float(point.x())},
            {kRelativePointY, float(point.y())}, {kGradientRotation, float(rotation)}, {kGradientBlend, float(blend)},
            {kGradientSubtract, subtract}};

    auto operation = std::make_shared<QXMaskOperation>(endedStrokes_);
    gradientOperation_ = operation;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    const kord::_Point<float> at {float(point.x()), 1.f - float(point.y())};
    runOnQueue([weakSelf, operation, at, blend, rotation, applyToPreview, subtract] {
        if (!operation->start())
            return;
        auto self = weakSelf.lock();
        auto controller = self ? self->brushController_ : nullptr;
        if (controller) {
            controller->appendGradient(float(blend), at, float(rotation), applyToPreview, subtract);
            performMainThreadBlock([weakSelf] {
                if (auto self = weakSelf.lock())
                    self->updateMask();
            });
        }
        operation->finish();
    },
        false);
}

void QXLayerMask::generateRadialGradientWithPointRotationInnerRadiusOuterRadiusAspectRatioInvertApplyToPreview(
    const QPointF& point, double rotation, double innerRadius, double outerRadius, double aspectRatio, bool invert,
    bool applyToPreview)
{
    createBrushController();
    if (radialGradientOperation_ && radialGradientOperation_->generation() == endedStrokes_)
        radialGradientOperation_->cancel();
    if (!strokeInProgress_) {
        beginStroke();
        if (!historyBrushStack_.isEmpty())
            historyBrushStack_.removeLast();
        gradientStroke_ = true;
    }
    if (!applyToPreview && gradientStroke_)
        gradientDict_ = {{kQXMaskStepID, kQXMaskDrawRadialGradientID}, {kRelativePointX, float(point.x())},
            {kRelativePointY, float(point.y())}, {kGradientRotation, float(rotation)},
            {kGradientInnerRadius, float(innerRadius)}, {kGradientOuterRadius, float(outerRadius)},
            {kGradientAspectRatio, float(aspectRatio)}, {kGradientIsInvert, invert}};

    auto operation = std::make_shared<QXMaskOperation>(endedStrokes_);
    radialGradientOperation_ = operation;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    const kord::_Point<float> at {float(point.x()), 1.f - float(point.y())};
    runOnQueue([weakSelf, operation, at, rotation, innerRadius, outerRadius, aspectRatio, invert, applyToPreview] {
        if (!operation->start())
            return;
        auto self = weakSelf.lock();
        auto controller = self ? self->brushController_ : nullptr;
        if (controller) {
            controller->appendRadialGradient(at, float(rotation), float(innerRadius), float(outerRadius), float(aspectRatio),
                invert, applyToPreview);
            performMainThreadBlock([weakSelf] {
                if (auto self = weakSelf.lock())
                    self->updateMask();
            });
        }
        operation->finish();
    },
        false);
}

void QXLayerMask::applyGradient()
{
    if (gradientStroke_ && !gradientDict_.isEmpty()) {
        historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskBeginStroke}, {kBrushMode, brushMode_}});
        historyBrushStack_.append(gradientDict_);
    }
    gradientDict_.clear();
    gradientStroke_ = false;
    endStroke();
}

void QXLayerMask::generatePolygonImageSizePolygonRectCallback(const QPainterPath& polygon, const QSizeF& imageSize,
    const QRectF& polygonRect, const PolygonCallback& callback)
{
    Q_UNUSED(polygonRect);
    auto mask = std::make_shared<QXIPMask>();
    mask->setSize(imageSize);
    const int width = std::max(0, int(imageSize.width()));
    const int height = std::max(0, int(imageSize.height()));
    QByteArray buffer(qsizetype(width) * height * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* values = reinterpret_cast<float*>(buffer.data());
    kord::parallelRows(
        height, [&polygon, values, width](int y0, int y1) {
            QPainterPath path; // a copy of its own: the path's cached bounds are not thread-safe
            path.addPath(polygon);
            path.setFillRule(polygon.fillRule());
            for (int j = y0; j < y1; ++j)
                for (int i = 0; i < width; ++i)
                    values[std::size_t(j) * width + i] = path.contains(QPointF(i, j)) ? 1.f : 0.f;
        },
        nullptr, 1);
    mask->setBuffer(buffer);
    if (callback && callback(mask))
        updateMask();
}

// MARK: storage

void QXLayerMask::saveMaskForceWithHistoryMaskUUIDIgnoreHistoryMaskName(bool force, const QString& uuid, bool ignoreName)
{
    auto layer = parent();
    auto manager = layer ? layer->historyManager() : nullptr;
    if (!manager)
        return;
    if (brushController_ || (!ignoreName && !historyMaskName_.isEmpty()))
        return;

    kord::MaskImage::Ptr copy;
    auto read = [layer, &copy] {
        auto cpp = layer->cppLayer();
        auto mask = cpp ? cpp->mask() : nullptr;
        if (mask)
            copy = std::make_shared<kord::MaskImage>(*mask);
    };
    auto queue = layer->parentProcessingQueue();
    if (!queue || queue->isCurrent())
        read();
    else
        queue->sync(read);
    if (!copy)
        return;

    const QString name = QStringLiteral("%1.%2").arg(uuid.isEmpty() ? stringWithUUID() : uuid, kQXCompressedMaskExtension);
    const QString path = QDir(manager->resourcesPath()).filePath(name);
    if (force) {
        // The new base takes over only once its file exists.
        if (!writeCompressedMask(*copy, path))
            return;
        historyBrushStack_.clear();
        historyMaskName_ = name;
        historyMaskPtr_ = copy;
        return;
    }
    historyBrushStack_.clear();
    historyMaskName_ = name;
    historyMaskPtr_ = copy;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    auto& group = pendingWrites();
    group.enter();
    platform::runOnGlobalQueue([weakSelf, copy, path, name, group]() mutable {
        if (!writeCompressedMask(*copy, path)) {
            // No file holds this base: forget its name so that the next save writes one; the
            // image in memory stays the base meanwhile.
            performMainThreadBlock([weakSelf, name] {
                auto self = weakSelf.lock();
                if (self && self->historyMaskName_ == name)
                    self->historyMaskName_.clear();
            });
        }
        group.leave();
    });
}

void QXLayerMask::waitForPendingMaskWrites()
{
    pendingWrites().wait();
}

kord::MaskImage::Ptr QXLayerMask::decodeMaskFile(const QByteArray& bytes, bool compressed)
{
    if (compressed)
        return kord::ImageCompressorProxy::uncompressMask(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            std::size_t(bytes.size()));
    if (bytes.size() < 8)
        return nullptr;
    const qint32 width = qFromLittleEndian<qint32>(bytes.constData());
    const qint32 height = qFromLittleEndian<qint32>(bytes.constData() + 4);
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kord::ImageCompressorProxy::kMaxPixels)
        return nullptr;
    auto mask = kord::MaskImage::create({width, height}, 0.f);
    if (!mask)
        return nullptr;
    const std::size_t available = std::min<std::size_t>(mask->pixelCount(), std::size_t(bytes.size() - 8) / sizeof(float));
    for (std::size_t i = 0; i < available; ++i)
        mask->data()[i] = qFromLittleEndian<float>(bytes.constData() + 8 + i * sizeof(float));
    return mask;
}

void QXLayerMask::setHistoryMaskName(const QString& name)
{
    if (name == historyMaskName_ && name.isNull() == historyMaskName_.isNull())
        return;
    endStrokeIfNeeded();
    historyBrushStack_.clear();
    const QString resources = resourcesPath();
    if (!historyMaskName_.isEmpty() && !resources.isEmpty() && !QFile::exists(QDir(resources).filePath(historyMaskName_))) {
        const QString uuid = QFileInfo(historyMaskName_).completeBaseName();
        historyMaskName_.clear();
        saveMaskForceWithHistoryMaskUUID(true, uuid);
    }
    historyMaskName_ = name;
    if (!name.isEmpty())
        willChangeLong();

    kord::MaskImage::Ptr mask;
    if (!name.isEmpty() && !resources.isEmpty()) {
        QFile file(QDir(resources).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            mask = decodeMaskFile(file.readAll(), QFileInfo(name).suffix() == kQXCompressedMaskExtension);
    }
    auto layer = parent();
    if (mask && !mask->isEmpty() && layer) {
        const QSizeF canvas = layer->canvasSize();
        const kord::_Size<int> target {qRound(canvas.width()), qRound(canvas.height())};
        if (target.width > 0 && target.height > 0 && mask->size() != target) {
            kord::MaskComputeUnit unit(mask);
            kord::ImageTransformSettings settings;
            settings.roi = {0.f, 0.f, float(mask->width()), float(mask->height())};
            settings.finalSize = target;
            settings.crop = kord::CropDescriptionNone;
            unit.setTransform(settings);
            if (auto resampled = unit.workingImage())
                mask = resampled;
        }
        historyMaskPtr_ = mask;
        finishDrawing();
        runOnQueue([layer, mask] {
            if (auto cpp = layer->cppLayer())
                cpp->setMask(*mask);
        },
            false);
        updateMask();
        return;
    }
    historyMaskPtr_.reset();
    reportToLayer(layerChangeInfo(true));
    postChangeOnMainThread();
    historyMaskName_.clear();
    setBrushController(nullptr);
    runOnQueue([layer] {
        if (auto cpp = layer->cppLayer())
            cpp->removeMask();
    },
        true);
    updateMaskDeleted(true);
}

void QXLayerMask::resetState()
{
    endStrokeIfNeeded();
    historyMaskName_.clear();
    historyBrushStack_.clear();
    historyMaskPtr_.reset();
}

// MARK: whole-mask operations

void QXLayerMask::clearMaskWithNextDelete(bool deleteNext)
{
    endStrokeIfNeeded();
    registerStep(deleteNext ? QStringLiteral("%1: Mask Deleted") : QStringLiteral("%1: Mask Cleared"));
    resetState();
    const bool hadController = bool(brushController_);
    if (!hadController)
        createBrushController();
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskClearMask}});

    auto group = QXDodgeBurnDispatchGroup::shared();
    group->enter();
    auto controller = brushController_;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    bool ran = false;
    if (controller)
        ran = runOnQueue([weakSelf, controller, group, deleteNext] {
            controller->clear();
            performMainThreadBlock([weakSelf, group, deleteNext] {
                if (auto self = weakSelf.lock()) {
                    self->reportToLayer({{kQXLayerMaskDidChangeNotification, false}, {kQXLayerMaskDeleted, deleteNext}});
                    platform::NotificationCenter::defaultCenter().postNotificationName(kQXLayerMaskDidChangeNotification,
                        qxNotificationObject<QXLayerMaskProtocol>(self.get()));
                }
                group->leave();
            });
        },
            true);
    if (!ran)
        group->leave();
    if (!hadController)
        setBrushController(nullptr);
    if (!deleteNext)
        paintingStarted_ = true;
}

void QXLayerMask::fillMask()
{
    endStrokeIfNeeded();
    registerStep(QStringLiteral("%1: Mask Filled"));
    resetState();
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskFillMask}});
    changeWholeMask([](kord::BrushController& controller) { controller.setFill(); }, nullptr);
}

void QXLayerMask::invertMask()
{
    endStrokeIfNeeded();
    paintingStarted_ = true;
    registerStep(QStringLiteral("%1: Mask Inverted"));
    historyBrushStack_.append(QVariantMap {{kQXMaskStepID, kQXMaskInvertMask}});
    changeWholeMask([](kord::BrushController& controller) { controller.invert(); }, [](QXLayerMask& self) {
        mainThredPostNotificationName(kQXLayerMaskDidInvert, qxNotificationObject<QXLayerMaskProtocol>(&self));
    });
}

void QXLayerMask::changeWholeMask(std::function<void(kord::BrushController&)> change, std::function<void(QXLayerMask&)> announced)
{
    const bool hadController = bool(brushController_);
    if (!hadController)
        createBrushController();
    auto controller = brushController_;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    if (controller)
        runOnQueue([weakSelf, controller, change = std::move(change), announced = std::move(announced)] {
            change(*controller);
            performMainThreadBlock([weakSelf, announced] {
                if (auto self = weakSelf.lock()) {
                    self->reportToLayer(layerChangeInfo(false));
                    self->postChangeOnMainThread();
                    if (announced)
                        announced(*self);
                }
            });
        },
            false);
    // A controller made here goes once the queued change has run.
    if (!hadController)
        setBrushController(nullptr);
}

void QXLayerMask::setDensity(double density)
{
    endStrokeIfNeeded();
    density_ = density;
    updateMaskSetting();
}

void QXLayerMask::setFeather(double feather)
{
    endStrokeIfNeeded();
    feather_ = feather;
    updateMaskSetting();
}

void QXLayerMask::updateMaskSetting()
{
    processStrokeStack();
    createBrushController();
    if (updateMaskSettingsOperation_)
        updateMaskSettingsOperation_->cancel();
    auto controller = brushController_;
    if (!controller)
        return;
    auto operation = std::make_shared<QXMaskOperation>();
    updateMaskSettingsOperation_ = operation;
    const kord::MaskSetting setting {float(density_), float(feather_)};
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    runOnQueue([weakSelf, controller, operation, setting] {
        if (!operation->start())
            return;
        controller->setMaskSetting(setting);
        performMainThreadBlock([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->reportToLayer({{kQXLayerMaskDidChangeNotification, true}, {kQXLayerMaskSettingsDidChange, true}});
                self->postChangeOnMainThread();
            }
        });
        operation->finish();
    },
        false);
}

void QXLayerMask::applyFeatherAndDensity()
{
    processStrokeStack();
    auto controller = brushController_;
    if (!controller)
        return;
    std::weak_ptr<QXLayerMask> weakSelf = weak_from_this();
    runOnQueue([weakSelf, controller] {
        controller->forceDensityFeatherApplying();
        performMainThreadBlock([weakSelf] {
            if (auto self = weakSelf.lock())
                self->updateMaskWithInfo({{kQXLayerMaskChangeType, kQXLayerMaskApplyFeatherAndDensity}});
        });
    },
        false);
}
