#pragma once

// The document as the application's controllers and services see it.

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class QXAppStateService;
class QXHistoryManagerProtocol;
class QXImageProcessorProtocol;
class QXImageProtocol;
class QXMainProtocol;
class QWidget;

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

// The root view controller of a document window.
class QXMainProtocol : public QXContentProtocol {
public:
    // The window's content view.
    virtual QWidget* view() = 0;
};
