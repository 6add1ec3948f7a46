/*
 * Reads looks from a property-list file or a bundle folder, keeps them as fields, and writes them
 * back in either form. Reading goes from a path to a raw dictionary, through validateDictionary(),
 * and then into the fields; saving starts from serialize() and takes the bundle form when cached
 * resources are present. A look does not store where it lies: path() asks a resolver for the
 * group's folder and joins the identifier, so saving by path depends on that resolver being set
 * beforehand. The extension and both resolvers are process-wide state behind one mutex.
 */
#include "core/Model/Entities/QXPreset.h"

#include "core/Categories/FileManagerContainerDirectory.h"
#include "core/Helpers/QXAppBundle.h"
#include "core/Utils/QXImageUtils.h"
#include "frameworks/QXAdditions.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QUrl>

#include <mutex>

namespace {

// Settings shared by the whole process. The mutex guards the three fields below it; hold it for
// every read or write of them.
struct PresetEnvironment {
    std::mutex mutex;
    QString extension = QStringLiteral("hlxlook");
    QXPreset::GroupPathResolver groupPath;
    QXPreset::FavoriteResolver favorite;
};

// The function-local static is built on first use, which C++ makes thread-safe, so callers do not
// depend on the order in which globals are initialised.
PresetEnvironment& environment()
{
    static PresetEnvironment shared;
    return shared;
}

// Lets a failed check fill in the error and leave its function in one statement, under the code
// for refused input.
bool refuse(platform::Error* error, const QString& message)
{
    return platform::setError(error, kQXPresetErrorDomain, kQXPresetErrorInvalid, message);
}

// Compares the stored type itself instead of asking whether it converts, so a number that could
// become text is not taken for a string.
bool isString(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// Booleans are not in the list, so a priority stored as true or false is refused.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A name that stays inside the folder it is joined to.
// The known keys must carry values of their types.
bool validateDictionary(const QVariantMap& dictionary, platform::Error* error)
{
    // Keys are checked when present; a missing one passes and gets its default in initWithDic().
    // The identifier must be a plain file name because path() joins it to the group's folder.
    if (dictionary.contains(kQXPresetIdentifierKey)) {
        const QVariant value = dictionary.value(kQXPresetIdentifierKey);
        if (!isString(value) || !platform::isPlainFileName(value.toString()))
            return refuse(error, QStringLiteral("The look's identifier is not a plain file name"));
    }
    for (const QString& key : {kQXPresetUUIDKey, kQXPresetGroupIdentifierKey})
        if (dictionary.contains(key) && !isString(dictionary.value(key)))
            return refuse(error, QStringLiteral("The look's \"%1\" is not a string").arg(key));
    if (dictionary.contains(kQXPresetPriorityKey) && !isNumber(dictionary.value(kQXPresetPriorityKey)))
        return refuse(error, QStringLiteral("The look's priority is not a number"));
    // The check stops at the outer array; the layers inside it are passed on as they are.
    if (dictionary.contains(kQXPresetAdjustmentLayersKey) && dictionary.value(kQXPresetAdjustmentLayersKey).typeId() != QMetaType::QVariantList)
        return refuse(error, QStringLiteral("The look's layers are not an array"));
    // Both levels are checked here because presetDicFromPath() and writeBundleAt() later convert
    // them with toMap() and toString() without looking at the types again.
    if (dictionary.contains(kQXPresetCachedResourcesKey)) {
        const QVariant resources = dictionary.value(kQXPresetCachedResourcesKey);
        if (resources.typeId() != QMetaType::QVariantMap)
            return refuse(error, QStringLiteral("The look's resources are not a dictionary"));
        const QVariantMap map = resources.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isString(it.value()))
                return refuse(error, QStringLiteral("The look's resource \"%1\" is not a path").arg(it.key()));
    }
    return true;
}

// Tries the file as a property list first, then as Base64 text. An empty map means that neither
// gave a dictionary; a property list of another type also goes on to the second try.
QVariantMap readDictionaryFile(const QString& file)
{
    const QVariant direct = platform::readPropertyListFile(file);
    if (direct.typeId() == QMetaType::QVariantMap)
        return direct.toMap();
    // Older looks were stored as Base64 text of a property list.
    QFile handle(file);
    if (!handle.open(QIODevice::ReadOnly))
        return {};
    // Decoding aborts on characters outside the Base64 alphabet, so a trailing newline would fail
    // the whole file if it were not trimmed first.
    const auto decoded = QByteArray::fromBase64Encoding(handle.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    const QVariant parsed = platform::propertyListFromData(decoded.decoded);
    return parsed.typeId() == QMetaType::QVariantMap ? parsed.toMap() : QVariantMap();
}

bool fileError(platform::Error* error, const QString& message)
{
    return platform::setError(error, platform::kFileErrorDomain, 1, message);
}

// QFile::copy() fails on an existing target, so this suits a freshly made folder and cannot be
// used to overwrite.
bool copyFile(const QString& source, const QString& target, platform::Error* error)
{
    if (!QFile::copy(source, target))
        return fileError(error, QStringLiteral("Could not copy \"%1\" to \"%2\"").arg(source, target));
    return true;
}

// QSaveFile writes to a temporary file and puts it at the path on commit(), so a failed encode
// leaves no half-written JPEG behind.
bool writeJpeg(const QImage& image, const QString& path)
{
    if (image.isNull())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.save(&file, "JPEG", 90)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// With the tag "new", "Warm.hlxlook" gives ".Warm.hlxlook.new-<uuid>" in the same folder. Staying
// in that folder keeps the later rename on one volume, and the changed ending keeps a folder scan
// by extension from taking the temporary for a look.
QString siblingPath(const QString& path, const QString& tag)
{
    const QFileInfo info(path);
    return info.dir().filePath(QStringLiteral(".%1.%2-%3").arg(info.fileName(), tag, uuidString()));
}

// exists() follows symbolic links and is false for a dangling one, so the link itself is tested as
// well.
bool existsAt(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// A link to a folder is deleted as a link; treating it as a folder would empty the place it points
// to.
bool removeAt(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

// MARK: environment

QString QXPreset::presetFileExtension()
{
    std::lock_guard lock(environment().mutex);
    return environment().extension;
}

void QXPreset::setPresetFileExtension(const QString& extension)
{
    std::lock_guard lock(environment().mutex);
    environment().extension = extension;
}

void QXPreset::setGroupPathResolver(GroupPathResolver resolver)
{
    std::lock_guard lock(environment().mutex);
    environment().groupPath = std::move(resolver);
}

void QXPreset::setFavoriteResolver(FavoriteResolver resolver)
{
    std::lock_guard lock(environment().mutex);
    environment().favorite = std::move(resolver);
}

// The resolver is copied under the lock and called after it is released. The mutex is not
// recursive, so a resolver that came back to one of these accessors would otherwise deadlock.
QString QXPreset::groupPath(const QString& groupIdentifier)
{
    GroupPathResolver resolver;
    {
        std::lock_guard lock(environment().mutex);
        resolver = environment().groupPath;
    }
    return resolver ? resolver(groupIdentifier) : QString();
}

// The application's version replaces the two version entries of the template; when the application
// has none, the template's own values stay.
QVariantMap QXPreset::infoPlistDictionary()
{
    QVariantMap info = platform::readPropertyListFile(QXAppBundle::pathForResource(QStringLiteral("PresetBundleInfo/Info"), QStringLiteral("plist"))).toMap();
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        info.insert(QStringLiteral("CFBundleShortVersionString"), version);
        info.insert(QStringLiteral("CFBundleVersion"), version);
    }
    return info;
}

// MARK: dictionary form

bool QXPreset::initWithDic(const QVariantMap& dictionary)
{
    // Validation comes before the first assignment, so a refused dictionary leaves the look as it
    // was.
    if (!validateDictionary(dictionary, nullptr))
        return false;
    // Without this key the current identifier is kept, whereas a missing uuid is generated and a
    // missing group becomes the user group.
    if (dictionary.contains(kQXPresetIdentifierKey))
        identifier_ = dictionary.value(kQXPresetIdentifierKey).toString();
    uuid_ = dictionary.contains(kQXPresetUUIDKey) ? dictionary.value(kQXPresetUUIDKey).toString() : stringWithUUID();
    groupIdentifier_ = dictionary.contains(kQXPresetGroupIdentifierKey) ? dictionary.value(kQXPresetGroupIdentifierKey).toString()
                                                                        : kQXPresetUserGroupIdentifier;
    // A missing priority converts to 0. A larger number keeps its low eight bits, so 300 becomes
    // 44.
    priority_ = std::uint8_t(dictionary.value(kQXPresetPriorityKey).toULongLong() & 0xff);
    amount_ = 1.0f;
    // Two keys are carried over as they stand. Other unknown entries of the dictionary are dropped
    // here and will not be written back on save.
    layersInfo_.clear();
    for (const QString& key : {kQXPresetCachedResourcesKey, kQXPresetAdjustmentLayersKey})
        if (dictionary.contains(key))
            layersInfo_.insert(key, dictionary.value(key));
    return true;
}

// The look's own fields are inserted after layersInfo_, so they win over equally named keys in it.
// Empty strings are left out, which makes them count as missing on the next read. amount_ and
// isFavorite_ are not stored: reading resets the first to 1 and asks the resolver for the second.
QVariantMap QXPreset::serialize() const
{
    QVariantMap dictionary = layersInfo_;
    if (!identifier_.isEmpty())
        dictionary.insert(kQXPresetIdentifierKey, identifier_);
    if (!uuid_.isEmpty())
        dictionary.insert(kQXPresetUUIDKey, uuid_);
    if (!groupIdentifier_.isEmpty())
        dictionary.insert(kQXPresetGroupIdentifierKey, groupIdentifier_);
    dictionary.insert(kQXPresetPriorityKey, qint64(priority_));
    return dictionary;
}

QVariantMap QXPreset::presetDicFromPath(const QString& path, platform::Error* error)
{
    const QFileInfo info(path);
    // A folder is taken for a bundle and its dictionary is sought under the current extension; a
    // plain file is read directly, and its resource paths are returned as written.
    const bool bundle = info.isDir();
    const QString file = bundle ? QDir(path).filePath(QStringLiteral("Contents/preset.%1").arg(presetFileExtension())) : path;
    QVariantMap dictionary = readDictionaryFile(file);
    if (dictionary.isEmpty()) {
        platform::setError(error, kQXPresetErrorDomain, kQXPresetErrorInvalid, QStringLiteral("No look can be read at \"%1\"").arg(path));
        return {};
    }
    // Must come before the resources are resolved, since the loop below relies on their being a
    // map of strings.
    if (!validateDictionary(dictionary, error))
        return {};
    if (bundle && dictionary.contains(kQXPresetCachedResourcesKey)) {
        // Made absolute and cleaned so that the prefix test below compares two paths in the same
        // form.
        const QString contents = QDir::cleanPath(QDir(path).absoluteFilePath(QStringLiteral("Contents")));
        const QVariantMap resources = dictionary.value(kQXPresetCachedResourcesKey).toMap();
        QVariantMap resolved;
        for (auto it = resources.cbegin(); it != resources.cend(); ++it) {
            const QString relative = it.value().toString();
            // With contents "/L/A.hlxlook/Contents", the value "resources/p.png" stays below it,
            // while "../../p.png" cleans to "/L/p.png", lacks the prefix and is refused.
            const QString absolute = QDir::cleanPath(contents + QLatin1Char('/') + relative);
            // Resources are files inside the bundle; anything else is refused.
            if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.contains(QLatin1Char('\\'))
                || !absolute.startsWith(contents + QLatin1Char('/'))) {
                // One bad resource refuses the whole look instead of dropping that entry.
                refuse(error, QStringLiteral("The look's resource \"%1\" lies outside its bundle").arg(it.key()));
                return {};
            }
            resolved.insert(it.key(), absolute);
        }
        // An empty resource map stays under its key, so such a look is still saved as a bundle,
        // because save() tests for the key and not for its contents.
        if (!resolved.isEmpty())
            dictionary.insert(kQXPresetCachedResourcesKey, resolved);
    }
    return dictionary;
}

bool QXPreset::initWithPath(const QString& path, platform::Error* error)
{
    const QVariantMap dictionary = presetDicFromPath(path, error);
    if (dictionary.isEmpty())
        return false;
    // The dictionary goes into a separate look first, so this one changes only after everything
    // has been accepted.
    QXPreset read;
    if (!read.initWithDic(dictionary))
        return refuse(error, QStringLiteral("The look at \"%1\" is refused").arg(path));
    // The name on disk wins over an identifier stored inside, so a look renamed by hand is found
    // again. cleanPath() drops a trailing slash, with which fileName() would be empty.
    identifier_ = QFileInfo(QDir::cleanPath(path)).fileName();
    uuid_ = read.uuid_;
    groupIdentifier_ = read.groupIdentifier_;
    priority_ = read.priority_;
    amount_ = read.amount_;
    layersInfo_ = read.layersInfo_;
    FavoriteResolver favorite;
    {
        std::lock_guard lock(environment().mutex);
        favorite = environment().favorite;
    }
    // Asked with the uuid just read and outside the lock, as in groupPath(); without a resolver
    // the look is not a favourite.
    isFavorite_ = favorite && favorite(uuid_);
    return true;
}

// MARK: derived values and identity

QString QXPreset::name() const
{
    // Cuts at the last dot: "Warm.v2.hlxlook" gives "Warm.v2". An identifier without a dot is
    // returned whole.
    const qsizetype dot = identifier_.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? identifier_ : identifier_.left(dot);
}

// Worked out on each call, so changing the group or the identifier moves where the next save goes
// but leaves the file already on disk alone.
QString QXPreset::path() const
{
    const QString folder = groupPath(groupIdentifier_);
    if (folder.isEmpty() || identifier_.isEmpty())
        return QString();
    return QDir(folder).filePath(identifier_);
}

bool QXPreset::isInContainersGroup() const
{
    const QString container = FileManagerContainerDirectory::containerDirectory();
    const QString folder = groupPath(groupIdentifier_);
    if (container.isEmpty() || folder.isEmpty())
        return false;
    return QDir::cleanPath(folder).contains(QDir::cleanPath(QDir(container).filePath(QStringLiteral("Looks"))));
}

// Equal uuids decide at once; otherwise equal identifiers are enough, even when the uuids differ.
// An empty uuid matches nothing, so two looks without one are compared by identifier.
bool QXPreset::isEqualTo(const QXPresetModelProtocol* other) const
{
    if (!other)
        return false;
    if (!uuid_.isEmpty() && uuid_.compare(other->uuid(), Qt::CaseInsensitive) == 0)
        return true;
    // Decomposing first makes an accented letter stored as one code point equal to the same letter
    // stored as base plus accent, two spellings a file name can come in.
    const auto canonical = [](const QString& text) { return text.normalized(QString::NormalizationForm_D).toLower(); };
    return canonical(identifier_) == canonical(other->identifier());
}

bool QXPreset::isAssociatedWithName(const QString& name) const
{
    return this->name().compare(name, Qt::CaseInsensitive) == 0;
}

// Changes the look in memory; the stored copy keeps the old uuid until a save.
void QXPreset::generateNewUUID()
{
    uuid_ = stringWithUUID();
}

// MARK: saving

bool QXPreset::save(platform::Error* error)
{
    return layersInfo_.contains(kQXPresetCachedResourcesKey) ? saveAsBundle(error) : saveAsFile(error);
}

bool QXPreset::saveAtFolder(const QString& folder, platform::Error* error)
{
    // setIdentifier() accepts any text, so the check is repeated before joining. The file form is
    // written here even when the look has cached resources.
    if (!platform::isPlainFileName(identifier_))
        return refuse(error, QStringLiteral("The look's identifier is not a plain file name"));
    return saveAsFileAtPath(QDir(folder).filePath(identifier_), error);
}

bool QXPreset::saveAsFileAtPath(const QString& path, platform::Error* error)
{
    const QVariantMap dictionary = serialize();
    if (dictionary.isEmpty())
        return platform::setError(error, kQXPresetErrorDomain, kQXPresetErrorSerialize, QStringLiteral("Failed to serialize a preset"));
    // saveAsFile() passes path() straight in, which is empty when the group has no folder or the
    // look no identifier.
    if (path.isEmpty())
        return fileError(error, QStringLiteral("The look has no path"));
    return platform::writePropertyListFile(path, dictionary, platform::PropertyListFormat::Xml, error);
}

// Builds a whole bundle in a folder that must not exist yet, since mkdir() fails on an existing
// one. After a failure the partial folder remains, and saveAsBundle() removes it.
bool QXPreset::writeBundleAt(const QString& folder, const QVariantMap& dictionary, platform::Error* error) const
{
    const QDir bundle(folder);
    if (!QDir().mkdir(folder) || !bundle.mkdir(QStringLiteral("Contents")))
        return fileError(error, QStringLiteral("Could not make the look bundle \"%1\"").arg(folder));
    const QDir contents(bundle.filePath(QStringLiteral("Contents")));
    if (!platform::writePropertyListFile(contents.filePath(QStringLiteral("Info.plist")), infoPlistDictionary(),
            platform::PropertyListFormat::Xml, error))
        return false;
    if (!copyFile(QXAppBundle::pathForResource(QStringLiteral("DocumentBundleInfo/PkgInfo"), QString()),
            contents.filePath(QStringLiteral("PkgInfo")), error))
        return false;
    if (!contents.mkdir(QStringLiteral("resources")))
        return fileError(error, QStringLiteral("Could not make the look's resources folder"));
    const QDir resources(contents.filePath(QStringLiteral("resources")));

    QVariantMap recorded;
    const QVariantMap sources = dictionary.value(kQXPresetCachedResourcesKey).toMap();
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString source = it.value().toString();
        // A look read from a bundle lists its thumbnails as resources too. They are skipped
        // because the loop makes them anew from the images.
        if (source.endsWith(kQXPresetThumbnailSuffix + QStringLiteral(".jpeg")))
            continue;
        const QString fileName = QFileInfo(source).fileName();
        if (!platform::isPlainFileName(fileName))
            continue;
        const QString copy = resources.filePath(fileName);
        // A resource that cannot be copied is left out and the save goes on, so each recorded path
        // names a file that was copied.
        if (!QFile::copy(source, copy))
            continue;
        // Stored relative to "Contents" so that the bundle can be moved; presetDicFromPath() turns
        // it back into an absolute path.
        recorded.insert(it.key(), QStringLiteral("resources/%1").arg(fileName));
        if (!QXImageUtils::canOpenImageAtURL(QUrl::fromLocalFile(copy)))
            continue;
        // For key "a" and file "photo.png" this records "resources/photo_tumb.jpeg" under
        // "a_tumb". If the thumbnail cannot be written, the image's own entry still stands.
        const QString thumbnailName = QFileInfo(fileName).completeBaseName() + kQXPresetThumbnailSuffix + QStringLiteral(".jpeg");
        if (writeJpeg(QXImageUtils::thumbnailJPEGFromImageAtPathSize(copy, 200), resources.filePath(thumbnailName)))
            recorded.insert(it.key() + kQXPresetThumbnailSuffix, QStringLiteral("resources/%1").arg(thumbnailName));
    }
    QVariantMap stored = dictionary;
    // The in-memory paths are replaced in a copy, because the reader refuses absolute resource
    // paths in a bundle.
    stored.insert(kQXPresetCachedResourcesKey, recorded);
    return platform::writePropertyListFile(contents.filePath(QStringLiteral("preset.%1").arg(presetFileExtension())), stored,
        platform::PropertyListFormat::Xml, error);
}

bool QXPreset::saveAsBundle(platform::Error* error)
{
    const QVariantMap dictionary = serialize();
    if (dictionary.isEmpty())
        return platform::setError(error, kQXPresetErrorDomain, kQXPresetErrorSerialize, QStringLiteral("Failed to serialize a preset"));
    const QString target = path();
    if (target.isEmpty())
        return fileError(error, QStringLiteral("The look has no path"));

    // The old bundle must stay until this is finished: a look read from it has resource paths that
    // point inside it, and they are the sources being copied.
    const QString building = siblingPath(target, QStringLiteral("new"));
    if (!writeBundleAt(building, dictionary, error)) {
        removeAt(building);
        return false;
    }
    // Swap the finished bundle in; what was there goes only once the new one is in place.
    const QString previous = siblingPath(target, QStringLiteral("old"));
    const bool hadPrevious = existsAt(target);
    // The old bundle is moved aside rather than deleted, so it can be put back if the second
    // rename fails.
    if (hadPrevious && !QDir().rename(target, previous)) {
        removeAt(building);
        return fileError(error, QStringLiteral("Could not replace \"%1\"").arg(target));
    }
    if (!QDir().rename(building, target)) {
        if (hadPrevious)
            QDir().rename(previous, target);
        removeAt(building);
        return fileError(error, QStringLiteral("Could not move the look bundle to \"%1\"").arg(target));
    }
    // The new bundle is already in place, so a leftover of the old one is logged and does not fail
    // the save.
    if (hadPrevious && !removeAt(previous))
        QX_LOG(QStringLiteral("[QXPreset saveAsBundle] could not remove %1").arg(previous));
    return true;
}

// Takes a look file or a bundle folder alike, and a dangling link still counts as existing and can
// be removed.
bool QXPreset::removePresetAtPath(const QString& path, platform::Error* error)
{
    if (path.isEmpty() || !existsAt(path))
        return platform::setError(error, kQXPresetErrorDomain, kQXPresetErrorDoesNotExist, QStringLiteral("The preset is being deleted does not exist"));
    if (!removeAt(path))
        return fileError(error, QStringLiteral("Could not remove \"%1\"").arg(path));
    return true;
}

bool QXPreset::updateName(const QString& name, platform::Error* error)
{
    // Taken before identifier_ changes, since path() is derived from it and would afterwards give
    // the new place.
    const QString previousPath = path();
    const QString previousIdentifier = identifier_;
    if (!name.isEmpty()) {
        const QString identifier = QStringLiteral("%1.%2").arg(name, presetFileExtension());
        if (!platform::isPlainFileName(identifier))
            return refuse(error, QStringLiteral("\"%1\" is not a plain file name").arg(name));
        identifier_ = identifier;
    }
    // A failed save restores the identifier, so the look keeps pointing at its old file.
    if (!save(error)) {
        identifier_ = previousIdentifier;
        return false;
    }
    const QString newPath = path();
    // When the name is unchanged, both paths are the same and removing the old one would delete
    // the look just saved.
    if (name.isEmpty() || previousPath.isEmpty() || QFileInfo(newPath).absoluteFilePath() == QFileInfo(previousPath).absoluteFilePath())
        return true;
    // If this fails, the look is already stored under its new name and identifier_ keeps it; the
    // old file is what remains.
    return removePresetAtPath(previousPath, error);
}
