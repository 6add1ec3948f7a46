#pragma once

// Marker interfaces of the processor flavours: the core injector makes the matching flavour
// for each. They declare nothing of their own.
class QXQuarn18ImageProcessorProtocol {
public:
    virtual ~QXQuarn18ImageProcessorProtocol() = default;
};

class QXCor18ImageProcessorProtocol {
public:
    virtual ~QXCor18ImageProcessorProtocol() = default;
};

class QXCor17ImageProcessorProtocol {
public:
    virtual ~QXCor17ImageProcessorProtocol() = default;
};
