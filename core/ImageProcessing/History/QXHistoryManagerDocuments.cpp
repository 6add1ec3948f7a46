// The history dictionary stored in documents, loading it, applying the saved level and
// joining another document's history.
#include "core/ImageProcessing/History/QXHistoryManager.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kHistoryDicts = QStringLiteral("historyDicts");
const QString kCachedTexturesDict = QStringLiteral("cachedTexturesDict");
const QString kCachedTexturesBookmarksDict = QStringLiteral("cachedTexturesBookmarksDict");
const QString kStatesDict = QStringLiteral("statesDict");
const QString kResourcesDict = QStringLiteral("resourcesDict");
const QString kCurrentLevelOfHistory = QStringLiteral("currentLevelOfHistory");
const QString kSynced = QStringLiteral("Synced");

QList<QVariantMap> stepsOf(const QVariantMap& dictionary)
{
    QList<QVariantMap> steps;
    for (const QVariant& step : dictionary.value(kHistoryDicts).toList())
        if (step.typeId() == QMetaType::QVariantMap)
            steps.append(step.toMap());
    return steps;
}

// A level read from a document: a non-negative whole number, else nothing.
std::optional<std::uint64_t> levelOf(const QVariantMap& dictionary)
{
    if (!dictionary.contains(kCurrentLevelOfHistory))
        return std::nullopt;
    bool ok = false;
    const qlonglong level = dictionary.value(kCurrentLevelOfHistory).toLongLong(&ok);
    if (!ok || level < 0)
        return std::nullopt;
    return std::uint64_t(level);
}

} // namespace

QVariantMap QXHistoryManager::historyDictWithResourcesData(bool resources)
{
    return historyDictWithResourcesDataFullHistory(resources, true);
}

QVariantMap QXHistoryManager::historyDictWithResourcesDataFullHistory(bool resources, bool fullHistory)
{
    saveCurrentSatateIfNeaded();

    QVariantList steps;
    if (fullHistory)
        steps = historyDictsArray();
    else if (currentLevelOfHistory_ < levelCount())
        steps.append(historyDicts_.at(qsizetype(currentLevelOfHistory_)));

    QVariantMap dictionary;
    dictionary.insert(kHistoryDicts, steps);
    dictionary.insert(kCachedTexturesDict, cachedTexturesDict_);
    dictionary.insert(kCachedTexturesBookmarksDict, cachedTexturesAccessoryBookmarks_);

    if (resources) {
        QVariantMap states;
        const QString folder = historyPath();
        for (const QVariantMap& step : std::as_const(historyDicts_)) {
            const QString uuid = step.value(QStringLiteral("uuid")).toString();
            if (!isPlainFileName(uuid))
                continue;
            const QVariant state = platform::readPropertyListFile(folder + QLatin1Char('/') + uuid + QStringLiteral(".state"));
            if (state.typeId() == QMetaType::QVariantMap)
                states.insert(uuid, state);
        }
        if (!states.isEmpty())
            dictionary.insert(kStatesDict, states);

        QVariantMap files;
        const QDir resourcesFolder(resourcesPath());
        for (const QString& name : resourcesFolder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile file(resourcesFolder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                files.insert(name, file.readAll());
        }
        if (!files.isEmpty())
            dictionary.insert(kResourcesDict, files);
    }

    dictionary.insert(kCurrentLevelOfHistory,
                      QVariant::fromValue<qulonglong>(fullHistory ? currentLevelOfHistory_ : 0));
    return dictionary;
}

void QXHistoryManager::writeStatesAndResources(const QVariantMap& dictionary)
{
    // Names come from the document: only plain file names, so nothing lands outside.
    const QVariantMap states = dictionary.value(kStatesDict).toMap();
    if (!states.isEmpty()) {
        const QString folder = historyPath();
        for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
            if (!isPlainFileName(it.key()) || it.value().typeId() != QMetaType::QVariantMap) {
                QX_LOG(QStringLiteral("skipped the stored state \"%1\"").arg(it.key()));
                continue;
            }
            platform::writePropertyListFile(folder + QLatin1Char('/') + it.key() + QStringLiteral(".state"), it.value(),
                                            platform::PropertyListFormat::Binary);
        }
    }
    const QVariantMap resources = dictionary.value(kResourcesDict).toMap();
    if (!resources.isEmpty()) {
        const QString folder = resourcesPath();
        for (auto it = resources.constBegin(); it != resources.constEnd(); ++it) {
            if (!isPlainFileName(it.key()) || it.value().typeId() != QMetaType::QByteArray) {
                QX_LOG(QStringLiteral("skipped the stored resource \"%1\"").arg(it.key()));
                continue;
            }
            platform::writeFileAtomically(folder + QLatin1Char('/') + it.key(), it.value().toByteArray());
        }
    }
}

void QXHistoryManager::initHistoryInfoDict(const QVariantMap& dictionary)
{
    applyHistoryDictRestoreHistory(dictionary, false);
}

void QXHistoryManager::applyHistoryDictRestoreHistory(const QVariantMap& dictionary, bool restore)
{
    maxLevelsOfHistory_ = kQXHistoryLevelMax;
    historyDicts_ = stepsOf(dictionary);
    cachedTexturesDict_ = dictionary.value(kCachedTexturesDict).toMap();
    cachedTexturesAccessoryBookmarks_ = dictionary.value(kCachedTexturesBookmarksDict).toMap();

    const std::optional<std::uint64_t> level = levelOf(dictionary);
    levelOfHistoryNeededToApply_ = (level && !historyDicts_.isEmpty()) ? *level : kQXHistoryLevelNotFound;
    lastSavedLevel_ = levelOfHistoryNeededToApply_;

    writeStatesAndResources(dictionary);
    currentLevelOfHistory_ = 0;
    if (restore)
        restoreHistory();
}

void QXHistoryManager::restoreHistory()
{
    if (levelOfHistoryNeededToApply_ == kQXHistoryLevelNotFound)
        return;
    const std::uint64_t needed = levelOfHistoryNeededToApply_;
    if (levelCount() == needed && !historyDicts_.isEmpty()) {
        const QVariantMap last = historyDicts_.takeLast();
        saveCurrentSatateIfNeaded();
        updateLastStepNameTo(kSynced);
        historyDicts_.append(last);
    }
    const std::uint64_t before = currentLevelOfHistory_;
    currentLevelOfHistory_ = kQXHistoryLevelMax;
    setCurrentLevelOfHistory(needed);
    // A level that could not be restored leaves the manager where it was.
    if (currentLevelOfHistory_ == kQXHistoryLevelMax)
        currentLevelOfHistory_ = before;
    lastSavedLevel_ = needed;
    levelOfHistoryNeededToApply_ = kQXHistoryLevelNotFound;
    edited_ = false;
}

void QXHistoryManager::updateLastStepNameTo(const QString& name)
{
    if (historyDicts_.isEmpty())
        return;
    const QVariantMap last = historyDicts_.takeLast();
    QVariantMap step;
    step.insert(QStringLiteral("uuid"), last.value(QStringLiteral("uuid")));
    step.insert(QStringLiteral("actionName"), name);
    historyDicts_.insert(qsizetype(std::min<std::uint64_t>(currentLevelOfHistory_, levelCount())), step);
}

void QXHistoryManager::addHistoryStepsFromInfoDict(const QVariantMap& dictionary)
{
    if (levelOfHistoryNeededToApply_ != kQXHistoryLevelNotFound) {
        currentLevelOfHistory_ = levelOfHistoryNeededToApply_;
        levelOfHistoryNeededToApply_ = kQXHistoryLevelNotFound;
    }
    removeRedoSteps();
    saveCurrentSatateIfNeaded();
    updateLastStepNameTo(kSynced);

    historyDicts_.append(stepsOf(dictionary));
    const QVariantMap textures = dictionary.value(kCachedTexturesDict).toMap();
    for (auto it = textures.constBegin(); it != textures.constEnd(); ++it)
        cachedTexturesDict_.insert(it.key(), it.value());
    const QVariantMap bookmarks = dictionary.value(kCachedTexturesBookmarksDict).toMap();
    for (auto it = bookmarks.constBegin(); it != bookmarks.constEnd(); ++it)
        cachedTexturesAccessoryBookmarks_.insert(it.key(), it.value());

    if (const std::optional<std::uint64_t> level = levelOf(dictionary))
        levelOfHistoryNeededToApply_ = *level + currentLevelOfHistory_ + 1;
    writeStatesAndResources(dictionary);
}

void QXHistoryManager::setLastSavedLevel(std::uint64_t level)
{
    if (level == lastSavedLevel_)
        return;
    lastSavedLevel_ = level;
    platform::NotificationCenter::defaultCenter().postNotificationName(
        QXHistoryLastSavedLevelDidChangeNotification, platform::NotificationObject(static_cast<QXHistoryManagerProtocol*>(this)));
}

void QXHistoryManager::unload()
{
    saveCurrentSatateIfNeaded();
    levelOfHistoryNeededToApply_ = currentLevelOfHistory_;
}
