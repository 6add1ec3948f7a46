#pragma once

#include "platform/NotificationCenter.h"

#include <QString>

#include <vector>

// Counts the posts of one notification name on the default centre while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const QString& name);
    ~NotificationRecorder();
    int count() const { return static_cast<int>(posts.size()); }
    std::vector<platform::Notification> posts;

private:
    platform::ObserverToken token_;
};
