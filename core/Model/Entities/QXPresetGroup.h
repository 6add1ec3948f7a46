#pragma once

#include "core/Model/Entities/QXPreset.h"
#include "frameworks/QXAbstractModel.h"
#include "frameworks/QXFoldersMonitor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QXPresetGroup;
using QXLookPtr = std::shared_ptr<QXPreset>;
using QXLookList = QList<QXLookPtr>;
using QXPresetGroupPtr = std::shared_ptr<QXPresetGroup>;
using QXPresetGroupList = QList<QXPresetGroupPtr>;

inline const QString kQXPresetsInfoFileName = QStringLiteral("PresetsInfo.plist");
inline const QString kQXPresetsInfoGroupNameKey = QStringLiteral("GroupName");

class QXPresetGroupModelProtocol {
public:
    virtual ~QXPresetGroupModelProtocol() = default;
    virtual QXLookList loadPresets() = 0;
    virtual QXLookPtr loadPresetWithId(const QString& name) = 0;
    virtual QString identifier() const = 0;
    virtual void setIdentifier(const QString& identifier) = 0;
    virtual QString path() const = 0;
    virtual void setPath(const QString& path) = 0;
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
    virtual bool editable() const = 0;
    virtual void setEditable(bool editable) = 0;
};

class QXPresetGroupModelObservingProtocol : public QXAbstractModelObservingProtocol {
public:
    virtual void didChangePresetGroupContents(QXPresetGroup* group) { (void)group; }
};

// A group of looks: a folder under "<container>/Looks" (the user's "Custom" group and one
// per installed pack) or a built-in group of the resource "BundlePresetGroupInfo", whose
// looks lie in "<resources>/Presets/<identifier>".
class QXPresetGroup : public QXAbstractModel, public QXPresetGroupModelProtocol, public QXFoldersMonitorDelegate {
public:
    static QXPresetGroupPtr groupWithId(const QString& identifier);
    static QXPresetGroupList allGroups() { return allGroupsWithoutUserPresets(false); }
    // The user and pack groups (without "Custom" when asked), then the built-in ones.
    static QXPresetGroupList allGroupsWithoutUserPresets(bool withoutUserPresets);
    // Installs a look pack as a new group; false when nothing was installed.
    static bool installGroupFromPackURL(const QUrl& url);
    static QString userFolder();
    static QString looksFolder();
    static QString bundleLooksFolder();
    // Adapts one top-level entry of an unpacked pack to the group of `groupPath`.
    static void handleLookFileGroupPath(const QString& entry, const QString& groupPath);
    // "Custom" for the folder of that name, else the pack's "GroupName"; empty when the
    // folder is not a group (also for a group name that is not a plain file name).
    static QString groupNameOfFolder(const QString& folder);
    // Where the looks of a group lie: its folder, or its built-in folder.
    static QString folderForGroupIdentifier(const QString& identifier);
    // Lets looks find their group's folder and favourite mark through this catalogue.
    static void installPresetResolvers();

    QXPresetGroup(const QString& path, const QString& realName);
    explicit QXPresetGroup(const QVariantMap& dictionary);
    ~QXPresetGroup() override;

    QXLookList loadPresets() override;
    QXLookPtr loadPresetWithId(const QString& name) override;
    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString& identifier) override { identifier_ = identifier; }
    QString path() const override { return path_; }
    void setPath(const QString& path) override;
    QString name() const override { return name_; }
    void setName(const QString& name) override { name_ = name; }
    bool editable() const override { return editable_; }
    void setEditable(bool editable) override { editable_ = editable; }
    QStringList filenames() const { return filenames_; }
    QVariantMap serialize() const { return {}; }
    bool isInContainers() const;
    bool isUser() const;
    bool isBuiltIn() const { return builtIn_; }
    QXFoldersMonitor* contentObserver() const { return contentObserver_.get(); }

    void foldersMonitorHandleChanges(QXFoldersMonitor* monitor, const QStringList& changes) override;

private:
    void refreshContentObserver();
    QList<QPair<QString, QString>> presetPaths() const; // (path, name)
    void removeDuplicatedUUIDs(const QXLookList& presets);

    QString identifier_;
    QString name_;
    QString path_;
    bool editable_ = true;
    bool builtIn_ = false;
    QStringList filenames_;
    std::unique_ptr<QXFoldersMonitor> contentObserver_;
};
