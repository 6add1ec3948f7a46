/*
 * Each constructor copies the current reading settings, overrides some fields and stores the copy
 * back, so the fields not named here keep their earlier values.
 */
#include "core/ImageProcessing/Processor/QXCor17Processor.h"
#include "core/ImageProcessing/Processor/QXCor18Processor.h"

QXCor18Processor::QXCor18Processor()
{
    QXImageReadingSettings settings = readingSettings();
    settings.replaceEffectIDIntoRawID = false;
    setReadingSettings(settings);
}

QXCor17Processor::QXCor17Processor()
{
    QXImageReadingSettings settings = readingSettings();
    settings.useNewOpenMethod = false;
    settings.applyRawDevelop = true;
    settings.replaceEffectIDIntoRawID = true;
    setReadingSettings(settings);
}
