/*
 * Stands in for the image processor in history tests, with an edit that is a small map saved to
 * and restored from real state files. The manager calls the delegate to save, restore, remove and
 * list states, and the delegate counts or records the first three and can be told to fail saves
 * and restores. HistoryFixture drives the manager from the other side, registering a step,
 * changing the edit and letting the event loop run so that the next step is accepted.
 */
#include "HistoryTestDelegate.h"

#include "common/TestSupport.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

QString HistoryTestDelegate::statePath(const QXHistoryManagerProtocol& manager, const QString& uuid)
{
    return manager.historyPath() + "/" + uuid + ".state";
}

// A missing key ends as 0 through the chained conversions, so a result of 0 alone does not prove
// that a value was stored.
int HistoryTestDelegate::valueInState(const QXHistoryManagerProtocol& manager, const QString& uuid)
{
    return platform::readPropertyListFile(statePath(manager, uuid)).toMap().value("Edit").toMap().value("value").toInt();
}

void HistoryTestDelegate::historyManagerSaveStateForHistoryWithUUIDCompletionHandler(
    QXHistoryManagerProtocol& manager, const QString& uuid, const QXHistoryStateCompletionHandler& handler)
{
    // Counted before the outcome is known, so failed saves are included.
    ++saves;
    QVariantMap state {{"Edit", edit}};
    QVariantList layers;
    for (const QString& texture : textures)
        layers.append(QVariantMap {{"HistoryTextureName", texture}});
    state.insert("Layers", layers);
    // With failSaves set, the write is skipped altogether and a state file already there keeps its
    // content.
    bool ok = !failSaves
        && platform::writePropertyListFile(statePath(manager, uuid), state, platform::PropertyListFormat::Binary);
    if (!handler)
        return;
    if (!ok) {
        handler(std::nullopt);
        return;
    }
    // The hash follows from the value alone: two saves at value 3 both give "hash-3".
    handler(QVariantMap {{kQXHistoryHashKey, QString("hash-%1").arg(value())},
        {kQXHistoryCropDescriptionKey, QVariantMap {{"angle", 0.0}}},
        {kQXHistoryDictionaryOrientationKey, 1}});
}

void HistoryTestDelegate::historyManagerRestoreStateForUUIDCompletionHandler(QXHistoryManagerProtocol& manager,
    const QString& uuid,
    const QXHistoryStateCompletionHandler& handler)
{
    ++restores;
    const QVariant state = uuid.isEmpty() ? QVariant() : platform::readPropertyListFile(statePath(manager, uuid));
    if (failRestores || state.typeId() != QMetaType::QVariantMap) {
        handler(std::nullopt);
        return;
    }
    // Reached after the checks, so a failed restore leaves the current edit as it was.
    edit = state.toMap().value("Edit").toMap();
    handler(QVariantMap());
}

void HistoryTestDelegate::historyManagerRemoveStateForUUID(QXHistoryManagerProtocol& manager, const QString& uuid)
{
    // Recorded even if there is no file to delete.
    removed << uuid;
    QFile::remove(statePath(manager, uuid));
}

std::optional<QStringList> HistoryTestDelegate::historyManagerAllTexturesFromStateUUID(QXHistoryManagerProtocol& manager,
    const QString& uuid)
{
    QStringList names;
    for (const QVariant& layer : platform::readPropertyListFile(statePath(manager, uuid)).toMap().value("Layers").toList())
        names << layer.toMap().value("HistoryTextureName").toString();
    return names;
}

void HistoryFixture::change(int value, const QString& name)
{
    // A new gesture comes in a later pass than whatever ran before it.
    pass();
    // Registration comes before the edit changes, so a step's state holds the previous value:
    // after change(1) and change(2), the second step holds 1.
    manager->registerHistoryWithActionName(name);
    delegate->setValue(value);
    pass();
}

// Runs no pass if the window is already open and at most three otherwise, so it can return with
// the window still closed.
void HistoryFixture::pass()
{
    // The registration window reopens on the next pass of the event loop.
    for (int i = 0; i < 3 && manager->disableHistoryRegistration(); ++i)
        QCoreApplication::processEvents();
}

// The index must be within the recorded steps, because at() does not accept one out of range.
QString HistoryFixture::uuidAt(int index) const
{
    return manager->historyDictsArray().at(index).toMap().value("uuid").toString();
}

QStringList HistoryFixture::names() const
{
    QStringList names;
    for (const QVariant& step : manager->historyDictsArray())
        names << step.toMap().value("actionName").toString();
    return names;
}

void HistoryFixture::makeSteps(int n)
{
    for (int i = 1; i <= n; ++i)
        change(i, QString("Step %1").arg(i));
}

bool HistoryFixture::stateExists(const QString& uuid) const
{
    return QFileInfo::exists(HistoryTestDelegate::statePath(*manager, uuid));
}
