#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

inline const QString kQXLayerSettingsResource = QStringLiteral("QXLayerSettings");

// The limits on the layers of a document and the filters of a layer.
class QXLayerSettingsProtocol {
public:
    virtual ~QXLayerSettingsProtocol() = default;
    virtual std::uint64_t maxLayersCount() const = 0;
    virtual std::uint64_t maxFiltersCount() const = 0;
};

// The limits read from the resource "QXLayerSettings.plist"; a missing file or a value that
// is not a number means no limit (the largest unsigned value).
class QXLayerSettings : public QXLayerSettingsProtocol {
public:
    // Made once, thread-safe, from the bundle's resource.
    static std::shared_ptr<QXLayerSettings> settings();
    explicit QXLayerSettings(const QString& path);

    std::optional<QVariantMap> settingsDic() const { return settingsDic_; }
    std::uint64_t maxLayersCount() const override;
    std::uint64_t maxFiltersCount() const override;
    std::uint64_t unsignedIntegerForKey(const QString& key) const;

private:
    std::optional<QVariantMap> settingsDic_;
};
