#include "core/ImageProcessing/Masks/QXIPMask.h"

#include <algorithm>
#include <cstring>

namespace {
std::size_t elementCount(const QSizeF& size)
{
    const double count = size.width() * size.height();
    return count > 0 ? std::size_t(count) : 0;
}

// The values of a buffer that hold a whole float each, at most `count`.
std::size_t readable(const QByteArray& buffer, std::size_t count)
{
    return std::min(count, std::size_t(buffer.size()) / sizeof(float));
}

float clampUnit(float v)
{
    return v > 1.f ? 1.f : (v < 0.f ? 0.f : v);
}

// Combines a and b element-wise into `count` values; elements past either buffer count as 0.
QByteArray combine(const QByteArray& a, const QByteArray& b, std::size_t count, float sign)
{
    QByteArray result(qsizetype(count * sizeof(float)), Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(result.data());
    const auto* pa = reinterpret_cast<const float*>(a.constData());
    const auto* pb = reinterpret_cast<const float*>(b.constData());
    const std::size_t na = readable(a, count), nb = readable(b, count);
    for (std::size_t i = 0; i < count; ++i) {
        const float va = i < na ? pa[i] : 0.f;
        const float vb = i < nb ? pb[i] : 0.f;
        out[i] = clampUnit(va + sign * vb);
    }
    return result;
}
} // namespace

std::size_t QXIPMask::count() const
{
    return elementCount(size_);
}

std::shared_ptr<QXMaskProtocol> QXIPMask::createEmptyMask() const
{
    return std::make_shared<QXIPMask>(QByteArray(qsizetype(count() * sizeof(float)), '\0'), size_);
}

std::shared_ptr<QXMaskProtocol> QXIPMask::unionMask(const QXMaskProtocol& other) const
{
    return std::make_shared<QXIPMask>(combine(buffer_, other.buffer(), count(), 1.f), size_);
}

std::shared_ptr<QXMaskProtocol> QXIPMask::intersectMask(const QXMaskProtocol& other) const
{
    const std::size_t n = elementCount(other.size());
    if (buffer_.isNull() || buffer_.isEmpty())
        return std::make_shared<QXIPMask>(QByteArray(qsizetype(n * sizeof(float)), '\0'), other.size());
    return std::make_shared<QXIPMask>(combine(buffer_, other.buffer(), n, -1.f), other.size());
}
