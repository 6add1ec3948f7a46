/*
 * Passes a used control's id from the view controller through its view model to the reaction, and
 * answers false as soon as a link of that chain is missing.
 */
#include "app/Common/Controllers/QXCorAbstractViewController.h"

#include "app/Service/UIReaction/QXUIReaction.h"
#include "app/Service/UIRules/QXUserInterfaceService.h"
#include "frameworks/QXAdditions.h"

bool QXCorAbstractViewModel::reactionWithMark(std::int64_t mark)
{
    // The locked pointer keeps the reaction alive for the length of the call, even if its owner
    // lets go of it.
    auto reaction = reaction_.lock();
    return reaction && reaction->reactionMark(mark);
}

QXCorAbstractViewController::QXCorAbstractViewController(const QString& nibName, const QXSBundle& bundle)
    : nibName_(nibName), nibBundle_(QXSBundle::appBundle())
{
    (void)bundle;
}

std::shared_ptr<QXCorAbstractViewModel> QXCorAbstractViewController::corViewModel() const
{
    return castTo<QXCorAbstractViewModel>(viewModel());
}

bool QXCorAbstractViewController::onReaction(const QObject* control)
{
    auto model = corViewModel();
    if (!model)
        return false;
    return model->reactionWithMark(QXUserInterfaceService::markForUserInterfaceElement(control));
}
