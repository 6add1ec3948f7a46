/*
 * Builds the welcome screen and turns its clicks and drops into calls on the application delegate.
 * The drag view passes dragged URLs to the controller, which accepts or refuses the whole list
 * and, on a drop, hands local paths to the delegate. The same delegate call opens the sample
 * images. The view can outlive the controller for a moment, because the destructor detaches it and
 * leaves deletion to the event loop. configureController can be run again and refreshes the texts
 * and the state of the buttons.
 */
#include "app/Application/UserStories/Welcome/QXOpenImageController.h"

#include "app/Application/UserStories/Launch/QXApplicationDelegateProtocol.h"
#include "app/Application/UserStories/Launch/QXBundleInfo.h"
#include "app/Service/Outside/QXOutsideServices.h"
#include "app/Service/Services/QXUIConst.h"
#include "platform/Localization.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString localized(const QString& key)
{
    return platform::Localization::shared().localizedString(key);
}

QList<QUrl> localFileUrls(const QMimeData* data)
{
    // Missing data or data without URLs gives an empty list, which validation refuses. Remote URLs
    // are still in the list here; the controller sorts them out.
    return data && data->hasUrls() ? data->urls() : QList<QUrl>();
}
} // namespace

QXOpenDragView::QXOpenDragView(QXOpenImageController* controller)
    : controller_(controller)
{
    // Without this Qt sends the widget no drag or drop events.
    setAcceptDrops(true);
    setObjectName(QStringLiteral("QXOpenDragView"));
}

void QXOpenDragView::dragEnterEvent(QDragEnterEvent* event)
{
    // The controller is null once detach has run, and the drag is then refused.
    if (controller_ && controller_->openDragViewValidateURLs(localFileUrls(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QXOpenDragView::dragMoveEvent(QDragMoveEvent* event)
{
    // Move events carry their own acceptance, so the check made on entry is repeated here.
    if (controller_ && controller_->openDragViewValidateURLs(localFileUrls(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QXOpenDragView::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = localFileUrls(event->mimeData());
    if (!controller_ || !controller_->openDragViewValidateURLs(urls)) {
        event->ignore();
        return;
    }
    // Accepted before the URLs are handed on, because opening them may destroy the controller;
    // nothing follows that call.
    event->acceptProposedAction();
    controller_->openDragViewDidReceiveURLs(urls);
}

QXOpenImageController::QXOpenImageController()
{
    auto* view = new QXOpenDragView(this);
    view_ = view;
    // Replaces the object name that the drag view's constructor has just set.
    view->setObjectName(QStringLiteral("QXOpenImageController"));
    view->setAutoFillBackground(true);

    auto* title = new QLabel(QStringLiteral("Heliant HDR"), view);
    title->setObjectName(QStringLiteral("appProductTitle"));
    QFont titleFont = title->font();
    // Relative to the default font: 10 points become 22.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);

    auto* hint = new QLabel(localized(QStringLiteral("Drop photographs here or open them")), view);
    hint->setAlignment(Qt::AlignCenter);

    openButton_ = new QPushButton(localized(QStringLiteral("Open Image…")), view);
    openButton_->setObjectName(QStringLiteral("openButton"));
    batchProcessingButton_ = new QPushButton(localized(QStringLiteral("Batch Processing")), view);
    batchProcessingButton_->setObjectName(QStringLiteral("batchProcessingButton"));
    loadSampleImagesButton_ = new QPushButton(localized(QStringLiteral("Sample Images")), view);
    loadSampleImagesButton_->setObjectName(QStringLiteral("loadSampleImagesButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(openButton_);
    buttons->addWidget(batchProcessingButton_);
    buttons->addWidget(loadSampleImagesButton_);
    buttons->addStretch();

    auto* links = new QHBoxLayout;
    links->addStretch();
    // Pairs of object name and text; the text is also the key for its translation.
    const QList<std::pair<QString, QString>> linkTitles = {
        {QStringLiteral("appProductButton"), QStringLiteral("Product Page")},
        {QStringLiteral("appNewsButton"), QStringLiteral("What's New")},
        {QStringLiteral("appGuideButton"), QStringLiteral("User Guide")},
        {QStringLiteral("appPresetsButton"), QStringLiteral("More Looks")},
    };
    for (const auto& [name, text] : linkTitles) {
        auto* link = new QLabel(localized(text), view);
        link->setObjectName(name);
        link->setEnabled(false); // the link targets are not known to this build
        linkLabels_ << link;
        links->addWidget(link);
    }
    links->addStretch();

    versionLabel_ = new QLabel(view);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setAlignment(Qt::AlignCenter);
    copyrightLabel_ = new QLabel(view);
    copyrightLabel_->setObjectName(QStringLiteral("copyrightLabel"));
    copyrightLabel_->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(view);
    // The stretches of 2 and 3 share the spare height, so 100 spare pixels put 40 above the title
    // and 60 below the buttons.
    layout->addStretch(2);
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addSpacing(24);
    layout->addLayout(buttons);
    layout->addStretch(3);
    layout->addLayout(links);
    layout->addWidget(versionLabel_);
    layout->addWidget(copyrightLabel_);

    // The view is the context object of these connections, so they end when it is deleted.
    QObject::connect(openButton_, &QPushButton::clicked, view, [this] { loadDocument(openButton_); });
    QObject::connect(batchProcessingButton_, &QPushButton::clicked, view, [this] { showBatchProcessing(); });
    QObject::connect(loadSampleImagesButton_, &QPushButton::clicked, view, [this] { loadSampleImages(); });

    QXOutsideServices::analyticsEvent(QStringLiteral("appearance openImageInRAWUndefined"), QStringLiteral("standaloneExecution"));
    // Comes last because it writes to labels and buttons that must already exist.
    configureController();
}

QXOpenImageController::~QXOpenImageController()
{
    // The screen may go while one of its own buttons or drops is being handled.
    for (QPushButton* button : {openButton_, batchProcessingButton_, loadSampleImagesButton_})
        button->disconnect();
    if (auto* view = static_cast<QXOpenDragView*>(view_.data())) {
        // Deletion is deferred, so the view may still receive drags; clearing its pointer keeps it
        // from calling a destroyed controller.
        view->detach();
        view->hide();
        // A handler of this view may still be on the call stack, so deleting it directly could
        // pull the widget from under it.
        view->deleteLater();
    }
}

void QXOpenImageController::setHiddenMarkProvider(std::function<bool(int)> provider)
{
    hiddenMark_ = std::move(provider);
    // The constructor configured the screen without a provider, so the batch button is worked out
    // again with the new one.
    configureController();
}

void QXOpenImageController::configureController()
{
    copyrightLabel_->setText(localized(QXBundleInfo::stringForKey(QStringLiteral("NSHumanReadableCopyright"))));
    // The product's own short form of the version.
    versionLabel_->setText(QStringLiteral("v%1 (%2)").arg(QXBundleInfo::stringForKey(QStringLiteral("CFBundleShortVersionString")),
        QXBundleInfo::stringForKey(QStringLiteral("CFBundleVersion"))));
    // Undoes the disabling done by loadSampleImages, so the samples can be opened again.
    loadSampleImagesButton_->setEnabled(true);
    // Without a provider the button stays visible.
    batchProcessingButton_->setHidden(hiddenMark_ && hiddenMark_(114));
}

void QXOpenImageController::loadDocument(QObject* sender)
{
    QXOutsideServices::analyticsEvent(QStringLiteral("openImageInRAWUndefined"));
    if (delegate_)
        delegate_->openDocument(sender);
}

void QXOpenImageController::showBatchProcessing()
{
    if (delegate_)
        delegate_->showBatchProcessing();
}

void QXOpenImageController::loadSampleImages()
{
    // A transit leaves the button enabled, so the user can click again afterwards. Without a mode
    // provider this check is skipped.
    if (currentMode_ && currentMode_() == QXModeTransit)
        return;
    // Also covers direct calls, which a disabled button would not stop.
    if (!loadSampleImagesButton_->isEnabled())
        return;
    // Disabled before the files are opened, so a second request is ignored until
    // configureController runs again.
    loadSampleImagesButton_->setEnabled(false);
    QXOutsideServices::analyticsEvent(QStringLiteral("openSampleImage"));
    const QStringList paths = QXSampleImages::imagePaths();
    // No member is used after this call, since opening files may take the screen away.
    if (delegate_ && !paths.isEmpty())
        delegate_->applicationOpenFiles(paths);
}

bool QXOpenImageController::openDragViewValidateURLs(const QList<QUrl>& urls) const
{
    if (urls.isEmpty())
        return false;
    // One unsuitable URL refuses the whole list: two images dropped with one web address open
    // nothing. The suffix is the part after the last dot.
    for (const QUrl& url : urls)
        if (!url.isLocalFile() || !QXBundleInfo::isOpenableExtension(QFileInfo(url.toLocalFile()).suffix()))
            return false;
    return true;
}

void QXOpenImageController::openDragViewDidReceiveURLs(const QList<QUrl>& urls)
{
    QStringList paths;
    // Filters again for callers that did not validate first; if no local path remains, the
    // delegate is not called.
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (delegate_ && !paths.isEmpty())
        delegate_->applicationOpenFiles(paths);
}
