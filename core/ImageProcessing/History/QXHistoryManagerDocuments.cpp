// The history dictionary stored in documents, loading it, applying the saved level and
// joining another document's history, and the migration to normalised temperature and tint.
#include "core/ImageProcessing/History/QXHistoryManager.h"

#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Masks/QXLayerMask.h"
#include "core/Utils/QXImageUtils.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

const QString kHistoryDicts = QStringLiteral("historyDicts");
const QString kCachedTexturesDict = QStringLiteral("cachedTexturesDict");
const QString kCachedTexturesBookmarksDict = QStringLiteral("cachedTexturesBookmarksDict");
const QString kStatesDict = QStringLiteral("statesDict");
const QString kResourcesDict = QStringLiteral("resourcesDict");
const QString kCurrentLevelOfHistory = QStringLiteral("currentLevelOfHistory");
const QString kSynced = QStringLiteral("Synced");

// Entries that are not dictionaries are dropped, so indices and levels count only the kept steps.
// A missing key gives an empty list.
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
    // Negative values must be refused before the cast, since -1 would become 18446744073709551615
    // as an unsigned level.
    if (!ok || level < 0)
        return std::nullopt;
    return std::uint64_t(level);
}

} // namespace

QVariantMap QXHistoryManager::historyDictWithResourcesData(bool resources)
{
    return historyDictWithResourcesDataFullHistory(resources, true);
}

// Builds the dictionary that applyHistoryDictRestoreHistory and addHistoryStepsFromInfoDict read
// back. With `resources` it also carries the contents of the state and resource files, so it can
// be unpacked into another folder.
QVariantMap QXHistoryManager::historyDictWithResourcesDataFullHistory(bool resources, bool fullHistory)
{
    // Saving comes first, so that the steps, level and files gathered below include the pending
    // edit.
    saveCurrentSatateIfNeaded();

    QVariantList steps;
    // Without the full history the list holds at most one step, the entry at the index of the
    // current level, and stays empty when that level has reached levelCount().
    if (fullHistory)
        steps = historyDictsArray();
    else if (currentLevelOfHistory_ < levelCount())
        steps.append(historyDicts_.at(qsizetype(currentLevelOfHistory_)));

    QVariantMap dictionary;
    dictionary.insert(kHistoryDicts, steps);
    dictionary.insert(kCachedTexturesDict, cachedTexturesDict_);
    dictionary.insert(kCachedTexturesBookmarksDict, cachedTexturesAccessoryBookmarks_);

    if (resources) {
        // Mask files still being written in the background belong in the package.
        QXLayerMask::waitForPendingMaskWrites();
        QVariantMap states;
        const QString folder = historyPath();
        for (const QVariantMap& step : std::as_const(historyDicts_)) {
            // The uuid becomes part of a path, so one that is not a plain file name is passed
            // over, as it also is when the document is read back.
            const QString uuid = step.value(QStringLiteral("uuid")).toString();
            if (!platform::isPlainFileName(uuid))
                continue;
            const QVariant state = platform::readPropertyListFile(folder + QLatin1Char('/') + uuid + QStringLiteral(".state"));
            // A state that cannot be read as a dictionary is left out, and the rest of the package
            // is still built.
            if (state.typeId() == QMetaType::QVariantMap)
                states.insert(uuid, state);
        }
        // An absent key and an empty map mean the same to writeStatesAndResources, so empty maps
        // are not stored.
        if (!states.isEmpty())
            dictionary.insert(kStatesDict, states);

        QVariantMap files;
        const QDir resourcesFolder(resourcesPath());
        // Everything in the folder is packed, hidden files included, whether or not a step names
        // it. A file that cannot be opened is skipped.
        for (const QString& name : resourcesFolder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile file(resourcesFolder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                files.insert(name, file.readAll());
        }
        if (!files.isEmpty())
            dictionary.insert(kResourcesDict, files);
    }

    // A single-step dictionary has a list of its own, so its level starts again at 0.
    dictionary.insert(kCurrentLevelOfHistory,
        QVariant::fromValue<qulonglong>(fullHistory ? currentLevelOfHistory_ : 0));
    return dictionary;
}

// Unpacks what historyDictWithResourcesDataFullHistory packed. An entry with an unsuitable name or
// type is logged and skipped without stopping the others, and a dictionary without these maps
// writes nothing.
void QXHistoryManager::writeStatesAndResources(const QVariantMap& dictionary)
{
    // Names come from the document: only plain file names, so nothing lands outside.
    const QVariantMap states = dictionary.value(kStatesDict).toMap();
    if (!states.isEmpty()) {
        const QString folder = historyPath();
        for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
            if (!platform::isPlainFileName(it.key()) || it.value().typeId() != QMetaType::QVariantMap) {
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
            // Resources are raw file contents and must be byte arrays, whereas states are
            // dictionaries and are written as property lists.
            if (!platform::isPlainFileName(it.key()) || it.value().typeId() != QMetaType::QByteArray) {
                QX_LOG(QStringLiteral("skipped the stored resource \"%1\"").arg(it.key()));
                continue;
            }
            platform::writeFileAtomically(folder + QLatin1Char('/') + it.key(), it.value().toByteArray());
        }
    }
}

// Loads the history but leaves its level pending; the live edit changes only when restoreHistory
// is called later.
void QXHistoryManager::initHistoryInfoDict(const QVariantMap& dictionary)
{
    applyHistoryDictRestoreHistory(dictionary, false);
}

// Replaces the steps and texture maps held so far; addHistoryStepsFromInfoDict is the one that
// joins instead.
void QXHistoryManager::applyHistoryDictRestoreHistory(const QVariantMap& dictionary, bool restore)
{
    maxLevelsOfHistory_ = kQXHistoryLevelMax;
    historyDicts_ = stepsOf(dictionary);
    cachedTexturesDict_ = dictionary.value(kCachedTexturesDict).toMap();
    cachedTexturesAccessoryBookmarks_ = dictionary.value(kCachedTexturesBookmarksDict).toMap();

    const std::optional<std::uint64_t> level = levelOf(dictionary);
    // A level counts only if there are steps to go with it. Otherwise the marker
    // kQXHistoryLevelNotFound is stored, and restoreHistory returns at once.
    levelOfHistoryNeededToApply_ = (level && !historyDicts_.isEmpty()) ? *level : kQXHistoryLevelNotFound;
    // Assigned directly rather than through setLastSavedLevel, so loading posts no notification.
    lastSavedLevel_ = levelOfHistoryNeededToApply_;

    // The files must be in place before restoreHistory, because the delegate restores a level from
    // its state file.
    writeStatesAndResources(dictionary);
    currentLevelOfHistory_ = 0;
    if (restore)
        restoreHistory();
}

// Applies the level left pending by loading, joining or unload. The pending level is cleared at
// the end whether or not the restore worked, so a second call does nothing.
void QXHistoryManager::restoreHistory()
{
    if (levelOfHistoryNeededToApply_ == kQXHistoryLevelNotFound)
        return;
    const std::uint64_t needed = levelOfHistoryNeededToApply_;
    // When the pending level equals levelCount(), the last step is set aside while the live edit
    // is saved and the last remaining entry is renamed. It then goes back to the end with its own
    // name.
    if (levelCount() == needed && !historyDicts_.isEmpty()) {
        const QVariantMap last = historyDicts_.takeLast();
        saveCurrentSatateIfNeaded();
        updateLastStepNameTo(kSynced);
        historyDicts_.append(last);
    }
    const std::uint64_t before = currentLevelOfHistory_;
    // The maximum serves as a marker that setCurrentLevelOfHistory replaces on success. With 3
    // needed and 0 before, the level ends as 3 if the restore works and as 0 if it does not.
    currentLevelOfHistory_ = kQXHistoryLevelMax;
    setCurrentLevelOfHistory(needed);
    // A level that could not be restored leaves the manager where it was.
    if (currentLevelOfHistory_ == kQXHistoryLevelMax)
        currentLevelOfHistory_ = before;
    lastSavedLevel_ = needed;
    levelOfHistoryNeededToApply_ = kQXHistoryLevelNotFound;
    // Bringing back a stored level is not an edit, so the flag is cleared after the steps above.
    edited_ = false;
}

// Rebuilds the last step from its uuid and the new name alone, so other values in it are dropped.
// The uuid must survive, as it ties the step to its state file.
void QXHistoryManager::updateLastStepNameTo(const QString& name)
{
    if (historyDicts_.isEmpty())
        return;
    const QVariantMap last = historyDicts_.takeLast();
    QVariantMap step;
    step.insert(QStringLiteral("uuid"), last.value(QStringLiteral("uuid")));
    step.insert(QStringLiteral("actionName"), name);
    // The step goes to the index of the current level, capped by levelCount(), which need not be
    // the end it was taken from.
    historyDicts_.insert(qsizetype(std::min<std::uint64_t>(currentLevelOfHistory_, levelCount())), step);
}

// Joins another document's history behind the current level. The live edit is not moved to the
// joined steps here: their level is left pending for restoreHistory.
void QXHistoryManager::addHistoryStepsFromInfoDict(const QVariantMap& dictionary)
{
    // A level still pending from loading becomes the current one first, without being restored;
    // otherwise removeRedoSteps would cut the history at the wrong place.
    if (levelOfHistoryNeededToApply_ != kQXHistoryLevelNotFound) {
        currentLevelOfHistory_ = levelOfHistoryNeededToApply_;
        levelOfHistoryNeededToApply_ = kQXHistoryLevelNotFound;
    }
    // Redo steps go before the append, so that the joined steps directly follow the current
    // history.
    removeRedoSteps();
    saveCurrentSatateIfNeaded();
    updateLastStepNameTo(kSynced);

    historyDicts_.append(stepsOf(dictionary));
    // For a key present on both sides the joined document's value wins, here and for the
    // bookmarks.
    const QVariantMap textures = dictionary.value(kCachedTexturesDict).toMap();
    for (auto it = textures.constBegin(); it != textures.constEnd(); ++it)
        cachedTexturesDict_.insert(it.key(), it.value());
    const QVariantMap bookmarks = dictionary.value(kCachedTexturesBookmarksDict).toMap();
    for (auto it = bookmarks.constBegin(); it != bookmarks.constEnd(); ++it)
        cachedTexturesAccessoryBookmarks_.insert(it.key(), it.value());

    // The stored level counts from the start of its own list, so it is moved up by the current
    // level and one more: level 2 joined at current level 4 gives 2 + 4 + 1 = 7. Without a valid
    // level nothing new becomes pending.
    if (const std::optional<std::uint64_t> level = levelOf(dictionary))
        levelOfHistoryNeededToApply_ = *level + currentLevelOfHistory_ + 1;
    writeStatesAndResources(dictionary);
}

void QXHistoryManager::setLastSavedLevel(std::uint64_t level)
{
    if (level == lastSavedLevel_)
        return;
    // The new level is stored before the post, so an observer that asks the manager already sees
    // it. An unchanged level posts nothing.
    lastSavedLevel_ = level;
    platform::NotificationCenter::defaultCenter().postNotificationName(
        QXHistoryLastSavedLevelDidChangeNotification, platform::NotificationObject(static_cast<QXHistoryManagerProtocol*>(this)));
}

// Keeps the current level as the pending one, so a later restoreHistory can return to it. The save
// comes first, so the level noted is the one that holds after it.
void QXHistoryManager::unload()
{
    saveCurrentSatateIfNeaded();
    levelOfHistoryNeededToApply_ = currentLevelOfHistory_;
}

namespace {

const QString kTemperature = QStringLiteral("Temperature");
const QString kTint = QStringLiteral("Tint");
const QString kNormalizedValue = QStringLiteral("NormalizedValue");
const QString kValue = QStringLiteral("Value");
const QString kParameters = QStringLiteral("Parameters");

// These bounds are the scale of every normalised value written below. Entries that already have
// one are skipped, so changing a bound would leave files with values on two different scales.
constexpr double kMinTemperature = 2000;
constexpr double kMaxTemperature = 25000;
constexpr double kMinTint = -100;
constexpr double kMaxTint = 100;

// One lookup shared by all managers, held in a function-local static so it exists before its first
// use. While it is empty, QXImageUtils reads the image instead.
QXHistoryManager::TemperatureAndTintLookup& temperatureAndTintLookup()
{
    static QXHistoryManager::TemperatureAndTintLookup lookup;
    return lookup;
}

bool lookUpTemperatureAndTint(const QString& path, float* temperature, float* tint)
{
    if (const auto& lookup = temperatureAndTintLookup())
        return lookup(path, temperature, tint);
    return QXImageUtils::getTemperatureAndTintForImageAtPath(temperature, tint, path);
}

// The parameter's "Value" as a number; NaN when it has none.
double numericValueOf(const QVariantMap& parameter)
{
    bool ok = false;
    const double value = parameter.value(kValue).toDouble(&ok);
    // NaN stands for "no value"; the final insert refuses results that are not finite, so a
    // missing number is not turned into a made-up one.
    return ok && parameter.contains(kValue) ? value : std::nan("");
}

} // namespace

// Replaces the lookup for all managers, not just one. An empty function brings back reading
// through QXImageUtils.
void QXHistoryManager::setTemperatureAndTintLookup(TemperatureAndTintLookup lookup)
{
    temperatureAndTintLookup() = std::move(lookup);
}

// Rewrites the state files in the history folder so that temperature and tint also carry a
// "NormalizedValue". It can be run again, since values already present are kept.
void QXHistoryManager::migrateToNormalizedTemperatureAndTint()
{
    const QString folder = historyPath();
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        QX_LOG(QStringLiteral("[[NSFileManager defaultManager] contentsOfDirectoryAtPath:%1 error:%2]")
                   .arg(folder, QStringLiteral("the folder cannot be listed")));
        return;
    }

    // Shared by all states of this run, so a texture used in many of them is looked up once.
    QVariantMap cache;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!platform::isPlainFileName(name) || QFileInfo(name).suffix() != QLatin1String("state"))
            continue;
        const QString path = dir.filePath(name);
        platform::PropertyListFormat format = platform::PropertyListFormat::Binary;
        // The format found while reading is kept for the write below, so an XML file, for example,
        // stays XML.
        const QVariant read = platform::readPropertyListFile(path, nullptr, &format);
        // A file that cannot be read as a dictionary is logged and left untouched, and the loop
        // goes on.
        if (read.typeId() != QMetaType::QVariantMap) {
            QX_LOG(QStringLiteral("[[NSDictionary alloc] initWithContentsOfFile:%1]").arg(path));
            continue;
        }
        QVariantMap state = read.toMap();

        const QString kInitialLayer = QStringLiteral("InitialLayerDictionary");
        const QString kLayers = QStringLiteral("Layers");
        if (state.value(kInitialLayer).typeId() == QMetaType::QVariantMap)
            state.insert(kInitialLayer,
                addNormalizedValuesToLayerStateTextureTemperatureTintDicts(state.value(kInitialLayer).toMap(), cache));
        if (state.value(kLayers).typeId() == QMetaType::QVariantList) {
            QVariantList layers = state.value(kLayers).toList();
            // Entries of other types stay in their places, so the order and number of layers do
            // not change.
            for (QVariant& layer : layers)
                if (layer.typeId() == QMetaType::QVariantMap)
                    layer = addNormalizedValuesToLayerStateTextureTemperatureTintDicts(layer.toMap(), cache);
            state.insert(kLayers, layers);
        }

        // A failed write is only logged; the remaining files are still migrated.
        if (!platform::writePropertyListFile(path, state, format))
            QX_LOG(QStringLiteral("![%1 writeToFile:%2 atomically:YES]").arg(QStringLiteral("state"), path));
    }
}

// Finds the image behind a layer before its effects are visited. Without a path there are no
// as-shot values to measure against, so the layer comes back unchanged, sublayers included.
QVariantMap QXHistoryManager::addNormalizedValuesToLayerStateTextureTemperatureTintDicts(const QVariantMap& state,
    QVariantMap& cache)
{
    const QString path = cachedPathForTextureWithPath(state.value(QStringLiteral("TexturePath")).toString());
    if (path.isEmpty())
        return state;
    return addNormalizedValuesToLayerStateTexturePathTextureTemperatureTintDicts(state, path, cache);
}

// Walks a layer and its sublayers to any depth. Sublayers are handled with the path of the layer
// the walk started from; a "TexturePath" of their own is not consulted.
QVariantMap QXHistoryManager::addNormalizedValuesToLayerStateTexturePathTextureTemperatureTintDicts(const QVariantMap& state,
    const QString& path,
    QVariantMap& cache)
{
    const QString kSublayers = QStringLiteral("SubLayersStates");
    const QString kEffects = QStringLiteral("EffectsArray");
    // A value of another kind stays as it is: QVariant would turn a string into a list of
    // characters, which has no property-list form and would make the whole state unwritable.
    auto isListOrAbsent = [&state](const QString& key) {
        return !state.contains(key) || state.value(key).typeId() == QMetaType::QVariantList;
    };
    QVariantMap result = state;
    // An absent list is treated as an empty one, so the result gains an empty list under that key.
    if (isListOrAbsent(kSublayers)) {
        QVariantList sublayers = state.value(kSublayers).toList();
        for (QVariant& sublayer : sublayers)
            if (sublayer.typeId() == QMetaType::QVariantMap)
                sublayer = addNormalizedValuesToLayerStateTexturePathTextureTemperatureTintDicts(sublayer.toMap(), path, cache);
        result.insert(kSublayers, sublayers);
    }
    if (isListOrAbsent(kEffects))
        result.insert(kEffects, addNormalizedValuesToEffectsTexturePathTextureTemperatureTintDicts(state.value(kEffects).toList(), path, cache));
    return result;
}

// Returns as many effects as it was given, in the same order; those that need nothing or cannot be
// computed are passed through as they are.
QVariantList QXHistoryManager::addNormalizedValuesToEffectsTexturePathTextureTemperatureTintDicts(const QVariantList& effects,
    const QString& path,
    QVariantMap& cache)
{
    QVariantList result;
    result.reserve(effects.size());
    for (const QVariant& item : effects) {
        if (item.typeId() != QMetaType::QVariantMap) {
            result.append(item);
            continue;
        }
        QVariantMap effect = item.toMap();
        QVariantMap parameters = effect.value(kParameters).toMap();
        const bool hasTemperature = parameters.value(kTemperature).typeId() == QMetaType::QVariantMap;
        const bool hasTint = parameters.value(kTint).typeId() == QMetaType::QVariantMap;
        QVariantMap temperature = parameters.value(kTemperature).toMap();
        QVariantMap tint = parameters.value(kTint).toMap();
        // A parameter counts as done when it is absent or already normalised. An effect with both
        // done is passed on before any image is read.
        const bool temperatureDone = !hasTemperature || temperature.contains(kNormalizedValue);
        const bool tintDone = !hasTint || tint.contains(kNormalizedValue);
        if (temperatureDone && tintDone) {
            result.append(item);
            continue;
        }

        // The cache holds the image's as-shot values: the normalised values depend on each
        // parameter's own value, which differs between states of the same texture.
        if (!cache.contains(path)) {
            float shotTemperature = 0;
            float shotTint = 0;
            QVariantMap whiteBalance;
            if (lookUpTemperatureAndTint(path, &shotTemperature, &shotTint)) {
                whiteBalance.insert(kTemperature, double(shotTemperature));
                whiteBalance.insert(kTint, double(shotTint));
            }
            // A failed lookup is stored too, as an empty map, so the same image is not tried again
            // for the next effect or state.
            cache.insert(path, whiteBalance);
        }
        const QVariantMap whiteBalance = cache.value(path).toMap();
        // The empty map left by a failed lookup ends here: the effect keeps its plain values and
        // gains no normalised ones.
        if (!whiteBalance.contains(kTemperature) || !whiteBalance.contains(kTint)) {
            result.append(item);
            continue;
        }

        // Each value is normalised against its range and the image's as-shot value. If the effect
        // lacks one of the two parameters, its map is empty and its number is NaN.
        const double normalizedTemperature = QXIPEffectsProvider::nonlinearNormalizeValue(
            numericValueOf(temperature), kMinTemperature, kMaxTemperature, whiteBalance.value(kTemperature).toDouble(), true);
        const double normalizedTint = QXIPEffectsProvider::linearNormalizeValue(
            numericValueOf(tint), kMinTint, kMaxTint, whiteBalance.value(kTint).toDouble(), true);
        // Both are passed even if only one is outstanding; a value that was already there is not
        // overwritten.
        addNormalizedTemperatureAndTintToTemperatureDictionaryAndTintDictionary(normalizedTemperature, normalizedTint,
            temperature, tint);
        // A parameter the effect does not have is not made up.
        if (hasTemperature)
            parameters.insert(kTemperature, temperature);
        if (hasTint)
            parameters.insert(kTint, tint);
        // The maps taken out of a QVariant are copies, so each changed level has to be put back
        // into the one above it, or the new values would be lost.
        effect.insert(kParameters, parameters);
        result.append(effect);
    }
    return result;
}

// Adds only what is missing and finite. A parameter left without a normalised value still counts
// as not done, so a later migration tries it again.
void QXHistoryManager::addNormalizedTemperatureAndTintToTemperatureDictionaryAndTintDictionary(double temperature, double tint,
    QVariantMap& temperatureDictionary,
    QVariantMap& tintDictionary)
{
    if (!temperatureDictionary.contains(kNormalizedValue) && std::isfinite(temperature))
        temperatureDictionary.insert(kNormalizedValue, temperature);
    if (!tintDictionary.contains(kNormalizedValue) && std::isfinite(tint))
        tintDictionary.insert(kNormalizedValue, tint);
}
