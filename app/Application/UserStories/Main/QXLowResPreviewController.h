#pragma once

// The canvas container's content until the canvas comes: the processor's rendered
// low-resolution image, fitted and centred.

#include "app/Application/Document/QXMainModelProtocol.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QXDocument;

class QXLowResPreviewView : public QWidget {
public:
    explicit QXLowResPreviewView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // Where the image is drawn in the view.
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class QXLowResPreviewController : public QXContentProtocol, public std::enable_shared_from_this<QXLowResPreviewController> {
public:
    QXLowResPreviewController();
    ~QXLowResPreviewController() override;

    QWidget* contentView() const { return view_; }
    QXLowResPreviewView* previewView() const { return view_; }
    void setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel) override;
    // Renders the low-resolution image again; the view shows it when the render answers.
    void reloadImage();

private:
    QPointer<QXLowResPreviewView> view_;
    std::weak_ptr<QXDocument> document_;
    platform::ObserverToken stateToken_;
};
