#pragma once

#include <optional>

// How one processor reads pictures and names the effects of RAW pictures. An unset switch
// takes the process-wide default: the shared image reader's, or the effects catalogue's.
struct QXImageReadingSettings {
    std::optional<bool> useNewOpenMethod;
    std::optional<bool> applyRawDevelop;
    std::optional<bool> replaceEffectIDIntoRawID;

    bool operator==(const QXImageReadingSettings&) const = default;

    // The settings of the innermost scope on this thread; all unset outside any scope.
    static QXImageReadingSettings current();

    class Scope;
};

// Puts settings in force on the calling thread for its lifetime; scopes nest.
class QXImageReadingSettings::Scope {
public:
    explicit Scope(const QXImageReadingSettings& settings);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    QXImageReadingSettings previous_;
};
