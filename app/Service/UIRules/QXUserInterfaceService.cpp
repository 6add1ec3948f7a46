/*
 * Answers whether a UI command is hidden, enabled or changes the mode, for a given mode. An
 * identifier, a key press or a UI object is first turned into a numeric mark; behaviorForMark then
 * finds the rule by the names of the mark and the mode. The name and hotkey tables are built once
 * on first use, and the rules are read from a property list when first needed. An import replaces
 * the rules in memory, so later lookups follow it at once.
 */
#include "app/Service/UIRules/QXUserInterfaceService.h"

#include "app/Service/UIRules/QXUIConfiguratorWindowController.h"
#include "core/Helpers/QXAppBundle.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVariant>

namespace {

// A rule flag: a number, or a text that reads as a truth value; missing reads as false.
bool ruleFlag(const QVariantMap& rule, const QString& key)
{
    const QVariant value = rule.value(key);
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text.isEmpty())
            return false;
        // The first letter alone decides, after trimming and lowercasing: " Yes " and "true" both
        // hold. "no" reaches the number parse, fails it and reads as false; "0.5" reads as true
        // and "0" as false.
        if (text.startsWith(u'y') || text.startsWith(u't'))
            return true;
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && number != 0;
    }
    return value.toBool();
}

} // namespace

QXUserInterfaceService& QXUserInterfaceService::sharedInstance()
{
    static QXUserInterfaceService instance;
    return instance;
}

QXUserInterfaceService::QXUserInterfaceService() = default;
QXUserInterfaceService::~QXUserInterfaceService()
{
    // The shared service outlives the application object; its window must not be
    // destroyed after the widgets are gone.
    if (!QCoreApplication::instance())
        (void)winController_.release();
}

void QXUserInterfaceService::setRulesPath(const QString& path)
{
    // An empty path selects the bundle's file again. Dropping the loaded rules makes the next
    // lookup read from the new path, and also discards imported ones.
    rulesPath_ = path;
    rules_.reset();
}

QString QXUserInterfaceService::developerFolder() const
{
    if (!developerFolder_.isEmpty())
        return developerFolder_;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Only the bundle's own file (or the one a test names) is read here; a file of the same
// name elsewhere never replaces it.
bool QXUserInterfaceService::ensureRules()
{
    // Only a successful load is kept. After a failure rules_ stays unset, so the next call tries
    // the file again.
    if (rules_)
        return true;
    const QString path = rulesPath_.isEmpty() ? QXAppBundle::pathForResource(QStringLiteral("qxuiH18"), QStringLiteral("plist"))
                                              : rulesPath_;
    if (path.isEmpty())
        return false;
    const QVariant value = platform::readPropertyListFile(path);
    // The root must be a map; with anything else the service carries on without rules.
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    rules_ = value.toMap();
    return true;
}

QVariantMap QXUserInterfaceService::rules()
{
    return ensureRules() ? *rules_ : QVariantMap();
}

std::int64_t QXUserInterfaceService::markForIdentifier(const QString& identifier)
{
    // Only a null string stops here. An empty but non-null one goes on to the table lookup.
    if (identifier.isNull()) {
        QX_LOG(QStringLiteral("! warning. identifier = nil"));
        return -1;
    }
    ensureTables();
    auto found = numberId_.constFind(identifier);
    if (found == numberId_.constEnd()) {
        QX_LOG(QStringLiteral("! %1 has not assigned QXUIMark").arg(identifier));
        return -1;
    }
    return found.value();
}

QString QXUserInterfaceService::identifierForMark(std::int64_t mark)
{
    ensureTables();
    // An unknown mark gives a null string, which markForIdentifier in turn answers with -1.
    return identifiers_.value(mark);
}

std::int64_t QXUserInterfaceService::markForUnicodeValues(const QXUnicodeValues& values)
{
    ensureTables();
    // The table has two levels, the character and then the modifier flags. The flags must match
    // exactly, so a known character with other modifiers is still not found.
    auto byCharacter = hotkeys_.constFind(values.character);
    if (byCharacter == hotkeys_.constEnd())
        return QXUIIdNotFound;
    return byCharacter->value(values.modifierFlags, QXUIIdNotFound);
}

std::int64_t QXUserInterfaceService::markForUserInterfaceElement(const QObject* element)
{
    if (!element)
        return -1;
    // The dynamic property wins over the object name. Once set, even an empty value prevents the
    // fallback and ends in -1.
    const QVariant qxIdentifier = element->property("qxIdentifier");
    const QString identifier = qxIdentifier.isValid() ? qxIdentifier.toString() : element->objectName();
    if (identifier.isEmpty())
        return -1;
    return sharedInstance().markForIdentifier(identifier);
}

// Only the mark -1 gives no behavior at all. Missing rules, an unknown mark or mode, or an entry
// that is not a map all give the default behavior.
std::optional<QXUIBehavior> QXUserInterfaceService::behaviorForMark(std::int64_t mark, std::uint64_t mode)
{
    if (mark == -1)
        return std::nullopt;
    QXUIBehavior behavior = QXUIBehavior::defaultBehavior();
    ensureTables();
    if (!ensureRules())
        return behavior;
    const QString markName = identifiers_.value(mark);
    const QString modeName = modes_.value(mode);
    if (markName.isEmpty() || modeName.isEmpty())
        return behavior;
    // Rules nest as mark name, then mode name, then flags, so both numbers are translated to names
    // before the lookup.
    const QVariant byMode = rules_->value(markName);
    if (byMode.typeId() != QMetaType::QVariantMap)
        return behavior;
    const QVariant ruleValue = byMode.toMap().value(modeName);
    if (ruleValue.typeId() != QMetaType::QVariantMap)
        return behavior;
    const QVariantMap rule = ruleValue.toMap();
    behavior.setHidden(ruleFlag(rule, kQXUIRuleHiddenKey));
    // Hidden has to be set first because this line reads it back: a hidden command is never
    // enabled, even when its rule has no disable flag.
    behavior.setEnable(!behavior.hidden() && !ruleFlag(rule, kQXUIRuleDisableKey));
    behavior.setChangeMode(ruleFlag(rule, kQXUIRuleChangeModeKey));
    return behavior;
}

bool QXUserInterfaceService::hidden(std::int64_t mark, std::uint64_t mode)
{
    auto behavior = behaviorForMark(mark, mode);
    return behavior && behavior->hidden();
}

bool QXUserInterfaceService::enabled(std::int64_t mark, std::uint64_t mode)
{
    auto behavior = behaviorForMark(mark, mode);
    // Without a behavior all three queries answer false, so the mark -1 counts as neither hidden
    // nor enabled.
    return behavior && behavior->enable();
}

bool QXUserInterfaceService::changedMode(std::int64_t mark, std::uint64_t mode)
{
    auto behavior = behaviorForMark(mark, mode);
    return behavior && behavior->changeMode();
}

std::optional<QXUIBehavior> QXUserInterfaceService::behaviorForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode)
{
    return behaviorForMark(markForUnicodeValues(values), mode);
}

bool QXUserInterfaceService::hiddenForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode)
{
    return hidden(markForUnicodeValues(values), mode);
}

bool QXUserInterfaceService::enabledForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode)
{
    return enabled(markForUnicodeValues(values), mode);
}

bool QXUserInterfaceService::changedModeForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode)
{
    return changedMode(markForUnicodeValues(values), mode);
}

QString QXUserInterfaceService::uiidPresent(std::int64_t mark)
{
    // Matches a capital that follows a lowercase letter or precedes one, so a run of capitals
    // stays whole. "ShowHUDPanel" becomes " Show HUD Panel", and the final mid(1) removes the
    // leading space. Only one of the two groups takes part in a match; the other inserts nothing.
    static const QRegularExpression capitals(QStringLiteral("(?<=[a-z])([A-Z])|([A-Z])(?=[a-z])"));
    QString name = identifierForMark(mark).mid(6);
    name.replace(capitals, QStringLiteral(" \\1\\2"));
    return name.mid(1);
}

QString QXUserInterfaceService::modePresent(std::uint64_t mode)
{
    ensureTables();
    return modes_.value(mode).mid(6);
}

bool QXUserInterfaceService::exportRules()
{
    ensureTables();
    QVariantMap modeList;
    // The table is turned round, name to number, because a QVariantMap can only have strings as
    // keys.
    for (auto it = modes_.constBegin(); it != modes_.constEnd(); ++it)
        modeList.insert(it.value(), QVariant::fromValue<qulonglong>(it.key()));
    QVariantMap uiidList;
    for (auto it = numberId_.constBegin(); it != numberId_.constEnd(); ++it)
        uiidList.insert(it.key(), QVariant::fromValue<qlonglong>(it.value()));
    const QVariantMap content {
        {QStringLiteral("modeList"), modeList},
        {QStringLiteral("uiidList"), uiidList},
        {QStringLiteral("ruleList"), rules()},
    };
    const QString path = QDir(developerFolder()).filePath(kQXUIRulesExportFileName);
    QX_LOG(QStringLiteral("write to:%1").arg(path));
    const bool written = platform::writePropertyListFile(path, content, platform::PropertyListFormat::Xml);
    // Passing both values to one arg call fills the places in a single pass, so a "%2" inside the
    // path is left alone.
    exportImportMessage_ = QStringLiteral("export to %1 -> %2").arg(path, written ? QStringLiteral("SUCCESS") : QStringLiteral("ERROR"));
    return written;
}

bool QXUserInterfaceService::importRules()
{
    const QDir folder(developerFolder());
    const QString path = folder.filePath(kQXUIRulesImportFileName);
    const QVariant value = platform::readPropertyListFile(path);
    const bool read = value.typeId() == QMetaType::QVariantMap;
    // A failed read leaves the current rules and the saved copy untouched; only the message
    // changes.
    if (read) {
        // The root of the imported file becomes the rule table as it stands, so mark names must be
        // its top-level keys.
        rules_ = value.toMap();
        const QString savePath = folder.filePath(kQXUIRulesResourceName);
        // The outcome of this save is only logged. The import still counts as successful, since
        // the new rules are already in use.
        const bool saved = platform::writePropertyListFile(savePath, *rules_, platform::PropertyListFormat::Xml);
        QX_LOG(QStringLiteral("save %1 -> %2").arg(savePath, saved ? QStringLiteral("SUCCESS") : QStringLiteral("ERROR")));
    }
    exportImportMessage_ = QStringLiteral("import from to %1 -> %2").arg(path, read ? QStringLiteral("SUCCESS") : QStringLiteral("ERROR"));
    return read;
}

void QXUserInterfaceService::runConfigure()
{
    // Each call builds a new controller, and the assignment then destroys the previous one with
    // its window. The controller refers back to this service, which owns it and so outlives it.
    winController_ = std::make_unique<QXUIConfiguratorWindowController>(*this);
    winController_->showWindow();
}

void QXUserInterfaceService::ensureTables()
{
    // Each method that reads the name or hotkey tables calls this first, and a new one must do the
    // same or it may find them empty.
    if (tablesBuilt_)
        return;
    tablesBuilt_ = true;
    const QXUIIdDict identifiers = QXUIConst::uiIdDict();
    for (auto it = identifiers.constBegin(); it != identifiers.constEnd(); ++it) {
        // The same pairs are stored in both directions, so that mark to name and name to mark are
        // both direct lookups.
        identifiers_.insert(it.key(), it.value());
        numberId_.insert(it.value(), it.key());
    }
    const QXModeDict modes = QXUIConst::modeDict();
    for (auto it = modes.constBegin(); it != modes.constEnd(); ++it)
        modes_.insert(it.key(), it.value());
    hotkeys_ = QXUIConst::hotKeyDict();
}
