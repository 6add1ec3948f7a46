/*
 * Implements the layer tree: nodes with a name, amounts, a blend mode, effects and sublayers,
 * mirrored by kord engine layers. A value setter usually registers a history step, clears the
 * saved state, changes its field, sends the engine change to the parent's processing queue, then
 * posts a notification and reports to the parent. Reports climb the tree through
 * childDidChangeStateInfo(), which clears saved state on the way. Queue, history and processor are
 * reached through the weak parent link, so a detached layer works without them. The engine layer
 * and processor handles are shared with queue blocks and are accessed under engineMutex_.
 */
#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "frameworks/QXAdditions.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <deque>

QXIPLayer::~QXIPLayer()
{
    // Sublayers are shared and may outlive this layer, so their processor handles are cleared
    // here.
    for (const auto& layer : subLayers_)
        layer->setProcessor(nullptr);
}

bool QXIPLayer::initWithDefaultSettings()
{
    // An adjustment engine layer is the starting point; a layer that carries a picture replaces it
    // when it is configured.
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
    // The parent comes first because performOnParentProcessingQueueBlockSync() finds the queue
    // through it; without a parent the blocks below would run on the calling thread.
    setParent(parent);
    setCppLayer(layer);
    setProcessor(processor);
    layerUUID_ = stringWithUUID();

    struct Values {
        bool adjustment = false, enabled = false, useMask = false, hasMask = false;
        float opacity = 0.f, effectAmount = 0.f;
        kord::BlendModeType blend = kord::BlendModeType::Normal;
        kord::ImageTransformSettings settings;
        int sourceWidth = 0, sourceHeight = 0;
        double canvasHeight = 0;
    } values;
    // One trip to the queue collects the engine's values into a local struct, and the fields are
    // filled afterwards on the calling thread. The call must wait, because the block writes into a
    // local variable by reference.
    performOnParentProcessingQueueBlockSync([&values, layer, processor] {
        values.adjustment = kordLayerKind(layer) == int(kord::LayerKind::Adjustment);
        values.enabled = layer->isEnabled();
        values.useMask = layer->isUseMask();
        values.hasMask = layer->hasMask();
        values.opacity = layer->opacity();
        values.effectAmount = layer->getEffectAmount();
        values.blend = layer->blendMode();
        values.settings = layer->transformSettings();
        // As the transform setter reads it: the processor's canvas until the layer has its own.
        values.canvasHeight = values.settings.canvasSize.height;
        if (values.canvasHeight == 0 && processor)
            values.canvasHeight = processor->canvasSize().height;
        if (auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer)) {
            if (auto source = image->getSourceImage()) {
                const auto size = source->size();
                values.sourceWidth = size.width;
                values.sourceHeight = size.height;
            }
        }
    },
        true);
    isAdjustmentLayer_ = values.adjustment;
    isEnabled_ = values.enabled;
    maskEnabled_ = values.useMask;
    hasMask_ = values.hasMask;
    amount_ = values.opacity;
    effectsAmount_ = values.effectAmount;
    width_ = values.sourceWidth;
    height_ = values.sourceHeight;
    // The list holds null placeholders, hence the test. An identifier without an engine type
    // yields an empty optional, which does not equal any value. If nothing matches, blendMode_
    // stays unset here and blendMode() makes a Normal mode later.
    for (const auto& mode : QXBlendMode::blendModeInstances()) {
        if (mode && QXBlendMode::engineBlendModeType(mode->identifier()) == values.blend) {
            blendMode_ = mode;
            blendModeModified_ = mode->identifier() != kQXBlendModeNormal;
            break;
        }
    }
    if (values.settings.transform) {
        // Engine pixels (y down) to the application's y-up canvas, through the texture's own flip.
        affineTransform_ = applicationTransformFromKord(*values.settings.transform, values.canvasHeight, values.sourceHeight);
    }

    if (values.adjustment) {
        const QXLayerType type = QXIPLayerFactory::layerTypeForLayerClass(*this);
        std::vector<std::shared_ptr<QXIPEffect>> made;
        auto adjustment = std::static_pointer_cast<kord::AdjustmentLayer>(layer);
        // Wrappers are made on the queue, where the engine's effect list is read. Effects for
        // which the provider returns nothing are left out, so effects_ can be shorter than the
        // engine's list.
        performOnParentProcessingQueueBlockSync([&made, adjustment, type] {
            for (std::size_t i = 0; i < adjustment->effectsCount(); ++i)
                if (auto effect = QXIPEffectsProvider::createEffectWithCppEffectForLayerType(adjustment->effectAtIndex(i), type))
                    made.push_back(effect);
        },
            true);
        std::shared_ptr<QXParentProtocol> self = sharedSelf();
        for (const auto& effect : made) {
            effect->setParent(self);
            // The list is created with the first effect. A layer without effects keeps it unset,
            // which fullName() treats differently from an empty list.
            if (!effects_)
                effects_ = QXEffectList();
            effects_->append(effect);
        }
    }

    // Sublayers are found in the processor's layer list, so without a processor there is nothing
    // to scan.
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
    },
        true);
    std::shared_ptr<QXParentLayerProtocol> self = sharedSelf();
    // The engine keeps the tree as a flat list with levels, parents before their children. With
    // own level 1 and following levels 2, 3, 2, 1, the two layers at level 2 become sublayers, the
    // 3 is left to the scan of the sublayer before it, and the last 1 ends the loop.
    while (position < count) {
        QXKordLayerHandle next;
        unsigned nextLevel = 0;
        performOnParentProcessingQueueBlockSync([&, processor] {
            next = processor->layerAtIndex(position);
            if (next)
                nextLevel = next->level();
        },
            true);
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
    // The handle is copied under the lock, so the caller's copy keeps the engine layer alive even
    // if another thread replaces it afterwards.
    std::lock_guard lock(engineMutex_);
    return cppLayer_;
}

bool QXIPLayer::containsDevelop() const
{
    // Slot 0 is the one place looked at; a develop layer elsewhere in the list is not recognised.
    return !subLayers_.isEmpty() && subLayers_.first()->isDevelopLayer();
}

std::shared_ptr<QXIPLayer> QXIPLayer::developLayer()
{
    return containsDevelop() ? subLayers_.first() : nullptr;
}

void QXIPLayer::takeImageOfSize(int width, int height)
{
    // The fields are written directly, bypassing the setters, so this makes no history step,
    // engine call or notification.
    width_ = width;
    height_ = height;
    amount_ = 1.0;
    effectsAmount_ = 1.0;
    isEnabled_ = true;
    maskEnabled_ = true;
    isAdjustmentLayer_ = false;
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
    // Sublayers are not renumbered here; that happens when validateSublayersForLayer() puts them
    // back in through placeSublayer().
    level_ = level;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, level] {
        if (auto self = weakSelf.lock())
            if (auto layer = self->cppLayer())
                layer->setLevel(unsigned(level));
    },
        false);
}

void QXIPLayer::reset()
{
    if (obtainMaskPreviewOperation_)
        obtainMaskPreviewOperation_->cancel();
    obtainMaskPreviewOperation_.reset();
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    // The processor handle is dropped in a block on the queue, not directly. The weak reference
    // allows the layer to disappear before the block runs.
    performOnParentProcessingQueueBlockSync([weakSelf] {
        if (auto self = weakSelf.lock())
            self->setProcessor(nullptr);
    },
        false);
    for (const auto& layer : subLayers_)
        layer->reset();
}

void QXIPLayer::performOnParentProcessingQueueBlockSync(std::function<void()> block, bool sync)
{
    if (!block)
        return;
    auto queue = parentProcessingQueue();
    // A block already on the queue runs in place, because waiting for its own queue would
    // deadlock. For that reason, and for detached layers, `sync` set to false does not promise
    // that the block runs later.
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
    // Searches breadth-first down from `layer`, so the answer is true when this layer is `layer`
    // itself or sits at some depth below it.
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
    // Climbs from `layer` towards the root, the opposite direction to belongsTo(). The cast gives
    // null at a parent that is not a layer, which ends the loop.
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
    // Depth first with the parent ahead of its children: A with sublayers B (holding C) and D
    // gives A, B, C, D, the order in which the engine list is scanned when a tree is built from
    // it.
    QXLayerList result {sharedSelf()};
    for (const auto& sublayer : subLayers_)
        result.append(sublayer->kordWaySublayers());
    return result;
}

std::shared_ptr<QXImageProcessorProtocol> QXIPLayer::parentProcessor() const
{
    // Looks at the direct parent and gives null for a layer nested in another layer;
    // currentProcessor() climbs further.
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
    // The texture is a file in the history's resource folder, known here by name alone. It has to
    // be carried over before parent_ changes, while the old manager can still be reached through
    // the current parent.
    if (!historyTextureName_.isEmpty() && current) {
        if (auto oldManager = current->historyManager()) {
            auto newManager = parent ? parent->historyManager() : nullptr;
            // Only the name goes: the picture in the engine stays.
            if (!newManager) {
                historyTextureName_.clear();
            } else {
                const QString source = QDir(oldManager->resourcesPath()).filePath(historyTextureName_);
                const QString target = QDir(newManager->resourcesPath()).filePath(historyTextureName_);
                // The same history, or a copy that is already there, keeps the texture.
                const bool present = QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()
                    || QFileInfo::exists(target);
                // If the copy fails the name is cleared, so the layer does not point to a file the
                // new history lacks.
                if (!present && !QFile::copy(source, target))
                    historyTextureName_.clear();
            }
        }
    }
    parent_ = parent;
    // Called after the parent has changed, so historyManager() already answers with the new
    // parent's history.
    saveImageOrTexture();
}

// MARK: parent side

std::shared_ptr<platform::OperationQueue> QXIPLayer::parentProcessingQueue() const
{
    // The request climbs from parent to parent. A detached layer gets null, and its engine work
    // then runs on the calling thread.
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
    // A null string means "no name to contribute" and differs from an empty one: a child of a
    // layer without an effect list gets its own name alone. Otherwise the own name comes first, so
    // "A" inside "B" reads "A B".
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
    // The original child is passed up unchanged here, while the did-change report names this layer
    // as its source.
    if (auto parent = parent_.lock())
        parent->childWillChangeStateInfo(child, info);
}

void QXIPLayer::childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info)
{
    // Changes to the mask, the enabled state or the lens transform, and parameter changes flagged
    // so, keep the chosen look; other changes drop it because the values no longer match the
    // preset.
    const bool keepsLook = info.contains(kQXLayerMaskDidChangeNotification) || info.contains(kQXImageLayerEnableStateDidChange)
        || info.contains(kQXLensTransformDidChanged) || info.value(kQXParameterDoNotResetKey).toBool();
    // The pointers are compared as the same base type, so this holds just for a report from this
    // layer's own mask. A report without the deleted key counts as "mask present".
    if (keepsLook && child && mask_ && child.get() == static_cast<QXStateChild*>(mask_.get()))
        hasMask_ = !info.value(kQXLayerMaskDeleted).toBool();
    // The saved state is cleared before the report goes up, so a parent that asks for it in
    // response does not get the old one.
    resetState(!keepsLook);
    reportChange(info);
    const QString kind = info.value(kQXChangeTypeStateInfoKey).toString();
    if (kind == kQXParameterStateInfoType || kind == kQXImageLayerAmountDidChange)
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXLayerEffectDidChanged, notificationObject());
}

void QXIPLayer::reportChange(const QVariantMap& info)
{
    // The parent is given this layer as the child, whichever effect, mask or sublayer started the
    // change, while `info` travels on unaltered.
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
    // The step is registered while the fields still hold the old values; the other setters here
    // keep the same order.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(
            (enabled ? QStringLiteral("%1: Enabled") : QStringLiteral("%1: Disabled")).arg(name_));
    // Clears the saved state without touching the preset, so switching a layer on or off keeps its
    // look.
    setState(nullptr);
    isEnabled_ = enabled;
    updateCppLayerEnabledState();
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerEnableStateDidChange}, {kQXImageLayerEnableStateDidChange, enabled}});
    mainThredPostNotificationName(kQXImageLayerEnableStateDidChange, notificationObject());
}

void QXIPLayer::setActiveAndSkipStateDidChangeNotification(bool active, bool skip)
{
    if (active == isActive_)
        return;
    // Activity is a second switch beside the enabled flag, and changing it makes no history step
    // and leaves the saved state alone. `skip` suppresses the report to the parent, while the
    // notification is still posted.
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
    // Both flags must be true: an enabled but inactive layer is off in the engine. The wanted
    // value is fixed at the time of the call, and the block writes it just when the engine layer
    // differs.
    const bool wanted = isActive() && isEnabled();
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, wanted] {
        auto self = weakSelf.lock();
        auto layer = self ? self->cppLayer() : nullptr;
        if (layer && layer->isEnabled() != wanted)
            layer->setEnabled(wanted);
    },
        false);
}

void QXIPLayer::resetState(bool dropLook)
{
    setState(nullptr);
    // Clearing the preset leads back here through resetStateAscending(), which passes false and so
    // does not re-enter setPresetUUID().
    if (dropLook)
        setPresetUUID(QString());
}

// MARK: values

namespace {
QString percentInfo(double value, int percent)
{
    // Positive values get an explicit plus: 0.5 with 50 gives "+50", and 0 gives "0". A negative
    // number brings its own sign. The caller decides how the percentage is rounded.
    return QStringLiteral("%1%2").arg(value > 0 ? QStringLiteral("+") : QString()).arg(percent);
}

QVariant layerValue(const std::shared_ptr<QXIPLayer>& layer)
{
    return QVariant::fromValue(std::shared_ptr<QXLayerProtocol>(layer));
}
} // namespace

void QXIPLayer::registerStep(const QString& action, const QString& info)
{
    auto manager = historyManager();
    if (!manager)
        return;
    // Null means there is no extra information; an empty but non-null text is still passed on as
    // such.
    if (info.isNull())
        manager->registerHistoryWithActionName(action);
    else
        manager->registerHistoryWithActionNameAdditionalInfo(action, info);
}

void QXIPLayer::setName(const QString& name)
{
    // Compares shared string data, not text. An equal name held in another buffer therefore passes
    // and registers a step.
    if (name.isSharedWith(name_) && name.isNull() == name_.isNull())
        return;
    registerStep(QStringLiteral("%1: Rename").arg(name_), name);
    resetState(false);
    name_ = name;
    mainThredPostNotificationName(kQXLayerDidChangeNameNotification, notificationObject());
}

void QXIPLayer::updateNameWithPrefix(const QString& prefix)
{
    setName(QStringLiteral("%1 %2").arg(prefix, name_));
}

void QXIPLayer::setPresetUUID(const QString& uuid)
{
    if (uuid.isSharedWith(presetUUID_) && uuid.isNull() == presetUUID_.isNull())
        return;
    presetUUID_ = uuid;
    // The look is a saved field: the snapshots above hold the old one.
    resetStateAscending();
    // Null and empty identifiers both count as a reset.
    mainThredPostNotificationName(uuid.isEmpty() ? QXLayerPresetDidReset : QXLayerPresetDidSet, notificationObject());
}

void QXIPLayer::changeCppLayerAsync(std::function<void(kord::BaseLayer&)> change)
{
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    // The engine layer is looked up when the block runs, not when it is queued, so a change
    // waiting during a replacement of the engine layer lands on the new one.
    performOnParentProcessingQueueBlockSync([weakSelf, change = std::move(change)] {
        auto self = weakSelf.lock();
        if (auto layer = self ? self->cppLayer() : nullptr)
            change(*layer);
    },
        false);
}

void QXIPLayer::setAmount(double amount)
{
    if (amount == amount_)
        return;
    const QString action = isDodgeBurnOverlayLayer() ? QStringLiteral("%1: Amount") : QStringLiteral("%1: Opacity");
    // The history text truncates, so 0.456 is shown as "+45"; setEffectsAmount() rounds the same
    // value to "+46". The engine receives the unrounded amount in both cases.
    registerStep(action.arg(name_), percentInfo(amount, int(std::trunc(amount * 100.0))));
    resetState(false);
    amount_ = amount;
    const float value = float(amount);
    changeCppLayerAsync([value](kord::BaseLayer& layer) { layer.setOpacity(value); });
    mainThredPostNotificationName(kQXImageLayerAmountDidChange, notificationObject());
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerAmountDidChange}, {kQXImageLayerAmountDidChange, amount_}});
}

void QXIPLayer::setEffectsAmount(double amount)
{
    if (amount == effectsAmount_)
        return;
    registerStep(QStringLiteral("%1: Filters Amount").arg(name_), percentInfo(amount, int(std::lround(float(amount * 100.0)))));
    resetState(false);
    effectsAmount_ = amount;
    const float value = float(amount);
    changeCppLayerAsync([value](kord::BaseLayer& layer) { layer.setEffectAmount(value); });
    mainThredPostNotificationName(kQXImageLayerEffectsAmountDidChange, notificationObject());
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerEffectsAmountDidChange}, {kQXImageLayerEffectsAmountDidChange, effectsAmount_},
        {kQXProcessingSyncNotifyKey, true}});
}

std::shared_ptr<QXBlendMode> QXIPLayer::blendMode()
{
    // Made on first use as a separate Normal object, not taken from the shared list, so comparing
    // it by pointer with the shared Normal mode fails.
    if (!blendMode_)
        blendMode_ = std::make_shared<QXBlendMode>();
    return blendMode_;
}

void QXIPLayer::setBlendMode(const std::shared_ptr<QXBlendMode>& mode)
{
    // The same object is ignored just when the modified flag is set. While the flag is clear,
    // choosing the current mode again goes through as a change.
    if (!mode || (mode == blendMode_ && blendModeModified_))
        return;
    registerStep(QStringLiteral("%1: Blend").arg(name_), platform::Localization::shared().localizedString(mode->identifier()));
    resetState(false);
    blendMode_ = mode;
    // A mode without an engine type is still stored and reported, but the engine keeps the blend
    // it had.
    if (auto type = QXBlendMode::engineBlendModeType(mode->identifier())) {
        const kord::BlendModeType engineType = *type;
        changeCppLayerAsync([engineType](kord::BaseLayer& layer) { layer.setBlendMode(engineType); });
    }
    // Choosing Normal does not clear the flag; the reset methods do that explicitly.
    if (mode->identifier() != kQXBlendModeNormal)
        setBlendModeModified(true);
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerBlendModeDidChange}, {kQXImageLayerBlendModeDidChange, QVariant::fromValue(mode)}});
    mainThredPostNotificationName(kQXImageLayerBlendModeDidChange, notificationObject(),
        {{QStringLiteral("blend"), QVariant::fromValue(mode)},
            {QStringLiteral("adjustment layer"), layerValue(sharedSelf())}});
}

void QXIPLayer::setBlendModeModified(bool modified)
{
    if (modified == blendModeModified_)
        return;
    resetState(false);
    blendModeModified_ = modified;
    const auto mode = blendMode();
    // Reported under the blend mode kind, so one handler serves both the mode and the flag. A
    // first switch away from Normal thus produces two reports.
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerBlendModeDidChange}, {kQXImageLayerBlendModeDidChange, QVariant::fromValue(mode)}});
    mainThredPostNotificationName(kQXImageLayerBlendModeDidChange, notificationObject(),
        {{QStringLiteral("blend"), QVariant::fromValue(mode)},
            {QStringLiteral("adjustment layer"), layerValue(sharedSelf())}});
}

bool QXIPLayer::deleteMaskOnReset() const
{
    // An adjustment layer loses its mask on reset regardless of the flag; other layers need the
    // flag set.
    return hasMask() && (deleteMaskOnReset_ || isAdjustmentLayer());
}

void QXIPLayer::setHidden(bool hidden)
{
    if (hidden == hidden_)
        return;
    // Hiding is recorded as a deletion and showing as an addition, because a hidden layer stays in
    // the tree but is filtered out of visibleLayers().
    registerStep((hidden ? QStringLiteral("%1: Deleted") : QStringLiteral("%1: Added Filter")).arg(name_));
    hidden_ = hidden;
    setWorkspace(nullptr);
    resetState();
    // The notification is sent in the parent's name, since it is the parent's list of visible
    // sublayers that has changed.
    platform::NotificationObject object;
    if (auto layerParent = std::dynamic_pointer_cast<QXIPLayer>(parent()))
        object = qxNotificationObject<QXLayerProtocol>(layerParent.get());
    else if (auto processorParent = std::dynamic_pointer_cast<QXImageProcessorProtocol>(parent()))
        object = platform::NotificationObject(processorParent);
    mainThredPostNotificationName(QXLayerDidChangeSublayersNotification, object);
    reportChange({{kQXChangeTypeStateInfoKey, QXLayerDidChangeSublayersNotification}});
}

void QXIPLayer::setWorkspace(const std::shared_ptr<QXWorkspaceModelProtocol>& workspace)
{
    if (workspace == workspace_)
        return;
    // Two objects with the same non-empty identifier count as the same workspace, so a reloaded
    // copy does not rebuild the sublayers.
    if (workspace && workspace_ && !workspace->identifier().isEmpty() && workspace->identifier() == workspace_->identifier())
        return;
    if (changingWorkspace_)
        return;
    changingWorkspace_ = true;
    if (workspace) {
        registerStep(QStringLiteral("Workspace %1: Selected").arg(workspace->localizedName()));
        // Replacing the sublayers calls setWorkspace(nullptr) through addLayers(). With the field
        // already empty that inner call returns at once, and changingWorkspace_ turns away other
        // calls made meanwhile.
        workspace_.reset();
        if (workspace->subLayers() != subLayers_) {
            setLayers(workspace->subLayers());
            resetState();
        }
    }
    workspace_ = workspace;
    mainThredPostNotificationName(QXLayerWorkspaceDidChangeNotification, notificationObject());
    changingWorkspace_ = false;
}

void QXIPLayer::resetStateAscending()
{
    resetState(false);
    // Climbs as long as the parent is a layer. The looks of the layers above stay, since their
    // values have not changed.
    if (auto layerParent = std::dynamic_pointer_cast<QXIPLayer>(parent()))
        layerParent->resetStateAscending();
}

void QXIPLayer::setLayers(const QXLayerList& layers)
{
    // A copy: the argument may be this layer's own list, which the removal empties.
    const QXLayerList kept = layers;
    removeAllLayers();
    addLayers(kept);
    // Posted here as well because addLayers() returns early for an empty list and would leave
    // listeners unaware of the removal.
    mainThredPostNotificationName(QXLayerDidChangeSublayersNotification, notificationObject());
    resetState();
}

// MARK: resets

void QXIPLayer::resetAll()
{
    setBlendMode(defaultBlendMode_ ? defaultBlendMode_ : std::make_shared<QXBlendMode>());
    // Has to follow setBlendMode(), which sets the flag when the default mode is not Normal.
    setBlendModeModified(false);
    setAmount(1.0);
    setEffectsAmount(1.0);
    resetEffects();
}

void QXIPLayer::resetEffects()
{
    registerStep(QStringLiteral("%1: Reset").arg(name_));
    resetState(false);
    for (const auto& effect : effects())
        effect->resetParams();
    // For this kind of layer the amount is treated as part of the effect, so an effects reset also
    // restores it to full.
    if (isDodgeBurnOverlayLayer())
        setAmount(1.0);
    // Iterates over a copy, so a change to subLayers_ during a reset cannot invalidate the loop.
    // Sublayers get the full reset, including blend mode and both amounts.
    for (const auto& sublayer : QXLayerList(subLayers_))
        sublayer->resetAll();
}

void QXIPLayer::resetEffectsAndBlendMode()
{
    // Differs from resetAll() in that the effects amount stays as it is, and the opacity too
    // unless this is a dodge and burn overlay.
    resetEffects();
    setBlendMode(defaultBlendMode_ ? defaultBlendMode_ : std::make_shared<QXBlendMode>());
    setBlendModeModified(false);
}

void QXIPLayer::resetAdjustmentLayers()
{
    registerStep(QStringLiteral("%1: Filters Reset").arg(name_));
    resetEffects();
}

// MARK: sublayers

void QXIPLayer::postSublayersChange(const QVariantMap& notificationInfo, const QVariantMap& reportInfo)
{
    // Listeners and the parent receive separate details; the change kind is added to the parent's
    // copy.
    mainThredPostNotificationName(QXLayerDidChangeSublayersNotification, notificationObject(), notificationInfo);
    QVariantMap report = reportInfo;
    report.insert(kQXChangeTypeStateInfoKey, QXLayerDidChangeSublayersNotification);
    reportChange(report);
}

void QXIPLayer::placeSublayer(const std::shared_ptr<QXIPLayer>& layer, std::size_t index)
{
    layer->setLevel(level_ + 1);
    layer->setProcessor(processor());
    layer->setParent(sharedSelf());
    subLayers_.insert(qsizetype(index), layer);
    // The layer's own sublayers are put back in, which gives them the new level and processor: a
    // layer placed at level 2 passes 3 to its children, and so on down.
    validateSublayersForLayer(layer);
}

void QXIPLayer::insertLayerAtIndexPostDidChangeNotification(const std::shared_ptr<QXIPLayer>& layer, std::size_t index, bool post)
{
    if (!layer)
        return;
    registerStep(QStringLiteral("%1: Added Filter").arg(layer->name()));
    // An index past the end is clamped, so 9 in a list of three becomes 3 and the layer is
    // appended.
    index = std::min<std::size_t>(index, std::size_t(subLayers_.size()));
    placeSublayer(layer, index);
    if (post)
        postSublayersChange({{QXAddedSublayersIndexes, QVariant::fromValue(QXIndexSet {qint64(index)})}}, {});
}

void QXIPLayer::addLayerAfterLayerPostDidChangeNotification(const std::shared_ptr<QXIPLayer>& layer,
    const std::shared_ptr<QXIPLayer>& previous, bool post)
{
    if (!layer)
        return;
    // A develop layer goes to slot 0 whatever `previous` says, because containsDevelop() looks
    // nowhere else.
    if (layer->isDevelopLayer()) {
        insertLayerAtIndexPostDidChangeNotification(layer, 0, post);
        return;
    }
    const qsizetype previousIndex = previous ? subLayers_.indexOf(previous) : -1;
    // In [A, B, C] a `previous` of A gives index 1, while null or a layer not in the list gives 3,
    // the end.
    const std::size_t index = previousIndex < 0 ? std::size_t(subLayers_.size()) : std::size_t(previousIndex) + 1;
    placeSublayer(layer, index);
    if (post)
        postSublayersChange({{QXAddedSublayersIndexes, QVariant::fromValue(QXIndexSet {qint64(index)})}}, {});
}

void QXIPLayer::validateSublayersForLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    // Passes the layer its own list; setLayers() takes a copy before removing, so nothing is lost.
    if (layer && !layer->subLayers_.isEmpty())
        layer->setLayers(layer->subLayers_);
}

void QXIPLayer::addLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    if (!layer)
        return;
    // The step is registered here because addLayers() does not register one for ordinary layers.
    registerStep(QStringLiteral("%1: Added Filter").arg(layer->name()));
    resetState();
    addLayers({layer});
}

void QXIPLayer::addLayerAfterLayer(const std::shared_ptr<QXIPLayer>& layer, const std::shared_ptr<QXIPLayer>& previous)
{
    if (!layer)
        return;
    registerStep(QStringLiteral("%1: Added Filter").arg(layer->name()));
    resetState();
    setWorkspace(nullptr);
    addLayerAfterLayerPostDidChangeNotification(layer, previous, true);
}

void QXIPLayer::addLayers(const QXLayerList& layers)
{
    if (layers.isEmpty())
        return;
    setWorkspace(nullptr);
    resetState();
    std::shared_ptr<QXIPLayer> previous = subLayers_.isEmpty() ? nullptr : subLayers_.last();
    QXIndexSet indexes;
    for (const auto& layer : layers) {
        if (!layer)
            continue;
        addLayerAfterLayerPostDidChangeNotification(layer, previous, false);
        const qint64 last = subLayers_.size() - 1;
        if (!indexes.contains(last))
            indexes.append(last);
        // Moving the anchor along keeps the input order: adding B and C to [A] gives [A, B, C]
        // with indexes 1 and 2, where a fixed anchor would give [A, C, B].
        previous = layer;
    }
    std::sort(indexes.begin(), indexes.end());
    const QVariantMap info {{QXAddedSublayersIndexes, QVariant::fromValue(indexes)}};
    postSublayersChange(info, info);
}

void QXIPLayer::removeLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    registerStep(QStringLiteral("%1: Deleted").arg(layer ? layer->name() : QString()));
    resetState();
    setWorkspace(nullptr);
    // The index is taken before the removal because the notification and the report both name the
    // old position.
    const qsizetype index = layer ? subLayers_.indexOf(layer) : -1;
    if (index < 0)
        return;
    subLayers_.removeAt(index);
    // Detaching also makes setParent() forget the history texture name if the old parent had a
    // history.
    layer->setParent(nullptr);
    const QVariantMap info {{QXSublayersIndexes, QVariant::fromValue(QXIndexSet {qint64(index)})},
        {kQXRemoveLayerKey, true},
        {kQXModifyedLayer, layerValue(layer)}};
    postSublayersChange(info, info);
}

void QXIPLayer::removeLastLayer()
{
    if (!subLayers_.isEmpty())
        removeLayer(subLayers_.last());
}

void QXIPLayer::removeAllLayersExceptDevelop(bool keepDevelop)
{
    if (subLayers_.isEmpty())
        return;
    // The loop walks a copy while the real list shrinks, so the recorded indexes are positions in
    // the old list: removing A and B from [develop, A, B] records 1 and 2.
    const QXLayerList copy = subLayers_;
    QXIndexSet indexes;
    QVariantList removed;
    for (qsizetype i = 0; i < copy.size(); ++i) {
        const auto& layer = copy.at(i);
        if (keepDevelop && layer->isDevelopLayer())
            continue;
        subLayers_.removeOne(layer);
        indexes.append(i);
        removed.append(layerValue(layer));
    }
    postSublayersChange({{kQXRemoveLayerKey, true}, {QXSublayersIndexes, QVariant::fromValue(indexes)}, {kQXModifyedLayers, removed}},
        {{kQXRemoveLayerKey, true}, {kQXModifyedLayers, removed}});
}

void QXIPLayer::moveLayerToIndex(const std::shared_ptr<QXIPLayer>& layer, std::size_t index)
{
    if (!layer || index >= std::size_t(subLayers_.size()))
        return;
    // Fetched before the move, while `index` still points to the layer that occupies the target
    // position.
    const auto target = subLayers_.at(qsizetype(index));
    if (!moveObjectToIndex(subLayers_, layer, qsizetype(index)))
        return;
    registerStep(QStringLiteral("%1: Position Changed").arg(layer->name()));
    resetState();
    setWorkspace(nullptr);
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    const QXKordLayerHandle moved = layer->cppLayer();
    const QXKordLayerHandle targetLayer = target->cppLayer();
    performOnParentProcessingQueueBlockSync([weakSelf, moved, targetLayer] {
        auto self = weakSelf.lock();
        auto engine = self ? self->processor() : nullptr;
        if (!engine || !moved || !targetLayer)
            return;
        // The engine list is flat and includes nested layers, so a sublayer index cannot be used
        // there. The position of the target's engine layer is looked up instead.
        const std::ptrdiff_t to = engine->layerIndex(targetLayer);
        if (to >= 0)
            engine->moveLayer(moved, std::size_t(to));
    },
        false);
    mainThredPostNotificationName(kQXImageLayerPositionDidChange, notificationObject(),
        {{QXSublayersIndexes, QVariant::fromValue(QXIndexSet {qint64(index)})}});
    reportChange({{kQXChangeTypeStateInfoKey, kQXImageLayerPositionDidChange}});
}

std::size_t QXIPLayer::cppSublayersCount() const
{
    std::size_t count = std::size_t(subLayers_.size());
    // Counts descendants at every depth without this layer itself: B (holding C) and D below it
    // give 3.
    for (const auto& sublayer : subLayers_)
        count += sublayer->cppSublayersCount();
    return count;
}

QXLayerList QXIPLayer::visibleLayers() const
{
    return filteredBy(subLayers_, [](const std::shared_ptr<QXIPLayer>& layer) { return !layer->hidden(); });
}

// MARK: effects

void QXIPLayer::addEffect(const std::shared_ptr<QXIPEffect>& effect)
{
    addEffectToIndex(effect, std::size_t(effects().size()));
}

void QXIPLayer::addEffectToIndex(const std::shared_ptr<QXIPEffect>& effect, std::size_t index)
{
    if (effect)
        addEffectsFromIndex({effect}, index);
}

void QXIPLayer::addEffects(const QXEffectList& effects)
{
    addEffectsFromIndex(effects, std::size_t(this->effects().size()));
}

void QXIPLayer::addEffectsFromIndex(const QXEffectList& effects, std::size_t index)
{
    // Nulls are dropped first, so positions in `kept` and in the list of engine effects agree.
    const QXEffectList kept = filteredBy(effects, [](const std::shared_ptr<QXIPEffect>& effect) { return bool(effect); });
    if (kept.isEmpty())
        return;
    if (!effects_)
        effects_ = QXEffectList();
    index = std::min<std::size_t>(index, std::size_t(effects_->size()));
    std::vector<QXKordEffectHandle> engineEffects;
    // Engine handles are gathered now, so the queued block does not have to touch the effect
    // objects.
    for (const auto& effect : kept)
        engineEffects.push_back(effect->cppEffect());
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    performOnParentProcessingQueueBlockSync([weakSelf, engineEffects, index] {
        auto self = weakSelf.lock();
        auto adjustment = std::dynamic_pointer_cast<kord::AdjustmentLayer>(self ? self->cppLayer() : nullptr);
        if (!adjustment)
            return;
        for (std::size_t i = 0; i < engineEffects.size(); ++i)
            adjustment->insertEffectAtIndex(engineEffects[i], std::min(index + i, adjustment->effectsCount()));
    },
        false);
    std::shared_ptr<QXParentProtocol> self = sharedSelf();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        kept.at(i)->setParent(self);
        effects_->insert(qsizetype(index) + i, kept.at(i));
        // Called once the effect has its parent and its place in the list.
        kept.at(i)->updateParameters();
    }
    mainThredPostNotificationName(QXEffectListDidChangeSublayersNotification, notificationObject());
    // The empty info names no kind of change, so a parent layer treats it as one that drops its
    // look.
    reportChange({});
}

void QXIPLayer::removeEffect(const std::shared_ptr<QXIPEffect>& effect)
{
    if (!effect)
        return;
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    // Holding the engine effect by its own handle keeps it valid for the block even if the wrapper
    // is released first.
    const QXKordEffectHandle engineEffect = effect->cppEffect();
    performOnParentProcessingQueueBlockSync([weakSelf, engineEffect] {
        auto self = weakSelf.lock();
        if (auto adjustment = std::dynamic_pointer_cast<kord::AdjustmentLayer>(self ? self->cppLayer() : nullptr))
            adjustment->removeEffect(engineEffect);
    },
        false);
    if (effects_)
        effects_->removeAll(effect);
    mainThredPostNotificationName(QXEffectListDidChangeSublayersNotification, notificationObject());
    reportChange({});
}

void QXIPLayer::removeAllEffects()
{
    std::weak_ptr<QXIPLayer> weakSelf = weak_from_this();
    for (const auto& effect : effects()) {
        const QXKordEffectHandle engineEffect = effect->cppEffect();
        performOnParentProcessingQueueBlockSync([weakSelf, engineEffect] {
            auto self = weakSelf.lock();
            if (auto adjustment = std::dynamic_pointer_cast<kord::AdjustmentLayer>(self ? self->cppLayer() : nullptr))
                adjustment->removeEffect(engineEffect);
        },
            false);
    }
    if (effects_)
        effects_->clear();
    mainThredPostNotificationName(QXEffectListDidChangeSublayersNotification, notificationObject());
    reportChange({});
}
