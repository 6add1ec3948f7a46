/*
 * Checks the service that tells, for a UI id in a mode, whether the command is hidden, enabled or
 * has to change the mode first. Its answers come from a nested property list: UI id name, then
 * mode name, then flags. The fixture points the service at a small rules file, while the other
 * tests use a fresh service with its default rules. Import, export and the translation between
 * marks, names, hot keys and interface elements are covered as well.
 */
#include "app/Service/UIRules/QXUserInterfaceService.h"
#include "platform/PropertyList.h"

#include <QObject>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row of expected answers for a UI id in a mode. The mark is signed because -1 stands for no
// UI id.
struct Answer {
    std::int64_t mark;
    std::uint64_t mode;
    bool hidden;
    bool enabled;
    bool changeMode;
};

// Puts all three questions to the service for each row. The checks are not fatal, so the later
// rows still run after a mismatch.
void expectAnswers(QXUserInterfaceService& service, const std::vector<Answer>& answers)
{
    for (const Answer& a : answers) {
        // Adds the id and mode to a failure message, since the line number alone would not tell
        // which row failed.
        SCOPED_TRACE(QStringLiteral("UI id %1 in mode %2").arg(a.mark).arg(a.mode).toStdString());
        EXPECT_EQ(service.hidden(a.mark, a.mode), a.hidden);
        EXPECT_EQ(service.enabled(a.mark, a.mode), a.enabled);
        EXPECT_EQ(service.changedMode(a.mark, a.mode), a.changeMode);
    }
}

// Returns its argument unchanged. It gives the nested braces in the tables a definite QVariantMap
// type and marks the innermost level, where the flags are.
QVariantMap rule(const QVariantMap& flags) { return flags; }

// Writes a small rules file into a temporary folder and hands it to the service, so each test
// knows the exact rules behind the answers. The folder is declared before the service and
// therefore outlives it.
class RulesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without
        // its rules file.
        ASSERT_TRUE(folder.isValid());
        // The flags are given as a bool, a text and a number, and each form has to be understood.
        // The text "not a rule" sits where a dictionary of flags belongs and must be passed over.
        const QVariantMap rules {
            {"QXUIIdMaskClear", QVariantMap {{"QXModeBrush", rule({{"1.hidden", true}, {"2.disable", false}})}, {"QXModeHand", rule({{"2.disable", "YES"}})}}},
            {"QXUIIdSelectGradient", QVariantMap {{"QXModeVingette", rule({{"3.changeMode", true}})}}},
            {"QXUIIdUndo", QVariantMap {{"QXModeCrop", rule({{"2.disable", 1}})}, {"QXModeHand", "not a rule"}}},
        };
        path = QDir(folder.path()).filePath("qxuiH18.plist");
        ASSERT_TRUE(platform::writePropertyListFile(path, rules, platform::PropertyListFormat::Xml));
        // The file is named outright; its place in the developer folder would not be enough to
        // load it, as a later test shows.
        service.setRulesPath(path);
        service.setDeveloperFolder(folder.path());
    }

    QTemporaryDir folder;
    QString path;
    QXUserInterfaceService service;
};

TEST_F(RulesFixture, AnswersPerIdentifierAndMode)
{
    // The rows also fix the defaults: without a rule, a known UI id is visible, enabled and needs
    // no change of mode, whereas -1 is visible but not enabled.
    expectAnswers(service, {
                               {167, 1, true, false, false}, // hidden wins over "2.disable" NO
                               {167, 2, false, false, false}, // a text that reads as true
                               {167, 3, false, true, false}, // no rule for the mode
                               {104, 1001, false, true, true}, // only a change-mode flag
                               {134, 7, false, false, false}, {134, 2, false, true, false}, // an entry that is not a dictionary is no rule
                               {110, 1, false, true, false}, // not in the file at all
                               {167, 8, false, true, false}, // mode 8 has no name
                               {-1, 2, false, false, false}, // no UI id
                           });
}

TEST_F(RulesFixture, ImportReplacesTheRulesAtOnceAndExportWritesTheTables)
{
    // There is no import file yet, so the call fails and keeps the rules loaded before: 167 is
    // still hidden in mode 1.
    EXPECT_FALSE(service.importRules());
    EXPECT_TRUE(service.exportImportMessage().endsWith("ERROR"));
    EXPECT_TRUE(service.hidden(167, 1));

    const QVariantMap imported {{"QXUIIdHisto", QVariantMap {{"QXModeBrush", rule({{"1.hidden", true}})}}}};
    ASSERT_TRUE(platform::writePropertyListFile(QDir(folder.path()).filePath("h18import.plist"), imported,
        platform::PropertyListFormat::Xml));
    EXPECT_TRUE(service.importRules());
    EXPECT_TRUE(service.hidden(110, 1));
    // An import replaces the whole table instead of merging into it, so the earlier rule for 167
    // is gone.
    EXPECT_FALSE(service.hidden(167, 1));
    EXPECT_TRUE(service.exportImportMessage().endsWith("SUCCESS"));
    // Saved beside the import for the developer to copy into the bundle.
    EXPECT_EQ(platform::readPropertyListFile(QDir(folder.path()).filePath("qxuiH18.plist")).toMap(), imported);

    ASSERT_TRUE(service.exportRules());
    const QVariantMap exported = platform::readPropertyListFile(QDir(folder.path()).filePath("h18export.plist")).toMap();
    // An export holds the rules beside both name tables, which map a name to its number, such as
    // QXModeBrush to 1.
    EXPECT_EQ(exported.value("ruleList").toMap(), imported);
    EXPECT_EQ(exported.value("modeList").toMap().value("QXModeBrush").toLongLong(), 1);
    EXPECT_EQ(exported.value("uiidList").toMap().value("QXUIIdSelectClone").toLongLong(), 100);
}

TEST(UserInterfaceService, ADocumentsRulesFileIsNotReadOnItsOwn)
{
    QTemporaryDir documents;
    // Hides Undo in plain editing, which the default rules do not do, so a true answer below could
    // come only from this file.
    const QVariantMap hostile {{"QXUIIdUndo", QVariantMap {{"QXModeHand", QVariantMap {{"1.hidden", true}}}}}};
    ASSERT_TRUE(platform::writePropertyListFile(QDir(documents.path()).filePath("qxuiH18.plist"), hostile,
        platform::PropertyListFormat::Xml));
    QXUserInterfaceService service;
    service.setDeveloperFolder(documents.path());
    EXPECT_FALSE(service.hidden(134, 2));
}

TEST(UserInterfaceService, MarksAndNames)
{
    QXUserInterfaceService service;
    EXPECT_EQ(service.markForIdentifier("QXUIIdMaskClear"), 167);
    EXPECT_EQ(service.markForIdentifier("QXUIIdNoSuchThing"), -1);
    EXPECT_EQ(service.markForIdentifier(QString()), -1);
    // 203 is a gap in the UI id numbers, so it has no name and the result is a null string.
    EXPECT_TRUE(service.identifierForMark(203).isNull());
    // Display names drop the QXUIId or QXMode prefix and put a space between the words:
    // QXUIIdSelectClone becomes "Select Clone".
    EXPECT_EQ(service.uiidPresent(100), "Select Clone");
    EXPECT_EQ(service.uiidPresent(118), "Zoom Original Size");
    EXPECT_EQ(service.uiidPresent(139), "Export To Image");
    EXPECT_EQ(service.modePresent(1), "Brush");

    struct Key {
        char16_t character;
        std::uint64_t modifiers;
        std::int64_t mark;
    };
    // Modifiers are compared as a whole. 0x120000 is 0x100000 with 0x20000 added and gives 135 for
    // u'z' instead of 134, while adding 0x80000 matches no entry and gives -1.
    for (const Key& k : {Key {u'b', 0, 106}, Key {u'b', 0x100000, 114}, Key {u'z', 0x120000, 135},
             Key {u'z', 0x100000, 134}, Key {u'z', 0x100000 | 0x80000, -1}, Key {u'=', 0x100000, 116},
             Key {u'+', 0x100000, 116}, Key {u']', 0, 175}, Key {u'q', 0, -1}}) {
        EXPECT_EQ(service.markForUnicodeValues({k.character, k.modifiers}), k.mark) << char(k.character) << " " << k.modifiers;
    }

    QObject action;
    action.setObjectName("QXUIIdMaskInvert");
    EXPECT_EQ(QXUserInterfaceService::markForUserInterfaceElement(&action), 168);
    // The object name is still set at this point, so 169 instead of 168 shows that the
    // qxIdentifier property wins over it.
    action.setProperty("qxIdentifier", "QXUIIdMaskFill");
    EXPECT_EQ(QXUserInterfaceService::markForUserInterfaceElement(&action), 169);
    EXPECT_EQ(QXUserInterfaceService::markForUserInterfaceElement(nullptr), -1);
}

// The shipped rules: tool commands live in their modes, self-historied modes keep Undo
// and Redo to themselves, and the plug-in filter modes hide the layer commands.
TEST(ShippedRules, AnswerPerIdentifierAndMode)
{
    QXUserInterfaceService service;
    // Without rules a known UI id counts as enabled, so an empty table would make many rows below
    // fail for a misleading reason. This check stops the test first.
    ASSERT_FALSE(service.rules().isEmpty());
    // Rows for the same mark show where a rule begins and ends: 106 needs a change of mode in 1003
    // but not in 2, and 159 is hidden in 1007 but usable in 2. Hidden rows are not enabled either,
    // while rows that change the mode stay enabled.
    expectAnswers(service, {
                               {208, 7, false, true, false}, // crop left in the crop mode
                               {208, 2, false, false, false},
                               {214, 1, false, false, false},
                               {187, 7, false, true, false},
                               {140, 4, false, true, false}, // transform apply
                               {140, 7, false, false, false},
                               {134, 2, false, true, false}, // undo in plain editing
                               {134, 1, false, true, false},
                               {134, 3, false, false, false}, // clone, transform, erase and crop own their history
                               {135, 4, false, false, false},
                               {134, 5, false, false, false},
                               {135, 7, false, false, false},
                               {159, 1007, true, false, false}, // layer delete hidden in the plug-in modes
                               {155, 1008, true, false, false},
                               {159, 2, false, true, false},
                               {167, 1007, true, false, false}, // mask commands too
                               {175, 1, false, true, false}, // brush size in the brush tools only
                               {175, 3, false, true, false},
                               {175, 2, false, false, false},
                               {198, 1003, false, true, false},
                               {198, 1, false, false, false},
                               {104, 1001, false, true, true}, // a tool started from a sub-mode leaves it first
                               {106, 1003, false, true, true},
                               {106, 2, false, true, false},
                               {103, 2, false, true, false}, // denoise from plain editing
                               {103, 200, false, false, false},
                               {139, 2, false, true, false},
                               {139, 500, false, false, false},
                           });
}

} // namespace
