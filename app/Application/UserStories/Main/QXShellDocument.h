#pragma once

// The document as the shell opens, shows and closes it: its application state, processor,
// loading, root view controller and the commands of the menu.

#include "app/Application/UserStories/Main/QXWindowDocumentProtocol.h"
#include "app/Service/Services/QXAppStateService.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QXMainViewController;

class QXShellDocument : public QXWindowDocumentProtocol, public QXAppStateDelegateProtocol,
                        public std::enable_shared_from_this<QXShellDocument> {
public:
    static std::shared_ptr<QXShellDocument> makeUntitled();
    ~QXShellDocument() override;

    // QXWindowDocumentProtocol
    std::shared_ptr<QXAppStateService> appState() const override { return appState_; }
    QString originalImagePath() const override { return originalImagePath_; }
    std::shared_ptr<QXKordProcessor> imageProcessor() const override { return processor_; }
    bool isDocumentEdited() const override;
    QString displayName() const override;
    platform::NotificationObject documentNotificationObject() const override;
    platform::NotificationObject historyNotificationObject() const override;

    // QXAppStateDelegateProtocol
    void reactionMark(int uiId) override { (void)uiId; }

    std::shared_ptr<QXMainViewController> mainViewController();
    QUrl fileURL() const { return fileURL_; }

    // An image file: loading starts at once.
    void setURL(const QUrl& url);
    bool isLoaded() const { return loaded_; }
    // A package, flat or zipped; false when it cannot be read.
    bool readFromPackageAtURL(const QUrl& url);
    bool readFromZippedDocumentAtURL(const QUrl& url);
    bool readHostDocumentData(const QByteArray& data, const QString& imagePath);

    // Commands of the menu.
    bool canClose();
    void close();
    void save();
    void saveAs();
    void exportImage();
    void print();
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    void cancelProcessingQueue();

    // Called when the title or the commands may have changed.
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    QXShellDocument();
    void changed();

    std::shared_ptr<QXAppStateService> appState_;
    std::shared_ptr<QXKordProcessor> processor_;
    std::shared_ptr<QXMainViewController> mainViewController_;
    QString originalImagePath_;
    QUrl fileURL_;
    bool loaded_ = false;
    bool closed_ = false;
    std::function<void()> onChange_;
};
