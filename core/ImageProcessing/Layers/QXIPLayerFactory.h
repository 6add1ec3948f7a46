#pragma once

#include "core/ImageProcessing/Engine/QXKordHandles.h"
#include "core/ImageProcessing/Layers/QXLayerProtocol.h"

#include <QUrl>

#include <memory>

class QXIPImageLayer;
class QXIPLayer;

// The layer classes, one per layer type.
enum class QXLayerClass { IPLayer,
    IgnoreDisablingLayer,
    IPLayerFirst,
    IPImageLayer };

// Makes layers of a type, like another layer, from engine images, and wraps engine layers
// into the model class of their kind. Every result is new and parentless unless said.
class QXIPLayerFactory {
public:
    static std::shared_ptr<QXIPLayer> layer() { return layerWithLayerType(QXLayerTypeDefault); }
    static std::shared_ptr<QXIPLayer> imageLayer() { return layerWithLayerType(QXLayerTypeImage); }
    // Types above 3 make a plain QXIPLayer.
    static std::shared_ptr<QXIPLayer> layerWithLayerType(QXLayerType type);
    static std::shared_ptr<QXIPLayer> layerWithClassOfLayer(const QXIPLayer& layer);
    // Null for an empty handle.
    static std::shared_ptr<QXIPImageLayer> layerWithKordImage(const QXKordImageHandle& image);
    static std::shared_ptr<QXIPImageLayer> layerWithImageData(const QXKordImageDataHandle& data);
    // An image layer read from the file now; null when it cannot be read.
    static std::shared_ptr<QXIPImageLayer> layerWithUrl(const QUrl& url);
    // The model layer of an engine layer, with `parent` set: an engine image layer gives an
    // image layer; an adjustment layer's tags "4", "3", "2", "1" (tested in that order) give
    // its type. The read waits for the parent's processing queue: never call it from there.
    static std::shared_ptr<QXIPLayer> layerWithCppLayerParentCppProcessor(const QXKordLayerHandle& layer,
        const std::shared_ptr<QXParentLayerProtocol>& parent,
        const QXKordProcessorHandle& processor);

    static QXLayerClass layerClassForLayerType(QXLayerType type);
    static QXLayerType layerTypeForLayerClass(QXLayerClass layerClass);
    // The type of the layer's class: subclasses count as their base kind.
    static QXLayerType layerTypeForLayerClass(const QXIPLayer& layer);
    // A new, uninitialised object of the class.
    static std::shared_ptr<QXIPLayer> newLayerOfClass(QXLayerClass layerClass);
};
