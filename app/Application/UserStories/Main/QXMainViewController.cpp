/*
 * Builds the main view of a document window and fills, shows and hides its panels as the
 * document's app state moves between modes. Setting a document registers observers on the
 * document, its app state and its history manager, then reload picks a first mode if one is
 * needed. The notifications of that transition drive the rest: pre-escape removes the welcome
 * screen or empties the panels, pre-enter shows the welcome screen, and the end refills the
 * panels. Panel visibility is held in two offsets, where 0 means shown, and setContainersHidden
 * reads them later. Observers use weak_from_this, so a shared_ptr must own the controller before
 * setMainModel is called.
 */
#include "app/Application/UserStories/Main/QXMainViewController.h"

#include "app/Application/Document/QXDocument.h"
#include "app/Application/UserStories/Launch/QXAppDocumentController.h"
#include "app/Application/UserStories/Main/QXLowResPreviewController.h"
#include "app/Application/UserStories/Welcome/QXOpenImageController.h"
#include "app/Application/UserStories/Window/QXWindow.h"
#include "app/Service/Services/QXAppStateService.h"
#include "app/Service/Services/QXDocumentNotifications.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "app/Service/Services/QXClassRegistry.h"
#include "frameworks/QXSPluginModeManager.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

const QString kQXAdjustPanelDidChangeVisibilityNotification = QStringLiteral("QXAdjustPanelDidChangeVisibilityNotification");

// The root view: screens over the whole view follow its size.
class QXMainView : public QWidget {
public:
    // The screen lies outside the grid layout, so it is resized by hand. The QPointer turns null
    // if the widget is deleted elsewhere.
    QPointer<QWidget> overlay;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (overlay)
            overlay->setGeometry(rect());
    }
};

} // namespace

QXContainer::QXContainer(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void QXContainer::addContentWithFitToSize(QWidget* content)
{
    if (!content)
        return;
    content->setParent(this);
    layout()->addWidget(content);
    // setParent hides a widget, so it has to be shown again explicitly.
    content->show();
}

QWidget* QXContainer::content() const
{
    // The first layout item counts as the content; configPreviewContainer compares it with its
    // handler's view to decide whether that view can be kept.
    return layout()->count() > 0 ? layout()->itemAt(0)->widget() : nullptr;
}

void QXMainViewController::registerClass()
{
    // The static local runs the registration on the first call and skips it on later ones.
    static const bool registered = [] {
        QXClassRegistry::registerClass<QXMainViewController, QXMainProtocol>(QStringLiteral("QXMainViewController"));
        return true;
    }();
    (void)registered;
}

QXMainViewController::QXMainViewController()
{
    auto* view = new QXMainView;
    view_ = view;
    view->setObjectName(QStringLiteral("QXMainViewController"));
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor(0x26, 0x27, 0x2a));
    view->setPalette(palette);

    optionContainer_ = new QXContainer(QStringLiteral("optionContainer"), view);
    previewContainer_ = new QXContainer(QStringLiteral("previewContainer"), view);
    presetContainer_ = new QXContainer(QStringLiteral("presetContainer"), view);
    toolContainer_ = new QXContainer(QStringLiteral("toolContainer"), view);
    documentsNavigationContainer_ = new QXContainer(QStringLiteral("documentsNavigationContainer"), view);
    previewContainer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The option bar spans the top row, navigation and tools take the left and right columns over
    // both lower rows, and the middle column holds the preview above the presets. The stretch on
    // cell (1, 1) gives spare space to the preview.
    grid->addWidget(optionContainer_, 0, 0, 1, 3);
    grid->addWidget(documentsNavigationContainer_, 1, 0, 2, 1);
    grid->addWidget(previewContainer_, 1, 1);
    grid->addWidget(presetContainer_, 2, 1);
    grid->addWidget(toolContainer_, 1, 2, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    // No document is set yet, so this hides the tool panel and gives its offset a starting value.
    configRightToolbar();
}

QXMainViewController::~QXMainViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The handlers go before the view, because their content widgets may be its children. If the
    // view was already deleted by its parent, the QPointer is null and the delete does nothing.
    openImageHandler_.reset();
    previewHandler_.reset();
    delete view_.data();
}

std::shared_ptr<QXAppStateService> QXMainViewController::appState() const
{
    const auto document = document_.lock();
    return document ? document->appState() : nullptr;
}

void QXMainViewController::setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel)
{
    const auto document = std::dynamic_pointer_cast<QXDocument>(mainModel);
    // Setting the same document again does nothing. Another model that is null or not a QXDocument
    // drops the observers but leaves the panels as they are.
    if (document == document_.lock())
        return;
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    document_ = document;
    // Observers have to be in place before reload, since the transition it starts is carried out
    // by their handlers.
    registerObservers();
    if (const auto state = appState())
        adjustPresetsVisibility(state->presetsVisible());
    reload();
}

void QXMainViewController::registerObservers()
{
    const auto document = document_.lock();
    if (!document)
        return;
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    const std::weak_ptr<QXMainViewController> weak = weak_from_this();
    // Registers a member function as a handler. The lambda holds the controller weakly, so an
    // observation does not keep it alive, while the raw pointer passed last is the key by which
    // removeObserver finds it.
    const auto on = [&center, weak, this](const QString& name, const platform::NotificationObject& object, void (QXMainViewController::*handler)()) {
        center.addObserver(name, object,
            [weak, handler](const platform::Notification&) {
                if (const auto self = weak.lock())
                    ((*self).*handler)();
            },
            this);
    };
    const platform::NotificationObject documentObject(document);
    on(QXDocumentNotifications::loadStarted(), documentObject, &QXMainViewController::onDocumentLoadingStarted);
    on(QXDocumentNotifications::loadCompleted(), documentObject, &QXMainViewController::onDocumentLoadingCompleted);
    on(QXMainModelDidChangeHistoryManagerNotification, documentObject, &QXMainViewController::registerObservers);
    if (const auto state = document->appState()) {
        const platform::NotificationObject stateObject(state);
        on(kQXTransitPreEscapeNotification, stateObject, &QXMainViewController::appTransitPreEscape);
        on(kQXTransitPreEnterNotification, stateObject, &QXMainViewController::appTransitPreEnter);
        on(kQXTransitEndNotification, stateObject, &QXMainViewController::appTransitEnd);
        // The new visibility comes from the "status" entry of the notification, not from the app
        // state.
        center.addObserver(kQXTopbarPresetsVisibleChangeStateNotification, stateObject,
            [weak](const platform::Notification& note) {
                if (const auto self = weak.lock())
                    self->adjustPresetsVisibility(note.userInfo.value(QStringLiteral("status")).toBool());
            },
            this);
        center.addObserver(kQXTopbarAdjustersVisibleChangeStateNotification, stateObject,
            [weak](const platform::Notification& note) {
                if (const auto self = weak.lock())
                    self->adjustAdjustersVisibility(note.userInfo.value(QStringLiteral("status")).toBool());
            },
            this);
        center.addObserver(kQXImageFullScreenDidChangeNotification, stateObject,
            [weak](const platform::Notification&) {
                const auto self = weak.lock();
                const auto state = self ? self->appState() : nullptr;
                if (!state)
                    return;
                // The window is switched before the panels. If the view is not inside a QXWindow,
                // only the panels change.
                if (auto* window = dynamic_cast<QXWindow*>(self->view_ ? self->view_->window() : nullptr))
                    window->switchImageFullScreen();
                self->allToolVisibility(!state->imageFullScreen());
            },
            this);
    }
    // The history observations follow the document's current history manager.
    center.removeObserver(this, QXHistoryCurrentLevelDidChangeNotification);
    center.removeObserver(this, QXHistoryLastSavedLevelDidChangeNotification);
    // Without a history manager, no history observation is left after the removals above.
    if (const auto manager = document->historyManager()) {
        const platform::NotificationObject history(manager);
        on(QXHistoryCurrentLevelDidChangeNotification, history, &QXMainViewController::historyManagerDidChangeState);
        on(QXHistoryLastSavedLevelDidChangeNotification, history, &QXMainViewController::historyManagerDidChangeState);
    }
}

void QXMainViewController::reload()
{
    const auto document = document_.lock();
    const auto state = appState();
    if (!document || !state)
        return;
    const bool pluginMode = QXSPluginModeManager::isPluginRunning();
    // A document without an image path goes to load mode, unless a plug-in session is running or
    // files are being opened by drag; in those two cases no transition starts.
    if (document->originalImagePath().isEmpty()) {
        if (pluginMode)
            return;
        // Files are on their way: the document does not fall back to the welcome screen.
        if (const auto* controller = QXAppDocumentController::shared(); controller && controller->isOpenByDrag())
            return;
        startTransitToMode(QXModeLoad);
        return;
    }
    // With an image path, only a document whose target mode is still unknown is moved to hand
    // mode. One that already has a mode keeps it.
    if (state->isToMode({QXModeUnknown}))
        startTransitToMode(QXModeHand);
}

void QXMainViewController::startTransitToMode(std::uint64_t mode)
{
    const auto state = appState();
    if (!state)
        return;
    state->transitStart(mode);
    state->transitRelease(QX_TRANSIT_TAG);
}

void QXMainViewController::configPreviewContainer()
{
    const auto document = document_.lock();
    // The handler is kept while its view is still in the container, and setMainModel then ignores
    // an unchanged document, so no extra render is asked for. After clearAllContainers there is no
    // handler, and a new one is built.
    if (previewHandler_ && previewContainer_->content() == previewHandler_->contentView()) {
        previewHandler_->setMainModel(document);
        return;
    }
    previewHandler_ = std::make_shared<QXLowResPreviewController>();
    previewHandler_->setMainModel(document);
    previewContainer_->addContentWithFitToSize(previewHandler_->contentView());
}

void QXMainViewController::configRightToolbar()
{
    const auto document = document_.lock();
    const auto state = appState();
    // There are three cases: with a processor the app state's flag decides, with no document or no
    // image path the panel is hidden, and with a path but no processor yet the panel stays as it
    // was.
    if (document && document->imageProcessor() && state)
        adjustAdjustersVisibility(state->adjustersVisible());
    else if (!document || document->originalImagePath().isEmpty())
        adjustAdjustersVisibility(false);
}

void QXMainViewController::configPresetsBar()
{
    const auto document = document_.lock();
    const auto state = appState();
    bool visible = state && state->presetsVisible();
    // A path or a processor is enough for the presets to follow the app state's flag; with neither
    // they are hidden.
    if (!document || (!document->imageProcessor() && document->originalImagePath().isEmpty()))
        visible = false;
    adjustPresetsVisibility(visible);
}

void QXMainViewController::configContainer()
{
    configPreviewContainer();
    configRightToolbar();
    configPresetsBar();
    if (openImageHandler_)
        openImageHandler_->setMainModel(document_.lock());
    // This has to come last, because it reads the offsets that the two panel steps above have just
    // set.
    setContainersHidden(false);
}

void QXMainViewController::setContainersHidden(bool hidden)
{
    for (QXContainer* container : {optionContainer_, toolContainer_, previewContainer_, presetContainer_, documentsNavigationContainer_})
        container->setVisible(!hidden && (container != toolContainer_ || adjustersRightSpace_ == 0)
            && (container != presetContainer_ || presetsBottomSpace_ == 0));
}

// Empties the containers other than the tool container, which is only shown or hidden. Deleting a
// layout item does not delete its widget, so widgets are hidden and stay children of their
// container. Releasing the preview handler afterwards deletes the preview widget, since that
// controller owns it.
void QXMainViewController::clearAllContainers()
{
    for (QXContainer* container : {optionContainer_, previewContainer_, presetContainer_, documentsNavigationContainer_}) {
        while (QLayoutItem* item = container->layout()->takeAt(0)) {
            if (QWidget* widget = item->widget())
                widget->hide();
            delete item;
        }
    }
    previewHandler_.reset();
}

void QXMainViewController::adjustPresetsVisibility(bool visible)
{
    // With a height of 120, hiding gives -120 and showing gives 0. The early return needs both the
    // offset and the real visibility to match; isVisible is false while a parent is hidden, so a
    // request to show still goes through then.
    const int target = visible ? 0 : -presetContainer_->height();
    if (presetsBottomSpace_ == target && presetContainer_->isVisible() == visible)
        return;
    presetsBottomSpace_ = target;
    presetContainer_->setVisible(visible);
}

void QXMainViewController::adjustAdjustersVisibility(bool visible)
{
    // With a width of 260, showing gives offset 0 and inset 260, and hiding gives offset -260 and
    // inset 0. The notification below is posted even when nothing changed, with an empty object if
    // there is no document.
    adjustersRightSpace_ = visible ? 0 : -toolContainer_->width();
    presetRightInset_ = visible ? toolContainer_->width() : 0;
    toolContainer_->setVisible(visible);
    const auto document = document_.lock();
    platform::NotificationCenter::defaultCenter().postNotificationName(kQXAdjustPanelDidChangeVisibilityNotification,
        document ? platform::NotificationObject(document) : platform::NotificationObject());
}

// False hides both panels. True does not force them open: each returns only if its own flag in the
// app state is set.
void QXMainViewController::allToolVisibility(bool visible)
{
    const auto state = appState();
    adjustPresetsVisibility(visible && state && state->presetsVisible());
    adjustAdjustersVisibility(visible && state && state->adjustersVisible());
}

bool QXMainViewController::canShowImageHandler() const
{
    return !QXSPluginModeManager::isPluginRunning();
}

void QXMainViewController::openImageShow(bool show)
{
    auto* view = static_cast<QXMainView*>(view_.data());
    // The screen is created on the first show and reused by later ones. In plug-in mode none is
    // created, so the call ends at the null check below.
    if (show && !openImageHandler_ && canShowImageHandler()) {
        openImageHandler_ = std::make_shared<QXOpenImageController>();
        openImageHandler_->setMainModel(document_.lock());
        openImageHandler_->setApplicationDelegate(QXAppDocumentController::shared());
        const std::weak_ptr<QXDocument> weakDocument = document_;
        // The provider captures the document weakly and not the controller, so it keeps neither
        // alive; once the document is gone it reports the unknown mode.
        openImageHandler_->setCurrentModeProvider([weakDocument]() -> std::uint64_t {
            const auto document = weakDocument.lock();
            return document && document->appState() ? document->appState()->currentMode() : std::uint64_t(QXModeUnknown);
        });
        QWidget* content = openImageHandler_->contentView();
        content->setParent(view);
        // Later sizes come from the main view's resizeEvent, but the first has to be set here.
        content->setGeometry(view->rect());
        view->overlay = content;
    }
    if (!openImageHandler_)
        return;
    const auto state = appState();
    // The retain is paired with the release at the end on both branches, and both use the same
    // state object fetched above.
    if (state)
        state->transitRetain(QX_TRANSIT_TAG);
    QWidget* content = openImageHandler_->contentView();
    if (show) {
        content->show();
        // The panels are siblings of the screen, so it has to be raised to cover them.
        content->raise();
    } else {
        content->hide();
        view->overlay = nullptr;
        // The handler goes last, since the content widget used above was obtained from it.
        openImageHandler_.reset();
    }
    if (state)
        state->transitRelease(QX_TRANSIT_TAG);
}

void QXMainViewController::appTransitPreEscape()
{
    const auto state = appState();
    if (!state)
        return;
    // Both tests can apply to one transition. From unknown to load, any welcome screen is dropped
    // and the panels are emptied, and appTransitPreEnter then creates a new screen.
    if (state->isFromMode({QXModeUnknown, QXModeLoad, QXModeOnboarding}))
        openImageShow(false);
    if (state->isToMode({QXModeLoad, QXModeHDRMerge, QXModeOnboarding, QXModeUnknown}))
        clearAllContainers();
}

void QXMainViewController::appTransitPreEnter()
{
    const auto state = appState();
    if (state && state->isToMode({QXModeLoad}))
        openImageShow(true);
}

void QXMainViewController::appTransitEnd()
{
    const auto state = appState();
    if (!state)
        return;
    // Tool modes come and go without refilling.
    const QList<std::uint64_t> tools = {7, 1, 9, 10, 1001, 1002, 1003, 1005, 1006, 1009};
    QList<std::uint64_t> noRefill = {QXModeLoad, QXModeHDRMerge, QXModeOnboarding, QXModeUnknown};
    noRefill += tools;
    // Both directions are tested: entering mode 7 fails the first condition and leaving it fails
    // the second, so the panels keep their content across a tool's use.
    if (!state->isToMode(noRefill) && !state->isFromMode(tools))
        configContainer();
}

// Refreshes the panels for the new image without calling setContainersHidden, so the option and
// navigation containers keep their visibility.
void QXMainViewController::onDocumentLoadingStarted()
{
    configPreviewContainer();
    configRightToolbar();
    configPresetsBar();
}

void QXMainViewController::onDocumentLoadingCompleted()
{
    // The handler may already hold this document, in which case setMainModel would return early,
    // so the render is requested directly.
    if (previewHandler_)
        previewHandler_->reloadImage();
    historyManagerDidChangeState();
}

void QXMainViewController::historyManagerDidChangeState()
{
    const auto document = document_.lock();
    // window() returns the view itself when it has no parent, so the edited mark then goes on the
    // view.
    if (document && view_ && view_->window())
        view_->window()->setWindowModified(document->isDocumentEdited());
}
