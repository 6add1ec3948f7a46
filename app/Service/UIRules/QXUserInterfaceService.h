#pragma once

#include "app/Service/Services/QXUIConst.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QXUIConfiguratorWindowController;

// The answer for one UI id in one mode.
class QXUIBehavior {
public:
    static QXUIBehavior defaultBehavior() { return QXUIBehavior(); }
    bool hidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool enable() const { return enable_; }
    void setEnable(bool enable) { enable_ = enable; }
    bool changeMode() const { return changeMode_; }
    void setChangeMode(bool changeMode) { changeMode_ = changeMode; }

private:
    bool hidden_ = false;
    bool enable_ = true;
    bool changeMode_ = false;
};

inline const QString kQXUIRulesResourceName = QStringLiteral("qxuiH18.plist");
inline const QString kQXUIRulesExportFileName = QStringLiteral("h18export.plist");
inline const QString kQXUIRulesImportFileName = QStringLiteral("h18import.plist");
inline const QString kQXUIRuleHiddenKey = QStringLiteral("1.hidden");
inline const QString kQXUIRuleDisableKey = QStringLiteral("2.disable");
inline const QString kQXUIRuleChangeModeKey = QStringLiteral("3.changeMode");

// Turns identifiers and key presses into UI ids and answers, per UI id and mode, whether a
// command is hidden, enabled and must leave the current sub-mode first, from the bundle's
// rules file. The rules change only through the developer's explicit import.
class QXUserInterfaceService {
public:
    static QXUserInterfaceService& sharedInstance();

    QXUserInterfaceService();
    ~QXUserInterfaceService();

    std::int64_t markForIdentifier(const QString& identifier);
    QString identifierForMark(std::int64_t mark);
    std::int64_t markForUnicodeValues(const QXUnicodeValues& values);
    // The element's qxIdentifier property when it has one, else its objectName.
    static std::int64_t markForUserInterfaceElement(const QObject* element);

    // Empty for UI id -1.
    std::optional<QXUIBehavior> behaviorForMark(std::int64_t mark, std::uint64_t mode);
    bool hidden(std::int64_t mark, std::uint64_t mode);
    bool enabled(std::int64_t mark, std::uint64_t mode);
    bool changedMode(std::int64_t mark, std::uint64_t mode);

    std::optional<QXUIBehavior> behaviorForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode);
    bool hiddenForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode);
    bool enabledForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode);
    bool changedModeForUnicodeValues(const QXUnicodeValues& values, std::uint64_t mode);

    QString uiidPresent(std::int64_t mark);
    QString modePresent(std::uint64_t mode);

    // Developer operations on the developer folder (the user's Documents folder).
    bool exportRules();
    bool importRules();
    QString exportImportMessage() const { return exportImportMessage_; }
    // Makes and shows a new rules configurator window (the developer's way in).
    void runConfigure();
    QXUIConfiguratorWindowController* winController() const { return winController_.get(); }

    // For tests and tools: where the rules and the developer files are read.
    void setRulesPath(const QString& path);
    void setDeveloperFolder(const QString& path) { developerFolder_ = path; }
    QString developerFolder() const;
    // The rule table as read (empty when the file could not be read yet).
    QVariantMap rules();

private:
    bool ensureRules();
    void ensureTables();

    std::optional<QVariantMap> rules_;
    QString rulesPath_;
    QString developerFolder_;
    bool tablesBuilt_ = false;
    QHash<std::int64_t, QString> identifiers_;
    QHash<QString, std::int64_t> numberId_;
    QHash<std::uint64_t, QString> modes_;
    QXHotKeyDict hotkeys_;
    QString exportImportMessage_;
    std::unique_ptr<QXUIConfiguratorWindowController> winController_;
};
