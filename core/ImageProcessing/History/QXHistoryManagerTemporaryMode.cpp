// Temporary mode: previews register ordinary steps that are later kept, collapsed or
// thrown away.
#include "core/ImageProcessing/History/QXHistoryManager.h"

void QXHistoryManager::startTemporaryHistoryMode()
{
    if (temporaryHistoryMode_)
        cancelTemporaryHistory();
    savedDictsForTemporaryHistoryMode_.reset();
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
    const QList<QVariantMap> setAside = *savedDictsForTemporaryHistoryMode_;
    for (const QVariantMap& step : setAside)
        removeStateWithDictionary(step);
    savedDictsForTemporaryHistoryMode_.reset();
}

void QXHistoryManager::applyTemporaryAndRemoveSameLogicSteps(bool collapse)
{
    if (collapse && currentLevelOfHistory_ > temporaryHistoryLevel_) {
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
    if (currentLevelOfHistory_ > temporaryHistoryLevel_)
        setCurrentLevelOfHistory(temporaryHistoryLevel_);
    while (!historyDicts_.isEmpty() && levelCount() >= temporaryHistoryLevel_ + 1) {
        const QVariantMap last = historyDicts_.last();
        if (savedDictsForTemporaryHistoryMode_ && savedDictsForTemporaryHistoryMode_->contains(last)) {
            // A set-aside step comes back below: its file stays.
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
    if (currentLevelOfHistory_ < levelCount() && isForceSaveStep(historyDicts_.last()))
        removeStateWithDictionary(historyDicts_.last());
    saveCurrentSatateIfNeaded();
    while (levelCount() > 1 && actionNameOfLevel(levelCount() - 1) == actionNameOfLevel(levelCount() - 2)) {
        const std::uint64_t count = levelCount();
        const std::uint64_t index = currentLevelOfHistory_ == count - 1 ? count - 2 : count - 1;
        if (temporaryHistoryMode_ && index <= temporaryHistoryLevel_)
            break;
        removeStateWithDictionary(historyDicts_.at(qsizetype(index)));
        if (currentLevelOfHistory_ > levelCount() - 1)
            currentLevelOfHistory_ -= 1;
    }
}
