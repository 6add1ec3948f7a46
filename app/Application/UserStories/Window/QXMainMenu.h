#pragma once

// The menu bar of the document window. Each item's object name is its action
// ("openDocument:", "saveDocument:" ...); the document controller connects and validates them.

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>

class QAction;
class QMenuBar;
class QWidget;

struct QXMenuItemSpec {
    QString menu;
    QString title;
    QString action;
    QKeySequence keyEquivalent;
};

class QXMainMenu {
public:
    // The items in menu order; "-" as action is a separator.
    static QList<QXMenuItemSpec> items();
    // Builds the bar into `bar`; the actions by their action name.
    static QHash<QString, QAction*> build(QMenuBar* bar, QWidget* owner);
    // "<AppName>" replaced by the process name.
    static QString titleWithAppName(const QString& title);
};
