/*
 * Keeps a list of saved steps and a current level in it, and moves between levels by asking a
 * delegate to save or restore a state under a UUID. Registration saves the state, puts the step at
 * the current level, cuts the steps beyond it and trims the oldest above the limit. When the level
 * equals the step count, the live edit has no step of its own, so a force-save step is added
 * before the level changes. A restore in progress blocks registration, and a raised disable
 * counter blocks ordinary steps until the registration window runs its finish.
 */
#include "core/ImageProcessing/History/QXHistoryManager.h"

#include "core/ImageProcessing/History/QXHistoryRegistrationWindow.h"

#include "frameworks/QXAdditions.h"
#include "platform/Log.h"

#include <QMetaObject>

namespace {

// Keys of a step dictionary. The delegate answers a save with the separate kQXHistory keys, which
// registration translates into these.
const QString kUUID = QStringLiteral("uuid");
const QString kHash = QStringLiteral("hash");
const QString kCropInfo = QStringLiteral("cropInfo");
const QString kImageOrientation = QStringLiteral("imageOrientation");
const QString kAdditionalInfo = QStringLiteral("additionalInfo");
const QString kActionName = QStringLiteral("actionName");
const QString kNeedProgress = QStringLiteral("needProgress");

} // namespace

QXHistoryManager::QXHistoryManager()
    : context_(std::make_unique<QObject>())
{
    // A gesture's first press comes before its first registration.
    QXHistoryRegistrationWindow::watchApplication();
    reset();
}

QXHistoryManager::~QXHistoryManager()
{
    // Dropped first, so that queued calls bound to it cannot run on a manager whose folders are
    // being removed.
    context_.reset();
    resetOneStepHistoryFolder();
    clearHistory();
}

// Leaves the delegate, the identificator, edited_, disableLevel_ and the temporary mode as they
// are, and asks for no state file to be removed.
void QXHistoryManager::reset()
{
    maxLevelsOfHistory_ = kQXHistoryLevelMax;
    historyDicts_.clear();
    currentLevelOfHistory_ = 0;
    lastSavedLevel_ = 0;
    levelOfHistoryNeededToApply_ = kQXHistoryLevelNotFound;
    firstHistoryStepName_ = QStringLiteral("Original");
    userInteractionsEnabled_ = true;
}

QString QXHistoryManager::identificator() const
{
    // Made on the first request and then kept; setting an empty one brings a new UUID at the next
    // call.
    if (identificator_.isEmpty())
        identificator_ = stringWithUUID();
    return identificator_;
}

std::uint64_t QXHistoryManager::levelsOfHistory() const
{
    if (!userInteractionsEnabled_)
        return 1;
    // Level 0 counts as well: three steps at level 3 give 3 + 1 = 4. After one undo the force-save
    // step makes the list four long, and level 2 gives 4 again.
    return currentLevelOfHistory_ < levelCount() ? levelCount() : currentLevelOfHistory_ + 1;
}

bool QXHistoryManager::canRedo() const
{
    // The last step must lie beyond the next level, because its file holds the state to restore
    // there: with four steps, level 2 can redo to 3, but level 3 cannot go on.
    return userInteractionsEnabled_ && currentLevelOfHistory_ < kQXHistoryLevelMax
        && currentLevelOfHistory_ + 1 < levelCount();
}

bool QXHistoryManager::edited() const
{
    // With no steps, or with a level still waiting to be applied, the flag is ignored.
    if (historyDicts_.isEmpty() || levelOfHistoryNeededToApply_ != kQXHistoryLevelNotFound)
        return false;
    return edited_;
}

bool QXHistoryManager::isForceSaveStep(const QVariantMap& step) const
{
    return step.value(kActionName).toString() == kQXHistoryForceSaveActionName;
}

void QXHistoryManager::postCurrentLevelDidChange()
{
    mainThredPostNotificationName(QXHistoryCurrentLevelDidChangeNotification,
        platform::NotificationObject(static_cast<QXHistoryManagerProtocol*>(this)));
}

// MARK: registration

void QXHistoryManager::registerHistoryWithActionName(const QString& name)
{
    registerHistoryWithActionNameAdditionalInfoNeedProgress(name, QVariant(), showProgressByDefault_);
}

void QXHistoryManager::registerHistoryWithActionNameAdditionalInfo(const QString& name, const QVariant& info)
{
    registerHistoryWithActionNameAdditionalInfoNeedProgress(name, info, showProgressByDefault_);
}

void QXHistoryManager::registerHistoryWithActionNameNeedProgress(const QString& name, bool needProgress)
{
    registerHistoryWithActionNameAdditionalInfoNeedProgress(name, QVariant(), needProgress);
}

void QXHistoryManager::registerHistoryWithActionNameAdditionalInfoNeedProgress(const QString& name, const QVariant& info,
    bool needProgress)
{
    // A restore changes the edit itself, and a registration set off by that must not become a new
    // step.
    if (applyingHistoryLevel_)
        return;
    // Force saves pass the disable counter, since a level change must be able to keep the live
    // edit even in the middle of a gesture.
    const bool forceSave = name == kQXHistoryForceSaveActionName;
    if (disableHistoryRegistration() && !forceSave) {
        // One gesture, one step: later registrations only refresh the step's extra text.
        if (info.isValid() && !historyDicts_.isEmpty() && historyDicts_.last().value(kActionName).toString() == name)
            historyDicts_.last().insert(kAdditionalInfo, info);
        return;
    }

    // Edited even when the save below fails: the live edit changes all the same.
    edited_ = true;
    dropCachedHistorySizes();
    // Raised on every path from here on and lowered by finishRegistration, so later registrations
    // add no step until the window finishes.
    disableLevel_ += 1;

    // Happens after an undo and a redo back to the top: one action leaves two steps at level 1,
    // the second being the force save.
    if (levelCount() == currentLevelOfHistory_ + 1 && isForceSaveStep(historyDicts_.last())) {
        // The force-save step's file already holds the live edit: take it over.
        const QVariantMap taken = historyDicts_.takeLast();
        QVariantMap fields;
        // Only what describes the saved file is carried over; name, extra text and progress flag
        // come from the new registration.
        for (const QString& key : {kHash, kCropInfo, kImageOrientation})
            if (taken.contains(key))
                fields.insert(key, taken.value(key));
        completeRegistration(name, info, needProgress, taken.value(kUUID).toString(), fields);
    } else if (auto delegate = this->delegate()) {
        const QString uuid = stringWithUUID();
        std::weak_ptr<int> alive = alive_;
        // Shared with the handler, so it stays valid if the delegate keeps the handler after this
        // method returns.
        auto completed = std::make_shared<bool>(false);
        delegate->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(
            *this, uuid, [this, alive, completed, name, info, needProgress, uuid](const std::optional<QVariantMap>& saved) {
                // The alive check must come first: the captured this may be used only while the
                // manager exists.
                if (alive.expired() || *completed)
                    return;
                *completed = true;
                // A failed save adds no step and leaves the level alone; the finish below still
                // runs.
                if (!saved)
                    return;
                QVariantMap fields;
                if (saved->contains(kQXHistoryHashKey))
                    fields.insert(kHash, saved->value(kQXHistoryHashKey));
                if (saved->contains(kQXHistoryCropDescriptionKey))
                    fields.insert(kCropInfo, saved->value(kQXHistoryCropDescriptionKey));
                if (saved->contains(kQXHistoryDictionaryOrientationKey))
                    fields.insert(kImageOrientation, saved->value(kQXHistoryDictionaryOrientationKey));
                completeRegistration(name, info, needProgress, uuid, fields);
            });
        if (!*completed)
            QX_LOG(QStringLiteral("the history delegate did not finish saving \"%1\" before returning").arg(name));
        // A late completion would find the list moved on: it is dropped.
        *completed = true;
    }

    // Stands outside the branches, so a failed save or a missing delegate also gets its matching
    // decrement.
    QXHistoryRegistrationWindow::shared().performFinish(context_.get(), [this, name] { finishRegistration(name); });
}

void QXHistoryManager::finishRegistration(const QString& name)
{
    Q_UNUSED(name);
    disableLevel_ -= 1;
}

void QXHistoryManager::completeRegistration(const QString& name, const QVariant& info, bool needProgress,
    const QString& uuid, const QVariantMap& fields)
{
    QVariantMap step;
    step.insert(kUUID, uuid);
    step.insert(fields);
    if (info.isValid())
        step.insert(kAdditionalInfo, info);
    if (!name.isEmpty())
        step.insert(kActionName, name);
    if (needProgress)
        step.insert(kNeedProgress, true);

    // The level can lie past the end after applyHistoryWithNewHistoryDictsArray, so the index is
    // clamped to the step count.
    historyDicts_.insert(qsizetype(std::min<std::uint64_t>(currentLevelOfHistory_, levelCount())), step);
    // Cuts the old redo steps, which the insert has pushed behind the new one: four steps at level
    // 1 become five, and the loop stops at two.
    while (levelCount() >= currentLevelOfHistory_ + 2)
        removeStateWithDictionary(historyDicts_.last());
    // A limit of 0 means no limit; otherwise the oldest steps go first.
    while (maxLevelsOfHistory_ != 0 && levelCount() > maxLevelsOfHistory_)
        removeStateWithDictionary(historyDicts_.first());
    currentLevelOfHistory_ = levelCount();
    resetOneStepHistoryFolder();
    // Keeps the start of temporary mode below the new step: with a start of 3, an undo to level 1
    // and a new step give level 2, so the start becomes 1.
    if (temporaryHistoryMode_ && currentLevelOfHistory_ <= temporaryHistoryLevel_)
        temporaryHistoryLevel_ = currentLevelOfHistory_ > 0 ? currentLevelOfHistory_ - 1 : 0;
    // A force save is not announced, because saveCurrentSatateIfNeaded puts the level straight
    // back.
    if (name != kQXHistoryForceSaveActionName)
        postCurrentLevelDidChange();
}

// MARK: levels

void QXHistoryManager::setCurrentLevelOfHistory(std::uint64_t level)
{
    if (level == currentLevelOfHistory_ || level > levelCount() || applyingHistoryLevel_)
        return;
    auto delegate = this->delegate();
    if (!delegate)
        return;
    edited_ = true;
    resetOneStepHistoryFolder();

    // Read before the force save, which appends a step and may trim the first one, shifting the
    // indexes.
    const QString uuid = level < levelCount() ? historyDicts_.at(qsizetype(level)).value(kUUID).toString() : QString();
    saveCurrentSatateIfNeaded();

    // Set only after the force save, since registration returns at once while this flag is set.
    applyingHistoryLevel_ = true;
    std::weak_ptr<int> alive = alive_;
    delegate->historyManagerRestoreStateForUUIDCompletionHandler(
        *this, uuid, [this, alive, level](const std::optional<QVariantMap>& restored) {
            if (alive.expired())
                return;
            // Cleared on failure too, or undo, redo and registration would stay blocked. A failed
            // restore keeps the old level.
            applyingHistoryLevel_ = false;
            if (restored)
                currentLevelOfHistory_ = level;
            else
                QX_LOG(QStringLiteral("Can't apply level of history %1").arg(qint64(level)));
        });
    postCurrentLevelDidChange();
}

void QXHistoryManager::undo()
{
    if (canUndo())
        setCurrentLevelOfHistory(currentLevelOfHistory_ - 1);
}

void QXHistoryManager::redo()
{
    if (canRedo())
        setCurrentLevelOfHistory(currentLevelOfHistory_ + 1);
}

void QXHistoryManager::saveCurrentSatateIfNeaded()
{
    // At a lower level the step at that index already has a file for the current state.
    if (currentLevelOfHistory_ != levelCount())
        return;
    if (!historyDicts_.isEmpty() && isForceSaveStep(historyDicts_.last()))
        return;
    // Registration moves the level up to the new count. Putting it back leaves the force save
    // beyond the level: three steps at level 3 become four, still at level 3.
    const std::uint64_t noted = currentLevelOfHistory_;
    registerHistoryWithActionName(kQXHistoryForceSaveActionName);
    currentLevelOfHistory_ = noted;
}

void QXHistoryManager::resaveCurrentState()
{
    auto delegate = this->delegate();
    if (currentLevelOfHistory_ >= levelCount()) {
        saveCurrentSatateIfNeaded();
        return;
    }
    if (!delegate)
        return;
    // Both branches overwrite the file of the step at the current level; here that step is also
    // the last one.
    if (levelCount() == currentLevelOfHistory_ + 1)
        delegate->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(*this, historyDicts_.last().value(kUUID).toString(),
            nullptr);
    else
        delegate->historyManagerSaveStateForHistoryWithUUIDCompletionHandler(
            *this, historyDicts_.at(qsizetype(currentLevelOfHistory_)).value(kUUID).toString(), nullptr);
}

// MARK: removal

bool QXHistoryManager::canRemoveTemporarySavedDictState(const QVariantMap& step) const
{
    // Decides about the state file, not the list entry: a step can leave the list while its file
    // stays. In temporary mode the files of set-aside steps are kept, because the saved list still
    // names them.
    bool answer = historyDicts_.contains(step);
    const bool setAside = savedDictsForTemporaryHistoryMode_ && savedDictsForTemporaryHistoryMode_->contains(step);
    if (temporaryHistoryMode_) {
        if (setAside)
            answer = false;
    } else if (!answer && setAside) {
        answer = true;
        // A real step that took over a set-aside force-save step's file keeps it.
        const QString uuid = step.value(kUUID).toString();
        const QString name = step.value(kActionName).toString();
        for (const QVariantMap& other : historyDicts_) {
            if (other.value(kUUID).toString() == uuid && other.value(kActionName).toString() != name) {
                answer = false;
                break;
            }
        }
    }
    return answer;
}

void QXHistoryManager::removeStateWithDictionary(const QVariantMap& step)
{
    const QVariantMap copy = step; // `step` may live in the list
    dropCachedHistorySizes();
    auto delegate = this->delegate();
    // Must come before the list entry is dropped, because the check looks for the step in the
    // list.
    if (delegate && !autoClearOldStatesDataDisabled_ && canRemoveTemporarySavedDictState(copy))
        delegate->historyManagerRemoveStateForUUID(*this, copy.value(kUUID).toString());
    historyDicts_.removeAll(copy);
}

void QXHistoryManager::removeRedoSteps()
{
    // Leaves one step beyond the level, whose file holds the current state: five steps at level 2
    // are cut to three.
    while (!historyDicts_.isEmpty() && levelCount() >= currentLevelOfHistory_ + 2)
        removeStateWithDictionary(historyDicts_.last());
}

// MARK: lists

QStringList QXHistoryManager::subtractedUUIDs(const QString& uuid) const
{
    QStringList uuids;
    auto collect = [&](const QList<QVariantMap>& steps) {
        for (const QVariantMap& step : steps) {
            const QString value = step.value(kUUID).toString();
            if (value != uuid)
                uuids.append(value);
        }
    };
    collect(historyDicts_);
    if (savedDictsForTemporaryHistoryMode_)
        collect(*savedDictsForTemporaryHistoryMode_);
    return uuids;
}

QVariant QXHistoryManager::additionalInfoOfLevel(std::uint64_t level) const
{
    // Level N is reached by step N - 1, so level 0, the starting state, has no info.
    if (level == 0 || level > levelCount())
        return QVariant();
    return historyDicts_.at(qsizetype(level - 1)).value(kAdditionalInfo);
}

QVariantMap QXHistoryManager::actionDictionaryWithUUID(const QString& uuid) const
{
    for (const QVariantMap& step : historyDicts_)
        if (step.value(kUUID).toString() == uuid)
            return step;
    if (savedDictsForTemporaryHistoryMode_)
        for (const QVariantMap& step : *savedDictsForTemporaryHistoryMode_)
            if (step.value(kUUID).toString() == uuid)
                return step;
    return QVariantMap();
}

QVariantList QXHistoryManager::historyDictsArray() const
{
    QVariantList steps;
    steps.reserve(historyDicts_.size());
    for (const QVariantMap& step : historyDicts_)
        steps.append(step);
    return steps;
}

void QXHistoryManager::applyHistoryWithNewHistoryDictsArray(const QVariantList& steps)
{
    // The old steps are dropped without asking the delegate to remove their files.
    historyDicts_.clear();
    for (const QVariant& step : steps)
        if (step.typeId() == QMetaType::QVariantMap)
            historyDicts_.append(step.toMap());
    // Replaces the last step's own name, so that it stands for the live edit like a step from
    // saveCurrentSatateIfNeaded.
    if (!historyDicts_.isEmpty())
        historyDicts_.last().insert(kActionName, kQXHistoryForceSaveActionName);
    // A marker and not a position in the list: canRedo is false at this value.
    currentLevelOfHistory_ = kQXHistoryLevelMax;
}
