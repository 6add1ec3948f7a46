#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace platform {

// Property lists as QVariant: dictionary = QVariantMap, array = QVariantList, string =
// QString, integer = qint64, real = double, boolean = bool, data = QByteArray,
// date = QDateTime (UTC). A keyed-archive reference (UID) reads as {"CF$UID": n}.
enum class PropertyListFormat { Xml,
    Binary };

enum PropertyListErrorCode {
    kPropertyListErrorEmpty = 1,
    kPropertyListErrorDamaged = 2,
    kPropertyListErrorUnsupportedValue = 3,
    kPropertyListErrorTooLarge = 4,
    kPropertyListErrorFileRead = 5,
    kPropertyListErrorFileWrite = 6,
    kPropertyListErrorTooDeep = 7,
};

// Reads XML or binary bytes (the format is detected). An invalid QVariant and an error on
// failure; `format` receives the detected format when given.
QVariant propertyListFromData(const QByteArray& bytes, Error* error = nullptr,
    PropertyListFormat* format = nullptr);

// An empty array and an error when `value` holds something a property list cannot hold.
QByteArray propertyListToData(const QVariant& value, PropertyListFormat format, Error* error = nullptr);

QVariant readPropertyListFile(const QString& path, Error* error = nullptr, PropertyListFormat* format = nullptr);

// Atomic: the bytes go to a temporary sibling that then replaces `path`.
bool writePropertyListFile(const QString& path, const QVariant& value, PropertyListFormat format,
    Error* error = nullptr);

// True when every value inside `value` has a property-list form.
bool isPropertyListValue(const QVariant& value);

} // namespace platform
