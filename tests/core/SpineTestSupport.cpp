/*
 * Builds small engine processors, puts the model's processor and a history on top of them, and
 * gives tests ways to hold back, wait for and record asynchronous work. Both fixtures work in one
 * order: engine layers first, then the model over them, then the names, then the history. Their
 * destructors drain the processing queue while the members still exist. drain() pumps Qt events as
 * it polls, so work posted to the calling thread can run while the queue empties.
 */
#include "SpineTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include "engine/effects/BasicEffects.h"
#include "platform/MainThread.h"

namespace spine {

QXKordLayerHandle engineImageLayer(int width, int height)
{
    auto data = std::make_shared<kord::ImageDataRGB>(width, height, kord::ImageDataColorProfileType::sRGB,
        kord::PixelRGB<float> {0.5f, 0.5f, 0.5f});
    return std::make_shared<kord::ImageLayer>(std::make_shared<kord::Image>(data));
}

QXKordAdjustmentLayerHandle engineAdjustmentLayer(unsigned level, std::initializer_list<std::string> tags,
    std::initializer_list<std::string> effects)
{
    auto layer = std::make_shared<kord::AdjustmentLayer>(0);
    layer->setLevel(level);
    for (const std::string& tag : tags)
        layer->setTag(tag);
    for (const std::string& id : effects)
        layer->addEffect(kord::EffectFactory::instance().makeEffectWithID(id));
    return layer;
}

QXKordProcessorHandle engineProcessor(const std::vector<QXKordLayerHandle>& layers)
{
    auto engine = std::make_shared<kord::ImageProcessor>();
    // The image layer goes in first, so the layer at position i of `layers` ends up at engine
    // index i + 1.
    engine->addLayer(engineImageLayer());
    for (const auto& layer : layers)
        engine->addLayer(layer);
    return engine;
}

NotificationRecorder::NotificationRecorder(const QString& name, const platform::NotificationObject& object)
{
    // The callback captures `this`, so it must not outlive the recorder; the destructor removes it
    // through the stored token.
    token_ = platform::NotificationCenter::defaultCenter().addObserver(name, object, [this](const platform::Notification& n) {
        std::lock_guard lock(mutex_);
        notifications_.append(n);
        // One delivery off the main thread makes this false for good. It starts true, so it says
        // nothing until count() is above zero.
        allOnMain_ = allOnMain_ && platform::isMainThread();
    });
}

NotificationRecorder::~NotificationRecorder()
{
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
}

int NotificationRecorder::count() const
{
    std::lock_guard lock(mutex_);
    return int(notifications_.size());
}

QList<platform::Notification> NotificationRecorder::notifications() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so a caller can walk it while further deliveries
    // append.
    return notifications_;
}

bool NotificationRecorder::allOnMainThread() const
{
    std::lock_guard lock(mutex_);
    return allOnMain_;
}

QueueBlocker::QueueBlocker(platform::OperationQueue& queue)
{
    // The queued task holds its own reference to the state. The blocker may therefore be destroyed
    // right after releasing, while the task is still waking up.
    auto state = state_;
    queue.async([state] {
        std::unique_lock lock(state->mutex);
        state->started = true;
        state->changed.notify_all();
        // Waiting gives up the mutex, which lets the constructor see `started` and release() set
        // its flag.
        state->changed.wait(lock, [&state] { return state->released; });
    });
    std::unique_lock lock(state->mutex);
    // On return the task is running, not merely queued. The wait has no timeout, so the queue must
    // be able to start the task without help from the calling thread.
    state->changed.wait(lock, [&state] { return state->started; });
}

void QueueBlocker::release()
{
    // Calling this twice is harmless: the destructor repeats it after an explicit release.
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
}

// Returns false if operations remain after 20 seconds. A queue that is empty on entry returns true
// at once, without processing any events.
bool drain(platform::OperationQueue& queue)
{
    // Spins here rather than through the shared main, which links before this library.
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (queue.operationCount() != 0) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

EditFixture::EditFixture()
{
    engine = engineProcessor({engineAdjustmentLayer(0, {}, {kord::ExposureEffectID})});
    processor = QXKordProcessor::makeWithKordProcessor(engine);
    // value(0) gives a null handle for an empty list, so a failed setup leaves null members for
    // the test to check.
    layer = processor->layers().value(0);
    if (layer) {
        layer->setName(QStringLiteral("Layer 1")); // before the history: a rename is a step
        effect = layer->effects().value(0);
    }
    processor->setHistoryManager(history.manager);
    // The processor made itself the delegate; these tests read the document's states.
    history.manager->setDelegate(history.delegate);
    if (effect)
        parameter = effect->parameters().value(0);
}

EditFixture::~EditFixture()
{
    if (processor)
        drain(*processor->imageProcessingQueue());
}

float EditFixture::engineValue() const
{
    // A missing effect also reads as 0, so check `effect` when zero is a possible answer.
    return effect ? effect->cppEffect()->parameterValue(0) : 0.f;
}

QXIPProcessCompletion recordInto(const std::shared_ptr<ProcessAnswer>& answer)
{
    return [answer](const QXImageHandle& image, const QXImageHandle& thumbnail, const QXImageHandle& region,
               const QRectF& rect, const QSizeF& fitSize, const QString& hash) {
        answer->onMain = answer->onMain && platform::isMainThread();
        answer->image = image;
        answer->thumbnail = thumbnail;
        answer->region = region;
        answer->rect = rect;
        answer->fitSize = fitSize;
        answer->hash = hash;
        ++answer->calls;
    };
}

LayerListFixture::LayerListFixture(int count, std::vector<QXKordLayerHandle> layers, const QString& identificator)
{
    // `count` matters only when no layers are given; otherwise the size of `layers` decides.
    if (layers.empty())
        for (int i = 0; i < count; ++i)
            layers.push_back(engineAdjustmentLayer(0));
    engine = engineProcessor(layers);
    processor = QXKordProcessor::makeWithKordProcessor(engine);
    for (qsizetype i = 0; i < processor->layers().size(); ++i)
        processor->layers().at(i)->setName(QStringLiteral("Layer %1").arg(i + 1));
    if (!identificator.isEmpty())
        history.manager->setIdentificator(identificator);
    processor->setHistoryManager(history.manager);
    settle();
}

LayerListFixture::~LayerListFixture()
{
    settle();
}

void LayerListFixture::settle()
{
    // The queue goes first, so that any history work its operations cause is already there when
    // the window passes.
    drain(*processor->imageProcessingQueue());
    history.pass();
}

QStringList LayerListFixture::names() const
{
    QStringList names;
    for (const auto& layer : processor->layers())
        names << layer->name();
    return names;
}

::testing::AssertionResult LayerListFixture::engineFollowsModel()
{
    drain(*processor->imageProcessingQueue());
    QXLayerList sequence = processor->initialLayer()->kordWaySublayers();
    for (const auto& layer : processor->layers())
        sequence.append(layer->kordWaySublayers());
    // Comparing the sizes first keeps the index loop below inside both lists.
    if (engine->getLayersCount() != std::size_t(sequence.size()))
        return ::testing::AssertionFailure() << "engine has " << engine->getLayersCount() << " layers, model "
                                             << sequence.size();
    for (qsizetype i = 0; i < sequence.size(); ++i)
        if (engine->layerAtIndex(std::size_t(i)) != sequence.at(i)->cppLayer())
            return ::testing::AssertionFailure() << "first difference at engine index " << i;
    return ::testing::AssertionSuccess();
}

} // namespace spine
