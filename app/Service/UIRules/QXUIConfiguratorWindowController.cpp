/*
 * Builds a small window with two buttons and a label, and hands each button press to the rule
 * service. The constructor creates all the widgets, so the accessors work before the window is
 * shown. After an export or import the label shows the service's latest message, whether it
 * succeeded or not.
 */
#include "app/Service/UIRules/QXUIConfiguratorWindowController.h"

#include "app/Service/UIRules/QXUserInterfaceService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

QXUIConfiguratorWindowController::QXUIConfiguratorWindowController(QXUserInterfaceService& service)
    : service_(service)
{
    setUp();
}

// Defined here because the header only forward-declares QWidget, and unique_ptr needs the complete
// type to delete the window.
QXUIConfiguratorWindowController::~QXUIConfiguratorWindowController() = default;

void QXUIConfiguratorWindowController::setUp()
{
    window_ = std::make_unique<QWidget>();
    window_->setObjectName(QStringLiteral("QXUIConfiguratorWindowController"));
    window_->setWindowTitle(QStringLiteral("UI Rules"));
    // The window is the parent and deletes this widget, so the raw member pointers must not be
    // deleted.
    exportButton_ = new QPushButton(QStringLiteral("Export"), window_.get());
    importButton_ = new QPushButton(QStringLiteral("Import"), window_.get());
    messageLabel_ = new QLabel(window_.get());
    messageLabel_->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exportButton_);
    buttons->addWidget(importButton_);
    auto* layout = new QVBoxLayout(window_.get());
    layout->addLayout(buttons);
    layout->addWidget(messageLabel_);
    // The lambda keeps a plain this, so the controller must stay at one address while the button
    // exists.
    QObject::connect(exportButton_, &QPushButton::clicked, [this] { onExport(); });
    QObject::connect(importButton_, &QPushButton::clicked, [this] { onImport(); });
}

void QXUIConfiguratorWindowController::showWindow()
{
    window_->show();
    window_->raise();
}

void QXUIConfiguratorWindowController::onExport()
{
    service_.exportRules();
    updateView();
}

void QXUIConfiguratorWindowController::onImport()
{
    service_.importRules();
    updateView();
}

QString QXUIConfiguratorWindowController::message() const
{
    return messageLabel_->text();
}

void QXUIConfiguratorWindowController::updateView()
{
    messageLabel_->setText(service_.exportImportMessage());
}
