#pragma once

// Bounds the memory of every render cache of the process.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kord {

// Something that holds pixels it can give back.
class CacheHolder {
public:
    virtual ~CacheHolder() = default;
    virtual std::size_t cachedBytes() const = 0;
    // Drops cached data until at most `keepBytes` remain.
    virtual void trimCache(std::size_t keepBytes) = 0;
};

class MemoryManager {
public:
    static MemoryManager& instance();

    // Empties every registered cache.
    void clean();
    // Caches of one holder may use up to this many bytes (default 1.5 GiB).
    std::size_t cacheLimit() const;
    void setCacheLimit(std::size_t bytes);
    std::size_t cachedBytes() const;

    void registerHolder(const std::shared_ptr<CacheHolder>& holder);

private:
    MemoryManager() = default;
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<CacheHolder>> m_holders;
    std::size_t m_limit = std::size_t(1536) << 20;
};

} // namespace kord
