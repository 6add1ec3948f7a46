#pragma once

#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QWidget;
class QXUserInterfaceService;

// The developer's rules window: export the rule table, import an edited one, and the
// result of the last of the two.
class QXUIConfiguratorWindowController {
public:
    explicit QXUIConfiguratorWindowController(QXUserInterfaceService& service);
    ~QXUIConfiguratorWindowController();

    QWidget* window() const { return window_.get(); }
    void showWindow();

    void onExport();
    void onImport();
    QString message() const;

    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* importButton() const { return importButton_; }

private:
    void setUp();
    void updateView();

    QXUserInterfaceService& service_;
    std::unique_ptr<QWidget> window_;
    QPushButton* exportButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QLabel* messageLabel_ = nullptr;
};
