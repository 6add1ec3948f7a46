#pragma once

#include "core/ImageProcessing/Layers/QXLayerProtocol.h"
#include "core/ImageProcessing/Processor/QXImageProcessorNotifications.h"
#include "frameworks/QXWCropDescription.h"

#include <QRectF>
#include <QSizeF>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The image processor of one document as the application programs against it: the root
// parent of the layer tree, owner of the serial processing queue on which every engine
// call runs, and the announcer of state changes.
class QXImageProcessorProtocol : public QXParentLayerProtocol {
public:
    // Processing queue: sync runs inline when already on the queue and waits otherwise;
    // async is always queued, also from the queue itself.
    virtual void performOnImageProcessingQueueSync(std::function<void()> block, bool sync) = 0;

    // Cancellation
    virtual void cancelProcessingQueue() = 0;
    virtual void cancelImageProcessingOperations() = 0;
    virtual void cancelProcessingOperationsAndCompletions() = 0;
    virtual void setSuspendProcessing(bool suspend) = 0;
    virtual void cancelImageReader() = 0;

    // Layers
    virtual QXLayerList layers() const = 0;
    virtual std::shared_ptr<QXIPLayer> initialLayer() const = 0;
    virtual std::shared_ptr<QXIPLayer> activeLayer() const = 0;
    virtual std::shared_ptr<QXIPLayer> editedLayer() const = 0;
    virtual void setEditedLayer(const std::shared_ptr<QXIPLayer>& layer) = 0;

    // Processing state
    virtual void increaseProcessingCounter() = 0;
    virtual void decreaseProcessingCounter() = 0;
    virtual bool isProcessing() const = 0;
    virtual bool isInvalid() const = 0;
    virtual void clearMemory() = 0;
    virtual void clearKordCache() = 0;

    // State notifications
    virtual void forcePostStateNotifications() = 0;
    virtual void setPostStateNotificationsSuspended(bool suspended) = 0;
    virtual void setNeedsDisplay() = 0;
    virtual bool notify() const = 0;
    virtual void setNotify(bool notify) = 0;

    virtual void setHistoryManager(const std::weak_ptr<QXHistoryManagerProtocol>& manager) = 0;

    // Geometry and display
    virtual QSizeF canvasSize() = 0;
    virtual QSizeF imageSize() = 0;
    virtual std::uint64_t orientation() = 0;
    virtual void setOrientationSilent(std::uint64_t orientation) = 0;
    virtual std::shared_ptr<QXWCropDescription> cropDescription() const = 0;
    virtual bool showHotPixels() const = 0;
    virtual bool showColdPixels() const = 0;

    // Switches: plain stored values
    virtual bool isLocalCacheDisabled() const = 0;
    virtual void setLocalCacheDisabled(bool disabled) = 0;
    virtual bool isLowResMode() const = 0;
    virtual void setLowResMode(bool on) = 0;
    virtual bool isQuickPreviewMode() const = 0;
    virtual void setQuickPreviewMode(bool on) = 0;
    virtual bool isProcessorCacheEnabled() const = 0;
    virtual void setProcessorCacheEnabled(bool on) = 0;
    virtual bool isExportMode() const = 0;
    virtual void setExportMode(bool on) = 0;

    // The state key of the edit (render caches, history "Hash").
    virtual QString stateHashWithCropInfo(bool cropInfo) = 0;
    virtual QString stateIDWithCropInfo(bool cropInfo) = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<QXImageProcessorProtocol>)
