#pragma once

#include <QString>
#include <QStringList>

// Image and tag helpers of the core framework.
class QXCoreHelpers {
public:
    // True when the image is at least 50 pixels wide and high.
    static bool validateMinSizeForImagePath(const QString& path);
    // True when every image has the size of the first (also for none or one).
    static bool validateSizeForImagePaths(const QStringList& paths);
    // The decimal text of the layer type, used as a layer's tag.
    static QString layerTagForLayerType(unsigned long layerType);
};
