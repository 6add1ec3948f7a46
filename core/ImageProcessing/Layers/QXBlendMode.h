#pragma once

#include "engine/BlendModes.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

inline const QString kQXBlendModeNormal = QStringLiteral("Normal");
inline const QString kQXBlendModeInfoResource = QStringLiteral("BlendModeInfo");

class QXBlendMode;
// The shared list: a mode per complete entry, a null placeholder per separator.
using QXBlendModeList = QList<std::shared_ptr<QXBlendMode>>;

// A layer blend mode of the layers menu. The shared modes from blendModeInstances() are one
// object per identifier; a mode made here is a separate object, compared by identifier.
class QXBlendMode {
public:
    QXBlendMode() : identifier_(kQXBlendModeNormal), name_(kQXBlendModeNormal) { }
    QXBlendMode(const QString& identifier, const QString& name) : identifier_(identifier), name_(name) { }

    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }
    QString name() const { return name_; }
    void setName(const QString& name) { name_ = name; }

    using EntryBlock = std::function<void(const QVariantMap& entry, qsizetype index, bool& stop)>;
    // Reads the resource again and hands over its entries in order until stopped.
    static void enumerateBlendModesUsingBlock(const EntryBlock& block);
    static void enumerateBlendModesAtPathUsingBlock(const QString& path, const EntryBlock& block);
    // Built once, on the first call, from the resource.
    static const QXBlendModeList& blendModeInstances();
    // A new list from the file at `path`, as blendModeInstances() builds it.
    static QXBlendModeList blendModeInstancesFromPath(const QString& path);
    // The first shared mode of that identifier; null when none.
    static std::shared_ptr<QXBlendMode> blendModeWithIdentifier(const QString& identifier);

    // The engine's blend type of an identifier; none for identifiers the engine has no type for.
    static std::optional<kord::BlendModeType> engineBlendModeType(const QString& identifier);

private:
    QString identifier_;
    QString name_;
};

Q_DECLARE_METATYPE(std::shared_ptr<QXBlendMode>)
