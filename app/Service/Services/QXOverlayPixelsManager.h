#pragma once

// Which clipped pixels the preview overlays while a levels slider is dragged with Option.

#include "platform/NotificationCenter.h"

#include <QString>

#include <cstdint>

inline const QString QXOverlayPixelsTypeDidChangeNotification = QStringLiteral("QXOverlayPixelsTypeDidChangeNotification");
inline const QString QXOverlayPixelsTypeDidChangeToTypeKey = QStringLiteral("QXOverlayPixelsTypeDidChangeToTypeKey");

enum QXOverlayPixelsType : std::uint32_t {
    QXOverlayPixelsTypeNone = 0,
    QXOverlayPixelsTypeBlack = 1,
    QXOverlayPixelsTypeWhite = 2,
};

class QXOverlayPixelsManager {
public:
    // Follows the shared keyboard listener's Option key.
    QXOverlayPixelsManager();
    ~QXOverlayPixelsManager();
    QXOverlayPixelsManager(const QXOverlayPixelsManager&) = delete;
    QXOverlayPixelsManager& operator=(const QXOverlayPixelsManager&) = delete;

    bool optionKeyPressed() const { return optionKeyPressed_; }
    void setOptionKeyPressed(bool pressed);
    bool blackOverlaySliderIsDragging() const { return blackDragging_; }
    void setBlackOverlaySliderIsDragging(bool dragging);
    bool whiteOverlaySliderIsDragging() const { return whiteDragging_; }
    void setWhiteOverlaySliderIsDragging(bool dragging);
    std::uint32_t overlayPixelsType() const { return type_; }
    // Posts on the main thread when the type changes.
    void setOverlayPixelsType(std::uint32_t type);

private:
    void refresh();

    bool optionKeyPressed_ = false;
    bool blackDragging_ = false;
    bool whiteDragging_ = false;
    std::uint32_t type_ = QXOverlayPixelsTypeNone;
    platform::ObserverToken optionObserver_;
};
