#pragma once

#include "core/ImageProcessing/Processor/QXProcessorFlavourProtocols.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QXHDRSettings;
class QXIPLayer;

inline const QString kQXImageProcessorMiddleBracketDataUpdated = QStringLiteral("kQXImageProcessorMiddleBracketDataUpdated");

// Marks a processor as the processor of an HDR document.
class QXHDRImageProcessorProtocol : public virtual QXQuarn18ImageProcessorProtocol {
public:
    using MergePhaseCallback = std::function<void(std::uint64_t)>;
    using LayerCompletion = std::function<void(const std::shared_ptr<QXIPLayer>&)>;

    virtual ~QXHDRImageProcessorProtocol() = default;

    virtual void createBracketImageLayerAtIndexWithLayerNameImageURLCompletion(qsizetype index, const QString& name,
        const QUrl& url, LayerCompletion completion) = 0;
    virtual std::shared_ptr<QXHDRSettings> hdrSettings() const = 0;
    virtual void setHdrSettings(const std::shared_ptr<QXHDRSettings>& settings) = 0;
    // EV of each bracket; none with fewer than two brackets or while a bracket file is missing.
    virtual std::optional<QList<float>> hdrEVValues() = 0;
    virtual MergePhaseCallback hdrMergePhaseCallback() const = 0;
    virtual void setHdrMergePhaseCallback(MergePhaseCallback callback) = 0;
};
