/*
 * Answers the application's questions about names, folders and translated texts, and stands in for
 * the mailing-list calls with fixed local answers. Its functions keep no state between calls apart
 * from one compiled pattern.
 */
#include "frameworks/QXServices.h"

#include "platform/Files.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

QString QXServiceUtils::applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("HeliantHDR") : name;
}

QString QXServiceUtils::containerIdentifier()
{
    return QStringLiteral("KQ4X91ZRB7");
}

QString QXAssistant::qxAppContainerFolderName()
{
    return QStringLiteral("HeliantHDR");
}

QString QXAssistant::qxAppContainerPath()
{
    const QString path = QDir(platform::applicationSupportDirectory())
                             .filePath(QStringLiteral("ZanTrow Software/") + qxAppContainerFolderName());
    // Makes missing parent folders too and accepts an existing one, so repeated calls do no harm.
    QDir().mkpath(path);
    return path;
}

QString QXSLocalization::localizedStringForKeyComment(const QString& key, const QString&)
{
    return platform::Localization::shared().localizedString(key);
}

bool QXServiceUtils::validateEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)"));
    return pattern.match(email).hasMatch();
}

void QXServiceUtils::subscribeUserWithNameEmailUrlCompletionHandler(const QString& name, const QString& email,
    const QString& url, const std::function<void(bool, int)>& completion)
{
    QX_LOG(QStringLiteral("subscription not sent: name \"%1\", e-mail \"%2\", pack \"%3\"").arg(name, email, url));
    // Runs on the caller's thread before this function returns, so whatever it touches must be
    // ready beforehand.
    if (completion)
        completion(false, kQXSubscribeNotSentErrorCode);
}

bool QXServiceUtils::syncCanShowEmailCollector()
{
    QX_LOG(QStringLiteral("no e-mail collector service: the collector is not shown"));
    return false;
}
