#pragma once

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <memory>

// Keys and kinds of the change reports that travel up the layer tree (values equal names).
inline const QString kQXChangeTypeStateInfoKey = QStringLiteral("kQXChangeTypeStateInfoKey");
inline const QString kQXProcessingSyncNotifyKey = QStringLiteral("kQXProcessingSyncNotifyKey");
inline const QString kQXNonReplaceableNotificationKey = QStringLiteral("kQXNonReplaceableNotificationKey");
inline const QString kQXParameterStateInfoType = QStringLiteral("kQXParameterStateInfoType");
inline const QString kQXParameterDoNotResetKey = QStringLiteral("kQXParameterDoNotResetKey");
inline const QString kQXImageLayerEnableStateDidChange = QStringLiteral("kQXImageLayerEnableStateDidChange");
inline const QString kQXImageLayerAmountDidChange = QStringLiteral("kQXImageLayerAmountDidChange");
inline const QString kQXImageLayerEffectsAmountDidChange = QStringLiteral("kQXImageLayerEffectsAmountDidChange");
inline const QString kQXImageLayerBlendModeDidChange = QStringLiteral("kQXImageLayerBlendModeDidChange");
inline const QString kQXImageLayerPositionDidChange = QStringLiteral("kQXImageLayerPositionDidChange");
inline const QString QXLayerDidChangeSublayersNotification = QStringLiteral("QXLayerDidChangeSublayersNotification");
inline const QString QXLayerDidChangeStateNotification = QStringLiteral("QXLayerDidChangeStateNotification");
inline const QString QXLayerDidChangeStateNeedProgress = QStringLiteral("QXLayerDidChangeStateNeedProgress");
inline const QString QXSublayersIndexes = QStringLiteral("QXSublayersIndexes");
inline const QString QXAddedSublayersIndexes = QStringLiteral("QXAddedSublayersIndexes");
inline const QString kQXRemoveLayerKey = QStringLiteral("kQXRemoveLayerKey");
inline const QString kQXModifyedLayer = QStringLiteral("kQXModifyedLayer");
inline const QString kQXModifyedLayers = QStringLiteral("kQXModifyedLayers");
inline const QString kQXLayerMaskDidChangeNotification = QStringLiteral("kQXLayerMaskDidChangeNotification");
inline const QString kQXLayerMaskDeleted = QStringLiteral("kQXLayerMaskDeleted");
inline const QString kQXLayerMaskSettingsDidChange = QStringLiteral("kQXLayerMaskSettingsDidChange");
inline const QString kQXLensTransformDidChanged = QStringLiteral("kQXLensTransformDidChanged");
inline const QString kQXLayerEffectDidChanged = QStringLiteral("kQXLayerEffectDidChanged");

// An index set in a user info: ascending, without repeats.
using QXIndexSet = QList<qint64>;

// Anything that reports its changes to a parent: layers, effects, parameters, masks.
class QXStateChild {
public:
    virtual ~QXStateChild() = default;
};

class QXLayerProtocol;

// The parent side of the layer tree: the processor, a layer, an effect.
class QXParentProtocol {
public:
    virtual ~QXParentProtocol() = default;

    virtual void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) = 0;
    virtual void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) = 0;
    // The processing queue above; null outside a processor's tree.
    virtual std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const = 0;
    virtual std::shared_ptr<QXHistoryManagerProtocol> historyManager() const = 0;
    // A null text when there is none.
    virtual QString fullName() const = 0;
    virtual void childInvalidated(const std::shared_ptr<QXStateChild>& child) = 0;
};

// A parent of layers: the processor or a layer.
class QXParentLayerProtocol : public QXParentProtocol {
public:
    virtual void layerDidToggleEnabled(const std::shared_ptr<QXLayerProtocol>& layer, bool enabled) = 0;
    virtual void layerDidChangeEffectAtIndex(const std::shared_ptr<QXLayerProtocol>& layer, std::size_t index) = 0;
    virtual void layerEffectDidChangeModifyingState(const std::shared_ptr<QXLayerProtocol>& layer, bool modifying) = 0;
};

// A named member of a processor's tree.
class QXProcessorChildProtocol {
public:
    virtual ~QXProcessorChildProtocol() = default;
    virtual QString identifier() const = 0;
    virtual void setIdentifier(const QString& identifier) = 0;
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
};

// The object of a model notification: the sender as a shared `Protocol` while one owns it,
// else its plain `Protocol` pointer (during construction and destruction).
template<class Protocol, class T>
platform::NotificationObject qxNotificationObject(T* self)
{
    if (auto shared = self->weak_from_this().lock())
        return platform::NotificationObject(std::shared_ptr<Protocol>(shared, static_cast<Protocol*>(self)));
    return platform::NotificationObject(static_cast<Protocol*>(self));
}
