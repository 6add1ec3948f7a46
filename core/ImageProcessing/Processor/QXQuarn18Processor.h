#pragma once

#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/ImageProcessing/Processor/QXProcessorFlavourProtocols.h"

// The flavour whose initial (image) layer is also entry 0 of the layer list. It reads with
// the new open method and without RAW develop; that entry and the develop and dodge-and-burn
// layers cannot be edited, and position 0 takes no new layer.
class QXQuarn18Processor : public QXKordProcessor, public virtual QXQuarn18ImageProcessorProtocol {
public:
    static std::shared_ptr<QXQuarn18Processor> make() { return QXKordProcessor::make<QXQuarn18Processor>(); }

    bool useInitialLayerAsFirst() const override { return true; }
    QXKordImageDataHandle originalImageForPreview() const override;
    // The unedited pixels of an engine image layer: the compare image, or with quick preview
    // the lens-corrected one when its correction has a base image, else the RAW-developed
    // one; null for any other layer.
    std::shared_ptr<QXIPImage> obtainOriginalRoiFromLayerForQuickPreviewModeCompare(const QXKordLayerHandle& layer,
        bool quickPreview, bool compare) override;
    bool canEditLayer(const std::shared_ptr<QXIPLayer>& layer) const override;
    bool canRemoveLayer(const std::shared_ptr<QXIPLayer>& layer) const override;
    // Also makes the image layer's develop layer when it has none.
    void setInitialLayer(const std::shared_ptr<QXIPLayer>& layer) override;
    // Null for position 0 while the initial layer is first.
    std::shared_ptr<QXIPLayer> createLayerAtIndex(qsizetype index) override;
    std::shared_ptr<QXIPLayer> createImageLayerAtIndex(qsizetype index) override
    {
        return createLayerAtIndexWithType(index, QXLayerTypeImage);
    }

protected:
    QXQuarn18Processor();
    friend class QXKordProcessor;
    std::shared_ptr<QXKordProcessor> makeProcessorOfSameClass() const override { return make(); }
};
