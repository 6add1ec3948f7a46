/*
 * Runs the base default setup, then tags the engine layer, which marks its type.
 */
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"

#include "core/Helpers/QXCoreHelpers.h"

bool QXIPLayerFirst::initWithDefaultSettings()
{
    if (!QXIPLayer::initWithDefaultSettings())
        return false;
    cppLayer()->setTag(QXCoreHelpers::layerTagForLayerType(QXLayerTypeFirst).toStdString());
    return true;
}
