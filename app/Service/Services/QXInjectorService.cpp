/*
 * Maps protocol names to the class that implements them and the way to construct it, and registers
 * the app state classes with QXClassRegistry. The mapping lives in four constant tables, which
 * entryForProtocol searches in turn. The tables hold only names and the lookup does not ask the
 * registry, so an entry may name a class that is not registered.
 */
#include "app/Service/Services/QXInjectorService.h"

#include "app/Service/Services/QXAppStateService.h"

#include <QHash>

#include <initializer_list>
#include <mutex>
#include <utility>

namespace {

using Construction = QXInjectorService::Construction;
using Entry = QXInjectorService::Entry;
using Table = QList<std::pair<QString, Entry>>;

// The pairs are written out because a class name cannot be derived from its protocol:
// QXOnboardingViewControllerProtocol leads to QXOnboardTourViewController, and
// QXAdjustSavePresetProtocol to QXSaveAsPresetViewController.
const Table& deepLayerTable()
{
    static const Table table{
        {QStringLiteral("QXMainProtocol"), {QStringLiteral("QXMainViewController"), Construction::NewInstance}},
        {QStringLiteral("QXTopbarProtocol"), {QStringLiteral("QXTopbarViewController"), Construction::NewInstance}},
        {QStringLiteral("QXOptionSegmentProtocol"), {QStringLiteral("QXOptionSegmentViewController"), Construction::NewInstance}},
        {QStringLiteral("QXToolbarProtocol"), {QStringLiteral("QXToolbarViewController"), Construction::Plain}},
        {QStringLiteral("QXPreviewProtocol"), {QStringLiteral("QXPreviewViewController"), Construction::Plain}},
        {QStringLiteral("QXPresetViewProtocol"), {QStringLiteral("QXPresetViewController"), Construction::Plain}},
        {QStringLiteral("QXNavigationToolProtocol"), {QStringLiteral("QXNavigationToolViewController"), Construction::Plain}},
        {QStringLiteral("QXImageInfoProtocol"), {QStringLiteral("QXInfoViewController"), Construction::NewInstance}},
        {QStringLiteral("QXOpenImageControllerProtocol"), {QStringLiteral("QXOpenImageController"), Construction::NewInstance}},
        {QStringLiteral("QXAdjustSavePresetProtocol"), {QStringLiteral("QXSaveAsPresetViewController"), Construction::NewInstance}},
        {QStringLiteral("QXOnboardingViewControllerProtocol"), {QStringLiteral("QXOnboardTourViewController"), Construction::Plain}},
    };
    return table;
}

const Table& toolbarTable()
{
    // Here some entries ask for Construction::Nib, which the other tables do not use.
    static const Table table{
        {QStringLiteral("QXToolbarHeaderProtocol"), {QStringLiteral("QXAdjustHeaderViewController"), Construction::NewInstance}},
        {QStringLiteral("QXHistogramProtocol"), {QStringLiteral("QXHistogramViewController"), Construction::Nib}},
        {QStringLiteral("QXLayerListProtocol"), {QStringLiteral("QXLayerListViewController"), Construction::NewInstance}},
        {QStringLiteral("QXAdjustListProtocol"), {QStringLiteral("QXAdjustListViewController"), Construction::NewInstance}},
        {QStringLiteral("QXLayersListHeaderProtocol"), {QStringLiteral("QXLayersListHeaderController"), Construction::Nib}},
        {QStringLiteral("QXWorkspaceSelectionProtocol"), {QStringLiteral("QXWorkspaceSelectionController"), Construction::NewInstance}},
        {QStringLiteral("QXAdjustListHeaderProtocol"), {QStringLiteral("QXAdjustListHeaderController"), Construction::NewInstance}},
        {QStringLiteral("QXHeaderToolsProtocol"), {QStringLiteral("QXHeaderToolsController"), Construction::NewInstance}},
    };
    return table;
}

const Table& serviceTable()
{
    // QXAppStateProtocol is the one protocol here whose class is also registered below, in
    // registerApplicationClasses.
    static const Table table{
        {QStringLiteral("QXAppStateProtocol"), {QStringLiteral("QXAppStateService"), Construction::NewInstance}},
        {QStringLiteral("QXUIValidatorProtocol"), {QStringLiteral("QXUIValidator"), Construction::Plain}},
        {QStringLiteral("QXUIReactionProtocol"), {QStringLiteral("QXUIReaction"), Construction::Plain}},
    };
    return table;
}

const Table& modelTable()
{
    static const Table table{
        {QStringLiteral("QXMainModelProtocol"), {QStringLiteral("QXDocument"), Construction::NewInstance}},
        {QStringLiteral("QXPresetViewModelProtocol"), {QStringLiteral("QXPresetViewModel"), Construction::Plain}},
    };
    return table;
}

} // namespace

// Compares the full name, case included, and returns a copy of the first match. Tables are
// searched in the order listed, so a protocol entered twice would resolve to its earlier entry.
// For "QXHistogramProtocol" the first table has no match and the second gives
// QXHistogramViewController with Construction::Nib.
std::optional<Entry> QXInjectorService::entryForProtocol(const QString& protocolName)
{
    // The special table answers nothing.
    for (const Table* table : {&deepLayerTable(), &toolbarTable(), &serviceTable(), &modelTable()})
        for (const auto& [protocol, entry] : *table)
            if (protocol == protocolName)
                return entry;
    // An unknown or empty protocol name ends here, so callers must check the result before using
    // it.
    return std::nullopt;
}

void QXInjectorService::registerApplicationClasses()
{
    static std::once_flag once;
    // Later calls do nothing, even after unregisterClass: a class removed from the registry is not
    // brought back by calling this again.
    std::call_once(once, [] {
        // Both names are needed. newInstance("QXAppStateService") first turns the name into
        // "QXHelAppStateService", finds it registered and makes the product subclass;
        // newPlainInstance with the same name makes the shared class. Without the second
        // registration newInstance would fall back to the shared class.
        QXClassRegistry::registerClass<QXAppStateService, QXAppStateProtocol>(QStringLiteral("QXAppStateService"));
        QXClassRegistry::registerClass<QXHelAppStateService, QXAppStateProtocol>(QStringLiteral("QXHelAppStateService"));
    });
}
