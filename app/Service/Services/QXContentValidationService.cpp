/*
 * Checks the pixel size of image files and tells the user about the rejected ones in batches.
 * isContentValidAtURL stores a record with file name and reason in invalidContentDescs_ and
 * schedules report, which empties that list and hands the outcome to the presenter. A single
 * record becomes an alert that explains the reason, several become a bare list of names. The list
 * has no lock, so the checks and the delayed report must run on one thread.
 */
#include "app/Service/Services/QXContentValidationService.h"

#include "core/Utils/QXImageUtils.h"
#include "frameworks/QXAdditions.h"
#include "frameworks/QXServices.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// Scheduling and cancelling find the pending report by the service's address and this name, so
// both must use the same value.
const QString kReportOperation = QStringLiteral("reportInvalidContent");

class MessageBoxPresenter : public QXContentValidationPresenterProtocol {
public:
    void showAlert(const QString& message, const QString& informativeText) override
    {
        QMessageBox box;
        box.setText(message);
        box.setInformativeText(informativeText);
        box.addButton(QXSLocalization::localizedStringForKeyComment(QStringLiteral("OK")), QMessageBox::AcceptRole);
        box.exec();
    }
    void showFileOpenResults(const QStringList& fileNames) override
    {
        QMessageBox box;
        box.setText(QXSLocalization::localizedStringForKeyComment(QStringLiteral("Some files could not be opened.")));
        box.setInformativeText(fileNames.join(QLatin1Char('\n')));
        box.addButton(QXSLocalization::localizedStringForKeyComment(QStringLiteral("OK")), QMessageBox::AcceptRole);
        box.exec();
    }
};

} // namespace

// A null presenter is replaced here, so report can use presenter_ without a check.
QXContentValidationService::QXContentValidationService(std::shared_ptr<QXContentValidationPresenterProtocol> presenter)
    : presenter_(presenter ? std::move(presenter) : std::make_shared<MessageBoxPresenter>())
{
}

QXContentValidationService::~QXContentValidationService()
{
    // The scheduled lambda captures this; left pending, it would call report on a destroyed
    // object.
    cancelScheduledOperation(this, kReportOperation);
}

bool QXContentValidationService::isValidImageSize(const QSizeF& size)
{
    // Both sides must reach the limit, which is itself accepted: 50 x 50 passes, 49 x 2000 does
    // not.
    return size.width() >= 50 && size.height() >= 50;
}

bool QXContentValidationService::isContentValidAtURLReason(const QUrl& url, int* reason)
{
    // A URL that is not a local file gets a default QSizeF, whose sides are -1, and so counts as
    // unreadable without any file access.
    const QSizeF size = url.isLocalFile() ? QXImageUtils::sizeForImageWithPath(url.toLocalFile()) : QSizeF();
    int result = QXContentValidationResultValid;
    if (size.width() <= 0 || size.height() <= 0)
        result = QXContentValidationResultUnreadable;
    else if (!isValidImageSize(size))
        result = QXContentValidationResultTooSmall;
    // The reason is optional; callers that only need the verdict may pass null.
    if (reason)
        *reason = result;
    return result == QXContentValidationResultValid;
}

bool QXContentValidationService::isContentValidAtURL(const QUrl& url)
{
    int reason = QXContentValidationResultValid;
    const bool valid = isContentValidAtURLReason(url, &reason);
    if (!valid) {
        invalidContentDescs_.append(QVariantMap{
            {kQXContentValidationDescNameKey, QFileInfo(url.toLocalFile()).fileName()},
            {kQXContentValidationDescResultKey, reason},
        });
        scheduleOperationAfterDelay(this, kReportOperation, 0.5, [this] { report(); });
    }
    return valid;
}

QString QXContentValidationService::messageTextForMinImageSize()
{
    return QXSLocalization::localizedStringForKeyComment(QStringLiteral("Incorrect image size"));
}

QString QXContentValidationService::informativeTextForMinImageSize()
{
    return QXSLocalization::localizedStringForKeyComment(QStringLiteral("The minimum image size is 50x50 pixels."));
}

void QXContentValidationService::report()
{
    // report can also be called directly, and then the timer must not fire for records already
    // shown.
    cancelScheduledOperation(this, kReportOperation);
    // Copied and cleared before anything is shown, because a message box runs its own event loop:
    // a file rejected meanwhile goes into the emptied list and waits for the next report.
    const QList<QVariantMap> records = invalidContentDescs_;
    invalidContentDescs_.clear();
    if (records.isEmpty())
        return;
    if (records.size() == 1) {
        const QString name = records.first().value(kQXContentValidationDescNameKey).toString();
        if (records.first().value(kQXContentValidationDescResultKey).toInt() == QXContentValidationResultUnreadable) {
            presenter_->showAlert(
                QXSLocalization::localizedStringForKeyComment(QStringLiteral("The file \"%@\" could not be opened."))
                    .replace(QStringLiteral("%@"), name),
                QXSLocalization::localizedStringForKeyComment(
                    QStringLiteral("It may be damaged or use a file format that %@ doesn’t recognize."))
                    .replace(QStringLiteral("%@"), QXServiceUtils::applicationName()));
        } else {
            presenter_->showAlert(messageTextForMinImageSize(), informativeTextForMinImageSize());
        }
        return;
    }
    QStringList names;
    for (const QVariantMap& record : records)
        names.append(record.value(kQXContentValidationDescNameKey).toString());
    // With several files the reasons are dropped, so too small and unreadable ones appear in the
    // same list.
    presenter_->showFileOpenResults(names);
}
