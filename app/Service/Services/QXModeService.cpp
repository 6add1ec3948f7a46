/*
 * Keeps a mutex-guarded history of modes with the newest in front and answers lookups by scanning
 * from the front.
 */
#include "app/Service/Services/QXModeService.h"

void QXModeService::addMode(std::uint64_t mode)
{
    std::lock_guard lock(mutex_);
    modes_.prepend(mode);
    clipModes();
}

std::uint64_t QXModeService::previousMode() const
{
    std::lock_guard lock(mutex_);
    return modes_.size() < 2 ? kQXNoMode : modes_.at(1);
}

std::uint64_t QXModeService::navigationMode() const
{
    // The order inside the pattern does not matter; the newest history entry found in it wins.
    return modeForPattern({2, 1, 9, 10, 4, 3, 5, 6, 7});
}

std::uint64_t QXModeService::modeForPattern(const QList<std::uint64_t>& pattern) const
{
    std::lock_guard lock(mutex_);
    for (std::uint64_t mode : modes_)
        if (pattern.contains(mode))
            return mode;
    return kQXNoMode;
}

QList<std::uint64_t> QXModeService::modes() const
{
    std::lock_guard lock(mutex_);
    return modes_;
}

// A return to brush or plain editing keeps only the mode it came from.
void QXModeService::clipModes()
{
    // addMode() already holds the lock here, which is why the mutex must be recursive.
    std::lock_guard lock(mutex_);
    if (modes_.isEmpty())
        return;
    const std::uint64_t newest = modes_.first();
    if (newest != 1 && newest != 2)
        return;
    // Adding 2 to {5, 6, 1} gives {2, 5, 6, 1}, cut to {2, 5}.
    modes_ = modes_.mid(0, 2);
}
