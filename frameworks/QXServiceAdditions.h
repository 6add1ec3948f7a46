#pragma once

// Small services the application calls on the platform's classes: colours, images, paths,
// identifiers of controls, queued work, logging and analytics.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>

// MARK: colours

// "#" and six hexadecimal digits; an invalid colour for any other text.
QColor qxColorWithHEXString(const QString& text);
// Components out of 255.
QColor qxColorWithRedGreenBlueAlpha(double red, double green, double blue, double alpha);

// MARK: images and paths

// Pixel size of the image file, its sides swapped when its orientation turns it a quarter
// and `applyOrientation` is set; an empty size when the file is not an image.
QSizeF sizeForImageSourceApplyOrientation(const QString& path, bool applyOrientation);

enum QXRoundedCorners : unsigned {
    QXRoundedCornerNone = 0,
    QXRoundedCornerTopLeft = 1 << 0,
    QXRoundedCornerTopRight = 1 << 1,
    QXRoundedCornerBottomLeft = 1 << 2,
    QXRoundedCornerBottomRight = 1 << 3,
    QXRoundedCornerAll = 0xF,
};
// A rectangle whose chosen corners are rounded; the radius is capped at half the shorter side.
QPainterPath bezierPathWithRectCornerRadiusRoundedCorners(const QRectF& rect, double radius, unsigned corners);
// The image with its chosen corners cut round (transparent outside).
QImage roundedCornersCornerRadius(const QImage& image, unsigned corners, double radius);

// MARK: controls

// The UI-id name a control carries: its own "qxIdentifier" when set, else its object name.
QString qxIdentifier(const QObject* control);
void setQxIdentifier(QObject* control, const QString& identifier);

// MARK: work

// Runs `block` off the main thread, then `completion` on the main thread.
void performQueuedOperation(std::function<void()> block, std::function<void()> completion = nullptr);
// Runs `block` with no implicit animation (the canvas animates nothing implicitly).
void QXRunNoAnimationBlock(const std::function<void()>& block);

// MARK: system

class QXSystemVersion {
public:
    // The minor number of the running system's version, 0 when unknown.
    static int minor();
};

// MARK: logging and analytics

class QXLogger {
public:
    static QXLogger& instance();
    // The logger's configuration; with an output path, lines also go to that file.
    void setConfigPath(const QString& path);
    void setOutputPath(const QString& path);
    QString configPath() const;
    QString outputPath() const;

private:
    QXLogger() = default;
    mutable std::mutex mutex_;
    QString configPath_;
    QString outputPath_;
};

// Analytics events stay on this machine: they are kept in memory, never sent.
class QXAnalytics {
public:
    static void send(const QString& event, const QVariantMap& properties = QVariantMap());
    static QList<QPair<QString, QVariantMap>> sentEventsForTesting();
    static void resetForTesting();
};
