/*
 * Runs a cropped, uncached, export-mode render on the image processing queue and builds a
 * clone-and-stamp processor from its result and the layers' process mask. The outcome then goes
 * through performOnMainThread to completion, and the processing counter raised before the render
 * is lowered again.
 */
#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include "core/ImageProcessing/CloneAndStamp/QXCloneAndStampProcessor.h"
#include "engine/ImageProcessor.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"

void QXKordProcessor::obtainCloneAndStampProcessor(
    std::function<void(const std::shared_ptr<QXCloneAndStampProcessor>&)> completion)
{
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    imageProcessingQueue()->async([weakSelf, completion] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->increaseProcessingCounter();
        std::shared_ptr<QXCloneAndStampProcessor> processor;
        // Without an engine, or when the render throws, processor stays null and completion still
        // receives it, so callers must handle null.
        if (auto engine = self->cppProcessor()) {
            kord::ImageProcessorSettings settings;
            settings.applyCrop = true;
            settings.useCache = false;
            settings.exportMode = true;
            try {
                engine->startProcessing(settings);
                processor = QXCloneAndStampProcessor::initWithImageDataProcessMask(engine->getLastResult(),
                    engine->imageLayersProcessMask());
            } catch (const std::exception& error) {
                QX_LOG(QStringLiteral("render failed: %1").arg(QString::fromUtf8(error.what())));
            }
        }
        platform::performOnMainThread([weakSelf, processor, completion] {
            if (completion)
                completion(processor);
            // Lowered after completion returns, so the count also covers the caller's work with
            // the result.
            if (auto self = weakSelf.lock())
                self->decreaseProcessingCounter();
        },
            false);
    });
}
