#pragma once

#include "HistoryTestDelegate.h"

#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXIPProcessParams.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QStringList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace spine {

// An engine image layer over a small grey picture.
QXKordLayerHandle engineImageLayer(int width = 8, int height = 6);
// An engine adjustment layer at `level` with the given tags and effect identifiers.
QXKordAdjustmentLayerHandle engineAdjustmentLayer(unsigned level, std::initializer_list<std::string> tags = {},
    std::initializer_list<std::string> effects = {});
// An engine processor: the image layer at index 0, then the given layers in order.
QXKordProcessorHandle engineProcessor(const std::vector<QXKordLayerHandle>& layers);

// Records the notifications of one name (optionally of one object) on the thread they reach.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const QString& name, const platform::NotificationObject& object = {});
    ~NotificationRecorder();
    int count() const;
    QList<platform::Notification> notifications() const;
    // Whether every delivery ran on the main thread.
    bool allOnMainThread() const;

private:
    mutable std::mutex mutex_;
    QList<platform::Notification> notifications_;
    bool allOnMain_ = true;
    platform::ObserverToken token_;
};

// Holds a processing queue busy until released, so that tests can see what was queued.
class QueueBlocker {
public:
    explicit QueueBlocker(platform::OperationQueue& queue);
    ~QueueBlocker() { release(); }
    void release();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Spins until the queue has nothing queued or running.
bool drain(platform::OperationQueue& queue);

// A processor over an engine list of the image layer and one adjustment layer holding one
// exposure effect, with a real history manager whose document state is `delegate->edit`.
struct EditFixture {
    HistoryFixture history;
    QXKordProcessorHandle engine;
    std::shared_ptr<QXKordProcessor> processor;
    std::shared_ptr<QXIPLayer> layer;
    std::shared_ptr<QXIPEffect> effect;
    std::shared_ptr<QXEffectParameterProtocol> parameter;

    EditFixture();
    ~EditFixture();
    float engineValue() const;
};

// A processor over the grey picture and `count` plain layers (or the given engine layers)
// named "Layer 1".."Layer n", with a history whose delegate is the processor; the top layer
// is active. A history identificator, when given, is set before the processor takes it.
struct LayerListFixture {
    HistoryFixture history;
    QXKordProcessorHandle engine;
    std::shared_ptr<QXKordProcessor> processor;

    explicit LayerListFixture(int count, std::vector<QXKordLayerHandle> layers = {}, const QString& identificator = QString());
    ~LayerListFixture();

    // Waits for the processing queue, then lets the history's registration window pass.
    void settle();
    std::shared_ptr<QXIPLayer> at(qsizetype i) const { return processor->layers().at(i); }
    QStringList names() const;
    // The engine list must be the initial layer's tree, then each layer's tree, depth first.
    ::testing::AssertionResult engineFollowsModel();
};

// What a processing completion answered. The count is raised last, so what it guards is in
// place when another thread sees it.
struct ProcessAnswer {
    std::atomic<int> calls {0};
    bool onMain = true;
    QXImageHandle image, thumbnail, region;
    QRectF rect;
    QSizeF fitSize;
    QString hash;
};

// A completion that records into `answer` (and whether every call came on the main thread).
QXIPProcessCompletion recordInto(const std::shared_ptr<ProcessAnswer>& answer);

} // namespace spine
