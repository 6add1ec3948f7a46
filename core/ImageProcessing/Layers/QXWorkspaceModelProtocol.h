#pragma once

#include "core/ImageProcessing/Layers/QXLayerProtocol.h"

#include <QString>
#include <QVariantMap>

// A workspace: a named filter set that a layer shows.
class QXWorkspaceModelProtocol {
public:
    virtual ~QXWorkspaceModelProtocol() = default;
    // Equal identifiers mean the same workspace; an empty one equals none.
    virtual QString identifier() const = 0;
    virtual QString localizedName() const = 0;
    virtual QXLayerList subLayers() const = 0;

    // The rest defaults to nothing, so that light stand-ins implement only what they use.
    virtual void setIdentifier(const QString&) { }
    virtual QString name() const { return localizedName(); }
    virtual void setName(const QString&) { }
    virtual void setLocalizedName(const QString&) { }
    virtual void setSubLayers(const QXLayerList&) { }
    virtual bool expanded() const { return false; }
    virtual void setExpanded(bool) { }
    virtual bool editable() const { return false; }
    virtual void setEditable(bool) { }
    virtual qint64 order() const { return 0; }
    virtual void setOrder(qint64) { }

    // The workspace dictionary.
    virtual QVariantMap serialize() const { return {}; }
};
