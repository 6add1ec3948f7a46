#pragma once

// The modes a document window has entered, newest first.

#include <QList>

#include <cstdint>
#include <limits>
#include <mutex>

class QXModeService {
public:
    // The answer when no entry fits.
    static constexpr std::uint64_t kQXNoMode = std::numeric_limits<std::int64_t>::max();

    void addMode(std::uint64_t mode);
    // The entry before the newest.
    std::uint64_t previousMode() const;
    // The newest editing mode: plain editing, brush, gradient, radial, transform, clone,
    // erase, denoise or crop.
    std::uint64_t navigationMode() const;
    std::uint64_t revertMode() const { return 2; }
    // The newest entry equal to any of `pattern`.
    std::uint64_t modeForPattern(const QList<std::uint64_t>& pattern) const;
    QList<std::uint64_t> modes() const;

private:
    void clipModes();

    mutable std::recursive_mutex mutex_;
    QList<std::uint64_t> modes_;
};
