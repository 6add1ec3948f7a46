/*
 * Collects free helpers for colours, images, control names and background work, plus a logger and
 * an analytics list. Most helpers keep no state. The logger mirrors its output path into a
 * file-level variable, because Qt's message handler is a plain function without access to the
 * object. That variable and the event list each have their own mutex, since messages and events
 * can come from different threads.
 */
#include "frameworks/QXServiceAdditions.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"

#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVersionNumber>

#include <algorithm>

// MARK: colours

QColor qxColorWithHEXString(const QString& text)
{
    // QColor::fromString also takes colour names and other digit counts; the pattern narrows it to
    // the six-digit form.
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!pattern.match(text).hasMatch())
        return QColor();
    return QColor::fromString(text);
}

QColor qxColorWithRedGreenBlueAlpha(double red, double green, double blue, double alpha)
{
    // Alpha uses the same 0 to 255 scale: 127.5 gives 0.5, while 1 is almost transparent. Values
    // outside the range are clamped.
    const auto unit = [](double value) { return std::clamp(value / 255.0, 0.0, 1.0); };
    return QColor::fromRgbF(float(unit(red)), float(unit(green)), float(unit(blue)), float(unit(alpha)));
}

// MARK: images and paths

QSizeF sizeForImageSourceApplyOrientation(const QString& path, bool applyOrientation)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QSizeF();
    // The Rotate90 bit is also set in the 270-degree and mirrored quarter turns, so one test
    // covers them all. A 6000 x 4000 file turned this way reports 4000 x 6000.
    if (applyOrientation && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        return QSizeF(size.height(), size.width());
    return QSizeF(size);
}

QPainterPath bezierPathWithRectCornerRadiusRoundedCorners(const QRectF& rect, double radius, unsigned corners)
{
    QPainterPath path;
    // A 100 x 40 rectangle with radius 30 gets 20, so neighbouring arcs meet but never overlap.
    // The rectangle must not have negative sides, as std::clamp needs its upper bound at or above
    // the lower one.
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2.0);
    const auto rounded = [&](unsigned corner) { return r > 0 && (corners & corner); };
    const double left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();

    // The outline runs clockwise from the top edge, starting past the top-left arc if there is
    // one. Qt measures arc angles counter-clockwise from three o'clock, so each corner sweeps -90
    // degrees.
    path.moveTo(left + (rounded(QXRoundedCornerTopLeft) ? r : 0), top);
    if (rounded(QXRoundedCornerTopRight)) {
        path.lineTo(right - r, top);
        path.arcTo(QRectF(right - 2 * r, top, 2 * r, 2 * r), 90, -90);
    } else {
        path.lineTo(right, top);
    }
    if (rounded(QXRoundedCornerBottomRight)) {
        path.lineTo(right, bottom - r);
        path.arcTo(QRectF(right - 2 * r, bottom - 2 * r, 2 * r, 2 * r), 0, -90);
    } else {
        path.lineTo(right, bottom);
    }
    if (rounded(QXRoundedCornerBottomLeft)) {
        path.lineTo(left + r, bottom);
        path.arcTo(QRectF(left, bottom - 2 * r, 2 * r, 2 * r), 270, -90);
    } else {
        path.lineTo(left, bottom);
    }
    // This arc ends at (left + r, top), exactly where the path began.
    if (rounded(QXRoundedCornerTopLeft)) {
        path.lineTo(left, top + r);
        path.arcTo(QRectF(left, top, 2 * r, 2 * r), 180, -90);
    }
    path.closeSubpath();
    return path;
}

QImage roundedCornersCornerRadius(const QImage& image, unsigned corners, double radius)
{
    if (image.isNull())
        return QImage();
    // The format has an alpha channel whatever the source has, so the cut corners can be
    // transparent. A new QImage holds uninitialised pixels, so the fill must come before painting.
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(bezierPathWithRectCornerRadiusRoundedCorners(QRectF(QPointF(0, 0), QSizeF(image.size())), radius, corners));
    painter.drawImage(0, 0, image);
    return result;
}

// MARK: controls

QString qxIdentifier(const QObject* control)
{
    if (!control)
        return QString();
    const QVariant own = control->property("qxIdentifier");
    // An empty property counts as unset, so setting an empty identifier brings the object name
    // back.
    if (own.isValid() && !own.toString().isEmpty())
        return own.toString();
    return control->objectName();
}

void setQxIdentifier(QObject* control, const QString& identifier)
{
    if (control)
        control->setProperty("qxIdentifier", identifier);
}

// MARK: work

void performQueuedOperation(std::function<void()> block, std::function<void()> completion)
{
    // Both callables are moved into the task, so anything they capture by reference must outlive
    // this call. The completion is posted after the block returns and can use its results; it is
    // posted even when the block is empty.
    platform::runOnGlobalQueue([block = std::move(block), completion = std::move(completion)] {
        if (block)
            block();
        if (completion)
            platform::performOnMainThread(completion, false);
    });
}

void QXRunNoAnimationBlock(const std::function<void()>& block)
{
    if (block)
        block();
}

// MARK: system

int QXSystemVersion::minor()
{
    const QVersionNumber version = QVersionNumber::fromString(QSysInfo::productVersion());
    // "22.04" gives 4; "11" has a single segment and gives 0.
    return version.segmentCount() > 1 ? version.minorVersion() : 0;
}

// MARK: logging

namespace {

QtMessageHandler previousHandler = nullptr;
bool handlerInstalled = false;
QMutex logFileMutex;
QString logFilePath;

// Runs on whichever thread logs. The inner scope releases the lock before the message goes on to
// the previous handler, which would deadlock if it logged again while the lock was held.
void logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logFileMutex);
        if (!logFilePath.isEmpty()) {
            // Opened anew for each message, so a changed path applies from the next one; appending
            // keeps earlier lines.
            QFile file(logFilePath);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                file.write(message.toUtf8() + '\n');
        }
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QXLogger& QXLogger::instance()
{
    static QXLogger logger;
    return logger;
}

void QXLogger::setConfigPath(const QString& path)
{
    std::lock_guard lock(mutex_);
    configPath_ = path;
}

void QXLogger::setOutputPath(const QString& path)
{
    std::lock_guard lock(mutex_);
    outputPath_ = path;
    // Taken after mutex_; keep this order wherever both are needed. logToFile takes just this one.
    QMutexLocker fileLock(&logFileMutex);
    logFilePath = path;
    // Installed once; an empty path then writes nothing.
    if (!handlerInstalled && !path.isEmpty()) {
        handlerInstalled = true;
        // Released first, so the handler is swapped without holding the lock that logToFile needs.
        fileLock.unlock();
        previousHandler = qInstallMessageHandler(logToFile);
    }
}

QString QXLogger::configPath() const
{
    std::lock_guard lock(mutex_);
    return configPath_;
}

QString QXLogger::outputPath() const
{
    std::lock_guard lock(mutex_);
    return outputPath_;
}

// MARK: analytics

namespace {

std::mutex analyticsMutex;
QList<QPair<QString, QVariantMap>> sentEvents;

} // namespace

void QXAnalytics::send(const QString& event, const QVariantMap& properties)
{
    std::lock_guard lock(analyticsMutex);
    // Events pile up in order until resetForTesting() clears them.
    sentEvents.append({event, properties});
}

QList<QPair<QString, QVariantMap>> QXAnalytics::sentEventsForTesting()
{
    std::lock_guard lock(analyticsMutex);
    // Returns a copy, so the caller can walk it without the lock.
    return sentEvents;
}

void QXAnalytics::resetForTesting()
{
    std::lock_guard lock(analyticsMutex);
    sentEvents.clear();
}
