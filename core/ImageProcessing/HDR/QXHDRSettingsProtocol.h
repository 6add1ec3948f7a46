/*
 * An abstract set of merge switches and values with a getter and a setter for each, so that
 * callers can read and change the options without knowing the concrete type. An implementation
 * also supplies a dictionary form of the options and the way they are stored.
 */
#pragma once

#include <QVariantMap>

#include <cstdint>

// The options of one HDR merge.
class QXHDRSettingsProtocol {
public:
    // Virtual, so that deleting an implementation through this interface runs its own destructor.
    virtual ~QXHDRSettingsProtocol() = default;

    // Writes the stored archive "hdrSettings" of the shared container directory.
    virtual void store() const = 0;
    virtual QVariantMap dictionaryRepresentation() const = 0;

    virtual bool alignment() const = 0;
    virtual void setAlignment(bool value) = 0;
    virtual bool ghostReduction() const = 0;
    virtual void setGhostReduction(bool value) = 0;
    virtual std::int64_t ghostRefImageIdx() const = 0;
    virtual void setGhostRefImageIdx(std::int64_t value) = 0;
    virtual std::int64_t ghostAmount() const = 0;
    virtual void setGhostAmount(std::int64_t value) = 0;
    virtual bool colorDenoise() const = 0;
    virtual void setColorDenoise(bool value) = 0;
    virtual bool chromaticAbberationReduction() const = 0;
    virtual void setChromaticAbberationReduction(bool value) = 0;
    virtual bool singleImageToneMapping() const = 0;
    virtual void setSingleImageToneMapping(bool value) = 0;
    virtual bool fullOpen() const = 0;
    virtual void setFullOpen(bool value) = 0;
};
