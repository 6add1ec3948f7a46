/*
 * Derives new objects from a processor: full copies, a copy synchronized with its source, a
 * processor holding the rendered picture as its initial layer, a luminosity mask, and a preview
 * and background pair for one layer. Engine work runs on the image processing queue, and the
 * wrapping into processors and the completions go through performOnMainThread. Queued operations
 * hold the processor weakly and lock it again at each stage, since it may be destroyed in between.
 * The rasterized image and the luminosity mask share one render helper, with and without the crop.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A full render of the engine: the crop rectangle (with `applyCrop` and a crop) or the
// canvas, at 100 %, without cache, in export mode. False when the engine failed.
bool renderFullSize(kord::ImageProcessor& engine, bool applyCrop)
{
    const kord::CropDescription crop = engine.getCropDescription();
    kord::_Size<int> size = engine.canvasSize();
    // With a 4000 x 3000 canvas cropped to 1000 x 800, the fit size is 1000 x 800 when applyCrop
    // is set and 4000 x 3000 otherwise.
    if (applyCrop && !crop.isNone())
        size = {crop.rect.width, crop.rect.height};
    kord::ImageProcessorSettings settings;
    settings.fitWidth = size.width;
    settings.fitHeight = size.height;
    settings.applyCrop = applyCrop;
    settings.lowRes = false;
    settings.useCache = false;
    settings.exportMode = true;
    settings.quickPreview = false;
    try {
        engine.startProcessing(settings);
    } catch (const std::exception& error) {
        QX_LOG(QStringLiteral("render failed: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
    // A render that ends without an exception can still leave no result, so callers may use
    // getLastResult() only after true.
    return engine.getLastResult() != nullptr;
}

// Weighted brightness of a pixel, limited to 0..1. The weights add up to 1, so equal channels keep
// their value, while pure green (0, 1, 0) gives 0.7152.
float luminosity(const kord::PixelRGB<float>& pixel)
{
    // NaN needs its own test because std::clamp compares with < and would hand it back unchanged.
    // It counts as full brightness here.
    const float value = 0.2126f * pixel.r + 0.7152f * pixel.g + 0.0722f * pixel.b;
    if (std::isnan(value))
        return 1.f;
    return std::clamp(value, 0.f, 1.f);
}

} // namespace

// MARK: copies

void QXKordProcessor::obtainCopyAndDisableShowMaskUseCacheWorkInBackgroundCompletionSync(bool disableShowMask, bool useCache,
    bool workInBackground, ProcessorCompletion completion, bool sync)
{
    // Nothing loaded: nothing to copy, but the caller still gets its answer.
    if (!initialLayer_) {
        if (completion)
            platform::performOnMainThread([completion] { completion(nullptr); }, false);
        return;
    }
    // The work is split in two: block copies the engine on the processing queue, so the copy falls
    // between queued engine changes, and the nested lambda builds the processor around it. The
    // engine copy stays null when the processor or its engine is gone, and completion then gets
    // null.
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    auto block = [weakSelf, disableShowMask, useCache, workInBackground, completion] {
        auto self = weakSelf.lock();
        QXKordProcessorHandle engineCopy;
        if (auto engine = self ? self->cppProcessor() : nullptr) {
            engineCopy = std::make_shared<kord::ImageProcessor>(*engine);
            if (disableShowMask)
                engineCopy->setShowMaskLayer(nullptr);
        }
        // The copy is wrapped on the main thread, where its layers and notifications live.
        platform::performOnMainThread([weakSelf, engineCopy, useCache, workInBackground, completion] {
            auto self = weakSelf.lock();
            std::shared_ptr<QXKordProcessor> copy;
            if (self && engineCopy) {
                copy = self->makeProcessorOfSameClass();
                copy->initWithKordProcessor(engineCopy);
                copy->setProcessorCacheEnabled(useCache);
                copy->setWorkInBackground(workInBackground);
                copy->takeCopyStateFrom(*self);
                // setOrientation() only logs and returns for values outside 1..8, so an
                // orientation such as 0 has to be carried over by the silent setter.
                const std::uint64_t orientation = self->orientation();
                if (orientation >= 1 && orientation <= 8)
                    copy->setOrientation(orientation);
                else
                    copy->setOrientationSilent(orientation);
                copy->setCanvasSize(self->canvasSize());
                // The copy has its own layer list, so the active layer is matched by position:
                // index 2 here selects index 2 there. indexOf gives -1 when no listed layer is
                // active, and the copy's choice is then left alone.
                const qsizetype active = self->layers_.indexOf(self->activeLayer_);
                if (active >= 0 && active < copy->layers_.size())
                    copy->setActiveLayer(copy->layers_.at(active));
            }
            if (completion)
                completion(copy);
        },
            false);
    };
    // sync waits for the engine copy only; completion is still delivered through
    // performOnMainThread, so it need not have run when this call returns.
    if (sync)
        imageProcessingQueue()->sync(block);
    else
        imageProcessingQueue()->async(block);
}

// Builds on the plain copy, leaving the mask display as it is, and then brings the result up to
// date with this processor. Completion gets null when the source is gone, the copy failed or
// syncWithProcessor() reports failure, so a partly synchronized copy is never handed out.
void QXKordProcessor::obtainSyncronizedCopyUseCacheWorkInBackground(ProcessorCompletion completion, bool useCache,
    bool workInBackground)
{
    if (!completion)
        return;
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    obtainCopyAndDisableShowMaskUseCacheWorkInBackgroundCompletionSync(false, useCache, workInBackground,
        [weakSelf, completion](const std::shared_ptr<QXKordProcessor>& copy) {
            auto self = weakSelf.lock();
            if (!self || !copy) {
                completion(nullptr);
                return;
            }
            copy->setLocalCacheDisabled(true);
            completion(copy->syncWithProcessor(self) ? copy : nullptr);
        },
        false);
}

// MARK: tool processors

void QXKordProcessor::obtainProcessorWithRasterizedImage(ProcessorCompletion completion)
{
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, completion] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->increaseProcessingCounter();
        auto engine = self->cppProcessor();
        if (!engine) {
            self->decreaseProcessingCounter();
            return;
        }
        // Both flags belong to the engine that is also used for display, so they are turned off
        // for this render and only those that were on are restored. renderFullSize() reports
        // engine exceptions as false, which lets the restoring lines run after a failed render
        // too.
        const bool cold = engine->getShowColdPixels();
        const bool hot = engine->getShowHotPixels();
        if (cold)
            engine->setShowColdPixels(false);
        if (hot)
            engine->setShowHotPixels(false);
        QXKordImageDataHandle result;
        if (renderFullSize(*engine, true))
            result = engine->getLastResult();
        // Read on the queue together with the render, so that the pixels and the orientation
        // describe the same engine state.
        const int orientation = engine->orientation();
        if (cold)
            engine->setShowColdPixels(true);
        if (hot)
            engine->setShowHotPixels(true);
        platform::performOnMainThread([weakSelf, result, orientation, completion] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            std::shared_ptr<QXKordProcessor> rasterized;
            if (result) {
                rasterized = self->makeProcessorOfSameClass();
                if (auto layer = QXIPLayerFactory::layerWithImageData(result)) {
                    // The layer goes in before the orientation because setOrientation() passes its
                    // value to the initial layer only if there is one.
                    rasterized->setInitialLayer(layer);
                    rasterized->setOrientation(std::uint64_t(orientation));
                }
            }
            if (completion)
                completion(rasterized);
            self->decreaseProcessingCounter();
        },
            false);
    });
}

// Only the newest request is answered: each call flags the previous one as cancelled and takes its
// place. A request that is superseded, or whose render fails, ends without calling completion.
void QXKordProcessor::obtainLuminosityMask(std::function<void(const std::shared_ptr<QXIPMask>&)> completion)
{
    auto request = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(luminosityMutex_);
        if (luminosityRequest_)
            luminosityRequest_->store(true);
        luminosityRequest_ = request;
    }
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    // After this method returns, luminosityRequest_ holds the only lasting reference to the flag.
    // A failed lock therefore means the request was replaced or the processor destroyed, and
    // counts as cancelled just like a flag set to true.
    std::weak_ptr<std::atomic<bool>> weakRequest = request;
    imageProcessingQueue()->async([weakSelf, weakRequest, completion] {
        auto self = weakSelf.lock();
        auto engine = self ? self->cppProcessor() : nullptr;
        if (!engine)
            return;
        if (auto request = weakRequest.lock(); !request || request->load())
            return;
        if (!renderFullSize(*engine, false))
            return;
        const kord::ImageDataRGBPtr render = engine->getLastResult();
        const int width = render->width(), height = render->height();
        // One float per pixel in row order, so 100 x 50 pixels take 20,000 bytes. The memory can
        // start uninitialized because the slices below cover each index.
        QByteArray buffer(qsizetype(width) * height * qsizetype(sizeof(float)), Qt::Uninitialized);
        auto* values = reinterpret_cast<float*>(buffer.data());
        const kord::PixelRGB<float>* pixels = render->data();
        const std::size_t count = std::size_t(width) * std::size_t(height);
        // hardware_concurrency() may return 0 when the number is unknown, so at least one slice is
        // guaranteed.
        const unsigned slices = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        std::vector<std::thread> workers;
        for (unsigned s = 0; s < slices; ++s) {
            // Each slice ends where the next begins, so the threads write without a lock and no
            // remainder is lost: 10 pixels in 4 slices give 0-2, 2-5, 5-7 and 7-10, with the end
            // excluded.
            const std::size_t begin = count * s / slices, end = count * (s + 1) / slices;
            workers.emplace_back([=] {
                for (std::size_t i = begin; i < end; ++i)
                    values[i] = luminosity(pixels[i]);
            });
        }
        // The threads use raw pointers into buffer and render, so they must finish before the mask
        // is built and these locals go away.
        for (auto& worker : workers)
            worker.join();
        auto mask = std::make_shared<QXIPMask>(buffer, QSizeF(width, height));
        platform::performOnMainThread([weakRequest, mask, completion] {
            auto request = weakRequest.lock();
            // Checked a second time because a newer request may have arrived during the render.
            if (request && !request->load() && completion)
                completion(mask);
        },
            false);
    });
}

void QXKordProcessor::obtainImageLayerPreviewAndBackgroundProcessorsForLayer(
    std::function<void(const std::shared_ptr<QXKordProcessor>&, const std::shared_ptr<QXKordProcessor>&)> completion,
    const std::shared_ptr<QXIPLayer>& layer)
{
    // Adjustment layers and missing arguments end here without an answer, so callers can't count
    // on completion being called.
    if (!completion || !layer || layer->isAdjustmentLayer())
        return;
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, completion, cppLayer = layer->cppLayer()] {
        auto self = weakSelf.lock();
        auto engine = self ? self->cppProcessor() : nullptr;
        if (!engine)
            return;
        auto [preview, background] = engine->getImageLayerPreviewAndBackgroundProcessors(cppLayer);
        platform::performOnMainThread([preview, background, completion] {
            auto wrap = [](const QXKordProcessorHandle& handle) -> std::shared_ptr<QXKordProcessor> {
                if (!handle)
                    return nullptr;
                // Each handle is wrapped separately, so completion may receive one processor and
                // one null.
                auto processor = QXKordProcessor::makeWithKordProcessor(handle);
                processor->setLowResMode(true);
                return processor;
            };
            completion(wrap(preview), wrap(background));
        },
            false);
    });
}
