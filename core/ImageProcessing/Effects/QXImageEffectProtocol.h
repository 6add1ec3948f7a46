#pragma once

#include "core/ImageProcessing/Layers/QXParentProtocol.h"
#include "core/ImageProcessing/Parameters/QXEffectParameterProtocol.h"

#include <QIcon>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

inline const QString kQXEffectParameterDidChange = QStringLiteral("kQXEffectParameterDidChange");
inline const QString kQXEffectResetParams = QStringLiteral("kQXEffectResetParams");
inline const QString kQXEffectPresetDidChange = QStringLiteral("kQXEffectPresetDidChange");
inline const QString kQXChangedParameterUserInfoKey = QStringLiteral("kQXChangedParameterUserInfoKey");
inline const QString kQXEffectIDUserInfoKey = QStringLiteral("kQXEffectIDUserInfoKey");

using QXParameterList = QList<std::shared_ptr<QXEffectParameterProtocol>>;

// A set of an effect's parameters shown together (a tab, a popup-menu entry, a group). It
// holds the effect's own parameter objects, never copies.
class QXIPEffectParametersGroup {
public:
    // Each parameter present in both groups copies from the other's at its position.
    void copyParamsFromTabGroupOverrideNonDefault(const QXIPEffectParametersGroup& other, bool override);

    QString name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    QXParameterList parameters() const { return parameters_; }
    void setParameters(const QXParameterList& parameters) { parameters_ = parameters; }
    bool selectedByDefault() const { return selectedByDefault_; }
    void setSelectedByDefault(bool selected) { selectedByDefault_ = selected; }

private:
    QString name_;
    QXParameterList parameters_;
    bool selectedByDefault_ = false;
};

struct QXEffectPresetParameter {
    QString identifier;
    double value = 0.0;
};

class QXEffectPreset {
public:
    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }
    QString name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    QIcon icon() const { return icon_; }
    void setIcon(const QIcon& icon) { icon_ = icon; }
    QList<QXEffectPresetParameter> parameters() const { return parameters_; }
    void setParameters(const QList<QXEffectPresetParameter>& parameters) { parameters_ = parameters; }

private:
    QString identifier_;
    QString name_;
    QIcon icon_;
    QList<QXEffectPresetParameter> parameters_;
};

using QXGroupList = QList<std::shared_ptr<QXIPEffectParametersGroup>>;
using QXPresetList = QList<std::shared_ptr<QXEffectPreset>>;

// One image operation of an adjustment layer, over one engine effect. Its parameters report
// to it; it pushes each change to the engine on the processing queue and reports on to its
// layer. Notifications are posted on the main thread, object the effect as a
// std::shared_ptr<QXImageEffectProtocol>.
class QXImageEffectProtocol : public QXParentProtocol, public QXProcessorChildProtocol, public QXStateChild {
public:
    virtual QXParameterList parameters() const = 0;
    virtual void resetParams() = 0;
    virtual void resetParamsWithIdentifiers(const QStringList& identifiers) = 0;
    virtual void copyParamsFromEffect(const QXImageEffectProtocol& other) = 0;
    virtual void copyParamsFromEffectOverrideNonDefault(const QXImageEffectProtocol& other, bool override) = 0;
    virtual void activatePreset(const std::shared_ptr<QXEffectPreset>& preset) = 0;
    virtual bool syncWithEffect(const std::shared_ptr<QXImageEffectProtocol>& other) = 0;
    virtual QString idForPreset() = 0;

    virtual std::shared_ptr<QXParentProtocol> parent() const = 0;
    virtual void setParent(const std::weak_ptr<QXParentProtocol>& parent) = 0;

    virtual QXGroupList tabGroups() const = 0;
    virtual void setTabGroups(const QXGroupList& groups) = 0;
    virtual QXGroupList popupMenuGroups() const = 0;
    virtual void setPopupMenuGroups(const QXGroupList& groups) = 0;
    virtual QString groupsPopupMenuName() const = 0;
    virtual void setGroupsPopupMenuName(const QString& name) = 0;
    virtual QXGroupList groups() const = 0;
    virtual void setGroups(const QXGroupList& groups) = 0;
    virtual QXParameterList ungrouppedParameters() const = 0;
    virtual void setUngrouppedParameters(const QXParameterList& parameters) = 0;
    virtual QXPresetList presets() const = 0;
    virtual void setPresets(const QXPresetList& presets) = 0;
    virtual bool separatable() const = 0;
    virtual void setSeparatable(bool separatable) = 0;
    virtual QString selectedPresetId() const = 0;
    virtual void setSelectedPresetId(const QString& identifier) = 0;
    virtual QVariantMap effectInfo() const = 0;
    virtual void setEffectInfo(const QVariantMap& info) = 0;

    virtual std::uint64_t hash() const = 0;
    virtual bool hasChanges() const = 0;
};

// Added to an effect of an ignore-disabling layer (reach it with a dynamic cast).
class QXIgnoreDisablingEffectProtocol {
public:
    virtual ~QXIgnoreDisablingEffectProtocol() = default;
    virtual bool ignoreDisabling() const = 0;
    virtual void setIgnoreDisabling(bool ignore) = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<QXImageEffectProtocol>)
