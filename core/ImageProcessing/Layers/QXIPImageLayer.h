#pragma once

#include "core/ImageProcessing/Layers/QXIPLayer.h"

#include <QUrl>

class QXEffectParameterProtocol;
class QXIPImage;
class QXIPProcessOperation;
class QXExifInfo;

// A layer that carries a picture: its engine layer is an engine image layer once its image
// is set.
class QXIPImageLayer : public QXIPLayer {
public:
    // A layer over a new engine image layer of `image`; false for an empty handle.
    bool initWithImage(const QXKordImageHandle& image);
    bool initWithImageData(const QXKordImageDataHandle& data);
    // Keeps the current picture in the history, then takes the image; a layer already in an
    // engine processor gets the new engine layer at the old one's index.
    bool configureWithImage(const QXKordImageHandle& image);
    // Reads the file into the layer; false when it cannot be read.
    bool initWithURL(const QUrl& url);

    // Reads the file through the shared reader and gives the layer an engine image layer of
    // it; false (and the layer unchanged) when the file is missing or unreadable. The layer
    // is not placed into an engine processor and nothing is posted.
    bool configureWithImageAtURL(const QUrl& url);
    bool configureWithImageAtURLFastRawPreview(const QUrl& url, bool fastRawPreview);
    bool configureWithImageAtURLPrecachedJpgURLFastRawPreview(const QUrl& url, const QUrl& precachedJpgURL,
        bool fastRawPreview);

    bool isAdjustmentLayer() const override { return false; }
    // Read from a RAW file, as the source image's EXIF summary says.
    bool isRaw() const override;
    // The engine layer when it is an image layer, else empty.
    QXKordImageLayerHandle imageLayer() const;
    QXKordImageHandle cppSourceImage() const;
    std::uint32_t loadState() const;
    // The hidden develop layer, always sublayer 0, made on first use without a history step.
    std::shared_ptr<QXIPLayer> developLayer() override;
    std::shared_ptr<QXIPLayer> makeDevelopLayerCandidate();
    // The camera-profile parameter of a develop layer, or null.
    static std::shared_ptr<QXEffectParameterProtocol> dcpParamFromDevelopLayer(const std::shared_ptr<QXIPLayer>& layer);
    // Gives the parameter the camera's default profile unless a profile was chosen.
    void applyDefaultDcpToDevelopLayer(const std::shared_ptr<QXIPLayer>& layer);
    // Whether the built-in profile is in use.
    bool hasCorvaneDefaultDCP();
    // The EXIF summary of the source image, read on first use.
    std::shared_ptr<QXExifInfo> exifInfo();
    void setExifInfo(const std::shared_ptr<QXExifInfo>& info) { exifInfo_ = info; }
    // The develop layer of a RAW picture is reset and hidden instead of removed.
    void removeLayer(const std::shared_ptr<QXIPLayer>& layer) override;
    // A small render of the picture fitted into the size (into the crop when the document is
    // cropped), made on the processing queue and answered on the main thread, null when
    // the layer has no engine picture. The returned operation can be cancelled.
    std::shared_ptr<QXIPProcessOperation> imageLayerPreviewFitToSizeCompletionBlock(const QSizeF& fitSize,
        std::function<void(const std::shared_ptr<QXIPImage>&)> completion);
    // Old lens-correction states are migrated instead of applied.
    void setState(const std::shared_ptr<QXLayerStateModelProtocol>& state) override;
    // Called by the processor after an engine update.
    virtual void update();

private:
    std::shared_ptr<QXExifInfo> exifInfo_;
};
