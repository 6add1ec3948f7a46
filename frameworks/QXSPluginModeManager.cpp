/*
 * Turns a host's command line into one state guarded by a mutex and answers questions from it. The
 * shared manager parses the process arguments once; a later configureWithArguments wipes every
 * field and parses again, then reads the preset file under the same lock. Getters hand out copies,
 * so a caller's value does not change under it. storeSmartPressetData keeps the file and its copy
 * in memory in step, while apply and cancel just raise flags that last until the next
 * configuration.
 */
#include "frameworks/QXSPluginModeManager.h"

#include "platform/Files.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>

namespace {
// Arbitrary data from a host: keep the preset file within a sane size.
constexpr qint64 kMaxPresetDataBytes = 512LL * 1024 * 1024;
} // namespace

QXSPluginModeManager& QXSPluginModeManager::sharedManager()
{
    // The initializer of a static local runs once, and other threads wait for it, so no caller
    // sees an unparsed manager. The object is never deleted and so stays usable during exit.
    // Without an application object it is configured from an empty list, which leaves plug-in mode
    // off.
    static QXSPluginModeManager* manager = [] {
        auto* m = new QXSPluginModeManager();
        m->configureWithArguments(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
        return m;
    }();
    return *manager;
}

bool QXSPluginModeManager::isPluginRunning()
{
    return sharedManager().isPluginMode();
}

void QXSPluginModeManager::configureWithArguments(const QStringList& arguments)
{
    // Held through the whole parse, so readers see either the old state or the new one, never a
    // mixture.
    std::lock_guard lock(mutex_);
    pluginMode_ = false;
    owner_ = QXPluginOwnerAperture; // no owner flag: the photo-library bridge
    processAutomatically_ = false;
    imagePaths_.clear();
    originalImageName_.clear();
    exportPresetsPath_.clear();
    presetPath_.clear();
    presetData_.clear();
    applyRequested_ = false;
    cancelRequested_ = false;

    // Unknown options starting with a dash are skipped, and the last owner flag wins. For example,
    // "app -QXPluginMode -QXPresetPath p.dat a.tif" gives the preset path "p.dat" and the single
    // image "a.tif".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Advancing i consumes the option's value, which would otherwise be taken for an image
        // path on the next turn. An option at the very end yields an empty string.
        auto value = [&]() -> QString { return i + 1 < arguments.size() ? arguments[++i] : QString(); };
        if (a == QLatin1String("-QXPluginMode"))
            pluginMode_ = true;
        else if (a == QLatin1String("-QXPhotoshopPluginOwner"))
            owner_ = QXPluginOwnerPhotoshop;
        else if (a == QLatin1String("-QXElementsPluginOwner"))
            owner_ = QXPluginOwnerElements;
        else if (a == QLatin1String("-QXLightroomPluginOwner"))
            owner_ = QXPluginOwnerLightroom;
        else if (a == QLatin1String("-QXShouldProcessAutomatically"))
            processAutomatically_ = true;
        else if (a == QLatin1String("-QXPresetPath"))
            presetPath_ = value();
        else if (a == QLatin1String("-QXPluginOriginalImageName"))
            originalImageName_ = value();
        else if (a == QLatin1String("-QXExportPresets"))
            exportPresetsPath_ = value();
        else if (!a.startsWith(QLatin1Char('-')) && !a.isEmpty())
            imagePaths_.append(a);
    }
    // Must come before the preset is loaded: with the path cleared, no file is read outside
    // plug-in mode and storeSmartPressetData refuses to write.
    if (!pluginMode_) {
        imagePaths_.clear();
        presetPath_.clear();
    }
    loadPresetDataLocked();
}

// The caller must hold mutex_, which is not recursive, so this method must not lock it again. The
// data stays empty when the file is missing, too large or unreadable; a missing file is not
// logged.
void QXSPluginModeManager::loadPresetDataLocked()
{
    presetData_.clear();
    if (presetPath_.isEmpty())
        return;
    QFile file(presetPath_);
    if (!file.exists())
        return;
    // The size is tested first, so an oversized file is never read into memory. A file of exactly
    // the limit still passes.
    if (file.size() > kMaxPresetDataBytes || !file.open(QIODevice::ReadOnly)) {
        QX_LOG(QStringLiteral("cannot read preset data %1").arg(presetPath_));
        return;
    }
    presetData_ = file.readAll();
}

bool QXSPluginModeManager::isPluginMode() const
{
    std::lock_guard lock(mutex_);
    return pluginMode_;
}

int QXSPluginModeManager::pluginOwner() const
{
    std::lock_guard lock(mutex_);
    return owner_;
}

bool QXSPluginModeManager::isProcessAutomatically() const
{
    std::lock_guard lock(mutex_);
    return processAutomatically_;
}

QString QXSPluginModeManager::imagePath() const
{
    std::lock_guard lock(mutex_);
    return imagePaths_.isEmpty() ? QString() : imagePaths_.first();
}

QStringList QXSPluginModeManager::HDRPaths() const
{
    std::lock_guard lock(mutex_);
    // One image gives an empty list; two give both, including the one imagePath() returns.
    return imagePaths_.size() > 1 ? imagePaths_ : QStringList();
}

QString QXSPluginModeManager::originalImageName() const
{
    std::lock_guard lock(mutex_);
    return originalImageName_;
}

QString QXSPluginModeManager::savePath() const
{
    // Takes no lock here because imagePath() does, and locking a std::mutex twice on one thread is
    // undefined.
    return imagePath();
}

QString QXSPluginModeManager::exportPresetsPath() const
{
    std::lock_guard lock(mutex_);
    return exportPresetsPath_;
}

QString QXSPluginModeManager::lightroomExtrasResPath() const
{
    return QString();
}

QString QXSPluginModeManager::presetName() const
{
    return QString();
}

QString QXSPluginModeManager::presetID() const
{
    return QString();
}

QString QXSPluginModeManager::presetPath() const
{
    std::lock_guard lock(mutex_);
    return presetPath_;
}

bool QXSPluginModeManager::psSmartObjectDataExists() const
{
    std::lock_guard lock(mutex_);
    // An existing but empty preset file counts as no data.
    return !presetData_.isEmpty();
}

QByteArray QXSPluginModeManager::smartPressetData() const
{
    std::lock_guard lock(mutex_);
    return presetData_;
}

bool QXSPluginModeManager::isValidConditionsForPSSmartObject() const
{
    std::lock_guard lock(mutex_);
    return pluginMode_ && (owner_ == QXPluginOwnerPhotoshop || owner_ == QXPluginOwnerElements)
        && !presetPath_.isEmpty();
}

bool QXSPluginModeManager::storeSmartPressetData(const QByteArray& data)
{
    std::lock_guard lock(mutex_);
    if (presetPath_.isEmpty())
        return false;
    platform::Error error;
    // The file is written before the copy in memory changes, so after a failed write
    // smartPressetData() still returns the earlier data.
    if (!platform::writeFileAtomically(presetPath_, data, &error)) {
        QX_LOG(error.message);
        return false;
    }
    presetData_ = data;
    return true;
}

void QXSPluginModeManager::applyPluginMode()
{
    std::lock_guard lock(mutex_);
    applyRequested_ = true;
}

void QXSPluginModeManager::cancelEditImage()
{
    std::lock_guard lock(mutex_);
    cancelRequested_ = true;
}

bool QXSPluginModeManager::applyRequested() const
{
    std::lock_guard lock(mutex_);
    return applyRequested_;
}

bool QXSPluginModeManager::cancelRequested() const
{
    std::lock_guard lock(mutex_);
    return cancelRequested_;
}
