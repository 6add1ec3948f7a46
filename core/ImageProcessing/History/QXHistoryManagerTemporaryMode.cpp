// Temporary mode: previews register ordinary steps that are later kept, collapsed or
// thrown away.
#include "core/ImageProcessing/History/QXHistoryManager.h"

void QXHistoryManager::startTemporaryHistoryMode()
{
    // Starting again inside the mode first throws away the earlier previews, so the new start
    // level is the old one and not a preview.
    if (temporaryHistoryMode_)
        cancelTemporaryHistory();
    savedDictsForTemporaryHistoryMode_.reset();
    // Steps from the current level on are copied, not removed. With five steps and level 3, steps
    // 3 and 4 are set aside and 3 is remembered as the start.
    if (currentLevelOfHistory_ < levelCount())
        savedDictsForTemporaryHistoryMode_ = historyDicts_.mid(qsizetype(currentLevelOfHistory_));
    temporaryHistoryMode_ = true;
    temporaryHistoryLevel_ = currentLevelOfHistory_;
}

void QXHistoryManager::applyTemporaryHistory()
{
    temporaryHistoryMode_ = false;
    if (!savedDictsForTemporaryHistoryMode_)
        return;
    // The loop walks a copy, so it does not depend on what removal does to the member.
    const QList<QVariantMap> setAside = *savedDictsForTemporaryHistoryMode_;
    for (const QVariantMap& step : setAside)
        removeStateWithDictionary(step);
    savedDictsForTemporaryHistoryMode_.reset();
}

void QXHistoryManager::applyTemporaryAndRemoveSameLogicSteps(bool collapse)
{
    if (collapse && currentLevelOfHistory_ > temporaryHistoryLevel_) {
        // Leaves one step beyond the start level. With start level 3 and six steps, steps 5 and 4
        // go and step 3 stays.
        while (!historyDicts_.isEmpty() && levelCount() >= temporaryHistoryLevel_ + 2)
            removeStateWithDictionary(historyDicts_.last());
        setCurrentLevelOfHistory(temporaryHistoryLevel_);
    }
    applyTemporaryHistory();
}

void QXHistoryManager::cancelTemporaryHistory()
{
    if (!temporaryHistoryMode_)
        return;
    temporaryHistoryMode_ = false;
    // The level goes back while the previews still exist; only then are they removed.
    if (currentLevelOfHistory_ > temporaryHistoryLevel_)
        setCurrentLevelOfHistory(temporaryHistoryLevel_);
    // Cuts the list back to the start level, so that the set-aside steps return at their old
    // positions. With start level 3, two set-aside steps and six in the list, three remain and the
    // append makes five.
    while (!historyDicts_.isEmpty() && levelCount() >= temporaryHistoryLevel_ + 1) {
        const QVariantMap last = historyDicts_.last();
        const QString uuid = last.value(QStringLiteral("uuid")).toString();
        bool setAside = false;
        if (savedDictsForTemporaryHistoryMode_)
            for (const QVariantMap& step : *savedDictsForTemporaryHistoryMode_)
                setAside = setAside || step.value(QStringLiteral("uuid")).toString() == uuid;
        if (setAside) {
            // A set-aside step, or a preview that took over a set-aside force-save step's
            // file, comes back below: the file stays.
            dropCachedHistorySizes();
            historyDicts_.removeAll(last);
        } else {
            removeStateWithDictionary(last);
        }
    }
    if (savedDictsForTemporaryHistoryMode_) {
        historyDicts_.append(*savedDictsForTemporaryHistoryMode_);
        savedDictsForTemporaryHistoryMode_.reset();
    }
}

void QXHistoryManager::removeLastStatesWithSameLogic()
{
    // The level test also proves that the list is not empty, so last() is valid.
    if (currentLevelOfHistory_ < levelCount() && isForceSaveStep(historyDicts_.last()))
        removeStateWithDictionary(historyDicts_.last());
    saveCurrentSatateIfNeaded();
    while (levelCount() > 1 && actionNameOfLevel(levelCount() - 1) == actionNameOfLevel(levelCount() - 2)) {
        const std::uint64_t count = levelCount();
        // When the current level is the last step, its older twin goes instead. With five steps
        // and level 4, step 3 is removed and the level drops to 3, still on the same step.
        const std::uint64_t index = currentLevelOfHistory_ == count - 1 ? count - 2 : count - 1;
        // Steps up to the start of temporary mode are not collapsed.
        if (temporaryHistoryMode_ && index <= temporaryHistoryLevel_)
            break;
        removeStateWithDictionary(historyDicts_.at(qsizetype(index)));
        if (currentLevelOfHistory_ > levelCount() - 1)
            currentLevelOfHistory_ -= 1;
    }
}
