/*
 * Reads a JSON settings file once and answers lookups from the copy kept in content_. The mutex is
 * held during the read too, so concurrent first callers cause a single read.
 */
#include "app/Service/Services/QXDevelopSettingsManager.h"

#include "frameworks/QXServices.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

QXDevelopSettingsManager& QXDevelopSettingsManager::sharedInstance()
{
    static QXDevelopSettingsManager manager;
    return manager;
}

QVariantMap QXDevelopSettingsManager::jsonContent()
{
    std::lock_guard lock(mutex_);
    if (content_)
        return *content_;
    QFile file(QDir(QXAssistant::qxAppContainerPath()).filePath(QStringLiteral("settings.json")));
    if (!file.exists())
        return QVariantMap();
    // A developer file: a few kilobytes at most.
    if (file.size() > 1 << 20 || !file.open(QIODevice::ReadOnly)) {
        QX_LOG(QStringLiteral("cannot read %1").arg(file.fileName()));
        // An oversized file (over 1,048,576 bytes) or one that cannot be opened is remembered as
        // empty, so it is not tried again until resetForTesting; only a missing file is.
        content_ = QVariantMap();
        return *content_;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error leaves a null document, for which isObject is false, so it ends as an empty
    // map below.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        QX_LOG(QStringLiteral("developer settings %1 are not a dictionary").arg(file.fileName()));
    content_ = document.isObject() ? document.object().toVariantMap() : QVariantMap();
    return *content_;
}

bool QXDevelopSettingsManager::showDebugWindow()
{
    return jsonContent().value(QStringLiteral("ShowDebugWindow")).toBool();
}

void QXDevelopSettingsManager::resetForTesting()
{
    std::lock_guard lock(mutex_);
    content_.reset();
}
