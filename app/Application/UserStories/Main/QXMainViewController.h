#pragma once

// The root view controller of the document window: one container per panel, the welcome
// screen over the whole view, the panels' show and hide rules, the first mode of a document
// and the window's edited mark.

#include "app/Application/Document/QXMainModelProtocol.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QXLowResPreviewController;
class QXOpenImageController;
class QXApplicationDelegateProtocol;
class QXAppStateService;
class QXDocument;

// A panel host: its content fills it.
class QXContainer : public QWidget {
public:
    explicit QXContainer(const QString& name, QWidget* parent = nullptr);
    // Pins `content` to every edge; null is ignored.
    void addContentWithFitToSize(QWidget* content);
    QWidget* content() const;
};

class QXMainViewController : public QXMainProtocol, public std::enable_shared_from_this<QXMainViewController> {
public:
    QXMainViewController();
    ~QXMainViewController() override;

    // Registers the class for QXMainProtocol with the injector (once).
    static void registerClass();

    QWidget* view() override { return view_; }
    QWidget* contentView() const { return view_; }
    void setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel) override;
    std::shared_ptr<QXDocument> mainModel() const { return document_.lock(); }

    void reload();
    void startTransitToMode(std::uint64_t mode);

    // Containers and panels.
    QXContainer* optionContainer() const { return optionContainer_; }
    QXContainer* previewContainer() const { return previewContainer_; }
    QXContainer* presetContainer() const { return presetContainer_; }
    QXContainer* toolContainer() const { return toolContainer_; }
    QXContainer* documentsNavigationContainer() const { return documentsNavigationContainer_; }
    std::shared_ptr<QXLowResPreviewController> previewHandler() const { return previewHandler_; }
    std::shared_ptr<QXOpenImageController> openImageHandler() const { return openImageHandler_; }
    // The constants of the slide-in rules: 0 shown, minus the panel's extent hidden.
    int presetsContainerBottomSpace() const { return presetsBottomSpace_; }
    int adjustersContainerRightSpace() const { return adjustersRightSpace_; }
    int presetContainerRightInset() const { return presetRightInset_; }

    void configContainer();
    void configPreviewContainer();
    void configRightToolbar();
    void configPresetsBar();
    void clearAllContainers();
    void setContainersHidden(bool hidden);
    void adjustPresetsVisibility(bool visible);
    void adjustAdjustersVisibility(bool visible);
    void allToolVisibility(bool visible);
    void openImageShow(bool show);
    bool canShowImageHandler() const;

private:
    void registerObservers();
    void appTransitPreEscape();
    void appTransitPreEnter();
    void appTransitEnd();
    void onDocumentLoadingStarted();
    void onDocumentLoadingCompleted();
    void historyManagerDidChangeState();
    void placeOverlays();
    std::shared_ptr<QXAppStateService> appState() const;

    QPointer<QWidget> view_;
    QXContainer* optionContainer_ = nullptr;
    QXContainer* previewContainer_ = nullptr;
    QXContainer* presetContainer_ = nullptr;
    QXContainer* toolContainer_ = nullptr;
    QXContainer* documentsNavigationContainer_ = nullptr;
    std::shared_ptr<QXLowResPreviewController> previewHandler_;
    std::shared_ptr<QXOpenImageController> openImageHandler_;
    std::weak_ptr<QXDocument> document_;
    int presetsBottomSpace_ = 0;
    int adjustersRightSpace_ = 0;
    int presetRightInset_ = 0;
};
