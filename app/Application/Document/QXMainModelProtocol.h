#pragma once

// The document as the application's controllers and services see it.

#include <memory>

class QXMainModelProtocol {
public:
    virtual ~QXMainModelProtocol() = default;
};

// A controller or model bound to a document; it holds the document weakly.
class QXContentProtocol {
public:
    virtual ~QXContentProtocol() = default;
    virtual void setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel) = 0;
};
