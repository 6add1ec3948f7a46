/*
 * Lists caches by weak reference, so destroyed ones drop out by themselves, and totals or empties
 * those still alive. Both walks collect strong references under the mutex and call the holders
 * after releasing it, so a holder's code may use the manager without deadlock.
 */
#include "engine/MemoryManager.h"

#include "engine/ImageData.h"

#include <algorithm>

namespace kord {

MemoryManager& MemoryManager::instance()
{
    static MemoryManager manager;
    return manager;
}

void MemoryManager::clean()
{
    std::vector<std::shared_ptr<CacheHolder>> alive;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_holders, [](const auto& w) { return w.expired(); });
        for (const auto& w : m_holders)
            if (auto h = w.lock())
                alive.push_back(h);
    }
    for (const auto& h : alive)
        h->trimCache(0);
    releasePooledPixelBuffers();
}

std::size_t MemoryManager::cacheLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void MemoryManager::setCacheLimit(std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_limit = bytes;
}

std::size_t MemoryManager::cachedBytes() const
{
    std::vector<std::shared_ptr<CacheHolder>> alive;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& w : m_holders)
            if (auto h = w.lock())
                alive.push_back(h);
    }
    std::size_t total = 0;
    for (const auto& h : alive)
        total += h->cachedBytes();
    return total;
}

void MemoryManager::registerHolder(const std::shared_ptr<CacheHolder>& holder)
{
    std::lock_guard lock(m_mutex);
    // Sweeping here too keeps the list from growing with each short-lived cache when clean is
    // rarely called.
    std::erase_if(m_holders, [](const auto& w) { return w.expired(); });
    m_holders.push_back(holder);
}

} // namespace kord
