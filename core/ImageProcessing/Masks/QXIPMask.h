#pragma once

#include <QByteArray>
#include <QSizeF>

#include <memory>

class QXMaskProtocol {
public:
    virtual ~QXMaskProtocol() = default;
    virtual std::shared_ptr<QXMaskProtocol> createEmptyMask() const = 0;
    virtual std::shared_ptr<QXMaskProtocol> unionMask(const QXMaskProtocol& other) const = 0;
    virtual std::shared_ptr<QXMaskProtocol> intersectMask(const QXMaskProtocol& other) const = 0;
    virtual QByteArray buffer() const = 0;
    virtual void setBuffer(const QByteArray& buffer) = 0;
    virtual QSizeF size() const = 0;
    virtual void setSize(const QSizeF& size) = 0;
};

// A plain float mask: width x height values from 0 to 1, row after row.
class QXIPMask : public QXMaskProtocol {
public:
    QXIPMask() = default;
    QXIPMask(const QByteArray& buffer, const QSizeF& size) : buffer_(buffer), size_(size) { }

    // width x height, as an unsigned count.
    std::size_t count() const;

    std::shared_ptr<QXMaskProtocol> createEmptyMask() const override;
    // this + other, limited to 0..1, in this mask's size.
    std::shared_ptr<QXMaskProtocol> unionMask(const QXMaskProtocol& other) const override;
    // this - other, limited to 0..1, in the other mask's size; 0 everywhere without a buffer.
    std::shared_ptr<QXMaskProtocol> intersectMask(const QXMaskProtocol& other) const override;
    QByteArray buffer() const override { return buffer_; }
    void setBuffer(const QByteArray& buffer) override { buffer_ = buffer; }
    QSizeF size() const override { return size_; }
    void setSize(const QSizeF& size) override { size_ = size; }

private:
    QByteArray buffer_;
    QSizeF size_;
};
