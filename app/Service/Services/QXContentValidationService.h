#pragma once

// Checks that a dropped or opened file is an image of at least 50 x 50 pixels and tells the
// user about the files that are not, once per drop.

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

inline const QString kQXContentValidationDescNameKey = QStringLiteral("QXContentValidationDescNameKey");
inline const QString kQXContentValidationDescResultKey = QStringLiteral("QXContentValidationDescResultKey");

enum QXContentValidationResult : int {
    QXContentValidationResultValid = 0,
    QXContentValidationResultTooSmall = 1,
    QXContentValidationResultUnreadable = 2,
};

// Shows the report: an alert for one file, the file-open results window for several.
class QXContentValidationPresenterProtocol {
public:
    virtual ~QXContentValidationPresenterProtocol() = default;
    virtual void showAlert(const QString& message, const QString& informativeText) = 0;
    virtual void showFileOpenResults(const QStringList& fileNames) = 0;
};

class QXContentValidationService {
public:
    // Without a presenter the report uses plain message boxes.
    explicit QXContentValidationService(std::shared_ptr<QXContentValidationPresenterProtocol> presenter = nullptr);
    ~QXContentValidationService();

    static bool isValidImageSize(const QSizeF& size);
    static bool isContentValidAtURLReason(const QUrl& url, int* reason);
    // Collects an invalid file and reports all collected ones 0.5 s after the last.
    bool isContentValidAtURL(const QUrl& url);
    QList<QVariantMap> invalidContentDescs() const { return invalidContentDescs_; }

    static QString messageTextForMinImageSize();
    static QString informativeTextForMinImageSize();

    // The pending report, run now (the timer calls it).
    void report();

private:
    std::shared_ptr<QXContentValidationPresenterProtocol> presenter_;
    QList<QVariantMap> invalidContentDescs_;
};
