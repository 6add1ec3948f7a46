#pragma once

// Base view model and view controller of the newer panels: the model reaches the document's
// UI reaction and validator, the controller turns a used control into its UI command.

#include "frameworks/QXSBundle.h"
#include "frameworks/QXSViews.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QXUIReactionProtocol;
class QXUIValidatorProtocol;

class QXCorAbstractViewModel : public QXAbstractViewModel {
public:
    // Both held weakly: the document owns them.
    std::shared_ptr<QXUIReactionProtocol> reaction() const { return reaction_.lock(); }
    void setReaction(const std::shared_ptr<QXUIReactionProtocol>& reaction) { reaction_ = reaction; }
    std::shared_ptr<QXUIValidatorProtocol> validation() const { return validation_.lock(); }
    void setValidation(const std::shared_ptr<QXUIValidatorProtocol>& validation) { validation_ = validation; }

    // The reaction's answer for the UI id; false without a reaction.
    bool reactionWithMark(std::int64_t mark);

private:
    std::weak_ptr<QXUIReactionProtocol> reaction_;
    std::weak_ptr<QXUIValidatorProtocol> validation_;
};

class QXCorAbstractViewController : public QXAbstractViewController {
public:
    // The interface file is looked up in the application's bundle, whatever bundle is given.
    explicit QXCorAbstractViewController(const QString& nibName = QString(), const QXSBundle& bundle = QXSBundle());

    QString nibName() const { return nibName_; }
    const QXSBundle& nibBundle() const { return nibBundle_; }

    std::shared_ptr<QXCorAbstractViewModel> corViewModel() const;

    // The control's UI id (its qxIdentifier or object name) handed to the view model; false
    // without a view model of this kind.
    bool onReaction(const QObject* control);

private:
    QString nibName_;
    QXSBundle nibBundle_;
};
