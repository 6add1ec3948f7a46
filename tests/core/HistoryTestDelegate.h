#pragma once

#include "core/ImageProcessing/History/QXHistoryManager.h"

#include <QStringList>
#include <QVariantMap>

// A document of the tests: its live edit is a dictionary; states are real "<uuid>.state"
// property-list files in the manager's history folder.
class HistoryTestDelegate : public QXHistoryManagerDelegate {
public:
    QVariantMap edit {{"value", 0}};
    QStringList textures; // names the states name in the resources folder
    bool failSaves = false;
    bool failRestores = false;
    int saves = 0;
    int restores = 0;
    QStringList removed;

    void historyManagerSaveStateForHistoryWithUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager, const QString& uuid,
        const QXHistoryStateCompletionHandler& handler) override;
    void historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid) override;
    std::optional<QStringList> historyManagerAllTexturesFromStateUUID(QXHistoryManagerProtocol& manager,
        const QString& uuid) override;

    int value() const { return edit.value("value").toInt(); }
    void setValue(int v) { edit.insert("value", v); }
    static QString statePath(const QXHistoryManagerProtocol& manager, const QString& uuid);
    static int valueInState(const QXHistoryManagerProtocol& manager, const QString& uuid);
};

// A manager with a delegate; `change(v)` registers a step named `name` and then edits.
struct HistoryFixture {
    std::shared_ptr<QXHistoryManager> manager = std::make_shared<QXHistoryManager>();
    std::shared_ptr<HistoryTestDelegate> delegate = std::make_shared<HistoryTestDelegate>();

    HistoryFixture() { manager->setDelegate(delegate); }

    // One user gesture in its own event-loop pass: register, then change the edit.
    void change(int value, const QString& name = QStringLiteral("%@: Opacity"));
    void pass();
    QString uuidAt(int index) const;
    QStringList names() const;
    // N named steps at the top: levels 0..N, live edit N.
    void makeSteps(int n);
    bool stateExists(const QString& uuid) const;
};
