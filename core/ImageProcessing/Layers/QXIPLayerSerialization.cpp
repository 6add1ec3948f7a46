#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/Model/Entities/QXLayerState.h"

// MARK: snapshot

std::shared_ptr<QXLayerStateModelProtocol> QXIPLayer::state()
{
    if (!state_) {
        state_ = QXLayerState::stateWithLayer(sharedSelf());
        cachedStateHash_.clear();
    }
    return state_;
}

void QXIPLayer::setState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    if (state && (state == state_ || (state_ && state_->identifier() == state->identifier())))
        return;
    state_.reset();
    cachedStateHash_.clear();
    if (!state)
        return;
    state->updateLayer(sharedSelf());
    state_ = state;
    cachedStateHash_.clear();
}

QString QXIPLayer::stateHash()
{
    const auto current = state();
    if (cachedStateHash_.isEmpty() && current)
        cachedStateHash_ = current->stateHash();
    return cachedStateHash_;
}

void QXIPLayer::setLayerUUID(const QString& uuid)
{
    if (uuid == layerUUID_)
        return;
    layerUUID_ = uuid;
    resetStateAscending();
}

void QXIPLayer::setIdentifier(const QString& identifier)
{
    if (identifier == identifier_)
        return;
    identifier_ = identifier;
    resetStateAscending();
}

// MARK: migration of old states

namespace {
bool migrated(const std::shared_ptr<QXLayerStateModelProtocol>& state, const std::shared_ptr<QXIPLayer>& layer)
{
    auto concrete = std::dynamic_pointer_cast<QXLayerState>(state);
    return concrete && layer && concrete->migrateForLayer(layer);
}
} // namespace

void QXIPImageLayer::setState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    if (!migrated(state, sharedSelf()))
        QXIPLayer::setState(state);
}

void QXIPLayerFirst::setState(const std::shared_ptr<QXLayerStateModelProtocol>& state)
{
    if (!migrated(state, sharedSelf()))
        QXIPLayer::setState(state);
}
