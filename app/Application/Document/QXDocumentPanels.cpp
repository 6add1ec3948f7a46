/*
 * Runs the document's modal dialogs with Qt widgets behind a replaceable presenter. Each call
 * builds its dialog on the stack, blocks until the user answers and turns the outcome into a plain
 * value: a response code, URLs or a bool. One process-wide slot holds the presenter; it is filled
 * with the Qt one on first use and can be swapped at run time.
 */
#include "app/Application/Document/QXDocumentPanels.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace {

class QtDocumentPresenter : public QXDocumentPresenterProtocol {
public:
    int runAlert(const QXAlertRequest& request, QWidget* parent) override
    {
        QMessageBox box(parent);
        box.setText(request.messageText);
        box.setInformativeText(request.informativeText);
        QList<QAbstractButton*> buttons;
        // A request without buttons still gets an OK, so the last index used below is never
        // negative.
        const QStringList titles = request.buttons.isEmpty() ? QStringList {QStringLiteral("OK")} : request.buttons;
        for (qsizetype i = 0; i < titles.size(); ++i) {
            QPushButton* button = box.addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
            if (i == 0)
                box.setDefaultButton(button);
            buttons.append(button);
        }
        box.exec();
        // A dialog closed without one of these buttons counts as the last one. With three titles,
        // the second answers 1001 and such a close answers 1002.
        const qsizetype index = buttons.indexOf(box.clickedButton());
        return kQXAlertFirstButtonReturn + int(index < 0 ? titles.size() - 1 : index);
    }

    QUrl runSavePanel(const QXSavePanelRequest& request, QWidget* parent) override
    {
        QFileDialog dialog(parent, request.title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (request.directoryURL.isLocalFile())
            dialog.setDirectory(request.directoryURL.toLocalFile());
        dialog.selectFile(request.nameFieldStringValue);
        // The extensions share one filter, so "png" and "jpg" become "*.png *.jpg", and the first
        // is added to a name typed without a suffix.
        QStringList filters;
        for (const QString& extension : request.allowedExtensions)
            filters.append(QStringLiteral("*.%1").arg(extension));
        if (!filters.isEmpty()) {
            dialog.setNameFilter(filters.join(QLatin1Char(' ')));
            dialog.setDefaultSuffix(request.allowedExtensions.first());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QUrl();
        return QUrl::fromLocalFile(dialog.selectedFiles().first());
    }

    QList<QUrl> runOpenPanel(const QUrl& directoryURL, const QStringList& allowedExtensions, QWidget* parent) override
    {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (directoryURL.isLocalFile())
            dialog.setDirectory(directoryURL.toLocalFile());
        QStringList filters;
        for (const QString& extension : allowedExtensions)
            filters.append(QStringLiteral("*.%1").arg(extension));
        if (!filters.isEmpty())
            dialog.setNameFilter(filters.join(QLatin1Char(' ')));
        if (dialog.exec() != QDialog::Accepted)
            return {};
        QList<QUrl> urls;
        for (const QString& file : dialog.selectedFiles())
            urls.append(QUrl::fromLocalFile(file));
        return urls;
    }

    bool runPrintDialog(QPrinter& printer, QWidget* parent) override
    {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    }
};

std::shared_ptr<QXDocumentPresenterProtocol>& presenterSlot()
{
    // A function-local static is built on first call, so use during start-up does not depend on
    // the initialisation order of other files.
    static std::shared_ptr<QXDocumentPresenterProtocol> presenter;
    return presenter;
}

} // namespace

QXDocumentPresenterProtocol& QXDocumentPresenter::shared()
{
    auto& slot = presenterSlot();
    if (!slot)
        slot = std::make_shared<QtDocumentPresenter>();
    // The slot may be the only owner, so do not keep this reference across a call to setShared.
    return *slot;
}

void QXDocumentPresenter::setShared(std::shared_ptr<QXDocumentPresenterProtocol> presenter)
{
    presenterSlot() = std::move(presenter);
}
