#pragma once

#include "core/ImageProcessing/Processor/QXKordProcessor.h"
#include "core/ImageProcessing/Processor/QXProcessorFlavourProtocols.h"

// The base processor reading with the old open method, RAW develop applied and the RAW
// variants of effect identifiers.
class QXCor17Processor : public QXKordProcessor, public QXCor17ImageProcessorProtocol {
public:
    static std::shared_ptr<QXCor17Processor> make() { return QXKordProcessor::make<QXCor17Processor>(); }

protected:
    QXCor17Processor();
    friend class QXKordProcessor;
    std::shared_ptr<QXKordProcessor> makeProcessorOfSameClass() const override { return make(); }
};
