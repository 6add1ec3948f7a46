#pragma once

#include "core/ImageProcessing/HDR/QXHDRSettingsProtocol.h"

#include <QString>
#include <QVariantMap>

#include <memory>

namespace kord {
struct HDRSettings;
}

inline const QString kQXHDRSettingsDictionaryRepresentationKey = QStringLiteral("kQXHDRSettingsDictionaryRepresentationKey");

// A plain value: the eight merge options, their dictionary form, the keyed archive in the
// shared container directory and the engine's merge record.
class QXHDRSettings : public QXHDRSettingsProtocol {
public:
    QXHDRSettings() { setupDefaultSettings(); }

    static std::shared_ptr<QXHDRSettings> defaultSettings();
    // The stored archive, or the defaults when there is none or it cannot be read.
    static std::shared_ptr<QXHDRSettings> storedSettings();
    static std::shared_ptr<QXHDRSettings> hdrSettingsFromDictionaryRepresentation(const QVariantMap* dictionary);
    static std::shared_ptr<QXHDRSettings> hdrSettingsFromDictionaryRepresentation(const QVariantMap& dictionary)
    {
        return hdrSettingsFromDictionaryRepresentation(&dictionary);
    }
    // Container directory + "hdrSettings"; empty without a container.
    static QString filePath();

    // Archives the defaults with this object's single-image tone mapping.
    void store() const override;
    QVariantMap dictionaryRepresentation() const override;

    // Null runs setupDefaultSettings. Otherwise a missing or unusable key reads as NO or 0,
    // and single-image tone mapping is set whatever the dictionary holds.
    void setupWithDictionaryRepresentation(const QVariantMap* dictionary);
    void setupDefaultSettings();

    // Keyed coding: the dictionary form under kQXHDRSettingsDictionaryRepresentationKey.
    QVariantMap encodeWithCoder() const;
    // Null when the coded form is not an archive of this class.
    static std::shared_ptr<QXHDRSettings> initWithCoder(const QVariantMap& coded);

    kord::HDRSettings kordHDRSettings() const;

    bool alignment() const override { return alignment_; }
    void setAlignment(bool value) override { alignment_ = value; }
    bool ghostReduction() const override { return ghostReduction_; }
    void setGhostReduction(bool value) override { ghostReduction_ = value; }
    std::int64_t ghostRefImageIdx() const override { return ghostRefImageIdx_; }
    void setGhostRefImageIdx(std::int64_t value) override { ghostRefImageIdx_ = value; }
    std::int64_t ghostAmount() const override { return ghostAmount_; }
    void setGhostAmount(std::int64_t value) override { ghostAmount_ = value; }
    bool colorDenoise() const override { return colorDenoise_; }
    void setColorDenoise(bool value) override { colorDenoise_ = value; }
    bool chromaticAbberationReduction() const override { return chromaticAbberationReduction_; }
    void setChromaticAbberationReduction(bool value) override { chromaticAbberationReduction_ = value; }
    bool singleImageToneMapping() const override { return singleImageToneMapping_; }
    void setSingleImageToneMapping(bool value) override { singleImageToneMapping_ = value; }
    bool fullOpen() const override { return fullOpen_; }
    void setFullOpen(bool value) override { fullOpen_ = value; }

    bool operator==(const QXHDRSettings& other) const
    {
        return dictionaryRepresentation() == other.dictionaryRepresentation();
    }

private:
    bool alignment_ = false;
    bool ghostReduction_ = false;
    std::int64_t ghostRefImageIdx_ = 0;
    std::int64_t ghostAmount_ = 0;
    bool colorDenoise_ = true;
    bool chromaticAbberationReduction_ = false;
    bool singleImageToneMapping_ = true;
    bool fullOpen_ = false;
};
