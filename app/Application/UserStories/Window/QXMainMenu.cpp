/*
 * Describes the menu bar as a flat table and builds the Qt menus from it. build walks the table in
 * order, creates a menu when its name first appears, and returns the actions keyed by action name
 * so that a caller can connect them. Titles are translated first and get the application name
 * afterwards.
 */
#include "app/Application/UserStories/Window/QXMainMenu.h"

#include "platform/Localization.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

QList<QXMenuItemSpec> QXMainMenu::items()
{
    // Serves as the menu's key as well as its title; the placeholder is replaced only when the
    // title is shown.
    const QString app = QStringLiteral("<AppName>");
    const QString file = QStringLiteral("File");
    const QString edit = QStringLiteral("Edit");
    const QString view = QStringLiteral("View");
    const QString window = QStringLiteral("Window");
    // Order matters: menus appear in the order of their first item, and items in the order of
    // their rows.
    return {
        {app, QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdates:"), {}},
        {app, QString(), QStringLiteral("-"), {}},
        {app, QStringLiteral("Quit <AppName>"), QStringLiteral("quit:"), QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {file, QStringLiteral("Open…"), QStringLiteral("openDocument:"), QKeySequence(Qt::CTRL | Qt::Key_O)},
        {file, QString(), QStringLiteral("-"), {}},
        {file, QStringLiteral("Close"), QStringLiteral("performClose:"), QKeySequence(Qt::CTRL | Qt::Key_W)},
        {file, QStringLiteral("Save"), QStringLiteral("saveDocument:"), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {file, QStringLiteral("Save As…"), QStringLiteral("saveDocumentAs:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {file, QStringLiteral("Export…"), QStringLiteral("exportDocument:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        {file, QStringLiteral("Print…"), QStringLiteral("printDocument:"), QKeySequence(Qt::CTRL | Qt::Key_P)},
        {file, QString(), QStringLiteral("-"), {}},
        {file, QStringLiteral("Show in File Manager"), QStringLiteral("showInFinder:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        {file, QStringLiteral("Batch Processing…"), QStringLiteral("showBatchProcessing:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
        {edit, QStringLiteral("Undo"), QStringLiteral("undo:"), QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {edit, QStringLiteral("Redo"), QStringLiteral("redo:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {view, QStringLiteral("Show Tab Bar"), QStringLiteral("toggleTabBar:"), {}},
        {view, QStringLiteral("Enter Full Screen"), QStringLiteral("toggleFullScreen:"), QKeySequence(Qt::Key_F11)},
        {window, QStringLiteral("Minimize"), QStringLiteral("performMiniaturize:"), QKeySequence(Qt::CTRL | Qt::Key_M)},
        {window, QStringLiteral("Zoom"), QStringLiteral("zoom:"), {}},
    };
}

QString QXMainMenu::titleWithAppName(const QString& title)
{
    QString name = QCoreApplication::applicationName();
    // An application that has set no name still gets a readable title.
    if (name.isEmpty())
        name = QStringLiteral("Heliant HDR");
    return QString(title).replace(QStringLiteral("<AppName>"), name);
}

QHash<QString, QAction*> QXMainMenu::build(QMenuBar* bar, QWidget* owner)
{
    QHash<QString, QAction*> actions;
    QHash<QString, QMenu*> menus;
    for (const QXMenuItemSpec& item : items()) {
        // A reference into the hash: a new name yields a null pointer, and assigning the menu
        // below stores it for later rows.
        QMenu*& menu = menus[item.menu];
        if (!menu) {
            // Translation comes before the replacement because the lookup key contains the
            // placeholder.
            menu = bar->addMenu(titleWithAppName(platform::Localization::shared().localizedString(item.menu)));
            // The untranslated name, so the menu can be found in any language.
            menu->setObjectName(item.menu);
        }
        if (item.action == QLatin1String("-")) {
            menu->addSeparator();
            // Separators get no entry in the returned hash.
            continue;
        }
        QAction* action = menu->addAction(titleWithAppName(platform::Localization::shared().localizedString(item.title)));
        action->setObjectName(item.action);
        action->setShortcut(item.keyEquivalent);
        // The shortcut works while any window of the application is active.
        action->setShortcutContext(Qt::ApplicationShortcut);
        // On macOS this role moves the item into the application menu.
        if (item.action == QLatin1String("quit:"))
            action->setMenuRole(QAction::QuitRole);
        // Hiding the menu bar, as QXWindow does for image full screen, would otherwise silence the
        // shortcuts; the owner keeps them reachable.
        if (owner)
            owner->addAction(action);
        // Action names must stay unique, since a repeated one would replace the earlier entry.
        actions.insert(item.action, action);
    }
    return actions;
}
