/*
 * Checks that a crop description and its settings stay linked through assignment and reset, and
 * that the link ends with the settings.
 */
#include "app/Service/Settings/QXCropModeSettings.h"
#include "frameworks/QXAdditions.h"

#include <gtest/gtest.h>

// The description being edited knows the settings that hold it, without keeping them alive.
TEST(CropModeSettings, DescriptionLinksBackToItsSettings)
{
    auto settings = std::make_shared<QXCropModeSettings>();
    auto description = QXWCropDescription::descriptionForImageSize(QSizeF(640, 480));
    settings->setCropDescription(description);
    EXPECT_EQ(castTo<QXCropModeSettings>(description->cropModeSettings()), settings);

    // A reset must leave a linked description as well, whichever object it ends up in.
    settings->resetCropDescriptionToOriginalImageSize(QSizeF(800, 600));
    EXPECT_EQ(settings->cropDescription()->cropModeSettings(), settings);

    settings->setCropDescription(nullptr);
    EXPECT_EQ(settings->cropDescription(), nullptr);
    // The description outlives its settings here, so its link must read null.
    settings.reset();
    EXPECT_FALSE(description->cropModeSettings());
}
