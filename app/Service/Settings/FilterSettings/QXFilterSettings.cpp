/*
 * Ties tool settings and two observable models to the notification center. Settings objects reach
 * their effect through a weak reference and post with that effect as the sender, not themselves.
 * The two models move their subscription whenever the watched object is replaced, and pass its
 * notifications on to their own observers. The handlers capture the model, so the token has to be
 * given up before the model is destroyed.
 */
#include "app/Service/Settings/FilterSettings/QXFilterSettings.h"

#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"
#include "core/ImageProcessing/Processor/QXImageProcessorNotifications.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"

#include <limits>

const QXParameterDictionary& QXFilterSettings::paramDict()
{
    // An empty dictionary is cached as well, so the effect has to be set and alive at the first
    // call.
    if (!paramDict_) {
        QXParameterDictionary dict;
        if (auto e = effect()) {
            for (const auto& parameter : e->parameters()) {
                // Null entries are skipped; for a repeated identifier the later parameter replaces
                // the earlier one.
                if (parameter)
                    dict.insert(parameter->identifier(), parameter);
            }
        }
        paramDict_ = std::move(dict);
    }
    return *paramDict_;
}

void QXVignetteSettings::setOffset(const QPointF& offset)
{
    offset_ = offset;
    // Posted on every call, even for an unchanged offset; the sender is null once the effect is
    // gone.
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXVignetteOffsetNotification, effect());
}

std::int64_t QXVignetteSettings::cropMode() const
{
    // Searches the live list, because this const method cannot fill the paramDict() cache. The
    // first match wins.
    if (auto e = effect()) {
        for (const auto& parameter : e->parameters()) {
            if (parameter && parameter->identifier() == QStringLiteral("CropMode"))
                return static_cast<std::int64_t>(parameter->value());
        }
    }
    return std::numeric_limits<std::int64_t>::max();
}

void QXPipetSettings::setHotSpot(const QPointF& point)
{
    hotSpot_ = point;
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXPipetHotSpotNotification, effect());
}

QXActiveFilterModel::~QXActiveFilterModel()
{
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
}

void QXActiveFilterModel::setTopBottomEffect(const std::shared_ptr<QXImageEffectProtocol>& effect)
{
    // An expired effect locks to null, so passing null then counts as no change.
    if (effect == effect_.lock())
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(token_);
    token_ = {};
    // Stored before observers are told, so they can already read the new effect back.
    effect_ = effect;
    if (effect) {
        token_ = center.addObserver(kQXEffectParameterDidChange, effect, [this](const platform::Notification&) {
            notifyObserversWithSelector(&QXActiveFilterModelObservingProtocol::topBottomParamDidChange, this);
        });
    }
    notifyObserversWithSelector(&QXActiveFilterModelObservingProtocol::topBottomEffectDidChange, this);
}

QXImageOrientationModel::~QXImageOrientationModel()
{
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
}

void QXImageOrientationModel::setProcessor(const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    if (processor == processor_.lock())
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(token_);
    token_ = {};
    processor_ = processor;
    // Replacing the processor does not itself notify observers; they hear only of orientation
    // changes posted afterwards.
    if (processor) {
        token_ = center.addObserver(kQXImageProcessorImageOrientationDidChange, processor,
            [this](const platform::Notification&) {
                notifyObserversWithSelector(&QXImageOrientationModelObservingProtocol::imageOrientationDidChange);
            });
    }
}

std::uint64_t QXImageOrientationModel::orientation() const
{
    auto p = processor();
    // A result of 0 can also mean that there is no living processor.
    return p ? p->orientation() : 0;
}
