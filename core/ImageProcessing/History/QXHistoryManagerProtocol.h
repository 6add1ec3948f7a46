/*
 * Declares the abstract undo history of a document and the constants that its callers share. Steps
 * are addressed by unsigned 64-bit levels, while step information and whole documents cross the
 * interface as Qt variants, so a caller needs no concrete manager type. Registration, undo and
 * redo work on the list of steps, and the storage calls deal in file paths and sizes. Temporary
 * mode has an order of calls: it is started first, previews are registered, and then one of the
 * apply calls or the cancel call ends it.
 */
#pragma once

#include "core/ImageProcessing/History/QXHistoryManagerDelegate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

// "No level": the platform's not-found value (the largest signed 64-bit integer).
inline constexpr std::uint64_t kQXHistoryLevelNotFound = 0x7fffffffffffffffULL;
// The largest level; also "no limit" for the number of kept steps.
inline constexpr std::uint64_t kQXHistoryLevelMax = 0x7fffffffffffffffULL;

// Being inline, each name is one object for the whole program, however many source files include
// the header.
inline const QString QXHistoryCurrentLevelDidChangeNotification = QStringLiteral("QXHistoryCurrentLevelDidChangeNotification");
inline const QString QXHistoryLastSavedLevelDidChangeNotification = QStringLiteral("QXHistoryLastSavedLevelDidChangeNotification");

// The name of the pseudo step that holds the live top-level edit.
inline const QString kQXHistoryForceSaveActionName = QStringLiteral("--FORCE SAVE--");

// The undo history of one document. Every operation runs on the main thread.
class QXHistoryManagerProtocol {
public:
    // Virtual, so that deleting a manager through this interface also runs the destructor of the
    // implementation.
    virtual ~QXHistoryManagerProtocol() = default;

    // Steps and levels
    virtual void reset() = 0;
    virtual void registerHistoryWithActionNameAdditionalInfoNeedProgress(const QString& name, const QVariant& info,
        bool needProgress)
        = 0;
    virtual void registerHistoryWithActionNameAdditionalInfo(const QString& name, const QVariant& info) = 0;
    virtual void registerHistoryWithActionNameNeedProgress(const QString& name, bool needProgress) = 0;
    virtual void registerHistoryWithActionName(const QString& name) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual bool applyingHistoryLevel() const = 0;
    // Work that copies state files or compares the last steps calls this first, so that it sees
    // the current state as well.
    virtual void saveCurrentSatateIfNeaded() = 0;
    virtual void resaveCurrentState() = 0;
    virtual void removeRedoSteps() = 0;
    virtual QStringList subtractedUUIDs(const QString& uuid) const = 0;
    virtual QVariant additionalInfoOfLevel(std::uint64_t level) const = 0;
    virtual QVariantList historyDictsArray() const = 0;
    virtual void applyHistoryWithNewHistoryDictsArray(const QVariantList& steps) = 0;

    virtual std::shared_ptr<QXHistoryManagerDelegate> delegate() const = 0;
    // The weak pointer leaves ownership with the caller. The getter can therefore answer null, and
    // its result must be checked and held for as long as it is used.
    virtual void setDelegate(const std::weak_ptr<QXHistoryManagerDelegate>& delegate) = 0;
    virtual std::uint64_t maxLevelsOfHistory() const = 0;
    virtual void setMaxLevelsOfHistory(std::uint64_t limit) = 0;
    virtual std::uint64_t levelsOfHistory() const = 0;
    virtual bool isHistoryClear() const = 0;
    // The level may equal the number of steps. With three steps, levels 0 to 2 name a step and 3
    // stands past the last one, so compare it with the count before using it as an index.
    virtual std::uint64_t currentLevelOfHistory() const = 0;
    virtual void setCurrentLevelOfHistory(std::uint64_t level) = 0;
    virtual QString identificator() const = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual bool disableHistoryRegistration() const = 0;
    virtual void setDisableHistoryRegistration(bool disable) = 0;
    virtual QString firstHistoryStepName() const = 0;
    virtual void setFirstHistoryStepName(const QString& name) = 0;
    virtual bool showProgressByDefault() const = 0;
    virtual void setShowProgressByDefault(bool show) = 0;
    virtual bool edited() const = 0;
    virtual void setEdited(bool edited) = 0;
    virtual bool userInteractionsEnabled() const = 0;
    virtual void setUserInteractionsEnabled(bool enabled) = 0;

    // Storage
    virtual bool clearHistory() = 0;
    virtual void clearCachedInitialTexture() = 0;
    // Creates the folder when it is missing, although the method is const.
    virtual QString resourcesPath() const = 0;
    // Only builds the path. Whether the folder exists tells if a one-step copy has already been
    // made.
    virtual QString oneStepHistoryPath() const = 0;
    virtual QString historyPath() const = 0;
    virtual QString cachedInitialTexturePath() const = 0;
    // Not const: when a known copy has vanished from disk, the lookup drops its entry and makes a
    // new copy. The answer is empty when no copy is known.
    virtual QString cachedPathForTextureWithPath(const QString& path) = 0;
    virtual QString updateCacheTextureWithPath(const QString& path) = 0;
    // Gives a fresh path on each call and creates no file there.
    virtual QString newTexturePathWithExtension(const QString& extension) const = 0;
    virtual void saveBookmarkForPath(const QString& path) = 0;
    virtual void deleteTextureWithName(const QString& name) = 0;
    virtual void makeOneStepHistoryFolderIfNeaded() = 0;
    // The handler may run before this call returns, when the size is already known, or later on
    // the main thread.
    virtual void historySizeInBytesAllStepsCompletionHandler(bool allSteps, std::function<void(double)> handler) = 0;
    virtual void historySizeInBytesAllStepsWithOriginalResourcesCompletionHandler(bool allSteps, bool withOriginalResources,
        std::function<void(double)> handler)
        = 0;

    // Documents
    virtual void initHistoryInfoDict(const QVariantMap& dictionary) = 0;
    virtual void applyHistoryDictRestoreHistory(const QVariantMap& dictionary, bool restore) = 0;
    virtual void addHistoryStepsFromInfoDict(const QVariantMap& dictionary) = 0;
    virtual QVariantMap historyDictWithResourcesDataFullHistory(bool resources, bool fullHistory) = 0;
    virtual QVariantMap historyDictWithResourcesData(bool resources) = 0;
    virtual void restoreHistory() = 0;
    virtual void unload() = 0;
    virtual void migrateToNormalizedTemperatureAndTint() = 0;
    virtual std::uint64_t lastSavedLevel() const = 0;
    virtual void setLastSavedLevel(std::uint64_t level) = 0;
    virtual std::uint64_t levelOfHistoryNeededToApply() const = 0;
    virtual void setLevelOfHistoryNeededToApply(std::uint64_t level) = 0;

    // Temporary mode
    virtual void startTemporaryHistoryMode() = 0;
    // With collapse, the previews are first cut down to one step; without it, this is the same as
    // applyTemporaryHistory().
    virtual void applyTemporaryAndRemoveSameLogicSteps(bool collapse) = 0;
    virtual void applyTemporaryHistory() = 0;
    virtual void cancelTemporaryHistory() = 0;
    virtual void removeLastStatesWithSameLogic() = 0;
    virtual bool temporaryHistoryMode() const = 0;
    virtual void setTemporaryHistoryMode(bool on) = 0;

    // Step names
    virtual QString actionNameOfLevel(std::uint64_t level) const = 0;
    virtual QString undoActionName() const = 0;
    virtual QString redoActionName() const = 0;
};
