/*
 * Checks the titles that history steps show once their registered names have been translated. A
 * small table for the language "xx" is loaded before each test, so it is known which formats and
 * words have a translation. The tests register English names through HistoryFixture and read them
 * back from its manager, by level or as undo and redo titles. The last test empties the table
 * again to see the names come back untouched.
 */
#include "HistoryTestDelegate.h"

#include "platform/Localization.h"

#include <gtest/gtest.h>

namespace {

class HistoryActionNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& l = platform::Localization::shared();
        l.removeAllTables();
        l.installTable("xx", {
                                 {"Original", "Urbild"},
                                 {"Exposure", "Belichtung"},
                                 {"%@: Opacity", "%@: Deckkraft"},
                                 {"Preset %@: Activated", "Vorgabe %@: aktiv"},
                                 {"Vivid", "Lebhaft"},
                                 {"Crop", "Zuschnitt"},
                                 {"Rotate 90", "Drehen 90"},
                                 {"Copy of", "Kopie von"},
                                 {"%@: Delete texture", "%@: Textur entfernen"},
                                 {"e", "EE"},
                                 {"New Adjustment Layer: %@", "Neue Ebene: %@"},
                                 {"Dodge & Burn", "Abwedeln"},
                             });
        l.setPreferredLanguages({"xx"});
    }
    // The Localization object is shared by the whole process, so the table and the language are
    // put back here. Otherwise "xx" would leak into later tests.
    void TearDown() override
    {
        platform::Localization::shared().removeAllTables();
        platform::Localization::shared().setPreferredLanguages({"en"});
    }

    // Registers one step and reads it back as level 1, since level 0 is the starting state. A new
    // fixture for each name keeps earlier steps out of the result.
    QString localised(const QString& name)
    {
        HistoryFixture f;
        f.change(1, name);
        return f.manager->actionNameOfLevel(1);
    }
};

} // namespace

TEST_F(HistoryActionNames, KnownFormatsAreTranslatedPartByPart)
{
    struct Case {
        const char* name;
        const char* expected;
    };
    // "Vivid" is in the table as "Lebhaft", yet it must stay as it is when it fills the preset
    // format.
    const Case cases[] = {
        {"Exposure: Opacity", "Belichtung: Deckkraft"},
        {"Preset Vivid: Activated", "Vorgabe Vivid: aktiv"}, // the preset's own name stays
        {"Crop: Rotate 90", "Zuschnitt: Drehen 90"}, // no format: split around ": "
        {"Copy of Layer 2", "Kopie von Layer 2"},
        {"New Adjustment Layer: Dodge & Burn", "Neue Ebene: Abwedeln"},
        // A short layer name is replaced as a whole name, never inside other words.
        {"e: Delete texture", "EE: Textur entfernen"},
        {"Unknown", "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localised(c.name), c.expected) << c.name;
}

TEST_F(HistoryActionNames, LevelsUndoAndRedoTitles)
{
    HistoryFixture f;
    EXPECT_EQ(f.manager->actionNameOfLevel(0), "Urbild");
    EXPECT_TRUE(f.manager->undoActionName().isNull());
    f.manager->registerHistoryWithActionNameAdditionalInfo("Exposure: Opacity", "+12%");
    f.pass();
    // The additional info follows the translated name after a space and is not translated itself.
    EXPECT_EQ(f.manager->undoActionName(), "Belichtung: Deckkraft +12%");
    EXPECT_TRUE(f.manager->redoActionName().isNull());
    // One step gives levels 0 and 1, so level 5 has no name and the answer is a null string.
    EXPECT_TRUE(f.manager->actionNameOfLevel(5).isNull());
    f.manager->undo();
    EXPECT_EQ(f.manager->redoActionName(), "Belichtung: Deckkraft +12%");

    f.manager->setFirstHistoryStepName("Clone and Stamp mode entered");
    EXPECT_EQ(f.manager->actionNameOfLevel(0), "Clone and Stamp mode entered");
}

TEST_F(HistoryActionNames, WithoutTranslationsNamesComeBackAsRegistered)
{
    platform::Localization::shared().removeAllTables();
    // "Tone:" has a colon but no ": " to split at, and the colon must survive.
    for (const char* name : {"Exposure: Opacity", "Preset Vivid: Activated", "Crop: Rotate 90", "Copy of Layer 2", "Tone:"})
        EXPECT_EQ(localised(name), name);
}
