#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "frameworks/QXAdditions.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <deque>

QXIPLayer::~QXIPLayer()
{
    for (const auto& layer : subLayers_)
        layer->setProcessor(nullptr);
}

bool QXIPLayer::initWithDefaultSettings()
{
    setCppLayer(std::make_shared<kord::AdjustmentLayer>(0));
    layerUUID_ = stringWithUUID();
    isEnabled_ = true;
    isActive_ = true;
    maskEnabled_ = true;
    isAdjustmentLayer_ = true;
    amount_ = 1.0;
    effectsAmount_ = 1.0;
    return true;
}

bool QXIPLayer::initWithCPPLayerParentCppProcessor(const QXKordLayerHandle& layer,
                                                    const std::shared_ptr<QXParentLayerProtocol>& parent,
                                                    const QXKordProcessorHandle& processor)
{
    if (!layer)
        return false;
    setParent(parent);
    setCppLayer(layer);
    setProcessor(processor);
    layerUUID_ = stringWithUUID();

    struct Values {
        bool adjustment = false, enabled = false, useMask = false;
        float opacity = 0.f, effectAmount = 0.f;
    } values;
    performOnParentProcessingQueueBlockSync([&values, layer] {
        values.adjustment = kordLayerKind(layer) == int(kord::LayerKind::Adjustment);
        values.enabled = layer->isEnabled();
        values.useMask = layer->isUseMask();
        values.opacity = layer->opacity();
        values.effectAmount = layer->getEffectAmount();
    }, true);
    isAdjustmentLayer_ = values.adjustment;
    isEnabled_ = values.enabled;
    maskEnabled_ = values.useMask;
    amount_ = values.opacity;
    effectsAmount_ = values.effectAmount;

    if (values.adjustment) {
        const QXLayerType type = QXIPLayerFactory::layerTypeForLayerClass(*this);
        std::vector<std::shared_ptr<QXIPEffect>> made;
        auto adjustment = std::static_pointer_cast<kord::AdjustmentLayer>(layer);
        performOnParentProcessingQueueBlockSync([&made, adjustment, type] {
            for (std::size_t i = 0; i < adjustment->effectsCount(); ++i)
                if (auto effect = QXIPEffectsProvider::createEffectWithCppEffectForLayerType(adjustment->effectAtIndex(i), type))
                    made.push_back(effect);
        }, true);
        std::shared_ptr<QXParentProtocol> self = sharedSelf();
        for (const auto& effect : made) {
            effect->setParent(self);
            if (!effects_)
                effects_ = QXEffectList();
            effects_->append(effect);
        }
    }

    if (!processor)
        return true;
    std::size_t position = 0, count = 0;
    unsigned ownLevel = 0;
    performOnParentProcessingQueueBlockSync([&, layer, processor] {
        ownLevel = layer->level();
        const std::ptrdiff_t index = processor->layerIndex(layer);
        // A layer missing from the list has nothing after it to scan.
        position = index < 0 ? processor->getLayersCount() : std::size_t(index) + 1;
        count = processor->getLayersCount();
    }, true);
    std::shared_ptr<QXParentLayerProtocol> self = sharedSelf();
    while (position < count) {
        QXKordLayerHandle next;
        unsigned nextLevel = 0;
        performOnParentProcessingQueueBlockSync([&, processor] {
            next = processor->layerAtIndex(position);
            if (next)
                nextLevel = next->level();
        }, true);
        ++position;
        if (!next || nextLevel <= ownLevel)
            break;
        if (nextLevel == ownLevel + 1)
            if (auto sublayer = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(next, self, processor))
                subLayers_.append(sublayer);
    }
    return true;
}

// MARK: engine links

QXKordLayerHandle QXIPLayer::cppLayer() const
{
    std::lock_guard lock(engineMutex_);
    return cppLayer_;
}

void QXIPLayer::setCppLayer(const QXKordLayerHandle& layer)
{
    std::lock_guard lock(engineMutex_);
    cppLayer_ = layer;
}

QXKordProcessorHandle QXIPLayer::processor() const
{
    std::lock_guard lock(engineMutex_);
    return processor_;
}

void QXIPLayer::setProcessor(const QXKordProcessorHandle& processor)
{
    std::lock_guard lock(engineMutex_);
    processor_ = processor;
}

void QXIPLayer::setLevel(std::uint64_t level)
{
    level_ = level;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, level] {
        if (auto self = weakSelf.lock())
            if (auto layer = self->cppLayer())
                layer->setLevel(unsigned(level));
    }, false);
}

void QXIPLayer::reset()
{
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf] {
        if (auto self = weakSelf.lock())
            self->setProcessor(nullptr);
    }, false);
    for (const auto& layer : subLayers_)
        layer->reset();
}

void QXIPLayer::performOnParentProcessingQueueBlockSync(std::function<void()> block, bool sync)
{
    if (!block)
        return;
    auto queue = parentProcessingQueue();
    if (!queue || queue->isCurrent()) {
        block();
        return;
    }
    if (sync)
        queue->sync(std::move(block));
    else
        queue->async(std::move(block));
}

// MARK: tree

bool QXIPLayer::belongsTo(const std::shared_ptr<QXLayerProtocol>& layer) const
{
    auto start = std::dynamic_pointer_cast<QXIPLayer>(layer);
    if (!start)
        return false;
    std::deque<std::shared_ptr<QXIPLayer>> pending {start};
    while (!pending.empty()) {
        auto visited = pending.front();
        pending.pop_front();
        if (visited.get() == this)
            return true;
        for (const auto& sublayer : visited->subLayers_)
            pending.push_back(sublayer);
    }
    return false;
}

bool QXIPLayer::isEqualToLayerOrItsAncestors(const std::shared_ptr<QXLayerProtocol>& layer) const
{
    auto current = std::dynamic_pointer_cast<QXIPLayer>(layer);
    while (current) {
        if (current.get() == this)
            return true;
        current = std::dynamic_pointer_cast<QXIPLayer>(current->parent());
    }
    return false;
}

QXLayerList QXIPLayer::kordWaySublayers()
{
    QXLayerList result {sharedSelf()};
    for (const auto& sublayer : subLayers_)
        result.append(sublayer->kordWaySublayers());
    return result;
}

std::shared_ptr<QXImageProcessorProtocol> QXIPLayer::parentProcessor() const
{
    return std::dynamic_pointer_cast<QXImageProcessorProtocol>(parent());
}

std::shared_ptr<QXImageProcessorProtocol> QXIPLayer::currentProcessor() const
{
    std::shared_ptr<QXParentLayerProtocol> current = parent();
    while (current) {
        if (auto processor = std::dynamic_pointer_cast<QXImageProcessorProtocol>(current))
            return processor;
        auto layer = std::dynamic_pointer_cast<QXIPLayer>(current);
        current = layer ? layer->parent() : nullptr;
    }
    return nullptr;
}

bool QXIPLayer::isDevelopLayerOrDescendant() const
{
    if (isDevelopLayer())
        return true;
    auto parentLayer = std::dynamic_pointer_cast<QXIPLayer>(parent());
    return parentLayer && parentLayer->isDevelopLayerOrDescendant();
}

void QXIPLayer::setParent(const std::shared_ptr<QXParentLayerProtocol>& parent)
{
    auto current = parent_.lock();
    if (current == parent)
        return;
    if (!historyTextureName_.isEmpty() && current) {
        if (auto oldManager = current->historyManager()) {
            auto newManager = parent ? parent->historyManager() : nullptr;
            if (!newManager) {
                setHistoryTextureName(QString());
            } else {
                const QString source = QDir(oldManager->resourcesPath()).filePath(historyTextureName_);
                const QString target = QDir(newManager->resourcesPath()).filePath(historyTextureName_);
                // The same history, or a copy that is already there, keeps the texture.
                const bool present = QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()
                    || QFileInfo::exists(target);
                if (!present && !QFile::copy(source, target))
                    setHistoryTextureName(QString());
            }
        }
    }
    parent_ = parent;
}

// MARK: parent side

std::shared_ptr<platform::OperationQueue> QXIPLayer::parentProcessingQueue() const
{
    auto parent = parent_.lock();
    return parent ? parent->parentProcessingQueue() : nullptr;
}

std::shared_ptr<QXHistoryManagerProtocol> QXIPLayer::historyManager() const
{
    auto parent = parent_.lock();
    return parent ? parent->historyManager() : nullptr;
}

QString QXIPLayer::fullName() const
{
    if (!effects_)
        return QString();
    auto parent = parent_.lock();
    const QString parentName = parent ? parent->fullName() : QString();
    if (parentName.isNull())
        return name_;
    if (name_.isEmpty())
        return parentName;
    return QStringLiteral("%1 %2").arg(name_, parentName);
}

void QXIPLayer::childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    if (auto parent = parent_.lock())
        parent->childWillChangeStateInfo(child, info);
}

void QXIPLayer::childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    Q_UNUSED(child);
    const bool keepsLook = info.contains(kQXLayerMaskDidChangeNotification) || info.contains(kQXImageLayerEnableStateDidChange)
        || info.contains(kQXLensTransformDidChanged) || info.value(kQXParameterDoNotResetKey).toBool();
    resetState(!keepsLook);
    reportChange(info);
    const QString kind = info.value(kQXChangeTypeStateInfoKey).toString();
    if (kind == kQXParameterStateInfoType || kind == kQXImageLayerAmountDidChange)
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXLayerEffectDidChanged, notificationObject());
}

void QXIPLayer::reportChange(const QVariantMap& info)
{
    if (auto parent = parent_.lock())
        parent->childDidChangeStateInfo(sharedSelf(), info);
}

void QXIPLayer::childInvalidated(const std::shared_ptr<QXStateChild>& child)
{
    Q_UNUSED(child);
    if (auto parent = parent_.lock())
        parent->childInvalidated(sharedSelf());
}

platform::NotificationObject QXIPLayer::notificationObject()
{
    return qxNotificationObject<QXLayerProtocol>(this);
}

// MARK: enabled and active

void QXIPLayer::setEnabled(bool enabled)
{
    if (enabled == isEnabled_)
        return;
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(
            (enabled ? QStringLiteral("%1: Enabled") : QStringLiteral("%1: Disabled")).arg(fullName()));
    cachedStateHash_.clear();
    isEnabled_ = enabled;
    updateCppLayerEnabledState();
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerEnableStateDidChange}, {kQXImageLayerEnableStateDidChange, enabled}});
    mainThredPostNotificationName(kQXImageLayerEnableStateDidChange, notificationObject());
}

void QXIPLayer::setActiveAndSkipStateDidChangeNotification(bool active, bool skip)
{
    if (active == isActive_)
        return;
    isActive_ = active;
    updateCppLayerEnabledState();
    if (!skip)
        reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerEnableStateDidChange}, {kQXImageLayerEnableStateDidChange, isEnabled_}});
    mainThredPostNotificationName(kQXImageLayerEnableStateDidChange, notificationObject());
}

void QXIPLayer::updateCppLayerEnabledState()
{
    if (!shouldUpdateCppLayerEnabledState())
        return;
    const bool wanted = isActive() && isEnabled();
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, wanted] {
        auto self = weakSelf.lock();
        auto layer = self ? self->cppLayer() : nullptr;
        if (layer && layer->isEnabled() != wanted)
            layer->setEnabled(wanted);
    }, false);
}

void QXIPLayer::resetState(bool dropLook)
{
    cachedStateHash_.clear();
    if (dropLook)
        setPresetUUID(QString());
}

// MARK: snapshot

QString QXIPLayer::stateHash()
{
    if (!cachedStateHash_.isEmpty())
        return cachedStateHash_;
    QVariantList effectStates;
    for (const auto& effect : effects())
        effectStates.append(QVariantMap {{QStringLiteral("Identifier"), effect->idForPreset()},
                                    {QStringLiteral("Hash"), QString::number(effect->hash())}});
    QVariantList sublayers;
    for (const auto& sublayer : subLayers_)
        sublayers.append(sublayer->stateHash());
    const QVariantMap snapshot {
        {QStringLiteral("Identifier"), identifier_},
        {QStringLiteral("LayerType"), qulonglong(layerType())},
        {QStringLiteral("Enabled"), isEnabled_},
        {QStringLiteral("Amount"), amount_},
        {QStringLiteral("EffectsAmount"), effectsAmount_},
        {QStringLiteral("Hidden"), hidden_},
        {QStringLiteral("HistoryTextureName"), historyTextureName_},
        {QStringLiteral("Effects"), effectStates},
        {QStringLiteral("SubLayersStates"), sublayers},
    };
    cachedStateHash_ = md5(plistSerialization(snapshot));
    return cachedStateHash_;
}
