#pragma once

#include "core/ImageProcessing/Processor/QXQuarn18Processor.h"

// The Quarn18 flavour with an unnamed initial layer and plain effect identifiers for RAW
// pictures.
class QXCor18Processor : public QXQuarn18Processor, public QXCor18ImageProcessorProtocol {
public:
    static std::shared_ptr<QXCor18Processor> make() { return QXKordProcessor::make<QXCor18Processor>(); }
    QString initialLayerDefaultName() const override { return QString(""); }

protected:
    QXCor18Processor();
    friend class QXKordProcessor;
    std::shared_ptr<QXKordProcessor> makeProcessorOfSameClass() const override { return make(); }
};
