/*
 * Keeps the effects of a layer in step with its enabled state: disabling the layer tells each
 * effect that supports it to ignore disabling, and enabling it withdraws that.
 */
#include "core/ImageProcessing/Layers/QXIgnoreDisablingLayer.h"

#include "core/Helpers/QXCoreHelpers.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "platform/Log.h"

bool QXIgnoreDisablingLayer::initWithDefaultSettings()
{
    if (!QXIPLayer::initWithDefaultSettings())
        return false;
    // Not in an engine list yet: tagged directly on the calling thread.
    cppLayer()->setTag(QXCoreHelpers::layerTagForLayerType(QXLayerTypeIgnoreDisabling).toStdString());
    return true;
}

void QXIgnoreDisablingLayer::setEnabled(bool enabled)
{
    // The base class goes first because validateEffectsIgnoring reads the new state through
    // isEnabled().
    QXIPLayer::setEnabled(enabled);
    validateEffectsIgnoring();
}

void QXIgnoreDisablingLayer::validateEffectsIgnoring()
{
    const bool ignore = !isEnabled();
    for (const auto& effect : effects()) {
        if (auto ignoring = std::dynamic_pointer_cast<QXIgnoreDisablingEffectProtocol>(effect))
            ignoring->setIgnoreDisabling(ignore);
        else
            QX_LOG(QStringLiteral("effect %1 cannot ignore disabling").arg(effect->identifier()));
    }
}

void QXIgnoreDisablingLayer::enumerateEffects(
    const std::function<void(const std::shared_ptr<QXIPEffect>& effect, qsizetype index, bool& stop)>& block) const
{
    if (!block)
        return;
    // Iterates over a local list, so the block can change the layer's effects without disturbing
    // the loop. Setting stop ends it before the next effect.
    const QXEffectList list = effects();
    bool stop = false;
    for (qsizetype i = 0; i < list.size() && !stop; ++i)
        block(list.at(i), i, stop);
}
