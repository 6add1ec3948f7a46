#pragma once

// The modal parts of the document's flows: alerts, save and open panels and the print
// dialog. Each runs through a presenter that tests replace, so that nothing blocks.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QPrinter;
class QWidget;

struct QXAlertRequest {
    QString messageText;
    QString informativeText;
    QStringList buttons; // the first is the default
};

// Response codes of an alert: the first button answers 1000, the second 1001, and so on.
inline constexpr int kQXAlertFirstButtonReturn = 1000;

struct QXSavePanelRequest {
    QString title;
    QUrl directoryURL;
    QString nameFieldStringValue;
    QStringList allowedExtensions;
    QWidget* accessoryView = nullptr;
};

class QXDocumentPresenterProtocol {
public:
    virtual ~QXDocumentPresenterProtocol() = default;
    // Runs an application-modal alert; answers the response code of the pressed button.
    virtual int runAlert(const QXAlertRequest& request, QWidget* parent) = 0;
    // The chosen file URL, or an empty URL when the user cancelled.
    virtual QUrl runSavePanel(const QXSavePanelRequest& request, QWidget* parent) = 0;
    virtual QList<QUrl> runOpenPanel(const QUrl& directoryURL, const QStringList& allowedExtensions, QWidget* parent) = 0;
    // Lets the user set up the printer; answers false when the user cancelled.
    virtual bool runPrintDialog(QPrinter& printer, QWidget* parent) = 0;
};

class QXDocumentPresenter {
public:
    // The presenter in use: Qt's dialogs unless one was set.
    static QXDocumentPresenterProtocol& shared();
    // Null puts Qt's dialogs back.
    static void setShared(std::shared_ptr<QXDocumentPresenterProtocol> presenter);
};
