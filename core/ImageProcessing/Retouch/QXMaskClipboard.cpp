/*
 * Keeps named in-process pasteboards and converts masks to and from the bytes stored on them.
 * Handles asked for under one name share one State, so data set through one is seen by the others.
 * One mutex guards the name registry and each State has its own for its items.
 */
#include "core/ImageProcessing/Retouch/QXMaskClipboard.h"

#include <QHash>
#include <QtEndian>

#include <cstring>
#include <mutex>

struct QXNamedPasteboard::State {
    mutable std::mutex mutex;
    QHash<QString, QByteArray> items;
};

namespace {
std::mutex registryMutex;
QHash<QString, std::shared_ptr<QXNamedPasteboard::State>>& registry()
{
    static QHash<QString, std::shared_ptr<QXNamedPasteboard::State>> pasteboards;
    return pasteboards;
}
} // namespace

std::shared_ptr<QXNamedPasteboard> QXNamedPasteboard::pasteboardWithName(const QString& name)
{
    std::lock_guard lock(registryMutex);
    // Creates a null entry for a new name; the reference is used only under the lock, since
    // another insertion could move it.
    auto& state = registry()[name];
    if (!state)
        state = std::make_shared<State>();
    auto pasteboard = std::make_shared<QXNamedPasteboard>();
    pasteboard->name_ = name;
    pasteboard->state_ = state;
    return pasteboard;
}

void QXNamedPasteboard::clearContents()
{
    std::lock_guard lock(state_->mutex);
    state_->items.clear();
}

bool QXNamedPasteboard::setDataForType(const QByteArray& data, const QString& type)
{
    if (type.isEmpty())
        return false;
    std::lock_guard lock(state_->mutex);
    state_->items.insert(type, data);
    return true;
}

QByteArray QXNamedPasteboard::dataForType(const QString& type) const
{
    std::lock_guard lock(state_->mutex);
    // A missing type gives an empty array, as does stored empty data; hasType() tells them apart.
    return state_->items.value(type);
}

bool QXNamedPasteboard::hasType(const QString& type) const
{
    std::lock_guard lock(state_->mutex);
    return state_->items.contains(type);
}

QByteArray maskClipboardData(const kord::MaskImage& mask)
{
    const std::size_t count = mask.pixelCount();
    // Width and height take 8 bytes and each pixel 4, little-endian: a 2 x 3 mask gives 8 + 4 * 6
    // = 32 bytes.
    QByteArray data(qsizetype(8 + 4 * count), Qt::Uninitialized);
    char* out = data.data();
    qToLittleEndian<qint32>(mask.width(), out);
    qToLittleEndian<qint32>(mask.height(), out + 4);
    const float* values = mask.data();
    for (std::size_t i = 0; i < count; ++i)
        qToLittleEndian<float>(values[i], out + 8 + 4 * i);
    return data;
}

kord::MaskImage::Ptr maskFromClipboardData(const QByteArray& data)
{
    if (data.size() < 8)
        return nullptr;
    const char* in = data.constData();
    const qint32 width = qFromLittleEndian<qint32>(in);
    const qint32 height = qFromLittleEndian<qint32>(in + 4);
    if (width <= 0 || height <= 0 || !kord::MaskImage::isValidSize(width, height))
        return nullptr;
    // The sizes come from outside: they must agree with what was sent.
    const quint64 count = quint64(width) * quint64(height);
    // Dividing the byte count avoids overflow in 4 * count, and the size check above keeps the
    // subtraction from wrapping. For 2 x 3, 32 bytes hold 6 values and pass, 31 hold 5 and fail;
    // extra trailing bytes are ignored.
    if (count > (quint64(data.size()) - 8) / 4)
        return nullptr;
    auto mask = kord::MaskImage::create({width, height}, 0.f);
    if (!mask)
        return nullptr;
    float* values = mask->data();
    for (quint64 i = 0; i < count; ++i)
        values[i] = qFromLittleEndian<float>(in + 8 + 4 * i);
    return mask;
}
