#pragma once

#include "core/ImageProcessing/HDR/QXHDRProcessor.h"
#include "core/ImageProcessing/HDR/QXHDRSettings.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Parameters/QXIPParameter.h"
#include "core/ImageProcessing/Processor/QXCor17Processor.h"
#include "core/ImageProcessing/Processor/QXCor18Processor.h"
#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/Model/Entities/QXLayerState.h"
#include "core/Model/Entities/QXPreset.h"
#include "core/Model/Entities/QXPresetGroup.h"
#include "core/Model/Entities/QXWorkspace.h"
#include "core/Settings/QXLayerSettings.h"
#include "frameworks/QXBaseInjectorService.h"

#include <QImage>
#include <QVariantMap>

#include <memory>
#include <type_traits>

// Makes the core framework's model objects for a protocol, so that callers never name
// their classes. Each call makes a new object unless the table hands out a shared one.
class QXCoreInjectorService : public QXBaseInjectorService {
public:
    // Null for a protocol the core does not know. Order of the table: layer settings (shared),
    // the processors, HDR settings, preset, layer state, preset group, workspace, layer,
    // history manager.
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocol()
    {
        if constexpr (std::is_same_v<Protocol, QXLayerSettingsProtocol>)
            return QXLayerSettings::settings();
        else if constexpr (std::is_same_v<Protocol, QXImageProcessorProtocol>)
            return QXKordProcessor::make();
        else if constexpr (std::is_same_v<Protocol, QXHDRImageProcessorProtocol>)
            return QXHDRProcessor::make();
        else if constexpr (std::is_same_v<Protocol, QXQuarn18ImageProcessorProtocol>)
            return QXQuarn18Processor::make();
        else if constexpr (std::is_same_v<Protocol, QXCor18ImageProcessorProtocol>)
            return QXCor18Processor::make();
        else if constexpr (std::is_same_v<Protocol, QXCor17ImageProcessorProtocol>)
            return QXCor17Processor::make();
        else if constexpr (std::is_same_v<Protocol, QXHDRSettingsProtocol>)
            return QXHDRSettings::defaultSettings();
        else if constexpr (std::is_same_v<Protocol, QXPresetModelProtocol>)
            return std::make_shared<QXPreset>();
        else if constexpr (std::is_same_v<Protocol, QXLayerStateModelProtocol>)
            return std::make_shared<QXLayerState>();
        else if constexpr (std::is_same_v<Protocol, QXPresetGroupModelProtocol>)
            return std::make_shared<QXPresetGroup>(QVariantMap());
        else if constexpr (std::is_same_v<Protocol, QXWorkspaceModelProtocol>)
            return std::make_shared<QXWorkspace>();
        else if constexpr (std::is_same_v<Protocol, QXLayerProtocol>)
            return QXIPLayerFactory::layer();
        else if constexpr (std::is_same_v<Protocol, QXEffectParameterProtocol>)
            return std::make_shared<QXIPParameter>();
        else if constexpr (std::is_same_v<Protocol, QXHistoryManagerProtocol>)
            return std::make_shared<QXHistoryManager>();
        else
            return nullptr;
    }

    // The processors ("QXKordImageUrl", a file URL read at once) and images ("NSImageKey")
    // made from parameters; null for every other protocol. A processor without the key is a
    // new empty one.
    template<class Protocol>
    static std::shared_ptr<Protocol> makeInstanceByProtocolWithParams(const QVariantMap& params)
    {
        if constexpr (std::is_same_v<Protocol, QXImageProcessorProtocol>) {
            const QVariant url = params.value(QStringLiteral("QXKordImageUrl"));
            if (!url.isValid())
                return makeInstanceByProtocol<Protocol>();
            return QXKordProcessor::makeWithURL(url.typeId() == QMetaType::QUrl ? url.toUrl() : QUrl::fromLocalFile(url.toString()));
        } else if constexpr (std::is_same_v<Protocol, QXImageProtocol>) {
            const QVariant image = params.value(QStringLiteral("NSImageKey"));
            if (image.typeId() != QMetaType::QImage)
                return nullptr;
            return QXIPImage::initWithNSImage(image.value<QImage>());
        } else {
            return nullptr;
        }
    }
};
