#pragma once

// The process-wide image reader: every image file opened as pixels goes through it. Four
// switches decide how the engine opens RAW files. Each read takes its own cancel flag: a
// caller cancels its reads by raising that flag (cancelReadImage); cancelAll stops every
// read of the process and is meant for application shutdown.

#include "core/ImageProcessing/Reader/QXExifInfo.h"
#include "engine/Image.h"
#include "engine/Parallel.h"
#include "frameworks/QXComputeUnitsManager.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QXImageReader : public QXComputeUnit {
public:
    // Always requested.
    static constexpr std::uint32_t kBaseReadOptions = 0x101E;
    static constexpr std::uint32_t kNewOpenMethodOption = 0x20;
    static constexpr std::uint32_t kApplyRawDevelopOption = 0x40;
    static constexpr std::uint32_t kFineDenoiseOption = 0x200;
    static constexpr std::uint32_t kFastRawPreviewOption = 0x400;
    // A read with a precached JPEG, whatever the switches say.
    static constexpr std::uint32_t kPrecachedJpgReadOptions = 0x143E;

    // Registers with the compute-units manager; every switch starts YES.
    QXImageReader();
    ~QXImageReader() override;
    QXImageReader(const QXImageReader&) = delete;
    QXImageReader& operator=(const QXImageReader&) = delete;

    static QXImageReader& sharedReader();

    // The file's EXIF record; the empty record when the file has no readable metadata.
    static kord::ZantrowExifData readZantrowExif(const QString& path);
    static std::shared_ptr<QXExifInfo> exifInfoFromZantrowExif(const kord::ZantrowExifData& exif);
    static std::shared_ptr<QXExifInfo> exifInfoForImageAtPath(const QString& path);
    // "yyyy:MM:dd HH:mm:ss" in the current time zone; invalid for any other form.
    static QDateTime exifDateFromString(const QString& text);

    // The option bits of a read with these arguments and the current switches.
    std::uint32_t readOptionsApplyRawDevelopFastRawPreview(bool applyRawDevelop, bool fastRawPreview) const;

    // Empty handle on failure or cancellation. `cancel` is the caller's own flag (a fresh
    // one when empty); raising it stops this read only.
    kord::Image::Ptr readImageWithPathApplyRawDevelopFastRawPreview(const QString& path, bool applyRawDevelop,
        bool fastRawPreview, const kord::InterruptionFlagPtr& cancel = {});
    kord::Image::Ptr readImageWithPathFastRawPreview(const QString& path, bool fastRawPreview,
        const kord::InterruptionFlagPtr& cancel = {});
    kord::Image::Ptr readImageWithPath(const QString& path, const kord::InterruptionFlagPtr& cancel = {});
    kord::Image::Ptr readImageWithPathPrecachedJpgPath(const QString& path, const QString& precachedJpgPath,
        const kord::InterruptionFlagPtr& cancel = {});

    // Stops the reads that were given `cancel`.
    static void cancelReadImage(const kord::InterruptionFlagPtr& cancel);
    // Stops every read of the process: for application shutdown only.
    void cancelAll();
    // Compute unit: cancels all reads, waits for the engine reader to go idle, then calls back.
    void cancelWithCompletionHandler(std::function<void()> completion) override;

    bool isUseNewOpenMethod() const { return useNewOpenMethod_; }
    void setUseNewOpenMethod(bool value) { useNewOpenMethod_ = value; }
    bool isApplyRawDevelop() const { return applyRawDevelop_; }
    void setApplyRawDevelop(bool value) { applyRawDevelop_ = value; }
    bool isFineDenoise() const { return fineDenoise_; }
    void setFineDenoise(bool value) { fineDenoise_ = value; }
    bool isFastRawPreview() const { return fastRawPreview_; }
    void setFastRawPreview(bool value) { fastRawPreview_ = value; }

protected:
    // The engine call; tests observe the options through it.
    virtual kord::Image::Ptr readWithEngine(const std::string& path, std::uint32_t options,
        const kord::InterruptionFlagPtr& cancel, const std::string& extraPath);

private:
    kord::Image::Ptr read(const QString& path, std::uint32_t options, const kord::InterruptionFlagPtr& cancel,
        const QString& extraPath);

    std::atomic<bool> useNewOpenMethod_ {true};
    std::atomic<bool> applyRawDevelop_ {true};
    std::atomic<bool> fineDenoise_ {true};
    std::atomic<bool> fastRawPreview_ {true};
};
