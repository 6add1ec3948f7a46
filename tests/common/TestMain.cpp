// Shared main of every test program: makes the Qt application object and gives each
// test its own temporary container, config and data folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#ifdef HELIANT_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <memory>

namespace {

class TemporaryFoldersListener : public testing::EmptyTestEventListener {
public:
    // Runs before the fixture object is built, so its members already see these variables.
    void OnTestStart(const testing::TestInfo&) override
    {
        dir_ = std::make_unique<QTemporaryDir>();
        const QString root = dir_->path();
        qputenv("HELIANT_CONTAINER_DIR", (root + QStringLiteral("/container")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
        qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toUtf8());
        // QTemporaryDir does not create missing parents, so the folder named by TMPDIR must exist
        // before a test makes one of its own.
        for (const char* sub : {"container", "config", "data", "cache", "tmp"})
            QDir(root).mkpath(QString::fromLatin1(sub));
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        dir_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace

int main(int argc, char** argv)
{
#ifdef HELIANT_GUI_TESTS
    // Runs before the application object, which picks its platform plug-in when constructed. A
    // value set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Takes the GoogleTest flags out of argv before Qt reads the rest.
    testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    // Qt derives settings files and per-application folders from these two names.
    TestApplication::setOrganizationName(QStringLiteral("HeliantTests"));
    TestApplication::setApplicationName(QStringLiteral("HeliantTests"));
    // GoogleTest takes ownership of the listener and deletes it, hence the plain new.
    testing::UnitTest::GetInstance()->listeners().Append(new TemporaryFoldersListener);
    return RUN_ALL_TESTS();
}
