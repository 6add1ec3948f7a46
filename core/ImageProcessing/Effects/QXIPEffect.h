#pragma once

#include "core/ImageProcessing/Effects/QXImageEffectProtocol.h"
#include "core/ImageProcessing/Engine/QXKordHandles.h"

#include <QVariant>

#include <functional>
#include <memory>

class QXIPParameter;

// An effect over one engine effect, shared with the engine adjustment layer that holds it.
// Made by the effects provider's factory, never empty.
class QXIPEffect : public QXImageEffectProtocol, public std::enable_shared_from_this<QXIPEffect> {
public:
    QXIPEffect() = default;
    ~QXIPEffect() override = default;
    QXIPEffect(const QXIPEffect&) = delete;
    QXIPEffect& operator=(const QXIPEffect&) = delete;

    // The engine effect for `identifier` ("KORDRaw..." falls back to "KORD..." when the engine
    // lacks the RAW variant), with `originalImage` as its context when given. False when
    // the engine makes no such effect.
    bool initWithIdentifierOriginalImage(const QString& identifier, const QXKordImageHandle& originalImage);
    bool initWithIdentifier(const QString& identifier) { return initWithIdentifierOriginalImage(identifier, nullptr); }
    // Around an existing engine effect; false for an empty handle.
    bool initWithCppEffect(const QXKordEffectHandle& effect);

    QXKordEffectHandle cppEffect() const { return cppEffect_; }
    // A new parameter object of this effect's parameter class.
    virtual std::shared_ptr<QXIPParameter> newParameter() const;
    void makeParameters();
    // Queues one engine push of the parameter's value and optional data (at once without a
    // processing queue above).
    void parameterUpdated(const std::shared_ptr<QXEffectParameterProtocol>& parameter);
    void updateParameters();
    void updateParametersContextWithOriginalImage(const QXKordImageHandle& image);

    std::shared_ptr<QXIPEffect> syncEffect() const { return syncEffect_.lock(); }
    void setSyncEffect(const std::weak_ptr<QXIPEffect>& effect) { syncEffect_ = effect; }
    // "<parameter identifier>.value" reads that parameter's value; "name", "identifier" and
    // "selectedPresetId" the effect's own; anything else an invalid variant.
    QVariant valueForKeyPath(const QString& keyPath) const;

    // QXImageEffectProtocol
    QXParameterList parameters() const override { return parameters_; }
    void resetParams() override;
    void resetParamsWithIdentifiers(const QStringList& identifiers) override;
    void copyParamsFromEffect(const QXImageEffectProtocol& other) override { copyParamsFromEffectOverrideNonDefault(other, true); }
    void copyParamsFromEffectOverrideNonDefault(const QXImageEffectProtocol& other, bool override) override;
    void activatePreset(const std::shared_ptr<QXEffectPreset>& preset) override;
    bool syncWithEffect(const std::shared_ptr<QXImageEffectProtocol>& other) override;
    QString idForPreset() override;
    std::shared_ptr<QXParentProtocol> parent() const override { return parent_.lock(); }
    void setParent(const std::weak_ptr<QXParentProtocol>& parent) override { parent_ = parent; }
    QXGroupList tabGroups() const override { return tabGroups_; }
    void setTabGroups(const QXGroupList& groups) override { tabGroups_ = groups; }
    QXGroupList popupMenuGroups() const override { return popupMenuGroups_; }
    void setPopupMenuGroups(const QXGroupList& groups) override { popupMenuGroups_ = groups; }
    QString groupsPopupMenuName() const override { return groupsPopupMenuName_; }
    void setGroupsPopupMenuName(const QString& name) override { groupsPopupMenuName_ = name; }
    QXGroupList groups() const override { return groups_; }
    void setGroups(const QXGroupList& groups) override { groups_ = groups; }
    QXParameterList ungrouppedParameters() const override { return ungrouppedParameters_; }
    void setUngrouppedParameters(const QXParameterList& parameters) override { ungrouppedParameters_ = parameters; }
    QXPresetList presets() const override { return presets_; }
    void setPresets(const QXPresetList& presets) override { presets_ = presets; }
    bool separatable() const override { return separatable_; }
    void setSeparatable(bool separatable) override { separatable_ = separatable; }
    QString selectedPresetId() const override { return selectedPresetId_; }
    void setSelectedPresetId(const QString& identifier) override;
    QVariantMap effectInfo() const override { return effectInfo_; }
    void setEffectInfo(const QVariantMap& info) override { effectInfo_ = info; }
    std::uint64_t hash() const override;
    bool hasChanges() const override;

    // QXProcessorChildProtocol
    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString& identifier) override { identifier_ = identifier; }
    QString name() const override { return name_; }
    void setName(const QString& name) override { name_ = name; }

    // QXParentProtocol, for the parameters
    void childWillChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) override;
    void childDidChangeStateInfo(const std::shared_ptr<QXStateChild>& child, const QVariantMap& info) override;
    std::shared_ptr<platform::OperationQueue> parentProcessingQueue() const override;
    std::shared_ptr<QXHistoryManagerProtocol> historyManager() const override;
    QString fullName() const override;
    void childInvalidated(const std::shared_ptr<QXStateChild>& child) override;

protected:
    platform::NotificationObject notificationObject();
    // Runs `operation` on the processing queue above (always queued), at once without one.
    void enqueue(std::function<void()> operation);

private:
    QXKordEffectHandle cppEffect_;
    QXParameterList parameters_;
    bool separatable_ = false;
    QString name_;
    std::weak_ptr<QXParentProtocol> parent_;
    QString identifier_;
    QXGroupList tabGroups_;
    QXGroupList popupMenuGroups_;
    QString groupsPopupMenuName_;
    QXParameterList ungrouppedParameters_;
    QXPresetList presets_;
    QString selectedPresetId_;
    QXGroupList groups_;
    QVariantMap effectInfo_;
    QString idForPreset_;
    std::weak_ptr<QXIPEffect> syncEffect_;
};

// The effect of an ignore-disabling layer: while its layer is disabled it tells each of its
// parameters to ignore disabling (show their default and remember their value).
class QXIgnoreDisablingEffect : public QXIPEffect, public QXIgnoreDisablingEffectProtocol {
public:
    std::shared_ptr<QXIPParameter> newParameter() const override;
    bool ignoreDisabling() const override { return ignoreDisabling_; }
    void setIgnoreDisabling(bool ignore) override;
    void validateParams();
    void enumerateParams(const std::function<void(const std::shared_ptr<QXEffectParameterProtocol>&)>& block) const;

private:
    bool ignoreDisabling_ = false;
};
