/*
 * Turns a property list of blend modes into QXBlendMode objects and maps identifiers to engine
 * blend types. The enumerators walk the list's entries, buildList() collects them through a
 * callback, and a static list keeps the modes of the bundled resource for the life of the process.
 * Lookup by identifier searches that static list, so repeated calls give out the same object.
 */
#include "core/ImageProcessing/Layers/QXBlendMode.h"

#include "core/Helpers/QXAppBundle.h"
#include "platform/PropertyList.h"

#include <mutex>

void QXBlendMode::enumerateBlendModesUsingBlock(const EntryBlock& block)
{
    enumerateBlendModesAtPathUsingBlock(QXAppBundle::pathForResource(kQXBlendModeInfoResource, QStringLiteral("plist")), block);
}

void QXBlendMode::enumerateBlendModesAtPathUsingBlock(const QString& path, const EntryBlock& block)
{
    if (path.isEmpty() || !block)
        return;
    const QVariantList entries = platform::readPropertyListFile(path).toList();
    bool stop = false;
    // `stop` is tested before the next entry, so the call that sets it still completes.
    for (qsizetype i = 0; i < entries.size() && !stop; ++i)
        block(entries.at(i).toMap(), i, stop);
}

namespace {
QXBlendModeList buildList(const std::function<void(const QXBlendMode::EntryBlock&)>& enumerate)
{
    QXBlendModeList list;
    enumerate([&list](const QVariantMap& entry, qsizetype, bool&) {
        const QString identifier = entry.value(QStringLiteral("Identifier")).toString();
        const QString name = entry.value(QStringLiteral("Name")).toString();
        // The null keeps list positions equal to entry positions: a mode, an empty entry and a
        // mode give [mode, null, mode]. Users of the list have to test for null.
        if (identifier.isEmpty() || name.isEmpty())
            list.append(nullptr);
        else
            list.append(std::make_shared<QXBlendMode>(identifier, name));
    });
    return list;
}
} // namespace

const QXBlendModeList& QXBlendMode::blendModeInstances()
{
    static const QXBlendModeList instances = buildList([](const EntryBlock& block) { enumerateBlendModesUsingBlock(block); });
    return instances;
}

QXBlendModeList QXBlendMode::blendModeInstancesFromPath(const QString& path)
{
    return buildList([&path](const EntryBlock& block) { enumerateBlendModesAtPathUsingBlock(path, block); });
}

std::shared_ptr<QXBlendMode> QXBlendMode::blendModeWithIdentifier(const QString& identifier)
{
    for (const auto& mode : blendModeInstances())
        if (mode && mode->identifier() == identifier)
            return mode;
    return nullptr;
}

std::optional<kord::BlendModeType> QXBlendMode::engineBlendModeType(const QString& identifier)
{
    // The position here becomes the enum's numeric value, so the order must follow
    // kord::BlendModeType: "Screen" at index 3 turns into BlendModeType(3).
    static const QStringList names {QStringLiteral("Normal"), QStringLiteral("Multiply"), QStringLiteral("ColorBurn"),
        QStringLiteral("Screen"), QStringLiteral("Overlay"), QStringLiteral("SoftLight"), QStringLiteral("Darken"),
        QStringLiteral("HardLight"), QStringLiteral("Lighten"), QStringLiteral("Difference"), QStringLiteral("Subtract"),
        QStringLiteral("Luminosity"), QStringLiteral("Hue"), QStringLiteral("Color")};
    const qsizetype index = names.indexOf(identifier);
    if (index < 0)
        return std::nullopt;
    return kord::BlendModeType(int(index));
}
