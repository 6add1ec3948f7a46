/*
 * Collects the names of the files that one saved history state refers to. The state's property
 * list is read into nested variant maps, its layers are put into one flat list with the sublayers
 * behind the top layers, and that list is walked once. A path under the history's resources folder
 * gives its file name directly, while another path is first mapped through the history manager's
 * cache.
 */
#include "core/ImageProcessing/History/QXClearHistoryHelper.h"

#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "platform/PropertyList.h"

#include <QFileInfo>

namespace {

// These two types differ in how OptionalData holds the path: 5 means a map with the path under a
// key, 4 means the path text itself.
constexpr int kOptionalDataTypePathDictionary = 5;
constexpr int kOptionalDataTypePath = 4;
// Bounds the recursion: depths 0 to 64 are read, and sublayers below that are left out without an
// error.
constexpr int kMaxDepth = 64;

void collectSublayers(const QVariantList& layers, QVariantList& out, int depth)
{
    if (depth > kMaxDepth)
        return;
    QVariantList children;
    // Gathers the children of the whole level before going deeper: layers A and B with children A1
    // and B1, and A1a under A1, give A1, B1, A1a.
    for (const QVariant& layer : layers)
        children += layer.toMap().value(QStringLiteral("SubLayersStates")).toList();
    if (children.isEmpty())
        return;
    out += children;
    collectSublayers(children, out, depth + 1);
}

} // namespace

QVariantList QXClearHistoryHelper::allSublayersForLayers(const QVariantList& layers)
{
    QVariantList all;
    collectSublayers(layers, all, 0);
    return all;
}

std::optional<QStringList> QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPathHistoryManager(
    const QString& uuid, const QString& historyPath, QXHistoryManagerProtocol* manager)
{
    const QVariant read = platform::readPropertyListFile(QStringLiteral("%1/%2.%3").arg(historyPath, uuid, QStringLiteral("state")));
    // An unreadable state gives no list at all, which callers can tell from the empty list of a
    // state that names no files.
    if (read.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap state = read.toMap();

    QVariantList layers;
    if (state.contains(QStringLiteral("InitialLayerDictionary")))
        layers.append(state.value(QStringLiteral("InitialLayerDictionary")));
    layers += state.value(QStringLiteral("Layers")).toList();
    // Runs after the initial layer and the top layers are in the list, so the sublayers of both
    // are found.
    layers += allSublayersForLayers(layers);

    const QString resourcesPrefix = historyPath + QStringLiteral("/resources");
    auto nameOfPath = [&](QString path) -> QString {
        if (path.isEmpty())
            return QString();
        // Without a manager, or when it knows no cached copy, a path outside the resources folder
        // is dropped.
        if (!path.startsWith(resourcesPrefix))
            path = manager ? manager->cachedPathForTextureWithPath(path) : QString();
        return path.isEmpty() ? QString() : QFileInfo(path).fileName();
    };

    QStringList names;
    auto add = [&](const QString& name) {
        if (!name.isEmpty())
            names.append(name);
    };
    for (const QVariant& entry : std::as_const(layers)) {
        const QVariantMap layer = entry.toMap();
        add(nameOfPath(layer.value(QStringLiteral("TexturePath")).toString()));
        // The two history names are taken as they stand, without the path mapping that TexturePath
        // goes through.
        if (layer.contains(QStringLiteral("HistoryMaskName")))
            add(layer.value(QStringLiteral("HistoryMaskName")).toString());
        if (layer.contains(QStringLiteral("HistoryTextureName")))
            add(layer.value(QStringLiteral("HistoryTextureName")).toString());
        for (const QVariant& effect : layer.value(QStringLiteral("EffectsArray")).toList()) {
            const QVariantMap parameters = effect.toMap().value(QStringLiteral("Parameters")).toMap();
            for (const QVariant& value : parameters) {
                const QVariantMap parameter = value.toMap();
                // A parameter without this entry reads as 0, matches neither type and is skipped.
                const int type = parameter.value(QStringLiteral("OptionalDataType")).toInt();
                QString path;
                if (type == kOptionalDataTypePathDictionary)
                    path = parameter.value(QStringLiteral("OptionalData")).toMap().value(QStringLiteral("QXParameterOptionalDataPathKey")).toString();
                else if (type == kOptionalDataTypePath)
                    path = parameter.value(QStringLiteral("OptionalData")).toString();
                else
                    continue;
                add(nameOfPath(path));
            }
        }
    }
    return names;
}
