/*
 * An undo model for one document that leaves the saving and restoring of states to a delegate. The
 * step list and the current level are its central state: registration adds to them, undo and redo
 * move the level, and steps set aside for temporary mode are kept in a second list. A step is a
 * variant map with a UUID, which is all the delegate gets to find the saved state. Because
 * delegate handlers and queued calls may come back later, they are tied to members that end with
 * the manager.
 */
#pragma once

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// The undo history of one document: the step list, the levels, registration, the history
// folder with its texture cache, the form stored in documents, temporary mode for previews
// and the localised step names.
class QXHistoryManager : public QXHistoryManagerProtocol {
public:
    QXHistoryManager();
    // Removes the manager's history folder.
    ~QXHistoryManager() override;
    // Two copies would both claim the same state files and the history folder that the destructor
    // removes.
    QXHistoryManager(const QXHistoryManager&) = delete;
    QXHistoryManager& operator=(const QXHistoryManager&) = delete;

    // Steps and levels
    void reset() override;
    // The three shorter forms end up here; they pass no extra text, or the default progress
    // setting, where the caller gives none.
    void registerHistoryWithActionNameAdditionalInfoNeedProgress(const QString& name, const QVariant& info,
        bool needProgress) override;
    void registerHistoryWithActionNameAdditionalInfo(const QString& name, const QVariant& info) override;
    void registerHistoryWithActionNameNeedProgress(const QString& name, bool needProgress) override;
    void registerHistoryWithActionName(const QString& name) override;
    void undo() override;
    void redo() override;
    bool applyingHistoryLevel() const override { return applyingHistoryLevel_; }
    // Acts only when the level equals the step count and the last step is not already a force
    // save; the level stays where it was.
    void saveCurrentSatateIfNeaded() override;
    // Overwrites the state file of the current level's step, or adds a force-save step when the
    // level has none.
    void resaveCurrentState() override;
    void removeRedoSteps() override;
    // The UUIDs of all steps except the given one, set-aside steps included; a UUID used in both
    // lists appears twice.
    QStringList subtractedUUIDs(const QString& uuid) const override;
    QVariant additionalInfoOfLevel(std::uint64_t level) const override;
    // The first step with that "uuid", else the first such set-aside step; empty when none.
    QVariantMap actionDictionaryWithUUID(const QString& uuid) const;
    QVariantList historyDictsArray() const override;
    // Entries that are not maps are skipped, and the last step kept becomes a force-save step.
    void applyHistoryWithNewHistoryDictsArray(const QVariantList& steps) override;

    // Null once the delegate is gone. Callers hold the returned pointer during a call, so the
    // delegate cannot disappear halfway through.
    std::shared_ptr<QXHistoryManagerDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<QXHistoryManagerDelegate>& delegate) override { delegate_ = delegate; }
    std::uint64_t maxLevelsOfHistory() const override { return maxLevelsOfHistory_; }
    // Stores the limit only; steps above it are trimmed at the next completed registration.
    void setMaxLevelsOfHistory(std::uint64_t limit) override { maxLevelsOfHistory_ = limit; }
    std::uint64_t levelsOfHistory() const override;
    // Counts the force-save step too, so three actions followed by an undo give 4.
    std::uint64_t levelCount() const { return std::uint64_t(historyDicts_.size()); }
    bool isHistoryClear() const override { return historyDicts_.isEmpty(); }
    std::uint64_t currentLevelOfHistory() const override { return currentLevelOfHistory_; }
    // More than an assignment: the delegate is asked to restore the state, and the level changes
    // only when it reports success. Levels above the step count are ignored, and so is a call
    // during another restore.
    void setCurrentLevelOfHistory(std::uint64_t level) override;
    QString identificator() const override;
    void setIdentificator(const QString& identificator) { identificator_ = identificator; }
    // Level 0 is the state before the first step, so nothing lies below it.
    bool canUndo() const override { return userInteractionsEnabled_ && currentLevelOfHistory_ > 0; }
    bool canRedo() const override;
    bool disableHistoryRegistration() const override { return disableLevel_ > 0; }
    // Calls nest and must be balanced: true, true, false leaves the counter at 1 and registration
    // still disabled.
    void setDisableHistoryRegistration(bool disable) override { disableLevel_ += disable ? 1 : -1; }
    QString firstHistoryStepName() const override { return firstHistoryStepName_; }
    void setFirstHistoryStepName(const QString& name) override { firstHistoryStepName_ = name; }
    bool showProgressByDefault() const override { return showProgressByDefault_; }
    void setShowProgressByDefault(bool show) override { showProgressByDefault_ = show; }
    bool edited() const override;
    // Sets the flag alone; edited() still answers false while there are no steps.
    void setEdited(bool edited) override { edited_ = edited; }
    bool userInteractionsEnabled() const override { return userInteractionsEnabled_; }
    void setUserInteractionsEnabled(bool enabled) override { userInteractionsEnabled_ = enabled; }
    bool autoClearOldStatesDataDisabled() const { return autoClearOldStatesDataDisabled_; }
    // While on, steps still leave the list, but the delegate is not asked to remove their state
    // files.
    void setAutoClearOldStatesDataDisabled(bool disabled) { autoClearOldStatesDataDisabled_ = disabled; }

    // Storage
    // Removes "<container>/History" with every history in it.
    static bool clearHistoryRoot();
    static QString historyRootPath();
    bool clearHistory() override;
    void clearCachedInitialTexture() override;
    QString resourcesPath() const override;
    QString oneStepHistoryPath() const override;
    QString historyPath() const override;
    QString cachedInitialTexturePath() const override;
    QString cachedPathForTextureWithPath(const QString& path) override;
    QString updateCacheTextureWithPath(const QString& path) override;
    // A new copy of `path` in the resources folder; empty when the copy failed.
    QString forcedUpdateCacheTextureWithPath(const QString& path);
    QString newTexturePathWithExtension(const QString& extension) const override;
    void saveBookmarkForPath(const QString& path) override;
    QByteArray bookmarkForPath(const QString& path) const;
    static QString resolvedPathForBookmark(const QByteArray& bookmark);
    QString originalResolvedPathForTextureWithPath(const QString& path) const;
    void deleteTextureWithName(const QString& name) override;
    void makeOneStepHistoryFolderIfNeaded() override;
    void resetOneStepHistoryFolder();
    void historySizeInBytesAllStepsCompletionHandler(bool allSteps, std::function<void(double)> handler) override;
    void historySizeInBytesAllStepsWithOriginalResourcesCompletionHandler(bool allSteps, bool withOriginalResources,
        std::function<void(double)> handler) override;
    double origResourcesSizeForFolder(const QString& folder) const;
    QVariantMap cachedTexturesDict() const { return cachedTexturesDict_; }
    QVariantMap cachedTexturesAccessoryBookmarks() const { return cachedTexturesAccessoryBookmarks_; }

    // Documents
    void initHistoryInfoDict(const QVariantMap& dictionary) override;
    void applyHistoryDictRestoreHistory(const QVariantMap& dictionary, bool restore) override;
    void addHistoryStepsFromInfoDict(const QVariantMap& dictionary) override;
    QVariantMap historyDictWithResourcesDataFullHistory(bool resources, bool fullHistory) override;
    QVariantMap historyDictWithResourcesData(bool resources) override;
    void restoreHistory() override;
    void updateLastStepNameTo(const QString& name);
    void unload() override;
    std::uint64_t lastSavedLevel() const override { return lastSavedLevel_; }
    void setLastSavedLevel(std::uint64_t level) override;
    std::uint64_t levelOfHistoryNeededToApply() const override { return levelOfHistoryNeededToApply_; }
    // While this differs from kQXHistoryLevelNotFound, edited() answers false.
    void setLevelOfHistoryNeededToApply(std::uint64_t level) override { levelOfHistoryNeededToApply_ = level; }

    // Adds "NormalizedValue" to the temperature and tint parameters of every state file of the
    // history folder, from each texture's as-shot white balance. `cache`: texture path ->
    // {"Temperature", "Tint"} as shot, or empty for an image without white-balance data.
    void migrateToNormalizedTemperatureAndTint() override;
    QVariantMap addNormalizedValuesToLayerStateTextureTemperatureTintDicts(const QVariantMap& state, QVariantMap& cache);
    static QVariantMap addNormalizedValuesToLayerStateTexturePathTextureTemperatureTintDicts(const QVariantMap& state,
        const QString& path,
        QVariantMap& cache);
    static QVariantList addNormalizedValuesToEffectsTexturePathTextureTemperatureTintDicts(const QVariantList& effects,
        const QString& path,
        QVariantMap& cache);
    // Sets each "NormalizedValue" that is missing; a value that is not a number sets nothing.
    static void addNormalizedTemperatureAndTintToTemperatureDictionaryAndTintDictionary(double temperature, double tint,
        QVariantMap& temperatureDictionary,
        QVariantMap& tintDictionary);
    // The as-shot white balance of an image; the image reader unless replaced (tests).
    using TemperatureAndTintLookup = std::function<bool(const QString& path, float* temperature, float* tint)>;
    // An empty lookup restores the image reader.
    static void setTemperatureAndTintLookup(TemperatureAndTintLookup lookup);

    // Temporary mode
    void startTemporaryHistoryMode() override;
    void applyTemporaryAndRemoveSameLogicSteps(bool collapse) override;
    void applyTemporaryHistory() override;
    void cancelTemporaryHistory() override;
    void removeLastStatesWithSameLogic() override;
    bool temporaryHistoryMode() const override { return temporaryHistoryMode_; }
    // Switches the flag only; it neither sets steps aside nor notes a starting level.
    void setTemporaryHistoryMode(bool on) override { temporaryHistoryMode_ = on; }
    std::uint64_t temporaryHistoryLevel() const { return temporaryHistoryLevel_; }

    // Step names
    QString unlocalizedActionNameOfLevel(std::uint64_t level) const;
    QString actionNameOfLevel(std::uint64_t level) const override;
    QString undoActionName() const override;
    QString redoActionName() const override;
    static QString localizeTwoPartFormatIfExistsInString(const QString& format, const QString& text);
    static QString localizeSubstringIfExistsInString(const QString& format, const QString& text);
    static QString localizeStringUsingDelimeter(const QString& text, const QString& delimiter);

private:
    // Lowers the disable counter that a registration raised, so it must run exactly once for each
    // of them.
    void finishRegistration(const QString& name);
    // The common end of both registration paths, a fresh save and a taken-over force save. The
    // saved fields must already use the step's own keys, because they are copied in unchanged.
    void completeRegistration(const QString& name, const QVariant& info, bool needProgress, const QString& uuid,
        const QVariantMap& saved);
    // The argument may refer to an element of the step list itself. Every equal step is dropped,
    // even when its state file has to stay.
    void removeStateWithDictionary(const QVariantMap& step);
    // True when the state file may go; a file that another step uses under a different name is
    // kept.
    bool canRemoveTemporarySavedDictState(const QVariantMap& step) const;
    bool isForceSaveStep(const QVariantMap& step) const;
    void postCurrentLevelDidChange();
    // Called whenever a registration or a removal is about to change the steps, as sizes worked
    // out earlier no longer fit.
    void dropCachedHistorySizes() { cashedHistorySizes_.reset(); }
    // Writes the "statesDict" and "resourcesDict" entries of a history dictionary.
    void writeStatesAndResources(const QVariantMap& dictionary);
    bool isInsideResources(const QString& path) const;

    // Weak, so the manager does not keep its delegate alive, even if the delegate owns the
    // manager.
    std::weak_ptr<QXHistoryManagerDelegate> delegate_;
    // Mutable, because the const getter creates the value on first use.
    mutable QString identificator_;
    // Oldest first. The file of step i holds the state at level i, while the step's name and extra
    // text describe the change that leads to level i + 1.
    QList<QVariantMap> historyDicts_;
    std::uint64_t maxLevelsOfHistory_ = kQXHistoryLevelMax;
    // Runs from 0 to the step count; kQXHistoryLevelMax stands here after the step list has been
    // replaced as a whole.
    std::uint64_t currentLevelOfHistory_ = 0;
    std::uint64_t lastSavedLevel_ = 0;
    std::uint64_t levelOfHistoryNeededToApply_ = kQXHistoryLevelNotFound;
    QString firstHistoryStepName_ = QStringLiteral("Original");
    // Set from the restore request until its handler runs. The delegate must therefore call the
    // handler on failure too, or registrations and level changes stay blocked.
    bool applyingHistoryLevel_ = false;
    // A counter and not a flag, because callers and running registrations can disable at the same
    // time; registration is open at 0 or below.
    std::int64_t disableLevel_ = 0;
    bool userInteractionsEnabled_ = true;
    bool showProgressByDefault_ = false;
    // Set as soon as a registration starts or a level change is accepted, whether or not the
    // delegate succeeds.
    bool edited_ = false;
    bool autoClearOldStatesDataDisabled_ = false;
    bool temporaryHistoryMode_ = false;
    std::uint64_t temporaryHistoryLevel_ = 0;
    // Holds no list at all when no steps are set aside, which differs from an empty list.
    std::optional<QList<QVariantMap>> savedDictsForTemporaryHistoryMode_;
    QVariantMap cachedTexturesDict_;
    QVariantMap cachedTexturesAccessoryBookmarks_;
    // Empty after the steps have changed, until sizes are stored again.
    std::optional<QVariantMap> cashedHistorySizes_;
    // Completion handlers that outlive the manager find this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Queued calls (the registration finish, size results) die with the manager.
    std::unique_ptr<QObject> context_;
};
