/*
 * Appends matching posts through an observer whose lambda holds this, so the destructor must
 * remove it by token.
 */
#include "NotificationRecorder.h"

NotificationRecorder::NotificationRecorder(const QString& name)
{
    token_ = platform::NotificationCenter::defaultCenter().addObserver(name, nullptr,
        [this](const platform::Notification& n) { posts.push_back(n); });
}

NotificationRecorder::~NotificationRecorder()
{
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
}
