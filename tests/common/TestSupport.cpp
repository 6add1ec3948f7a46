/*
 * Runs the Qt event loop on the calling thread while a test waits, and finds the folders a test
 * writes to and reads from. makeTempDir builds on containerDir, which only reads an environment
 * variable, so that variable has to be set before the test starts.
 */
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>

namespace heliant::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // The condition is asked once more at the deadline, so a change during the last sleep
        // still counts.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents leaves deleteLater requests alone here, so a condition waiting for an
        // object's destruction needs them sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(500);
    }
    return true;
}

void spinEventLoop(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
}

QString containerDir()
{
    return qEnvironmentVariable("HELIANT_CONTAINER_DIR");
}

QString makeTempDir(const QString& name)
{
    QDir root(containerDir());
    QString candidate = name;
    // Taken names get a number: "tmp", then "tmp1", then "tmp2".
    for (int i = 1; root.exists(candidate); ++i)
        candidate = name + QString::number(i);
    root.mkpath(candidate);
    return root.filePath(candidate);
}

QString testDataDir()
{
    return QDir(QStringLiteral(HELIANT_SOURCE_DIR)).filePath(QStringLiteral("tests/data"));
}

QString sharedFixturesDir()
{
    QStringList candidates;
    if (qEnvironmentVariableIsSet("HELIANT_FIXTURES_DIR"))
        candidates << qEnvironmentVariable("HELIANT_FIXTURES_DIR");
    candidates << QDir(QStringLiteral(HELIANT_SOURCE_DIR)).filePath(QStringLiteral("../shared/fixtures"))
               << QStringLiteral("/work/shared/fixtures");
    for (const QString& dir : candidates) {
        if (QFileInfo(dir + QStringLiteral("/brackets")).isDir())
            return QDir(dir).canonicalPath();
    }
    return {};
}

} // namespace heliant::test
