/*
 * Builds workspaces from a name and layers or from a stored dictionary, and turns them back into a
 * dictionary. Loading takes two steps: the constructor reads the plain fields, then the factory
 * turns the filter identifiers into layers. Saving reduces layers to identifiers again, so the
 * choice of filters is kept but not their settings. The display name is worked out on demand and
 * cached under a mutex, which guards no other field.
 */
#include "core/Model/Entities/QXWorkspace.h"

#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/ImageProcessing/Processor/QXImageProcessorProtocol.h"
#include "core/Services/QXWorkspaceService.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"

#include <QVariantList>

std::shared_ptr<QXWorkspace> QXWorkspace::workspaceWithNameLayers(const QString& name, const QXLayerList& layers)
{
    auto workspace = std::make_shared<QXWorkspace>();
    workspace->setIdentifier(uuidString());
    workspace->setName(name);
    workspace->setSubLayers(layers);
    workspace->setExpanded(true);
    workspace->setEditable(true);
    workspace->setOrder(0);
    return workspace;
}

std::shared_ptr<QXWorkspace> QXWorkspace::workspaceWithWithDicProcessor(const QVariantMap& dictionary,
    const std::shared_ptr<QXImageProcessorProtocol>& processor)
{
    auto workspace = std::make_shared<QXWorkspace>(dictionary);
    if (!dictionary.contains(kQXWorkspaceIdentifierLayersKey))
        return workspace;
    const auto provider = QXIPEffectsProvider::sharedEffectsProvider();
    const std::shared_ptr<QXIPLayer> superlayer = processor ? processor->activeLayer() : nullptr;
    QXLayerList layers;
    for (const QVariant& identifier : dictionary.value(kQXWorkspaceIdentifierLayersKey).toList()) {
        if (identifier.typeId() != QMetaType::QString)
            continue;
        // A filter the catalogue does not know comes back as a blank layer without its identifier.
        auto layer = provider->makeAdjustmentLayerWithIdentifierForSuperlayer(identifier.toString(), superlayer);
        // Order is kept and unusable entries drop out: from ["A", 7, "B"] with "B" unknown, 7
        // fails the type check, "B" fails this comparison, and only the layer for "A" stays.
        if (layer && layer->identifier() == identifier.toString())
            layers.append(layer);
    }
    workspace->setSubLayers(layers);
    return workspace;
}

QXWorkspace::QXWorkspace(const QVariantMap& dictionary)
{
    // Missing keys give an empty string, false or 0; no UUID is made for a missing identifier.
    identifier_ = dictionary.value(kQXWorkspaceIdentifierKey).toString();
    name_ = dictionary.value(kQXWorkspaceNameKey).toString();
    expanded_ = dictionary.value(kQXWorkspaceExpandedKey).toBool();
    editable_ = dictionary.value(kQXWorkspaceEditableKey).toBool();
    order_ = qint32(dictionary.value(kQXWorkspaceOrderKey).toLongLong());
}

QString QXWorkspace::localizedName() const
{
    std::lock_guard lock(localizedMutex_);
    // The optional tells "not worked out yet" from an empty name. Set identifier and name before
    // the first call, since their setters do not clear the cached result.
    if (!localizedName_) {
        if (QXWorkspaceService::bundleWorkspaceIdentifiers().contains(identifier_))
            localizedName_ = QXSLocalization::localizedStringForKeyComment(name_);
        else
            localizedName_ = name_;
    }
    return *localizedName_;
}

void QXWorkspace::setLocalizedName(const QString& name)
{
    std::lock_guard lock(localizedMutex_);
    localizedName_ = name;
}

QVariantMap QXWorkspace::serialize() const
{
    QVariantList identifiers;
    // Hidden layers are left out, so a workspace loaded from this dictionary no longer has them.
    for (const auto& layer : subLayers_)
        if (layer && !layer->hidden())
            identifiers.append(layer->identifier());
    return {
        {kQXWorkspaceIdentifierKey, identifier_},
        {kQXWorkspaceNameKey, name_},
        {kQXWorkspaceExpandedKey, expanded_},
        {kQXWorkspaceEditableKey, editable_},
        {kQXWorkspaceOrderKey, order_},
        {kQXWorkspaceIdentifierLayersKey, identifiers},
    };
}
