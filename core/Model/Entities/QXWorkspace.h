#pragma once

#include "core/ImageProcessing/Layers/QXWorkspaceModelProtocol.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QXImageProcessorProtocol;

// Keys of a workspace dictionary (the content of every workspace file).
inline const QString kQXWorkspaceIdentifierKey = QStringLiteral("Identifier");
inline const QString kQXWorkspaceNameKey = QStringLiteral("Name");
inline const QString kQXWorkspaceExpandedKey = QStringLiteral("Expanded");
inline const QString kQXWorkspaceEditableKey = QStringLiteral("Editable");
inline const QString kQXWorkspaceOrderKey = QStringLiteral("Order");
inline const QString kQXWorkspaceIdentifierLayersKey = QStringLiteral("IdentifierLayers");

// A named choice of filters with the panel's flags.
class QXWorkspace : public QXWorkspaceModelProtocol {
public:
    // A new user workspace: a new UUID, expanded and editable, order 0. Nothing is saved.
    static std::shared_ptr<QXWorkspace> workspaceWithNameLayers(const QString& name, const QXLayerList& layers);
    // From a workspace dictionary, with one adjustment layer per known filter identifier made
    // under the processor's active layer (no processor: no superlayer).
    static std::shared_ptr<QXWorkspace> workspaceWithWithDicProcessor(const QVariantMap& dictionary,
        const std::shared_ptr<QXImageProcessorProtocol>& processor);

    QXWorkspace() = default;
    // Identifier, name, flags and order; no layers.
    explicit QXWorkspace(const QVariantMap& dictionary);

    QString identifier() const override { return identifier_; }
    void setIdentifier(const QString& identifier) override { identifier_ = identifier; }
    QString name() const override { return name_; }
    void setName(const QString& name) override { name_ = name; }
    // The name translated for built-in workspaces, else the name; worked out once.
    QString localizedName() const override;
    void setLocalizedName(const QString& name) override;
    QXLayerList subLayers() const override { return subLayers_; }
    void setSubLayers(const QXLayerList& layers) override { subLayers_ = layers; }
    bool expanded() const override { return expanded_; }
    void setExpanded(bool expanded) override { expanded_ = expanded; }
    bool editable() const override { return editable_; }
    void setEditable(bool editable) override { editable_ = editable; }
    qint64 order() const override { return order_; }
    void setOrder(qint64 order) override { order_ = order; }

    // All six keys; "IdentifierLayers" lists the identifiers of the layers not hidden.
    QVariantMap serialize() const override;

private:
    QString identifier_;
    QString name_;
    mutable std::mutex localizedMutex_;
    mutable std::optional<QString> localizedName_;
    QXLayerList subLayers_;
    bool expanded_ = false;
    bool editable_ = false;
    qint64 order_ = 0;
};
