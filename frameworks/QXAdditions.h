#pragma once

// Small additions the application calls on strings, lists, data, files and the main thread.

#include "platform/Error.h"
#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>

// MARK: main thread

// Posts on the default centre on the main thread: at once when called there, else queued.
void mainThredPostNotificationName(const QString& name, const platform::NotificationObject& object);
void mainThredPostNotificationName(const QString& name, const platform::NotificationObject& object,
    const QVariantMap& userInfo);

// Runs `block` on the main thread: inline when called there, else queued (no waiting).
void performMainThreadBlock(std::function<void()> block);

// Runs `block` once on the main thread after `delay` seconds. A new schedule of the same
// operation for the same target replaces the pending one.
void scheduleOperationAfterDelay(const void* target, const QString& operation, double delay,
    std::function<void()> block);
void cancelScheduledOperation(const void* target, const QString& operation);

// MARK: objects

// The object when it is a T, else null.
template<class T, class U>
std::shared_ptr<T> castTo(const std::shared_ptr<U>& object)
{
    return std::dynamic_pointer_cast<T>(object);
}

template<class T, class U>
T* castTo(U* object)
{
    return dynamic_cast<T*>(object);
}

// MARK: strings

// True for a null or empty text.
bool isEmpty(const QString& text);
// A new UUID text (upper case, 8-4-4-4-12).
QString stringWithUUID();
QString uuidString();
// The text without white space at either end.
QString trim(const QString& text);
// True for a Windows path: a drive ("C:\", "C:/", "C:") or a UNC path ("\\server").
bool isWinPath(const QString& path);
// The part after the last "\" or "/" of a Windows path.
QString lastWinPathComponent(const QString& path);

// MARK: lists

// Moves `object` to `index`; answers whether its position changed. Nothing changes when
// the object is absent or the index lies outside the list.
template<class T>
bool canMoveObjectToIndex(const QList<T>& list, const T& object, qsizetype index)
{
    const qsizetype from = list.indexOf(object);
    return from >= 0 && index >= 0 && index < list.size() && index != from;
}

template<class T>
bool moveObjectToIndex(QList<T>& list, const T& object, qsizetype index)
{
    if (!canMoveObjectToIndex(list, object, index))
        return false;
    list.move(list.indexOf(object), index);
    return true;
}

// The elements for which `predicate` holds, in order.
template<class T, class Predicate>
QList<T> filteredBy(const QList<T>& list, Predicate predicate)
{
    QList<T> result;
    for (const T& item : list)
        if (predicate(item))
            result.append(item);
    return result;
}

// `transform` of each element, in order.
template<class T, class Transform>
auto map(const QList<T>& list, Transform transform) -> QList<std::decay_t<std::invoke_result_t<Transform, const T&>>>
{
    QList<std::decay_t<std::invoke_result_t<Transform, const T&>>> result;
    result.reserve(list.size());
    for (const T& item : list)
        result.append(transform(item));
    return result;
}

// Dictionaries sorted by the values under `keys` (the first key first), ascending; the
// sort is stable, so equal elements keep their order.
QVariantList sortedByKeys(const QVariantList& dictionaries, const QStringList& keys, bool ascending = true);

// Local paths of file URLs (other URLs are left out), and file URLs of paths.
QStringList pathsArray(const QList<QUrl>& urls);
QList<QUrl> URLsArray(const QStringList& paths);

// MARK: data

// The binary property list of a dictionary; empty when it holds a value without one.
QByteArray plistSerialization(const QVariantMap& dictionary);
// The MD5 digest as 32 lower-case hexadecimal digits (texts are digested as UTF-8).
QString md5(const QByteArray& data);
QString md5(const QString& text);

// MARK: colours and images

// A colour from "#RRGGBB", "RRGGBB", "#RRGGBBAA" or "0xRRGGBB"; an invalid QColor otherwise.
QColor qxColorWithCalibratedHEXString(const QString& text);

// The image scaled to `size` (smooth, aspect ratio not kept); a null image for an empty size.
QImage resizeImageToNewSize(const QImage& image, const QSize& size);

// MARK: files

enum class QXSearchPathDirectory { ApplicationSupportDirectory,
    CachesDirectory,
    DocumentDirectory };
enum class QXSearchPathDomain { UserDomainMask,
    LocalDomainMask };

inline const QString kQXFileErrorDomain = QStringLiteral("QXFileErrorDomain");

// The path of "<folder of the domain>/<component>", made when missing; empty with an
// error when it cannot be made or the component would leave the folder.
QString findOrCreateDirectoryInDomainAppendPathComponent(QXSearchPathDirectory directory, QXSearchPathDomain domain,
    const QString& component, platform::Error* error = nullptr);

// Bytes of a file, or of everything inside a folder (links are counted, not followed);
// 0 with an error when nothing is at the path.
qint64 sizeForContentsAtPath(const QString& path, platform::Error* error = nullptr);

// Full paths of the entries of `folder` (files and folders), oldest modification first;
// equal dates by name.
QStringList filesSortedByModDateFromDir(const QString& folder);
