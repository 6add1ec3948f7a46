/*
 * A plain value holder that carries a photograph's metadata from the engine's EXIF record to the
 * rest of the program. QXImageReader creates one per request, fills it through the setters and
 * hands it out by shared_ptr, so holders of the same pointer see each other's changes. The setters
 * store what they are given without checking or converting it, and there is no locking.
 */
#pragma once

// EXIF information of a photograph. Negative numbers mean unknown (see QXImageReader).

#include <QDateTime>
#include <QString>

#include <cstdint>

class QXExifInfo {
public:
    // Numbers start at 0, not at a negative value, so a newly made object doesn't report its
    // fields as unknown until a setter says so.
    double isoSpeed() const { return isoSpeed_; }
    void setIsoSpeed(double v) { isoSpeed_ = v; }
    double shutterSpeed() const { return shutterSpeed_; }
    void setShutterSpeed(double v) { shutterSpeed_ = v; }
    double fNumber() const { return fNumber_; }
    void setFNumber(double v) { fNumber_ = v; }
    double focaleLen() const { return focaleLen_; }
    void setFocaleLen(double v) { focaleLen_ = v; }
    double focaleLen35() const { return focaleLen35_; }
    void setFocaleLen35(double v) { focaleLen35_ = v; }
    double ev() const { return ev_; }
    void setEv(double v) { ev_ = v; }
    // The two ends of the range are stored independently: nothing here makes the minimum stay at
    // or below the maximum.
    double minFocalLen() const { return minFocalLen_; }
    void setMinFocalLen(double v) { minFocalLen_ = v; }
    double maxFocalLen() const { return maxFocalLen_; }
    void setMaxFocalLen(double v) { maxFocalLen_ = v; }
    double minShutter() const { return minShutter_; }
    void setMinShutter(double v) { minShutter_ = v; }
    double maxShutter() const { return maxShutter_; }
    void setMaxShutter(double v) { maxShutter_ = v; }

    std::int64_t bitsPerSample() const { return bitsPerSample_; }
    void setBitsPerSample(std::int64_t v) { bitsPerSample_ = v; }
    bool isRaw() const { return isRaw_; }
    void setIsRaw(bool v) { isRaw_ = v; }
    bool isAppleCamera() const { return isAppleCamera_; }
    void setIsAppleCamera(bool v) { isAppleCamera_ = v; }
    bool isHDR() const { return isHDR_; }
    void setIsHDR(bool v) { isHDR_ = v; }
    std::int64_t whiteBalance() const { return whiteBalance_; }
    void setWhiteBalance(std::int64_t v) { whiteBalance_ = v; }
    std::int64_t whiteBalanceIndex() const { return whiteBalanceIndex_; }
    void setWhiteBalanceIndex(std::int64_t v) { whiteBalanceIndex_ = v; }
    std::int64_t lightSource() const { return lightSource_; }
    void setLightSource(std::int64_t v) { lightSource_ = v; }
    std::int64_t meteringMode() const { return meteringMode_; }
    void setMeteringMode(std::int64_t v) { meteringMode_ = v; }

    // The text getters return references into this object, so they are valid only while it lives,
    // and a later setter call changes what they show. Copy the string to keep it.
    const QString& cameraMaker() const { return cameraMaker_; }
    void setCameraMaker(const QString& v) { cameraMaker_ = v; }
    // From QXImageReader, a null name or model means that the file's bytes were not valid UTF-8,
    // while an empty one that isn't null means that the text was blank.
    const QString& cameraName() const { return cameraName_; }
    void setCameraName(const QString& v) { cameraName_ = v; }
    const QString& cameraModel() const { return cameraModel_; }
    void setCameraModel(const QString& v) { cameraModel_ = v; }
    const QString& extension() const { return extension_; }
    void setExtension(const QString& v) { extension_ = v; }
    // QXImageReader sets this when the engine's record has a lens correction with at least one of
    // its two mappers.
    bool lcpAvailable() const { return lcpAvailable_; }
    void setLcpAvailable(bool v) { lcpAvailable_ = v; }

    double orientation() const { return orientation_; }
    void setOrientation(double v) { orientation_ = v; }
    double width() const { return width_; }
    void setWidth(double v) { width_ = v; }
    double height() const { return height_; }
    void setHeight(double v) { height_ = v; }
    // Kept apart from fNumber: the reader copies each from its own field of the engine's record,
    // and setting one leaves the other as it was.
    double aperture() const { return aperture_; }
    void setAperture(double v) { aperture_ = v; }
    double focusDistance() const { return focusDistance_; }
    void setFocusDistance(double v) { focusDistance_ = v; }
    const QString& lensMaker() const { return lensMaker_; }
    void setLensMaker(const QString& v) { lensMaker_ = v; }
    const QString& lensPrettyName() const { return lensPrettyName_; }
    void setLensPrettyName(const QString& v) { lensPrettyName_ = v; }
    // Invalid when the capture date is not known.
    const QDateTime& creationDate() const { return creationDate_; }
    // Takes a default-constructed QDateTime for an unknown date, which is also the state of a new
    // object; test isValid() before using the value.
    void setCreationDate(const QDateTime& v) { creationDate_ = v; }

private:
    double isoSpeed_ = 0;
    double shutterSpeed_ = 0;
    double fNumber_ = 0;
    double focaleLen_ = 0;
    double focaleLen35_ = 0;
    double ev_ = 0;
    double minFocalLen_ = 0;
    double maxFocalLen_ = 0;
    double minShutter_ = 0;
    double maxShutter_ = 0;
    std::int64_t bitsPerSample_ = 0;
    bool isRaw_ = false;
    bool isAppleCamera_ = false;
    bool isHDR_ = false;
    std::int64_t whiteBalance_ = 0;
    std::int64_t whiteBalanceIndex_ = 0;
    std::int64_t lightSource_ = 0;
    std::int64_t meteringMode_ = 0;
    QString cameraMaker_;
    QString cameraName_;
    QString cameraModel_;
    QString extension_;
    bool lcpAvailable_ = false;
    double orientation_ = 0;
    double width_ = 0;
    double height_ = 0;
    double aperture_ = 0;
    double focusDistance_ = 0;
    QString lensMaker_;
    QString lensPrettyName_;
    QDateTime creationDate_;
};
