/*
 * Holds the reading settings in force for each thread; a scope saves the value it replaces and
 * puts it back when destroyed.
 */
#include "core/ImageProcessing/Processor/QXImageReadingSettings.h"

namespace {

thread_local QXImageReadingSettings currentSettings;

} // namespace

QXImageReadingSettings QXImageReadingSettings::current()
{
    return currentSettings;
}

QXImageReadingSettings::Scope::Scope(const QXImageReadingSettings& settings)
    : previous_(currentSettings)
{
    currentSettings = settings;
}

QXImageReadingSettings::Scope::~Scope()
{
    currentSettings = previous_;
}
