#pragma once

#include "core/ImageProcessing/Layers/QXLayerProtocol.h"

#include <QString>

// A workspace: a named filter set that a layer shows.
class QXWorkspaceModelProtocol {
public:
    virtual ~QXWorkspaceModelProtocol() = default;
    // Equal identifiers mean the same workspace; an empty one equals none.
    virtual QString identifier() const = 0;
    virtual QString localizedName() const = 0;
    virtual QXLayerList subLayers() const = 0;
};
