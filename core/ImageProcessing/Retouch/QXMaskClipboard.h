#pragma once

#include "engine/ImageData.h"

#include <QByteArray>
#include <QString>

#include <memory>

inline const QString QXPasteboardTypeImageAlphaData = QStringLiteral("QXPasteboardTypeImageAlphaData");

// A named pasteboard of the session: data by type, shared by every holder of the name.
class QXNamedPasteboard {
public:
    static std::shared_ptr<QXNamedPasteboard> pasteboardWithName(const QString& name);
    QString name() const { return name_; }
    void clearContents();
    bool setDataForType(const QByteArray& data, const QString& type);
    // Empty when the pasteboard holds nothing of the type.
    QByteArray dataForType(const QString& type) const;
    bool hasType(const QString& type) const;

    struct State;

private:
    QString name_;
    std::shared_ptr<State> state_;
};

// The mask clipboard's bytes: width and height (signed 32-bit, little-endian), then the values
// as 32-bit floats in storage order.
QByteArray maskClipboardData(const kord::MaskImage& mask);
// The mask of such bytes; none when the header is short, a side is not positive, the size is
// beyond what the engine holds, or the payload does not hold width x height values.
kord::MaskImage::Ptr maskFromClipboardData(const QByteArray& data);
