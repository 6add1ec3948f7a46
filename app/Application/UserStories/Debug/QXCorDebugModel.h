/*
 * Declares a settings model that saves itself on change, the callbacks through which it reports
 * changes, and a small model that asks an image processor about lens correction. A caller only
 * sets a property: the setter compares, stores and then calls the matching callback with the
 * model, from which the observer reads the new value. There is no separate save step to remember.
 */
#pragma once

// Developer settings of the preview and the filter lists, kept in the user defaults.

#include "frameworks/QXAbstractModel.h"

#include <QSizeF>
#include <QString>

#include <memory>

class QXImageProcessorProtocol;
class QXCorDebugModel;

// Names the one dictionary in the user defaults; the keys below are entries inside it. Changing a
// key makes the value saved under the old one unreadable, and it then restores as zero or false.
inline const QString kQXCorDebugStoreKey = QStringLiteral("kQXCorDebugStoreKey");
inline const QString kQXCorDebugEnableLowResKey = QStringLiteral("kQXCorDebugEnableLowResKey");
inline const QString kQXCorDebugShowDevelopFiltersKey = QStringLiteral("kQXCorDebugShowDevelopFiltersKey");
inline const QString kQXCorDebugLowResRetinaScaleKey = QStringLiteral("kQXCorDebugLowResRetinaScaleKey");
inline const QString kQXCorDebugLowResNonRetinaScaleKey = QStringLiteral("kQXCorDebugLowResNonRetinaScaleKey");
inline const QString kQXCorDebugMinSideLengthKey = QStringLiteral("kQXCorDebugMinSideLengthKey");
inline const QString kQXCorDebugMaxSideLengthKey = QStringLiteral("kQXCorDebugMaxSideLengthKey");
inline const QString kQXCorDebugVersion = QStringLiteral("kQXCorDebugVersion");

// The callbacks have empty bodies, so an observer overrides just those it needs. The virtual base
// lets a class that observes several models this way share a single
// QXAbstractModelObservingProtocol.
class QXCorDebugModelObservingProtocol : public virtual QXAbstractModelObservingProtocol {
public:
    virtual void debugModelDidChangeEnableLowResFlag(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeShowDevelopFiltersFlag(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeShowFPSFlag(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeFastRAWFlag(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeLowResRetinaScale(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeLowResNonRetinaScale(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeMinSideLength(QXCorDebugModel* model) { (void)model; }
    virtual void debugModelDidChangeMaxSideLength(QXCorDebugModel* model) { (void)model; }
};

class QXCorDebugModel : public QXAbstractModel {
public:
    // Restores from the user defaults at once.
    QXCorDebugModel();

    void restoreFromUserDefaults();
    // Const because it changes no member, though it replaces the stored dictionary as a whole and
    // synchronizes.
    void storeInUserDefaults() const;
    // showFPS and fastRAWOpeningEnabled keep their values.
    void resetToDefault();
    // A preview request size between the smallest and largest side (measured on `size`).
    QSizeF properSizeFromSize(const QSizeF& size) const;

    double version() const { return version_; }
    void setVersion(double version);
    bool enableLowRes() const { return enableLowRes_; }
    void setEnableLowRes(bool enable);
    double minSideLength() const { return minSideLength_; }
    void setMinSideLength(double length);
    double maxSideLength() const { return maxSideLength_; }
    void setMaxSideLength(double length);
    double lowresRetinaScale() const { return lowresRetinaScale_; }
    void setLowresRetinaScale(double scale);
    double lowresNonRetinaScale() const { return lowresNonRetinaScale_; }
    void setLowresNonRetinaScale(double scale);
    bool showDevelopFilters() const { return showDevelopFilters_; }
    void setShowDevelopFilters(bool show);
    bool showFPS() const { return showFPS_; }
    void setShowFPS(bool show);
    bool fastRAWOpeningEnabled() const { return fastRAWOpeningEnabled_; }
    void setFastRAWOpeningEnabled(bool enabled);

private:
    // Returns true when the value differed and was saved, which tells the setter to notify.
    // `field` must be a member of this model, since saving reads the members.
    bool changeDouble(double& field, double value);
    // Takes a pointer to one of the callbacks above and has the base class call it on the
    // observers with this model.
    void changed(void (QXCorDebugModelObservingProtocol::*selector)(QXCorDebugModel*));

    // Zero until the first restore, so that the defaults are written at the first start.
    double version_ = 0;
    // Starts unlike its default of true, so the first reset counts it as a change.
    bool enableLowRes_ = false;
    double minSideLength_ = 0;
    double maxSideLength_ = 0;
    double lowresRetinaScale_ = 0;
    double lowresNonRetinaScale_ = 0;
    bool showDevelopFilters_ = false;
    bool showFPS_ = false;
    bool fastRAWOpeningEnabled_ = false;
};

// Whether the image of a processor has a lens-correction profile.
class QXLcpModel : public QXAbstractModel {
public:
    // The processor may be null here and be set later through setProcessor(), which sends no
    // notification.
    explicit QXLcpModel(std::shared_ptr<QXImageProcessorProtocol> processor = nullptr)
        : processor_(std::move(processor))
    {
    }
    std::shared_ptr<QXImageProcessorProtocol> processor() const { return processor_; }
    void setProcessor(std::shared_ptr<QXImageProcessorProtocol> processor) { processor_ = std::move(processor); }
    // NO without a processor.
    bool lcpAvailable() const;

private:
    // Shared ownership: the processor stays alive as long as this model holds it.
    std::shared_ptr<QXImageProcessorProtocol> processor_;
};
