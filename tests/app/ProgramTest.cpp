#include "common/TestSupport.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../heliant-hdr/heliant-hdr"));
}

} // namespace

TEST(Program, ExportLooksWritesTheListAndExitsWithoutAWindow)
{
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << programPath().toStdString();
    const QString list = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("looks.plist"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No window system at all: a run that made a window would fail to start.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    program.setProcessEnvironment(environment);
    program.start(programPath(), {QStringLiteral("-QXExportPresets"), list});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    platform::Error error;
    const QVariantList looks = platform::readPropertyListFile(list, &error).toList();
    ASSERT_FALSE(looks.isEmpty()) << error.message.toStdString();
    // Group names alternate with the group's looks; the built-in groups are there.
    EXPECT_TRUE(looks.contains(QStringLiteral("Essentials")));
}

TEST(Program, WithoutADisplayTheWindowRunFails)
{
    // The same environment without the looks request does need the window system.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    program.setProcessEnvironment(environment);
    program.start(programPath(), {});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_TRUE(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0);
}
