#pragma once

// The services the application asks of its surroundings: names, containers, texts, maths.

#include <QString>

#include <cmath>
#include <functional>

class QXServiceUtils {
public:
    // The running application's name (the application object's name, "HeliantHDR" without one).
    static QString applicationName();
    // The developer-team prefix of the shared app-group identifier.
    static QString containerIdentifier();
    // One "@" between a name and a dotted domain, no spaces.
    static bool validateEmail(const QString& email);

    // The maker's mailing list is not reached from here: the subscription is logged, nothing
    // is sent, and `completion` runs once, at once, with failure and
    // kQXSubscribeNotSentErrorCode.
    static void subscribeUserWithNameEmailUrlCompletionHandler(const QString& name, const QString& email,
        const QString& url, const std::function<void(bool success, int code)>& completion);
    // Whether the web service lets the e-mail collector show: no service is asked, so never.
    static bool syncCanShowEmailCollector();
};

// "The email was not send. Please try again."
inline constexpr int kQXSubscribeNotSentErrorCode = 3;

class QXAssistant {
public:
    // The application's folder under the maker's application-support folder.
    static QString qxAppContainerFolderName();
    // "<application support>/ZanTrow Software/<folder name>", made when missing.
    static QString qxAppContainerPath();
    static QString containerIdentifier() { return QXServiceUtils::containerIdentifier(); }
};

class QXSLocalization {
public:
    // The text of `key` in the preferred language, the key itself when untranslated.
    static QString localizedStringForKeyComment(const QString& key, const QString& comment = QString());
};

class QXMathUtils {
public:
    static bool isFloatEqualEpsilon(double a, double b, double epsilon) { return std::fabs(a - b) <= epsilon; }
};
