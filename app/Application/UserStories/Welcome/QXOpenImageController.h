#pragma once

// The welcome screen: open, batch and sample buttons, links, version and a drop area.

#include "app/Application/Document/QXMainModelProtocol.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QXApplicationDelegateProtocol;
class QXOpenImageController;

// The drop area of the screen; it asks its controller about every drag.
class QXOpenDragView : public QWidget {
public:
    explicit QXOpenDragView(QXOpenImageController* controller);
    void detach() { controller_ = nullptr; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QXOpenImageController* controller_;
};

class QXOpenImageController : public QXContentProtocol {
public:
    QXOpenImageController();
    ~QXOpenImageController() override;

    QWidget* contentView() const { return view_; }
    void setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel) override { mainModel_ = mainModel; }
    std::shared_ptr<QXMainModelProtocol> mainModel() const { return mainModel_.lock(); }

    // Where the screen's actions go (the document controller).
    void setApplicationDelegate(QXApplicationDelegateProtocol* delegate) { delegate_ = delegate; }
    // The mode of the document, to ignore the samples while a transit runs.
    void setCurrentModeProvider(std::function<std::uint64_t()> provider) { currentMode_ = std::move(provider); }
    // Whether a UI id is hidden by the rules; batch (114) is asked.
    void setHiddenMarkProvider(std::function<bool(int)> provider);

    // Actions.
    void loadDocument(QObject* sender);
    void showBatchProcessing();
    void loadSampleImages();

    // Drop area: true for copy, false for none.
    bool openDragViewValidateURLs(const QList<QUrl>& urls) const;
    void openDragViewDidReceiveURLs(const QList<QUrl>& urls);

    void configureController();

    QPushButton* openButton() const { return openButton_; }
    QPushButton* batchProcessingButton() const { return batchProcessingButton_; }
    QPushButton* loadSampleImagesButton() const { return loadSampleImagesButton_; }
    QLabel* versionLabel() const { return versionLabel_; }
    QLabel* copyrightLabel() const { return copyrightLabel_; }

private:
    QPointer<QWidget> view_;
    QPushButton* openButton_ = nullptr;
    QPushButton* batchProcessingButton_ = nullptr;
    QPushButton* loadSampleImagesButton_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QLabel* copyrightLabel_ = nullptr;
    QList<QLabel*> linkLabels_;
    std::weak_ptr<QXMainModelProtocol> mainModel_;
    QXApplicationDelegateProtocol* delegate_ = nullptr;
    std::function<std::uint64_t()> currentMode_;
    std::function<bool(int)> hiddenMark_;
};
