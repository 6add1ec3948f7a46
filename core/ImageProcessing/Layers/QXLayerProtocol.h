#pragma once

#include "core/ImageProcessing/Effects/QXImageEffectProtocol.h"
#include "core/ImageProcessing/Layers/QXParentProtocol.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QXIPEffect;
class QXIPLayer;

// The kind of a layer: 0 QXIPLayer, 1 QXIgnoreDisablingLayer, 2 QXIPLayerFirst,
// 3 QXIPImageLayer; an engine adjustment layer carries its type as the tag "1" or "2".
using QXLayerType = std::uint64_t;
inline constexpr QXLayerType QXLayerTypeDefault = 0;
inline constexpr QXLayerType QXLayerTypeIgnoreDisabling = 1;
inline constexpr QXLayerType QXLayerTypeFirst = 2;
inline constexpr QXLayerType QXLayerTypeImage = 3;

using QXLayerList = QList<std::shared_ptr<QXIPLayer>>;
using QXEffectList = QList<std::shared_ptr<QXIPEffect>>;

// One layer of an edit as the application and the other subsystems hold it. Operations run
// on the calling thread (the main thread in the application); engine work goes to the
// processing queue. Notifications name the layer as a std::shared_ptr<QXLayerProtocol>.
class QXLayerProtocol : public QXParentLayerProtocol, public QXProcessorChildProtocol, public QXStateChild {
public:
    virtual QXLayerList subLayers() const = 0;
    virtual bool isEqualToLayerOrItsAncestors(const std::shared_ptr<QXLayerProtocol>& layer) const = 0;
    virtual QXEffectList effects() const = 0;
    // Runs inline outside a processor's tree or when already on its queue; otherwise queues
    // it, waiting with `sync`.
    virtual void performOnParentProcessingQueueBlockSync(std::function<void()> block, bool sync) = 0;
    virtual bool belongsTo(const std::shared_ptr<QXLayerProtocol>& layer) const = 0;
    virtual void setActiveAndSkipStateDidChangeNotification(bool active, bool skip) = 0;

    virtual QString layerUUID() const = 0;
    virtual void setLayerUUID(const QString& uuid) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    virtual double amount() const = 0;
    virtual double effectsAmount() const = 0;
    virtual QString historyTextureName() const = 0;
    virtual void setHistoryTextureName(const QString& name) = 0;
    virtual QString presetUUID() const = 0;
    virtual void setPresetUUID(const QString& uuid) = 0;
    virtual QXLayerType layerType() const = 0;
    virtual bool hidden() const = 0;
    virtual bool maskEnabled() const = 0;
    virtual bool isAdjustmentLayer() const = 0;
    virtual void setIsAdjustmentLayer(bool adjustment) = 0;
    virtual bool hasMask() const = 0;
    virtual std::shared_ptr<QXParentLayerProtocol> parent() const = 0;
    virtual void setParent(const std::shared_ptr<QXParentLayerProtocol>& parent) = 0;

    // The hash text of the layer's snapshot: equal edits give equal texts; every change
    // drops the cached one.
    virtual QString stateHash() = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<QXLayerProtocol>)
