#pragma once

#include <QString>

#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A small least-recently-used cache of render results. Every access is serialised, so a
// lookup sees every store made before it from any thread. Only stored entries take a place
// in the use order: a lookup that misses leaves the order alone.
class QXKordCache {
public:
    using Object = std::shared_ptr<void>;

    std::size_t countLimit() const;
    // 0: no limit.
    void setCountLimit(std::size_t limit);
    void cacheObjectForKey(const Object& object, const QString& key);
    Object cachedObjectForKey(const QString& key);
    template<class T>
    std::shared_ptr<T> cachedObjectForKeyAs(const QString& key)
    {
        return std::static_pointer_cast<T>(cachedObjectForKey(key));
    }
    void removeAllObjects();
    // Use order, least recently used first.
    std::vector<QString> keys() const;
    std::size_t count() const;

private:
    void validateCache();
    void touch(const QString& key);

    mutable std::mutex mutex_;
    std::map<QString, Object> cache_;
    std::vector<QString> keys_;
    std::size_t countLimit_ = 0;
};
