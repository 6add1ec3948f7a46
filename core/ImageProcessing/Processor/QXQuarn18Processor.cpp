/*
 * Adapts the general processor to a layer list whose first entry is the initial layer. The
 * constructor fixes how files are read, the layer checks tighten the base class's answers, and
 * setting the initial layer also asks for its develop layer under those reading settings. Original
 * pixels are fetched from the engine on the image processing queue.
 */
#include "core/ImageProcessing/Processor/QXQuarn18Processor.h"

#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "engine/effects/LensCorrection.h"
#include "platform/Log.h"

QXQuarn18Processor::QXQuarn18Processor()
{
    QXImageReadingSettings settings = readingSettings();
    settings.useNewOpenMethod = true;
    settings.applyRawDevelop = false;
    setReadingSettings(settings);
}

QXKordImageDataHandle QXQuarn18Processor::originalImageForPreview() const
{
    auto engine = cppProcessor();
    return engine ? engine->getOriginalImageWithRawDevelop(true, true) : nullptr;
}

std::shared_ptr<QXIPImage> QXQuarn18Processor::obtainOriginalRoiFromLayerForQuickPreviewModeCompare(const QXKordLayerHandle& layer,
    bool quickPreview, bool compare)
{
    auto image = std::dynamic_pointer_cast<kord::ImageLayer>(layer);
    if (!image)
        return nullptr;
    std::shared_ptr<QXIPImage> answer;
    // The block writes to a local captured by reference, so this call must not return before the
    // block has run.
    performOnImageProcessingQueueSync([&answer, image, quickPreview, compare] {
        QXKordImageDataHandle data;
        if (compare) {
            data = image->getWorkingImageForCompare();
        } else if (quickPreview) {
            auto lens = image->getLensCorrectionLayer();
            auto effect = lens && lens->effectsCount() > 0
                ? std::dynamic_pointer_cast<kord::LensCorrectionEffect>(lens->effectAtIndex(0))
                : nullptr;
            if (effect && effect->getBaseImage())
                data = image->getWorkingImageWithLensCorrection();
        }
        // Catches each case without a result so far: a plain request, a missing compare image, or
        // a quick preview without a lens correction base image.
        if (!data)
            data = image->getWorkingImageWithRawDevelop();
        if (data)
            answer = QXIPImage::initWithImageDataColorspaceDepthShouldClampImageData(data, 0, 16, true);
    },
        true);
    return answer;
}

bool QXQuarn18Processor::canEditLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    return QXKordProcessor::canEditLayer(layer) && layer && layer != initialLayer() && !layer->isDevelopLayer()
        && !layer->isDodgeBurnLayer();
}

bool QXQuarn18Processor::canRemoveLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    return QXKordProcessor::canRemoveLayer(layer) && layers().indexOf(layer) != 0;
}

void QXQuarn18Processor::setInitialLayer(const std::shared_ptr<QXIPLayer>& layer)
{
    QXKordProcessor::setInitialLayer(layer);
    if (layer) {
        // Named so that it lives to the end of the block; an unnamed temporary would end before
        // developLayer() runs.
        const QXImageReadingSettings::Scope reading(readingSettings());
        layer->developLayer();
    }
}

std::shared_ptr<QXIPLayer> QXQuarn18Processor::createLayerAtIndex(qsizetype index)
{
    if (index == 0 && useInitialLayerAsFirst()) {
        QX_LOG(QStringLiteral("Can't create layer at first position, for this position used initial"));
        return nullptr;
    }
    // Index 0 gets here only if a subclass overrides useInitialLayerAsFirst() to return false.
    return createLayerAtIndexWithType(index, index == 0 ? QXLayerTypeFirst : QXLayerTypeDefault);
}
