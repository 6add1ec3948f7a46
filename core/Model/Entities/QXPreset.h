#pragma once

#include "core/Model/Entities/QXPresetModelProtocol.h"

#include <functional>

inline const QString kQXPresetErrorDomain = QStringLiteral("Preset");
inline constexpr int kQXPresetErrorSerialize = 1000;
inline constexpr int kQXPresetErrorDoesNotExist = 1002;
// Refused input: a look file with values of the wrong type or resources outside its bundle.
inline constexpr int kQXPresetErrorInvalid = 1003;

inline const QString kQXPresetIdentifierKey = QStringLiteral("kQXPresetIdentifierKey");
inline const QString kQXPresetUUIDKey = QStringLiteral("uuid");
inline const QString kQXPresetGroupIdentifierKey = QStringLiteral("group_identifier");
inline const QString kQXPresetPriorityKey = QStringLiteral("priority");
inline const QString kQXPresetAdjustmentLayersKey = QStringLiteral("AdjustmentLayers");
inline const QString kQXPresetCachedResourcesKey = QStringLiteral("CachedResources");
inline const QString kQXPresetUserGroupIdentifier = QStringLiteral("Custom");
inline const QString kQXPresetThumbnailSuffix = QStringLiteral("_tumb");

// A look and its two stored forms: a property-list file, or a bundle folder
// "<name>.<ext>/Contents/{Info.plist, PkgInfo, resources/, preset.<ext>}" that also carries
// the look's resource files and JPEG thumbnails of the images among them.
class QXPreset : public virtual QXPresetModelProtocol {
public:
    QXPreset() = default;
    ~QXPreset() override = default;

    // Reads a look file or bundle; false (the look unchanged) when nothing readable is there
    // or the dictionary is refused. The identifier becomes the path's last component.
    bool initWithPath(const QString& path, platform::Error* error = nullptr);
    bool initWithDic(const QVariantMap& dictionary) override;
    QVariantMap serialize() const override;

    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString& identifier) override { identifier_ = identifier; }
    QString uuid() const override { return uuid_; }
    void setUuid(const QString& uuid) override { uuid_ = uuid; }
    QString groupIdentifier() const override { return groupIdentifier_; }
    void setGroupIdentifier(const QString& identifier) override { groupIdentifier_ = identifier; }
    bool isFavorite() const override { return isFavorite_; }
    void setIsFavorite(bool favorite) override { isFavorite_ = favorite; }
    std::uint8_t priority() const override { return priority_; }
    void setPriority(std::uint8_t priority) override { priority_ = priority; }
    float amount() const override { return amount_; }
    void setAmount(float amount) override { amount_ = amount; }
    QVariantMap layersInfo() const override { return layersInfo_; }
    void setLayersInfo(const QVariantMap& info) override { layersInfo_ = info; }

    // The identifier without its extension.
    QString name() const override;
    // "<group folder>/<identifier>"; empty when the group has no folder.
    QString path() const override;
    bool isInContainersGroup() const override;

    bool isEqualTo(const QXPresetModelProtocol* other) const override;
    bool isAssociatedWithUUID(const QString& uuid) const override { return uuid_ == uuid; }
    bool isAssociatedWithName(const QString& name) const override;
    void generateNewUUID() override;

    // The bundle form when the layers info has "CachedResources", else the file form.
    bool save(platform::Error* error) override;
    bool saveAtFolder(const QString& folder, platform::Error* error) override;
    bool saveAsFile(platform::Error* error) override { return saveAsFileAtPath(path(), error); }
    bool saveAsFileAtPath(const QString& path, platform::Error* error) override;
    // The bundle is built in a temporary sibling that then takes the place of what was at the
    // path; a failure leaves that as it was.
    bool saveAsBundle(platform::Error* error) override;
    bool remove(platform::Error* error) override { return removePresetAtPath(path(), error); }
    // A new name renames the look's file: the new one is saved, then the old one removed.
    bool updateName(const QString& name, platform::Error* error) override;
    bool update(platform::Error* error) override { return updateName(QString(), error); }

    static bool removePresetAtPath(const QString& path, platform::Error* error);
    // The dictionary of a look file or bundle, with a bundle's resources as absolute paths;
    // empty when unreadable or refused.
    static QVariantMap presetDicFromPath(const QString& path, platform::Error* error = nullptr);
    // The bundle's "Contents/Info.plist" dictionary.
    static QVariantMap infoPlistDictionary();

    // The extension looks are written with (without the dot).
    static QString presetFileExtension();
    static void setPresetFileExtension(const QString& extension);
    // Where a group's looks lie, and which looks are favourites: set by the look catalogue.
    using GroupPathResolver = std::function<QString(const QString& groupIdentifier)>;
    using FavoriteResolver = std::function<bool(const QString& uuid)>;
    static void setGroupPathResolver(GroupPathResolver resolver);
    static void setFavoriteResolver(FavoriteResolver resolver);
    static QString groupPath(const QString& groupIdentifier);

protected:
    QString identifier_;
    float amount_ = 1.0f;

private:
    bool writeBundleAt(const QString& folder, const QVariantMap& dictionary, platform::Error* error) const;

    QString uuid_;
    QString groupIdentifier_;
    bool isFavorite_ = false;
    std::uint8_t priority_ = 0;
    QVariantMap layersInfo_;
};
